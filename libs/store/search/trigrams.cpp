// Long keywords in the full-text query: a few of their trigrams ask the
// table for candidate rows, and each candidate is checked for the whole word
// by the table's own tokenizer.

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/text.hpp"
#include "store/search/internal.hpp"

namespace orvane_store::search {

namespace {

// The trigram tokenizer of the full-text table, made as the table makes it
// (no arguments: letter case folded), so a word is compared exactly as the
// table compares a phrase of it, whatever folding this SQLite does.
class Trigrams {
  public:
    static std::unique_ptr<Trigrams> of(sqlite3* db) {
        fts5_api* api = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr) == SQLITE_OK) {
            (void)sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        if (api == nullptr) return nullptr;
        auto out = std::unique_ptr<Trigrams>(new Trigrams);
        void* context = nullptr;
        if (api->xFindTokenizer(api, "trigram", &context, &out->calls_) != SQLITE_OK ||
            out->calls_.xCreate(context, nullptr, 0, &out->tokenizer_) != SQLITE_OK) {
            return nullptr;
        }
        return out;
    }
    Trigrams(const Trigrams&) = delete;
    Trigrams& operator=(const Trigrams&) = delete;
    ~Trigrams() {
        if (tokenizer_ != nullptr) calls_.xDelete(tokenizer_);
    }

    // The text as the tokenizer sees it: the first trigram, then the last
    // character of each next one. Each trigram is the window of three
    // characters at the next place, so a phrase of the word's trigrams stands
    // at consecutive places exactly where its folded form is a part of this.
    std::string folded(std::string_view text, int flags) const {
        std::string out;
        (void)calls_.xTokenize(tokenizer_, &out, flags, text.data(), static_cast<int>(text.size()),
                               &Trigrams::next);
        return out;
    }

  private:
    Trigrams() = default;

    static int next(void* context, int, const char* token, int size, int, int) {
        auto* out = static_cast<std::string*>(context);
        if (out->empty()) {
            out->append(token, static_cast<size_t>(size));
            return SQLITE_OK;
        }
        int last = size - 1;
        while (last > 0 && orvane_base::is_utf8_continuation(token[last]))
            --last;
        out->append(token + last, static_cast<size_t>(size - last));
        return SQLITE_OK;
    }

    fts5_tokenizer calls_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

struct LongWords {
    std::unique_ptr<Trigrams> trigrams;
    std::vector<std::string> folded;  // the words, as the tokenizer sees them
};

// long_words_in(subject, body, att_text): 1 when each long word stands in
// one of the three texts, as the table would find its phrase there.
void long_words_in(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* words = static_cast<const LongWords*>(sqlite3_user_data(ctx));
    std::array<std::string, 3> texts;
    for (int i = 0; i < 3; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (text == nullptr) continue;
        texts[static_cast<size_t>(i)] = words->trigrams->folded(
            std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[i]))),
            FTS5_TOKENIZE_DOCUMENT);
    }
    for (const std::string& word : words->folded) {
        bool found = false;
        for (const std::string& text : texts)
            found = found || find_word(text, word) != std::string_view::npos;
        if (!found) {
            sqlite3_result_int(ctx, 0);
            return;
        }
    }
    sqlite3_result_int(ctx, 1);
}

}  // namespace

bool is_long_word(std::string_view word) {
    const auto* p = reinterpret_cast<const uint8_t*>(word.data());
    const auto n = static_cast<int32_t>(word.size());
    size_t chars = 0;
    for (int32_t i = 0; i < n && chars <= kLongWordChars; ++chars)
        U8_FWD_1(p, i, n);
    return chars > kLongWordChars;
}

std::vector<std::string> long_word_pieces(std::string_view word) {
    const auto* p = reinterpret_cast<const uint8_t*>(word.data());
    const auto n = static_cast<int32_t>(word.size());
    std::vector<size_t> starts;  // the byte where each character starts, and the end
    for (int32_t i = 0; i < n;) {
        starts.push_back(static_cast<size_t>(i));
        U8_FWD_1(p, i, n);
    }
    starts.push_back(word.size());
    const size_t chars = starts.size() - 1;
    std::vector<std::string> out;
    if (chars < kShortestIndexedWord) return out;
    const size_t last = chars - kShortestIndexedWord;  // where the last trigram starts
    const size_t count = std::min(kLongWordTrigrams, last + 1);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = count == 1 ? 0 : k * last / (count - 1);
        std::string piece(word.substr(starts[at], starts[at + kShortestIndexedWord] - starts[at]));
        if (std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    }
    return out;
}

bool check_long_words(sqlite::Connection& db, const std::vector<std::string>& words) {
    // Only the trigram table matches a word inside others; the other tokenizer
    // matches whole tokens, for which a phrase costs little and no check here
    // would agree.
    auto table = db.query_text("SELECT sql FROM sqlite_master WHERE name = 'mail_fts'", {});
    if (!table || !table->has_value() || (*table)->find("tokenize='trigram'") == std::string::npos)
        return false;
    auto state = std::make_unique<LongWords>();
    state->trigrams = Trigrams::of(db.handle());
    if (!state->trigrams) return false;
    for (const std::string& word : words)
        state->folded.push_back(state->trigrams->folded(word, FTS5_TOKENIZE_QUERY));
    // SQLite owns the state from here, and frees it also when this fails.
    return sqlite3_create_function_v2(
               db.handle(), "long_words_in", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, state.release(),
               long_words_in, nullptr, nullptr,
               [](void* p) { delete static_cast<LongWords*>(p); }) == SQLITE_OK;
}

}  // namespace orvane_store::search
