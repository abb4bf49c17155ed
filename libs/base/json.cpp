#include "base/json.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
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

struct DuplicateKey {
    std::string key;
};

std::string duplicate_failure(std::string_view key) {
    // Keys are the field names of the record being read; its values, where
    // secrets live, are never part of a failure.
    return "duplicate field `" + std::string(key) + "`";
}

// Reads only to find where and why a text is not JSON. nlohmann's own
// description ends with the token it last read ("last read: '...'"), which
// may be a piece of a secret; that part is cut, the place and reason stay.
struct FaultFinder {
    using string_t = Json::string_t;
    std::string_view text;
    std::string failure;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }

    // `position` counts the bytes read, the faulty one included (one past
    // the end when the text ended too early).
    bool parse_error(std::size_t position, const std::string& last_token,
                     const Json::exception& fault) {
        // nlohmann counts a line feed inside a string as the start of the
        // next line; the place is counted here from the byte itself.
        const std::string_view before = text.substr(0, position == 0 ? 0 : position - 1);
        const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
        const std::size_t line_feed = before.rfind('\n');
        const std::size_t column =
            line_feed == std::string_view::npos ? before.size() + 1 : before.size() - line_feed;
        failure = place(line, column) + ": " + reason(fault, last_token);
        return false;
    }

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
};

std::string fault_of(std::string_view text) {
    FaultFinder finder{text, {}};
    Json::sax_parse(text.begin(), text.end(), &finder);
    return finder.failure.empty() ? place(1, 1) + ": invalid JSON" : finder.failure;
}

// nlohmann's reader, which decides every text the fast reader does not take:
// its rules are the rules of parse_json.
std::expected<Json, std::string> read_exactly(std::string_view text, DuplicateKeys duplicates) {
    if (auto depth = check_depth(text); !depth) return std::unexpected(depth.error());
    try {
        if (duplicates == DuplicateKeys::keep_last) {
            return Json::parse(text.begin(), text.end());
        }
        // One set of seen keys per open object.
        std::vector<std::vector<std::string>> seen;
        const bool outermost_only = duplicates == DuplicateKeys::refuse_outermost;
        auto callback = [&seen, outermost_only](int depth, Json::parse_event_t event,
                                                Json& parsed) {
            switch (event) {
                case Json::parse_event_t::object_start:
                    seen.emplace_back();
                    break;
                case Json::parse_event_t::object_end:
                    seen.pop_back();
                    break;
                case Json::parse_event_t::key: {
                    // The keys of the outermost object come at depth 1.
                    if (outermost_only && depth != 1) break;
                    auto& keys = seen.back();
                    const auto& key = parsed.get_ref<const std::string&>();
                    for (const auto& k : keys) {
                        if (k == key) throw DuplicateKey{key};
                    }
                    keys.push_back(key);
                    break;
                }
                default:
                    break;
            }
            return true;
        };
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateKey& dup) {
        return std::unexpected(duplicate_failure(dup.key));
    } catch (const Json::exception&) {
        return std::unexpected(fault_of(text));
    }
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
        // Small objects compare keys directly; large ones keep an index.
        constexpr std::size_t kIndexFrom = 16;
        std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index;
        for (const auto [key, value] : members) {
            std::optional<std::size_t> seen;
            if (index) {
                if (const auto it = index->find(key); it != index->end()) seen = it->second;
            } else {
                for (std::size_t i = 0; i < storage.size(); ++i) {
                    if (storage[i].first == key) {
                        seen = i;
                        break;
                    }
                }
            }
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
            if (index) {
                index->emplace(storage.back().first, storage.size() - 1);
            } else if (storage.size() == kIndexFrom) {
                index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
                for (std::size_t i = 0; i < storage.size(); ++i)
                    index->emplace(storage[i].first, i);
            }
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

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates) {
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
    if (!reader->ready()) return read_exactly(text, duplicates);
    const auto document = reader->read(body);
    // Any text simdjson refuses (a fault, or what nlohmann alone takes: a
    // number beyond 64 bits, a NUL that ends the text, a deep object) goes to
    // the exact reader, which also finds the place of a fault.
    if (document.error()) return read_exactly(text, duplicates);
    Builder builder(duplicates);
    Json value = builder.build(document.value_unsafe(), true);
    if (builder.duplicate()) return std::unexpected(duplicate_failure(*builder.duplicate()));
    if (builder.saw_zero() && has_negative_zero(body)) return read_exactly(text, duplicates);
    return value;
}

std::expected<Json, std::string> parse_json_exact(std::string_view text, DuplicateKeys duplicates) {
    return read_exactly(text, duplicates);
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
