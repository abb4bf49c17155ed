/*
 * Checks that a host context gives out only string extras as text, and that changing a copy leaves
 * its source alone.
 */
#include "host/carrier.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_base::Json;
using orvane_host::HostContext;

TEST(HostContext, ExtraStrOnlyForStrings) {
    HostContext ctx;
    ctx.extra["soul"] = "be kind";
    ctx.extra["n"] = 3;
    ctx.extra["b"] = true;
    ctx.extra["z"] = nullptr;
    ctx.extra["a"] = Json::array({"x"});
    ctx.extra["o"] = Json::object({{"k", "v"}});
    EXPECT_EQ(ctx.extra_str("soul"), "be kind");
    // The empty result is the same for a missing key and for a value of another kind.
    for (const char* key : {"n", "b", "z", "a", "o", "missing"})
        EXPECT_EQ(ctx.extra_str(key), "");
    EXPECT_EQ(HostContext::empty().extra_str("soul"), "");
}

TEST(HostContext, CopiesAreIndependent) {
    HostContext a = HostContext::empty();
    EXPECT_FALSE(a.personas_supported);
    EXPECT_TRUE(a.skills.empty());
    EXPECT_FALSE(a.toolset);
    a.skills = {"x"};
    HostContext b = a;
    b.skills.push_back("y");
    b.extra["soul"] = "s";
    // The skill and the extra value added to b must not show in a.
    EXPECT_EQ(a.skills.size(), 1u);
    EXPECT_EQ(a.extra_str("soul"), "");
}

}  // namespace
