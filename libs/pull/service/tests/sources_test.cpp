// Attachment and contact-profile sources against the Node gateway double,
// and the sources that fetch nothing.

#include "pull/service/sources.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "pull/tests/fixture.hpp"
#include "pull/tests/gateway_double.hpp"

namespace {

using namespace orvane_pull::service;
using orvane_pull::PullError;
using pull_test::GatewayDouble;
using pull_test::Json;
using pull_test::TempHome;

// Shared by the client config and the double, which checks the signatures made with it; tests also
// search error texts for it.
constexpr const char* kKey = "orvane-source-key-41c2";

// Gives each test a temporary home and a gateway double that checks request signatures. Tests set
// the answer for a path, call a source, then read back the requests the double recorded.
class SourcesTest : public TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        // GTEST_SKIP returns from SetUp, so the key is handed over only to a double that runs.
        if (!gw.running()) GTEST_SKIP() << "node is not available to run the gateway double";
        gw.verify_with(kKey);
    }
    ServiceConfig config() const {
        ServiceConfig c = ServiceConfig::make(gw.url(), kKey);
        c.identity = "me@x";
        c.home = home;
        c.timeout_ms = 10'000;
        return c;
    }
    // An error text may end up in a host's log, so it must hold neither the key nor any signature
    // sent in this test.
    void expect_no_secret(const std::string& text) {
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
        // The signature values are taken from the recorded requests, since they are known only
        // once a request was made.
        for (const Json& record : gw.requests())
            for (const auto& [name, value] : pull_test::header_pairs(record))
                if (name == "X-Api-Signature") {
                    EXPECT_EQ(text.find(value), std::string::npos) << text;
                }
    }
    GatewayDouble gw;
};

// An id must stay a single segment whatever it holds: "/" becomes %2F and "?" becomes %3F, so
// neither can start a new segment or a query. Letters, digits and "-", "_", ".", "~" pass
// unchanged, and "é" becomes its two UTF-8 bytes, %C3%A9.
TEST_F(SourcesTest, AttachmentIdsAreOnePathSegment) {
    struct Case {
        std::string id;
        std::string url;
    };
    const std::string long_id(4'000, 'a');
    const Case cases[] = {
        {"att-1_x.y~z", "/api/v1/attachments/att-1_x.y~z"},
        {"a/b?c", "/api/v1/attachments/a%2Fb%3Fc"},
        {"100%", "/api/v1/attachments/100%25"},
        {"../up", "/api/v1/attachments/..%2Fup"},
        {"...", "/api/v1/attachments/..."},
        {std::string("nul\0x", 5), "/api/v1/attachments/nul%00x"},
        {"é #", "/api/v1/attachments/%C3%A9%20%23"},
        {long_id, "/api/v1/attachments/" + long_id},
    };
    const HttpAttachments source(config());
    for (const Case& c : cases) {
        auto bytes = source.fetch(c.id);
        ASSERT_TRUE(bytes.has_value()) << c.url << ": " << bytes.error().display();
        // The double answers with the id it decoded, so this checks the round trip as well as the
        // escaping.
        EXPECT_EQ(*bytes, "attachment " + c.id) << c.url;
    }
    const Json records = gw.requests();
    // One request per case and in the same order, which lets the loop below pair them by index.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["method"], "GET");
        EXPECT_EQ(records[i]["url"], cases[i].url);
        EXPECT_EQ(records[i]["body"], "");
        EXPECT_EQ(records[i]["signature"], "valid") << cases[i].url;
    }
}

// "." and ".." have no character to escape, yet in a URL they mean the current and the parent
// folder, so they are turned down before anything is sent. Three dots are an ordinary name and
// pass in the test above.
TEST_F(SourcesTest, DotSegmentsFailWithoutARequest) {
    const HttpAttachments source(config());
    for (const char* id : {".", ".."}) {
        auto bytes = source.fetch(id);
        ASSERT_FALSE(bytes.has_value()) << id;
        EXPECT_FALSE(bytes.error().display().empty());
    }
    EXPECT_EQ(gw.requests().size(), 0u);
    EXPECT_FALSE(attachment_path("..").has_value());
    // An empty id is no failure here: it gives the bare prefix.
    EXPECT_EQ(attachment_path(""), "/api/v1/attachments/");
}

// An error status becomes a gateway error that names the status and leaves out the body. A 200 or
// 201 gives the body byte for byte, whatever its type, and an empty body is a success with an
// empty string.
TEST_F(SourcesTest, AttachmentAnswers) {
    const HttpAttachments source(config());
    struct Case {
        Json answer;
        std::expected<std::string, PullError> want;
    };
    const Case cases[] = {
        {Json{{"status", 404}, {"json", {{"error", "gone"}}}},
         std::unexpected(PullError::gateway("HTTP 404"))},
        {Json{{"status", 500}, {"body", "<html>"}},
         std::unexpected(PullError::gateway("HTTP 500"))},
        {Json{{"status", 200}, {"body", ""}}, std::string()},
        {Json{{"status", 201}, {"bodyBase64", "AAH/Cg=="}}, std::string("\x00\x01\xff\n", 4)},
        {Json{{"status", 200}, {"json", {{"not", "bytes"}}}}, std::string(R"({"not":"bytes"})")},
    };
    for (const Case& c : cases) {
        // Replaces the answer set for this path by the case before.
        gw.on("GET", "/api/v1/attachments/x", c.answer);
        EXPECT_EQ(source.fetch("x"), c.want) << c.answer.dump();
    }
    // The connection closes before any status line, so there is no HTTP code to report and only
    // the wording of the error is checked.
    gw.on("GET", "/api/v1/attachments/x", Json{{"drop", "before-head"}});
    auto dropped = source.fetch("x");
    ASSERT_FALSE(dropped.has_value());
    expect_no_secret(dropped.error().display());
}

// One const source is shared by four threads through its base class. Each thread writes its own
// slot of a vector sized beforehand, so the results need no lock, and they are compared after the
// joins.
TEST_F(SourcesTest, AttachmentsFetchedFromSeveralThreadsAtOnce) {
    const HttpAttachments source(config());
    const AttachmentSource& shared = source;
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto bytes = shared.fetch("id-" + std::to_string(i));
            got[i] = bytes ? *bytes : bytes.error().display();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], "attachment id-" + std::to_string(i));
}

// Fetching nothing is an error of its own kind for attachments, while the profile counterpart
// answers a success without a value.
TEST_F(SourcesTest, NoAttachmentsFetchesNothing) {
    auto bytes = NoAttachments().fetch("x");
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), PullError::absent("attachments are not fetched by this service"));
}

// A profile may be a plain string, as for a@x, or an object with a "profile" key, as for b@x; both
// end up as text. Keys that are not known are passed over.
TEST_F(SourcesTest, ProfilesOfTheAddresses) {
    gw.on("GET", "/api/v1/contacts",
          Json{{"json",
                {{"my_profile", "me, an agent"},
                 {"sender_profile", {{"a@x", "Ann"}}},
                 {"recipients_profile", {{"b@x", {{"profile", "Bob"}}}}},
                 {"unknown", 1}}}});
    HttpProfiles source(config());
    auto got = source.fetch({"a@x", "b@x,c"});
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // Two layers: the outer one says the exchange worked, the inner one that it brought a profile.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->my_profile, "me, an agent");
    EXPECT_EQ((*got)->sender_profile.at("a@x"), "Ann");
    EXPECT_EQ((*got)->recipients_profile.at("b@x"), "Bob");
    const Json r = gw.requests().at(0);
    EXPECT_EQ(r["method"], "GET");
    // The addresses are joined by a comma and then escaped, so the joining comma and the one
    // inside the second address both read %2C, while "@" stays.
    EXPECT_EQ(r["url"], "/api/v1/contacts?addresses=a@x%2Cb@x%2Cc");
    EXPECT_EQ(r["signature"], "valid");
}

// An answer that arrives but holds nothing usable is a success without a value, not an error. That
// covers a status other than 200, even 201, JSON of the wrong shape, a blank profile, and bodies
// that are empty or no JSON; the last case is the single byte FF, which is not valid UTF-8.
TEST_F(SourcesTest, ProfileAnswersThatGiveNone) {
    const Json cases[] = {
        Json{{"status", 201}, {"json", {{"my_profile", "me"}}}},
        Json{{"status", 500}, {"json", {{"my_profile", "me"}}}},
        Json{{"json", Json::array({{{"my_profile", "me"}}})}},
        Json{{"json", "my_profile"}},
        Json{{"json",
              {{"my_profile", 5}, {"sender_profile", "Ann"}, {"recipients_profile", {1, 2}}}}},
        Json{{"json", {{"sender_profile", {{"a@x", "   "}}}}}},
        Json{{"body", "<html>not json</html>"}, {"headers", {{"Content-Type", "text/html"}}}},
        Json{{"body", ""}},
        Json{{"bodyBase64", "/w=="}},
    };
    HttpProfiles source(config());
    for (const Json& answer : cases) {
        gw.on("GET", "/api/v1/contacts", answer);
        auto got = source.fetch({"a@x"});
        ASSERT_TRUE(got.has_value()) << answer.dump();
        EXPECT_FALSE(got->has_value()) << answer.dump();
    }
}

// With no address there is nothing to ask, so the answer is "no profile" at once and the double
// records no request.
TEST_F(SourcesTest, ProfilesForNoAddressMakeNoRequest) {
    HttpProfiles source(config());
    auto got = source.fetch({});
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(gw.requests().size(), 0u);
    auto none = NoProfiles().fetch({"a@x"});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

// A lost connection is an error, unlike the status 500 above, which counts as an answer without
// profiles.
TEST_F(SourcesTest, ProfileExchangeThatFails) {
    gw.on("GET", "/api/v1/contacts", Json{{"drop", "before-head"}});
    HttpProfiles source(config());
    auto got = source.fetch({"a@x"});
    ASSERT_FALSE(got.has_value());
    expect_no_secret(got.error().display());
}

}  // namespace
