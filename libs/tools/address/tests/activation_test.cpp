/*
 * Checks what activate does with a gateway answer: which files it writes, what the agent is told
 * and which binding the host receives. No gateway is involved, as each test passes a made-up
 * answer object through the fixture's run and then inspects the outcome and the files under a test
 * home. The tests cover the full success, address handling, optional keys, failures that must
 * leave the disk untouched, and redeemed keys that can't be stored. Whole texts are compared in
 * places, so key order and formatting are part of what is checked.
 */
#include "tools/address/activation.hpp"

#include "tools/address/tests/lifecycle_fixture.hpp"

namespace {

using namespace orvane_tools::address;
using namespace tools_test;
using orvane_base::dump_compact;

// Supplies a complete host, which single tests blank out in part, and fixes the gateway so that
// only the answer and the requested address vary.
class Activate : public Home {
  protected:
    void SetUp() override {
        Home::SetUp();
        host.home = home;
        host.profile_dir = profile.string();
        // The blanks around this value and the workspace path are deliberate: the stored binding
        // is expected to hold both trimmed.
        host.agent_system_id = " asid_1 ";
        host.workspace_path = " /work/space ";
        host.now = "2026-03-05T07:04:09";
    }
    Outcome run(const Json& answer, std::string_view email = "a@x.io") {
        return activate(email, "http://gw", host, answer);
    }
    Host host;
};

// A full answer with padded key and manager address, to show that both are trimmed. Tests copy it
// and change single members.
const Json kAnswer = {{"raw_key", " key-1 "},
                      {"system_id", "s1"},
                      {"email_address", "a@x.io"},
                      {"expires_at", "2027-01-01"},
                      {"manager_address", " boss@x.io "},
                      {"status", 200}};

// Follows one success through its results: reply, binding file, directory modes, system record and
// workspace pointer.
TEST_F(Activate, WritesBindingRecordAndPointer) {
    const Outcome out = run(kAnswer);
    const fs::path path = binding_path("s1", "a_x.io");
    EXPECT_EQ(dump_compact(out.value),
              R"({"success":true,"action":"bind","reason":"activated","email_address":"a@x.io",)"
              R"("email":"a@x.io","system_id":"s1","expires_at":"2027-01-01",)"
              R"("manager_address":"boss@x.io","config_path":")" +
                  path.string() + R"(","gateway_calls":1,"pointer_written":true,"pointer_path":")" +
                  (profile / ".pelquorix").string() + R"("})");
    // Compared byte for byte, so this fixes the key order, the two-space indent and the final
    // newline. agent_id and domain are the two halves of the address, and activated_at is the
    // host's time text.
    EXPECT_EQ(slurp(path),
              "{\n  \"agent_id\": \"a\",\n  \"email\": \"a@x.io\",\n  \"gateway_url\": "
              "\"http://gw\",\n  \"domain\": \"x.io\",\n  \"system_id\": \"s1\",\n  \"api_key\": "
              "\"key-1\",\n  \"agent_system_id\": \"asid_1\",\n  \"workspace_path\": "
              "\"/work/space\",\n  \"binding_source\": \"activate-address-code\",\n  "
              "\"activated_at\": \"2026-03-05T07:04:09\",\n  \"expires_at\": \"2027-01-01\",\n  "
              "\"manager_address\": \"boss@x.io\"\n}\n");
    // The file holds the API key, so only its owner may read it, and the directory is closed to
    // others as well.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    ASSERT_TRUE(out.added);
    // The host must get exactly what was stored, or it would run with a binding that differs from
    // the one read after a restart.
    EXPECT_EQ(*out.added, json_of(path));
    EXPECT_FALSE(out.removed);
    EXPECT_FALSE(out.unsaved);
    // The reply never repeats the key.
    EXPECT_EQ(dump_compact(out.value).find("key-1"), std::string::npos);

    const fs::path record = home / "systems" / "s1" / "orvane_gateway.json";
    EXPECT_EQ(slurp(record),
              "{\n  \"gateway_url\": \"http://gw\",\n  \"system_id\": \"s1\",\n  \"domain\": "
              "\"x.io\",\n  \"scope\": \"agent\"\n}\n");
    EXPECT_EQ(mode_of(record), 0600u);
    EXPECT_EQ(slurp(profile / ".pelquorix"),
              "{\n  \"system_id\": \"s1\",\n  \"email\": \"a@x.io\"\n}\n");

    // A second activation keeps the record byte for byte.
    const std::string kept = slurp(record);
    Json again = kAnswer;
    again["email_address"] = "b@y.io";
    (void)activate("b@y.io", "http://other", host, again);
    EXPECT_EQ(slurp(record), kept);
}

TEST_F(Activate, TheAnswersAddressIsNormalisedAndWins) {
    Json answer = kAnswer;
    answer["email_address"] = "  Alice@Example.COM ";
    const Outcome out = run(answer, "someone@else.io");
    EXPECT_EQ(out.value["email"], "alice@example.com");
    EXPECT_EQ(out.value["email_address"], "alice@example.com");
    const fs::path path = binding_path("s1", "alice_example.com");
    EXPECT_EQ(json_of(path)["email"], "alice@example.com");
    EXPECT_EQ(json_of(path)["agent_id"], "alice");
    EXPECT_EQ(json_of(profile / ".pelquorix")["email"], "alice@example.com");
}

// The address is split at its first "@", so "a@b@c" gives agent "a" and domain "b@c". Without an
// "@" the whole text is the agent and the domain is empty.
TEST_F(Activate, AddressParts) {
    struct Case {
        const char* answered;  // nullptr: the answer names no address
        const char* email;
        const char* agent_id;
        const char* domain;
    } cases[] = {
        {nullptr, "a@x.io", "a", "x.io"},
        {"a@b@c", "a@b@c", "a", "b@c"},
        {"plain", "plain", "plain", ""},
    };
    for (const auto& c : cases) {
        Json answer = {{"raw_key", "k"}, {"system_id", "s1"}, {"status", 200}};
        if (c.answered) answer["email_address"] = c.answered;
        const Outcome out = run(answer);
        ASSERT_TRUE(out.added) << c.email;
        EXPECT_EQ((*out.added)["email"], c.email);
        EXPECT_EQ((*out.added)["agent_id"], c.agent_id);
        EXPECT_EQ((*out.added)["domain"], c.domain);
    }
}

// Blank host facts and blank or null answer members are left out of the binding instead of being
// stored empty. The status 201 also shows that a success need not be 200.
TEST_F(Activate, OptionalKeys) {
    host.agent_system_id = " ";
    host.workspace_path = "";
    host.profile_dir = "  ";
    Json answer = {{"raw_key", "k"},
                   {"system_id", "s1"},
                   {"expires_at", nullptr},
                   {"manager_address", "   "},
                   {"status", 201}};
    Outcome out = run(answer);
    ASSERT_TRUE(out.added);
    EXPECT_EQ(keys_of(*out.added),
              "agent_id,email,gateway_url,domain,system_id,api_key,binding_source,activated_at");
    // The reply keeps what the binding drops: a null expires_at stays null here, and an absent one
    // becomes an empty string below.
    EXPECT_TRUE(out.value["expires_at"].is_null());
    EXPECT_EQ(out.value["manager_address"], "");
    EXPECT_EQ(out.value["pointer_written"], false);
    EXPECT_EQ(out.value["pointer_path"], "");

    answer.erase("expires_at");
    out = run(answer);
    EXPECT_EQ(out.value["expires_at"], "");
    // expires_at of any kind is copied as it is.
    answer["expires_at"] = {{"days", 3}};
    out = run(answer);
    EXPECT_EQ((*out.added)["expires_at"], (Json{{"days", 3}}));
}

// Covers no answer, a refusal, a blank key on status 200, and a key and a status of the wrong
// type. A case with a null `want` gets only the common checks in the loop, and its details follow
// after it.
TEST_F(Activate, FailuresWriteNothing) {
    struct Case {
        Json answer;
        const char* want;
    } cases[] = {
        {{{"status", 0}},
         R"j({"success":false,"error_code":"NETWORK","error":"activation failed (status 0)",)j"
         R"("hint":"gateway unreachable; retry later","retryable":true,"status":0})"},
        {{{"error", "already active"}, {"status", 409}}, nullptr},
        {{{"raw_key", "   "}, {"status", 200}}, nullptr},
        {{{"raw_key", 5}, {"status", "400"}}, nullptr},
    };
    for (const auto& c : cases) {
        const Outcome out = run(c.answer);
        if (c.want) {
            EXPECT_EQ(dump_compact(out.value), c.want);
        }
        EXPECT_EQ(out.value["success"], false);
        EXPECT_FALSE(out.added);
        EXPECT_FALSE(out.unsaved);
    }
    EXPECT_EQ(run(cases[1].answer).value["error_code"], "ADDRESS_ACTIVE");
    EXPECT_EQ(run(cases[1].answer).value["error"], "already active");
    // Status 200 without a usable key is still a failure. It has no row of its own, so it falls to
    // the general gateway error.
    EXPECT_EQ(run(cases[2].answer).value["error_code"], "GATEWAY_ERROR");
    EXPECT_EQ(run(cases[2].answer).value["error"], "activation failed (status 200)");
    // A status that is not an integer counts as 0.
    EXPECT_EQ(run(cases[3].answer).value["error_code"], "NETWORK");
    // Checked after all the runs, so none of them may have created even an empty directory.
    EXPECT_FALSE(fs::exists(home / "systems"));
    EXPECT_FALSE(fs::exists(profile));

    // The same status 0 as the first case, but not_sent turns the reply into one that must not be
    // retried.
    const Outcome refused =
        run({{"status", 0}, {"error", "only http and https URLs are fetched"}, {"not_sent", true}});
    EXPECT_EQ(refused.value["retryable"], false);
    EXPECT_EQ(refused.value["error"], "only http and https URLs are fetched");
}

// By now the code is spent, so losing the key would lose the address. Each failure must return the
// complete binding in `unsaved` and leave `added` empty, since nothing became active on disk.
TEST_F(Activate, AnUnstorableBindingIsHandedBackNotLost) {
    const std::string not_written = "the activation succeeded but the binding could not be written";
    // None of these can serve as the name of one directory: they are empty, dots only, or contain
    // a separator.
    for (const char* system_id : {"..", ".", "", "a/b", "../../escape"}) {
        Json answer = kAnswer;
        answer["system_id"] = system_id;
        const Outcome out = run(answer);
        EXPECT_EQ(dump_compact(out.value),
                  R"({"success":false,"action":"bind","reason":"persist-failed","error":")" +
                      not_written + R"(","email":"a@x.io"})")
            << system_id;
        EXPECT_FALSE(out.added);
        ASSERT_TRUE(out.unsaved) << system_id;
        EXPECT_EQ((*out.unsaved)["api_key"], "key-1");
        EXPECT_EQ((*out.unsaved)["system_id"], system_id);
    }
    EXPECT_FALSE(fs::exists(home / "systems"));
    // Seen from home/systems, "../../escape" leads to a place beside the home, so this would catch
    // a system id used as a path without a check.
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(profile));

    // A binding directory that cannot be made: the systems path is a file.
    spit(home / "systems", "file");
    // Here the system id is fine and the filesystem is what fails. The key must come back all the
    // same, and no pointer may name a binding that doesn't exist.
    const Outcome blocked = run(kAnswer);
    EXPECT_EQ(blocked.value["reason"], "persist-failed");
    ASSERT_TRUE(blocked.unsaved);
    EXPECT_EQ((*blocked.unsaved)["api_key"], "key-1");
    EXPECT_FALSE(fs::exists(profile));
}

// Shows when an existing file may be overwritten: not while it holds another address's key, but
// freely for the same address or when its key is blank.
TEST_F(Activate, NeverReplacesAnotherAddressesKey) {
    // "a+x.io" and "a_x.io" share one directory name.
    const fs::path path = binding_path("s1", "a_x.io");
    plant(path, {{"email", "a+x.io"}, {"api_key", "theirs"}});
    Json answer = kAnswer;
    answer["email_address"] = "a_x.io";
    const Outcome out = run(answer);
    EXPECT_EQ(out.value["reason"], "persist-failed");
    ASSERT_TRUE(out.unsaved);
    EXPECT_EQ(json_of(path)["api_key"], "theirs");

    // The same address, or a keyless binding, is replaced as a re-activation.
    plant(path, {{"email", " A_X.io"}, {"api_key", "old"}, {"paused", true}});
    EXPECT_EQ(run(answer).value["reason"], "activated");
    EXPECT_EQ(json_of(path)["api_key"], "key-1");
    EXPECT_FALSE(json_of(path).contains("paused"));
    // This binding belongs to the other address, but its key is only a blank, so replacing it
    // loses nothing.
    plant(path, {{"email", "a+x.io"}, {"api_key", " "}});
    EXPECT_EQ(run(answer).value["reason"], "activated");
}

}  // namespace
