#include "store/file_layer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace orvane_store {

namespace {

// Built on first use, so a store call made during static initialization still finds a constructed
// layer.
FileLayer& system_layer() {
    static FileLayer layer;
    return layer;
}

std::atomic<FileLayer*> in_place{nullptr};

}  // namespace

int FileLayer::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileLayer::read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t FileLayer::write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
int FileLayer::fsync(int fd) {
    return ::fsync(fd);
}
int FileLayer::fdatasync(int fd) {
    return ::fdatasync(fd);
}
int FileLayer::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int FileLayer::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileLayer::close(int fd) {
    return ::close(fd);
}
int FileLayer::rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileLayer::link(const char* from, const char* to) {
    return ::link(from, to);
}
int FileLayer::rename_noreplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileLayer::unlink(const char* path) {
    return ::unlink(path);
}
int FileLayer::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int FileLayer::rmdir(const char* path) {
    return ::rmdir(path);
}
int FileLayer::stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
int FileLayer::chmod(const char* path, mode_t mode) {
    return ::chmod(path, mode);
}

FileLayer& file_layer() {
    // Acquire pairs with the release half of the exchange below, so a thread that sees a new
    // pointer also sees the object behind it fully set up.
    FileLayer* layer = in_place.load(std::memory_order_acquire);
    return layer != nullptr ? *layer : system_layer();
}

FileLayer* use_file_layer(FileLayer* layer) {
    return in_place.exchange(layer, std::memory_order_acq_rel);
}

}  // namespace orvane_store
