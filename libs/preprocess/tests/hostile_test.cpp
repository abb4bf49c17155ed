// Mails are outside input: every operation gives its ordinary result for
// ill-typed members, broken addresses, huge headers and ill-formed UTF-8.

#include <set>

#include <gtest/gtest.h>

#include "preprocess/attachments.hpp"
#include "preprocess/contacts.hpp"
#include "preprocess/enrich.hpp"
#include "preprocess/headers.hpp"
#include "preprocess/prompt_chain.hpp"
#include "preprocess/roles.hpp"
#include "preprocess/thread.hpp"
#include "store/attachments.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"

namespace {

using orvane_base::Json;
namespace pp = orvane_preprocess;

TEST(Hostile, PlannedPathsAreThePathsTheStoreWrites) {
    // At 304 bytes the name must be shortened. It is used twice below, so the shortened forms must
    // still differ from each other.
    const std::string long_name = std::string(300, 'n') + ".txt";
    // These ids include ones with nothing left inside the brackets and one that would name a
    // parent directory if used as it is.
    for (const char* mid : {"<m@d>", "", " <> ", ".."}) {
        Json payload = Json::parse(R"({"attachments":[]})");
        payload["message_id"] = mid;
        // The explicit length 7 keeps the NUL in the name; a plain literal would end at "a".
        for (const std::string& name :
             {std::string("a\0b.txt", 7), std::string("tab\tx\x1f.csv"), std::string("x\xff.txt"),
              long_name, long_name, std::string("dir/..."), std::string("c.txt"),
              std::string("c.txt")})
            payload["attachments"].push_back({{"id", "i"}, {"filename", name}});
        const auto plan = pp::attachments::plan("/h/mail", "202612", payload);
        EXPECT_EQ(plan.directory, orvane_store::attachments::dir("/h/mail", "202612", mid));
        ASSERT_EQ(plan.items.size(), 8u);
        std::set<std::filesystem::path> paths;
        for (const auto& item : plan.items) {
            // The planned filename goes through the store's own path function. If the store
            // changed the name once more, the plan would point to a file that is never written.
            EXPECT_EQ(item.path,
                      orvane_store::attachments::path("/h/mail", "202612", mid, item.filename))
                << item.filename;
            EXPECT_EQ(item.filename.find('\0'), std::string::npos);
            // The store needs room for a temporary suffix, so a name filling kNameMax on its own
            // would be too long.
            EXPECT_LE(item.filename.size() + orvane_store::kTempSuffixMax, orvane_store::kNameMax);
            paths.insert(item.path);
        }
        // The set folds equal paths, so equal sizes prove that both "c.txt" items and both long
        // names got separate files.
        EXPECT_EQ(paths.size(), plan.items.size()) << "two items share a file";
    }
}

TEST(Hostile, IllTypedMembersEverywhere) {
    // Three payloads are no objects at all; the fourth is one whose members have the wrong types.
    const Json payloads[] = {
        nullptr,
        Json::array({1, 2}),
        "a mail",
        Json::parse(R"({"to":{"a":1},"cc":7,"from":[],"body":{},"subject":[],"references":{},)"
                    R"("in_reply_to":false,"message_id":[],"attachments":"x","board_id":{},)"
                    R"("recipients":true})"),
    };
    const Json headers[] = {nullptr, Json::array({"to"}),
                            Json::parse(R"({"to":5,"cc":null,)"
                                        R"("from":{},"references":7})")};
    for (const Json& p : payloads) {
        for (const Json& h : headers) {
            // apply changes its payload, so each pairing starts from a fresh copy, and classify
            // below gets the untouched original.
            Json payload = p;
            pp::headers::apply(payload, h, "me.bot@dom", "bot", "acme");
            EXPECT_EQ(pp::headers::parent_message_id(payload, h), "");
            EXPECT_TRUE(std::holds_alternative<pp::prompt_chain::None>(
                pp::prompt_chain::classify(p, h).kind));
        }
        EXPECT_TRUE(pp::contacts::batch_addresses(p).empty());
        EXPECT_TRUE(pp::attachments::plan("/m", "202612", p).is_empty());
        EXPECT_EQ(pp::thread::thread_id(p), "");
        Json payload = p;
        EXPECT_FALSE(pp::thread::preload(payload, "/nonexistent"));
        EXPECT_EQ(pp::enrich::build_ctx(p, {}).size(), 9u);
    }
}

TEST(Hostile, BrokenAddressesAndIllFormedText) {
    // Ill-formed in several ways: bytes that never occur in UTF-8, a lead byte followed by "(",
    // and a sequence cut short at the end. It also holds an unclosed "<" and an "@", so the
    // address code has something to work on.
    const std::string bad = "\xff\xfe<\xc3(@\xe2\x82";
    const Json headers = {{"to", bad + ", <unclosed@dom, no-at-sign, <>"},
                          {"cc", std::string(1 << 16, ',')},
                          {"from", bad}};
    Json payload = {{"body", bad}, {"subject", bad}, {"to", Json::array({bad})}};
    pp::headers::apply(payload, headers, bad, bad, bad);
    EXPECT_TRUE(payload["recipients"]["to"].is_array());
    // The broken bytes have been copied into the payload's members by now, and writing it out must
    // still succeed.
    EXPECT_FALSE(orvane_base::dump_compact(payload).empty());
    EXPECT_TRUE(std::holds_alternative<pp::prompt_chain::None>(
        pp::prompt_chain::classify(payload, headers).kind));
    // Escaping works on single bytes, so ill-formed text needs no decoding first.
    EXPECT_EQ(pp::contacts::query({bad}), "%FF%FE%3C%C3%28@%E2%82");
    EXPECT_EQ(pp::enrich::fill_template(bad + "{{" + bad, {}), bad + "{{" + bad);
    // Everything before "@" is the profile, since there is no dot. The system name does not match
    // because it also holds the "@" and the bytes after it.
    EXPECT_EQ(pp::enrich::parse_address(bad, bad).profile, "\xff\xfe<\xc3(");
}

TEST(Hostile, HugeHeaderIsParsedWhole) {
    std::string to;
    for (int i = 0; i < 20000; ++i)
        to += "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@dom>, ";
    const Json headers = {{"to", to}};
    const auto r = pp::headers::recipients(Json::object(), headers);
    // The text ends in ", ", and that last blank piece must not count as a recipient.
    ASSERT_EQ(r.to.size(), 20000u);
    EXPECT_EQ(r.to_bare.back(), "p19999@dom");

    // Each address stands in both To and Cc, so 40000 mentions have to shrink to 20000.
    const Json payload = {{"to", to}, {"cc", to}};
    const auto batch = pp::contacts::batch_addresses(payload);
    ASSERT_EQ(batch.size(), 20000u);
    EXPECT_EQ(batch.front(), "p0@dom");
    // The batch keeps the order of first appearance; sorted by bytes, "p9@dom" would come last.
    EXPECT_EQ(batch.back(), "p19999@dom");
}

}  // namespace
