/*
 * Checks binding files from the names of their directories up to a scan over all systems. The
 * first cases work on names and on documents parsed from text, without touching the disk: parse
 * errors, member order, and how text, email, paused and gateway are read. The fixture cases then
 * write, read and scan files under a temporary home, where each binding lies at
 * systems/<system>/<address>/pelquorix.json.
 */
#include "store/binding.hpp"

#include "fixture.hpp"
#include "store/layout.hpp"

namespace {

using namespace orvane_store;
using namespace orvane_store::binding;
namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Bindings = store_test::TempDir;

// Dereferences the parse result unchecked, so pass only text that is a valid JSON object.
BindingDoc doc_of(const char* json) {
    return *BindingDoc::parse(json);
}

// Replacement goes by character, not by byte: the two bytes of "\xC3\xB6" give one "_". The names
// "." and ".." would mean a directory itself or its parent, so their dots are replaced, while
// "..." is an ordinary name and stays. Letter case is kept.
TEST(BindingNames, DirName) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Alice+Tag@Example.COM", "Alice_Tag_Example.COM"},
        {"j\xC3\xB6rg@x.de", "j_rg_x.de"},
        {"..", "__"},
        {".", "_"},
        {"...", "..."},
        {"a/b", "a_b"},
        {" a ", "_a_"},
        {std::string("a\0b", 3), "a_b"},
        {"", ""},
        {"ok_1.2-3", "ok_1.2-3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout::address_dir_name(c.in), c.out) << c.in;
    // 302 characters go in, and the result must still fit one path component.
    EXPECT_LE(layout::address_dir_name(std::string(300, 'a') + "@x").size(), 255u);
}

TEST(BindingNames, PathsAndArchivedName) {
    const BindingFile bindings = BindingFile::at("/h");
    EXPECT_EQ(layout::address_dir("/h", "s1", "A@b.c"), "/h/systems/s1/A_b.c");
    EXPECT_EQ(bindings.path_for("s1", "A@b.c"), "/h/systems/s1/A_b.c/pelquorix.json");
    EXPECT_EQ(layout::archived_binding_file("/h/systems/s1/d/pelquorix.json"),
              "/h/systems/s1/d/pelquorix.json.unbound");
    EXPECT_EQ(layout::suffixed_sibling("x", ".y"), "x.y");
}

TEST(BindingDocs, ParseFailuresNameTheBinding) {
    struct Case {
        const char* body;
        std::string display;
    } cases[] = {
        {"[]", "<binding>: binding body is array, not an object"},
        {"null", "<binding>: binding body is null, not an object"},
        {"true", "<binding>: binding body is bool, not an object"},
        {"5", "<binding>: binding body is number, not an object"},
        {"\"s\"", "<binding>: binding body is string, not an object"},
    };
    // parse sees only text and knows no file, so its errors carry "<binding>" where a path would
    // stand.
    for (const auto& c : cases) {
        auto parsed = BindingDoc::parse(c.body);
        ASSERT_FALSE(parsed) << c.body;
        EXPECT_EQ(parsed.error().kind(), StoreError::Kind::Corrupt);
        EXPECT_EQ(parsed.error().display(), c.display);
    }
    // Empty text, an unclosed object, a trailing comma and text after the object all count as
    // parse errors.
    for (const char* bad : {"", "{", "{\"a\":1,}", "{} x"}) {
        auto parsed = BindingDoc::parse(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_TRUE(parsed.error().display().starts_with("<binding>: parse error at line 1"))
            << parsed.error().display();
    }
}

TEST(BindingDocs, DuplicateKeysKeepFirstPlaceAndLastValue) {
    // The second "b" overwrites the value 1 with 3 but stays in the first one's place, ahead of
    // "a".
    const auto doc = doc_of(R"({"b": 1, "a": 2, "b": 3})");
    EXPECT_EQ(doc.render(), "{\n  \"b\": 3,\n  \"a\": 2\n}\n");
    EXPECT_EQ(doc_of("{}").render(), "{}\n");
}

TEST(BindingDocs, TextEmailPausedAndGateway) {
    const auto doc = doc_of(
        R"({"s": "  x  ", "n": null, "t": true, "five": 5, "arr": [1,2], "obj": {"a":1},)"
        R"( "email": "  Alice@EXAMPLE.com ", "paused": true, "gateway_url": "https://g.io/"})");
    // Strings are trimmed, null and a missing member both read as empty, and other values come
    // back as their compact JSON.
    EXPECT_EQ(doc.text("s"), "x");
    EXPECT_EQ(doc.text("n"), "");
    EXPECT_EQ(doc.text("missing"), "");
    EXPECT_EQ(doc.text("t"), "true");
    EXPECT_EQ(doc.text("five"), "5");
    EXPECT_EQ(doc.text("arr"), "[1,2]");
    EXPECT_EQ(doc.text("obj"), "{\"a\":1}");
    EXPECT_EQ(doc.email(), "alice@example.com");
    EXPECT_TRUE(doc.paused());
    // Only the JSON value true pauses a binding; the string "true" and the number 1 do not.
    for (const char* paused :
         {R"({"paused": "true"})", R"({"paused": 1})", R"({"paused": false})", "{}"}) {
        EXPECT_FALSE(doc_of(paused).paused()) << paused;
    }
    // Trailing slashes are ignored on both sides: the document has one, the arguments none and
    // two. Letter case and a leading blank still count.
    EXPECT_TRUE(doc.addresses_gateway("https://g.io"));
    EXPECT_TRUE(doc.addresses_gateway("https://g.io//"));
    EXPECT_FALSE(doc.addresses_gateway("https://G.io"));
    EXPECT_FALSE(doc.addresses_gateway(" https://g.io"));
    // An empty argument matches even a document that names a gateway, and "/" matches one that
    // names none.
    EXPECT_TRUE(doc.addresses_gateway(""));
    EXPECT_TRUE(doc_of("{}").addresses_gateway("/"));
    EXPECT_FALSE(doc_of("{}").addresses_gateway("https://g.io"));
}

TEST_F(Bindings, ReadWriteKeepsOrderModeAndLineFeed) {
    ::umask(022);
    const BindingFile layout = BindingFile::at(dir);
    // A missing file is no error: the read succeeds and holds no document.
    EXPECT_EQ(*layout.read("s1", "a@b"), std::nullopt);
    auto written = layout.write("s1", "a@b", doc_of(R"({"b": 1, "a": 2})"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "systems" / "s1" / "a_b" / "pelquorix.json");
    EXPECT_EQ(slurp(*written), "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
    EXPECT_EQ(mode_of(*written), 0600u);
    for (auto d : {dir / "systems", dir / "systems" / "s1", written->parent_path()})
        EXPECT_EQ(mode_of(d), 0700u) << d;
    auto back = layout.read("s1", "a@b");
    ASSERT_TRUE(back && *back);
    (*back)->fields["c"] = 3;
    (*back)->fields["b"] = 9;
    // A changed member keeps its place and a new one goes to the end, so b, a, c is the expected
    // order.
    ASSERT_TRUE(layout.write("s1", "a@b", **back));
    EXPECT_EQ(slurp(*written), "{\n  \"b\": 9,\n  \"a\": 2,\n  \"c\": 3\n}\n");
}

TEST_F(Bindings, ReadReportsBadFilesAndNeverRewritesThem) {
    const BindingFile layout = BindingFile::at(dir);
    const fs::path path = layout.path_for("s", "x");
    spit(path, "[]");
    auto array = layout.read("s", "x");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().display(), "<binding>: binding body is array, not an object");
    spit(path, "{not json");
    auto invalid = layout.read("s", "x");
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().display().starts_with("<binding>:"));
    // The failed read must leave the broken text on disk untouched.
    EXPECT_EQ(slurp(path), "{not json");
    fs::remove(path);
    fs::create_directories(path);
    auto dir_error = layout.read("s", "x");
    ASSERT_FALSE(dir_error);
    // Unlike a parse error, a failure to read the file names its real path, here with EISDIR
    // because a directory stands in its place.
    EXPECT_EQ(dir_error.error().path(), path);
    EXPECT_EQ(dir_error.error().os_error(), EISDIR);
}

TEST_F(Bindings, ScanOrdersSystemsAndAddressesAndSkipsTheUnusable) {
    const BindingFile layout = BindingFile::at(dir);
    EXPECT_TRUE(layout.scan("").empty());  // no systems directory at all
    // Systems and addresses are created in descending order, so the ascending result below cannot
    // come from the order of creation.
    for (const char* s : {"b", "a"}) {
        for (const char* d : {"y", "x"}) {
            spit(dir / "systems" / s / d / "pelquorix.json",
                 std::string(R"({"email": ")") + s + d + "@m\"}");
        }
    }
    // None of the next seven files may appear in the scan: a blank or missing email, broken JSON,
    // a body that is no object, an archived name, and plain files where a system or address
    // directory is expected.
    spit(dir / "systems" / "a" / "e" / "pelquorix.json", R"({"email": "  "})");
    spit(dir / "systems" / "a" / "f" / "pelquorix.json", R"({"x": 1})");
    spit(dir / "systems" / "a" / "g" / "pelquorix.json", "{bad");
    spit(dir / "systems" / "a" / "h" / "pelquorix.json", "[1]");
    spit(dir / "systems" / "a" / "i" / "pelquorix.json.unbound", R"({"email": "i@m"})");
    spit(dir / "systems" / "plain-file", "x");
    spit(dir / "systems" / "a" / "plain-file", "x");
    // A linked system directory is scanned too, under the link's name: c lists the same documents
    // as a, so their emails still begin with "a".
    fs::create_directory_symlink(dir / "systems" / "a", dir / "systems" / "c");

    std::vector<std::string> seen;
    for (const auto& f : layout.scan_with_system("")) {
        seen.push_back(f.system_id + "/" + f.path.parent_path().filename().string() + "=" +
                       f.doc.email());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a/x=ax@m", "a/y=ay@m", "b/x=bx@m", "b/y=by@m",
                                              "c/x=ax@m", "c/y=ay@m"}));
    const auto only_b = layout.scan("b");
    ASSERT_EQ(only_b.size(), 2u);
    EXPECT_EQ(only_b[0].path, dir / "systems" / "b" / "x" / "pelquorix.json");
    EXPECT_TRUE(layout.scan("nope").empty());
}

}  // namespace
