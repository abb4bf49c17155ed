/*
 * Builds the JSON replies of the address tool from values the callers pass in, without touching
 * files or the network. Keys appear in the order they are assigned, so moving an assignment
 * changes the reply. Small shared builders cover the bind successes and the pause and resume pair.
 * The activation failures differ mainly in whether the agent may retry. No builder is given a key
 * or a code, so neither can be put in by its own field.
 */
#include "tools/address/replies.hpp"

#include "tools/reply.hpp"

namespace orvane_tools::address {

namespace {

// Common shape of the two bind successes that need no gateway, which is why gateway_calls is fixed
// at 0. An activation reports 1 and is not built here.
Json bind_success(std::string_view reason, std::string_view email, std::string_view system_id,
                  std::string_view path, bool pointer_written, std::string_view pointer_path) {
    Json out = reply::for_action(true, "bind", reason);
    out["email"] = email;
    out["system_id"] = system_id;
    out["path"] = path;
    out["gateway_calls"] = 0;
    out["pointer_written"] = pointer_written;
    out["pointer_path"] = pointer_path;
    return out;
}

// `done` is the reason word that means the state really changed. A success with another reason
// gets no note, as the note would claim a change that didn't happen.
Json pause_like(std::string_view action, std::string_view done, std::string_view note,
                std::string_view email, bool success, std::string_view reason,
                std::string_view path) {
    Json out = reply::outcome(success);
    out["reason"] = reason;
    out["path"] = path;
    out["action"] = action;
    out["email"] = email;
    if (success && reason == done) out["note"] = note;
    return out;
}

}  // namespace

Json already_bound(std::string_view email, std::string_view system_id, std::string_view path,
                   bool pointer_written, std::string_view pointer_path) {
    Json out = bind_success("already_bound", email, system_id, path, pointer_written, pointer_path);
    out["note"] =
        "binding already carries a key \u2014 nothing was called, no code was consumed, the key "
        "is untouched";
    return out;
}

Json restored(std::string_view email, std::string_view system_id, std::string_view path,
              bool pointer_written, std::string_view pointer_path) {
    return bind_success("restored", email, system_id, path, pointer_written, pointer_path);
}

Json restore_failed(std::string_view email, std::string_view reason, std::string_view path) {
    // The reason word is what tells the agent why the bind failed, so an empty one is replaced by
    // a general word.
    Json out = reply::for_action(false, "bind", reason.empty() ? "restore-failed" : reason);
    out["email"] = email;
    out["path"] = path;
    return out;
}

Json restore_email_mismatch(std::string_view email, std::string_view path) {
    return restore_failed(email, "email-mismatch", path);
}

Json paused(std::string_view email, bool success, std::string_view reason, std::string_view path) {
    return pause_like("pause", "paused",
                      "receiving stopped locally; the cloud key is untouched \u2014 resume to "
                      "continue",
                      email, success, reason, path);
}

Json resumed(std::string_view email, bool success, std::string_view reason, std::string_view path) {
    return pause_like("resume", "resumed", "receiving resumed locally (0 gateway calls)", email,
                      success, reason, path);
}

// `archived` is present even when it is an empty string, while `detail` appears only when there is
// one. The pointer keys are left out unless the binding was archived, so false there means the
// pointer was looked at and not cleared.
Json unbound(std::string_view email, const UnbindFacts& facts) {
    Json out = reply::outcome(facts.success);
    out["reason"] = facts.reason;
    out["path"] = facts.path;
    out["archived"] = facts.archived;
    out["action"] = "unbind";
    out["email"] = email;
    if (facts.detail) out["detail"] = *facts.detail;
    if (facts.success && facts.reason == "archived") {
        out["pointer_cleared"] = facts.pointer_cleared;
        out["pointer_path"] = facts.pointer_path;
        out["note"] =
            "binding archived locally (key bytes kept for a code-less re-bind); the cloud key is "
            "untouched \u2014 bind restores receiving";
    }
    return out;
}

// Starts from the general gateway error and lets a matching row replace code and hint. Status 409
// gives ADDRESS_ACTIVE, while 500 has no row and stays GATEWAY_ERROR. So does 200, which ends up
// here when the answer held no usable key.
Json activation_failure(int64_t status, std::string_view error) {
    struct Row {
        int64_t status;
        const char* code;
        const char* hint;
    };
    static constexpr Row kRows[] = {
        {0, "NETWORK", "gateway unreachable; retry later"},
        {400, "CODE_INVALID",
         "the code was rejected (invalid or expired); request a new one from your administrator"},
        {403, "CODE_ADDRESS_MISMATCH",
         "this code was issued for a different address \u2014 check the address/code pairing; do "
         "not retry other paths"},
        {404, "ADDRESS_CODE_UNAVAILABLE",
         "this gateway has no address-code service \u2014 do not retry other paths"},
        {409, "ADDRESS_ACTIVE",
         "this address is already active \u2014 the code cannot redeem it. Do not retry or try "
         "other paths; surface this to the user and stop"},
    };
    const char* code = "GATEWAY_ERROR";
    const char* hint = "internal gateway failure \u2014 surface and stop; do not retry from here";
    // The loop has no early exit, so each status may have only one row; with two, the later one
    // would win.
    for (const Row& row : kRows) {
        if (row.status == status) {
            code = row.code;
            hint = row.hint;
        }
    }
    Json out = reply::refusal(code);
    // The gateway's own text is preferred. Without it, status 0 reads "activation failed (status
    // 0)".
    out["error"] = error.empty() ? "activation failed (status " + std::to_string(status) + ")"
                                 : std::string(error);
    out["hint"] = hint;
    // Only a missing answer may be retried. Any real status means that the gateway has decided,
    // and the hints tell the agent to stop.
    out["retryable"] = status == 0;
    out["status"] = status;
    return out;
}

// Shares status 0 with an unanswered request but must stay apart from it: activation_failure would
// call that retryable, while the same unusable URL would fail again each time.
Json activation_not_sent(std::string_view error) {
    Json out = reply::refusal("REQUEST_NOT_SENT");
    out["error"] =
        error.empty() ? std::string_view("the activation request could not be sent") : error;
    out["hint"] =
        "the gateway URL or a request header is unusable \u2014 nothing reached the gateway and "
        "the code was not consumed; fix the gateway URL, do not retry as it stands";
    out["retryable"] = false;
    out["status"] = 0;
    return out;
}

// The code is already spent at this point. The reply doesn't mention the key; the binding that
// holds it reaches the host through the outcome's `unsaved`.
Json persist_failed(std::string_view error, std::string_view email) {
    Json out = reply::for_action(false, "bind", "persist-failed");
    out["error"] = error;
    out["email"] = email;
    return out;
}

}  // namespace orvane_tools::address
