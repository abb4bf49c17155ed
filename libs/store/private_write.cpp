// Private atomic writes: every file the store writes for itself goes through
// here, its system calls through the file layer (store/file_layer.hpp).

#include "store/private_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "store/descriptor.hpp"
#include "store/file_layer.hpp"

namespace orvane_store {

namespace fs = std::filesystem;
using descriptor::Fd;
using descriptor::has_nul;
using descriptor::parent_of;
using descriptor::sync_dir;
using descriptor::write_all;

std::atomic<uint64_t> temp_sibling_seq{0};

namespace {

// A leftover temporary file of an earlier process with our pid makes the
// exclusive create fail; the next number is tried, up to this many times.
constexpr int kTempAttempts = 1024;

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

// Whether a write must last through a power loss once it returns.
enum class Durability { Synced, Unsynced };

// The private write with its bytes supplied by `fill` (descriptor, temporary
// path): a fresh temporary sibling, filled, synced unless told otherwise,
// then given the target's name by `name_it` (a rename over it, unless told
// otherwise).
template <class Fill>
std::expected<void, StoreError> write_private_with(const fs::path& target, Fill fill,
                                                   NameStep name_it = finish,
                                                   Durability durability = Durability::Synced) {
    if (has_nul(target)) return std::unexpected(StoreError::io(target, EINVAL));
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
    if (fd < 0) return std::unexpected(StoreError::io(temp, errno));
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
    if (durability == Durability::Synced && file_layer().fsync(file.get()) != 0) {
        return std::unexpected(StoreError::io(temp, errno));
    }
    if (const int err = file.close(); err != 0) return std::unexpected(StoreError::io(temp, err));
    return name_it(std::move(temp), target);
}

// Gives the filled temporary file the target's name unless something stands
// there: a hard link, which fails when the name is taken, then the temporary
// name removed; on a file system without hard links a rename that never
// replaces. Either fails with EEXIST when the name is taken, so of two writers
// that both found the name free exactly one makes the file, and the file
// appears whole.
std::expected<void, StoreError> name_new(const fs::path& temp, const fs::path& target) {
    if (has_nul(target) || has_nul(temp)) return std::unexpected(StoreError::io(target, EINVAL));
    if (file_layer().link(temp.c_str(), target.c_str()) == 0) {
        file_layer().unlink(temp.c_str());
        return {};
    }
    int err = errno;
    if ((err == EPERM || err == EOPNOTSUPP) &&
        file_layer().rename_noreplace(temp.c_str(), target.c_str()) == 0) {
        return {};
    }
    if (err == EPERM || err == EOPNOTSUPP) err = errno;
    file_layer().unlink(temp.c_str());
    return std::unexpected(StoreError::io(target, err));
}

// The naming step of write_private_new: name_new, then the directory synced.
std::expected<void, StoreError> finish_new(fs::path temp, const fs::path& target) {
    if (auto named = name_new(temp, target); !named) return named;
    const fs::path dir = parent_of(target);
    if (const int err = sync_dir(dir); err != 0) return std::unexpected(StoreError::io(dir, err));
    return {};
}

// The naming step of create_whole: name_new and nothing synced.
std::expected<void, StoreError> finish_unsynced(fs::path temp, const fs::path& target) {
    return name_new(temp, target);
}

}  // namespace

std::expected<void, StoreError> create_private_dirs(const fs::path& dir) {
    if (has_nul(dir)) return std::unexpected(StoreError::io(dir, EINVAL));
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
            return std::unexpected(StoreError::io(dir, errno));
        }
        // A directory made here is an entry of its parent: synced into it, so
        // that files written below it later cannot outlive it after a crash.
        if (const int err = sync_dir(parent_of(so_far)); err != 0) {
            return std::unexpected(StoreError::io(dir, err));
        }
    }
    if (file_layer().stat(dir.c_str(), &st) != 0)
        return std::unexpected(StoreError::io(dir, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(StoreError::io(dir, ENOTDIR));
    if (file_layer().chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(StoreError::io(dir, errno));
    return {};
}

std::expected<void, StoreError> ensure_private_file(const fs::path& file) {
    if (has_nul(file)) return std::unexpected(StoreError::io(file, EINVAL));
    const int fd =
        file_layer().open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(StoreError::io(file, errno));
    Fd opened(fd);
    struct stat st {};
    if (file_layer().fstat(opened.get(), &st) != 0)
        return std::unexpected(StoreError::io(file, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(StoreError::io(file, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(StoreError::io(file, EINVAL));
    if ((st.st_mode & 077) != 0 && file_layer().fchmod(opened.get(), st.st_mode & 07700) != 0) {
        return std::unexpected(StoreError::io(file, errno));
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
            return std::unexpected(Unwritten{StoreError::io(temp, err), false});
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

std::expected<void, StoreError> create_whole(const fs::path& target, std::string_view bytes) {
    return write_private_with(target, bytes_filler(bytes), finish_unsynced, Durability::Unsynced);
}

std::expected<void, StoreError> finish(fs::path temp, const fs::path& target) {
    // Not even the removal may run on a path a NUL would cut short.
    if (has_nul(target) || has_nul(temp)) return std::unexpected(StoreError::io(target, EINVAL));
    if (file_layer().rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        file_layer().unlink(temp.c_str());
        return std::unexpected(StoreError::io(target, err));
    }
    // A write that returned success must survive a power loss: the pull
    // service acknowledges mail to the gateway, which then deletes it, on the
    // strength of these writes. The rename is only durable once its directory
    // is synced. A failed sync is reported, naming the directory, although the
    // new file already stands: the caller must not count it as kept.
    const fs::path dir = parent_of(target);
    if (const int err = sync_dir(dir); err != 0) return std::unexpected(StoreError::io(dir, err));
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
    auto opened = descriptor::open_regular(source);
    if (!opened) return std::unexpected(StoreError::io(source, opened.error()));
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
                return std::unexpected(Unwritten{StoreError::io(source, errno), true});
            }
            if (n == 0) return {};
            if (const int err = write_all(to, std::string_view(buf, static_cast<size_t>(n)));
                err != 0) {
                return std::unexpected(Unwritten{StoreError::io(temp, err), false});
            }
        }
    });
    if (!copied) return std::unexpected(copied.error());
    return target;
}

}  // namespace privately

}  // namespace orvane_store
