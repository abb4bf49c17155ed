// Files that are not regular files, or are far too large, where the store
// reads: each reader answers at once with its answer for an unreadable file,
// and nothing is read whole into memory.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fixture.hpp"
#include "store/alias.hpp"
#include "store/attachments.hpp"
#include "store/binding.hpp"
#include "store/board.hpp"
#include "store/bounded_read.hpp"
#include "store/layout.hpp"
#include "store/meta.hpp"
#include "store/pointer.hpp"
#include "store/search/search.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace store_test {
namespace {

using namespace orvane_store;
using binding::BindingFile;

enum class Special { Fifo, DevZeroLink, Socket, Directory, Oversized };

const char* name_of(Special kind) {
    switch (kind) {
        case Special::Fifo:
            return "FIFO";
        case Special::DevZeroLink:
            return "link to /dev/zero";
        case Special::Socket:
            return "socket";
        case Special::Directory:
            return "directory";
        case Special::Oversized:
            return "17 MiB file";
    }
    return "?";
}

constexpr Special kAllKinds[] = {Special::Fifo, Special::DevZeroLink, Special::Socket,
                                 Special::Directory, Special::Oversized};
constexpr off_t kOversized = 17 * 1024 * 1024;

// Places a special file of `kind` at `path` (its directory made first).
void place(Special kind, const fs::path& path) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Special::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Special::DevZeroLink:
            fs::create_symlink("/dev/zero", path);
            break;
        case Special::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            // Bound at a short name (the address has room for few bytes), then
            // moved into place.
            std::string shortname = (fs::temp_directory_path() / "orvane-sock-XXXXXX").string();
            const int tmp = ::mkstemp(shortname.data());
            ASSERT_GE(tmp, 0);
            ::close(tmp);
            ::unlink(shortname.c_str());
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(shortname.size(), sizeof addr.sun_path);
            std::copy(shortname.begin(), shortname.end(), addr.sun_path);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(fd);
            ASSERT_EQ(::rename(shortname.c_str(), path.c_str()), 0);
            break;
        }
        case Special::Directory:
            fs::create_directories(path);
            break;
        case Special::Oversized: {
            // Sparse: as large as any to a reader, cheap to make. It starts
            // like JSON, so only the bound can refuse it.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "{", 1), 1);
            ASSERT_EQ(::ftruncate(fd, kOversized), 0);
            ::close(fd);
            break;
        }
    }
}

// Resident memory of this process, in bytes.
long resident_bytes() {
    long size = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Runs `call`, failing the test instead of hanging when it blocks; a call
// stuck opening `path` as a FIFO is let go by a writer that opens and closes.
template <class Call>
void at_once(const fs::path& path, Call call, const std::string& what) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << what << " blocked";
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.get();
}

// The error number a reader gets for each kind.
int error_for(Special kind) {
    switch (kind) {
        case Special::Directory:
            return EISDIR;
        case Special::Socket:
            return ENXIO;
        case Special::Oversized:
            return EFBIG;
        default:
            return EINVAL;
    }
}

struct Reader {
    const char* name;
    // Where it reads, in a fresh home.
    fs::path (*place_in)(const fs::path& home);
    // Calls the reader; true when it answered as for an unreadable file.
    bool (*answers_unreadable)(const fs::path& home, Special kind);
};

BindingFile bindings(const fs::path& home) {
    return BindingFile::at(home);
}

fs::path address_dir(const fs::path& home) {
    return orvane_store::layout::address_dir(home, "sys", "a@b.c");
}

Store address_store(const fs::path& home) {
    return Store::at(address_dir(home));
}

const Reader kReaders[] = {
    {"binding read", [](const fs::path& home) { return bindings(home).path_for("sys", "a@b.c"); },
     [](const fs::path& home, Special kind) {
         auto read = bindings(home).read("sys", "a@b.c");
         return !read && read.error().kind() == StoreError::Kind::Io &&
                read.error().os_error() == error_for(kind) &&
                read.error().path() == bindings(home).path_for("sys", "a@b.c");
     }},
    {"binding scan", [](const fs::path& home) { return bindings(home).path_for("sys", "a@b.c"); },
     [](const fs::path& home, Special) {
         return bindings(home).scan("").empty() && bindings(home).scan("sys").empty();
     }},
    {"pointer", [](const fs::path& home) { return home / "profile" / ".pelquorix"; },
     [](const fs::path& home, Special) {
         return !pointer::read(home / "profile" / ".pelquorix").has_value();
     }},
    {"board credentials",
     [](const fs::path& home) { return orvane_store::layout::board_creds_file(address_dir(home)); },
     [](const fs::path& home, Special kind) {
         const fs::path path = orvane_store::layout::board_creds_file(address_dir(home));
         if (!board::read(path).empty() || board::token(path, "b1").has_value()) return false;
         // An unreadable file counts as empty: the upsert replaces it, or
         // fails to where a directory stands.
         auto upserted = board::upsert(path, "b1", "https://gw", "tok");
         if (kind == Special::Directory) return !upserted.has_value();
         return upserted.has_value() && board::token(path, "b1") == "tok";
     }},
    {"aliases", [](const fs::path& home) { return address_store(home).alias_path(); },
     [](const fs::path& home, Special) {
         const auto index = address_store(home).load_aliases();
         return index.aliases.empty() && index.order.empty();
     }},
    {"thread edge",
     [](const fs::path& home) { return address_store(home).thread_edge_path("root@x"); },
     [](const fs::path& home, Special) {
         return !address_store(home).read_thread_edge("root@x").has_value();
     }},
    {"metadata",
     [](const fs::path& home) {
         return address_store(home).address_dir() / *meta::rel_path("mid@x");
     },
     [](const fs::path& home, Special) {
         return !meta::read(address_store(home).address_dir(), "mid@x").has_value();
     }},
};

class SpecialFiles : public TempDir {};

TEST_F(SpecialFiles, EveryReaderAnswersAtOnceAsForAnUnreadableFile) {
    const long before = resident_bytes();
    int n = 0;
    for (const auto& reader : kReaders) {
        for (const Special kind : kAllKinds) {
            const fs::path home = dir / std::to_string(n++);
            const fs::path path = reader.place_in(home);
            place(kind, path);
            const std::string what = std::string(reader.name) + " at a " + name_of(kind);
            at_once(
                path, [&] { EXPECT_TRUE(reader.answers_unreadable(home, kind)) << what; }, what);
        }
    }
    // Nothing was read whole: no reader took in the 17 MiB or /dev/zero.
    EXPECT_LT(resident_bytes() - before, 8L * 1024 * 1024);
}

TEST_F(SpecialFiles, AnAttachmentSourceMustBeARegularFileAndIsCopiedAsAStream) {
    const fs::path mail_dir = dir / "mail";
    for (const Special kind : kAllKinds) {
        const fs::path source = dir / "sources" / name_of(kind);
        place(kind, source);
        const std::string what = std::string("attachment source at a ") + name_of(kind);
        const long before = resident_bytes();
        at_once(
            source,
            [&] {
                auto copied =
                    attachments::copy_from(mail_dir, "202405", "mid@x", "file.bin", source);
                if (kind == Special::Oversized) {
                    // Large attachments are no fault: copied whole, as a stream.
                    ASSERT_TRUE(copied.has_value()) << copied.error().display();
                    EXPECT_EQ(fs::file_size(*copied), static_cast<uintmax_t>(kOversized));
                    EXPECT_EQ(mode_of(*copied), 0600u);
                    return;
                }
                ASSERT_FALSE(copied.has_value()) << what;
                EXPECT_EQ(copied.error().kind(), StoreError::Kind::Io) << what;
                EXPECT_EQ(copied.error().path(), source) << what;
                EXPECT_EQ(copied.error().os_error(), error_for(kind)) << what;
                // Nothing is made for a source that cannot be read.
                EXPECT_FALSE(fs::exists(mail_dir)) << what;
            },
            what);
        EXPECT_LT(resident_bytes() - before, 8L * 1024 * 1024) << what;
        fs::remove_all(mail_dir);
    }
}

TEST_F(SpecialFiles, ALedgerAppendRefusesAnythingButARegularFileAtOnce) {
    int n = 0;
    for (const Special kind :
         {Special::Fifo, Special::DevZeroLink, Special::Socket, Special::Directory}) {
        const Store store = Store::at(dir / std::to_string(n++));
        place(kind, store.ledger_path());
        const std::string what = std::string("ledger at a ") + name_of(kind);
        at_once(
            store.ledger_path(),
            [&] {
                auto appended = store.append_ledger(orvane_base::Json{{"event", "ack"}});
                ASSERT_FALSE(appended.has_value()) << what;
                EXPECT_EQ(appended.error().path(), store.ledger_path()) << what;
                // A FIFO without a reader cannot be opened for writing at all.
                EXPECT_EQ(appended.error().os_error(),
                          kind == Special::Fifo ? ENXIO : error_for(kind))
                    << what;
            },
            what);
    }
}

TEST_F(SpecialFiles, AnIndexFileThatIsNoRegularFileFailsTheOpenAtOnce) {
    int n = 0;
    for (const Special kind :
         {Special::Fifo, Special::DevZeroLink, Special::Socket, Special::Directory}) {
        const fs::path mail_dir = dir / std::to_string(n++) / "mail";
        const fs::path index = orvane_store::layout::index_file(mail_dir);
        place(kind, index);
        const std::string what = std::string("index at a ") + name_of(kind);
        at_once(
            index,
            [&] {
                orvane_store::search::IndexRow row;
                row.mid = "m";
                auto written = orvane_store::search::index_row(mail_dir, row);
                ASSERT_FALSE(written.has_value()) << what;
                EXPECT_EQ(written.error().kind(), StoreError::Kind::Io) << what;
                EXPECT_EQ(written.error().path(), index) << what;
                // The search answers from the snapshots instead, without a note.
                EXPECT_EQ(orvane_store::search::search_json(mail_dir, "{}"),
                          R"({"success":true,"count":0,"results":[]})")
                    << what;
            },
            what);
    }
}

TEST_F(SpecialFiles, SmallFilesUpToTheBoundAreRead) {
    const fs::path path = dir / "big.json";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSmallFileMax)), 0);
    ::close(fd);
    auto read = read_whole(path, kSmallFileMax);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), kSmallFileMax);
    EXPECT_EQ(read_whole(path, kSmallFileMax - 1).error().os_error(), EFBIG);
    EXPECT_EQ(read_json(path, kSmallFileMax - 1).error().os_error(), EFBIG);
}

}  // namespace
}  // namespace store_test
