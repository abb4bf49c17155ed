#include "tools/send/send.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "store/bounded_read.hpp"
#include "store/meta.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "tools/reply.hpp"
#include "tools/send/compose.hpp"
#include "tools/send/outbound.hpp"
#include "tools/send/resolve.hpp"
#include "tools/summary.hpp"

namespace orvane_tools::send {

namespace fs = std::filesystem;

namespace {

Json failed_with_details(std::string_view error, const std::vector<std::string>& details) {
    Json out = reply::failure(error);
    out["details"] = details;
    return out;
}

// The shape of a failure once a message id exists: the reply names the mail that failed and the
// files that were not uploaded.
Json terminal(std::string error, std::string_view message_id,
              const std::vector<std::string>& attachment_errors) {
    Json out = reply::failure(error);
    out["instruction"] = kTerminalInstruction;
    out["message_id"] = message_id;
    out["attachment_errors"] = attachment_errors;
    return out;
}

// Statuses outside this list, 501 and 4xx other than 429 among them, end the send at the first
// answer. 0 is no HTTP status, yet it is retried like a 503.
bool is_retried(int64_t status) {
    return status == 0 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

// The last component of a path as UTF-8 text; none when it has none or it is
// not UTF-8.
std::optional<std::string> utf8_name(const fs::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || !orvane_base::is_valid_utf8(name)) return std::nullopt;
    return name;
}

// A file-name parameter of a form part: '"', CR and LF escaped as browsers
// do, every other byte as it is.
std::string form_file_name(std::string_view name) {
    // A raw quote would close the filename parameter and a raw line break would end the header
    // line. The name a"b.txt becomes a%22b.txt; "%" itself is left alone, so the mapping cannot be
    // reversed for certain.
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        if (ch == '"') {
            out += "%22";
        } else if (ch == '\r') {
            out += "%0D";
        } else if (ch == '\n') {
            out += "%0A";
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// ids[i] belongs to paths[i]: both grow together, only after a 201 that carried an id. errors is
// separate and gets one text for each file that failed.
struct Uploads {
    std::vector<std::string> ids;
    std::vector<std::string> paths;  // of the uploaded files, in the order of ids
    std::vector<std::string> errors;
};

Uploads upload_all(Sender& sender, const std::vector<std::string>& resolved) {
    Uploads out;
    for (const std::string& path : resolved) {
        if (auto refused = size_error(path)) {
            out.errors.push_back(std::move(*refused));
            continue;
        }
        const std::string name = utf8_name(path).value_or("attachment");
        auto content = orvane_store::read_whole(path);
        if (!content) {
            out.errors.push_back("Upload failed for " + name + ": unreadable file");
            continue;
        }
        const Multipart form = upload_body(name, *content);
        // form.body holds its own copy, so the original is freed before the post; otherwise both
        // would stay in memory while the upload runs.
        content->clear();
        content->shrink_to_fit();
        const Reply reply = sender.post(kUploadPath, form.content_type(), form.body);
        if (reply.refused) {
            out.errors.push_back("Upload failed for " + name + ": " + *reply.refused);
        } else if (reply.status == 201) {
            // Without an id the mail cannot refer to the file, so a 201 lacking one counts as a
            // failed upload.
            if (auto id = uploaded_id(reply.body)) {
                out.ids.push_back(std::move(*id));
                out.paths.push_back(path);
            } else {
                out.errors.push_back("Upload failed for " + name + ": no attachment id");
            }
        } else {
            const std::string why =
                text(reply.body, "error").value_or("HTTP " + std::to_string(reply.status));
            out.errors.push_back("Upload failed for " + name + ": " + why);
        }
    }
    return out;
}

// The stored receiving address and references of the mail replied to.
struct Stored {
    std::optional<std::string> address;
    std::vector<std::string> references;
};

// Without a reply-to, or without a record for it, both facts stay empty: sender_of then falls back
// to the persona or base address, and References has only the reply-to id to draw on.
Stored stored_facts(const Send& request) {
    Stored out;
    if (!request.reply_to) return out;
    const auto record = orvane_store::meta::read(request.binding_dir, *request.reply_to);
    if (!record) return out;
    if (const std::string* address = orvane_base::string_member(*record, "my_orvane_addr"))
        out.address = *address;
    if (const Json* refs = orvane_base::member(*record, "references"))
        out.references = orvane_store::meta::references_of(*refs);
    return out;
}

// The thread root of the sent mail: the thread its metadata record names,
// else the mail it answers, else itself.
std::string thread_root(const Send& request, std::string_view message_id,
                        const std::optional<std::string>& in_reply_to) {
    // send writes a record under this id before the first post, so a thread_id found in it wins
    // over In-Reply-To. An empty thread_id counts as none.
    if (const auto record = orvane_store::meta::read(request.binding_dir, message_id)) {
        const std::string* id = orvane_base::string_member(*record, "thread_id");
        if (id != nullptr && !id->empty()) return *id;
    }
    if (in_reply_to) return *in_reply_to;
    return std::string(message_id);
}

// The alias of the sent mail, and the thread's first summary when it has
// none: a summary the agent set, before or while this mail was sent, is
// never replaced by it. Store failures never change the reply.
void recorded(const Send& request, std::string_view message_id, std::string_view root) {
    (void)orvane_store::Store::at(request.binding_dir).record_alias(message_id, root);
    (void)summary::seed({request.binding_dir, request.mail_dir}, message_id,
                        Json(bootstrap_summary(request.subject)), request.now);
}

// Everything kept of a mail that went out in this call: the alias and the
// thread's first summary, then, when snapshots are on, the outbound record.
void record_sent(const Send& request, std::string_view message_id, std::string_view from,
                 const Threading& threads, const Uploads& uploads) {
    recorded(request, message_id, thread_root(request, message_id, threads.in_reply_to));
    if (!request.save_snapshots) return;
    outbound_snapshot(request,
                      Snapshot{message_id, from, uploads.paths, uploads.ids,
                               threads.in_reply_to.value_or(""), threads.references.value_or("")});
}

// A copy of the gateway's answer with the send's own facts set: keys the
// answer has keep their place, new ones go at the end. The one reply not
// started by tools/reply.hpp: the gateway's keys come first.
Json accepted(const Send& request, const Json& body, std::string_view message_id,
              std::string_view sender, const Threading& threads) {
    // A body that is not an object is dropped, so the keys below can be set whatever the gateway
    // sent.
    Json out = body.is_object() ? body : Json::object();
    out["success"] = true;
    out["message_id"] = message_id;
    out["sender"] = sender;
    out["in_reply_to"] = threads.in_reply_to.value_or("");
    out["references"] = threads.references.value_or("");
    out["cc"] = cc_list(request.cc).value_or(std::vector<std::string>{});
    return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> attachment_list(std::string_view json) {
    // Blank text and JSON null both mean no attachments; anything else must be an array of
    // strings. One wrong element refuses the whole list, so a named file is not silently left out:
    // ["a.pdf", 5] gives an error about element 1, counted from zero.
    if (orvane_base::trim(json).empty()) return std::vector<std::string>{};
    const auto value = orvane_base::parse_json_named(json, "attachments_json");
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) return std::vector<std::string>{};
    if (!value->is_array()) {
        return std::unexpected("attachments_json must be a JSON array of texts, got " +
                               std::string(orvane_base::kind_word(*value)));
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (size_t i = 0; i < value->size(); ++i) {
        const Json& element = (*value)[i];
        if (!element.is_string()) {
            return std::unexpected("attachments_json element " + std::to_string(i) +
                                   " must be a text, got " +
                                   std::string(orvane_base::kind_word(element)));
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<std::string> header_faults(const Send& request) {
    std::vector<std::string> out;
    const auto check = [&out](std::string_view field, std::string_view value) {
        if (const auto what = line_break_in(value))
            out.push_back(std::string(field) + " holds " + std::string(*what));
    };
    check("subject", request.subject);
    for (const std::string& address : address_list(request.to))
        check("to", address);
    for (const std::string& address : cc_list(request.cc).value_or(std::vector<std::string>{}))
        check("cc", address);
    check("agent_header", request.agent_header);
    if (request.reply_to) {
        const std::string_view id = orvane_base::trim(*request.reply_to);
        if (line_break_in(id)) {
            check("reply_to", id);
        } else if (!is_header_safe(id)) {
            out.push_back("reply_to holds a control character");
        }
    }
    return out;
}

std::optional<std::string> text(const Json& body, std::string_view key) {
    const std::string* value = orvane_base::string_member(body, key);
    if (value == nullptr || value->empty()) return std::nullopt;
    return *value;
}

// Since text treats an empty string as absent, {"error": "", "detail": "quota"} with 422 gives
// "quota"; a body with neither text gives "HTTP 422".
std::string failure_text(const Json& body, int64_t status) {
    if (auto error = text(body, "error")) return *error;
    if (auto detail = text(body, "detail")) return *detail;
    return "HTTP " + std::to_string(status);
}

std::optional<std::string> uploaded_id(const Json& body) {
    if (auto id = text(body, "attachment_id")) return id;
    return text(body, "id");
}

std::optional<std::string> size_error(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the read then fails
    // Measured in units of 1,048,576 bytes: 26,214,400 bytes is 25.0. A file of exactly the limit
    // passes.
    const double mb = static_cast<double>(st.st_size) / 1'048'576.0;
    if (mb <= static_cast<double>(kMaxAttachmentMb)) return std::nullopt;
    char size[64];
    std::snprintf(size, sizeof size, "%.1f", mb);
    return "Attachment '" + utf8_name(path).value_or("") + "' is " + size +
           " MB \u2014 max allowed is " + std::to_string(kMaxAttachmentMb) + " MB";
}

std::string Multipart::content_type() const {
    return "multipart/form-data; boundary=" + boundary;
}

Multipart upload_body(std::string_view file_name, std::string_view content) {
    // The search below looks for "--" and the boundary together, the form a delimiter takes in the
    // body, and repeats with each new boundary until the content does not hold it.
    Multipart out{std::string(kBoundary), {}};
    // Content holding the delimiter would end the part early at the gateway:
    // that request gets a boundary of its own.
    while (content.find("--" + out.boundary) != std::string_view::npos)
        out.boundary = std::string(kBoundary) + orvane_base::hex(orvane_base::random_bytes(8));
    std::string& body = out.body;
    body.reserve(content.size() + 256);
    body += "--" + out.boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"";
    body += form_file_name(file_name);
    body += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    // The line break before the closing delimiter belongs to the delimiter and not to the file, so
    // the content keeps its exact bytes; the trailing "--" marks the end of the form.
    body += "\r\n--" + out.boundary + "--\r\n";
    return out;
}

// The order of cases counts: a 2xx is done, a 409 is a duplicate only with the error text
// "duplicate_send", and a listed status is retried while attempts remain. The rest is terminal,
// including the last retriable answer: with limit 3, a 503 on attempt 3 is Terminal.
Verdict verdict(int64_t status, const Json& body, uint8_t attempt, uint8_t limit) {
    if (status >= 200 && status <= 299) return Verdict{Verdict::Done, 0, 0, {}};
    if (status == 409 && text(body, "error") == "duplicate_send")
        return Verdict{Verdict::Duplicate, 0, 0, {}};
    if (is_retried(status) && attempt < limit) {
        // Waits double from one second and stop at eight: attempts 1, 2, 3 give 1, 2, 4 and later
        // ones 8. max keeps attempt 0 from wrapping the unsigned subtraction.
        const unsigned exponent = std::max<unsigned>(attempt, 1) - 1;
        const uint64_t wait = exponent >= 3 ? 8 : uint64_t{1} << exponent;
        return Verdict{Verdict::Retry, wait, 0, {}};
    }
    return Verdict{Verdict::Terminal, 0, status, failure_text(body, status)};
}

std::string bootstrap_summary(std::string_view subject) {
    return "Subject: " + std::string(subject) + "\nStatus: awaiting response";
}

// Returns one line of compact JSON and writes nothing itself; send hands it back as log_line. The
// addresses are joined as wire_to does, by a comma with no blank.
std::string log_entry(std::string_view now, std::string_view sender,
                      const std::vector<std::string>& to, std::string_view subject,
                      std::string_view message_id) {
    std::string joined;
    for (const std::string& address : to) {
        if (!joined.empty()) joined.push_back(',');
        joined += address;
    }
    return orvane_base::dump_compact(Json::object({{"ts", now},
                                                   {"dir", "outbound"},
                                                   {"from", sender},
                                                   {"to", joined},
                                                   {"subj", subject},
                                                   {"email_id", message_id}}));
}

Json send(Sender& sender, const Send& request) {
    if (!request.configured) return reply::failure("orvane not configured for this profile");
    if (!request.has_api_key) {
        return reply::failure("orvane api_key not available (activation may have failed)");
    }
    if (request.base_email.empty()) {
        return reply::failure("orvane email not configured for this profile \u2014 cannot send");
    }
    // The records of the mail go below these two: a blank one would write
    // them under whatever the process's working directory is.
    if (orvane_base::trim(request.mail_dir.native()).empty()) {
        return reply::failure("mail_dir is required \u2014 the address's mail directory");
    }
    if (orvane_base::trim(request.binding_dir.native()).empty()) {
        return reply::failure("binding_dir is required \u2014 the address's directory");
    }
    if (request.unreadable_attachments) {
        // Sending without the files the agent named would report a mail that
        // is not the one it asked for.
        Json out =
            reply::failure("Send failed (terminal, local): " + *request.unreadable_attachments);
        out["instruction"] = kTerminalInstruction;
        return out;
    }

    // What the agent writes it often takes from mail it has read: a line
    // break there would add headers of its own to a mail sent in the
    // mailbox's name. Refused as a whole, before anything is uploaded.
    if (const auto faults = header_faults(request); !faults.empty()) {
        return failed_with_details(kHeaderRefused, faults);
    }

    const Resolution resolution =
        resolve_attachments(request.attachments, request.cwd, request.roots, SearchLimits{});
    if (!resolution.errors.empty()) {
        return failed_with_details("Attachment resolution failed", resolution.errors);
    }
    const Uploads uploads = upload_all(sender, resolution.resolved);
    if (!uploads.errors.empty() && uploads.ids.empty()) {
        return failed_with_details("All attachments failed", uploads.errors);
    }

    const Stored stored = stored_facts(request);
    const std::string from =
        sender_of(request.base_email, stored.address, request.persona, request.persona_approved);
    const Threading threads = threading(request.reply_to, request.subject, stored.references);
    const std::string message_id = new_message_id(request.domain);
    const Envelope envelope{
        request.to, request.cc,          request.subject,    request.body, from,
        message_id, threads.in_reply_to, threads.references, uploads.ids,  request.agent_header};
    // The writer repairs ill-formed UTF-8 and escapes every control, so the
    // payload always encodes; it is encoded once and posted as it is each time.
    const std::string payload = orvane_base::dump_compact(envelope.to_payload());

    // Written before the first attempt, and kept whatever the outcome; its
    // copies later go with it (outbound_snapshot). A record that cannot be
    // written leaves the mail without one: the send goes on.
    (void)orvane_store::records::claim_mail(
        {request.binding_dir, request.mail_dir}, message_id, month_of(request.now),
        orvane_store::Direction::Outbound,
        {.record = orvane_store::meta::local_meta_payload(
             message_id, Json(threads.references.value_or("")), from,
             orvane_store::direction_name(orvane_store::Direction::Outbound), request.now),
         .snapshot = false,
         .attachments = false});

    for (uint8_t attempt = 1;; attempt = attempt == 255 ? attempt : attempt + 1) {
        const Reply reply = sender.post(kSendPath, kJsonType, payload);
        if (reply.refused) {
            // Refused before anything was sent: the same bytes would be refused again.
            return terminal("Send failed (terminal, local): " + *reply.refused, message_id,
                            uploads.errors);
        }
        const Verdict v = verdict(reply.status, reply.body, attempt, kAttempts);
        switch (v.kind) {
            case Verdict::Retry:
                if (request.sleep) request.sleep(v.wait_seconds);
                continue;
            case Verdict::Terminal:
                return terminal(
                    "Send failed (terminal, HTTP " + std::to_string(v.status) + "): " + v.error,
                    message_id, uploads.errors);
            case Verdict::Duplicate: {
                // On the first attempt the duplicate is a mail an earlier
                // call sent and recorded. After an attempt that got no
                // usable answer, it is this mail, which that attempt sent:
                // no call has recorded it yet.
                const bool sent_here = attempt > 1;
                if (sent_here) {
                    record_sent(request, message_id, from, threads, uploads);
                } else {
                    recorded(request, message_id,
                             thread_root(request, message_id, threads.in_reply_to));
                }
                Json out = reply::success();
                out["duplicate"] = true;
                out["message_id"] = message_id;
                out["sender"] = from;
                out["note"] = kDuplicateNote;
                out["log_line"] = "";
                return out;
            }
            case Verdict::Done: {
                Json out = accepted(request, reply.body, message_id, from, threads);
                record_sent(request, message_id, from, threads, uploads);
                out["attachment_errors"] = uploads.errors;
                out["thread_bootstrapped"] = !request.reply_to.has_value();
                out["log_line"] = log_entry(request.now, from, address_list(request.to),
                                            request.subject, message_id);
                return out;
            }
        }
    }
}

}  // namespace orvane_tools::send
