// The name rules: every path component the store makes from outside input.

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "ident/message_id.hpp"
#include "store/attachments.hpp"
#include "store/meta.hpp"
#include "store/names.hpp"
#include "store/private_write.hpp"
#include "store/snapshot.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;

struct Case {
    std::string in, out;
};

TEST(Names, SnapshotPrefix) {
    EXPECT_EQ(prefix(Direction::Inbound), "in");
    EXPECT_EQ(prefix(Direction::Outbound), "out");
}

// Outer spaces and angle brackets go first, so "<..>" is judged as ".." and becomes "__". An id
// with nothing else in it gives an empty name, which callers have to handle.
TEST(Names, SanitizedIdComponents) {
    // What metadata, summaries and attachment directories name a message by:
    // the shared sanitiser, and NUL never reaching a system call.
    const Case cases[] = {
        {" <ab/cd:ef> ", "ab_cd_ef"},
        {"..", "__"},
        {".", "_"},
        {"<..>", "__"},
        {"a\\b*c?d\"e|f@g h", "a_b_c_d_e_f_g_h"},
        {std::string("n\0l", 3), "n_l"},
        {"<<>>", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meta::name_of(c.in), c.out) << c.in;
        // The shared sanitiser is held to the same results except for ids with a NUL, where just
        // the store's own function is checked.
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(orvane_ident::message_id::sanitized(c.in), c.out) << c.in;
        }
    }
}

TEST(Names, ShardPaths) {
    struct Opt {
        std::string kind, in;
        std::optional<std::string> out;
    };
    // The shard is the first two characters of the cleaned name, counted as characters and not
    // bytes: the two accented letters take four bytes. It is cleaned again by itself, since "..x"
    // is a fine file name but its shard ".." would climb out of the tree and so becomes "__". A
    // single character serves as its own shard.
    const Opt cases[] = {
        {"meta", " <ab/cd:ef> ", "meta/ab/ab_cd_ef.json"},
        {"meta", "ab/cd:ef", "meta/ab/ab_cd_ef.json"},
        {"meta", "x", "meta/x/x.json"},
        {"meta", "..x", "meta/__/..x.json"},
        {"meta", ".x", "meta/.x/.x.json"},
        {"meta", "..", "meta/__/__.json"},
        {"meta", "\xC3\xA9\xC3\xA8z", "meta/\xC3\xA9\xC3\xA8/\xC3\xA9\xC3\xA8z.json"},
        {"meta", "<>", std::nullopt},
        {"meta", "   ", std::nullopt},
        {"meta", "", std::nullopt},
        {"threads", "<t1@x>", "threads/t1/t1_x.json"},
        {"threads", std::string("\0a", 2), "threads/_a/_a.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meta::shard_path(c.kind, c.in), c.out) << c.in;
    EXPECT_EQ(meta::rel_path("<m@x>"), meta::rel_path("m@x"));
    EXPECT_EQ(meta::rel_path("m@x"), "meta/m_/m_x.json");
    EXPECT_EQ(meta::thread_rel_path("m@x"), "threads/m_/m_x.json");
    EXPECT_EQ(meta::thread_rel_path("<>"), std::nullopt);
}

TEST(Names, LongIdsKeepWithinTheLimit) {
    const std::string id = std::string(300, 'k') + "@example.com";
    const std::string rel = *meta::rel_path(id);
    const std::string file = fs::path(rel).filename().string();
    // A private write first uses a temporary name longer than the final one, so room for that
    // suffix is kept free.
    EXPECT_LE(file.size() + kTempSuffixMax, kNameMax);
    EXPECT_TRUE(rel.starts_with("meta/kk/kkk"));
    // The ids differ in their last character alone, far behind the cut, so the shortened names
    // must depend on the whole id.
    EXPECT_NE(*meta::rel_path(id), *meta::rel_path(id + "x"));
    // Within the limit the name is exactly the sanitised id.
    const std::string edge(255 - 5 - kTempSuffixMax, 'e');
    EXPECT_EQ(*meta::rel_path(edge), "meta/ee/" + edge + ".json");
    EXPECT_EQ(attachments::dir_component(std::string(300, 'd')).size() <= kNameMax, true);
    // A directory is not written through a temporary name, so its component may use all 255 bytes.
    EXPECT_EQ(attachments::dir_component(std::string(255, 'd')), std::string(255, 'd'));
}

TEST(Names, BaseName) {
    // The last component counts, after trailing slashes and a final "." are dropped: "notes/"
    // gives "notes" and "a/." gives "a". If that leaves nothing or "..", the name is "attachment".
    // A backslash is no separator here and stays. A NUL becomes an underscore, and a byte that is
    // not UTF-8 becomes the replacement character.
    const Case cases[] = {
        {"dir/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"", "attachment"},
        {"..", "attachment"},
        {".", "attachment"},
        {"/", "attachment"},
        {"a/..", "attachment"},
        {"notes/", "notes"},
        {"a//b//", "b"},
        {"./x", "x"},
        {"a/.", "a"},
        {"...", "..."},
        {"../../etc/passwd", "passwd"},
        {"back\\slash.txt", "back\\slash.txt"},
        {std::string("evil\0.txt", 9), "evil_.txt"},
        {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachments::base_name(c.in), c.out) << c.in;
    const std::string long_name = std::string(280, 'r') + ".pdf";
    const std::string fitted = attachments::base_name("x/" + long_name);
    EXPECT_LE(fitted.size() + kTempSuffixMax, kNameMax);
    // The cut is taken from the stem, so the file type can still be told from the name.
    EXPECT_TRUE(fitted.ends_with(".pdf"));
}

TEST(Names, AttachmentPaths) {
    const fs::path mail = "/h/mail";
    EXPECT_EQ(attachments::dir(mail, "202401", "<a@b>"), "/h/mail/202401/attch/a_b");
    EXPECT_EQ(attachments::dir(mail, "202401", ".."), "/h/mail/202401/attch/__");
    // A message without a usable id still gets a directory, and all such messages of a month share
    // it.
    EXPECT_EQ(attachments::dir(mail, "202401", ""), "/h/mail/202401/attch/unknown");
    EXPECT_EQ(attachments::dir(mail, "202401", " <> "), "/h/mail/202401/attch/unknown");
    EXPECT_EQ(attachments::path(mail, "202401", "m1", "dir/report.pdf"),
              "/h/mail/202401/attch/m1/report.pdf");
    // The file name is reduced to a base name too, so ".." cannot lead out of the message's
    // directory.
    EXPECT_EQ(attachments::path(mail, "202401", "m1", ".."), "/h/mail/202401/attch/m1/attachment");
}

TEST(FitComponent, NamesWithinTheLimitStayExact) {
    // 214 bytes plus the 41 reserved make 255, the longest that still fits uncut.
    const std::string at_limit(255 - 41, 'a');
    EXPECT_EQ(fit_component(at_limit, 41), at_limit);
    EXPECT_EQ(fit_component("", 41), "");
    EXPECT_EQ(fit_component(std::string(255, 'b'), 0), std::string(255, 'b'));
}

TEST(FitComponent, LongNamesAreCutAtACharacterAndKeepDigestAndExtension) {
    struct Case {
        std::string name;
        size_t extra;
    };
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\xC3\xA9";  // é, two bytes
        return s;
    }();
    // The last name has a dot followed by 40 characters, 41 bytes from the dot on. That is too
    // long to count as an extension, so the check for a kept ending skips it.
    for (const Case& c :
         {Case{std::string(300, 'x') + ".pdf", kTempSuffixMax},
          Case{accents + ".txt", kTempSuffixMax}, Case{accents, 0}, Case{std::string(256, 'y'), 0},
          Case{std::string(220, 'z') + "." + std::string(40, 'e'), 41}}) {
        const std::string fitted = fit_component(c.name, c.extra);
        EXPECT_LE(fitted.size() + c.extra, kNameMax) << c.name;
        // A shortened name is a head, a tilde, 32 hex digits and perhaps the extension. The digits
        // are the start of the SHA-256 of the full name. None of the inputs has a tilde, so the
        // first one found is the separator.
        EXPECT_TRUE(
            orvane_base::sha256_hex(c.name).starts_with(fitted.substr(fitted.find('~') + 1, 32)));
        EXPECT_TRUE(c.name.starts_with(fitted.substr(0, fitted.find('~'))));
        const auto dot = c.name.rfind('.');
        // The 16 bytes include the dot.
        if (dot != std::string::npos && c.name.size() - dot <= 16) {
            EXPECT_TRUE(fitted.ends_with(c.name.substr(dot)));
        }
        // The cut never splits a two-byte character.
        EXPECT_EQ(orvane_base::sha256_hex(fitted).size(), 64u);
        const size_t head = fitted.find('~');
        // This is the first byte that was cut off. In UTF-8 a byte of the form 10xxxxxx continues
        // a character, so finding one here would mean that the head ends in the middle of one.
        EXPECT_NE(static_cast<unsigned char>(c.name[head]) & 0xC0, 0x80u) << head;
    }
    // Two long names that share their head stay distinct.
    EXPECT_NE(fit_component(std::string(300, 'q') + "1", 0),
              fit_component(std::string(300, 'q') + "2", 0));
}

}  // namespace
