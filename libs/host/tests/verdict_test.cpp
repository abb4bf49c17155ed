/*
 * Builds one verdict of each kind through its factory and checks which ones ask for an
 * acknowledgement.
 */
#include "host/verdict.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_host::HostVerdict;

TEST(HostVerdict, RequiresAck) {
    struct Case {
        HostVerdict verdict;
        bool ack;
    } cases[] = {
        {HostVerdict::accepted("ok"), true},     {HostVerdict::unconfirmed("maybe"), true},
        {HostVerdict::skipped("busy"), false},   {HostVerdict::failed("boom"), false},
        {HostVerdict::unsupported("no"), false},
    };
    // The verdict's text labels a failure, so each row carries a different one.
    for (const auto& c : cases)
        EXPECT_EQ(c.verdict.requires_ack(), c.ack) << c.verdict.text();
    EXPECT_EQ(HostVerdict::skipped("busy").kind(), HostVerdict::Kind::Skipped);
    EXPECT_EQ(HostVerdict::skipped("busy").text(), "busy");
}

}  // namespace
