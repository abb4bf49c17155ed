/*
 * Drives whole requests through lifecycle(), from raw action and address to the reply, with real
 * files and a scripted gateway. A request is normalised and checked first, then the binding is
 * looked up under home/systems, and only a bind with a code and no usable binding reaches the
 * gateway. The JSON reply is in Outcome::value; `added`, `removed` and `unsaved` carry whole
 * bindings beside it, because the reply must not show a key. Tests compare the reply's text or key
 * order, then the files, and check the recorded gateway calls to prove that a refusal used up no
 * code.
 */
#include "tools/address/lifecycle.hpp"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "store/binding.hpp"
#include "store/layout.hpp"
#include "tools/address/tests/lifecycle_fixture.hpp"

namespace {

using namespace orvane_tools::address;
using namespace tools_test;
using orvane_base::dump_compact;
using orvane_store::binding::BindingFile;

// An activation that records its calls and answers from a script.
class FakeActivation : public Activation {
  public:
    // Owns its strings, because activate receives views that need not outlive the call.
    struct Call {
        std::string code, email, gateway_url, agent_system_id, workspace_path;
    };
    // Returned for every call until a test replaces it, so two binds in a row get the same key and
    // system.
    Json answer = {{"status", 0}};
    std::vector<Call> calls;

    Json activate(std::string_view code, std::string_view email, std::string_view gateway_url,
                  std::string_view agent_system_id, std::string_view workspace_path) override {
        calls.push_back({std::string(code), std::string(email), std::string(gateway_url),
                         std::string(agent_system_id), std::string(workspace_path)});
        return answer;
    }
};

// Supplies a host that is complete except for a gateway address and an address model; a test
// changes just the field it is about.
class Lifecycle : public Home {
  protected:
    void SetUp() override {
        Home::SetUp();
        // `home` is set by Home::SetUp, so the host can be filled only after it.
        host.home = home;
        host.profile_dir = profile.string();
        host.agent_system_id = "asid_1";
        // The blanks are deliberate: the activation test expects "/ws" to reach the gateway.
        host.workspace_path = " /ws ";
        // A fixed time lets the refusal record be compared as exact text.
        host.now = "2026-01-02T03:04:05";
    }
    // Takes std::string rather than const char* so that an address with a NUL inside arrives
    // whole. Without a code and gateway a bind can only use what is on disk.
    Outcome run(std::string action, std::string email, std::string code = "",
                std::string gateway = "") {
        return lifecycle(
            Request{std::move(action), std::move(email), std::move(code), std::move(gateway)}, host,
            gateway_double);
    }
    fs::path bound(const std::string& system, const std::string& email, bool paused = false,
                   const std::string& key = "k-1") {
        const fs::path path = binding_path(system, orvane_store::layout::address_dir_name(email));
        Json b = {{"email", email}, {"api_key", key}, {"system_id", system}};
        if (paused) b["paused"] = true;
        plant(path, b);
        return path;
    }
    fs::path log_file(const std::string& id) const {
        return home / "logs" / ("orvane-" + id + ".log");
    }
    Host host;
    FakeActivation gateway_double;
};

TEST_F(Lifecycle, ActionAndAddressAreNormalised) {
    const fs::path path = bound("s1", "a@x.io");
    const Outcome out = run(" PAUSE ", "  A@X.io ");
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":true,"reason":"paused","path":")j" + path.string() +
            R"j(","action":"pause","email":"a@x.io","note":"receiving stopped locally; the cloud key is untouched )j"
            "\u2014 resume to continue\"}");
    EXPECT_EQ(json_of(path)["paused"], true);
    // A pause hands over no binding in either direction; the caller learns of it from the reply
    // alone.
    EXPECT_FALSE(out.added);
    EXPECT_FALSE(out.removed);
}

TEST_F(Lifecycle, RefusalsBeforeAnyFileIsRead) {
    // The second row lacks both action and address and still gets "bad-action", so the action is
    // checked first. The third shows the action echoed after trimming and lowering.
    struct Case {
        const char* action;
        const char* email;
        const char* want;
    } cases[] = {
        {"delete", "a@x.io",
         R"j({"success":false,"action":"delete","reason":"bad-action","error":"action must be one of bind|pause|resume|unbind|move"})j"},
        {"", "",
         R"j({"success":false,"action":"","reason":"bad-action","error":"action must be one of bind|pause|resume|unbind|move"})j"},
        {" Unbind", "  ",
         R"j({"success":false,"action":"unbind","reason":"missing-email","error":"email is required )j"
         "\u2014 the mailbox this acts on\"}"},
    };
    for (const auto& c : cases) {
        // A code and a gateway are passed so that a request could have gone out, which gives the
        // empty call list below its meaning.
        const Outcome out = run(c.action, c.email, "code-1", "http://gw");
        EXPECT_EQ(dump_compact(out.value), c.want);
    }
    EXPECT_TRUE(gateway_double.calls.empty());
}

TEST_F(Lifecycle, NotBoundNamesAnArchive) {
    // The same answer is expected from all four actions, with just the action name differing.
    for (const char* action : {"pause", "resume", "unbind", "move"}) {
        EXPECT_EQ(
            dump_compact(run(action, "a@x.io").value),
            std::string(R"j({"success":false,"action":")j") + action +
                R"j(","reason":"not-bound","error":"no active local binding for a@x.io","email":"a@x.io"})j");
    }
    // The archive holds no address at all: its presence under the directory name is enough to add
    // the hint.
    spit(binding_path("s1", "a_x.io").string() + ".unbound", "{}");
    EXPECT_EQ(run("resume", "a@x.io").value["error"],
              "no active local binding for a@x.io (an archived binding exists \u2014 use bind to "
              "restore it)");
}

TEST_F(Lifecycle, MoveAlwaysNeedsANewCode) {
    const fs::path path = bound("s1", "a@x.io");
    const std::string before = slurp(path);
    Outcome out = run("move", "a@x.io");
    EXPECT_EQ(keys_of(out.value), "success,action,reason,email,error,system_id,workspace_path");
    EXPECT_EQ(out.value["reason"], "re-activation-required");
    EXPECT_EQ(out.value["system_id"], "s1");
    EXPECT_EQ(out.value["workspace_path"], "");
    // A binding without a workspace_path is described as "(no anchor)", while the reply's own
    // field is an empty string.
    EXPECT_EQ(out.value["error"],
              "this address is bound to (no anchor) and the gateway keeps that anchor; moving it "
              "requires re-activation (a new address code) \u2014 editing the binding locally "
              "only makes the pull fail with anchor_mismatch");
    EXPECT_EQ(slurp(path), before);

    // A number as system_id is handed back as a number, and the blanks around the workspace path
    // are dropped.
    plant(path, {{"email", "a@x.io"}, {"workspace_path", " /w1 "}, {"system_id", 7}});
    out = run("move", "a@x.io");
    // The blank after /w1 belongs to the sentence; an untrimmed path would put two blanks before
    // it.
    EXPECT_TRUE(out.value["error"].get<std::string>().starts_with("this address is bound to /w1 "));
    EXPECT_EQ(out.value["system_id"], 7);
    EXPECT_EQ(out.value["workspace_path"], "/w1");
    plant(path, {{"email", "a@x.io"}});
    // A missing system_id becomes null, so the key is still in the reply.
    EXPECT_TRUE(run("move", "a@x.io").value["system_id"].is_null());
}

TEST_F(Lifecycle, ResumeHandsBackTheBindingAsItNowIs) {
    const fs::path path = bound("s1", "a@x.io", true);
    Outcome out = run("resume", "a@x.io");
    EXPECT_EQ(out.value["reason"], "resumed");
    ASSERT_TRUE(out.added);
    // `added` must equal the file after the change, so a caller that starts receiving from it does
    // not see the old pause.
    EXPECT_EQ(*out.added, json_of(path));
    EXPECT_FALSE(out.added->contains("paused"));
    out = run("resume", "a@x.io");
    EXPECT_EQ(out.value["reason"], "already-active");
    // Nothing changed on disk this time, so there is no binding to hand over.
    EXPECT_FALSE(out.added);
}

TEST_F(Lifecycle, UnbindArchivesAndClearsThePointer) {
    const fs::path path = bound("s1", "a@x.io");
    // Read before the call, because the active file is gone afterwards.
    const Json binding = json_of(path);
    spit(profile / ".pelquorix", R"j({"system_id":"s1","email":"a@x.io"})j");
    const Outcome out = run("unbind", "a@x.io");
    // The pointer keys follow the archive result and are there only because the rename succeeded;
    // compare the failed unbind below.
    EXPECT_EQ(keys_of(out.value),
              "success,reason,path,archived,action,email,pointer_cleared,pointer_path,note");
    EXPECT_EQ(out.value["archived"], path.string() + ".unbound");
    EXPECT_EQ(out.value["pointer_cleared"], true);
    EXPECT_EQ(out.value["pointer_path"], (profile / ".pelquorix").string());
    EXPECT_FALSE(fs::exists(profile / ".pelquorix"));
    ASSERT_TRUE(out.removed);
    // The binding as it was before the move, so the caller knows which one to stop using.
    EXPECT_EQ(*out.removed, binding);
    EXPECT_FALSE(out.added);
    EXPECT_EQ(json_of(path.string() + ".unbound"), binding);
}

TEST_F(Lifecycle, AFailedUnbindLeavesThePointer) {
    const fs::path path = bound("s1", "a@x.io");
    // A directory with content at the archive path makes the rename fail.
    fs::create_directories(path.string() + ".unbound/x");
    spit(profile / ".pelquorix", R"j({"system_id":"s1","email":"a@x.io"})j");
    const Outcome out = run("unbind", "a@x.io");
    // `detail` takes the place of the pointer keys and the note.
    EXPECT_EQ(keys_of(out.value), "success,reason,path,archived,action,email,detail");
    EXPECT_EQ(out.value["reason"], "rename-failed");
    EXPECT_FALSE(out.removed);
    // The pointer may go only after the archive is done: the address is still bound here, and
    // clearing first would leave a binding that no pointer names.
    EXPECT_TRUE(fs::exists(profile / ".pelquorix"));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(Lifecycle, BindWithAKeyCallsNothing) {
    const fs::path path = bound("s1", "a@x.io", true);
    // Both code and gateway are usable, so the stored key alone prevents the call.
    const Outcome out = run("bind", "A@x.io", "code-1", "http://gw");
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":true,"action":"bind","reason":"already_bound","email":"a@x.io","system_id":"s1","path":")j" +
            path.string() + R"j(","gateway_calls":0,"pointer_written":true,"pointer_path":")j" +
            (profile / ".pelquorix").string() +
            R"j(","note":"binding already carries a key )j"
            "\u2014 nothing was called, no code was consumed, the key is untouched\"}");
    EXPECT_TRUE(gateway_double.calls.empty());
    EXPECT_FALSE(out.added);
    // An existing key makes bind leave the file alone, including its pause; resuming is a separate
    // action.
    EXPECT_EQ(json_of(path)["paused"], true);
    // The pointer is written even though the binding did not change, so bind also repairs a
    // missing pointer.
    EXPECT_EQ(json_of(profile / ".pelquorix")["email"], "a@x.io");
}

TEST_F(Lifecycle, BindWithoutACodeRestores) {
    // A keyless active binding does not count as bound.
    const fs::path path = bound("s1", "a@x.io", false, " ");
    // The archive has the real key and a pause. Restoring it replaces the keyless file, as both
    // belong to the same address.
    plant(path.string() + ".unbound",
          {{"email", "a@x.io"}, {"api_key", "k-9"}, {"system_id", "s1"}, {"paused", true}});
    const Outcome out = run("bind", "a@x.io");
    EXPECT_EQ(keys_of(out.value),
              "success,action,reason,email,system_id,path,gateway_calls,pointer_written,"
              "pointer_path");
    EXPECT_EQ(out.value["reason"], "restored");
    EXPECT_EQ(out.value["path"], path.string());
    EXPECT_EQ(out.value["pointer_written"], true);
    ASSERT_TRUE(out.added);
    // The pause is gone from both the returned binding and the file: bind without a code brings an
    // address back ready to receive.
    EXPECT_EQ(*out.added, (Json{{"email", "a@x.io"}, {"api_key", "k-9"}, {"system_id", "s1"}}));
    EXPECT_EQ(json_of(path), *out.added);
    EXPECT_TRUE(gateway_double.calls.empty());
}

TEST_F(Lifecycle, ARestoreThatFailsSaysWhy) {
    const fs::path path = binding_path("s1", "a_x.io");
    // The archive is found by directory name and refused by the address inside it, which is why
    // the reason is not "not-bound".
    plant(path.string() + ".unbound", {{"email", "b@x.io"}});
    Outcome out = run("bind", "a@x.io");
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":false,"action":"bind","reason":"email-mismatch","email":"a@x.io","path":")j" +
            path.string() + "\"}");
    EXPECT_FALSE(out.added);

    plant(path.string() + ".unbound", {{"email", "a@x.io"}});
    // Another address in the same directory. Replacing this file would destroy its key, so the
    // restore has to give way.
    plant(path, {{"email", "a+x.io"}, {"api_key", "theirs"}});
    out = run("bind", "a@x.io");
    // `detail` appears here because a rename was refused; the address mismatch above has none.
    EXPECT_EQ(keys_of(out.value), "success,action,reason,email,path,detail");
    EXPECT_EQ(out.value["detail"], "entity already exists");
    EXPECT_EQ(json_of(path)["api_key"], "theirs");
}

TEST_F(Lifecycle, BindWithACodeActivates) {
    // Even with an archive at hand, a code means activation, not a restore.
    plant(binding_path("s1", "a_x.io").string() + ".unbound", {{"email", "a@x.io"}});
    // The system in the answer decides the directory, so the new binding goes to s2 although the
    // archive is in s1.
    gateway_double.answer = {{"raw_key", "new-key"}, {"system_id", "s2"}, {"status", 200}};
    host.env_gateway_url = "  http://env-gw/  ";
    // The blank gateway argument counts as missing, so the host's environment value is used,
    // trimmed but with its final slash kept.
    const Outcome out = run("bind", " A@X.IO ", "  code-1 ", " ");
    // ASSERT, since the next line indexes the first call.
    ASSERT_EQ(gateway_double.calls.size(), 1u);
    const auto& call = gateway_double.calls[0];
    EXPECT_EQ(call.code, "code-1");
    EXPECT_EQ(call.email, "a@x.io");
    EXPECT_EQ(call.gateway_url, "http://env-gw/");
    EXPECT_EQ(call.agent_system_id, "asid_1");
    EXPECT_EQ(call.workspace_path, "/ws");
    EXPECT_EQ(out.value["reason"], "activated");
    ASSERT_TRUE(out.added);
    EXPECT_EQ((*out.added)["gateway_url"], "http://env-gw/");
    // The answer's raw_key is stored under the name api_key.
    EXPECT_EQ(json_of(binding_path("s2", "a_x.io"))["api_key"], "new-key");
    // The archive of the other system is left alone.
    EXPECT_TRUE(fs::exists(binding_path("s1", "a_x.io").string() + ".unbound"));

    (void)run("bind", "b@x.io", "c", "http://asked");
    // A gateway given in the request wins over the environment value, which is still set.
    EXPECT_EQ(gateway_double.calls.back().gateway_url, "http://asked");
}

TEST_F(Lifecycle, BindNeedsACodeAndAGateway) {
    // With no code and nothing on disk there is nothing to try, so the reply says that a retry
    // will not help.
    Outcome out = run("bind", "a@x.io");
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":false,"action":"bind","reason":"not-bound","error_code":"NO_ACTIVATION_CONTEXT","error":"no local binding (active or archived) for this address and no activation code given","hint":"binding happens during install; nothing to do in this conversation","retryable":false,"email":"a@x.io"})j");
    // The code is there, but the gateway is blank and the host has no environment value either.
    out = run("bind", "a@x.io", "code-1", "  ");
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":false,"action":"bind","reason":"gateway-url-required","error":"gateway_url is required for cloud activation (or set ORVANE_GW_URL)","email":"a@x.io"})j");
    EXPECT_TRUE(gateway_double.calls.empty());
}

TEST_F(Lifecycle, SingleAddressHostRefusesASecondAddress) {
    bound("s1", "a@x.io", true);  // paused: not active
    bound("s1", "b@x.io");
    bound("s2", "c@x.io");
    bound("s2", "b@x.io");  // counted once
    // Has a key but no address to name, so it is not counted.
    plant(binding_path("s2", "blank"), {{"email", " "}, {"api_key", "k"}});
    bound("s3", "d@x.io");  // the address itself is bound too
    host.address_model = "single";
    // Trimmed, then each slash, backslash and blank becomes "_": the log file is named for
    // as_id_x_y and cannot leave the logs directory.
    host.agent_system_id = " as/id\\x y ";
    const Outcome out = run("bind", "d@x.io", "secret-code", "http://gw");
    // Of the five addresses planted, b and c remain: a is paused, the blank one has no name and d
    // is the one asked for. d already has a key, yet the refusal comes before the "already_bound"
    // answer.
    EXPECT_EQ(
        dump_compact(out.value),
        R"j({"success":false,"action":"bind","reason":"second-address","error_code":"SINGLE_ADDRESS_HOST","failed":"wake","error":"this host holds a single active address (b@x.io); unbind it before binding d@x.io )j"
        "\u2014"
        R"j( no activation code was consumed","hint":"unbind the current mailbox first, or run on a multi-address host; the activation code was NOT consumed","retryable":false,"email":"d@x.io","existing_email":"b@x.io","existing_emails":["b@x.io","c@x.io"]})j");
    EXPECT_TRUE(gateway_double.calls.empty());
    // One line with the host's fixed time. It names the first existing address only, while the
    // reply lists them all.
    EXPECT_EQ(
        slurp(log_file("as_id_x_y")),
        R"j({"ts":"2026-01-02T03:04:05","src":"kernel","success":false,"event":"orvane-address-refused","action":"bind","reason":"second-address","error_code":"SINGLE_ADDRESS_HOST","failed":"wake","retryable":false,"email":"d@x.io","existing_email":"b@x.io","address_model":"single"})j"
        "\n");
    // The log outlives the call, so the activation code must not be written to it.
    EXPECT_EQ(slurp(log_file("as_id_x_y")).find("secret-code"), std::string::npos);

    // Only the exact word makes a single-address host.
    for (const char* model : {"Single", " single", "multi", ""}) {
        host.address_model = model;
        EXPECT_EQ(run("bind", "d@x.io", "c", "http://gw").value["reason"], "already_bound")
            << model;
    }
}

TEST_F(Lifecycle, TheRefusalRecordFallsBackToStandardError) {
    bound("s1", "b@x.io");
    host.address_model = "single";
    host.agent_system_id = "  ";
    // A plain file where the logs directory belongs makes the record impossible to save.
    spit(home / "logs", "a file, not a directory");
    testing::internal::CaptureStderr();
    Outcome out = run("bind", "a@x.io", "c", "http://gw");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.value["reason"], "second-address");
    EXPECT_TRUE(err.starts_with(R"j({"ts":"2026-01-02T03:04:05","src":"kernel")j")) << err;
    // The last key and the line feed show that the record reached standard error complete.
    EXPECT_TRUE(err.ends_with("\"address_model\":\"single\"}\n")) << err;

    // A blank home is no home: it is refused before the check, so no record
    // lands under the current directory, nor on standard error.
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir / "cwd");
    fs::current_path(dir / "cwd");
    host.home = " ";
    fs::create_directories(dir / "cwd" / " " / "systems");
    // If the blank home were used as a relative path, this binding would cause a second-address
    // refusal and a record.
    plant(dir / "cwd" / " " / "systems" / "s1" / "b_x.io" / "pelquorix.json",
          {{"email", "b@x.io"}, {"api_key", "k"}});
    testing::internal::CaptureStderr();
    out = run("bind", "a@x.io", "c", "http://gw");
    err = testing::internal::GetCapturedStderr();
    // Put back before the checks, because the working directory is shared by every test in the
    // process.
    fs::current_path(cwd);
    EXPECT_EQ(out.value["reason"], "missing-home");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(dir / "cwd" / "logs"));
    EXPECT_FALSE(fs::exists(dir / "cwd" / " " / "logs"));
}

// Every path of the tool lies under the home: a blank one is refused for
// every action, before a file is read or written and before any request.
TEST_F(Lifecycle, ABlankHomeIsRefusedBeforeAnyFileOrRequest) {
    const fs::path cwd = fs::current_path();
    const fs::path work = dir / "cwd";
    fs::create_directories(work);
    // Bindings that a blank home would reach from the working directory.
    for (const char* blank : {"", "   ", "\u3000", " \t\n"}) {
        // An empty name adds no level, so the first binding lies directly under work/systems; the
        // others lie in directories named by the blanks. U+3000 is the ideographic space, which
        // counts as blank too.
        plant(work / blank / "systems" / "s1" / "a_x.io" / "pelquorix.json",
              {{"email", "a@x.io"}, {"api_key", "k"}});
    }
    // An answer that would activate, so a request sent by mistake would leave a new binding behind
    // as well.
    gateway_double.answer = {{"raw_key", "key-1"}, {"system_id", "s1"}, {"status", 200}};
    // Taken after planting, so any later difference comes from the calls.
    const auto before = tree_of(work);
    fs::current_path(work);
    for (const char* blank : {"", "   ", "\u3000", " \t\n"}) {
        host.home = blank;
        for (const char* action : {"bind", "pause", "resume", "unbind", "move"}) {
            // The address is usable and comes back normalised in the refusal, so the home alone is
            // at fault.
            const Outcome out = run(action, " A@x.io", "code-1", "http://gw");
            EXPECT_EQ(dump_compact(out.value),
                      std::string(R"j({"success":false,"action":")j") + action +
                          R"j(","reason":"missing-home","error":"home is required )j"
                          "\u2014 the agent home that holds the bindings\",\"email\":\"a@x.io\"}")
                << action;
            EXPECT_FALSE(out.added);
            EXPECT_FALSE(out.removed);
            EXPECT_FALSE(out.unsaved);
        }
    }
    fs::current_path(cwd);
    EXPECT_TRUE(gateway_double.calls.empty());
    EXPECT_EQ(tree_of(work), before);
}

TEST_F(Lifecycle, TracesTakeTheFirstSystemOfEachKind) {
    // s2 is planted before s1, so the expected s1 shows that the order is by system name, not by
    // creation.
    bound("s2", "a@x.io");
    plant(binding_path("s1", "a_x.io"), {{"email", " A@X.io"}, {"api_key", "k"}});
    // An archive is recognised by its path alone, whereas an active binding must parse: the broken
    // s0 sorts first and is passed over.
    spit(binding_path("s3", "a_x.io").string() + ".unbound", "not even JSON");
    spit(binding_path("s0", "a_x.io"), "{broken");
    const Traces found = traces(home, " a@X.io");
    ASSERT_TRUE(found.active);
    EXPECT_EQ(found.active->path, binding_path("s1", "a_x.io"));
    ASSERT_TRUE(found.archived);
    EXPECT_EQ(*found.archived, binding_path("s3", "a_x.io").string() + ".unbound");
    // A home that does not exist gives empty traces rather than an error.
    EXPECT_FALSE(traces(home / "nowhere", "a@x.io").active);
}

TEST_F(Lifecycle, HostileAddressesStayInsideTheHome) {
    // Far longer than a file name may be, so the directory name has to be shortened.
    const std::string long_address(4000, 'a');
    // The length is given because a construction from the literal alone would stop at the NUL
    // after "n".
    const std::string nul_address = std::string("n\0ul@x.io", 9);
    for (const std::string& email : {std::string(".."), std::string("../../etc"),
                                     std::string("a/b@x.io"), nul_address, long_address}) {
        gateway_double.answer = {{"raw_key", "key-xyz"}, {"system_id", "s1"}, {"status", 200}};
        const Outcome out = run("bind", email, "code\r\n1", "http://gw");
        // Prints the size, as the address itself may hold a NUL or thousands of characters.
        EXPECT_EQ(out.value["reason"], "activated") << email.size();
        ASSERT_TRUE(out.added);
        const std::string text = dump_compact(out.value);
        EXPECT_EQ(text.find("key-xyz"), std::string::npos);
        // The reply must not contain the code, nor even the word, so a key such as error_code
        // would fail here too.
        EXPECT_EQ(text.find("code"), std::string::npos);
        // The order matters: unbind comes last and leaves the archive that the bind without a code
        // restores.
        for (const char* action : {"pause", "resume", "unbind"}) {
            EXPECT_TRUE(run(action, email).value["success"].get<bool>()) << action;
        }
        EXPECT_EQ(run("bind", email).value["reason"], "restored");
    }
    // "a\0b@x.io" shares the directory of "a/b@x.io", whose key stays.
    gateway_double.answer = {{"raw_key", "key-2"}, {"system_id", "s1"}, {"status", 200}};
    const Outcome clash = run("bind", std::string("a\0b@x.io", 8), "code-2", "http://gw");
    // The gateway had already issued the key when the write was refused.
    EXPECT_EQ(clash.value["reason"], "persist-failed");
    // The new key is handed back here because it was not stored; dropping it would lose a key the
    // code has already paid for.
    ASSERT_TRUE(clash.unsaved);
    EXPECT_EQ((*clash.unsaved)["api_key"], "key-2");
    EXPECT_EQ(json_of(binding_path("s1", "a_b_x.io"))["email"], "a/b@x.io");
    // Nothing outside home/systems and the profile.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir))
        top.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"home", "profile"}));
    for (const auto& entry : fs::directory_iterator(home / "systems" / "s1")) {
        // 255 bytes is the usual limit for one file name, which the address of 4000 characters
        // would exceed.
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
}

TEST_F(Lifecycle, PlantedAndBrokenBindingFiles) {
    // A link to another address's binding is not that address's binding here.
    const fs::path other = bound("s1", "b@x.io");
    fs::create_directories(binding_path("s1", "a_x.io").parent_path());
    fs::create_symlink(other, binding_path("s1", "a_x.io"));
    EXPECT_EQ(run("pause", "a@x.io").value["reason"], "not-bound");
    EXPECT_FALSE(json_of(other).contains("paused"));
    // Broken and malformed files are passed over, not fatal.
    fs::create_directories(binding_path("s1", "c_x.io").parent_path());
    fs::create_symlink(dir / "missing", binding_path("s1", "c_x.io"));
    spit(binding_path("s2", "d_x.io"), "[1,2");
    EXPECT_EQ(run("unbind", "c@x.io").value["reason"], "not-bound");
    EXPECT_EQ(run("bind", "d@x.io").value["reason"], "not-bound");
    // A FIFO where a binding, an archive or the pointer belongs is never waited on.
    for (const fs::path& fifo :
         {binding_path("s1", "f_x.io"),
          fs::path(binding_path("s2", "f_x.io").string() + ".unbound"), profile / ".pelquorix"}) {
        fs::create_directories(fifo.parent_path());
        // Opening a FIFO to read blocks until a writer comes, so a plain open would hang the test
        // instead of failing it.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    EXPECT_EQ(run("pause", "f@x.io").value["reason"], "not-bound");
    EXPECT_EQ(run("bind", "f@x.io").value["reason"], "not-bound");
    // A real binding in a later system: unbind has to pass over the FIFO in s1 to reach it.
    plant(binding_path("s3", "f_x.io"), {{"email", "f@x.io"}, {"api_key", "k"}});
    const Outcome unbound = run("unbind", "f@x.io");
    EXPECT_EQ(unbound.value["reason"], "archived");
    // The pointer is a FIFO too, so it is not cleared, but the unbind still succeeds.
    EXPECT_EQ(unbound.value["pointer_cleared"], false);
    host.address_model = "single";
    EXPECT_EQ(run("bind", "e@x.io", "c", "http://gw").value["existing_emails"], (Json{"b@x.io"}));
}

TEST_F(Lifecycle, CallsOnOneAddressDoNotUndoEachOther) {
    // The outcome depends on timing, so the race is run many times to meet both orders.
    for (int round = 0; round < 40; ++round) {
        const fs::path path = bound("s1", "a@x.io");
        std::error_code ec;
        // The archive of the previous round would break the check that exactly one file exists.
        fs::remove(path.string() + ".unbound", ec);
        // Written by one thread and read after both joins, so it needs no lock.
        Outcome unbound;
        std::thread pauser([&] { (void)run("pause", "a@x.io"); });
        std::thread unbinder([&] { unbound = run("unbind", "a@x.io"); });
        pauser.join();
        unbinder.join();
        if (unbound.value["reason"] == "archived") {
            // The unbind that was reported stays done.
            EXPECT_FALSE(fs::exists(path)) << round;
        }
        // If the pause comes first, the paused file is archived; if the unbind does, the pause
        // finds nothing bound. A pause that read before the rename and wrote after it would bring
        // the active file back, and both would exist.
        EXPECT_TRUE(fs::exists(path) != fs::exists(path.string() + ".unbound")) << round;
    }
}

}  // namespace
