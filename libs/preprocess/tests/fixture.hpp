#pragma once
// A fresh directory per test, removed afterwards, and a file writer for it.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane_preprocess_test {

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-pp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Writes `bytes` at root / rel, creating the directories on the way.
    void put(const std::filesystem::path& rel, std::string_view bytes) {
        const std::filesystem::path path = root / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::filesystem::path root;
};

}  // namespace orvane_preprocess_test
