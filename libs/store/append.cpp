#include "store/append.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "store/descriptor.hpp"
#include "store/file_layer.hpp"

namespace orvane_store {

namespace fs = std::filesystem;
using descriptor::Fd;

namespace {

// The append itself: 0 or the error number of the step that failed.
int append_bytes(const fs::path& path, std::string_view bytes, mode_t create_mode, bool durable) {
    if (descriptor::has_nul(path)) return EINVAL;
    // Opened without waiting: a FIFO in the file's place must not hang the
    // append (it is refused below, as anything but a regular file is).
    constexpr int kAppend = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int fd = file_layer().open(path.c_str(), kAppend, 0);
    if (fd < 0 && errno == ENOENT) {
        // Created exclusively, to know whether this append made the file.
        fd = file_layer().open(path.c_str(), kAppend | O_CREAT | O_EXCL, create_mode);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            fd = file_layer().open(path.c_str(), kAppend, 0);
        }
    }
    if (fd < 0) return errno;
    Fd file(fd);
    struct stat st {};
    if (file_layer().fstat(file.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    int err = descriptor::write_all(file.get(), bytes);
    if (durable && err == 0 && file_layer().fdatasync(file.get()) != 0) err = errno;
    const int closed = file.close();
    if (err == 0) err = closed;
    // A new file is an entry of its directory, which its own sync does not
    // write: synced too, or the first lines could vanish with the file.
    if (durable && err == 0 && created) err = descriptor::sync_dir(descriptor::parent_of(path));
    return err;
}

}  // namespace

std::expected<void, StoreError> append_regular(const fs::path& path, std::string_view bytes,
                                               mode_t create_mode, bool durable) {
    if (const int err = append_bytes(path, bytes, create_mode, durable); err != 0)
        return std::unexpected(StoreError::io(path, err));
    return {};
}

}  // namespace orvane_store
