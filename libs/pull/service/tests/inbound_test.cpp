/*
 * Checks the path a raw delivery takes to an Envelope: the body is normalised to an object, probe
 * mails are picked out by subject, the message id is settled, and complete() fills in the rest.
 * The first tests feed tables of small inputs to the separate functions, with no home configured,
 * so nothing touches the disk. The InboundHome tests add a temporary home and follow complete()
 * through its order of work: record the mail, fetch its attachments in parallel, save them, then
 * write the snapshot. Fake sources replace the gateway and note how they were called.
 */
#include "pull/service/inbound.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "pull/tests/fixture.hpp"
#include "store/meta.hpp"

namespace {

using namespace orvane_pull::service;
using orvane_base::Json;
using orvane_pull::PullError;
namespace fs = std::filesystem;

// Serves "bytes of <id>" for every id but those listed as failing, after a
// pause that makes later positions finish first; counts the threads used.
class FakeAttachments final : public AttachmentSource {
  public:
    // Ids are compared whole, so a test lists "att-2", not "2".
    explicit FakeAttachments(std::set<std::string> failing = {}) : failing_(std::move(failing)) {}
    std::expected<std::string, PullError> fetch(std::string_view id) const override {
        {
            // fetch is const and runs on several threads at once, hence the mutable members behind
            // one mutex. The inner block releases the lock before the pause; holding it through
            // the sleep would make the fetches run one after another and later positions could not
            // finish first.
            std::lock_guard lock(mutex_);
            threads_.insert(std::this_thread::get_id());
            order_.emplace_back(id);
        }
        // The number after the dash sets the pause: "att-1" sleeps 50 ms, "att-4" 20 ms and
        // "att-6" not at all. An id whose tail does not start with a number makes std::stoi throw.
        const int at = std::stoi(std::string(id.substr(id.find('-') + 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - at)));
        if (failing_.contains(std::string(id)))
            return std::unexpected(PullError::gateway("HTTP 404"));
        return "bytes of " + std::string(id);
    }
    // Counts distinct threads, not calls, so 0 proves that fetch was not called at all.
    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

  private:
    std::set<std::string> failing_;
    mutable std::mutex mutex_;
    mutable std::set<std::thread::id> threads_;
    mutable std::vector<std::string> order_;
};

// Keeps the address list of each call, which lets a test check both how many lookups were made and
// for whom. There is no lock here, unlike in FakeAttachments, so calls must not overlap.
class CountingProfiles final : public ProfileSource {
  public:
    std::expected<std::optional<Contacts>, PullError> fetch(
        const std::vector<std::string>& addresses) override {
        asked.push_back(addresses);
        Contacts c;
        c.my_profile = "I am the bot";
        return c;
    }
    std::vector<std::vector<std::string>> asked;
};

// The fixed delivery id 11 is what a test later expects to find in Envelope::delivery_id.
RawDelivery raw(Json body, Json headers = Json::object()) {
    return RawDelivery{11, "bot@x.io", std::move(headers), std::move(body)};
}

// Leaves home unset; InboundHome::config() builds on this and adds it.
ServiceConfig no_home() {
    ServiceConfig c = ServiceConfig::make("http://gw", "");
    c.identity = "bot.acme@dom.io";
    c.system_name = "acme";
    return c;
}

// An object passes unchanged and text that parses to an object becomes that object. Anything else
// is wrapped under "body" as it came: "[1]" is valid JSON but no object, so the text "[1]" is
// kept, not the parsed array.
TEST(Inbound, NormalisesTheBody) {
    const struct {
        Json body;
        Json payload;
    } cases[] = {
        {Json{{"subject", "s"}}, Json{{"subject", "s"}}},
        {Json(R"({"subject":"from text"})"), Json{{"subject", "from text"}}},
        {Json("not json"), Json{{"body", "not json"}}},
        {Json("[1]"), Json{{"body", "[1]"}}},
        {Json::array({1, 2}), Json{{"body", Json::array({1, 2})}}},
        {Json(nullptr), Json{{"body", nullptr}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalise(raw(c.body)), c.payload) << c.body.dump();
}

// The marker must open the subject, in exactly this case, once leading blanks are dropped. A "re:
// " in front, capitals or a subject that is no string make it an ordinary mail.
TEST(Inbound, InterceptsProbeMailsBySubject) {
    // Blanks around the token go, so "  42 " gives "42", while the sender is handed on untouched
    // with its spaces.
    const auto ping = intercept(Json{{"subject", "  __orvane_ping__:  42 "}, {"from", " gw@x "}});
    EXPECT_EQ(ping, Intercepted(Ping{"42", " gw@x "}));
    EXPECT_EQ(intercept(Json{{"subject", "__orvane_pong__:7"}}), Intercepted(Pong{"7"}));
    EXPECT_FALSE(intercept(Json{{"subject", "__ORVANE_PING__:42"}}));
    EXPECT_FALSE(intercept(Json{{"subject", "re: __orvane_ping__:42"}}));
    EXPECT_FALSE(intercept(Json{{"subject", 5}}));
    // A probe mail is neither fetched nor recorded: preprocess returns at once.
    NoProfiles profiles;
    FakeAttachments attachments;
    const auto out = preprocess(no_home(), Sources{profiles, attachments},
                                raw(Json{{"subject", "__orvane_pong__:1"}}));
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<Intercepted>(*out));
}

// A non-empty string in the payload wins, and blanks and angle brackets around it are stripped. An
// empty string or a number falls back to the headers, whose names match in any case. Three blanks
// are not empty, so they are chosen, strip down to "" and hide the usable header. A number under
// "message-id" likewise yields "", although a second spelling of the header holds an id.
TEST(Inbound, SettlesTheMessageId) {
    const struct {
        Json payload;
        Json headers;
        const char* id;
    } cases[] = {
        {Json{{"message_id", " <<m1@x>> "}}, Json::object(), "m1@x"},
        {Json{{"message_id", ""}}, Json{{"X", "a"}, {"MESSAGE-ID", "<h@x>"}}, "h@x"},
        {Json::object(), Json{{"message-id", 5}, {"Message-Id", "<later@x>"}}, ""},
        {Json{{"message_id", "   "}}, Json{{"message-id", "<h@x>"}}, ""},
        {Json{{"message_id", 9}}, Json{{"Message-ID", "h2@x"}}, "h2@x"},
        {Json::object(), Json::array(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settle_message_id(c.payload, c.headers), c.id) << c.payload.dump();
}

TEST(Inbound, WithoutAHomeNothingIsFetchedOrRecorded) {
    CountingProfiles profiles;
    FakeAttachments attachments;
    Json body = {{"subject", "Hi"},
                 {"from", "Ann <ann@x.io>"},
                 {"to", "Bot <bot.acme@dom.io>"},
                 {"my_orvane_addr", ""},
                 {"attachments", Json::array({Json{{"id", "att-1"}, {"filename", "a.txt"}}})}};
    // The body goes in twice, as the delivery and as the payload already normalised from it.
    // value() throws on an error, which fails the test at this point.
    const Envelope e = complete(no_home(), Sources{profiles, attachments}, raw(body), body).value();
    EXPECT_EQ(e.thread_id, "");
    EXPECT_EQ(e.role_prompt, "");
    EXPECT_TRUE(e.attachments.empty());
    EXPECT_EQ(attachments.threads(), 0u);
    EXPECT_EQ(e.payload["my_orvane_addr"], "");  // an existing value stays
    // With nothing fetched, the list keeps the gateway's id and filename objects instead of
    // turning into paths.
    EXPECT_EQ(e.payload["attachments"], body["attachments"]);
    EXPECT_FALSE(e.payload.contains("thread_summary"));
    EXPECT_FALSE(e.payload.contains("_role_prompt"));
    EXPECT_EQ(e.ctx.size(), 9u);
    EXPECT_EQ(e.delivery_id, 11u);
}

TEST(Inbound, PersonaComesFromTheOwnAddressInTo) {
    ServiceConfig config = no_home();
    config.host_context.personas_supported = true;
    const struct {
        const char* to;
        const char* persona;
    } cases[] = {
        // The display name must not become the persona.
        {"Bot <bot.acme@dom.io>", ""},
        {"Ann <ann@x.io>, Writer <writer.bot.acme@dom.io>", "writer"},
        {"writer.bot.acme@dom.io", "writer"},
    };
    NoProfiles profiles;
    FakeAttachments attachments;
    for (const auto& c : cases) {
        Json body = {{"subject", "s"}, {"to", c.to}};
        const Envelope e =
            complete(config, Sources{profiles, attachments}, raw(body), body).value();
        EXPECT_EQ(e.payload["persona"], c.persona) << c.to;
        EXPECT_EQ(e.payload["sys_name"], "acme") << c.to;
    }
}

class InboundHome : public pull_test::TempHome {
  protected:
    ServiceConfig config() const {
        ServiceConfig c = no_home();
        c.home = home;
        c.system_id = "s";
        c.month = "202402";
        return c;
    }
    // Ids count from 1, which gives FakeAttachments its pauses and ties the content "bytes of
    // att-1" to the first name.
    static Json with_attachments(std::vector<std::string> names) {
        Json list = Json::array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.push_back(Json{{"id", "att-" + std::to_string(i + 1)}, {"filename", names[i]}});
        }
        return Json{{"subject", "files"},
                    {"message_id", "<f@x>"},
                    {"from", "ann@x.io"},
                    {"to", "bot.acme@dom.io"},
                    {"attachments", list}};
    }
};

// Six attachments share four threads. The pauses of 50, 40, 30 and 20 ms keep the first four busy
// long enough for all four threads to take part, and make the fourth finish before the first. The
// results must still come out by position, not by time of arrival.
TEST_F(InboundHome, FetchesOnFourThreadsAndSavesInPlanOrder) {
    CountingProfiles profiles;
    FakeAttachments attachments;
    const Json body = with_attachments({"1.txt", "2.md", "3.docx", "4.csv", "5.bin", "6.json"});
    const Envelope e = complete(config(), Sources{profiles, attachments}, raw(body), body).value();
    EXPECT_EQ(attachments.threads(), 4u);
    ASSERT_EQ(e.attachments.size(), 6u);
    const fs::path dir = home / "systems" / "s" / "bot.acme_dom.io" / "mail" / "202402" / "attch";
    const char* names[] = {"1.txt", "2.md", "3.docx", "4.csv", "5.bin", "6.json"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e.attachments[i].filename(), names[i]);
        EXPECT_EQ(slurp(e.attachments[i]), "bytes of att-" + std::to_string(i + 1));
        // A prefix is enough here, since the files of different mails get different parent folders
        // below it.
        EXPECT_TRUE(e.attachments[i].string().starts_with(dir.string()));
        // The payload's list is rewritten from gateway objects to the paths of the saved files, in
        // the same order.
        EXPECT_EQ(e.payload["attachments"][i], e.attachments[i].string());
    }
    // Text twins for the text files only: no .docx or .bin twin.
    std::vector<std::string> twins;
    for (const auto& t : e.attachments_md)
        twins.push_back(t["name"]);
    EXPECT_EQ(twins, (std::vector<std::string>{"1.txt", "2.md", "4.csv", "6.json"}));
    EXPECT_EQ(e.payload["attachments_md"], Json(e.attachments_md));
    // One inner list means one lookup for the whole mail, with the sender first and the recipient,
    // here the own address, after it.
    EXPECT_EQ(profiles.asked,
              (std::vector<std::vector<std::string>>{{"ann@x.io", "bot.acme@dom.io"}}));
    EXPECT_EQ(e.payload["my_profile"], "I am the bot");
    // Recorded, with the twins in the snapshot.
    EXPECT_TRUE(orvane_store::meta::read(home / "systems" / "s" / "bot.acme_dom.io", "f@x"));
    const fs::path snap =
        home / "systems" / "s" / "bot.acme_dom.io" / "mail" / "202402" / "in-f@x.json";
    // The snapshot equals the finished payload, saved paths and twins included, so it has to be
    // written after the fetches, whereas the metadata record comes before them.
    EXPECT_EQ(Json::parse(slurp(snap)), e.payload);
    // The mail names no references, so its own cleaned id starts the thread.
    EXPECT_EQ(e.thread_id, "f@x");
}

// The survivors close up without changing order: with "att-2" failing, c.txt moves from index 2 to
// index 1, and the payload and the twins shrink along with it. The mail itself still completes.
TEST_F(InboundHome, AFailedFetchIsLeftOut) {
    NoProfiles profiles;
    FakeAttachments attachments({"att-2"});
    const Json body = with_attachments({"a.txt", "b.txt", "c.txt"});
    const Envelope e = complete(config(), Sources{profiles, attachments}, raw(body), body).value();
    // Fewer attachments than four need one thread each, and the failed fetch counts as well.
    EXPECT_EQ(attachments.threads(), 3u);
    ASSERT_EQ(e.attachments.size(), 2u);
    EXPECT_EQ(e.attachments[0].filename(), "a.txt");
    EXPECT_EQ(e.attachments[1].filename(), "c.txt");
    EXPECT_EQ(e.payload["attachments"].size(), 2u);
    EXPECT_EQ(e.attachments_md.size(), 2u);

    // None saved: the gateway's list stays as delivered.
    FakeAttachments none({"att-1"});
    const Json one = with_attachments({"a.txt"});
    const Envelope e1 = complete(config(), Sources{profiles, none}, raw(one), one).value();
    EXPECT_TRUE(e1.attachments.empty());
    EXPECT_EQ(e1.payload["attachments"], one["attachments"]);
    EXPECT_FALSE(e1.payload.contains("attachments_md"));
}

// fetch may run off the calling thread, and an exception leaving the function of a std::thread
// ends the whole process. It must therefore be caught around the fetch and treated like a returned
// error, so that the other files are kept.
TEST_F(InboundHome, AThrowingSourceCountsAsFailedFetches) {
    struct Throwing final : AttachmentSource {
        std::expected<std::string, PullError> fetch(std::string_view id) const override {
            if (id == "att-1") throw std::runtime_error("boom");
            return std::string("ok");
        }
    } throwing;
    NoProfiles profiles;
    const Json body = with_attachments({"a.txt", "b.txt"});
    const Envelope e = complete(config(), Sources{profiles, throwing}, raw(body), body).value();
    ASSERT_EQ(e.attachments.size(), 1u);
    EXPECT_EQ(e.attachments[0].filename(), "b.txt");
}

TEST_F(InboundHome, MailsWhoseIdsCleanAlikeOrThatHaveNoneLandApart) {
    NoProfiles profiles;
    FakeAttachments attachments;
    const fs::path address = home / "systems" / "s" / "bot.acme_dom.io";
    // Without an id the key is left out altogether, not set to an empty string.
    const auto mail = [](std::optional<std::string> id, int n) {
        Json body = {
            {"subject", "s" + std::to_string(n)},
            {"attachments",
             Json::array({Json{{"id", "att-" + std::to_string(n)}, {"filename", "report.txt"}}})}};
        if (id) body["message_id"] = *id;
        return body;
    };
    // Both mails of a pair carry a file called report.txt, so a shared folder would let one take
    // the other's place. The contents, "bytes of att-1" and "bytes of att-2", show that each kept
    // its own.
    const struct {
        std::optional<std::string> first, second;
    } cases[] = {{"<x@y>", "x_y"}, {std::nullopt, std::nullopt}};
    // Incremented before use, so the four deliveries are numbered 21 to 24 and no two share an id.
    std::uint64_t delivery = 20;
    for (const auto& c : cases) {
        std::vector<fs::path> landed;
        for (const auto& [n, id] : {std::pair{1, c.first}, std::pair{2, c.second}}) {
            const Json body = mail(id, n);
            const RawDelivery d{++delivery, "bot@x.io", Json::object(), body};
            const Envelope e = complete(config(), Sources{profiles, attachments}, d, body).value();
            ASSERT_EQ(e.attachments.size(), 1u);
            landed.push_back(e.attachments[0]);
        }
        EXPECT_NE(landed[0].parent_path(), landed[1].parent_path());
        EXPECT_EQ(slurp(landed[0]), "bytes of att-1");
        EXPECT_EQ(slurp(landed[1]), "bytes of att-2");
        if (c.first) {
            // The lookup takes the id as delivered, "<x@y>", and finds the record that stores the
            // cleaned "x@y".
            EXPECT_EQ(orvane_store::meta::read(address, *c.first)->at("message_id"), "x@y");
            EXPECT_EQ(orvane_store::meta::read(address, *c.second)->at("message_id"), "x_y");
        } else {
            // A common folder of that name would mix the files of mails that have no id.
            EXPECT_NE(landed[0].parent_path().filename(), "unknown");
        }
    }
}

TEST_F(InboundHome, TheRecordStandsBeforeAnyFileOfTheMailIsFetched) {
    // A delivery cut short after its files were saved finds its own record,
    // and with it its own names, when it comes again.
    struct Watching final : AttachmentSource {
        fs::path address;
        mutable bool recorded = false;
        std::expected<std::string, PullError> fetch(std::string_view) const override {
            // Looks on disk at the very moment of the fetch; checking after complete() returned
            // could not tell which came first. The flag is mutable because fetch is const, and
            // needs no lock with a single attachment.
            recorded = orvane_store::meta::read(address, "f@x").has_value();
            return std::string("bytes");
        }
    } watching;
    watching.address = home / "systems" / "s" / "bot.acme_dom.io";
    NoProfiles profiles;
    const Json body = with_attachments({"a.txt"});
    const Envelope e = complete(config(), Sources{profiles, watching}, raw(body), body).value();
    EXPECT_TRUE(watching.recorded);
    ASSERT_EQ(e.attachments.size(), 1u);
    // The repeated delivery gets the same paths again, not a second folder beside the first.
    const Envelope again = complete(config(), Sources{profiles, watching}, raw(body), body).value();
    EXPECT_EQ(again.attachments, e.attachments);
}

}  // namespace
