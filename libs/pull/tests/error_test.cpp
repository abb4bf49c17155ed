/*
 * Checks that errors from the three PullError factories report the right kind and unchanged text,
 * and that equality takes the kind into account.
 */
#include "pull/error.hpp"

#include <gtest/gtest.h>

namespace {

using orvane_pull::PullError;

TEST(PullError, OneShapeForEveryKind) {
    const struct {
        PullError error;
        PullError::Kind kind;
        const char* display;
    } cases[] = {
        {PullError::gateway("HTTP 503"), PullError::Kind::Gateway, "HTTP 503"},
        {PullError::input("groups must be a JSON array"), PullError::Kind::Input,
         "groups must be a JSON array"},
        {PullError::absent(R"(unknown pull group "g")"), PullError::Kind::Absent,
         R"(unknown pull group "g")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(c.error.display(), c.display);
        // Each predicate is compared with the expected kind, not just with true, so a gateway
        // error must also answer false to is_input and is_absent. The display text names the
        // failing case.
        EXPECT_EQ(c.error.is_gateway(), c.kind == PullError::Kind::Gateway) << c.display;
        EXPECT_EQ(c.error.is_input(), c.kind == PullError::Kind::Input) << c.display;
        EXPECT_EQ(c.error.is_absent(), c.kind == PullError::Kind::Absent) << c.display;
    }
    // The same text of another kind is another failure.
    EXPECT_NE(PullError::gateway("x"), PullError::input("x"));
    EXPECT_EQ(PullError::gateway("x"), PullError::gateway("x"));
}

}  // namespace
