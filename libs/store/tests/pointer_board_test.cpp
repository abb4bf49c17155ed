/*
 * Checks two small JSON files that hold settings: the pointer, with a system id and an email, and
 * the board credentials, with a gateway and a token per board. The pointer is rendered as fixed
 * text, written privately and read back, and a bad file is reported as an error. The credentials
 * are more lenient: a file that cannot be used reads as empty, and an upsert reads, changes one
 * entry and writes the whole file again.
 */
#include "fixture.hpp"
#include "store/board.hpp"
#include "store/layout.hpp"
#include "store/pointer.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Files = store_test::TempDir;

TEST(Pointer, RenderQuotesTexts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"/x/\xC3\xA9\x7f", "\"/x/\xC3\xA9\x7f\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ((pointer::Pointer{c.in, "x"}.render()),
                  "{\n  \"system_id\": " + c.out + ",\n  \"email\": \"x\"\n}\n")
            << c.in;
}

TEST_F(Files, PointerIsFourLinesSystemIdFirst) {
    ::umask(022);
    const fs::path path = dir / "profile" / ".pelquorix";
    auto written = pointer::write(path, {"sys\"1", "a@b"});
    ASSERT_TRUE(written);
    EXPECT_EQ(slurp(path), "{\n  \"system_id\": \"sys\\\"1\",\n  \"email\": \"a@b\"\n}\n");
    EXPECT_EQ(mode_of(path), 0600u);
    // The missing parent directory is made by the write, closed to others despite the umask.
    EXPECT_EQ(mode_of(dir / "profile"), 0700u);
    const auto back = pointer::read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->system_id, "sys\"1");
    EXPECT_EQ(back->email, "a@b");
    EXPECT_EQ((pointer::Pointer{}.render()), "{\n  \"system_id\": \"\",\n  \"email\": \"\"\n}\n");
}

TEST_F(Files, PointerReadAcceptsAnyObject) {
    spit(dir / "p1", R"({"email": 7})");
    const auto odd = pointer::read(dir / "p1");
    ASSERT_TRUE(odd);
    // A field that is absent reads as empty text, and so does one of the wrong type, like the
    // number given as the email.
    EXPECT_EQ(odd->system_id, "");
    EXPECT_EQ(odd->email, "");
    spit(dir / "p2", R"( {"x":1, "email": " A@B ", "system_id": "s"} )");
    // The address comes back with its spaces and capitals: reading does not normalise it.
    EXPECT_EQ(pointer::read(dir / "p2")->email, " A@B ");
    // What is no pointer fails, naming the file and why.
    spit(dir / "p3", "[]");
    const auto array = pointer::read(dir / "p3");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().display(), (dir / "p3").string() + ": pointer is array, not an object");
    spit(dir / "p4", "{");
    ASSERT_FALSE(pointer::read(dir / "p4"));
    EXPECT_EQ(pointer::read(dir / "p4").error().kind(), StoreError::Kind::Corrupt);
    ASSERT_FALSE(pointer::read(dir / "missing"));
    // A missing file carries ENOENT while an unparsable one has the kind Corrupt, so a caller can
    // tell a pointer that was not set up from a damaged one.
    EXPECT_EQ(pointer::read(dir / "missing").error().os_error(), ENOENT);
}

TEST_F(Files, BoardUpsertKeepsPlacesAndOtherKeys) {
    ::umask(022);
    const fs::path path = layout::board_creds_file(layout::address_dir(dir, "s", "a@b"));
    EXPECT_EQ(path, dir / "systems" / "s" / "a_b" / "board_creds.json");
    // The file does not exist yet, which means no token and is no error.
    EXPECT_EQ(board::token(path, "b1"), std::nullopt);
    ASSERT_TRUE(board::upsert(path, "b1", "https://g", "t1"));
    EXPECT_EQ(slurp(path),
              "{\n  \"b1\": {\n    \"gateway_url\": \"https://g\",\n"
              "    \"token\": \"t1\"\n  }\n}\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    ASSERT_TRUE(board::upsert(path, "b2", "https://h", "t2"));
    // An entry with its own extra key, and with "token" before "gateway_url".
    Json all = board::read(path);
    all["b1"] = Json::parse(R"({"token": "old", "note": "n", "gateway_url": "x"})");
    spit(path, orvane_base::dump_pretty(all));
    ASSERT_TRUE(board::upsert(path, "b1", "https://g2", "t3"));
    // Values change in place: "token" stays ahead of "gateway_url", the note survives, and b1
    // still comes before b2.
    EXPECT_EQ(orvane_base::dump_compact(board::read(path)),
              R"({"b1":{"token":"t3","note":"n","gateway_url":"https://g2"},)"
              R"("b2":{"gateway_url":"https://h","token":"t2"}})");
    EXPECT_EQ(board::token(path, "b1"), "t3");
    // Board names are matched by exact case.
    EXPECT_EQ(board::token(path, "B1"), std::nullopt);
}

TEST_F(Files, BoardReadTreatsBadFilesAsEmpty) {
    const fs::path path = dir / "board_creds.json";
    // The three entries are unusable in different ways: a token that is no string, an entry that
    // is no object, and an object without a token.
    spit(path, R"({"n": {"token": 5}, "s": "str", "o": {"gateway_url": "g"}})");
    EXPECT_EQ(board::token(path, "n"), std::nullopt);
    EXPECT_EQ(board::token(path, "s"), std::nullopt);
    EXPECT_EQ(board::token(path, "o"), std::nullopt);
    spit(path, "[1]");
    EXPECT_EQ(board::read(path), Json::object());
    spit(path, "{");
    EXPECT_EQ(board::read(path), Json::object());
    EXPECT_EQ(slurp(path), "{");  // a read never rewrites
    // An upsert starts from what a read gives, here an empty object, so the broken text is
    // replaced by a file with the new entry alone.
    ASSERT_TRUE(board::upsert(path, "b", "g", "t"));
    EXPECT_EQ(orvane_base::dump_compact(board::read(path)),
              R"({"b":{"gateway_url":"g","token":"t"}})");
    // A string entry is replaced by a fresh object.
    spit(path, R"({"b": "x"})");
    ASSERT_TRUE(board::upsert(path, "b", "g", "t"));
    EXPECT_EQ(board::token(path, "b"), "t");
}

TEST_F(Files, FailedUpsertLeavesTheFileAsItWas) {
    const fs::path path = dir / "board_creds.json";
    const std::string before = R"({"keep": {"gateway_url": "g", "token": "t"}})";
    spit(path, before);
    // The old file has 44 bytes, while the new token alone has 500 and cannot fit under the limit
    // of 100. The limit is set in a child process because it would otherwise hold for the rest of
    // the test program. A failed check in the child would not reach this process, so the outcome
    // travels as the exit status.
    const int status = store_test::with_file_size_limit(100, [&] {
        auto failed = board::upsert(path, "new", "g", std::string(500, 't'));
        return !failed && failed.error().os_error() == EFBIG;
    });
    EXPECT_EQ(status, 0);
    // Had the upsert written into the file itself, the old entry would be cut or lost by now.
    EXPECT_EQ(slurp(path), before);
}

}  // namespace
