// The address ledger: one compact JSON line per entry, appended and synced.

#include "store/ledger.hpp"

#include <sys/stat.h>

#include "fixture.hpp"
#include "store/store.hpp"

namespace {

using namespace orvane_store;
namespace fs = std::filesystem;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using Ledger = store_test::TempDir;

TEST_F(Ledger, LinesKeepKeyOrderAndEndWithOneLineFeed) {
    ::umask(022);
    // The directory does not exist yet; the first append makes it along with the file.
    const Store store = Store::at(dir / "addr");
    orvane_base::Json first = orvane_base::Json::object();
    // "ts" goes in before "event" and must come out first, so the keys are not sorted.
    first["ts"] = 1;
    first["event"] = "inbound";
    first["note"] = "h\xC3\xA9";
    ASSERT_TRUE(store.append_ledger(first));
    ASSERT_TRUE(store.append_ledger(orvane_base::Json{{"event", "ack"}}));
    EXPECT_EQ(slurp(store.ledger_path()),
              "{\"ts\":1,\"event\":\"inbound\",\"note\":\"h\xC3\xA9\"}\n{\"event\":\"ack\"}\n");
    // The umask of 022 alone would allow 0644 and 0755, so the tighter modes come from the store.
    EXPECT_EQ(mode_of(store.ledger_path()), 0600u);
    EXPECT_EQ(mode_of(dir / "addr"), 0700u);
}

TEST_F(Ledger, AnExistingLedgerKeepsItsModeAndFailuresNameTheLedger) {
    spit(dir / "a" / "pelquorix.log", "old\n");
    ::chmod((dir / "a" / "pelquorix.log").c_str(), 0640);
    const Store store = Store::at(dir / "a");
    ASSERT_TRUE(store.append_ledger(orvane_base::Json(1)));
    EXPECT_EQ(slurp(store.ledger_path()), "old\n1\n");
    // The private mode is for a ledger the append creates; one that was there keeps what its owner
    // set.
    EXPECT_EQ(mode_of(store.ledger_path()), 0640u);
    // A directory in the ledger's place makes the open fail with EISDIR, even for root, whom
    // permission bits would not stop.
    fs::create_directories(dir / "b" / "pelquorix.log");
    auto failed = Store::at(dir / "b").append_ledger(orvane_base::Json(1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().path(), dir / "b" / "pelquorix.log");
    EXPECT_EQ(ledger::append_private(dir / "b" / "pelquorix.log", "x").error().os_error(), EISDIR);
}

}  // namespace
