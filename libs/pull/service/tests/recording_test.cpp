/*
 * Checks what is left on disk after an inbound mail is recorded: a metadata record, a JSON
 * snapshot and a row in the search index. The fixture's record() runs the two steps in their
 * required order, claim_inbound for the metadata and the snapshot name, then record_snapshot for
 * the file and the row. The tests read the results back through the store, and vary the payload,
 * the binding and what already lies in the home. The last test covers the small helper functions
 * without a home.
 */
#include "pull/service/recording.hpp"

#include <gtest/gtest.h>

#include "pull/tests/fixture.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"

namespace {

using namespace orvane_pull::service;
namespace fs = std::filesystem;
using fs::path;
using pull_test::Json;

// The month is fixed and the identity maps to the folder bot.acme_dom.io, so the expected paths
// can be spelt out.
class Recording : public pull_test::TempHome {
  protected:
    ServiceConfig config() const {
        ServiceConfig c = ServiceConfig::make("http://gw", "");
        c.identity = "bot.acme@dom.io";
        c.system_id = "sys";
        c.home = home;
        c.month = "202401";
        return c;
    }
    path address_dir() const { return home / "systems" / "sys" / "bot.acme_dom.io"; }
    path snapshot(const std::string& safe) const {
        return address_dir() / "mail" / "202401" / ("in-" + safe + ".json");
    }
    // The selected columns stand in the field order of IndexRow, on which the whole-row comparison
    // below depends. Sorting by mid lets the tests address rows by position.
    std::vector<orvane_store::search::IndexRow> rows() const {
        auto db = orvane_store::search::open_index(address_dir() / "mail");
        EXPECT_TRUE(db.has_value());
        auto all = orvane_store::search::collect(
            *db,
            "SELECT mid, direction, ts, subject, from_addr, to_json, body, att_text, "
            "thread_id FROM mail ORDER BY mid",
            {});
        EXPECT_TRUE(all.has_value());
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed query is
        // reported above and yields an empty list, which then fails the caller's size check.
        return all ? *all : std::vector<orvane_store::search::IndexRow>{};
    }
    // What the inbound run does with a complete payload: claim its names,
    // then write its snapshot and row.
    std::expected<void, orvane_store::StoreError> record(const Json& payload,
                                                         const std::string& m) const {
        // The claim decides whether there is a snapshot: it comes back without a name for an empty
        // id or when the binding turns snapshots off, and then neither file nor row is written.
        const auto claimed = claim_inbound(config(), home, payload, m, "202401", false);
        if (!claimed) return std::unexpected(claimed.error());
        if (claimed->snapshot) record_snapshot(config(), home, payload, m, *claimed->snapshot);
        return {};
    }
    // A record placed as the send places its own.
    void place(const Json& record, orvane_store::Direction direction) const {
        // A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_TRUE(orvane_store::records::claim_mail({address_dir(), address_dir() / "mail"},
                                                      record.at("message_id").get<std::string>(),
                                                      "202401", direction, {.record = record}));
    }
};

// The twins are mixed on purpose: two with text, one without and a bare number. The empty sender
// makes the row fall back to "from".
const Json kPayload = Json::parse(R"({
    "message_id": "m1@x", "subject": "Hello", "from": "Ann <ann@x.io>", "sender": "",
    "to": "bot.acme@dom.io, other@x.io", "date": "2024-01-05T10:00:00", "body": "hi there",
    "references": "<r0@x> <r1@x>",
    "attachments_md": [{"name": "a.txt", "text": "one"}, {"name": "b"}, 3, {"text": "two"}]
})");

TEST_F(Recording, WritesMetadataSnapshotAndIndexRow) {
    ASSERT_TRUE(record(kPayload, "m1@x"));

    const auto meta = orvane_store::meta::read(address_dir(), "m1@x");
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->at("message_id"), "m1@x");
    // The thread is named by the first reference, and keeps its angle brackets, unlike the cleaned
    // message id.
    EXPECT_EQ(meta->at("thread_id"), "<r0@x>");
    EXPECT_EQ(meta->at("my_orvane_addr"), "bot.acme@dom.io");
    EXPECT_EQ(meta->at("direction"), "inbound");
    EXPECT_EQ(meta->at("at").get<std::string>().size(), 19u);

    EXPECT_EQ(slurp(snapshot("m1@x")), orvane_base::dump_pretty(kPayload));

    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    // The "to" text is wrapped whole as one array element, not split at the comma. Entries without
    // text are skipped when the twins are joined, giving "one\ntwo". The row's thread_id is empty
    // even though the metadata names "<r0@x>".
    EXPECT_EQ(got[0], (orvane_store::search::IndexRow{
                          "m1@x", "inbound", "2024-01-05T10:00:00", "Hello", "Ann <ann@x.io>",
                          R"(["bot.acme@dom.io, other@x.io"])", "hi there", "one\ntwo", ""}));
}

// The id passed in decides, not the "m1@x" inside the payload. Recording nothing still counts as
// success, and not even the address folder is created.
TEST_F(Recording, AnEmptyIdRecordsNothing) {
    ASSERT_TRUE(record(kPayload, ""));
    EXPECT_FALSE(fs::exists(address_dir()));
}

// Strings are trimmed and compared without regard to case, so " OFF " and "No" switch snapshots
// off just as false and 0 do. An empty string and null leave them on.
TEST_F(Recording, ABindingCanTurnSnapshotsOff) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {
        {R"(" OFF ")", false}, {"false", false}, {"0", false}, {R"("No")", false},
        {R"("0")", false},     {"true", true},   {"1", true},  {R"("yes")", true},
        {R"("")", true},       {"null", true},
    };
    for (const auto& c : cases) {
        put_binding("sys", "bot.acme_dom.io",
                    std::string(R"({"email": "bot.acme@dom.io", "save_raw_snapshots": )") +
                        c.value + "}\n");
        EXPECT_EQ(save_raw_snapshots(config(), home), c.on) << c.value;
    }
    // Switched off, the mail keeps its metadata record but gets no snapshot, and no index is
    // created either.
    put_binding("sys", "bot.acme_dom.io", std::string(R"({"save_raw_snapshots": "off"})"));
    ASSERT_TRUE(record(kPayload, "m1@x"));
    EXPECT_TRUE(orvane_store::meta::read(address_dir(), "m1@x").has_value());
    EXPECT_FALSE(fs::exists(snapshot("m1@x")));
    EXPECT_FALSE(fs::exists(address_dir() / "mail" / ".search"));

    // A binding that does not parse leaves snapshots on, as does a home without its systems
    // folder.
    put_binding("sys", "bot.acme_dom.io", std::string("not json"));
    EXPECT_TRUE(save_raw_snapshots(config(), home));
    fs::remove_all(home / "systems");
    EXPECT_TRUE(save_raw_snapshots(config(), home));
}

TEST_F(Recording, KeepsTheMetadataOfAMailSentFromHere) {
    // The send side's record of this id names the session a reply goes back to.
    const Json sent = {{"message_id", "m1@x"}, {"direction", "outbound"}, {"session_id", "s-7"}};
    place(sent, orvane_store::Direction::Outbound);
    ASSERT_TRUE(record(kPayload, "m1@x"));
    // Comparing the whole record shows that nothing was added or lost; overwriting it would drop
    // the session "s-7".
    EXPECT_EQ(orvane_store::meta::read(address_dir(), "m1@x"), sent);
    // The snapshot and the row go ahead.
    EXPECT_TRUE(fs::exists(snapshot("m1@x")));
    EXPECT_EQ(rows().size(), 1u);

    // An earlier inbound record is simply replaced.
    const Json earlier = {{"message_id", "m2@x"}, {"direction", "inbound"}};
    place(earlier, orvane_store::Direction::Inbound);
    ASSERT_TRUE(record(kPayload, "m2@x"));
    // The earlier record had no such key, so finding it proves the replacement.
    EXPECT_EQ(orvane_store::meta::read(address_dir(), "m2@x")->at("my_orvane_addr"),
              "bot.acme@dom.io");
}

// An empty "ts" gives way to "date", while a filled one wins over it; "sender" goes before "from".
// An array of recipients is stored as compact JSON, and a number gives an empty string.
TEST_F(Recording, RowFieldsFallBack) {
    const Json payload = {{"ts", ""},
                          {"date", "D"},
                          {"sender", "S"},
                          {"from", "F"},
                          {"to", Json::array({"a@x", "b@x"})}};
    ASSERT_TRUE(record(payload, "m3"));
    const Json numbers = {{"ts", "T"}, {"date", "D"}, {"to", 5}};
    ASSERT_TRUE(record(numbers, "m4"));
    const auto got = rows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ts, "D");
    EXPECT_EQ(got[0].from_addr, "S");
    EXPECT_EQ(got[0].to_json, R"(["a@x","b@x"])");
    EXPECT_EQ(got[1].ts, "T");
    EXPECT_EQ(got[1].to_json, "");
}

TEST_F(Recording, ASnapshotNameThatCannotBeHeldFailsTheClaim) {
    // A file where the month directory belongs: the mail keeps no snapshot
    // and no row, and the caller learns it.
    spit(address_dir() / "mail" / "202401", "in the way");
    // The metadata is written before the snapshot name is claimed, so it survives this failure.
    // record() returns the error before record_snapshot runs, which is why no index appears.
    const auto recorded = record(kPayload, "m1@x");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().path(), address_dir() / "mail" / "202401");
    EXPECT_FALSE(fs::exists(address_dir() / "mail" / ".search"));
    // Its own metadata record waits for it to come again.
    EXPECT_TRUE(orvane_store::meta::read(address_dir(), "m1@x").has_value());
}

TEST(RecordingPieces, MailDirAndColumns) {
    ServiceConfig c = ServiceConfig::make("", "");
    c.identity = "A b@x";
    // Without a system id that folder level is left out. The blank and the @ both become
    // underscores, turning "A b@x" into "A_b_x".
    EXPECT_EQ(mail_dir(c, "/h"), path("/h/systems/A_b_x/mail"));
    c.system_id = "s1";
    EXPECT_EQ(mail_dir(c, "/h").string(), "/h/systems/s1/A_b_x/mail");

    EXPECT_EQ(normalise_to(Json("a@x, b@x")), R"(["a@x, b@x"])");
    // An array is kept as it is, even with elements that are no strings.
    EXPECT_EQ(normalise_to(Json::array({"a", 1})), R"(["a",1])");
    EXPECT_EQ(normalise_to(Json(5)), "");
    EXPECT_EQ(normalise_to(Json(nullptr)), "");
    using orvane_store::search::attachment_text;
    using orvane_store::search::kRowTwinSeparator;
    // A missing list and one that is no array both give empty text, not an error.
    EXPECT_EQ(attachment_text(Json::object(), kRowTwinSeparator), "");
    EXPECT_EQ(attachment_text(Json({{"attachments_md", "x"}}), kRowTwinSeparator), "");
}

}  // namespace
