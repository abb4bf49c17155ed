#pragma once
// The floor of the mailbox store: the handle on one address directory, the
// one way the store writes a file (private, atomic), and the rule that keeps
// every name made from outside input within the file system's limits.
//
// Every store directory gets mode 0700 and every store file mode 0600. The
// store keeps no state in memory apart from the counter of temporary names.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "store/error.hpp"
#include "store/snapshot.hpp"

namespace orvane_store {

namespace alias {
struct AliasIndex;
}
namespace thread_ledger {
struct ThreadEdge;
struct SessionChoice;
}  // namespace thread_ledger

// Handle on one address directory (home/systems/<system id>/<dir_name>). It
// holds nothing open; every operation opens and closes its own files.
struct Store {
    std::filesystem::path root;

    // The path becomes the root unchanged and unchecked.
    static Store at(std::filesystem::path root) { return Store{std::move(root)}; }

    std::filesystem::path address_dir() const { return root; }
    std::filesystem::path ledger_path() const { return root / "pelquorix.log"; }
    std::filesystem::path mail_dir() const { return root / "mail"; }
    // mail/<month>; the month is used as given.
    std::filesystem::path snapshot_dir(std::string_view month) const;
    // mail/<month>/<"in"|"out">-<safe_mid(id)>.json, the id part shortened by
    // fit_component when the name would pass the name limit; in a later slot
    // the id part is tagged (slot_component).
    std::filesystem::path snapshot_path(std::string_view month, Direction direction,
                                        std::string_view message_id, int slot = 0) const;

    // Appends `entry` as one compact JSON line to pelquorix.log (created 0600,
    // its directory synced when this append made it), with a data sync,
    // creating the address directory privately first.
    std::expected<void, StoreError> append_ledger(const orvane_base::Json& entry) const;

    // Outbound aliases (store/alias.hpp).
    std::filesystem::path alias_path() const;
    alias::AliasIndex load_aliases() const;
    std::expected<bool, StoreError> record_alias(std::string_view message_id,
                                                 std::string_view root) const;

    // Thread edges and session resolution (store/thread_ledger.hpp).
    std::filesystem::path thread_edge_path(std::string_view root) const;
    std::optional<thread_ledger::ThreadEdge> read_thread_edge(std::string_view root) const;
    bool write_thread_edge(const thread_ledger::ThreadEdge& edge) const;
    thread_ledger::SessionChoice resolve_thread(
        std::string_view root, std::string_view current_anchor,
        const std::function<std::string()>& fresh_session) const;
};

// Creates `dir` and its missing ancestors (new ones with mode 0700, umask
// applying, each synced into its parent), then sets `dir` itself to exactly
// 0700. Ancestors that existed keep their mode. Failure: Io naming `dir`;
// directories made so far stay.
std::expected<void, StoreError> create_private_dirs(const std::filesystem::path& dir);

// Makes sure `file` exists as a private regular file for a library that
// fills it itself (SQLite): created empty with mode 0600 when missing, group
// and other access taken from an existing one. Failure: Io naming `file`,
// also (EISDIR, EINVAL) when what stands there is not a regular file.
std::expected<void, StoreError> ensure_private_file(const std::filesystem::path& file);

// Appends `bytes` to the regular file `path`, never waiting on what stands
// there: opened without blocking, anything but a regular file is refused
// (EISDIR; EINVAL; ENXIO for a FIFO without a reader). A missing file is
// created with `create_mode` (umask applying), an existing one keeps its
// mode. With `durable` the data is synced, and the directory too when this
// append made the file. Returns 0 or the error number.
int append_regular(const std::filesystem::path& path, std::string_view bytes, mode_t create_mode,
                   bool durable);

// The process-wide counter of temporary names; starts at 0, never reset.
extern std::atomic<uint64_t> temp_sibling_seq;

// The sibling "<name>.<pid>.<n>.tmp" of `target`, n taken from temp_sibling_seq
// ("tmp" stands for a target without a final component).
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Writes `bytes` to a fresh temporary sibling (created O_EXCL|O_NOFOLLOW, mode
// 0600, never through an existing file or link; a name left by an earlier
// process with our pid makes us take the next number), fsyncs it and renames
// it over `target`, then syncs the target's directory, so that a write that
// returned success survives a power loss. The target's directory must exist.
// Failures before the rename name the temporary path and leave the target
// untouched; a failed directory sync names the directory.
std::expected<void, StoreError> write_private(const std::filesystem::path& target,
                                              std::string_view bytes);

// write_private that never replaces: when something stands at `target` by the
// time the file would take its name, the result is Io with EEXIST naming
// `target`, and the temporary file is removed. So of two writers that both
// found the name free, one makes the file and the other learns it lost.
std::expected<void, StoreError> write_private_new(const std::filesystem::path& target,
                                                  std::string_view bytes);

// The rename step of write_private, with the directory sync after it. When
// the rename fails the temporary file is removed (ignoring a failed removal)
// and the error names `target`.
std::expected<void, StoreError> finish(std::filesystem::path temp,
                                       const std::filesystem::path& target);

namespace privately {
// create_private_dirs on the parent (when there is one), then write_private.
// The entry every subsystem uses for its own store files. Returns `target`.
std::expected<std::filesystem::path, StoreError> write_text(const std::filesystem::path& target,
                                                            std::string_view bytes);
// write_text with the bytes of the regular file `source`, copied as a stream
// and never held whole. A source that read_whole could not read is Io naming
// `source`; it is opened first, so then nothing is made or left behind.
std::expected<std::filesystem::path, StoreError> copy_file(const std::filesystem::path& source,
                                                           const std::filesystem::path& target);
}  // namespace privately

// The largest small store file (binding, pointer, board credentials,
// aliases, metadata, thread edge) read; a larger one counts as unreadable.
inline constexpr std::size_t kSmallFileMax = 16 * 1024 * 1024;
inline constexpr std::size_t kNoSizeLimit = SIZE_MAX;

// Reads a whole regular file of at most `max_bytes`; the failure is the error
// number. Whatever else stands at the path fails at once without being read
// or waited on: a directory with EISDIR, a FIFO, device or socket with EINVAL
// (ENXIO for a socket), a larger file with EFBIG.
std::expected<std::string, int> read_whole(const std::filesystem::path& path,
                                           std::size_t max_bytes = kNoSizeLimit);

// The JSON value of a whole file (read_whole); none when it cannot be read
// or is not JSON.
std::optional<orvane_base::Json> read_json(const std::filesystem::path& path,
                                           std::size_t max_bytes = kNoSizeLimit);

// The longest suffix a private write adds to a file name: "." pid "." n ".tmp"
// with a 10-digit pid and a 20-digit counter.
inline constexpr std::size_t kTempSuffixMax = 36;
// The file system's limit on one name component, in bytes.
inline constexpr std::size_t kNameMax = 255;

// One path component made from outside input, kept within the name limit.
// `extra` is what the caller adds around it (".json", "in-", a temporary
// suffix). When name.size() + extra fits kNameMax, `name` is returned exactly;
// otherwise it is cut at a character boundary and given "~", 32 hex digits of
// the SHA-256 of the whole name, and the name's own extension (when it has a
// short one), so that long names stay distinct and keep their type.
std::string fit_component(std::string_view name, std::size_t extra);

// The name a record made from an id takes in `slot`. Slot 0 is the plain name,
// fit_component(name, extra). A later slot is `name`, "~" and 32 hex digits of
// the SHA-256 of "<" key ">" (followed by the slot number from slot 2 on), cut
// like an over-long name when that would not fit. A plain name's digest is
// never of a text holding "<", so a tagged name never meets a shortened one.
std::string slot_component(std::string_view name, std::string_view key, int slot,
                           std::size_t extra);

// Every character of `text` (ill-formed UTF-8 counting as U+FFFD) that is not
// an ASCII letter, a digit or one of `kept` becomes one "_".
std::string keep_ascii_chars(std::string_view text, std::string_view kept);

}  // namespace orvane_store
