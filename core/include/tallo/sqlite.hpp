#pragma once
// A thin RAII layer over SQLite's C API, as the store uses it.
//
// - Every failure throws CoreError::Db carrying the failure as
//   describe_result words it, or one of our texts: "Query returned no rows"
//   for a single-row query that finds nothing, "Invalid column type ..." for
//   a column that does not hold the type asked.
// - Parameters are numbered (?1, ?2, ...) and texts are bound with their
//   explicit byte length.
// - Column readers check the stored type before reading: a text column must
//   hold TEXT, an integer column INTEGER (NULL allowed only by the optional
//   readers).
// - A Statement finalises itself; a Connection closes itself. Statements
//   must be destroyed before their connection (the store's code keeps them
//   in narrower scopes).
// - Transaction begins on construction and rolls back on destruction unless
//   commit() succeeded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tallo/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tallo::sqlite {

// Our own text for a single-row query without a row.
inline constexpr const char* kNoRowsText = "Query returned no rows";

// A SQLite result code (primary or extended) as the user reads it: the
// failures a user can meet (disk full, read-only, busy, I/O error, damaged
// file, not a database, cannot open, permission, memory) in French, with the
// OS error behind an I/O error or a failed open when SQLite kept one; any
// other code keeps SQLite's own `message`.
std::string describe_result(int code, std::string_view message, int system_errno = 0);

enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
const char* type_name(ColumnType t);  // "Integer", "Real", "Text", "Blob", "Null"

class Statement;

class Connection {
 public:
  Connection() = default;  // not open
  // sqlite3_open_v2 with the given SQLITE_OPEN_* flags; extended result codes on.
  // Throws CoreError::Db; nothing stays open on failure.
  static Connection open(const std::string& filename, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  void close() noexcept;

  void busy_timeout(int ms);
  // Runs a batch of statements (sqlite3_exec); stops at the first failure.
  void exec(const std::string& sql);
  void exec(const char* sql);
  Statement prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  bool in_transaction() const;  // not in autocommit mode
  std::string errmsg() const;
  CoreError error() const;  // CoreError::Db with the last failure (describe_result)

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();  // finalises

  // Binding (index from 1). bind_text copies the text (SQLITE_TRANSIENT);
  // bind_text_static does not: the bytes must stay alive and unchanged until
  // the statement is reset or rebound.
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_text_static(int index, std::string_view value);
  Statement& bind_int64(int index, int64_t value);
  Statement& bind_null(int index);
  Statement& bind_opt_text(int index, const std::optional<std::string>& value);

  // One step: true when a row is ready, false when done. Throws CoreError::Db.
  bool step();
  // Steps until done (rows, if any, are passed over).
  void run();
  // Steps once and requires a row, else throws CoreError::Db(kNoRowsText).
  void step_row();
  // Resets the statement and clears its bindings.
  void reset() noexcept;

  int column_count() const;
  ColumnType column_type(int col) const;
  const char* column_name(int col) const;
  // TEXT required (CoreError::Db otherwise).
  std::string column_text(int col) const;
  std::string_view column_text_view(int col) const;  // valid until the next step/reset
  // NULL gives none; TEXT gives the text; any other type fails.
  std::optional<std::string> column_opt_text(int col) const;
  std::optional<std::string_view> column_opt_text_view(int col) const;
  // INTEGER required.
  int64_t column_int64(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[noreturn]] void fail() const;
  [[noreturn]] void type_error(int col, ColumnType found) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Transaction {
 public:
  // Runs `begin` ("BEGIN DEFERRED", "BEGIN IMMEDIATE", ...). Throws CoreError::Db.
  explicit Transaction(Connection& conn, const char* begin = "BEGIN DEFERRED");
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // "ROLLBACK" unless committed; a failure of the rollback is ignored.
  ~Transaction();
  // "COMMIT". Throws CoreError::Db (the destructor then rolls back).
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace tallo::sqlite
