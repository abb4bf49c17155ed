#include "base/json.hpp"

#include <vector>

namespace orvane_base {

namespace {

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
                return std::unexpected("parse error at line " + std::to_string(line) + ", column " +
                                       std::to_string(column) + ": nesting deeper than " +
                                       std::to_string(kMaxJsonDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {};
}

std::string without_exception_tag(const char* what) {
    std::string_view text(what);
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

struct DuplicateKey {
    std::string key;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates) {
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
        return std::unexpected("duplicate field `" + dup.key + "`");
    } catch (const Json::exception& e) {
        return std::unexpected(without_exception_tag(e.what()));
    }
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

}  // namespace orvane_base
