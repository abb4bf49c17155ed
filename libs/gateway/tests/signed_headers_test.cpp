// The signed headers of a gateway request and the anchor claim built from the
// binding files of a temporary home.

#include "gateway/signed_headers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../store/tests/fixture.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "ident/ident.hpp"

namespace {

using namespace orvane_gateway;
namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::spit;

// The names alone, in the order they are sent, so that one comparison catches a missing, extra,
// doubled or misplaced header.
std::vector<std::string> names_of(const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers)
        out.push_back(name);
    return out;
}

// The first header of exactly this name, case included. A marker stands for absence, so that a
// header sent with an empty value is not mistaken for a missing one.
std::string value_of(const Headers& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return "<absent>";
}

// The v1 signature made here from the digest primitives, apart from the signer.
std::string expected_signature(const std::string& key, const std::string& canonical) {
    // The HMAC key is the hex text of the SHA-256 of the API key, not the API key itself.
    return orvane_base::hex(orvane_base::hmac_sha256(orvane_base::sha256_hex(key), canonical));
}

TEST(WallClock, ReadsMillisecondsSinceTheEpoch) {
    const uint64_t a = wall_clock_ms();
    // The bound also catches a clock that counts seconds, whose reading would be a thousand times
    // too small.
    EXPECT_GT(a, 1'700'000'000'000u);  // after November 2023
    // Both readings may fall in the same millisecond, so equality has to pass.
    EXPECT_LE(a, wall_clock_ms());
}

// Each row gives the four optional values and the full list of names they must produce. The key
// decides over the identity, timestamp and signature headers together, while the anchor and the
// system id depend only on their own values. The third row shows it: with an empty key the
// identity is held back although it is given.
TEST(SignedHeaders, OrderAndConditions) {
    struct Case {
        const char* key;
        const char* identity;
        const char* anchor;
        const char* asid;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"k",
         "me@x",
         "/ws",
         "asid",
         {"Accept", "X-Api-Identity", "X-Api-Timestamp", "X-Api-Signature", "X-Orvane-Anchor",
          "X-Agent-System-Id"}},
        {"k", "", "", "", {"Accept", "X-Api-Timestamp", "X-Api-Signature"}},
        {"", "me@x", "/ws", "asid", {"Accept", "X-Orvane-Anchor", "X-Agent-System-Id"}},
        {"", "me@x", "", "", {"Accept"}},
        // A key of blanks signs; blank values count as present.
        {"  ",
         " ",
         " ",
         " ",
         {"Accept", "X-Api-Identity", "X-Api-Timestamp", "X-Api-Signature", "X-Orvane-Anchor",
          "X-Agent-System-Id"}},
    };
    for (const Case& c : cases) {
        const Identity who{.base_url = "http://gw",
                           .api_key = c.key,
                           .identity = c.identity,
                           .anchor = c.anchor,
                           .agent_system_id = c.asid};
        const Headers headers = signed_headers(who, "POST", "/p", "{}");
        EXPECT_EQ(names_of(headers), c.names) << "key '" << c.key << "'";
        EXPECT_EQ(value_of(headers, "Accept"), "application/json");
        // This looks at the first character, so an empty text is skipped but a single blank is
        // checked: the " " of the last row must arrive untrimmed.
        if (*c.anchor) {
            EXPECT_EQ(value_of(headers, "X-Orvane-Anchor"), c.anchor);
        }
        if (*c.asid) {
            EXPECT_EQ(value_of(headers, "X-Agent-System-Id"), c.asid);
        }
        // The identity header needs both a key and an identity, so rows lacking either are covered
        // by the list of names alone.
        if (*c.key && *c.identity) {
            EXPECT_EQ(value_of(headers, "X-Api-Identity"), c.identity);
        }
    }
}

TEST(SignedHeaders, SignatureCoversMethodPathClockAndBody) {
    const Identity who{.base_url = "http://gw", .api_key = "secret-key", .identity = "me@x"};
    // The stamp is taken inside signed_headers, so readings before and after bracket it. The
    // bounds are inclusive, since all three may share one millisecond.
    const uint64_t before = wall_clock_ms();
    // The method is given in lower case but must be signed as "POST". The query with its "%2F"
    // must be signed as written, not decoded.
    const Headers headers = signed_headers(who, "post", "/api/v1/x?a=%2F", "{\"a\":1}");
    const uint64_t after = wall_clock_ms();
    const std::string stamp = value_of(headers, "X-Api-Timestamp");
    // Stop here if the header is missing, because std::stoull would throw on the marker text.
    ASSERT_NE(stamp, "<absent>");
    EXPECT_GE(std::stoull(stamp), before);
    EXPECT_LE(std::stoull(stamp), after);
    // The identity is sent but not signed.
    const std::string canonical =
        "POST\n/api/v1/x?a=%2F\n" + stamp + "\n" + orvane_base::sha256_hex("{\"a\":1}");
    EXPECT_EQ(value_of(headers, "X-Api-Signature"), expected_signature("secret-key", canonical));
}

// An identity of these values alone: no home and no agent-system id, so the
// anchor, when not empty, is the claim.
TEST(SignedHeaders, UsesTheGivenValuesAndNoHome) {
    // The identity is given, yet without a key it must not appear among the names.
    const Headers unsigned_ = signed_headers(
        Identity{.base_url = "http://gw", .identity = "me@x", .anchor = "/ws"}, "GET", "/p", "");
    EXPECT_EQ(names_of(unsigned_), (std::vector<std::string>{"Accept", "X-Orvane-Anchor"}));
    EXPECT_EQ(value_of(unsigned_, "X-Orvane-Anchor"), "/ws");

    const Headers keyed =
        signed_headers(Identity{.base_url = "http://gw", .api_key = "k"}, "GET", "/p", "");
    EXPECT_EQ(names_of(keyed),
              (std::vector<std::string>{"Accept", "X-Api-Timestamp", "X-Api-Signature"}));
    // An empty body is still hashed, so the last line of the signed text is the digest of the
    // empty text and not a blank line.
    const std::string canonical =
        "GET\n/p\n" + value_of(keyed, "X-Api-Timestamp") + "\n" + orvane_base::sha256_hex("");
    EXPECT_EQ(value_of(keyed, "X-Api-Signature"), expected_signature("k", canonical));
}

// Tests put binding files under a fresh home and compare resolved_claim with the header that
// anchor_header makes of the expected pairs. The expected pairs must therefore be listed in the
// order the claim should have.
class Claim : public store_test::TempDir {
  protected:
    // The base class goes first, since home is taken from its dir.
    void SetUp() override {
        TempDir::SetUp();
        home = dir;
    }
    // The blanks around the system id are deliberate: bindings that say plain "asid" must still
    // match. The anchor is what a test sees when no binding qualifies.
    Identity config() const {
        return Identity{.base_url = "http://gw",
                        .api_key = "k",
                        .anchor = "/configured",
                        .agent_system_id = " asid ",
                        .home = home};
    }
    // home/systems/<system>/<address dir>/pelquorix.json with these bytes.
    fs::path put_binding(const std::string& system, const std::string& address_dir,
                         const std::string& bytes) const {
        const fs::path path = home / "systems" / system / address_dir / "pelquorix.json";
        spit(path, bytes);
        return path;
    }
    // Writes a well-formed binding; malformed files go through the overload that takes bytes.
    fs::path put_binding(const std::string& system, const std::string& address_dir,
                         const Json& doc) const {
        return put_binding(system, address_dir, orvane_base::dump_pretty(doc) + "\n");
    }
    static Json binding(const std::string& email, const std::string& workspace,
                        const std::string& asid = "asid") {
        return Json{{"email", email}, {"workspace_path", workspace}, {"agent_system_id", asid}};
    }
    // The parameter type lets callers pass a braced list, from which the anchor_header template
    // could not deduce its argument.
    static std::string header_of(std::vector<std::pair<std::string, std::string>> pairs) {
        return orvane_ident::anchor_header(pairs);
    }

    fs::path home;
};

TEST_F(Claim, BindingsOfThisSystemSortedByEmail) {
    // The directory s1 comes before s2 but holds the later address, so directory order would give
    // b@x first. The blanks and capitals check that both texts are trimmed and the address
    // lower-cased.
    put_binding("s1", "b_x", binding(" B@X ", " /ws/b "));
    put_binding("s2", "a_x", binding("a@x", "/ws/a", "  asid"));
    EXPECT_EQ(resolved_claim(config()), header_of({{"a@x", "/ws/a"}, {"b@x", "/ws/b"}}));
    // The configured anchor is not used once a pair qualifies.
    EXPECT_EQ(value_of(signed_headers(config(), "GET", "/p", ""), "X-Orvane-Anchor"),
              header_of({{"a@x", "/ws/a"}, {"b@x", "/ws/b"}}));
}

TEST_F(Claim, SameAddressTwiceTheDirectoryListedFirstCounts) {
    // The s2 binding is written first, so the order of creation would give "/second"; the order of
    // the directory names must decide instead.
    put_binding("s2", "a_x", binding("a@x", "/second"));
    put_binding("s1", "a_x", binding("a@x", "/first"));
    EXPECT_EQ(resolved_claim(config()), header_of({{"a@x", "/first"}}));
}

TEST_F(Claim, FallsBackToTheConfiguredAnchorUntrimmed) {
    Identity c = config();
    c.anchor = " /configured ";
    // No systems directory at all.
    EXPECT_EQ(resolved_claim(c), " /configured ");
    // Bindings that give no pair.
    put_binding("s", "a", binding("a@x", "/ws", "other"));
    // Each of the three bindings fails on one point: the first has another system's id, this one a
    // blank workspace, the next an empty address.
    put_binding("s", "b", binding("b@x", "  "));
    put_binding("s", "c", binding("", "/ws"));
    EXPECT_EQ(resolved_claim(c), " /configured ");
    c.anchor = "";
    // An empty configured anchor means no claim at all, not a claim with empty text.
    EXPECT_FALSE(resolved_claim(c).has_value());
}

TEST_F(Claim, NoHomeOrBlankSystemIdUsesTheConfiguredAnchor) {
    // The binding's own system id is empty, which equals the configured "   " once trimmed. A
    // plain comparison would accept it, so a blank system id has to be ruled out before any
    // binding is matched.
    put_binding("s", "a", binding("a@x", "/ws", ""));
    Identity c = config();
    c.agent_system_id = "   ";
    EXPECT_EQ(resolved_claim(c), "/configured");
    c = config();
    c.home.reset();
    EXPECT_EQ(resolved_claim(c), "/configured");
}

TEST_F(Claim, PassesOverWhatIsNotABindingOfThisSystem) {
    put_binding("s1", "good", binding("good@x", "/ws/good"));
    // The std::string is spelled out because a bare literal converts to Json just as well, which
    // would make the call ambiguous.
    put_binding("s1", "array", std::string("[1, 2]"));
    put_binding("s1", "broken", std::string("{\"email\": \"broken@x\","));
    // The length is given because the bytes contain a NUL, at which a plain literal would end.
    put_binding("s1", "binary", std::string("\xff\xfe\x00\x01", 4));
    put_binding("s1", "empty", std::string(""));
    put_binding("s1", "other", binding("other@x", "/ws/other", "another-system"));
    // The system id is a number here, so this binding must be passed over without failing the
    // whole claim.
    put_binding("s1", "number",
                Json{{"email", "n@x"}, {"workspace_path", "/ws/n"}, {"agent_system_id", 5}});
    // A binding file that is a directory, an address entry that is a file,
    // a file at the place of a system directory.
    fs::create_directories(home / "systems" / "s1" / "dir" / "pelquorix.json");
    spit(home / "systems" / "s1" / "plain-file", "x");
    spit(home / "systems" / "not-a-system", "x");
    // Links: a dangling one, one to a directory outside, one to this tree.
    fs::create_symlink(home / "nowhere", home / "systems" / "s1" / "dangling");
    // This directory lies beside "systems", not below it, so its binding can be reached only
    // through the link.
    const fs::path outside = home / "outside";
    spit(outside / "pelquorix.json", orvane_base::dump_pretty(binding("linked@x", "/ws/l")));
    fs::create_symlink(outside, home / "systems" / "s1" / "linked");
    // An unreadable binding (root reads it anyway; then it counts).
    const fs::path locked = put_binding("s1", "locked", binding("locked@x", "/ws/locked"));
    ::chmod(locked.c_str(), 0);
    const bool root = ::geteuid() == 0;

    // The pairs stand in address order, as the claim sorts them.
    std::vector<std::pair<std::string, std::string>> want = {{"good@x", "/ws/good"},
                                                             {"linked@x", "/ws/l"}};
    // "locked@x" sorts after "linked@x", so appending it keeps the order.
    if (root) want.emplace_back("locked@x", "/ws/locked");
    EXPECT_EQ(resolved_claim(config()), header_of(want));
}

TEST_F(Claim, ReadsTheBindingsAfreshOnEveryCall) {
    // The first call finds no binding; if its result were kept, the second call would still give
    // "/configured".
    EXPECT_EQ(resolved_claim(config()), "/configured");
    put_binding("s", "a", binding("a@x", "/ws/a"));
    EXPECT_EQ(resolved_claim(config()), header_of({{"a@x", "/ws/a"}}));
}

}  // namespace
