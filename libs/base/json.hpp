#pragma once
// The one JSON reader and writer of the project. Objects keep their keys in
// insertion order: that order is part of every file, reply and request body.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane_base {

using Json = nlohmann::ordered_json;

enum class DuplicateKeys {
    keep_last,  // a repeated key replaces the value where the key first stood
    refuse,     // a repeated key within one object fails the read
    // A repeated key of the outermost object fails the read; nested objects
    // keep the last, for records whose own fields must be unique but whose
    // members carry values of any shape.
    refuse_outermost,
};

// Nesting deeper than this is refused, so that no later walk of the value can
// exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 512;

// What the reader does with a value it cannot hold: an array or object nested
// deeper than kMaxJsonDepth levels, or a number beyond the range of a double.
enum class Unheld {
    refuse,   // the whole read fails
    as_null,  // that value reads as null, the rest as written: for the mail a
              // gateway sends, where one mail's value must not cost the other
              // mails of its frame or poll answer their delivery
};

// Reads one JSON value that fills the whole text (white space around it is
// allowed, and a byte order mark before it; a NUL byte outside a string ends
// the text). Strings must be well-formed UTF-8; an escape of an unpaired
// surrogate ("\ud83d" without its low half, or a low half alone), which
// JavaScript writes for a string cut between the halves of a pair, reads as
// U+FFFD, so every string read is well-formed UTF-8. An integer without a
// sign is unsigned, one with a sign signed, and one that fits neither is a
// double; a number beyond the range of a double fails, or reads as null
// with Unheld::as_null. The failure gives the line and column (counted in
// bytes from 1) of the fault and its reason, never a piece of the text, for
// example "parse error at line 1, column 4: syntax error while parsing value
// - invalid literal"; a repeated key that the mode refuses gives "duplicate
// field `name`".
std::expected<Json, std::string> parse_json(std::string_view text,
                                            DuplicateKeys duplicates = DuplicateKeys::keep_last,
                                            Unheld unheld = Unheld::refuse);

// parse_json of a text a caller names: its failure is `name`, " is not valid
// JSON: " and the reader's message ("verdict is not valid JSON: parse error
// at line 1, column 1: ...").
std::expected<Json, std::string> parse_json_named(std::string_view text, std::string_view name);

// The slower reader that parse_json hands every text its fast path does not
// take. It follows the same rules, so for any text the two give the same
// value or the same failure; the fuzz target of the reader checks that.
std::expected<Json, std::string> parse_json_exact(
    std::string_view text, DuplicateKeys duplicates = DuplicateKeys::keep_last,
    Unheld unheld = Unheld::refuse);

// The text as the reader reads it, for a SAX walk that must see what
// parse_json sees: each escape of an unpaired surrogate written "\ufffd",
// and with Unheld::as_null each number beyond a double's range written
// "null" and blanks. Every byte keeps its place. `copy` holds the text when
// anything changed; the view lives as long as `text` and `copy`.
std::string_view json_text_as_read(std::string_view text, std::string& copy, Unheld unheld);

// Compact text with no white space between tokens. Never fails: strings with
// ill-formed UTF-8 are written with U+FFFD in place of the bad bytes.
std::string dump_compact(const Json& value);

// Two-space indented text with no final line feed; never fails either.
std::string dump_pretty(const Json& value);

// "null", "bool", "number", "string", "array" or "object".
std::string_view kind_word(const Json& value);

// The member under `key`, of any type, when `value` is an object holding it.
const Json* member(const Json& value, std::string_view key);

// The member's text when `value` is an object holding a string under `key`.
const std::string* string_member(const Json& value, std::string_view key);

// string_member's text, else "": outside input reads a missing member, or one
// of another type, as the empty text. The view lives as long as `value` is
// not changed.
std::string_view text_member(const Json& value, std::string_view key);

}  // namespace orvane_base
