// Every record of a mail stays its own when writers race: mails whose ids
// clean to one name of some record (metadata, snapshot, attachment
// directory), recorded while another is between choosing its names and
// writing its snapshot, on one thread or several; and an inbound mail that
// carries the id of a mail sent from here.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "pull/service/inbound.hpp"
#include "pull/tests/fixture.hpp"
#include "store/attachments.hpp"
#include "store/file_layer.hpp"
#include "store/meta.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"
#include "store/snapshot.hpp"

namespace {

using namespace orvane_pull::service;
using orvane_base::Json;
using orvane_pull::PullError;
namespace fs = std::filesystem;

constexpr std::string_view kMonth = "202402";

// Serves "bytes of <id>"; the first fetch first runs `meanwhile`, as another
// writer would while this mail's files are on the way.
class Meanwhile final : public AttachmentSource {
  public:
    explicit Meanwhile(std::function<void()> meanwhile = {}) : meanwhile_(std::move(meanwhile)) {}
    std::expected<std::string, PullError> fetch(std::string_view id) const override {
        if (meanwhile_) std::exchange(meanwhile_, nullptr)();
        return "bytes of " + std::string(id);
    }

  private:
    mutable std::function<void()> meanwhile_;
};

class Claims : public pull_test::TempHome {
  protected:
    ServiceConfig config() const {
        ServiceConfig c = ServiceConfig::make("http://gw", "");
        c.identity = "bot.acme@dom.io";
        c.system_name = "acme";
        c.home = home;
        c.system_id = "s";
        c.month = std::string(kMonth);
        return c;
    }
    fs::path address() const { return home / "systems" / "s" / "bot.acme_dom.io"; }
    fs::path mail() const { return address() / "mail"; }

    // One mail with one attachment named report.txt, fetched as `attachment`.
    static Json body(const std::string& id, const std::string& attachment) {
        return Json{
            {"subject", "subject of " + id},
            {"message_id", id},
            {"from", "ann@x.io"},
            {"to", "bot.acme@dom.io"},
            {"body", "body of " + id},
            {"attachments", Json::array({Json{{"id", attachment}, {"filename", "report.txt"}}})}};
    }
    Envelope deliver(const std::string& id, const std::string& attachment,
                     const AttachmentSource& source, Json b = {},
                     std::string_view month = kMonth) const {
        NoProfiles profiles;
        if (b.is_null()) b = body(id, attachment);
        ServiceConfig c = config();
        c.month = std::string(month);
        auto got = complete(c, Sources{profiles, source},
                            RawDelivery{1, "bot@x.io", Json::object(), b}, b);
        EXPECT_TRUE(got) << id << ": " << (got ? "" : got.error().display());
        return got ? std::move(*got) : Envelope{};
    }

    // The inbound snapshots of the month by the id each names.
    std::map<std::string, Json> snapshots() const {
        std::map<std::string, Json> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(mail() / kMonth, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("in-") || !entry.is_regular_file()) continue;
            const Json doc = Json::parse(slurp(entry.path()));
            EXPECT_FALSE(out.contains(doc["message_id"])) << name;
            out[doc["message_id"]] = doc;
        }
        return out;
    }
    std::map<std::string, std::string> rows() const {
        auto db = orvane_store::search::open_index(mail());
        EXPECT_TRUE(db.has_value());
        auto all = orvane_store::search::collect(
            *db,
            "SELECT mid, direction, ts, subject, from_addr, to_json, body, att_text, "
            "thread_id FROM mail",
            {});
        std::map<std::string, std::string> out;
        for (const auto& row : all.value_or(std::vector<orvane_store::search::IndexRow>{}))
            out[row.mid] = row.subject;
        return out;
    }

    // Everything of mail `id` is there and its own: metadata, snapshot, index
    // row and the attachment fetched as `attachment`, at the path handed over.
    void expect_kept(const std::string& id, const std::string& attachment, const Envelope& handed,
                     const std::map<std::string, Json>& snaps,
                     const std::map<std::string, std::string>& indexed) const {
        const auto record = orvane_store::meta::read(address(), id);
        ASSERT_TRUE(record) << id;
        EXPECT_EQ(record->at("message_id"), id);
        ASSERT_TRUE(snaps.contains(id)) << id;
        EXPECT_EQ(snaps.at(id)["subject"], "subject of " + id);
        ASSERT_TRUE(indexed.contains(id)) << id;
        EXPECT_EQ(indexed.at(id), "subject of " + id);
        ASSERT_EQ(handed.attachments.size(), 1u) << id;
        EXPECT_EQ(slurp(handed.attachments[0]), "bytes of " + attachment) << id;
        EXPECT_EQ(snaps.at(id)["attachments"], Json::array({handed.attachments[0].string()}));
    }
};

TEST_F(Claims, AMailRecordedWhileAnotherIsOnItsWayTakesNoneOfItsNames) {
    const std::string long_id = std::string(300, 'L') + "@gw";
    // Pairs that share only their snapshot name ("+", "=", "!", "#" and each
    // letter outside ASCII become "_" there), and an id chosen to be a long
    // id's shortened attachment-directory name.
    const struct {
        std::string first, second;
    } cases[] = {
        {"g+x@gw", "g=x@gw"},
        {"h!x@gw", "h#x@gw"},
        {"g\u00e9@gw", "g\u00e8@gw"},
        {long_id, orvane_store::attachments::dir_component(long_id)},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string one = "a" + std::to_string(++n), two = "b" + std::to_string(n);
        Envelope second;
        const Meanwhile plain;
        const Meanwhile racing([&] { second = deliver(c.second, two, plain); });
        const Envelope first = deliver(c.first, one, racing);
        EXPECT_NE(first.attachments.at(0).parent_path(), second.attachments.at(0).parent_path());
        const auto snaps = snapshots();
        const auto indexed = rows();
        expect_kept(c.first, one, first, snaps, indexed);
        expect_kept(c.second, two, second, snaps, indexed);
    }
}

TEST_F(Claims, FourPullersOfOneAddressLoseNothing) {
    // Mail i of every puller cleans to one snapshot name.
    constexpr int kPullers = 4, kMails = 40;
    const char separators[kPullers] = {'+', '=', '!', '#'};
    const auto id_of = [&](int puller, int i) {
        return "c" + std::to_string(i) + separators[puller] + "x@gw";
    };
    // Nothing that stands where a lock file once was changes anything, and
    // no claim changes the address directory's mode.
    fs::create_directories(address() / ".records.lock");
    fs::permissions(address(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::vector<std::vector<Envelope>> handed(kPullers);
    std::vector<std::thread> pullers;
    for (int p = 0; p < kPullers; ++p) {
        pullers.emplace_back([&, p] {
            const Meanwhile source;
            for (int i = 0; i < kMails; ++i)
                handed[p].push_back(deliver(id_of(p, i), id_of(p, i), source));
        });
    }
    for (auto& t : pullers)
        t.join();
    const auto snaps = snapshots();
    const auto indexed = rows();
    EXPECT_EQ(snaps.size(), std::size_t{kPullers * kMails});
    EXPECT_EQ(indexed.size(), std::size_t{kPullers * kMails});
    for (int p = 0; p < kPullers; ++p)
        for (int i = 0; i < kMails; ++i)
            expect_kept(id_of(p, i), id_of(p, i), handed[p][i], snaps, indexed);
    EXPECT_EQ(fs::status(address()).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(Claims, AnEchoOfASentMailKeepsItsAttachmentsApart) {
    // What sending "s@x" left: its metadata record and the copy of its file.
    const Json sent = {{"message_id", "<s@x>"}, {"direction", "outbound"}, {"session_id", "s-7"}};
    ASSERT_TRUE(store_test::place_record(address(), sent));
    const fs::path copy = orvane_store::attachments::dir(mail(), kMonth, "<s@x>") / "report.txt";
    spit(copy, "sent bytes");

    const Meanwhile source;
    const Envelope echo = deliver("s@x", "echo-1", source);
    ASSERT_EQ(echo.attachments.size(), 1u);
    EXPECT_EQ(slurp(copy), "sent bytes");
    EXPECT_EQ(orvane_store::meta::read(address(), "s@x"), sent);
    const fs::path landed = echo.attachments[0].parent_path();
    EXPECT_NE(landed, copy.parent_path());
    EXPECT_TRUE(landed.filename().string().starts_with("s_x~")) << landed;
    EXPECT_EQ(slurp(echo.attachments[0]), "bytes of echo-1");
    // Its snapshot keeps the plain name: no other id holds it.
    EXPECT_EQ(snapshots().at("s@x")["subject"], "subject of s@x");
    EXPECT_TRUE(fs::exists(
        orvane_store::snapshot::path(mail(), kMonth, orvane_store::Direction::Inbound, "s@x")));

    // The same echo again replaces its own files, and only those.
    const Envelope again = deliver("s@x", "echo-2", source);
    EXPECT_EQ(again.attachments, echo.attachments);
    EXPECT_EQ(slurp(again.attachments[0]), "bytes of echo-2");
    EXPECT_EQ(slurp(copy), "sent bytes");
    EXPECT_EQ(orvane_store::meta::read(address(), "s@x"), sent);
    std::size_t directories = 0;
    for (const auto& entry : fs::directory_iterator(mail() / kMonth / "attch"))
        directories += entry.is_directory();
    EXPECT_EQ(directories, 2u);
}

TEST_F(Claims, IdsChosenAsTheStoresOwnNamesTakeNoneOfAMailsNames) {
    const Meanwhile source;
    // "x@y", then mails whose ids are the tagged names of "x_y", then "x_y".
    std::vector<std::pair<std::string, Envelope>> handed;
    handed.emplace_back("x@y", deliver("x@y", "x@y", source));
    for (int k = 1; k < 4; ++k) {
        const std::string id = orvane_store::meta::name_of("x_y", k);
        handed.emplace_back(id, deliver(id, id, source));
    }
    handed.emplace_back("x_y", deliver("x_y", "x_y", source));

    // A sent mail and mails whose ids are its tagged directory names, then its echo.
    const Json sent = {{"message_id", "<s@x>"}, {"direction", "outbound"}};
    ASSERT_TRUE(store_test::place_record(address(), sent));
    const fs::path copy = orvane_store::attachments::dir(mail(), kMonth, "<s@x>") / "report.txt";
    spit(copy, "sent bytes");
    for (int k = 1; k < 4; ++k) {
        const std::string id = orvane_store::attachments::dir_component("<s@x>", k);
        handed.emplace_back(id, deliver(id, id, source));
    }
    const Envelope echo = deliver("s@x", "echo", source);

    // Mails whose ids are a coming mail's directory names, then that mail,
    // which has no id: it is delivery 1.
    for (int k = 1; k < 4; ++k) {
        const std::string id = orvane_store::attachments::dir_component("", k, "1");
        handed.emplace_back(id, deliver(id, id, source));
    }
    Json unnamed = body("", "unnamed");
    unnamed.erase("message_id");
    const Envelope without_id = deliver("", "unnamed", source, unnamed);

    const auto snaps = snapshots();
    const auto indexed = rows();
    std::set<fs::path> directories;
    for (const auto& [id, envelope] : handed) {
        expect_kept(id, id, envelope, snaps, indexed);
        EXPECT_TRUE(directories.insert(envelope.attachments.at(0).parent_path()).second) << id;
    }
    ASSERT_EQ(echo.attachments.size(), 1u);
    EXPECT_EQ(slurp(echo.attachments[0]), "bytes of echo");
    EXPECT_TRUE(directories.insert(echo.attachments[0].parent_path()).second);
    EXPECT_EQ(slurp(copy), "sent bytes");
    ASSERT_EQ(without_id.attachments.size(), 1u);
    EXPECT_EQ(slurp(without_id.attachments[0]), "bytes of unnamed");
    EXPECT_TRUE(directories.insert(without_id.attachments[0].parent_path()).second);
}

// Not among the threaded tests: its 17 MB take long under ThreadSanitizer.
using LargeClaims = Claims;

TEST_F(LargeClaims, AMailWithReferencesPastTheReadLimitIsRecordedEveryTime) {
    // About 17 MB of references: more than a reader reads back.
    Json references = Json::array();
    for (int i = 0; i < 20'000; ++i)
        references.push_back("<ref-" + std::to_string(i) + "-" + std::string(840, 'r') + "@x>");
    Json b = body("big@x", "big");
    b["references"] = references;
    const Meanwhile source;
    for (int delivery = 0; delivery < 3; ++delivery) {
        const Envelope handed = deliver("big@x", "big", source, b);
        const auto record = orvane_store::meta::read(address(), "big@x");
        ASSERT_TRUE(record) << delivery;
        EXPECT_EQ(record->at("references").front(), references.front());
        EXPECT_EQ(record->at("references").back(), references.back());
        EXPECT_EQ(store_test::names_in(address() / "meta" / "bi"),
                  std::vector<std::string>{"big_x.json"});
        const auto snaps = snapshots();
        ASSERT_TRUE(snaps.contains("big@x")) << delivery;
        EXPECT_EQ(rows().count("big@x"), 1u) << delivery;
        ASSERT_EQ(handed.attachments.size(), 1u);
    }
}

TEST_F(Claims, AnIdIsOneWhateverAngleBracketsItKeeps) {
    const Meanwhile source;
    const Envelope first = deliver("< <w@gw> >", "first", source);
    EXPECT_EQ(first.message_id, "<w@gw>");
    const Envelope second = deliver("w@gw", "second", source);
    // One metadata record, one snapshot, one row, and the row's snapshot stands.
    EXPECT_EQ(store_test::names_in(address() / "meta" / "w_"),
              std::vector<std::string>{"w_gw.json"});
    EXPECT_EQ(orvane_store::meta::read(address(), "w@gw")->at("message_id"), "w@gw");
    const auto snaps = snapshots();
    EXPECT_EQ(snaps.size(), 1u);
    const auto indexed = rows();
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_TRUE(snaps.contains(indexed.begin()->first)) << indexed.begin()->first;
    EXPECT_EQ(first.attachments, second.attachments);
    EXPECT_EQ(slurp(second.attachments.at(0)), "bytes of second");
}

TEST_F(Claims, TheSameMailInANewMonthKeepsItsOneRecord) {
    const Meanwhile source;
    deliver("g+x@gw", "one", source, {}, "202401");
    // A mail of the same snapshot name comes first in the new month.
    deliver("g=x@gw", "two", source, {}, "202402");
    const Envelope again = deliver("g+x@gw", "three", source, {}, "202402");
    EXPECT_EQ(store_test::names_in(address() / "meta" / "g+"),
              std::vector<std::string>{"g+x_gw.json"});
    EXPECT_EQ(orvane_store::meta::read(address(), "g+x@gw")->at("message_id"), "g+x@gw");
    EXPECT_EQ(slurp(again.attachments.at(0)), "bytes of three");
}

// Fails every fetch.
class Unreachable final : public AttachmentSource {
  public:
    std::expected<std::string, PullError> fetch(std::string_view) const override {
        return std::unexpected(PullError::gateway("HTTP 503"));
    }
};

TEST_F(Claims, AMailWhoseFilesAllFailedKeepsNoAttachmentDirectory) {
    const Unreachable source;
    const Envelope handed = deliver("f@x", "f", source);
    EXPECT_TRUE(handed.attachments.empty());
    EXPECT_FALSE(fs::exists(orvane_store::attachments::dir(mail(), kMonth, "f@x")));
    EXPECT_TRUE(snapshots().contains("f@x"));
}

TEST_F(Claims, AMailWhoseNamesCannotBeClaimedGoesNoFurther) {
    const Meanwhile source;
    deliver("c@x", "one", source);
    const auto before = store_test::tree_of(address());
    std::atomic<int> fetched{0};
    const Meanwhile counting([&] { ++fetched; });
    {
        const store_test::FailingOpen crowded(address() / *orvane_store::meta::rel_path("c@x"),
                                              EMFILE);
        NoProfiles profiles;
        const Json b = body("c@x", "two");
        const auto got = complete(config(), Sources{profiles, counting},
                                  RawDelivery{1, "bot@x.io", Json::object(), b}, b);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().os_error(), EMFILE);
    }
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(store_test::tree_of(address()), before);
    // Once that has passed it is its own mail again, in its own names.
    const Envelope again = deliver("c@x", "three", source);
    EXPECT_EQ(store_test::names_in(address() / "meta" / "c_"),
              std::vector<std::string>{"c_x.json"});
    EXPECT_EQ(slurp(again.attachments.at(0)), "bytes of three");
}

TEST_F(Claims, TwoProcessesOfOneAddressLoseNothing) {
    // Mail i of each process cleans to one snapshot name.
    constexpr int kMails = 60;
    const auto id_of = [](char separator, int i) {
        return "p" + std::to_string(i) + separator + "x@gw";
    };
    const pid_t child = ::fork();
    if (child == 0) {
        const Meanwhile source;
        for (int i = 0; i < kMails; ++i)
            deliver(id_of('=', i), id_of('=', i), source);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    std::vector<Envelope> handed;
    {
        const Meanwhile source;
        for (int i = 0; i < kMails; ++i)
            handed.push_back(deliver(id_of('+', i), id_of('+', i), source));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto snaps = snapshots();
    const auto indexed = rows();
    EXPECT_EQ(snaps.size(), std::size_t{2 * kMails});
    EXPECT_EQ(indexed.size(), std::size_t{2 * kMails});
    for (int i = 0; i < kMails; ++i) {
        expect_kept(id_of('+', i), id_of('+', i), handed[i], snaps, indexed);
        const auto record = orvane_store::meta::read(address(), id_of('=', i));
        ASSERT_TRUE(record);
        EXPECT_EQ(snaps.at(id_of('=', i))["subject"], "subject of " + id_of('=', i));
    }
}

}  // namespace
