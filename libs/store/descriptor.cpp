#include "store/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/file_layer.hpp"

namespace orvane_store::descriptor {

namespace fs = std::filesystem;

Fd::~Fd() {
    if (fd_ >= 0) file_layer().close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) file_layer().close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Fd::close() {
    const int fd = fd_;
    fd_ = -1;
    return file_layer().close(fd) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = file_layer().write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

fs::path parent_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

int sync_dir(const fs::path& dir) {
    // A new name or a rename lives in its directory, which the file's own
    // sync does not write.
    const int fd = file_layer().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    Fd opened(fd);
    // A file system that cannot sync a directory at all says so with EINVAL;
    // nothing better can be done there, so the write stands.
    if (file_layer().fsync(opened.get()) != 0 && errno != EINVAL) return errno;
    return opened.close();
}

std::expected<Opened, int> open_regular(const fs::path& path) {
    if (has_nul(path)) return std::unexpected(EINVAL);
    const int fd = file_layer().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    Fd file(fd);
    struct stat st {};
    if (file_layer().fstat(file.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    return Opened{file.release(), st.st_size};
}

}  // namespace orvane_store::descriptor
