/*
 * Checks what a store error tells its caller: a display text made of the path, a colon and the
 * cause, and a kind and system error number that can be read separately.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_store::StoreError;

TEST(StoreError, DisplayStartsWithThePath) {
    EXPECT_EQ(StoreError::io("/x/src.bin", 2).display(),
              "/x/src.bin: No such file or directory (os error 2)");
    EXPECT_EQ(StoreError::io("/x", 2).os_error(), 2);
    EXPECT_EQ(StoreError::io_message("<binding>", "binding body is array, not an object").display(),
              "<binding>: binding body is array, not an object");
    EXPECT_EQ(StoreError::corrupt("/a/b.json", "parse error at line 1, column 1: x").display(),
              "/a/b.json: parse error at line 1, column 1: x");
    EXPECT_EQ(StoreError::sqlite("/m/.search/index.db", "database is locked").kind(),
              StoreError::Kind::Sqlite);
    // Paths are raw bytes. One that is not valid UTF-8 shows as the replacement character, so the
    // text stays valid.
    EXPECT_EQ(StoreError::io(std::string("/bad\xFF"), 13).display(),
              "/bad\uFFFD: Permission denied (os error 13)");
}

}  // namespace
