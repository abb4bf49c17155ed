// The handle on one address directory: every path it names lies below it.

#include "store/store.hpp"

#include <gtest/gtest.h>

#include "store/names.hpp"
#include "store/private_write.hpp"

namespace {

using namespace orvane_store;

TEST(StorePaths, AllLieBelowTheRoot) {
    const Store store = Store::at("/h/systems/s/a_b.c");
    EXPECT_EQ(store.address_dir(), "/h/systems/s/a_b.c");
    EXPECT_EQ(store.ledger_path(), "/h/systems/s/a_b.c/pelquorix.log");
    EXPECT_EQ(store.mail_dir(), "/h/systems/s/a_b.c/mail");
    EXPECT_EQ(store.snapshot_dir("202401"), "/h/systems/s/a_b.c/mail/202401");
    // Blanks and angle brackets around the id are dropped: " <id-1.2> " becomes id-1.2 between in-
    // and .json.
    EXPECT_EQ(store.snapshot_path("202401", Direction::Inbound, " <id-1.2> "),
              "/h/systems/s/a_b.c/mail/202401/in-id-1.2.json");
    // The slash turns into an underscore, so an id cannot add a path component; the @ stays.
    EXPECT_EQ(store.snapshot_path("2024", Direction::Outbound, "<a/b@c>"),
              "/h/systems/s/a_b.c/mail/2024/out-a_b@c.json");
    const auto long_name =
        store.snapshot_path("202401", Direction::Outbound, std::string(400, 'm')).filename();
    // Room for the temporary suffix must remain, since the file is first written under a sibling
    // name that carries it; 400 letters are therefore cut, while the prefix and .json survive.
    EXPECT_LE(long_name.string().size() + kTempSuffixMax, kNameMax);
    EXPECT_TRUE(long_name.string().starts_with("out-mmm"));
    EXPECT_TRUE(long_name.string().ends_with(".json"));
    // At the limit exactly, counting the temporary suffix, a name stays whole.
    const std::string edge(kNameMax - kTempSuffixMax - 3 - 5, 'e');
    EXPECT_EQ(store.snapshot_path("m", Direction::Inbound, edge).filename(),
              "in-" + edge + ".json");
    // The prefix out- is one byte longer than in-, so the same id now passes the limit by one and
    // the name is no longer whole.
    EXPECT_NE(store.snapshot_path("m", Direction::Outbound, edge).filename(),
              "out-" + edge + ".json");
}

}  // namespace
