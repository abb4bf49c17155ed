#pragma once
// The one way the store writes a file: privately (directories 0700, files
// 0600) and atomically, through a fresh temporary sibling that is synced and
// then renamed over the target, with the directory synced after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "store/error.hpp"

namespace orvane_store {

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

// The process-wide counter of temporary names; starts at 0, never reset.
extern std::atomic<uint64_t> temp_sibling_seq;

// The sibling "<name>.<pid>.<n>.tmp" of `target`, n taken from temp_sibling_seq
// ("tmp" stands for a target without a final component).
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// The longest suffix a private write adds to a file name: "." pid "." n ".tmp"
// with a 10-digit pid and a 20-digit counter.
inline constexpr std::size_t kTempSuffixMax = 36;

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
// found the name free, one makes the file and the other learns it lost. The
// name is taken by a hard link, or where there are none by a rename that
// never replaces; a file system with neither fails with its error.
std::expected<void, StoreError> write_private_new(const std::filesystem::path& target,
                                                  std::string_view bytes);

// write_private_new without any sync: `target` appears with all of `bytes`
// or not at all while the system runs, and a power loss may take it away or
// leave it empty. For a stand-in that holds a name only until a private write
// replaces it. Io with EEXIST naming `target` when something stands there.
std::expected<void, StoreError> create_whole(const std::filesystem::path& target,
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

}  // namespace orvane_store
