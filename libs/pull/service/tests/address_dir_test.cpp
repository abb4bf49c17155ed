// Finding the address directory of an email under the home, and appending
// to its ledger.

#include "pull/service/address_dir.hpp"

#include <gtest/gtest.h>

#include "pull/tests/fixture.hpp"

namespace {

using namespace orvane_pull::service;
namespace fs = std::filesystem;
using pull_test::Json;
using pull_test::TempHome;

// Points the configuration at the fixture's home, under which the tests expect
// systems/<system>/<address directory>.
class AddressDir : public TempHome {
  protected:
    ServiceConfig config() const {
        ServiceConfig c = ServiceConfig::make("http://gw", "k");
        c.home = home;
        return c;
    }
};

TEST_F(AddressDir, TrimmedLowerCasedAddressIsFound) {
    put_binding("sys", "me_x.org", Json{{"email", "me@x.org"}});
    EXPECT_EQ(address_dir_for(config(), "  Me@X.org \t"), home / "systems" / "sys" / "me_x.org");
}

TEST_F(AddressDir, TheSystemWhosePathSortsFirstWins) {
    put_binding("b", "a_x", Json{{"email", "a@x"}});
    put_binding("a", "a_x", Json{{"email", "a@x"}});
    // "A" sorts before "a" but holds only another address, so the search has to go past it. b
    // loses to a although it was written first.
    put_binding("A", "other", Json{{"email", "o@x"}});
    EXPECT_EQ(address_dir_for(config(), "a@x"), home / "systems" / "a" / "a_x");
}

TEST_F(AddressDir, WhatIsPassedOver) {
    // The address's directory without a binding file, with a directory in its
    // place, and a plain file where a system directory would be.
    fs::create_directories(home / "systems" / "a" / "a_x");
    fs::create_directories(home / "systems" / "b" / "a_x" / "pelquorix.json");
    spit(home / "systems" / "c", "x");
    EXPECT_FALSE(address_dir_for(config(), "a@x").has_value());
    // The lookup does not depend on the binding's content: a regular file in the right place is
    // enough.
    put_binding("d", "a_x", std::string("not json, but a regular file"));
    EXPECT_EQ(address_dir_for(config(), "a@x"), home / "systems" / "d" / "a_x");
}

TEST_F(AddressDir, NoHomeOrNoSystemsDirectory) {
    // At this point no binding was put, so there is no systems directory; further down the home
    // itself is unset.
    EXPECT_FALSE(address_dir_for(config(), "a@x").has_value());
    ServiceConfig c = config();
    c.home.reset();
    EXPECT_FALSE(address_dir_for(c, "a@x").has_value());
}

TEST_F(AddressDir, AddressesThatWouldLeaveTheSystemDirectory) {
    put_binding("sys", "__", Json{{"email", ".."}});
    // The two dots become underscores, so the lookup ends in the directory "__" and not one level
    // up.
    EXPECT_EQ(address_dir_for(config(), ".."), home / "systems" / "sys" / "__");
    EXPECT_FALSE(address_dir_for(config(), "../sys").has_value());
    EXPECT_FALSE(address_dir_for(config(), "/").has_value());
}

TEST_F(AddressDir, LedgerLinesGoToTheBoundAddressOnly) {
    put_binding("sys", "me_x", Json{{"email", "me@x"}});
    // The address is trimmed and lower-cased as in the lookup, so both calls append to the same
    // file, one JSON object per line in call order.
    append_ledger(config(), " ME@x ", Json{{"event", "inbound"}, {"ts", "t"}});
    append_ledger(config(), "me@x", Json{{"event", "ack"}});
    EXPECT_EQ(slurp(home / "systems" / "sys" / "me_x" / "pelquorix.log"),
              "{\"event\":\"inbound\",\"ts\":\"t\"}\n{\"event\":\"ack\"}\n");

    // No binding: nothing written anywhere, nothing reported.
    append_ledger(config(), "stranger@x", Json{{"event", "inbound"}});
    EXPECT_FALSE(fs::exists(home / "systems" / "sys" / "stranger_x"));
    ServiceConfig no_home = config();
    no_home.home.reset();
    // There is no path to look at without a home; the check is that the call returns.
    append_ledger(no_home, "me@x", Json{{"event", "inbound"}});
}

TEST_F(AddressDir, AFailedAppendIsDropped) {
    put_binding("sys", "me_x", Json{{"email", "me@x"}});
    // A directory in the log's place makes opening it for appending fail. The call has to return
    // without throwing and leave the directory as it was.
    fs::create_directories(home / "systems" / "sys" / "me_x" / "pelquorix.log");
    append_ledger(config(), "me@x", Json{{"event", "inbound"}});
    EXPECT_TRUE(fs::is_directory(home / "systems" / "sys" / "me_x" / "pelquorix.log"));
}

}  // namespace
