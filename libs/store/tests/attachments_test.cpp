/*
 * Checks where attachments are saved and what a failure reports. Each case saves or copies into a
 * mail directory under the fixture's temporary directory, then compares the returned path and the
 * file's bytes. Ids and names are passed in raw forms, to show how they become single path
 * components.
 */
#include "store/attachments.hpp"

#include "fixture.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Attachments = store_test::TempDir;

TEST_F(Attachments, SaveWritesPrivatelyAndReplaces) {
    ::umask(022);
    const fs::path mail = dir / "addr" / "mail";
    // Only the last component of the given name is used, so "../up/" cannot lead out of the
    // directory. The id loses its brackets and its "@" becomes "_".
    auto saved = attachments::save(mail, "202401", "<m1@x>", "../up/report.pdf", "v1");
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, mail / "202401" / "attch" / "m1_x" / "report.pdf");
    EXPECT_EQ(slurp(*saved), "v1");
    EXPECT_EQ(mode_of(*saved), 0600u);
    for (auto d : {mail, mail / "202401", mail / "202401" / "attch", saved->parent_path()}) {
        EXPECT_EQ(mode_of(d), 0700u) << d;
    }
    // The bare id and plain name lead to the same path as before, so v2 replaces v1.
    ASSERT_TRUE(attachments::save(mail, "202401", "m1@x", "report.pdf", "v2"));
    EXPECT_EQ(slurp(*saved), "v2");
}

TEST_F(Attachments, EmptyIdLandsInUnknownAndLongNamesAreKept) {
    const fs::path mail = dir / "mail";
    auto saved = attachments::save(mail, "202401", "", "a.txt", "x");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, mail / "202401" / "attch" / "unknown" / "a.txt");
    // Both names exceed the usual limit of 255 bytes for one component. The test fixes only that
    // the save works and the extension survives.
    const std::string long_id(400, 'i');
    const std::string long_name = std::string(400, 'n') + ".txt";
    auto kept = attachments::save(mail, "202401", long_id, long_name, "long");
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(slurp(*kept), "long");
    EXPECT_TRUE(kept->filename().string().ends_with(".txt"));
    auto nul =
        attachments::save(mail, "202401", std::string("a\0b", 3), std::string("c\0d", 3), "nul");
    ASSERT_TRUE(nul);
    EXPECT_EQ(*nul, mail / "202401" / "attch" / "a_b" / "c_d");
}

TEST_F(Attachments, CopyFromReadsTheSourceOrNamesIt) {
    spit(dir / "src.bin", std::string("\0\1\2", 3));
    auto copied = attachments::copy_from(dir / "mail", "202402", "m2", "", dir / "src.bin");
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, dir / "mail" / "202402" / "attch" / "m2" / "attachment");
    EXPECT_EQ(slurp(*copied), std::string("\0\1\2", 3));
    // The source is read before any directory is made, so a missing source leaves no mail2 behind,
    // and the error names the source, not the target.
    auto missing = attachments::copy_from(dir / "mail2", "202402", "m2", "f", dir / "none.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              (dir / "none.bin").string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "mail2"));
}

TEST_F(Attachments, AFailedSaveNamesWhatFailed) {
    spit(dir / "mail", "a file where the mail directory should be");
    auto failed = attachments::save(dir / "mail", "202401", "m", "f", "x");
    ASSERT_FALSE(failed);
    // The error names the directory that was asked for, not the file higher up that blocks it.
    EXPECT_EQ(failed.error().path(), dir / "mail" / "202401" / "attch" / "m");
}

}  // namespace
