/*
 * Base for tests that need real files: SetUp makes a unique directory, the helpers write and read
 * below it, and TearDown deletes the whole tree.
 */
#pragma once
// A fresh agent home per test, binding files written into it, and file helpers.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "store/tests/fixture.hpp"

namespace pull_test {

namespace fs = std::filesystem;
using orvane_base::Json;

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-pull-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so home is taken from pattern only
        // afterwards. On failure the assertion leaves SetUp with home still empty.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
    }
    void TearDown() override {
        // With an error code, a failed cleanup does not throw out of TearDown.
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
        // Ends in the overload for raw bytes, which tests can call directly to write text that is
        // not valid JSON.
        return put_binding(system, dir, orvane_base::dump_pretty(doc) + "\n");
    }

    static void spit(const fs::path& path, const std::string& bytes) {
        store_test::spit(path, bytes);
    }
    static std::string slurp(const fs::path& path) { return store_test::slurp(path); }

    fs::path home;
};

}  // namespace pull_test
