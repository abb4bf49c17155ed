/*
 * Fixed tables of input and expected output pin down how attachments are named, placed and turned
 * into Markdown text. Paths are compared as values under a made-up base directory, and no test
 * creates a file. Most table loops use EXPECT with the input as the message, so one bad row does
 * not hide the others. ASSERT stands where the following lines would otherwise index or
 * dereference something that is not there.
 */
#include "preprocess/attachments.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace {

using namespace orvane_preprocess::attachments;
using orvane_base::Json;
using std::filesystem::path;

const path kBase = "/h/mail";

TEST(Attachments, LandingDirectory) {
    EXPECT_EQ(landing_directory(kBase, "202612", "<a/b@dom>"), "/h/mail/202612/attch/a_b_dom");
    // Mails without a usable id share one directory: both the empty id and a pair of brackets
    // around nothing give "unknown".
    EXPECT_EQ(landing_directory(kBase, "202612", ""), "/h/mail/202612/attch/unknown");
    EXPECT_EQ(landing_directory(kBase, "202612", " <> "), "/h/mail/202612/attch/unknown");
    // Dots that would name the parent directory are replaced, so the path stays below "attch".
    EXPECT_EQ(landing_directory(kBase, "202612", ".."), "/h/mail/202612/attch/__");
}

TEST(Attachments, SafeFileNameTable) {
    // The rows fix the order of steps: the directory part goes first, with "/" and "\" both as
    // separators, then the blanks around the rest, then control characters become "_". That is why
    // "\nlead.txt" loses its newline instead of gaining a "_". An empty rest, "." and ".." get the
    // fixed name, but "..." is an ordinary name. The NUL row passes its length, 7, because the
    // literal would otherwise end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"  report.pdf ", "report.pdf"},
        {"dir/sub/ a.txt ", "a.txt"},
        {"C:\\Users\\x\\b.doc", "b.doc"},
        {"mixed\\dir/c", "c"},
        {"   ", "unnamed_attachment"},
        {".", "unnamed_attachment"},
        {" .. ", "unnamed_attachment"},
        {"dir/", "unnamed_attachment"},
        {"a/..", "unnamed_attachment"},
        {"...", "..."},
        {std::string("a\0b.txt", 7), "a_b.txt"},
        {"tab\there\x7f\x1b.txt", "tab_here__.txt"},
        {"c1\xc2\x85x\xc2\xa0y", "c1_x\xc2\xa0y"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
        {"\nlead.txt", "lead.txt"},
    };
    for (const auto& [raw, safe] : cases)
        EXPECT_EQ(safe_file_name(raw), safe) << raw;
}

TEST(Attachments, LongNamesBecomeOneShortComponent) {
    // Both names start with the same 400 characters, so cutting them alone would make them equal.
    const std::string stem(400, 'x');
    const std::string a = safe_file_name(stem + "a.txt");
    const std::string b = safe_file_name(stem + "b.txt");
    EXPECT_LT(a.size(), 256u);
    EXPECT_NE(a, b);  // the suffix tells apart names that share a long prefix
    // A shortened name passes through unchanged, so applying the function twice is harmless.
    EXPECT_EQ(safe_file_name(a), a);
    const std::string within(200, 'y');
    EXPECT_EQ(safe_file_name(within), within);
}

TEST(Attachments, MarkdownTwinTable) {
    // Only the last extension is replaced, whatever its case. In ".docx" the leading dot starts no
    // extension, so ".md" is appended, and "docx" without a dot has no twin.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Report.DOCX", "Report.md"}, {"a.b.xlsx", "a.b.md"},  {".docx", ".docx.md"},
        {"page.Html", "page.md"},     {"page.htm", "page.md"}, {"notes.txt", std::nullopt},
        {"docx", std::nullopt},
    };
    for (const auto& [name, twin] : cases)
        EXPECT_EQ(markdown_twin(name), twin) << name;
}

TEST(Attachments, PlanTable) {
    // The first three entries have no id and are dropped. An "attachment_id" that is present hides
    // "id" even when it is a number or blank, so a2 and a3 are dropped too. In the same way the
    // numeric "filename" of a4 hides its "name".
    const Json payload = Json::parse(R"({
        "message_id": "<m1@dom>",
        "attachments": [
            "text", 5, {"filename": "no id.txt"},
            {"id": " a1 ", "name": "dir/Report.DOCX"},
            {"attachment_id": 9, "id": "a2", "filename": "skipped.txt"},
            {"attachment_id": "   ", "id": "a3"},
            {"attachment_id": "a4", "id": "x", "filename": 3, "name": "ignored.txt"},
            {"id": "a5", "filename": "notes.txt"},
            {"id": "a6", "filename": "sub/notes.txt"},
            {"id": "a7", "filename": "notes (2).txt"},
            {"id": "a8", "name": "notes.txt"},
            {"id": "a9", "name": ".bashrc"},
            {"id": "a10", "name": ".bashrc"},
            {"id": "a11", "name": "Report.docx"},
            {"id": "a12", "name": "Report.docx"}
        ]})");
    const AttachmentPlan p = plan(kBase, "202612", payload);
    const path dir = "/h/mail/202612/attch/m1_dom";
    EXPECT_EQ(p.directory, dir);
    struct Want {
        std::string id, filename;
        std::optional<std::string> markdown;
    };
    // Names are handed out in order. a5 takes "notes.txt" and a6 gets "notes (2).txt", so a7,
    // which asks for just that name, becomes "notes (2) (2).txt" and a8 moves on to 3. The twin of
    // a12 follows the numbered name, not the one in the mail.
    const Want want[] = {
        {"a1", "Report.DOCX", "Report.md"},        {"a4", "unnamed_attachment", std::nullopt},
        {"a5", "notes.txt", std::nullopt},         {"a6", "notes (2).txt", std::nullopt},
        {"a7", "notes (2) (2).txt", std::nullopt}, {"a8", "notes (3).txt", std::nullopt},
        {"a9", ".bashrc", std::nullopt},           {"a10", ".bashrc (2)", std::nullopt},
        {"a11", "Report.docx", "Report.md"},       {"a12", "Report (2).docx", "Report (2).md"},
    };
    // The loop below indexes want by the plan's size, so a longer plan would read past its end.
    ASSERT_EQ(p.items.size(), std::size(want));
    for (size_t i = 0; i < p.items.size(); ++i) {
        const PlannedAttachment& item = p.items[i];
        EXPECT_EQ(item.id, want[i].id);
        EXPECT_EQ(item.filename, want[i].filename);
        EXPECT_EQ(item.path, dir / want[i].filename);
        if (want[i].markdown)
            EXPECT_EQ(item.markdown, dir / *want[i].markdown) << item.filename;
        else
            EXPECT_EQ(item.markdown, std::nullopt) << item.filename;
    }
}

TEST(Attachments, PlanWithoutUsableInput) {
    // Here "attachments" is an object instead of an array, which plans nothing but still sets the
    // directory.
    const AttachmentPlan none = plan(kBase, "202601", Json::parse(R"({"attachments":{"id":"x"}})"));
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.directory, "/h/mail/202601/attch/unknown");
    const AttachmentPlan odd = plan(kBase, "202601", Json("not a mail"));
    EXPECT_TRUE(odd.is_empty());
    EXPECT_EQ(odd.directory, "/h/mail/202601/attch/unknown");
    // A numeric message id counts as missing, yet the attachment is still planned.
    const AttachmentPlan numeric =
        plan(kBase, "202601", Json::parse(R"({"message_id":7,"attachments":[{"id":"a"}]})"));
    ASSERT_EQ(numeric.items.size(), 1u);
    EXPECT_EQ(numeric.items[0].path, "/h/mail/202601/attch/unknown/unnamed_attachment");
}

// Turns a missing twin into a plain string, so one table can hold both outcomes.
std::string text_of(const std::optional<Json>& twin) {
    return twin ? (*twin)["text"].get<std::string>() : "<none>";
}

TEST(Attachments, TextTwinTable) {
    // The fence has at least three backticks and one more than the longest run in the text: a run
    // of two keeps three, three gives four, five gives six. White space is cut at the end only, so
    // the indent of "  {}" survives. The bad.log literals are split because "\xffb" would be read
    // as a single hex escape.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"NOTES.TXT", "one line\n", "```txt\none line\n```"},
        {"a.Json", "  {}\n\t \n", "```json\n  {}\n```"},
        {"five.md", "x`````y", "``````md\nx`````y\n``````"},
        {"two.py", "``", "```py\n``\n```"},
        {"three.sh", "```", "````sh\n```\n````"},
        {"bad.log",
         "a\xff"
         "b",
         "```log\na\xef\xbf\xbd"
         "b\n```"},
        {"empty.csv", "", "```csv\n\n```"},
        {"x.tar.yml", "k: v", "```yml\nk: v\n```"},
        {"report.pdf", "text", "<none>"},
        {"noext", "text", "<none>"},
        {"page.htm", "<p>", "<none>"},
        {"txt", "text", "<none>"},
    };
    for (const auto& [name, content, text] : cases)
        EXPECT_EQ(text_of(markdown_twin_text(name, content)), text) << name;
}

TEST(Attachments, TextTwinKeepsNameAndKeyOrder) {
    const auto twin = markdown_twin_text("Dir Notes.TXT", "hi");
    ASSERT_TRUE(twin);
    // Comparing the dumped text also checks the member order, which a lookup by key would not
    // show. The name keeps its case while the fence label is lower-cased.
    EXPECT_EQ(orvane_base::dump_compact(*twin),
              R"({"name":"Dir Notes.TXT","text":"```txt\nhi\n```"})");
}

TEST(Attachments, TextTwinExtensionsAndSizeLimit) {
    for (const char* ext : {"txt", "md", "markdown", "json", "csv", "eml", "log", "yaml", "yml",
                            "toml", "xml", "html", "py", "js", "ts", "rs", "sh"}) {
        EXPECT_TRUE(markdown_twin_text(std::string("f.") + ext, "x")) << ext;
        EXPECT_TRUE(markdown_twin_text(orvane_base::to_upper(std::string("f.") + ext), "x")) << ext;
    }
    // These are near misses: "jsonl" merely starts like a known extension, and in "f.txt.gz" only
    // the last one counts.
    for (const char* other : {"f.htm", "f.docx", "f.jsonl", "f.c", "f.", "f.txt.gz"})
        EXPECT_FALSE(markdown_twin_text(other, "x")) << other;

    // The limit is inclusive: a text of exactly this size gets a twin, one byte more does not.
    const std::string at_limit(kTextTwinLimit, 'a');
    EXPECT_EQ(kTextTwinLimit, 524'288u);
    EXPECT_TRUE(markdown_twin_text("big.json", at_limit));
    EXPECT_FALSE(markdown_twin_text("big.json", at_limit + "a"));
    // A text of backticks alone is fenced in one pass, one backtick longer.
    const std::string ticks(kTextTwinLimit, '`');
    const auto twin = markdown_twin_text("ticks.txt", ticks);
    ASSERT_TRUE(twin);
    // Two fences of limit + 1 backticks, 3 for "txt", 2 newlines and the text itself: 1048578 + 3
    // + 2 + 524288 = 1572871.
    EXPECT_EQ((*twin)["text"].get<std::string>().size(),
              2 * (kTextTwinLimit + 1) + 3 + 2 + kTextTwinLimit);
}

TEST(Attachments, ConvertedMarkdownConvertsNothing) {
    // Both calls give no result, although markdown_twin plans a ".md" path for these two
    // extensions.
    EXPECT_FALSE(converted_markdown("a.docx", "PK"));
    EXPECT_FALSE(converted_markdown("a.html", "<p>"));
}

}  // namespace

namespace {

TEST(Attachments, DistinctNameTable) {
    using orvane_preprocess::attachments::distinct_name;
    // With "a.txt" and "a (2).txt" both taken, the count goes on to 3. The number stands before
    // the last extension, so "x.tar.gz" becomes "x.tar (2).gz", and after the whole name when the
    // only dot leads it.
    const std::set<std::string> taken = {"a.txt", "a (2).txt", ".env", "noext", "x.tar.gz"};
    const std::pair<std::string, std::string> cases[] = {
        {"free.txt", "free.txt"}, {"a.txt", "a (3).txt"},       {".env", ".env (2)"},
        {"noext", "noext (2)"},   {"x.tar.gz", "x.tar (2).gz"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(distinct_name(name, taken), want) << name;
    // A long name stays within the name limit after its number is added.
    const std::string long_name = std::string(300, 'n') + ".txt";
    const std::string first = distinct_name(long_name, {});
    // With the first result taken, a number has to be added to a name that was already long; it
    // must still fit in 255 bytes and keep its extension.
    const std::string second = distinct_name(first, {first});
    EXPECT_NE(first, second);
    EXPECT_LE(second.size(), 255u);
    EXPECT_TRUE(second.ends_with(".txt")) << second;
}

}  // namespace
