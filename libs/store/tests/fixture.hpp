#pragma once
// A fresh temporary directory per test, and small file helpers.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "store/file_layer.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"

namespace store_test {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The permission bits of a path, not following a final link.
inline unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// Names in `dir` (one level), sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every path below `dir` (links not followed), with the bytes of each file:
// two equal trees mean nothing was written, renamed or removed there.
inline std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        out[fs::relative(e.path(), dir).string()] =
            e.is_regular_file() && !e.is_symlink() ? slurp(e.path()) : std::string("<dir>");
    }
    return out;
}

// Runs `body` in a forked child whose files cannot grow past `max_file_bytes`
// (writes beyond fail with EFBIG, also for root); returns its exit status.
inline int with_file_size_limit(rlim_t max_file_bytes, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{max_file_bytes, max_file_bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Fails every open of one path with `err` while it lives, as a passing fault
// would (too many open files, an I/O error); every other call goes through.
class FailingOpen : public orvane_store::FileLayer {
  public:
    FailingOpen(fs::path path, int err)
        : path_(std::move(path)), err_(err), previous_(orvane_store::use_file_layer(this)) {}
    ~FailingOpen() override { orvane_store::use_file_layer(previous_); }
    int open(const char* path, int flags, mode_t mode) override {
        if (path == path_) {
            errno = err_;
            return -1;
        }
        return FileLayer::open(path, flags, mode);
    }

  private:
    fs::path path_;
    int err_;
    FileLayer* previous_;
};

// Places a metadata record in an address directory as the store's writers
// do, through the claim of its id's names (its "message_id"; outbound when
// its "direction" says so). False when nothing could be written.
inline bool place_record(const fs::path& address_dir, const orvane_base::Json& record) {
    const std::string* id = orvane_base::string_member(record, "message_id");
    const std::string* direction = orvane_base::string_member(record, "direction");
    if (id == nullptr) return false;
    const auto claimed = orvane_store::records::claim_mail(
        {address_dir, address_dir / "mail"}, *id, "000000",
        direction && *direction == "outbound" ? orvane_store::Direction::Outbound
                                              : orvane_store::Direction::Inbound,
        {.record = record});
    return claimed.has_value() && orvane_store::meta::read(address_dir, *id).has_value();
}

}  // namespace store_test
