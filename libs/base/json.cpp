#include "base/json.hpp"

#include <locale.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

namespace orvane_base {

namespace {

std::string place(std::size_t line, std::size_t column) {
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Finds the line and column of the first bracket past the depth limit; the
// scan skips string contents so brackets inside strings do not count.
std::expected<void, std::string> check_depth(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    size_t line = 1, column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (c == '\\') {
                ++i;
                ++column;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                return std::unexpected(place(line, column) + ": nesting deeper than " +
                                       std::to_string(kMaxJsonDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {};
}

std::string duplicate_failure(std::string_view key) {
    // Keys are the field names of the record being read; its values, where
    // secrets live, are never part of a failure.
    return "duplicate field `" + std::string(key) + "`";
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The code unit of the four hex digits at `at`, when there are four.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (text.size() < at + 4) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const char lower = static_cast<char>(c | 0x20);
        if (is_digit(c)) {
            unit = unit * 16 + static_cast<unsigned>(c - '0');
        } else if (lower >= 'a' && lower <= 'f') {
            unit = unit * 16 + static_cast<unsigned>(lower - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_number_byte(char c) {
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Whether `token`, a run of number bytes, is one JSON number that a double
// cannot hold: the reader would take it for an infinity and refuse it.
bool beyond_double(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < token.size() && is_digit(token[i]))
            ++i;
        return i > from;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    bool exponent = false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    if (i != token.size()) return false;
    // Without an exponent, fewer than 309 bytes stay below 1e308.
    if (!exponent && token.size() < 309) return false;
    // Read as the reader reads it: strtod, with "." as the decimal point
    // whatever the process's locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(token);
    const double value =
        c_locale ? strtod_l(copy.c_str(), nullptr, c_locale) : std::strtod(copy.c_str(), nullptr);
    return std::isinf(value);
}

// The text with each unpaired surrogate escape written "\ufffd" and, with
// `numbers`, each number beyond a double's range written "null" and blanks;
// every byte keeps its place, so the place of any fault stays where it was.
std::string_view as_read(std::string_view text, std::string& copy, bool numbers) {
    bool changed = false;
    const auto overwrite = [&](std::size_t at, std::size_t size, std::string_view with) {
        if (!changed) {
            copy.assign(text);
            changed = true;
        }
        copy.replace(at, with.size(), with);
        copy.replace(at + with.size(), size - with.size(), size - with.size(), ' ');
    };
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') in_string = false;
            if (c != '\\') {
                ++i;
                continue;
            }
            const std::optional<unsigned> unit =
                i + 1 < text.size() && text[i + 1] == 'u' ? hex_unit(text, i + 2) : std::nullopt;
            if (!unit) {
                i += 2;  // any other escape; a bad one is the reader's to refuse
                continue;
            }
            if (is_high_surrogate(*unit)) {
                const std::optional<unsigned> next =
                    text.substr(i + 6, 2) == "\\u" ? hex_unit(text, i + 8) : std::nullopt;
                if (next && is_low_surrogate(*next)) {
                    i += 12;
                    continue;
                }
                overwrite(i, 6, "\\ufffd");
            } else if (is_low_surrogate(*unit)) {
                overwrite(i, 6, "\\ufffd");
            }
            i += 6;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (numbers && (c == '-' || is_digit(c))) {
            std::size_t end = i;
            while (end < text.size() && is_number_byte(text[end]))
                ++end;
            // "null" fits: a number beyond a double has at least five bytes.
            if (beyond_double(text.substr(i, end - i))) overwrite(i, end - i, "null");
            i = end;
            continue;
        }
        ++i;
    }
    return changed ? std::string_view(copy) : text;
}

// Where a key already stands among an object's members: small objects are
// searched directly, large ones keep an index. `Key` is how the index holds
// a key: a view where the members never move, a copy where they may.
template <class Key>
class MemberIndex {
  public:
    using Members = Json::object_t::Container;

    std::optional<std::size_t> find(const Members& members, const Key& key) const {
        if (index_) {
            const auto it = index_->find(key);
            if (it == index_->end()) return std::nullopt;
            return it->second;
        }
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first == key) return i;
        return std::nullopt;
    }

    // Takes in the member just appended.
    void added(const Members& members) {
        if (index_) {
            index_->emplace(Key(members.back().first), members.size() - 1);
        } else if (members.size() == kIndexFrom) {
            index_ = std::make_unique<std::unordered_map<Key, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                index_->emplace(Key(members[i].first), i);
        }
    }

  private:
    static constexpr std::size_t kIndexFrom = 16;
    std::unique_ptr<std::unordered_map<Key, std::size_t>> index_;
};

// Builds the exact reader's value from nlohmann's SAX events, which come
// without recursion however deep the text. A repeated key goes where the
// mode says; with `null_deep`, an array or object that opens past
// kMaxJsonDepth levels is skipped whole and stands as null. Faults are
// described by place and reason: nlohmann's own description ends with the
// token it last read ("last read: '...'"), which may be a piece of a secret;
// that part is cut.
class DomBuilder {
  public:
    using string_t = Json::string_t;

    DomBuilder(std::string_view text, DuplicateKeys duplicates, bool null_deep)
        : text_(text), duplicates_(duplicates), null_deep_(null_deep) {}

    bool null() { return put(Json()); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return true; }  // never in a JSON text
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (skipped_ > 0) return true;
        Open& top = open_.back();
        auto& storage =
            static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        const std::optional<std::size_t> seen = top.index.find(storage, name);
        if (seen) {
            const bool refuse =
                duplicates_ == DuplicateKeys::refuse ||
                (duplicates_ == DuplicateKeys::refuse_outermost && open_.size() == 1);
            if (refuse) {
                duplicate_ = std::move(name);
                return false;
            }
            // The last value stands where the key first stood.
            member_ = &storage[*seen].second;
            return true;
        }
        storage.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                             std::forward_as_tuple());
        member_ = &storage.back().second;
        top.index.added(storage);
        return true;
    }

    // `position` counts the bytes read, the faulty one included (one past
    // the end when the text ended too early).
    bool parse_error(std::size_t position, const std::string& last_token,
                     const Json::exception& fault) {
        // nlohmann counts a line feed inside a string as the start of the
        // next line; the place is counted here from the byte itself.
        const std::string_view before = text_.substr(0, position == 0 ? 0 : position - 1);
        const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
        const std::size_t line_feed = before.rfind('\n');
        const std::size_t column =
            line_feed == std::string_view::npos ? before.size() + 1 : before.size() - line_feed;
        failure_ = place(line, column) + ": " + reason(fault, last_token);
        return false;
    }

    std::expected<Json, std::string> result(bool parsed) && {
        if (duplicate_) return std::unexpected(duplicate_failure(*duplicate_));
        if (failure_) return std::unexpected(std::move(*failure_));
        if (!parsed) return std::unexpected(place(1, 1) + ": invalid JSON");
        return std::move(root_);
    }

  private:
    struct Open {
        Json* value;
        MemberIndex<std::string> index;
    };

    static std::string reason(const Json::exception& fault, const std::string& last_token) {
        // A number too large for a double is described with the number itself.
        if (fault.id == 406) return "number overflow";
        std::string_view what(fault.what());
        // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
        constexpr std::string_view kPlace = "parse error at line ";
        const auto at = what.find(kPlace);
        const auto colon = at == std::string_view::npos ? at : what.find(": ", at);
        if (colon == std::string_view::npos) return "invalid JSON";
        std::string described(what.substr(colon + 2));
        const std::string quoted = "; last read: '" + last_token + "'";
        if (const auto cut = described.find(quoted); cut != std::string::npos) {
            described.erase(cut, quoted.size());
        }
        // Whatever else the description may hold of the input goes too.
        if (const auto cut = described.find("last read"); cut != std::string::npos) {
            const auto semicolon = described.rfind(';', cut);
            described.erase(semicolon == std::string::npos ? cut : semicolon);
        }
        return described;
    }

    // Where the next value goes: the root, the end of the open array, or the
    // member the last key named. Pointers into a container stay good while
    // a value inside it is open, since nothing is added to it meanwhile.
    Json* slot() {
        if (open_.empty()) return &root_;
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.emplace_back();
            return &items.back();
        }
        return member_;
    }

    bool put(Json value) {
        if (skipped_ == 0) *slot() = std::move(value);
        return true;
    }

    bool open(Json::value_t kind) {
        if (skipped_ > 0 || (null_deep_ && open_.size() >= kMaxJsonDepth)) {
            ++skipped_;
            return true;
        }
        Json* at = slot();
        *at = Json(kind);
        open_.push_back(Open{at, {}});
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            // The outermost skipped value stands as null.
            if (--skipped_ == 0) put(Json());
            return true;
        }
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    DuplicateKeys duplicates_;
    bool null_deep_;
    Json root_;
    std::vector<Open> open_;
    Json* member_ = nullptr;
    std::size_t skipped_ = 0;  // levels open inside a skipped value
    std::optional<std::string> duplicate_;
    std::optional<std::string> failure_;
};

// nlohmann's reader, which decides every text the fast reader does not take:
// its rules are the rules of parse_json.
std::expected<Json, std::string> read_exactly(std::string_view original, DuplicateKeys duplicates,
                                              Unheld unheld) {
    std::string copy;
    const bool as_null = unheld == Unheld::as_null;
    const std::string_view text = as_read(original, copy, as_null);
    if (!as_null) {
        if (auto depth = check_depth(text); !depth) return std::unexpected(depth.error());
    }
    DomBuilder builder(text, duplicates, as_null);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    return std::move(builder).result(parsed);
}

// Whether a "-0" stands in the text as a number: simdjson reads it as the
// integer 0 like "0", where nlohmann keeps it a signed integer.
bool has_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos;
         at = text.find("-0", at + 1)) {
        const char after = at + 2 < text.size() ? text[at + 2] : ' ';
        if ((after >= '0' && after <= '9') || after == '.' || after == 'e' || after == 'E') {
            continue;
        }
        return true;  // may sit inside a string; then the slow reader decides
    }
    return false;
}

// Builds the value from simdjson's document. Members go straight into the
// object's storage, reserved to the member count, so no key is looked up
// through ordered_map's linear search and no member is copied on growth.
class Builder {
  public:
    explicit Builder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

    Json build(simdjson::dom::element element, bool outermost) {
        using simdjson::dom::element_type;
        switch (element.type()) {
            case element_type::OBJECT:
                return object(element.get_object().value_unsafe(), outermost);
            case element_type::ARRAY: {
                const auto items = element.get_array().value_unsafe();
                Json out(Json::value_t::array);
                auto& array = out.get_ref<Json::array_t&>();
                array.reserve(items.size());
                for (const auto item : items) {
                    array.push_back(build(item, false));
                    if (duplicate_) break;
                }
                return out;
            }
            case element_type::STRING:
                return Json(element.get_string().value_unsafe());
            case element_type::INT64: {
                const std::int64_t n = element.get_int64().value_unsafe();
                // nlohmann keeps every integer without a sign unsigned.
                if (n > 0) return Json(static_cast<std::uint64_t>(n));
                if (n == 0) saw_zero_ = true;
                return n == 0 ? Json(std::uint64_t{0}) : Json(n);
            }
            case element_type::UINT64:
                return Json(element.get_uint64().value_unsafe());
            case element_type::DOUBLE:
                return Json(element.get_double().value_unsafe());
            case element_type::BOOL:
                return Json(element.get_bool().value_unsafe());
            case element_type::NULL_VALUE:
                return Json();
        }
        return Json();
    }

    const std::optional<std::string>& duplicate() const { return duplicate_; }
    bool saw_zero() const { return saw_zero_; }

  private:
    Json object(simdjson::dom::object members, bool outermost) {
        Json out(Json::value_t::object);
        auto& storage = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        storage.reserve(members.size());
        const bool refuse = duplicates_ == DuplicateKeys::refuse ||
                            (duplicates_ == DuplicateKeys::refuse_outermost && outermost);
        // The members were reserved whole, so the index may view their keys.
        MemberIndex<std::string_view> index;
        for (const auto [key, value] : members) {
            const std::optional<std::size_t> seen = index.find(storage, key);
            if (seen && refuse) {
                duplicate_ = std::string(key);
                return out;
            }
            Json member = build(value, false);
            if (duplicate_) return out;
            if (seen) {
                // The last value stands where the key first stood.
                storage[*seen].second = std::move(member);
                continue;
            }
            storage.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::move(member)));
            index.added(storage);
        }
        return out;
    }

    DuplicateKeys duplicates_;
    std::optional<std::string> duplicate_;
    bool saw_zero_ = false;
};

// A thread keeps its reader and input buffer for texts up to this size:
// about 15 bytes for each byte of the largest text it read (the reader's
// tape, strings and index, and the buffer), so 3.7 MiB at most. A larger
// text gets its own, freed when the read ends, so that one big text does not
// pin its memory in every thread that read it.
constexpr std::size_t kKeptBytes = std::size_t{256} << 10;

// A reader for texts up to its capacity. A larger text grows it to at least
// twice its capacity, up to `grow_to`, not to the text's size exactly: a
// file read again and again while it grows (the outbound aliases) would
// otherwise have every read free the reader's blocks and take larger ones,
// and the allocator keeps the freed blocks.
struct FastReader {
    explicit FastReader(std::size_t grow_to) : grow_to_(grow_to) {
        buffer_ = std::make_unique<char[]>(kFirstBytes + simdjson::SIMDJSON_PADDING);
        ready_ = parser_.allocate(kFirstBytes, kMaxJsonDepth) == simdjson::SUCCESS &&
                 document_.allocate(kFirstBytes) == simdjson::SUCCESS;
        if (ready_) capacity_ = kFirstBytes;
    }

    // Without its depth limit set, the reader is not used at all.
    bool ready() const { return ready_; }

    // simdjson reads past the end of its input, so the text is copied into a
    // buffer padded as it requires.
    simdjson::simdjson_result<simdjson::dom::element> read(std::string_view text) {
        if (capacity_ < text.size()) {
            const std::size_t capacity = std::max(text.size(), std::min(capacity_ * 2, grow_to_));
            buffer_ = std::make_unique<char[]>(capacity + simdjson::SIMDJSON_PADDING);
            if (parser_.allocate(capacity, kMaxJsonDepth) != simdjson::SUCCESS ||
                document_.allocate(capacity) != simdjson::SUCCESS) {
                capacity_ = 0;
                return simdjson::MEMALLOC;
            }
            capacity_ = capacity;
        }
        if (!text.empty()) std::memcpy(buffer_.get(), text.data(), text.size());
        std::memset(buffer_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return parser_.parse_into_document(document_, buffer_.get(), text.size(), false);
    }

  private:
    static constexpr std::size_t kFirstBytes = 4096;

    std::size_t grow_to_;
    simdjson::dom::parser parser_;
    // Held here, not in the parser, so that its size is chosen with the
    // parser's instead of by it.
    simdjson::dom::document document_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    bool ready_ = false;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates,
                                            Unheld unheld) {
    std::string_view body = text;
    // nlohmann skips a byte order mark at the very start; simdjson does not.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    thread_local FastReader kept(kKeptBytes);
    std::unique_ptr<FastReader> own;
    FastReader* reader = &kept;
    if (body.size() > kKeptBytes) {
        own = std::make_unique<FastReader>(0);
        reader = own.get();
    }
    if (!reader->ready()) return read_exactly(text, duplicates, unheld);
    const auto document = reader->read(body);
    // Any text simdjson refuses (a fault, or what nlohmann alone takes: a
    // number beyond 64 bits, a NUL that ends the text, a deep object, an
    // unpaired surrogate escape, a number to read as null) goes to the exact
    // reader, which also finds the place of a fault.
    if (document.error()) return read_exactly(text, duplicates, unheld);
    Builder builder(duplicates);
    Json value = builder.build(document.value_unsafe(), true);
    if (builder.duplicate()) return std::unexpected(duplicate_failure(*builder.duplicate()));
    if (builder.saw_zero() && has_negative_zero(body))
        return read_exactly(text, duplicates, unheld);
    return value;
}

std::expected<Json, std::string> parse_json_exact(std::string_view text, DuplicateKeys duplicates,
                                                  Unheld unheld) {
    return read_exactly(text, duplicates, unheld);
}

std::string_view json_text_as_read(std::string_view text, std::string& copy, Unheld unheld) {
    return as_read(text, copy, unheld == Unheld::as_null);
}

std::expected<Json, std::string> parse_json_named(std::string_view text, std::string_view name) {
    auto value = parse_json(text);
    if (!value) return std::unexpected(std::string(name) + " is not valid JSON: " + value.error());
    return value;
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string_view kind_word(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        default:
            return "null";
    }
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string_view text_member(const Json& value, std::string_view key) {
    const std::string* text = string_member(value, key);
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace orvane_base
