// Whole reads of the store's own files.

#include "store/bounded_read.hpp"

#include "fixture.hpp"

namespace {

using namespace orvane_store;
using store_test::spit;
using Private = store_test::TempDir;

TEST_F(Private, ReadWholeReportsTheErrorNumber) {
    EXPECT_EQ(read_whole(dir / "none").error(), ENOENT);
    spit(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(*read_whole(dir / "f"), std::string("a\0b", 3));
}

}  // namespace
