#include "ident/ident.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

using namespace orvane_ident;

Json J(std::string_view text) {
    // The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
    return *orvane_base::parse_json(text);
}

// sha256sum of "alice@example.com\0/ws/a".
constexpr std::string_view kAliceAnchor =
    "9920dc52dfaa2b12243aedd4bc8fa401dd220a78d04fe8ba08cdd43174a6d693";

TEST(AnchorId, TrimsAndLowerCases) {
    EXPECT_EQ(anchor_id("alice@example.com", "/ws/a"), kAliceAnchor);
    // The no-break space and the ideographic space show that trimming covers Unicode white space,
    // not just ASCII blanks.
    EXPECT_EQ(anchor_id(" \u00A0Alice@EXAMPLE.com\t", "  /ws/a\u3000"), kAliceAnchor);
    EXPECT_EQ(anchor_id("alice@example.com", "  "), "");
    EXPECT_EQ(anchor_id(" ", "/ws/a"), "");
    EXPECT_EQ(anchor_id("", ""), "");
}

TEST(AnchorHeader, FirstNonBlankPairPerAddress) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string k_id = anchor_id("alice@example.com", "k");
    // The blank anchor must not use up the address, so the second pair supplies the entry.
    EXPECT_EQ(anchor_header(Pairs{{"ALICE@example.com", " "}, {"alice@example.com", "k"}}),
              "alice@example.com;" + k_id);
    // Both anchors are usable here, so the first wins, although the second address is written in
    // another case.
    EXPECT_EQ(anchor_header(Pairs{{"alice@example.com", "/ws/a"}, {"Alice@example.com", "k"}}),
              std::string("alice@example.com;") + std::string(kAliceAnchor));
    EXPECT_EQ(anchor_header(Pairs{}), "");
    EXPECT_EQ(anchor_header(Pairs{{"", "k"}, {"  ", "k"}}), "");
    const std::string b_id = anchor_id("b@x", "w");
    // Borrowed texts behave like owned ones; entries join with "," alone.
    std::vector<std::pair<std::string_view, std::string_view>> views{{"alice@example.com", "/ws/a"},
                                                                     {"b@x", "w"}};
    EXPECT_EQ(anchor_header(views),
              std::string("alice@example.com;") + std::string(kAliceAnchor) + ",b@x;" + b_id);
}

TEST(AnchorHeader, ManyAddressesKeepTheFirstNonBlankPairOfEach) {
    // A host with many bindings: each address given twice, every third one
    // first with a blank anchor, so its entry comes from the second pass.
    constexpr int kAddresses = 30000;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(2 * kAddresses);
    std::string first_pass, second_pass;
    // Joins entries by hand instead of through the builder, so that the builder's separators are
    // checked as well.
    auto append = [](std::string& out, const std::string& email, const std::string& anchor) {
        if (!out.empty()) out += ",";
        out += email + ";" + anchor_id(email, anchor);
    };
    for (int i = 0; i < kAddresses; ++i) {
        const std::string email = "user" + std::to_string(i) + "@x";
        const bool blank = i % 3 == 0;
        // The first pass writes addresses in mixed case and the second in lower case, so the two
        // match only after lower-casing.
        pairs.emplace_back("User" + std::to_string(i) + "@X",
                           blank ? " " : "a" + std::to_string(i));
        if (!blank) append(first_pass, email, "a" + std::to_string(i));
    }
    for (int i = 0; i < kAddresses; ++i) {
        const std::string email = "user" + std::to_string(i) + "@x";
        pairs.emplace_back(email, "b" + std::to_string(i));
        // Address 0 has a blank anchor at first and gets its entry from "b0", while address 1
        // already has "a1" and its "b1" is ignored. The header thus lists 1, 2, 4, 5 and so on,
        // then 0, 3, 6, with 20000 entries from the first pass and 10000 from the second.
        if (i % 3 == 0) append(second_pass, email, "b" + std::to_string(i));
    }
    EXPECT_EQ(anchor_header(pairs), first_pass + "," + second_pass);
}

TEST(FirstRef, ByKind) {
    // The rows cover brackets in any mixture, splitting at Unicode white space, and arrays
    // followed inwards until a value other than an array is met.
    struct Case {
        std::string_view json, ref;
    } cases[] = {
        {"null", ""},
        {R"("<a@x> <b@x>")", "a@x"},
        {R"("  <<a@x>>  ")", "a@x"},
        {R"("><a@x><")", "a@x"},
        {R"("   ")", ""},
        {R"("\u00a0<a@x>\u3000<b@x>")", "a@x"},
        {R"(["<a@x>", "<b@x>"])", "a@x"},
        {"[]", ""},
        {"[[null]]", ""},
        {"42", "42"},
        {"true", "true"},
        {"1.5", "1.5"},
        {R"({"a":"b"})", R"({"a":"b"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_ref(J(c.json)), c.ref) << c.json;
}

TEST(HeaderValue, FirstMatchIgnoringAsciiCase) {
    // "MESSAGE-ID" comes first both as written and in byte order, so the expected match is the
    // same whether members are kept in order or sorted.
    const Json h = J(R"({"MESSAGE-ID":"<m@x>","Message-Id":"<other@x>","In-Reply-To":""})");
    EXPECT_EQ(header_value(h, "message-id"), "m@x");
    // Only the first matching member counts, even when it is empty.
    EXPECT_EQ(header_value(h, "in-reply-to"), "");
    EXPECT_EQ(header_value(h, "references"), std::nullopt);
    EXPECT_EQ(header_value(J("[]"), "message-id"), std::nullopt);
    EXPECT_EQ(header_value(J(R"({"MESSAGE-İD":"x"})"), "message-id"), std::nullopt);
}

TEST(ThreadRoot, CandidatesInOrder) {
    // In the second row the empty payload references give nothing, and the In-Reply-To header then
    // wins over the message_id of the payload.
    struct Case {
        std::string_view payload, headers, root;
    } cases[] = {
        {R"({"references":"<r1@x> <r2@x>","in_reply_to":"<p@x>","message_id":"<m@x>"})", "{}",
         "r1@x"},
        {R"({"references":[],"message_id":"<m@x>"})", R"({"In-Reply-To":"<p@x>"})", "p@x"},
        {R"({"message_id":"<<m@x>>"})", "null", "m@x"},
        {"{}", R"({"in_reply_to":" <p@x> "})", "p@x"},
        {"{}", R"({"Message_ID":"<m@x>"})", "m@x"},
        // An empty first header member gives way to the next header name.
        {"{}", R"({"In-Reply-To":"","in_reply_to":"<p2@x>"})", "p2@x"},
        {R"({"references":""})", R"({"References":"<h@x>"})", "h@x"},
        {R"({"References":"<case@x>"})", "{}", ""},  // payload keys are exact
        {"[]", "[]", ""},
        {"{}", "{}", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thread_root(J(c.payload), J(c.headers)), c.root) << c.payload << c.headers;
    }
}

TEST(ChatId, KeyForms) {
    EXPECT_EQ(chat_id_for("", ""), "orvane:000000000000");
    EXPECT_EQ(chat_id_for("  ", " \u00A0"), "orvane:000000000000");
    EXPECT_EQ(chat_id_for("", "a"), "orvane:65b4ee15e7e4");  // sha256("|a")
    // The hashed text is "root@x|ws", both parts trimmed.
    EXPECT_EQ(chat_id_for(" root@x ", " ws "), "orvane:496c9fab0394");
    // Seven characters of prefix and twelve hex digits make 19.
    EXPECT_EQ(chat_id_for("root@x", "").size(), 19u);
}

TEST(AgentSystemId, DerivationAndErrors) {
    // sha256("orvane-agent-system-v1\0/nonexistent-orvane/home\0fp-1"), first 32 digits.
    auto id = derive_agent_system_id("  /nonexistent-orvane//home/ ", " fp-1 ");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "asid_d5f1660be25f16c025a85fdcce6598e7");
    // Both inputs are blank, and the home is reported first.
    EXPECT_EQ(derive_agent_system_id(" ", "").error(), AsidError::EmptyHome);
    EXPECT_EQ(derive_agent_system_id("/h", "\u3000").error(), AsidError::EmptyFingerprint);
    EXPECT_EQ(display(AsidError::EmptyHome), "agent system id: empty agent home");
    EXPECT_EQ(display(AsidError::EmptyFingerprint), "agent system id: empty hardware fingerprint");
}

TEST(Realpath, LexicalFallback) {
    // The odd names are meant not to exist, so that the text rules apply. In
    // "a-orvane-missing/../.." the first ".." removes the name and the second finds nothing, which
    // leaves ".". The last row holds a NUL: a result of "/tmp" would show that the path had been
    // cut there.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"/a-orvane-missing//b/./c/../d/", "/a-orvane-missing/b/d"},
        {"/..", "/"},
        {"a-orvane-missing/../..", "."},
        {"../x-orvane-missing", "x-orvane-missing"},
        {"", "."},
        {std::string_view("/tmp\0x", 6), std::string_view("/tmp\0x", 6)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realpath(c.in), c.out) << c.in;
}

TEST(Realpath, ResolvesLinks) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "orvane-ident-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    const std::string canonical = fs::canonical(dir / "real").string();
    EXPECT_EQ(realpath((dir / "link").string()), canonical);
    EXPECT_EQ(realpath((dir / "real" / ".." / "link" / ".").string()), canonical);
    fs::remove_all(dir);
}

}  // namespace
