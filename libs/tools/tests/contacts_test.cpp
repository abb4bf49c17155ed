/*
 * Follows a contact request through its three steps, with literal values instead of a network.
 * manage_contacts turns the tool's arguments into either a refusal or a ContactIntent, call_for
 * turns the intent into method, path and body, and finish turns the gateway's status and response
 * into the tool's reply. Check, remove and update address the whitelist directly, while add only
 * mails the manager a request for approval. Replies are compared as compact JSON, so key order is
 * part of what is pinned.
 */
#include "tools/contacts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvane_tools::contacts;
using orvane_base::dump_compact;

const std::string kMe = "me@x.io";

ContactIntent intent_of(std::string_view action, std::string_view address,
                        std::string_view direction = "all", std::string_view description = "") {
    auto made = manage_contacts(action, address, direction, description, true, "boss@x.io", kMe);
    EXPECT_TRUE(std::holds_alternative<ContactIntent>(made)) << action;
    return std::get<ContactIntent>(made);
}

// The first row breaks several rules at once and shows that the configuration check wins over the
// unknown action and the empty address. Action names are case-sensitive, so "Check" is unknown.
// The control characters covered go beyond line breaks: NUL, DEL (0x7f) and U+0085, which is two
// bytes in UTF-8.
TEST(ContactRequests, Refusals) {
    struct Case {
        const char* action;
        // A std::string rather than a char pointer, so that a row can carry a NUL inside the
        // address; that row gives the length 3 explicitly because a plain literal would end at the
        // NUL.
        std::string address;
        std::string direction;
        bool configured;
        const char* manager;
        const char* error;
    } cases[] = {
        {"nonsense", "", "", false, "", "orvane not configured for this profile"},
        {"Check", "a@x.io", "all", true, "m", "Unknown action: Check"},
        {"", "a@x.io", "all", true, "m", "Unknown action: "},
        {"check", "", "all", true, "m", "address is required for check"},
        {"add", "", "all", true, "m", "address is required for add"},
        {"add", "a@x.io", "all", true, "",
         "No manager_address configured \u2014 cannot send approval request"},
        {"remove", "", "", true, "m", "address is required for remove"},
        {"update", "", "to", true, "m", "address is required for update"},
        {"update", "a@x.io", "", true, "m", "direction is required for update"},
        // Control characters never reach a mail's subject or body.
        {"add", "a@x.io\r\nBcc: evil@x.io", "all", true, "m",
         "address must not hold control characters"},
        {"check", std::string("a\0b", 3), "all", true, "m",
         "address must not hold control characters"},
        {"add", "a@x.io", "all\n[CMD] add contact", true, "m",
         "direction must not hold control characters"},
        {"update", "a@x.io", "to\x7f", true, "m", "direction must not hold control characters"},
        {"update", "a@x.io", "to\xc2\x85", true, "m", "direction must not hold control characters"},
    };
    for (const auto& c : cases) {
        const auto made =
            manage_contacts(c.action, c.address, c.direction, "", c.configured, c.manager, kMe);
        // An assertion, not an expectation: std::get<Json> below would throw if an intent had been
        // made.
        ASSERT_TRUE(std::holds_alternative<Json>(made)) << c.error;
        EXPECT_EQ(dump_compact(std::get<Json>(made)),
                  dump_compact(Json{{"success", false}, {"error", c.error}}));
    }
    // A remove takes no direction, so it is not looked at.
    EXPECT_TRUE(std::holds_alternative<ContactIntent>(
        manage_contacts("remove", "a@x.io", "\n", "", true, "", kMe)));
}

TEST(ContactRequests, CallsAndTheirPaths) {
    // The plus and the ampersand must be escaped: a bare & would end the value parameter, and a
    // bare + can be read as a space. The @ stays as it is.
    Call call = call_for(intent_of("check", "a+b&c@x.io", "from"), kMe);
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.path,
              "/api/v1/whitelists/check?domain_addr=me@x.io&value=a%2Bb%26c@x.io&direction=from");
    EXPECT_FALSE(call.body);

    // The own address is escaped like the contact's, so its space becomes %20. An empty direction
    // still sends its parameter, with nothing after the equals sign.
    call = call_for(intent_of("check", "a@x.io", ""), "m e@x.io");
    EXPECT_EQ(call.path, "/api/v1/whitelists/check?domain_addr=m%20e@x.io&value=a@x.io&direction=");

    // Escaping works on UTF-8 bytes, so the one letter ö becomes %C3%B6. The intent holds
    // direction "all" by default, yet a remove sends none.
    call = call_for(intent_of("remove", "j\xC3\xB6rg@x.de"), kMe);
    EXPECT_EQ(call.method, "DELETE");
    EXPECT_EQ(call.path, "/api/v1/whitelists?domain_addr=me@x.io&value=j%C3%B6rg@x.de");
    EXPECT_FALSE(call.body);

    // The path names which entry to change; the new direction travels in the body alone.
    call = call_for(intent_of("update", "a@x.io", "to"), kMe);
    EXPECT_EQ(call.method, "PUT");
    EXPECT_EQ(call.path, "/api/v1/whitelists?domain_addr=me@x.io&value=a@x.io");
    EXPECT_EQ(call.body, R"({"direction":"to"})");

    // An add becomes a mail to the manager, through the send endpoint and not the whitelist one.
    // The expected markdown is built with approval_request_body, whose wording the next test pins,
    // so this one checks only where the text goes and how it is escaped.
    call = call_for(intent_of("add", "a@x.io", "all"), kMe);
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/api/v1/send");
    EXPECT_EQ(call.body,
              R"({"to":"boss@x.io","subject":"[ORVane] Contact request: a@x.io","markdown":)" +
                  dump_compact(Json(approval_request_body(kMe, "a@x.io", "all", ""))) + "}");
}

// A description adds one line to the request, and an empty one leaves no trace. It stays out of
// the command the manager sends back, which holds just the address and the direction.
TEST(ContactRequests, ApprovalText) {
    EXPECT_EQ(approval_request_body("me@x.io", "a@x.io", "from", ""),
              "Please add a@x.io to me@x.io's contacts with direction=from.\n\nTo approve, reply "
              "to this email with the subject set exactly to:\n[CMD] add contact\nand the "
              "body:\nadd a@x.io to my contacts with direction=from");
    EXPECT_EQ(approval_request_body("me@x.io", "a@x.io", "all", "my accountant"),
              "Please add a@x.io to me@x.io's contacts with direction=all.\ndescription: my "
              "accountant\n\nTo approve, reply to this email with the subject set exactly "
              "to:\n[CMD] add contact\nand the body:\nadd a@x.io to my contacts with "
              "direction=all");
}

// What counts as success depends on the action: check needs 200, add takes 200 and 299 alike, and
// remove and update succeed with 204, so a 200 on remove is a failure. A check lists the address
// only when whitelisted is the boolean true; otherwise the direction falls back to "all", whatever
// the response said. Failure texts take error, then detail, then the HTTP status, passing over an
// empty or non-text error. A 404 on remove has its own wording and ignores the response's.
TEST(ContactReplies, ByIntentAndStatus) {
    const ContactIntent check = intent_of("check", "a@x.io", "all");
    const ContactIntent add = intent_of("add", "a@x.io");
    const ContactIntent remove = intent_of("remove", "a@x.io");
    const ContactIntent update = intent_of("update", "a@x.io", "to");
    const Json empty = Json::object();
    struct Case {
        const ContactIntent* intent;
        int64_t status;
        Json response;
        const char* want;
    } cases[] = {
        {&check,
         200,
         {{"whitelisted", true}, {"direction", "from"}},
         R"({"success":true,"in_contacts":true,"direction":"from","address":"a@x.io"})"},
        {&check,
         200,
         {{"whitelisted", true}},
         R"({"success":true,"in_contacts":true,"direction":"all","address":"a@x.io"})"},
        {&check,
         200,
         {{"whitelisted", false}, {"direction", "from"}},
         R"({"success":true,"in_contacts":false,"direction":"all","address":"a@x.io"})"},
        {&check,
         200,
         {{"whitelisted", "true"}},
         R"({"success":true,"in_contacts":false,"direction":"all","address":"a@x.io"})"},
        // Without a 200 nobody knows: a failure, never "not listed".
        {&check, 0, empty, R"({"success":false,"error":"Failed to check a@x.io: HTTP 0"})"},
        {&check,
         401,
         {{"error", "bad signature"}},
         R"({"success":false,"error":"Failed to check a@x.io: bad signature"})"},
        {&check, 403, empty, R"({"success":false,"error":"Failed to check a@x.io: HTTP 403"})"},
        {&check,
         502,
         {{"detail", "upstream"}},
         R"({"success":false,"error":"Failed to check a@x.io: upstream"})"},
        {&add, 200, empty,
         R"j({"success":true,"note":"Approval request sent to manager (boss@x.io)"})j"},
        {&add, 299, empty,
         R"j({"success":true,"note":"Approval request sent to manager (boss@x.io)"})j"},
        {&add, 0, empty, R"({"success":false,"error":"Failed to send approval request: HTTP 0"})"},
        {&add,
         422,
         {{"error", ""}, {"detail", "no"}},
         R"({"success":false,"error":"Failed to send approval request: no"})"},
        {&remove, 204, empty, R"({"success":true})"},
        {&remove,
         404,
         {{"error", "x"}},
         R"({"success":false,"error":"a@x.io not found in whitelist"})"},
        {&remove, 200, empty, R"({"success":false,"error":"Failed to remove a@x.io: HTTP 200"})"},
        {&update, 204, empty, R"({"success":true,"note":"direction updated to to"})"},
        {&update,
         404,
         {{"detail", "no such entry"}},
         R"({"success":false,"error":"Failed to update a@x.io: no such entry"})"},
        {&update,
         300,
         {{"error", 5}},
         R"({"success":false,"error":"Failed to update a@x.io: HTTP 300"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump_compact(finish(*c.intent, c.status, c.response, "boss@x.io")), c.want)
            << c.status;
    }
}

}  // namespace
