/*
 * Wraps SQLite's C interface in owning C++ objects and turns its failures into CoreError
 * exceptions, with French wording for the common causes. A Connection is opened first and prepares
 * Statements, which keep its raw handle to look up error messages and so must be destroyed before
 * it. A Statement is bound, stepped, read column by column, then reset for another use. A
 * Transaction borrows the Connection and undoes its work on destruction unless commit succeeded.
 */
#include "tallo/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace tallo::sqlite {

namespace {

// The failure a connection reports last, with its extended code and the OS
// error behind it (SQLite keeps one only for the codes that have one).
CoreError db_error(sqlite3* db) {
  if (db == nullptr) return CoreError::db(describe_result(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)));
  return CoreError::db(describe_result(sqlite3_extended_errcode(db), sqlite3_errmsg(db), sqlite3_system_errno(db)));
}

}  // namespace

// Only the low byte, the primary code, picks the wording, so extended codes fall under their
// family: SQLITE_IOERR_READ is 266, and 266 & 0xFF gives 10, SQLITE_IOERR. A code without French
// wording gives back `message` unchanged; for the others `message` is ignored.
std::string describe_result(int code, std::string_view message, int system_errno) {
  // The cause in French (it follows "Base de donn\u00e9es : "), and whether the
  // OS error behind it tells the user more.
  const char* french = nullptr;
  bool os_cause = false;
  switch (code & 0xFF) {
    case SQLITE_FULL: french = "plus de place sur le disque"; break;
    case SQLITE_READONLY: french = "en lecture seule, les modifications ne peuvent pas \u00eatre enregistr\u00e9es"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: french = "occup\u00e9e par un autre acc\u00e8s, r\u00e9essayez dans un instant"; break;
    case SQLITE_IOERR:
      french = "erreur d'entr\u00e9e-sortie sur le disque";
      os_cause = true;
      break;
    case SQLITE_CORRUPT: french = "fichier endommag\u00e9"; break;
    case SQLITE_NOTADB: french = "ce fichier n'est pas une base de donn\u00e9es"; break;
    case SQLITE_CANTOPEN:
      french = "impossible d'ouvrir le fichier";
      os_cause = true;
      break;
    case SQLITE_PERM: french = "permission refus\u00e9e"; break;
    case SQLITE_NOMEM: french = "m\u00e9moire insuffisante"; break;
    default: return std::string(message);
  }
  std::string text = french;
  // Zero means SQLite kept no OS error. The comparison avoids repeating the same sentence in
  // parentheses.
  if (os_cause && system_errno != 0) {
    const std::string os = describe_errno(system_errno);
    if (os != text) text += " (" + os + ")";
  }
  return text;
}

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Float: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Unknown";
}

// ---------------------------------------------------------------- Connection

Connection Connection::open(const std::string& filename, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the error, so the message is built
    // before the close destroys it. Without a handle, only the result code is left to describe.
    CoreError err = db != nullptr ? db_error(db) : CoreError::db(describe_result(rc, sqlite3_errstr(rc)));
    sqlite3_close(db);
    throw err;
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the other is taken; without the self-check,
    // assigning a connection to itself would close the handle it must keep.
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (db_ == nullptr) return;
  // Our statements never outlive their connection; should one ever do, let
  // SQLite finish the close when it is finalised rather than leak the handle.
  if (sqlite3_close(db_) != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::busy_timeout(int ms) {
  // While another connection holds a lock, SQLite retries for about `ms` milliseconds before
  // reporting SQLITE_BUSY; zero or less turns the wait off.
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) throw error();
}

void Connection::exec(const std::string& sql) { exec(sql.c_str()); }

void Connection::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The text is copied out of `msg` before SQLite frees it. Statements of `sql` that ran before
    // the failing one keep their effect unless a transaction encloses them.
    std::string text = describe_result(rc, msg != nullptr ? msg : sqlite3_errstr(rc), sqlite3_system_errno(db_));
    sqlite3_free(msg);
    throw CoreError::db(std::move(text));
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminating NUL. Just the first statement is compiled:
  // the null last argument drops whatever follows it.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw error();
  }
  return Statement(db_, stmt);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// Autocommit is off from BEGIN until COMMIT or ROLLBACK; SQLite also turns it back on when an
// error makes it roll back by itself.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::errmsg() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "database not open"; }

CoreError Connection::error() const { return db_ != nullptr ? db_error(db_) : CoreError::db(errmsg()); }

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail() const { throw db_error(db_); }

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `value` may die right after
  // it. Parameter indexes start at 1.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind_text_static(int index, std::string_view value) {
  // No copy is made: the caller keeps the bytes alive and unchanged until the parameter is bound
  // again, reset() clears it or the statement is destroyed.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  // An absent value is stored as NULL, an empty string as an empty text.
  return value ? bind_text(index, *value) : bind_null(index);
}

// True means a row is ready to read, false that the statement has finished; any other result, a
// busy database included, throws.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_step's own error is the statement's; the message is on the connection.
  fail();
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::step_row() {
  if (!step()) throw CoreError::db(kNoRowsText);
}

void Statement::reset() noexcept {
  // The result is ignored because it repeats the failure of the last step, which step() has
  // already thrown. Resetting alone keeps the bindings, so they are cleared too: a parameter left
  // unbound next time reads as NULL, not as its former value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int col) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, col)); }

const char* Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? name : "?";
}

void Statement::type_error(int col, ColumnType found) const {
  throw CoreError::db(std::string("Invalid column type ") + type_name(found) + " at index: " + std::to_string(col) +
                      ", name: " + column_name(col));
}

std::string_view Statement::column_text_view(int col) const {
  ColumnType t = column_type(col);
  // The type is checked before the text is fetched, since SQLite would otherwise convert a number
  // silently.
  if (t != ColumnType::Text) type_error(col, t);
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // Asked after the text, so that the count is that of the UTF-8 bytes just returned. The view
  // dies at the next step, reset or finalisation.
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
}

std::string Statement::column_text(int col) const { return std::string(column_text_view(col)); }

std::optional<std::string_view> Statement::column_opt_text_view(int col) const {
  // Only NULL becomes an absent value; a number or a blob still throws in column_text_view.
  if (column_type(col) == ColumnType::Null) return std::nullopt;
  return column_text_view(col);
}

std::optional<std::string> Statement::column_opt_text(int col) const {
  auto v = column_opt_text_view(col);
  if (!v) return std::nullopt;
  return std::string(*v);
}

int64_t Statement::column_int64(int col) const {
  ColumnType t = column_type(col);
  // Nothing is converted: a stored real such as 3.0 is refused, and so is NULL, which SQLite would
  // read as 0.
  if (t != ColumnType::Integer) type_error(col, t);
  return sqlite3_column_int64(stmt_, col);
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Connection& conn, const char* begin) : conn_(conn) { conn_.exec(begin); }

Transaction::~Transaction() {
  if (done_) return;
  char* msg = nullptr;
  // Run directly rather than through exec(), which throws: an exception leaving a destructor ends
  // the program. A failure is dropped, as SQLite may already have rolled back by itself.
  sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, &msg);
  sqlite3_free(msg);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Set only once COMMIT has succeeded: when it throws, for instance on a busy database, the
  // destructor still rolls back.
  done_ = true;
}

}  // namespace tallo::sqlite
