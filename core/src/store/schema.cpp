// Opening the database: its connection's settings, its schema and migrations,
// and the rule a new database starts with.
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "store/store_internal.hpp"
#include "tallo/store.hpp"
#include "tallo/utf8.hpp"

namespace tallo::store {

// Released texts never change; a later schema change is a new text appended.
const std::array<std::string_view, 2> MIGRATIONS = {
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, bank TEXT NOT NULL, "
    "created_at TEXT NOT NULL, statement_name TEXT NOT NULL, invoices_name TEXT NOT NULL, "
    "settings_json TEXT NOT NULL, period_json TEXT, sample INTEGER NOT NULL DEFAULT 0, counts_json TEXT);\n"
    "CREATE TABLE operations (session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, "
    "id TEXT NOT NULL, row INTEGER NOT NULL, date TEXT NOT NULL, label TEXT NOT NULL, label_norm TEXT NOT NULL, "
    "clean TEXT NOT NULL, kind TEXT NOT NULL, debit TEXT, credit TEXT, key TEXT NOT NULL, "
    "PRIMARY KEY (session_id, id));\n"
    "CREATE TABLE invoices (session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, "
    "id TEXT NOT NULL, row INTEGER NOT NULL, num TEXT NOT NULL, date TEXT NOT NULL, supplier TEXT NOT NULL, "
    "supplier_norm TEXT NOT NULL, amount TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (session_id, id));\n"
    "CREATE TABLE decisions (op_key TEXT PRIMARY KEY, decision_json TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE TABLE rules (id TEXT PRIMARY KEY, kind TEXT NOT NULL, pattern TEXT NOT NULL, "
    "supplier TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "deleted INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE views (id TEXT PRIMARY KEY, name TEXT NOT NULL, filters_json TEXT NOT NULL, "
    "sort_json TEXT NOT NULL, updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE profiles (fingerprint TEXT PRIMARY KEY, bank TEXT NOT NULL, mapping_json TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",

    "ALTER TABLE sessions ADD COLUMN headers_json TEXT;\n"
    "ALTER TABLE sessions ADD COLUMN mapping_json TEXT;\n"
    "ALTER TABLE operations ADD COLUMN raw_json TEXT;",
};

namespace detail {

Rule seed_rule() {
  Rule r;
  r.id = "r-pret";
  r.kind = RuleKind::None;
  r.pattern = "ECHEANCE PRET";
  r.supplier = "";
  r.createdAt = kSeedStamp;
  r.updatedAt = kSeedStamp;
  r.deleted = false;
  return r;
}

bool seed_stamp_due(const Rule& r) {
  return untouched_seed(r) && (r.createdAt != kSeedStamp || r.updatedAt != kSeedStamp);
}

}  // namespace detail

bool untouched_seed(const Rule& r) {
  static const Rule seed = detail::seed_rule();
  return r.id == seed.id && r.kind == seed.kind && r.pattern == seed.pattern && r.supplier == seed.supplier &&
         !r.deleted;
}

namespace {

using detail::kSeedStamp;
using detail::seed_rule;
using detail::seed_stamp_due;

// An untouched seed of a database that an older version made or merged
// takes the fixed stamp; an edited or deleted rule keeps its own. Looked for
// before anything is written, so that a start with nothing to restamp takes
// no write lock; then looked for again under the write lock, so that a
// change another process made in between is never overwritten. A write lock
// that another process keeps beyond the busy timeout leaves the restamp to
// the next start rather than stopping this one (the merge reads the seed
// with the fixed stamp meanwhile).
void restamp_untouched_seed(Connection& conn) {
  const std::string id = seed_rule().id;
  const auto due = [&] {
    const std::optional<Rule> stored = find_rule(conn, id);
    return stored && seed_stamp_due(*stored);
  };
  if (!due()) return;
  std::optional<sqlite::Transaction> tx;
  try {
    tx.emplace(conn, "BEGIN IMMEDIATE");
  } catch (const CoreError&) {
    if ((sqlite3_errcode(conn.handle()) & 0xFF) == SQLITE_BUSY) return;
    throw;
  }
  if (!due()) return;
  sqlite::Statement update = conn.prepare("UPDATE rules SET created_at = ?2, updated_at = ?2 WHERE id = ?1");
  update.bind_text(1, id).bind_text(2, kSeedStamp);
  update.run();
  tx->commit();
}

// Switching a new file to write-ahead logging needs the file to itself; when
// another process opens the same new file at that moment, SQLite reports
// "database is locked" at once instead of calling the busy handler (it would
// deadlock), so the batch is retried for as long as the busy timeout.
void pragmas(Connection& conn) {
  const char* batch = "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  for (;;) {
    char* msg = nullptr;
    int rc = sqlite3_exec(conn.handle(), batch, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  conn.exec(batch);  // once more, reporting SQLite's own message
}

int64_t read_version(Connection& conn) {
  sqlite::Statement st = conn.prepare("PRAGMA user_version");
  st.step_row();
  return st.column_int64(0);
}

// A negative version, taken as an unsigned count, skips them all.
bool migrations_due(int64_t version) { return static_cast<uint64_t>(version) < MIGRATIONS.size(); }

}  // namespace

Connection open_database(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw CoreError::io(describe_errno(ec.value()));
  }

  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) throw CoreError::db("file name holds a NUL character");
  if (!utf8::is_valid(name)) throw CoreError::db("file name is not valid UTF-8");

  Connection conn =
      Connection::open(detail::plain_file_name(name), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  conn.busy_timeout(5000);
  pragmas(conn);

  // A start that finds the schema current takes no write lock: another
  // process writing for a while (a second instance saving a session) must not
  // stop it. Only a due migration is applied under an immediate (write-locked)
  // transaction, which reads the version again: two first starts at once
  // cannot both run migration 1, and a failure anywhere leaves the file at the
  // version it had. The seed goes into the same transaction, so that no
  // migrated database can miss it.
  const int64_t found = read_version(conn);
  if (migrations_due(found)) {
    sqlite::Transaction tx(conn, "BEGIN IMMEDIATE");
    const int64_t version = read_version(conn);
    for (uint64_t i = static_cast<uint64_t>(version); i < MIGRATIONS.size(); ++i) {
      std::string batch(MIGRATIONS[i]);
      batch += " PRAGMA user_version = ";
      batch += std::to_string(i + 1);
      batch += ";";
      conn.exec(batch);
    }
    if (version == 0) upsert_rule(conn, seed_rule());
    tx.commit();
  }
  // A file of a later version, or of a negative one, is used unchanged.
  if (found >= 0 && static_cast<uint64_t>(found) <= MIGRATIONS.size()) restamp_untouched_seed(conn);
  return conn;
}

}  // namespace tallo::store
