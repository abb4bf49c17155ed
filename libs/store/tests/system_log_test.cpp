// The per-agent-system log: its file name, its lines, and standard error
// when there is no home or the file cannot be written.

#include "store/system_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fixture.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::slurp;
using store_test::spit;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class SystemLog : public store_test::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        home = dir;
    }
    fs::path home;
};

TEST_F(SystemLog, LogIdOfTheAgentSystemId) {
    const std::pair<const char*, const char*> cases[] = {
        {" a/b\\c d ", "a_b_c_d"}, {"", "unknown"},  {"   ", "unknown"}, {"..", ".."},
        {"plain", "plain"},        {"x\ty", "x\ty"},
    };
    for (const auto& [asid, id] : cases) {
        EXPECT_EQ(system_log_id(asid), id) << asid;
        EXPECT_EQ(*system_log_path(home, asid),
                  home / "logs" / ("orvane-" + std::string(id) + ".log"));
    }
    EXPECT_FALSE(system_log_path(std::nullopt, "x").has_value());
}

TEST_F(SystemLog, AppendsCompactLinesCreatingTheDirectory) {
    const Json first = {{"src", "kernel"}, {"event", "slot-occupied"}, {"wait_ms", 120000}};
    const Json second = {{"b", 1}, {"a", "é"}};
    CaptureStderr();
    write_system_log(home, " sys/1 ", first);
    write_system_log(home, "sys/1", second);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(slurp(home / "logs" / "orvane-sys_1.log"),
              "{\"src\":\"kernel\",\"event\":\"slot-occupied\",\"wait_ms\":120000}\n"
              "{\"b\":1,\"a\":\"é\"}\n");
    // Default permissions: the log is no private store file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((home / "logs" / "orvane-sys_1.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SystemLog, WithoutAHomeTheTaggedLineGoesToStandardError) {
    CaptureStderr();
    write_system_log(std::nullopt, "x", Json{{"a", 1}});
    EXPECT_EQ(GetCapturedStderr(), "[orvane-system] {\"a\":1}\n");
}

TEST_F(SystemLog, AnUnwritableLogGivesTheBareLineOnStandardError) {
    // "logs" is a regular file: the directory cannot be made.
    spit(home / "logs", "x");
    CaptureStderr();
    write_system_log(home, "x", Json{{"a", 1}});
    EXPECT_EQ(GetCapturedStderr(), "{\"a\":1}\n");
    fs::remove(home / "logs");

    // The log file's place is taken by a directory: it cannot be opened.
    fs::create_directories(home / "logs" / "orvane-y.log");
    CaptureStderr();
    write_system_log(home, "y", Json{{"b", 2}});
    EXPECT_EQ(GetCapturedStderr(), "{\"b\":2}\n");
}

// A FIFO in the log's place, with a reader or without, is neither waited on
// nor written: the bare line goes to standard error at once.
TEST_F(SystemLog, AFifoInTheLogsPlaceGivesTheLineToStandardErrorAtOnce) {
    fs::create_directories(home / "logs");
    const fs::path fifo = home / "logs" / "orvane-x.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool with_reader : {false, true}) {
        const int reader = with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        CaptureStderr();
        auto written = std::async(std::launch::async, [&] {
            write_system_log(home, "x", Json{{"a", 1}});
        });
        const bool at_once = written.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        int unstick = -1;
        if (!at_once) {
            // A reader lets a writer stuck opening go, so that the test ends.
            unstick = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            written.wait();
        }
        EXPECT_TRUE(at_once) << with_reader;
        EXPECT_EQ(GetCapturedStderr(), "{\"a\":1}\n") << with_reader;
        char buf[64];
        if (reader >= 0) {
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing went in";
        }
        for (const int fd : {reader, unstick})
            if (fd >= 0) ::close(fd);
    }
}

}  // namespace
