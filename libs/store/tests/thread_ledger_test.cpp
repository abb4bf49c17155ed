/*
 * Checks where a thread edge lies on disk, the bytes and modes it is written with, which texts
 * parse back, and which session a root resolves to. All tests but the parsing table work in a
 * temporary directory; they plant an edge either through write_thread_edge or, for partial and
 * malformed records, as raw text at thread_edge_path. Then they look at what read_thread_edge or
 * resolve_thread makes of it. The parsing table needs no files and calls ThreadEdge::parse
 * directly.
 */
#include "store/thread_ledger.hpp"

#include "base/digest.hpp"
#include "fixture.hpp"
#include "store/store.hpp"

namespace {

using namespace orvane_store;
using namespace orvane_store::thread_ledger;
namespace fs = std::filesystem;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Edges = store_test::TempDir;

TEST_F(Edges, PathIsShardedByTheDigestOfTheRootAsGiven) {
    const Store store = Store::at(dir);
    const std::string h = orvane_base::sha256_hex("<r@x>");
    EXPECT_EQ(sha256_hex("<r@x>"), h);
    // The first two hex digits name the shard directory; the file name still carries the whole
    // digest.
    EXPECT_EQ(store.thread_edge_path("<r@x>"), dir / "anchor" / h.substr(0, 2) / (h + ".json"));
    // The root is hashed untrimmed, so one leading blank leads to another file.
    EXPECT_NE(store.thread_edge_path(" <r@x>"), store.thread_edge_path("<r@x>"));
}

TEST_F(Edges, WriteIsPrivateAndAtomicAndReadsBack) {
    ::umask(022);
    const Store store = Store::at(dir / "addr");
    const ThreadEdge edge{"<r@x>", "A", "/ws", "s1", "2024-01-01T00:00:00"};
    ASSERT_TRUE(store.write_thread_edge(edge));
    const fs::path path = store.thread_edge_path("<r@x>");
    EXPECT_EQ(slurp(path),
              "{\n  \"root\": \"<r@x>\",\n  \"anchor\": \"A\",\n  \"workspace_path\": \"/ws\",\n"
              "  \"session_id\": \"s1\",\n  \"updated_at\": \"2024-01-01T00:00:00\"\n}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir / "addr" / "anchor"), 0700u);
    // A single name in the shard directory shows that no temporary sibling outlives the write.
    EXPECT_EQ(store_test::names_in(path.parent_path()).size(), 1u);
    const auto back = store.read_thread_edge("<r@x>");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->session_id, "s1");
    EXPECT_EQ(back->workspace_path, "/ws");
    spit(dir / "file", "x");
    // The address directory is a regular file here, so nothing can be created below it and the
    // write must report an error.
    EXPECT_FALSE(Store::at(dir / "file").write_thread_edge(edge));
}

TEST(EdgeFile, ReadingFaces) {
    struct Case {
        const char* text;
        bool readable;
        std::string session, anchor;
    } cases[] = {
        {R"({"anchor": "A", "session_id": "s", "extra": 1})", true, "s", "A"},
        {R"({"session_id": "s"})", true, "s", ""},
        {R"(["r", "A", "w", "s", "u"])", true, "s", "A"},
        {R"(["r", "A"])", true, "", "A"},
        {R"(["r", "A", "w", "s", "u", "x"])", false, "", ""},
        {R"(["r", 1])", false, "", ""},
        {R"({"anchor": "A", "anchor": "B"})", false, "", ""},
        {R"({"anchor": null})", false, "", ""},
        {R"({"session_id": 5})", false, "", ""},
        {R"({"anchor": "A", "session_id": "s")", false, "", ""},  // truncated
        {"", false, "", ""},
        {"\"s\"", false, "", ""},
    };
    // The session and anchor columns count only for readable texts; in the other rows they are not
    // compared.
    for (const auto& c : cases) {
        const auto edge = ThreadEdge::parse(c.text);
        EXPECT_EQ(edge.has_value(), c.readable) << c.text;
        if (edge) {
            EXPECT_EQ(edge->session_id, c.session) << c.text;
            EXPECT_EQ(edge->anchor, c.anchor) << c.text;
        }
    }
}

TEST_F(Edges, RecordsNamingNothingCountAsAbsent) {
    const Store store = Store::at(dir);
    // This is valid JSON that parses, but root, anchor and session all stay empty, so the read
    // gives none.
    spit(store.thread_edge_path("r"), R"({"workspace_path": "/ws", "updated_at": "t"})");
    EXPECT_EQ(store.read_thread_edge("r"), std::nullopt);
    // One of the three is enough: with an anchor alone the record counts, and its session is
    // empty.
    spit(store.thread_edge_path("r"), R"({"anchor": "A"})");
    const auto only_anchor = store.read_thread_edge("r");
    ASSERT_TRUE(only_anchor);
    EXPECT_EQ(only_anchor->session_id, "");
    EXPECT_EQ(store.read_thread_edge("absent"), std::nullopt);
}

// One row of the table: the anchor on file, the anchor now seen and the expected choice.
// fresh_calls catches a session that was made needlessly, which the returned id alone would not
// show.
struct Resolution {
    const char* stored;  // nullptr: no edge file
    const char* current;
    ThreadResolution want;
    std::string session;
    std::optional<std::string> moved_from;
    int fresh_calls;
};

TEST_F(Edges, SessionResolution) {
    const Resolution cases[] = {
        {nullptr, "A", ThreadResolution::New, "fresh", std::nullopt, 1},
        {" A ", "A", ThreadResolution::Followup, "old", std::nullopt, 0},
        {"A", " A ", ThreadResolution::Followup, "old", std::nullopt, 0},
        {" A ", "B", ThreadResolution::AnchorMoved, "fresh", " A ", 1},
        {"a", "A", ThreadResolution::AnchorMoved, "fresh", "a", 1},
        {"", "A", ThreadResolution::Followup, "old", std::nullopt, 0},
        {"A", "  ", ThreadResolution::Followup, "old", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const Store store = Store::at(dir / "case");
        // Each row starts without an edge, so a nullptr row cannot see one left by an earlier row.
        fs::remove_all(dir / "case");
        if (c.stored) {
            // The session on file is "old" and the callback gives "fresh", so the chosen id tells
            // which source was used.
            ASSERT_TRUE(store.write_thread_edge({"root", c.stored, "", "old", ""}));
        }
        int calls = 0;
        const auto choice = store.resolve_thread("root", c.current, [&] {
            ++calls;
            return std::string("fresh");
        });
        const std::string label = std::string(c.stored ? c.stored : "(none)") + "/" + c.current;
        EXPECT_EQ(choice.resolution, c.want) << label;
        EXPECT_EQ(choice.session_id, c.session) << label;
        EXPECT_EQ(choice.moved_from, c.moved_from) << label;
        EXPECT_EQ(calls, c.fresh_calls) << label;
        // Resolution writes nothing.
        EXPECT_EQ(fs::exists(store.thread_edge_path("root")), c.stored != nullptr) << label;
    }
}

TEST_F(Edges, AnUnreadableEdgeResolvesAsNewAndAnEmptySessionFollowsUp) {
    const Store store = Store::at(dir);
    spit(store.thread_edge_path("r"), "{trunc");
    // Text that does not parse is treated like a missing file: the thread gets a new session
    // instead of an error.
    EXPECT_EQ(store.resolve_thread("r", "A", [] { return std::string("n"); }).resolution,
              ThreadResolution::New);
    spit(store.thread_edge_path("r"), R"({"anchor": "A"})");
    const auto choice = store.resolve_thread("r", "A", [] { return std::string("n"); });
    // The edge exists, so this is a follow-up although no session is stored; the empty id is
    // handed on and the callback's "n" is not used.
    EXPECT_EQ(choice.resolution, ThreadResolution::Followup);
    EXPECT_EQ(choice.session_id, "");
}

}  // namespace
