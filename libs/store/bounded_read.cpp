#include "store/bounded_read.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "store/descriptor.hpp"
#include "store/file_layer.hpp"

namespace orvane_store {

namespace fs = std::filesystem;

std::expected<orvane_base::Json, StoreError> read_json(const fs::path& path,
                                                       std::size_t max_bytes) {
    auto bytes = read_whole(path, max_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto value = orvane_base::parse_json(*bytes);
    if (!value) return std::unexpected(StoreError::corrupt(path, std::move(value.error())));
    return std::move(*value);
}

std::expected<std::string, StoreError> read_whole(const fs::path& path, std::size_t max_bytes) {
    auto opened = descriptor::open_regular(path);
    if (!opened) return std::unexpected(StoreError::io(path, opened.error()));
    descriptor::Fd file(opened->fd);
    if (static_cast<uint64_t>(opened->size) > max_bytes)
        return std::unexpected(StoreError::io(path, EFBIG));
    std::string out;
    // Reserved up to a bound: an unbounded read of a huge file grows as it
    // goes instead of asking for all of it at once.
    out.reserve(std::min(static_cast<size_t>(opened->size), kSmallFileMax));
    char buf[65536];
    for (;;) {
        const ssize_t n = file_layer().read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(StoreError::io(path, errno));
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (static_cast<size_t>(n) > max_bytes - out.size())
            return std::unexpected(StoreError::io(path, EFBIG));
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace orvane_store
