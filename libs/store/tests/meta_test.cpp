#include "store/meta.hpp"

#include <cerrno>

#include "fixture.hpp"
#include "store/file_layer.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Meta = store_test::TempDir;

// Fails every rename and link, as a full or broken disk would.
class FailingRenames : public FileLayer {
  public:
    FailingRenames() : previous_(use_file_layer(this)) {}
    ~FailingRenames() override { use_file_layer(previous_); }
    int rename(const char*, const char*) override { return fail(); }
    int link(const char*, const char*) override { return fail(); }

  private:
    static int fail() {
        errno = EIO;
        return -1;
    }
    FileLayer* previous_;
};

TEST(MetaRecord, ReferencesOf) {
    using V = std::vector<std::string>;
    EXPECT_EQ(meta::references_of(Json("<a@x>  <b@y>")), (V{"<a@x>", "<b@y>"}));
    EXPECT_EQ(meta::references_of(Json::parse(R"([" <a@x> ", 5, "", null, "b c"])")),
              (V{"<a@x>", "5", "null", "b c"}));
    EXPECT_EQ(meta::references_of(Json(5)), V{});
    EXPECT_EQ(meta::references_of(Json::object()), V{});
    EXPECT_EQ(meta::references_of(Json()), V{});
    EXPECT_EQ(meta::references_of(Json("   ")), V{});
}

TEST(MetaRecord, ThreadId) {
    EXPECT_EQ(meta::thread_id_of(std::string("t1"), "m"), "t1");
    EXPECT_EQ(meta::thread_id_of(std::nullopt, " m1 "), "m1");
    EXPECT_EQ(meta::thread_id_of(std::string(""), " m1 "), "m1");
    EXPECT_EQ(meta::thread_id_of(std::string("  "), "m1"), "  ");
}

TEST(MetaRecord, PayloadKeysInOrder) {
    const Json p = meta::local_meta_payload(" <m@x> ", Json("<r1> <r2>"), "me@x", "inbound", "T");
    EXPECT_EQ(orvane_base::dump_compact(p),
              R"({"message_id":" <m@x> ","references":["<r1>","<r2>"],"thread_id":"<r1>",)"
              R"("my_orvane_addr":"me@x","direction":"inbound","at":"T"})");
    const Json none = meta::local_meta_payload(" <m@x> ", Json(7), "me", "outbound", "T");
    EXPECT_EQ(none["thread_id"], " <m@x> ");
    EXPECT_EQ(none["references"], Json::array());
}

TEST_F(Meta, WriteThenReadSharesOneFileWithOrWithoutBrackets) {
    ::umask(022);
    const Json p = meta::local_meta_payload("<ab@x>", Json(), "me", "inbound", "T");
    auto written = meta::write(dir, p);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "meta" / "ab" / "ab_x.json");
    EXPECT_EQ(slurp(*written), orvane_base::dump_pretty(p));
    EXPECT_NE(slurp(*written).back(), '\n');
    EXPECT_EQ(mode_of(*written), 0600u);
    EXPECT_EQ(mode_of(dir / "meta"), 0700u);
    EXPECT_EQ(mode_of(dir / "meta" / "ab"), 0700u);
    EXPECT_EQ(meta::read(dir, "ab@x"), p);
    EXPECT_EQ(meta::read(dir, " <ab@x> "), p);
}

TEST_F(Meta, ReadGivesAnyJsonAndNothingForTheRest) {
    spit(dir / "meta" / "a1" / "a1.json", "[1,2]");
    EXPECT_EQ(meta::read(dir, "a1"), Json::parse("[1,2]"));
    spit(dir / "meta" / "b1" / "b1.json", "{\"message_id\":");
    EXPECT_EQ(meta::read(dir, "b1"), std::nullopt);
    spit(dir / "meta" / "c1" / "c1.json", "");
    EXPECT_EQ(meta::read(dir, "c1"), std::nullopt);
    EXPECT_EQ(meta::read(dir, "absent"), std::nullopt);
    EXPECT_EQ(meta::read(dir, "<>"), std::nullopt);
    // A read never rewrites what it could not use.
    EXPECT_EQ(slurp(dir / "meta" / "b1" / "b1.json"), "{\"message_id\":");
}

TEST_F(Meta, WriteWithoutAUsableIdWritesNothing) {
    EXPECT_EQ(meta::write(dir, Json{{"message_id", "  "}}), std::nullopt);
    EXPECT_EQ(meta::write(dir, Json{{"message_id", 5}}), std::nullopt);
    EXPECT_EQ(meta::write(dir, Json::array()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "meta"));
    // A failed write keeps the earlier record.
    ASSERT_TRUE(meta::write(dir, Json{{"message_id", "m"}, {"v", 1}}));
    {
        FailingRenames failing;
        EXPECT_EQ(meta::write(dir, Json{{"message_id", "m"}, {"v", 2}}), std::nullopt);
    }
    EXPECT_EQ(meta::read(dir, "m"), (Json{{"message_id", "m"}, {"v", 1}}));
    // What stands at the name but is no record to be read is never written
    // over: the record takes its next name.
    fs::create_directories(dir / "meta" / "n" / "n.json");
    EXPECT_EQ(meta::write(dir, Json{{"message_id", "n"}}), dir / *meta::rel_path("n", 1));
    EXPECT_TRUE(fs::is_directory(dir / "meta" / "n" / "n.json"));
    EXPECT_EQ(meta::read(dir, "n"), (Json{{"message_id", "n"}}));
}

}  // namespace
