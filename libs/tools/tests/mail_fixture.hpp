#pragma once
// A fresh address directory per test (with its mail directory), removed
// afterwards, and small file helpers.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "store/tests/fixture.hpp"

namespace tools_test {

namespace fs = std::filesystem;

class MailDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-tools-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        address_dir = root / "systems" / "sys" / "me_x.com";
        mail_dir = address_dir / "mail";
        fs::create_directories(mail_dir);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // Writes `bytes` at `path`, creating the directories on the way.
    static void put(const fs::path& path, std::string_view bytes) {
        store_test::spit(path, std::string(bytes));
    }
    static std::string slurp(const fs::path& path) { return store_test::slurp(path); }
    static unsigned mode_of(const fs::path& path) { return store_test::mode_of(path); }

    fs::path root;
    fs::path address_dir;
    fs::path mail_dir;
};

}  // namespace tools_test
