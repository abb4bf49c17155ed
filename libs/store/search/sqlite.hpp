#pragma once
// A small move-only wrapper over the SQLite C API: one connection, prepared
// statements bound by position, failures as values carrying SQLite's code and
// text. Nothing here knows the mail index.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane_store::search::sqlite {

struct Failure {
    int code = SQLITE_ERROR;  // extended result code
    std::string text;         // SQLite's message
};

template <class T>
using Result = std::expected<T, Failure>;

// A statement parameter: text or a 64-bit integer.
using Value = std::variant<std::string, int64_t>;

class Connection;

class Statement {
  public:
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    Result<void> bind(int index, const Value& value);
    Result<void> bind_all(const std::vector<Value>& values);
    // True while a result row is ready, false once the statement is done.
    Result<bool> step();
    // Runs the statement to its end, ignoring any rows.
    Result<void> run();

    int column_type(int index) const;
    // The column as UTF-8 text; empty for NULL.
    std::string column_text(int index) const;
    int64_t column_int64(int index) const;

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Failure failure(int code) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Connection {
  public:
    // Opens (creating when missing) a database for reading and writing.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Result<Statement> prepare(std::string_view sql);
    // Runs a batch of statements separated by semicolons.
    Result<void> exec(const std::string& sql);
    // Prepares, binds and runs one statement that returns no rows.
    Result<void> run(std::string_view sql, const std::vector<Value>& params);
    // The first column of the first row as an integer; none when no row.
    Result<std::optional<int64_t>> query_int(std::string_view sql,
                                             const std::vector<Value>& params);
    // The first column of the first row as text; none when no row.
    Result<std::optional<std::string>> query_text(std::string_view sql,
                                                  const std::vector<Value>& params);

    void busy_timeout(int ms);
    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Failure failure(int code) const;

    // The first row's first column through `read`; none when there is no row.
    template <class T, class Read>
    Result<std::optional<T>> first_column(std::string_view sql, const std::vector<Value>& params,
                                          Read read) {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto bound = stmt->bind_all(params); !bound) return std::unexpected(bound.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<T>{};
        return std::optional<T>{read(*stmt)};
    }

    sqlite3* db_ = nullptr;
};

}  // namespace orvane_store::search::sqlite
