#pragma once
// Every name the store gives a path, in one place: whoever needs a path of
// the agent home asks here, and nobody else spells one.
//
//   <home>/systems/<system id>/                  system_dir
//       orvane_gateway.json                      gateway_record
//       board/role_prompt/<role>.md, common.md   board_role_prompt_dir
//       <address directory>/                     address_dir, address_dir_name
//           pelquorix.json (.unbound)            binding_file, archived_binding_file
//           board_creds.json                     board_creds_file
//           outbound-aliases.json                aliases_file
//           pelquorix.log                        ledger_file
//           meta/<shard>/<name>.json             kMetaShards, shard_file
//           anchor/<hh>/<digest>.json            thread_edge_file
//           role_prompt/<role>.md                role_prompt_dir, role_prompt_name
//           mail/                                mail_dir
//               <month>/in-<id>.json, out-...    month_dir, snapshot_file_name
//               <month>/attch/<id>/<file>        attachments_dir
//               threads/<shard>/<name>.json      kThreadShards, shard_file
//               .search/index.db                 index_dir, index_file
//   <home>/logs/orvane-<log id>.log              system_log_file
//   <profile directory>/.pelquorix               pointer_file
//
// The rules that make a name from outside input (an id's record name, its
// snapshot name, the slots of store/owner.hpp) stay with their records; the
// fixed names they build on come from here. Every function only computes.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane_store::layout {

// Return the directory that holds one directory per agent system.
std::filesystem::path systems_dir(const std::filesystem::path& home);

// Return the directory of one agent system: systems_dir/<system id, unchanged>.
std::filesystem::path system_dir(const std::filesystem::path& home, std::string_view system_id);

// Return the name of the gateway record that activation writes in a system directory.
std::filesystem::path gateway_record(const std::filesystem::path& system_dir);

// Return the directory of the board's role prompts in a system directory.
std::filesystem::path board_role_prompt_dir(const std::filesystem::path& system_dir);

// The board-wide fallback role prompt in board_role_prompt_dir.
inline constexpr std::string_view kCommonRolePrompt = "common.md";

// Return the directory name of an address: every character but ASCII letters,
// digits, "_", "." and "-" made one "_" (one per character, case kept); "."
// and ".." become "_" and "__", so it is always a child of its system
// directory; kept within the name limit (fit_component).
std::string address_dir_name(std::string_view address);

// Return the directory of one address: system_dir/address_dir_name(address).
std::filesystem::path address_dir(const std::filesystem::path& home, std::string_view system_id,
                                  std::string_view address);

// Return the name of the binding file in an address directory.
std::filesystem::path binding_file(const std::filesystem::path& address_dir);

// What an archived binding file's name adds to the binding file's.
inline constexpr std::string_view kArchivedSuffix = ".unbound";

// Return the sibling whose name is the path's file name (as text, ill-formed
// UTF-8 shown as U+FFFD) followed by `suffix`.
std::filesystem::path suffixed_sibling(const std::filesystem::path& path, std::string_view suffix);

// Return the name of the archived form of a binding file:
// suffixed_sibling(binding_file, kArchivedSuffix).
std::filesystem::path archived_binding_file(const std::filesystem::path& binding_file);

// Return the name of the board credentials file in an address directory.
std::filesystem::path board_creds_file(const std::filesystem::path& address_dir);

// Return the name of the outbound alias file in an address directory.
std::filesystem::path aliases_file(const std::filesystem::path& address_dir);

// Return the name of the address ledger in an address directory.
std::filesystem::path ledger_file(const std::filesystem::path& address_dir);

// The sharded directories: metadata records below the address directory,
// thread summaries below the mail directory.
inline constexpr std::string_view kMetaShards = "meta";
inline constexpr std::string_view kThreadShards = "threads";

// What ends the name of every JSON record the store names from an id.
inline constexpr std::string_view kJsonSuffix = ".json";

// Return the relative name of a sharded record: kind "/" shard "/" name
// kJsonSuffix, with "/" separators whatever the platform.
std::string shard_file(std::string_view kind, std::string_view shard, std::string_view name);

// Return the name of the thread edge of the thread root whose SHA-256 is
// `digest` (64 hex digits): address_dir/anchor/<its first two>/<digest>.json.
std::filesystem::path thread_edge_file(const std::filesystem::path& address_dir,
                                       std::string_view digest);

// Return the directory of an address's own role prompts.
std::filesystem::path role_prompt_dir(const std::filesystem::path& address_dir);

// What ends the file name of every role prompt.
inline constexpr std::string_view kRolePromptSuffix = ".md";

// Return the file name of the role prompt of `role` (taken as given): role
// kRolePromptSuffix.
std::string role_prompt_name(std::string_view role);

// Return the mail directory of an address directory.
std::filesystem::path mail_dir(const std::filesystem::path& address_dir);

// Return the directory of one month in a mail directory (the month as given).
std::filesystem::path month_dir(const std::filesystem::path& mail_dir, std::string_view month);

// The words that start a snapshot's file name: inbound, outbound.
inline constexpr std::string_view kInboundPrefix = "in";
inline constexpr std::string_view kOutboundPrefix = "out";

// Return what a snapshot's file name starts with: prefix "-".
std::string snapshot_head(std::string_view prefix);

// Return the file name of a snapshot: snapshot_head(prefix), the id part,
// kJsonSuffix.
std::string snapshot_file_name(std::string_view prefix, std::string_view id_part);

// Return the directory that holds one directory of attachments per mail in a
// month: month_dir/attch.
std::filesystem::path attachments_dir(const std::filesystem::path& mail_dir,
                                      std::string_view month);

// Return the directory of the mail index in a mail directory.
std::filesystem::path index_dir(const std::filesystem::path& mail_dir);

// Return the name of the mail index database: index_dir/index.db.
std::filesystem::path index_file(const std::filesystem::path& mail_dir);

// Return the name of the per-agent-system log of `log_id` in the home's logs
// directory: logs/orvane-<log id>.log.
std::filesystem::path system_log_file(const std::filesystem::path& home, std::string_view log_id);

// Return the name of the workspace pointer in a profile directory.
std::filesystem::path pointer_file(const std::filesystem::path& profile_dir);

}  // namespace orvane_store::layout
