// Whole reads of the store's own files.

#include "store/bounded_read.hpp"

#include "fixture.hpp"

namespace {

using namespace orvane_store;
using store_test::spit;
using Private = store_test::TempDir;

TEST_F(Private, ReadWholeReportsTheErrorNumber) {
    EXPECT_EQ(read_whole(dir / "none").error().os_error(), ENOENT);
    // The length is given so that the string keeps its NUL byte, which shows that the read does
    // not stop there.
    spit(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(*read_whole(dir / "f"), std::string("a\0b", 3));
}

TEST_F(Private, ReadFailuresNameTheFile) {
    const auto missing = read_whole(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(missing.error().path(), dir / "none");
    // read_json passes a failed read on with the same text as read_whole.
    EXPECT_EQ(read_json(dir / "none").error().display(), missing.error().display());

    spit(dir / "broken.json", "{not json");
    const auto broken = read_json(dir / "broken.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), StoreError::Kind::Corrupt);
    EXPECT_EQ(broken.error().path(), dir / "broken.json");
    // The cause is the parser's own error for the same text; the kind and the file's path are what
    // read_json adds around it.
    EXPECT_EQ(broken.error().cause(), orvane_base::parse_json("{not json").error());

    spit(dir / "ok.json", R"({"a":1})");
    EXPECT_EQ(read_json(dir / "ok.json"), orvane_base::Json({{"a", 1}}));
}

}  // namespace
