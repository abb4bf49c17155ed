#pragma once
// The records the mail search takes and gives: a row of the mail index, the
// options of one search, its hits and report, and why a request is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane_store::search {

// One row of the mail index, also the row a query reads back.
struct IndexRow {
    std::string mid;
    std::string direction;  // "inbound" or "outbound"
    std::string ts;         // its first ten characters are the date, YYYY-MM-DD
    std::string subject;
    std::string from_addr;
    std::string to_json;  // the recipients as a JSON array of strings
    std::string body;
    std::string att_text;
    std::string thread_id;

    bool operator==(const IndexRow&) const = default;
};

struct SearchOptions {
    std::string query;  // keywords separated by white space
    std::string scope;  // "inbound", "outbound", "all", "any" or empty
    std::string since;  // YYYY-MM-DD, inclusive
    std::string until;  // YYYY-MM-DD, inclusive
    std::string from;   // part of the sender address, any letter case
    std::optional<int64_t> limit;
};

struct SearchQueryError {
    enum Kind { InvalidScope, InvalidDate, InvalidQuery };
    Kind kind;
    // The scope as given; "since", "until", "until < since"; or, for a query
    // past a limit, the message naming it.
    std::string value;
};

struct SearchHit {
    std::string mid;
    std::string direction;
    std::string ts;
    std::string subject;
    std::string from_addr;
    std::vector<std::string> to;
    std::string matched_in;  // "subject", "body", "attachment" or empty
    std::string snippet;
    std::string thread_id;
};

struct SearchReport {
    std::vector<SearchHit> hits;
    std::optional<std::string> note;
};

}  // namespace orvane_store::search
