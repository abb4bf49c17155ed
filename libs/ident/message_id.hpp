#pragma once
// The forms of a message id, side by side. Ids are compared, and used in file
// names, without their angle brackets, but the rules that take them off
// differ, and each has its users; they are kept apart and named so that the
// difference shows:
//
//   bare               " <<a@b>> " -> "a@b"     every "<" and ">" at either end
//   unwrapped          "< a@b >"   -> " a@b "   leading "<", trailing ">" only
//   unwrapped_trimmed  "< a@b >"   -> "a@b"     unwrapped, trimmed again
//   sanitized          "<a b:c>"   -> "a_b_c"   11 characters made "_"
//   record_name        the sanitized form with NUL made "_"
//   snapshot_name      "<a b:c>"   -> "a_b_c"   ASCII letters, digits, "-.@_" kept
//   header_form        "a@b"       -> "<a@b>"
//
// To trim is to remove leading and trailing Unicode White_Space. Pure
// functions that never fail.

#include <string>
#include <string_view>

namespace orvane_ident::message_id {

// Trimmed, stripped of every "<" and ">" at either end (any run of either,
// in any order), trimmed again: how aliases, references and thread roots
// name a mail.
std::string bare(std::string_view id);

// Trimmed, then every leading "<" and every trailing ">" removed, and not
// trimmed again: how stored records name the id they belong to, and where
// the sanitized form starts.
std::string_view unwrapped(std::string_view id);

// unwrapped(id) trimmed again: the inbound message id and the id a mail
// replies to.
std::string unwrapped_trimmed(std::string_view id);

// One safe file-name component: unwrapped(id) with each of the 11 characters
// / \ : * ? " < > | @ and the blank made "_", and "." or ".." turned into "_"
// or "__". Other characters, NUL included, are kept.
std::string sanitized(std::string_view id);

// sanitized(id) with each NUL made "_", since a NUL would cut a path short:
// the name of the id's metadata record, thread summary and attachment
// directory, before the store keeps it within the name limit.
std::string record_name(std::string_view id);

// The id part of a snapshot file name: the id trimmed, stripped of every "<"
// and ">" at either end, each character other than an ASCII letter, a digit,
// "-", ".", "@" or "_" made one "_" (ill-formed UTF-8 counting as U+FFFD),
// then stripped of leading and trailing "."; "unnamed" when nothing is left.
std::string snapshot_name(std::string_view id);

// "<" id ">", nothing trimmed: the form a Message-ID header carries.
std::string header_form(std::string_view id);

// The domain of a generated id when none is given.
inline constexpr std::string_view kDefaultDomain = "orvane.local";

// header_form(hex "@" domain), kDefaultDomain for an empty domain; nothing
// trimmed: the id the module makes for a mail it sends.
std::string generated(std::string_view hex, std::string_view domain);

}  // namespace orvane_ident::message_id
