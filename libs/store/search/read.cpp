// The JSON faces' readers: an index row and the search options.

#include <array>
#include <limits>

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/search/internal.hpp"
#include "store/search/search.hpp"

namespace orvane_store::search {

namespace {

using orvane_base::Json;

// " at line L, column C" of the end of the value, where a fault of the value
// as a whole (wrong kind, missing field) is reported.
std::string end_position(std::string_view text) {
    // The pointer difference below works only because `trim` gives a view into `text` itself.
    // Whitespace after the value is cut off, so the position reported is that of the value's last
    // character.
    const std::string_view value = orvane_base::trim(text);
    const auto end = static_cast<size_t>(value.data() - text.data()) + value.size();
    size_t line = 1, column = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else if (!orvane_base::is_utf8_continuation(text[i])) {
            // Skipping continuation bytes counts characters instead of bytes, so a two-byte letter
            // such as é is one column.
            ++column;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + std::string(orvane_base::kind_word(value)) + ", expected " +
           std::string(expected);
}

// One entry serves both forms: the object reader finds it by key, the array reader by position.
struct RowField {
    std::string IndexRow::*member;
    std::string_view name;                 // the field's own name, for messages
    std::array<std::string_view, 3> keys;  // accepted keys; empty slots unused
};

// In field order, which is also the order of the array form.
const std::array<RowField, 9> kRowFields = {{
    {&IndexRow::mid, "mid", {"mid"}},
    {&IndexRow::direction, "direction", {"dir", "direction"}},
    {&IndexRow::ts, "ts", {"ts"}},
    {&IndexRow::subject, "subject", {"subject"}},
    {&IndexRow::from_addr, "from_addr", {"from", "fromAddr", "from_addr"}},
    {&IndexRow::to_json, "to_json", {"toJson", "to_json"}},
    {&IndexRow::body, "body", {"body"}},
    {&IndexRow::att_text, "att_text", {"attText", "att_text"}},
    {&IndexRow::thread_id, "thread_id", {"threadId", "thread_id"}},
}};

// The result points into `kRowFields` itself, which row_from_object needs to work out the field's
// index; null means the key is unknown.
const RowField* row_field_for(std::string_view key) {
    for (const auto& field : kRowFields) {
        for (const auto k : field.keys) {
            // Without the emptiness test the JSON key "" would match an unused slot of the first
            // entry and be stored as `mid`.
            if (!k.empty() && k == key) return &field;
        }
    }
    return nullptr;
}

std::expected<IndexRow, std::string> row_from_object(const Json& value, std::string_view text) {
    IndexRow row;
    // Kept per field, not per key: "from" and "fromAddr" are different keys to the parser but both
    // mark index 4, so the second one is refused here.
    std::array<bool, kRowFields.size()> seen{};
    for (const auto& [key, member] : value.items()) {
        const RowField* field = row_field_for(key);
        // An unknown key is passed over before its value is looked at, so it may hold any kind of
        // value.
        if (field == nullptr) continue;
        const auto index = static_cast<size_t>(field - kRowFields.data());
        if (seen[index])
            return std::unexpected("duplicate field `" + std::string(field->name) + "`");
        seen[index] = true;
        // A null is refused too: an optional field without a value has to be left out. The message
        // quotes the key as the caller spelled it.
        if (!member.is_string()) {
            return std::unexpected(invalid_type(member, "a string") + " for `" + std::string(key) +
                                   "`");
        }
        row.*(field->member) = member.get<std::string>();
    }
    // Index 0 is `mid` only because it leads `kRowFields`; another first entry would become the
    // required field. Presence alone is tested, so an empty string passes.
    if (!seen[0]) return std::unexpected("missing field `mid`" + end_position(text));
    return row;
}

std::expected<IndexRow, std::string> row_from_array(const Json& value, std::string_view text) {
    // `mid` is the first element, so any array that is not empty supplies it and this is the array
    // form's missing-field check.
    if (value.empty()) {
        return std::unexpected("invalid length 0, expected struct IndexRow with 9 elements" +
                               end_position(text));
    }
    // This bound also keeps `kRowFields[i]` in the loop below inside the table.
    if (value.size() > kRowFields.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct IndexRow with 9 elements" + end_position(text));
    }
    IndexRow row;
    // A shorter array fills the leading fields only: ["m1", "inbound"] sets `mid` and `direction`
    // and leaves the rest as `IndexRow` starts them.
    for (size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
            return std::unexpected(invalid_type(value[i], "a string") + " for element " +
                                   std::to_string(i));
        }
        row.*(kRowFields[i].member) = value[i].get<std::string>();
    }
    return row;
}

// Option keys in the order of the array form.
constexpr std::array<std::string_view, 6> kOptionKeys = {"query", "scope", "since",
                                                         "until", "from",  "limit"};

// The cases must follow the order of `kOptionKeys`. Index 5, "limit", falls to the default, and
// the null tells set_option to read a number instead of a string.
std::string* option_text(SearchOptions& options, size_t index) {
    switch (index) {
        case 0:
            return &options.query;
        case 1:
            return &options.scope;
        case 2:
            return &options.since;
        case 3:
            return &options.until;
        case 4:
            return &options.from;
        default:
            return nullptr;
    }
}

std::expected<void, std::string> set_option(SearchOptions& options, size_t index, const Json& value,
                                            std::string_view name) {
    // Null is refused for these five text options; only the limit accepts it.
    if (std::string* text = option_text(options, index)) {
        if (!value.is_string())
            return std::unexpected(invalid_type(value, "a string") + " for " + std::string(name));
        *text = value.get<std::string>();
        return {};
    }
    // limit: null counts as absent; only integers of the signed 64-bit range.
    if (value.is_null()) return {};
    // The parser stores integers without a minus sign as unsigned, so this branch takes the
    // negative ones. A limit of -5 is accepted here and raised to 1 by the clamp in `search`.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        options.limit = value.get<int64_t>();
        return {};
    }
    // The comparison comes before the cast so that 9223372036854775808, one past the signed
    // maximum, is refused and does not turn negative.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        options.limit = static_cast<int64_t>(value.get<uint64_t>());
        return {};
    }
    // Fractions, strings and integers out of range end here; 20.0 does too, since it is parsed as
    // a floating-point number.
    return std::unexpected(invalid_type(value, "an i64") + " for " + std::string(name));
}

}  // namespace

std::expected<IndexRow, std::string> read_index_row(std::string_view row_json) {
    // Repeated keys have to be refused while parsing, because the parsed object holds just one
    // value per key.
    auto value = orvane_base::parse_json(row_json, orvane_base::DuplicateKeys::refuse);
    if (!value) return std::unexpected(value.error());
    if (value->is_object()) return row_from_object(*value, row_json);
    if (value->is_array()) return row_from_array(*value, row_json);
    return std::unexpected(invalid_type(*value, "struct IndexRow") + end_position(row_json));
}

std::expected<SearchOptions, std::string> read_options(std::string_view options_json) {
    auto value = orvane_base::parse_json(options_json, orvane_base::DuplicateKeys::refuse);
    if (!value) return std::unexpected(value.error());
    SearchOptions options;
    if (value->is_object()) {
        // Walking the known keys, not the object's, is what ignores unknown ones. It also fixes
        // which fault is reported: with both "limit" and "query" wrong, the message is about
        // "query".
        for (size_t i = 0; i < kOptionKeys.size(); ++i) {
            const auto it = value->find(kOptionKeys[i]);
            if (it == value->end()) continue;
            if (auto set = set_option(options, i, *it, "`" + std::string(kOptionKeys[i]) + "`");
                !set) {
                return std::unexpected(set.error());
            }
        }
        return options;
    }
    if (value->is_array()) {
        // Without this bound a seventh element would reach set_option with index 6, which it would
        // treat as the limit.
        if (value->size() > kOptionKeys.size()) {
            return std::unexpected("invalid length " + std::to_string(value->size()) +
                                   ", expected struct SearchOptions with 6 elements" +
                                   end_position(options_json));
        }
        // An empty array skips the loop and yields the default options, unlike an index row, which
        // needs its first element.
        for (size_t i = 0; i < value->size(); ++i) {
            if (auto set = set_option(options, i, (*value)[i], "element " + std::to_string(i));
                !set) {
                return std::unexpected(set.error());
            }
        }
        return options;
    }
    return std::unexpected(invalid_type(*value, "struct SearchOptions") +
                           end_position(options_json));
}

}  // namespace orvane_store::search
