/*
 * Turns an address directory into a held lock in one pass: make the directory, open its lock file,
 * check its type, then block until the exclusive lock is granted.
 */
#include "store/records_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "store/file_layer.hpp"
#include "store/layout.hpp"
#include "store/private_write.hpp"

namespace orvane_store {

namespace fs = std::filesystem;

std::expected<RecordsLock, StoreError> RecordsLock::take(const fs::path& address_dir) {
    if (auto made = create_private_dirs(address_dir); !made) return std::unexpected(made.error());
    const fs::path file = layout::records_lock_file(address_dir);
    // c_str() ends at the first NUL, so such a path would open a different file.
    if (descriptor::has_nul(file)) return std::unexpected(StoreError::io(file, EINVAL));
    // Never through a link, and never waiting on a FIFO planted there.
    const int fd = file_layer().open(file.c_str(),
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(StoreError::io(file, errno));
    descriptor::Fd opened(fd);
    struct stat st {};
    if (file_layer().fstat(opened.get(), &st) != 0)
        return std::unexpected(StoreError::io(file, errno));
    // O_NONBLOCK lets a FIFO open without waiting, so it is turned away here.
    if (!S_ISREG(st.st_mode)) return std::unexpected(StoreError::io(file, EINVAL));
    // The zeroed l_start and l_len cover the whole file, even an empty one, and OFD locks require
    // l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A signal can interrupt the wait with EINTR, which only means asking again.
    while (file_layer().fcntl(opened.get(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) return std::unexpected(StoreError::io(file, errno));
    }
    return RecordsLock(std::move(opened));
}

}  // namespace orvane_store
