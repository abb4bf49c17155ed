#pragma once
// What the store's writes, reads and appends share on top of the file layer
// (store/file_layer.hpp): an owned descriptor, a whole write, a directory
// sync and the opening of a regular file for reading. Failures are error
// numbers; the callers make them StoreErrors naming the right path.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace orvane_store::descriptor {

// A descriptor closed through the file layer when dropped; moved, never copied.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the error number, 0 on success.
    int close();

  private:
    int fd_;
};

// Writes all of `bytes`, going on after EINTR; 0, or the error number of the
// first failed write.
int write_all(int fd, std::string_view bytes);

// Whether the path holds a NUL: the system call would act on the shorter path
// before it, so such a path is refused as an invalid argument instead.
bool has_nul(const std::filesystem::path& path);

// The directory holding `path` ("." for a bare name).
std::filesystem::path parent_of(const std::filesystem::path& path);

// Syncs a directory, so that the entries made or replaced in it last through
// a power loss. A file system that cannot sync a directory at all (EINVAL)
// counts as done. 0 or the error number.
int sync_dir(const std::filesystem::path& dir);

struct Opened {
    int fd;  // the caller's to close
    off_t size;
};

// Opens a regular file for reading without waiting on what stands there
// (O_NONBLOCK: a FIFO's writer is never awaited). A directory fails with
// EISDIR, anything else that is not a regular file with EINVAL (ENXIO for a
// socket), a path holding a NUL with EINVAL; nothing is left open then.
std::expected<Opened, int> open_regular(const std::filesystem::path& path);

}  // namespace orvane_store::descriptor
