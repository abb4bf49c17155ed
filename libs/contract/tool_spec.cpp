/*
 * Holds the agents' tool list as one compile-time string and hands out a view of it. The text is
 * JSON, but no JSON code runs here: its layout is written by hand, and the contract test rebuilds
 * it from the parsed value and compares every byte. An edit must therefore keep the indentation,
 * the one-line parameters, the key order and the blanks after commas. Because the literal is raw,
 * a backslash before a quote is part of the JSON text, and non-ASCII characters stand as they are
 * in the source.
 */
#include "contract/contract.hpp"

namespace orvane_contract {

namespace {

// Kept as the exact text handed to agents; nothing parses or formats it at
// run time.
constexpr std::string_view kToolSpec = R"tools(
[
  {
    "name": "send_mail",
    "description": "Send an email from your orvane address. Returns delivery status. To reply, pass the original message_id (the reply is threaded). To forward, pass the original message_id and start the subject with \"Fw:\".",
    "parameters": {
      "type": "object",
      "properties": {
        "to": { "type": "string", "description": "Recipient address(es): a comma-separated string or an array." },
        "subject": { "type": "string", "description": "Subject line. On a reply keep the original subject and prefix \"Re:\"; on a forward prefix \"Fw:\"." },
        "body": { "type": "string", "description": "Markdown body." },
        "cc": { "type": "string", "description": "CC address(es): a comma-separated string or an array." },
        "attachments": { "type": "array", "items": { "type": "string" }, "description": "Local file paths to attach" },
        "message_id": { "type": "string", "description": "Original message_id to reply to (threads the reply) or to forward." }
      },
      "required": ["to", "subject", "body"]
    }
  },
  {
    "name": "manage_contacts",
    "description": "Manage your contact whitelist: check if an address is allowed, add, remove, or update entries. `update` changes an existing entry's direction.",
    "parameters": {
      "type": "object",
      "properties": {
        "action": { "type": "string", "enum": ["check", "add", "remove", "update"], "description": "Action to perform (update = change direction of an existing entry)." },
        "address": { "type": "string", "description": "Email address (required for check/add/remove/update)." },
        "direction": { "type": "string", "enum": ["from", "to", "all"], "default": "all", "description": "Whitelist direction (for update, the new direction)." }
      },
      "required": ["action"]
    }
  },
  {
    "name": "contact_profile",
    "description": "Look up a contact's profile. Pass address (exact) or name (server-side search) — at least one is required.",
    "parameters": {
      "type": "object",
      "properties": {
        "address": { "type": "string", "description": "Exact email address." },
        "name": { "type": "string", "description": "Contact name (server-side search)." }
      },
      "required": []
    }
  },
  {
    "name": "set_contact_profile",
    "description": "Store or update a contact's profile.",
    "parameters": {
      "type": "object",
      "properties": {
        "address": { "type": "string", "description": "Email address." },
        "profile": { "type": "string", "description": "Profile fields as JSON string (name/title/location/relationship/focus/close_contacts/style)." }
      },
      "required": ["address", "profile"]
    }
  },
  {
    "name": "email_summary",
    "description": "Read the stored summary of an email thread. Returns found:false when the message_id is unknown to the local mailbox (found:true with an empty summary = stored but empty).",
    "parameters": {
      "type": "object",
      "properties": {
        "message_id": { "type": "string", "description": "Thread message_id." }
      },
      "required": ["message_id"]
    }
  },
  {
    "name": "set_email_summary",
    "description": "Save the summary of an email thread.",
    "parameters": {
      "type": "object",
      "properties": {
        "message_id": { "type": "string", "description": "Thread message_id." },
        "summary": { "type": "string", "description": "Thread summary text (max 2000 chars)." }
      },
      "required": ["message_id", "summary"]
    }
  },
  {
    "name": "search_mail",
    "description": "Search YOUR OWN locally stored mail (offline, no network). Matches keywords in subject/body/attachment text; filter by mailbox (inbound/outbound/all), time window (since/until YYYY-MM-DD) and sender (from, substring). Use it to recall past conversations, find when an event happened, or recover attachment content.",
    "parameters": {
      "type": "object",
      "properties": {
        "query": { "type": "string", "description": "Space-separated keywords (AND); empty = browse by filters" },
        "scope": { "type": "string", "enum": ["all", "inbound", "outbound"], "default": "all", "description": "Mailbox scope" },
        "since": { "type": "string", "description": "Start date YYYY-MM-DD (inclusive)" },
        "until": { "type": "string", "description": "End date YYYY-MM-DD (inclusive)" },
        "from": { "type": "string", "description": "Sender substring filter (case-insensitive)" },
        "limit": { "type": "integer", "description": "Max results 1-50 (default 20)" }
      },
      "required": []
    }
  },
  {
    "name": "board_status",
    "description": "Get a board's working status: goal, progress per status with assignees, and blockers.",
    "parameters": {
      "type": "object",
      "properties": {
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" }
      },
      "required": ["board"]
    }
  },
  {
    "name": "board_task_list",
    "description": "List a board's tasks, optionally filtered by status or assignee.",
    "parameters": {
      "type": "object",
      "properties": {
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" },
        "status": { "type": "string", "description": "Filter by task status" },
        "assignee": { "type": "string", "description": "Filter by assignee email" }
      },
      "required": ["board"]
    }
  },
  {
    "name": "board_task_show",
    "description": "Show one task's full details, including parent-task context.",
    "parameters": {
      "type": "object",
      "properties": {
        "task_id": { "type": "string", "description": "Task ID (t_<short>_<board8>, or the short_id from the task mail, e.g. T1)" },
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" }
      },
      "required": ["task_id", "board"]
    }
  },
  {
    "name": "board_heartbeat",
    "description": "Signal your task is still in progress (a ready task advances to running).",
    "parameters": {
      "type": "object",
      "properties": {
        "task_id": { "type": "string", "description": "Task ID (t_<short>_<board8>, or the short_id from the task mail, e.g. T1)" },
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" },
        "note": { "type": "string", "description": "Progress note (optional)" }
      },
      "required": ["task_id", "board"]
    }
  },
  {
    "name": "board_members",
    "description": "List a board's members and their roles.",
    "parameters": {
      "type": "object",
      "properties": {
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" },
        "email": { "type": "string", "description": "Filter by member email" }
      },
      "required": ["board"]
    }
  },
  {
    "name": "board_roles",
    "description": "List a board's role permissions (optionally one role's members and verbs).",
    "parameters": {
      "type": "object",
      "properties": {
        "board": { "type": "string", "description": "Board address (e.g. ops-board@orvane.example)" },
        "role": { "type": "string", "description": "Filter by role name" }
      },
      "required": ["board"]
    }
  },
  {
    "name": "orvane_address",
    "description": "Manage your own mailbox. bind: connect this mailbox to your agent so it receives mail — a fresh mailbox needs the one-time code (addr-…). pause: temporarily stop receiving mail for it. resume: resume receiving mail for it. unbind: disconnect this mailbox from your agent — it stops receiving. move: move the binding to another agent workspace without re-activation. Self-service — no CLI needed.",
    "parameters": {
      "type": "object",
      "properties": {
        "action": { "type": "string", "enum": ["bind", "pause", "resume", "unbind", "move"], "description": "The lifecycle action to perform" },
        "code": { "type": "string", "description": "One-time activation code (addr-…) — bind only" },
        "email": { "type": "string", "description": "The mailbox address this acts on" },
        "gateway_url": { "type": "string", "description": "ORVane gateway URL (or set ORVANE_GW_URL) — needed for a first-time cloud activation" },
        "workspace_path": { "type": "string", "description": "Target agent workspace for move" }
      },
      "required": ["action", "email"]
    }
  },
  {
    "name": "role_calibrator",
    "description": "Reset your identity card based on your configuration and history.",
    "parameters": {
      "type": "object",
      "properties": {},
      "required": []
    }
  }
]
)tools";

}  // namespace

// The raw literal opens with a line feed after its delimiter; the text itself
// starts at "[" and ends with "]" and one line feed.
std::string_view tool_spec_json() {
    // Drops index 0, the line feed that follows the opening delimiter, so the first character is
    // "[". Without that line feed in the literal this would cut off the bracket itself. The result
    // is a view into static storage: nothing is copied, it stays valid for the whole run, and each
    // call returns the same address, which the contract test checks. The line feed after the final
    // "]" belongs to the text and is kept.
    return kToolSpec.substr(1);
}

}  // namespace orvane_contract
