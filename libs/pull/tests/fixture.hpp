#pragma once
// A fresh agent home per test, binding files written into it, and file helpers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace pull_test {

namespace fs = std::filesystem;
using orvane_base::Json;

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-pull-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // home/systems/<system>/<dir>/pelquorix.json with these bytes.
    fs::path put_binding(const std::string& system, const std::string& dir,
                         const std::string& bytes) {
        const fs::path path = home / "systems" / system / dir / "pelquorix.json";
        spit(path, bytes);
        return path;
    }
    fs::path put_binding(const std::string& system, const std::string& dir, const Json& doc) {
        return put_binding(system, dir, orvane_base::dump_pretty(doc) + "\n");
    }

    static void spit(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path home;
};

}  // namespace pull_test
