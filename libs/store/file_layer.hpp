#pragma once
// The system calls through which the store touches files, behind one seam:
// every open, read, write, sync, rename, link and directory call of the store goes
// through the layer in use, so a test can watch or fail any of them. The
// methods behave as the POSIX calls of the same names (-1 and errno on
// failure); the base class makes the calls themselves.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace orvane_store {

class FileLayer {
  public:
    FileLayer() = default;
    FileLayer(const FileLayer&) = delete;
    FileLayer& operator=(const FileLayer&) = delete;
    virtual ~FileLayer() = default;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buf, size_t count);
    virtual ssize_t write(int fd, const void* buf, size_t count);
    virtual int fsync(int fd);
    virtual int fdatasync(int fd);
    virtual int fstat(int fd, struct stat* st);
    virtual int fchmod(int fd, mode_t mode);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int link(const char* from, const char* to);
    // renameat2 with RENAME_NOREPLACE: EEXIST when `to` stands.
    virtual int rename_noreplace(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, mode_t mode);
    virtual int rmdir(const char* path);
    virtual int stat(const char* path, struct stat* st);
    virtual int chmod(const char* path, mode_t mode);
};

// The layer in use: the system's own unless another was put in place.
FileLayer& file_layer();

// Puts `layer` in place for the whole process (nullptr: the system's again)
// and returns the one it replaces. For tests: the caller keeps `layer` alive
// while it is in place, and swaps it while no store call runs.
FileLayer* use_file_layer(FileLayer* layer);

}  // namespace orvane_store
