/*
 * Checks the alias index both as a file and as parsed text. The fixture cases record through a
 * Store in a temporary directory, then read the alias file back or load it anew, so they judge
 * what reached the disk. They cover the written form, eviction at the cap, failed writes and
 * concurrent recordings. The table of texts goes straight to AliasIndex::parse and needs no file.
 */
#include "store/alias.hpp"

#include <thread>

#include "fixture.hpp"
#include "store/store.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Aliases = store_test::TempDir;

TEST_F(Aliases, RecordsTheBareIdAndWritesTheFileFace) {
    ::umask(022);
    const Store store = Store::at(dir / "addr");
    // An empty root makes the id its own root, hence "m2@x": "m2@x" in the file below.
    ASSERT_EQ(store.record_alias("  <m2@x> ", ""), true);
    ASSERT_EQ(store.record_alias("<m1@x>", " <root@x> "), true);
    // The aliases come out sorted by id, m1 before m2, while order keeps the sequence of
    // recording, m2 first.
    EXPECT_EQ(slurp(store.alias_path()),
              "{\n  \"aliases\": {\n    \"m1@x\": \"root@x\",\n    \"m2@x\": \"m2@x\"\n  },\n"
              "  \"order\": [\n    \"m2@x\",\n    \"m1@x\"\n  ]\n}");
    EXPECT_EQ(mode_of(store.alias_path()), 0600u);
    EXPECT_EQ(mode_of(dir / "addr"), 0700u);
    const std::string before = slurp(store.alias_path());
    // Nothing is left of this id once blanks and brackets are gone. That gives false, not an
    // error, and the file stays as it was.
    EXPECT_EQ(store.record_alias(" <> ", "r"), false);
    EXPECT_EQ(slurp(store.alias_path()), before);
}

TEST_F(Aliases, CapIs512AndEvictsTheOldest) {
    const Store store = Store::at(dir);
    alias::AliasIndex seeded;
    // Fills the index exactly to the cap, so the next new id must push one out.
    for (int i = 0; i < 512; ++i) {
        const std::string id = "id" + std::to_string(i);
        seeded.aliases[id] = "r";
        seeded.order.push_back(id);
    }
    seeded.aliases["stray"] = "kept";  // in aliases, not in order: never evicted
    spit(store.alias_path(), seeded.render());
    // Recording a known id replaces its root and adds no entry, so the count stays at 512 and
    // nothing is evicted.
    ASSERT_TRUE(*store.record_alias("id5", "r5"));  // again: moves to the end
    auto index = store.load_aliases();
    EXPECT_EQ(index.order.size(), 512u);
    EXPECT_EQ(index.order.back(), "id5");
    EXPECT_EQ(index.aliases["id5"], "r5");
    ASSERT_TRUE(*store.record_alias("new", ""));  // 513 ids: id0 goes
    index = store.load_aliases();
    EXPECT_EQ(index.order.size(), 512u);
    EXPECT_EQ(index.order.front(), "id1");
    EXPECT_EQ(index.aliases.count("id0"), 0u);
    EXPECT_EQ(index.aliases.count("id1"), 1u);
    EXPECT_EQ(index.aliases["stray"], "kept");
    ASSERT_TRUE(*store.record_alias("newer", ""));
    index = store.load_aliases();
    EXPECT_EQ(index.order.front(), "id2");
    EXPECT_EQ(index.aliases.count("id1"), 0u);
    // 512 ordered ids plus the stray one, which the cap does not count.
    EXPECT_EQ(index.aliases.size(), 513u);
}

// The index is read from an object with named members or from an array holding aliases, then
// order. A missing member counts as empty, but a repeated key, a wrong type or an extra element
// empties the whole index, including the part that was well formed.
TEST(AliasFile, ReadingFaces) {
    struct Case {
        const char* text;
        size_t aliases, order;
    } cases[] = {
        {R"({"aliases": {"a": "r"}, "order": ["a"]})", 1, 1},
        {R"({"order": ["a"], "other": 1})", 0, 1},
        {R"([{"a": "r"}, ["a", "b"]])", 1, 2},
        {R"([{"a": "r"}])", 1, 0},
        {R"({"aliases": {"a": "r"}, "aliases": {}})", 0, 0},  // repeated key
        {R"({"aliases": {"a": "r", "a": "s"}})", 0, 0},       // repeated key
        {R"({"aliases": {"a": 1}, "order": ["a"]})", 0, 0},   // wrong type
        {R"({"aliases": {"a": "r"}, "order": "a"})", 0, 0},   // wrong type
        {R"([{"a": "r"}, ["a"], 3])", 0, 0},                  // too long
        {"not json", 0, 0},
        {"", 0, 0},
        {"7", 0, 0},
    };
    for (const auto& c : cases) {
        const auto index = alias::AliasIndex::parse(c.text);
        EXPECT_EQ(index.aliases.size(), c.aliases) << c.text;
        EXPECT_EQ(index.order.size(), c.order) << c.text;
    }
}

TEST_F(Aliases, AMalformedFileIsReplacedAndAFailedWriteKeepsTheOldOne) {
    const Store store = Store::at(dir);
    spit(store.alias_path(), "garbage");
    ASSERT_TRUE(*store.record_alias("m", ""));
    EXPECT_EQ(store.load_aliases().order, std::vector<std::string>{"m"});
    const std::string before = slurp(store.alias_path());
    // The 100 character id alone takes the new file past the limit of 50 bytes, so the write must
    // fail midway and leave the old file whole.
    const int status = store_test::with_file_size_limit(50, [&] {
        auto failed = store.record_alias(std::string(100, 'x'), "");
        return !failed && failed.error().kind() == StoreError::Kind::Io;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(store.alias_path()), before);
    // The root is a regular file here, so the address directory cannot be made, and the error
    // names that path.
    spit(dir / "file", "x");
    auto no_dir = Store::at(dir / "file").record_alias("m", "");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().path(), dir / "file");
}

TEST_F(Aliases, ConcurrentRecordingsLoseNone) {
    const Store store = Store::at(dir);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(
                    *store.record_alias("t" + std::to_string(t) + "-" + std::to_string(i), ""));
        });
    }
    for (auto& th : threads)
        th.join();
    const auto index = store.load_aliases();
    // 8 threads times 20 distinct ids make 160, well below the cap, so a smaller count would mean
    // that one recording overwrote another.
    EXPECT_EQ(index.order.size(), 160u);
    EXPECT_EQ(index.aliases.size(), 160u);
}

}  // namespace
