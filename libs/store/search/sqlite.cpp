/*
 * Wraps SQLite connections and statements in move-only owners and turns failures into values
 * holding the extended code and a copied message. A Connection compiles text into a Statement,
 * which also keeps the raw connection handle to look up error messages, so the connection must
 * still be open when a statement reports a failure. A statement is bound, then stepped, then read
 * column by column; run and the query methods of Connection go through that sequence in one call.
 * Destructors release the handles, on early error returns too.
 */
#include "store/search/sqlite.hpp"

#include <utility>

namespace orvane_store::search::sqlite {

namespace {

Failure failure_of(sqlite3* db, int code) {
    // The connection's message describes the last failure; without a
    // connection only the code is known.
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    // The text is copied into the Failure because SQLite may overwrite its own buffer on a later
    // call.
    return Failure{extended, text != nullptr ? text : sqlite3_errstr(code)};
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is released first, or its handle would be lost. Finalizing
        // null does nothing.
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Failure Statement::failure(int code) const {
    return failure_of(db_, code);
}

Result<void> Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be gone before step. The
        // explicit size keeps embedded zero bytes.
        rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_int64(stmt_, index, std::get<int64_t>(value));
    }
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

Result<void> Statement::bind_all(const std::vector<Value>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // values[0] goes to ?1. A surplus value fails with SQLITE_RANGE; a parameter left without
        // a value reads as NULL.
        if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(rc));
}

Result<void> Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

// Ask for the type before calling column_text, whose conversion can change what SQLite reports.
int Statement::column_type(int index) const {
    return sqlite3_column_type(stmt_, index);
}

std::string Statement::column_text(int index) const {
    const auto* text = sqlite3_column_text(stmt_, index);
    // The size is read after the text, since the conversion to UTF-8 can change it.
    const int size = sqlite3_column_bytes(stmt_, index);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

int64_t Statement::column_int64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

Result<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Ownership is taken before the check because a failed open usually still yields a handle that
    // must be closed. The failure's message is read before conn closes it.
    Connection conn(db);
    if (rc != SQLITE_OK) return std::unexpected(failure_of(db, rc));
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // close_v2 defers the close until the last statement is finalised, so the
    // order in which a caller drops its handles never leaks the connection.
    sqlite3_close_v2(db_);
}

Failure Connection::failure(int code) const {
    return failure_of(db_, code);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(failure(rc));
    }
    return Statement(stmt, db_);
}

Result<void> Connection::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // The message belongs to SQLite's allocator, so it is copied here before sqlite3_free.
    Failure f{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(f));
}

Result<void> Connection::run(std::string_view sql, const std::vector<Value>& params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return bound;
    return stmt->run();
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql,
                                                          const std::vector<Value>& params) {
    return first_column<std::string>(sql, params,
                                     [](Statement& stmt) { return stmt.column_text(0); });
}

// A NULL in the first column comes back as 0, not as none.
Result<std::optional<int64_t>> Connection::query_int(std::string_view sql,
                                                     const std::vector<Value>& params) {
    return first_column<int64_t>(sql, params, [](Statement& stmt) { return stmt.column_int64(0); });
}

void Connection::busy_timeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

}  // namespace orvane_store::search::sqlite
