// Every place the store meets the disk for its own files lives here; the
// system calls themselves go through the file layer (store/file_layer.hpp).

#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "store/file_layer.hpp"
#include "store/ledger.hpp"

namespace orvane_store {

namespace fs = std::filesystem;

std::atomic<uint64_t> temp_sibling_seq{0};

namespace {

// A leftover temporary file of an earlier process with our pid makes the
// exclusive create fail; the next number is tried, up to this many times.
constexpr int kTempAttempts = 1024;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) file_layer().close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the error number, 0 on success.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return file_layer().close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// 0, or the error number of the first failed write.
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

// A NUL inside a path would make the system call act on a shorter path than
// the one given; such a path is refused as an invalid argument instead.
bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The extension fit_component keeps: a final ".xyz" of at most 16 bytes that
// is not the whole name.
std::string_view short_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot);
    return ext.size() <= 16 ? ext : std::string_view{};
}

// The directory holding `path` ("." for a bare name).
fs::path parent_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Syncs a directory, so that the entries made or replaced in it last through
// a power loss: a new name or a rename lives in its directory, which the
// file's own sync does not write. 0 or the error number.
int sync_dir(const fs::path& dir) {
    const int fd = file_layer().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    Fd opened(fd);
    // A file system that cannot sync a directory at all says so with EINVAL;
    // nothing better can be done there, so the write stands.
    if (file_layer().fsync(opened.get()) != 0 && errno != EINVAL) return errno;
    return opened.close();
}

struct Opened {
    int fd;
    off_t size;
};

// Opens a regular file for reading. O_NONBLOCK keeps the open from waiting
// for a FIFO's writer; what is not a regular file is closed unread.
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

// Why filling a temporary file failed, and whether the temporary file is
// then removed (a failed source leaves nothing; a failed write leaves the
// part written, as any failed write does).
struct Unwritten {
    StoreError error;
    bool remove_temp;
};
using Written = std::expected<void, Unwritten>;

// The step that gives a filled temporary file its target's name.
using NameStep = std::expected<void, StoreError> (*)(fs::path temp, const fs::path& target);

// The private write with its bytes supplied by `fill` (descriptor, temporary
// path): a fresh temporary sibling, filled, synced, then given the target's
// name by `name_it` (a rename over it, unless told otherwise).
template <class Fill>
std::expected<void, StoreError> write_private_with(const fs::path& target, Fill fill,
                                                   NameStep name_it = finish) {
    if (has_nul(target)) return std::unexpected(StoreError::io(EINVAL, target));
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = temp_sibling(target);
        // Exclusive and without following links: whatever already stands at
        // the name (a leftover, or a planted link) is never written through.
        fd = file_layer().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(StoreError::io(errno, temp));
    Fd file(fd);
    if (auto filled = fill(file.get(), temp); !filled) {
        if (filled.error().remove_temp) {
            file.close();
            file_layer().unlink(temp.c_str());
        }
        return std::unexpected(std::move(filled.error().error));
    }
    // The data must be on disk before the rename makes it the target, or a
    // crash could leave an empty file under the target's name.
    if (file_layer().fsync(file.get()) != 0) return std::unexpected(StoreError::io(errno, temp));
    if (const int err = file.close(); err != 0) return std::unexpected(StoreError::io(err, temp));
    return name_it(std::move(temp), target);
}

// The naming step of write_private_new: a hard link, which fails when the name
// is taken, then the temporary name removed. On a file system without hard
// links a check and a rename stand in for it, and a writer in between the two
// could still be replaced.
std::expected<void, StoreError> finish_new(fs::path temp, const fs::path& target) {
    if (has_nul(target) || has_nul(temp)) return std::unexpected(StoreError::io(EINVAL, target));
    if (file_layer().link(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        if (err == EPERM || err == EOPNOTSUPP) {
            struct stat st {};
            if (file_layer().stat(target.c_str(), &st) != 0 && errno == ENOENT) {
                return finish(std::move(temp), target);
            }
            // Whatever cannot be told free counts as taken.
            err = EEXIST;
        }
        file_layer().unlink(temp.c_str());
        return std::unexpected(StoreError::io(err, target));
    }
    file_layer().unlink(temp.c_str());
    const fs::path dir = parent_of(target);
    if (const int err = sync_dir(dir); err != 0) return std::unexpected(StoreError::io(err, dir));
    return {};
}

}  // namespace

fs::path Store::snapshot_dir(std::string_view month) const {
    return mail_dir() / fs::path(std::string(month));
}

fs::path Store::snapshot_path(std::string_view month, Direction direction,
                              std::string_view message_id, int slot) const {
    return snapshot_dir(month) / snapshot::file_name(direction, message_id, slot);
}

std::expected<void, StoreError> Store::append_ledger(const orvane_base::Json& entry) const {
    if (auto made = create_private_dirs(root); !made) return made;
    // dump_compact cannot fail: ill-formed UTF-8 is written as U+FFFD.
    const std::string line = orvane_base::dump_compact(entry) + "\n";
    const fs::path path = ledger_path();
    if (const int err = ledger::append_private(path, line); err != 0) {
        return std::unexpected(StoreError::io(err, path));
    }
    return {};
}

std::expected<void, StoreError> create_private_dirs(const fs::path& dir) {
    if (has_nul(dir)) return std::unexpected(StoreError::io(EINVAL, dir));
    struct stat st {};
    // Walk down from the top so each missing ancestor is made with 0700; an
    // existing one is left alone, even where we could not create it.
    fs::path so_far;
    for (const auto& part : dir) {
        so_far /= part;
        if (part.empty() || part == "/") continue;
        if (file_layer().stat(so_far.c_str(), &st) == 0) continue;
        if (file_layer().mkdir(so_far.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(StoreError::io(errno, dir));
        }
        // A directory made here is an entry of its parent: synced into it, so
        // that files written below it later cannot outlive it after a crash.
        if (const int err = sync_dir(parent_of(so_far)); err != 0) {
            return std::unexpected(StoreError::io(err, dir));
        }
    }
    if (file_layer().stat(dir.c_str(), &st) != 0)
        return std::unexpected(StoreError::io(errno, dir));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(StoreError::io(ENOTDIR, dir));
    if (file_layer().chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(StoreError::io(errno, dir));
    return {};
}

std::expected<void, StoreError> ensure_private_file(const fs::path& file) {
    if (has_nul(file)) return std::unexpected(StoreError::io(EINVAL, file));
    const int fd =
        file_layer().open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(StoreError::io(errno, file));
    Fd opened(fd);
    struct stat st {};
    if (file_layer().fstat(opened.get(), &st) != 0)
        return std::unexpected(StoreError::io(errno, file));
    if (S_ISDIR(st.st_mode)) return std::unexpected(StoreError::io(EISDIR, file));
    if (!S_ISREG(st.st_mode)) return std::unexpected(StoreError::io(EINVAL, file));
    if ((st.st_mode & 077) != 0 && file_layer().fchmod(opened.get(), st.st_mode & 07700) != 0) {
        return std::unexpected(StoreError::io(errno, file));
    }
    return {};
}

fs::path temp_sibling(const fs::path& target) {
    const uint64_t n = temp_sibling_seq.fetch_add(1, std::memory_order_relaxed);
    std::string name = target.has_filename() ? orvane_base::lossy_utf8(target.filename().native())
                                             : std::string("tmp");
    name += "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
    fs::path temp = target;
    if (target.has_filename()) {
        temp.replace_filename(name);
    } else {
        temp /= name;
    }
    return temp;
}

namespace {

auto bytes_filler(std::string_view bytes) {
    return [bytes](int fd, const fs::path& temp) -> Written {
        if (const int err = write_all(fd, bytes); err != 0) {
            return std::unexpected(Unwritten{StoreError::io(err, temp), false});
        }
        return {};
    };
}

}  // namespace

std::expected<void, StoreError> write_private(const fs::path& target, std::string_view bytes) {
    return write_private_with(target, bytes_filler(bytes));
}

std::expected<void, StoreError> write_private_new(const fs::path& target, std::string_view bytes) {
    return write_private_with(target, bytes_filler(bytes), finish_new);
}

std::expected<void, StoreError> finish(fs::path temp, const fs::path& target) {
    // Not even the removal may run on a path a NUL would cut short.
    if (has_nul(target) || has_nul(temp)) return std::unexpected(StoreError::io(EINVAL, target));
    if (file_layer().rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        file_layer().unlink(temp.c_str());
        return std::unexpected(StoreError::io(err, target));
    }
    // A write that returned success must survive a power loss: the pull
    // service acknowledges mail to the gateway, which then deletes it, on the
    // strength of these writes. The rename is only durable once its directory
    // is synced. A failed sync is reported, naming the directory, although the
    // new file already stands: the caller must not count it as kept.
    const fs::path dir = parent_of(target);
    if (const int err = sync_dir(dir); err != 0) return std::unexpected(StoreError::io(err, dir));
    return {};
}

namespace privately {

std::expected<fs::path, StoreError> write_text(const fs::path& target, std::string_view bytes) {
    if (target.has_parent_path()) {
        if (auto made = create_private_dirs(target.parent_path()); !made) {
            return std::unexpected(made.error());
        }
    }
    if (auto written = write_private(target, bytes); !written) {
        return std::unexpected(written.error());
    }
    return target;
}

std::expected<fs::path, StoreError> copy_file(const fs::path& source, const fs::path& target) {
    auto opened = open_regular(source);
    if (!opened) return std::unexpected(StoreError::io(opened.error(), source));
    Fd from(opened->fd);
    if (target.has_parent_path()) {
        if (auto made = create_private_dirs(target.parent_path()); !made) {
            return std::unexpected(made.error());
        }
    }
    auto copied = write_private_with(target, [&](int to, const fs::path& temp) -> Written {
        char buf[65536];
        for (;;) {
            const ssize_t n = file_layer().read(from.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(Unwritten{StoreError::io(errno, source), true});
            }
            if (n == 0) return {};
            if (const int err = write_all(to, std::string_view(buf, static_cast<size_t>(n)));
                err != 0) {
                return std::unexpected(Unwritten{StoreError::io(err, temp), false});
            }
        }
    });
    if (!copied) return std::unexpected(copied.error());
    return target;
}

}  // namespace privately

std::optional<orvane_base::Json> read_json(const fs::path& path, std::size_t max_bytes) {
    const auto bytes = read_whole(path, max_bytes);
    if (!bytes) return std::nullopt;
    auto value = orvane_base::parse_json(*bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::expected<std::string, int> read_whole(const fs::path& path, std::size_t max_bytes) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(opened.error());
    Fd file(opened->fd);
    if (static_cast<uint64_t>(opened->size) > max_bytes) return std::unexpected(EFBIG);
    std::string out;
    // Reserved up to a bound: an unbounded read of a huge file grows as it
    // goes instead of asking for all of it at once.
    out.reserve(std::min(static_cast<size_t>(opened->size), kSmallFileMax));
    char buf[65536];
    for (;;) {
        const ssize_t n = file_layer().read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (static_cast<size_t>(n) > max_bytes - out.size()) return std::unexpected(EFBIG);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

namespace {

// `name`, "~" and `digest`; when that passes the name limit, `name` is cut at
// a character boundary and keeps its short extension after the digest.
std::string with_digest(std::string_view name, std::string_view digest, std::size_t extra) {
    if (name.size() + 1 + digest.size() + extra <= kNameMax) {
        return std::string(name) + "~" + std::string(digest);
    }
    std::string_view ext = short_extension(name);
    const std::size_t budget = kNameMax - extra;
    if (budget < 1 + digest.size() + ext.size()) ext = {};
    std::size_t head = budget - 1 - digest.size() - ext.size();
    // Never cut a character in two.
    while (head > 0 && is_continuation(static_cast<unsigned char>(name[head]))) {
        --head;
    }
    std::string out(name.substr(0, head));
    out += "~";
    out += digest;
    out += ext;
    return out;
}

}  // namespace

std::string fit_component(std::string_view name, std::size_t extra) {
    if (name.size() + extra <= kNameMax) return std::string(name);
    return with_digest(name, orvane_base::sha256_hex(name).substr(0, 32), extra);
}

std::string slot_component(std::string_view name, std::string_view key, int slot,
                           std::size_t extra) {
    if (slot <= 0) return fit_component(name, extra);
    std::string tagged = "<" + std::string(key) + ">";
    if (slot > 1) tagged += std::to_string(slot);
    return with_digest(name, orvane_base::sha256_hex(tagged).substr(0, 32), extra);
}

std::string keep_ascii_chars(std::string_view text, std::string_view kept) {
    const std::string valid = orvane_base::lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x80) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') ||
                              (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos);
            out += keep ? static_cast<char>(c) : '_';
        } else if (!is_continuation(c)) {
            // One "_" per character, however many bytes it takes.
            out += '_';
        }
    }
    return out;
}

int append_regular(const fs::path& path, std::string_view bytes, mode_t create_mode, bool durable) {
    if (has_nul(path)) return EINVAL;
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
    int err = write_all(file.get(), bytes);
    if (durable && err == 0 && file_layer().fdatasync(file.get()) != 0) err = errno;
    const int closed = file.close();
    if (err == 0) err = closed;
    // A new file is an entry of its directory, which its own sync does not
    // write: synced too, or the first lines could vanish with the file.
    if (durable && err == 0 && created) err = sync_dir(parent_of(path));
    return err;
}

namespace ledger {

int append_private(const fs::path& path, std::string_view bytes) {
    // Each line is on disk before the caller goes on: the ledger is the record
    // of what was delivered and acknowledged.
    return append_regular(path, bytes, 0600, true);
}

}  // namespace ledger

}  // namespace orvane_store
