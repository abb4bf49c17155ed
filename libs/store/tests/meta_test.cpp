/*
 * Checks how a message's metadata is built, named, written and read back. The plain tests feed
 * references_of, thread_id_of and local_meta_payload values and compare what they give. The
 * fixture tests claim a record in a fresh directory through records::claim_mail, then look at it
 * with meta::read and on disk. FailingRenames swaps itself in as the file layer in use, so it has
 * to be gone before a later write in the same test is meant to succeed.
 */
#include "store/meta.hpp"

#include <cerrno>

#include "fixture.hpp"
#include "store/bounded_read.hpp"
#include "store/file_layer.hpp"
#include "store/records.hpp"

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
    // rename and link fail alike, so a write is stopped whichever of the two it uses to put its
    // file in place.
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
    // A bare string is split at blanks, but an array's entries are not: "b c" stays one reference.
    // Entries are trimmed, 5 and null become their text, and the empty string is dropped.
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
    // An empty thread id counts as none and the trimmed message id steps in; two blanks are not
    // empty and stay as given.
    EXPECT_EQ(meta::thread_id_of(std::string(""), " m1 "), "m1");
    EXPECT_EQ(meta::thread_id_of(std::string("  "), "m1"), "  ");
}

TEST(MetaRecord, PayloadKeysInOrder) {
    const Json p = meta::local_meta_payload(" <m@x> ", Json("<r1> <r2>"), "me@x", "inbound", "T");
    EXPECT_EQ(orvane_base::dump_compact(p),
              R"({"message_id":" <m@x> ","references":["<r1>","<r2>"],"thread_id":"<r1>",)"
              R"("my_orvane_addr":"me@x","direction":"inbound","at":"T"})");
    // The number 7 gives no references, so the thread id falls back to the message id, here with
    // its blanks kept.
    const Json none = meta::local_meta_payload(" <m@x> ", Json(7), "me", "outbound", "T");
    EXPECT_EQ(none["thread_id"], " <m@x> ");
    EXPECT_EQ(none["references"], Json::array());
}

TEST_F(Meta, AClaimedRecordIsReadWithOrWithoutBrackets) {
    ::umask(022);
    const Json p = meta::local_meta_payload("<ab@x>", Json(), "me", "inbound", "T");
    ASSERT_TRUE(records::claim_mail({dir, dir / "mail"}, "<ab@x>", "202401", Direction::Inbound,
                                    {.record = p}));
    // The brackets go, @ becomes _, and the first two characters name the directory: <ab@x> gives
    // ab/ab_x.json.
    const fs::path written = dir / "meta" / "ab" / "ab_x.json";
    EXPECT_EQ(slurp(written), orvane_base::dump_pretty(p));
    EXPECT_NE(slurp(written).back(), '\n');
    // With a umask of 022 default modes would come out as 0644 and 0755, so these show that the
    // store asks for its own.
    EXPECT_EQ(mode_of(written), 0600u);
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

TEST_F(Meta, AClaimWithoutAUsableIdWritesNothing) {
    const auto claim = [&](const std::string& id, const Json& record) {
        return records::claim_mail({dir, dir / "mail"}, id, "202401", Direction::Inbound,
                                   {.record = record});
    };
    // An id with nothing in it is no error: the claim succeeds with an empty Claimed, and meta is
    // not even created.
    EXPECT_EQ(claim("  ", Json{{"message_id", "  "}}), records::Claimed{});
    EXPECT_EQ(claim("<>", Json{{"message_id", "<>"}}), records::Claimed{});
    EXPECT_FALSE(fs::exists(dir / "meta"));
    // A failed write keeps the earlier record, and says so.
    ASSERT_TRUE(claim("m", Json{{"message_id", "m"}, {"v", 1}}));
    {
        // Lives in its own block, so the read and the claims after it go through the real layer
        // again.
        FailingRenames failing;
        const auto failed = claim("m", Json{{"message_id", "m"}, {"v", 2}});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().os_error(), EIO);
    }
    EXPECT_EQ(meta::read(dir, "m"), (Json{{"message_id", "m"}, {"v", 1}}));
    // What stands at the name but is no record to be read is never written
    // over: the record takes its next name.
    fs::create_directories(dir / "meta" / "n" / "n.json");
    ASSERT_TRUE(claim("n", Json{{"message_id", "n"}}));
    EXPECT_TRUE(fs::exists(dir / *meta::rel_path("n", 1)));
    EXPECT_TRUE(fs::is_directory(dir / "meta" / "n" / "n.json"));
    EXPECT_EQ(meta::read(dir, "n"), (Json{{"message_id", "n"}}));
}

TEST(MetaRecord, AHugeReferenceListKeepsTheRootAndTheNewestThatFit) {
    // About 20 MB of references: more than a reader reads back.
    std::vector<std::string> refs;
    for (int i = 0; i < 24'000; ++i)
        refs.push_back("<ref-" + std::to_string(i) + "-" + std::string(840, 'r') + "@x>");
    const Json record =
        meta::local_meta_payload("<m@x>", Json(refs), "me@x", "inbound", "2026-01-05T09:00:00");
    const std::string bytes = orvane_base::dump_pretty(record);
    EXPECT_LE(bytes.size(), kSmallFileMax);
    const auto& kept = record.at("references");
    ASSERT_GT(kept.size(), 1u);
    EXPECT_EQ(kept.front(), refs.front());
    EXPECT_EQ(record.at("thread_id"), refs.front());
    // The newest, in their order, with nothing left out between them, and
    // the next older one would not have fitted.
    const std::size_t from = refs.size() - (kept.size() - 1);
    // With four kept, from is 24000 - 3 = 23997: kept[1] is refs[23997] and kept[3] is
    // refs[23999], the newest.
    for (std::size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], refs[from + i - 1]) << i;
    Json more = record;
    // One more reference, put in behind the root where it belongs, takes the text over the limit,
    // so the list was not cut shorter than needed.
    more["references"].insert(more["references"].begin() + 1, refs[from - 1]);
    EXPECT_GT(orvane_base::dump_pretty(more).size(), kSmallFileMax);
    // A record within the limit keeps every reference.
    EXPECT_EQ(meta::local_meta_payload("<m@x>", Json("<a> <b> <c>"), "me", "inbound", "T")
                  .at("references")
                  .size(),
              3u);
}

}  // namespace
