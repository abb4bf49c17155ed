// The per-agent-system log: its file name, its lines, and standard error
// when there is no home or the file cannot be written.

#include "pull/system_log.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace orvane_pull::service;
namespace fs = std::filesystem;
using pull_test::Json;
using pull_test::TempHome;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class SystemLog : public TempHome {
  protected:
    // Home and id are set on the finished config, so a test can take its own copy and reset the
    // home to reach the case without one.
    ServiceConfig config(const std::string& asid) const {
        ServiceConfig c = ServiceConfig::make("http://gw", "k");
        c.home = home;
        c.agent_system_id = asid;
        return c;
    }
};

TEST_F(SystemLog, LogIdOfTheAgentSystemId) {
    // " a/b\c d " loses its outer blanks first, then the slash, backslash and inner blank each
    // become "_". The tab in "x\ty" stays, as only those three characters are replaced, and ".."
    // stays because the name around it makes it "orvane-...log".
    const std::pair<const char*, const char*> cases[] = {
        {" a/b\\c d ", "a_b_c_d"}, {"", "unknown"},  {"   ", "unknown"}, {"..", ".."},
        {"plain", "plain"},        {"x\ty", "x\ty"},
    };
    for (const auto& [asid, id] : cases) {
        EXPECT_EQ(log_id(config(asid)), id) << asid;
        EXPECT_EQ(*system_log_path(config(asid)),
                  home / "logs" / ("orvane-" + std::string(id) + ".log"));
    }
    ServiceConfig no_home = config("x");
    no_home.home.reset();
    EXPECT_FALSE(system_log_path(no_home).has_value());
}

TEST_F(SystemLog, AppendsCompactLinesCreatingTheDirectory) {
    const Json first = {{"src", "kernel"}, {"event", "slot-occupied"}, {"wait_ms", 120000}};
    const Json second = {{"b", 1}, {"a", "é"}};
    CaptureStderr();
    // " sys/1 " and "sys/1" both give the log id sys_1, so the two records must land in one file,
    // in the order written.
    write_system_log(config(" sys/1 "), first);
    write_system_log(config("sys/1"), second);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The keys keep the order they were given in ("b" before "a"), and "é" is written as it is,
    // not as an escape.
    EXPECT_EQ(slurp(home / "logs" / "orvane-sys_1.log"),
              "{\"src\":\"kernel\",\"event\":\"slot-occupied\",\"wait_ms\":120000}\n"
              "{\"b\":1,\"a\":\"é\"}\n");
}

TEST_F(SystemLog, WithoutAHomeTheTaggedLineGoesToStandardError) {
    ServiceConfig c = config("x");
    c.home.reset();
    CaptureStderr();
    write_system_log(c, Json{{"a", 1}});
    EXPECT_EQ(GetCapturedStderr(), "[orvane-system] {\"a\":1}\n");
}

TEST_F(SystemLog, AnUnwritableLogGivesTheBareLineOnStandardError) {
    // "logs" is a regular file: the directory cannot be made.
    spit(home / "logs", "x");
    CaptureStderr();
    write_system_log(config("x"), Json{{"a", 1}});
    // No "[orvane-system] " tag here: that marks only the case without a home.
    EXPECT_EQ(GetCapturedStderr(), "{\"a\":1}\n");
    // The blocking file has to go first, or the directories for the second half could not be made.
    fs::remove(home / "logs");

    // The log file's place is taken by a directory: it cannot be opened.
    fs::create_directories(home / "logs" / "orvane-y.log");
    CaptureStderr();
    write_system_log(config("y"), Json{{"b", 2}});
    EXPECT_EQ(GetCapturedStderr(), "{\"b\":2}\n");
}

}  // namespace
