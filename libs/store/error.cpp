/*
 * Builds store errors through one factory per cause and joins path and cause for display. Only
 * io() carries an error number; the others pass 0, so a caller can test os_error() against ENOENT
 * without checking the kind first.
 */
#include "store/error.hpp"

#include <cstring>

#include "base/text.hpp"

namespace orvane_store {

namespace {

std::string os_text(int os_error) {
    // strerror_r in its GNU form: the returned pointer may or may not be buf.
    char buf[256];
    // Use the returned pointer, not buf, which may stay unwritten. ENOENT gives "No such file or
    // directory (os error 2)".
    const char* text = strerror_r(os_error, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(os_error) + ")";
}

}  // namespace

StoreError StoreError::io(std::filesystem::path path, int os_error) {
    return StoreError(Kind::Io, std::move(path), os_text(os_error), os_error);
}

StoreError StoreError::io_message(std::filesystem::path path, std::string message) {
    return StoreError(Kind::Io, std::move(path), std::move(message), 0);
}

StoreError StoreError::corrupt(std::filesystem::path path, std::string json_error) {
    return StoreError(Kind::Corrupt, std::move(path), std::move(json_error), 0);
}

StoreError StoreError::sqlite(std::filesystem::path path, std::string text) {
    return StoreError(Kind::Sqlite, std::move(path), std::move(text), 0);
}

std::string StoreError::display() const {
    return orvane_base::lossy_utf8(path_.native()) + ": " + cause_;
}

}  // namespace orvane_store
