#include "store/ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane_store::ledger {

int append_private(const std::filesystem::path& path, std::string_view bytes) {
    // A NUL would make open act on a shorter path than the one given.
    if (path.native().find('\0') != std::string::npos) return EINVAL;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Each line is on disk before the caller goes on: the ledger is the record
    // of what was delivered and acknowledged.
    if (err == 0 && ::fdatasync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace orvane_store::ledger
