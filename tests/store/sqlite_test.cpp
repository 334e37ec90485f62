// The database failures as the user reads them: each cause a user can meet
// in French after "Base de données : ", brought about for real wherever
// SQLite can be led to it; any other failure keeps SQLite's own text.
#include <sqlite3.h>

#include <cerrno>
#include <functional>

#include "support.hpp"

namespace tallo::store_test {
namespace {

// Provokes SQLite failures and compares the resulting messages word for word. The first test runs
// each table entry's lambda in a fresh folder and checks the CoreError it throws, prefix included.
// The second hands result codes straight to sqlite::describe_result and checks the cause alone,
// without the prefix. Both expect French text for the known causes and SQLite's own wording
// otherwise.
constexpr int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

store::Connection open_with_table(const fs::path& p, int rows = 0) {
  store::Connection c = store::Connection::open(p.string(), kCreate);
  c.exec("CREATE TABLE t (x)");
  // Without this condition zero rows would still insert one, since the recursion's first SELECT
  // yields 1 before its WHERE is looked at.
  if (rows > 0) {
    // Rows are numbered from 1 to `rows`, each a text padded to 200 digits: 3 gives 1, 2 and 3,
    // while 100 gives some 20,000 bytes, more than one 4096-byte page holds.
    c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO t SELECT printf('%0200d', i) FROM n");
  }
  return c;
}

struct FailureCase {
  const char* name;
  std::function<void(const fs::path& dir)> fail;  // must throw the failure
  std::string cause;                              // after "Base de données : "
};

TEST(DatabaseFailures, ShowTheirCauseInFrenchAndOtherFailuresKeepSqliteText) {
  const std::vector<FailureCase> cases = {
      {"disk full (a page limit the file reaches)",
       [](const fs::path& dir) {
         store::Connection c = open_with_table(dir / "a.db");
         // Three pages of 4096 bytes are 12,288 bytes, far too few for the 100,000-byte blob that
         // follows.
         c.exec("PRAGMA max_page_count = 3");
         c.prepare("INSERT INTO t VALUES (zeroblob(100000))").run();
       },
       "plus de place sur le disque"},
      {"read-only",
       [](const fs::path& dir) {
         // The file must exist beforehand, since a read-only open creates nothing.
         open_with_table(dir / "a.db");
         store::Connection c = store::Connection::open((dir / "a.db").string(), SQLITE_OPEN_READONLY);
         c.exec("INSERT INTO t VALUES (1)");
       },
       "en lecture seule, les modifications ne peuvent pas être enregistrées"},
      {"busy: another connection writes",
       [](const fs::path& dir) {
         store::Connection writer = open_with_table(dir / "a.db");
         // IMMEDIATE takes the write lock at once, before any write; `writer` lives to the end of
         // the lambda, so the lock is still held when `c` asks for it.
         writer.exec("BEGIN IMMEDIATE");
         store::Connection c = store::Connection::open((dir / "a.db").string(), kCreate);
         c.exec("BEGIN IMMEDIATE");
       },
       "occupée par un autre accès, réessayez dans un instant"},
      {"locked: a table dropped while it is read",
       [](const fs::path& dir) {
         store::Connection c = open_with_table(dir / "a.db", 3);
         sqlite::Statement reading = c.prepare("SELECT x FROM t");
         // One step out of three rows leaves the SELECT unfinished on this same connection, so
         // SQLite refuses the DROP as locked rather than busy.
         reading.step();
         c.prepare("DROP TABLE t").run();
       },
       "occupée par un autre accès, réessayez dans un instant"},
      {"damaged file",
       [](const fs::path& dir) {
         open_with_table(dir / "a.db", 100);
         std::string bytes = read_file(dir / "a.db");
         // Page 1, with the file header and the schema, stays intact, so the file still passes for
         // a database until the COUNT reads the table.
         for (size_t i = 4096; i < 8192 && i < bytes.size(); ++i) bytes[i] = '\x5A';  // the table's root page
         write_file(dir / "a.db", bytes);
         store::Connection c = store::Connection::open((dir / "a.db").string(), kCreate);
         c.prepare("SELECT COUNT(*) FROM t").run();
       },
       "fichier endommagé"},
      {"not a database",
       [](const fs::path& dir) {
         write_file(dir / "a.db", std::string(4096, 'x'));
         store::Connection c = store::Connection::open((dir / "a.db").string(), kCreate);
         // Preparing is enough, with no run: SQLite must read the schema to compile the query, and
         // the x's hold no database header.
         c.prepare("SELECT COUNT(*) FROM sqlite_master");
       },
       "ce fichier n'est pas une base de données"},
      {"cannot open, with the cause the system gave",
       [](const fs::path& dir) { store::Connection::open((dir / "absent" / "a.db").string(), kCreate); },
       "impossible d'ouvrir le fichier (fichier ou dossier introuvable)"},
      {"any other failure: SQLite's own text",
       [](const fs::path& dir) { open_with_table(dir / "a.db").exec("SELECT * FROM absent"); },
       "no such table: absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse the name a.db, so each needs its own folder.
    TempDir dir;
    try {
      c.fail(dir.path());
      // Reached only when the lambda returns without throwing, which must not count as a pass.
      ADD_FAILURE() << "no failure";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Db);
      EXPECT_EQ(std::string(e.what()), "Base de données : " + c.cause);
    }
  }
}

// The codes that cannot be brought about here (a failing disk, a refusal of
// the VFS, memory running out): their text from the code alone.
TEST(DatabaseFailures, CodesNotMadeHereHaveTheirFrenchCauseToo) {
  struct Code {
    int code;
    int os_error;
    std::string text;
  };
  // Extended codes such as SQLITE_BUSY_SNAPSHOT expect the text of their primary code. EDQUOT adds
  // its cause in brackets, while EIO and 0 add nothing.
  const std::vector<Code> codes = {
      {SQLITE_IOERR_WRITE, EDQUOT, "erreur d'entrée-sortie sur le disque (quota de disque dépassé)"},
      {SQLITE_IOERR_FSYNC, EIO, "erreur d'entrée-sortie sur le disque"},  // the same cause is not said twice
      {SQLITE_IOERR, 0, "erreur d'entrée-sortie sur le disque"},
      {SQLITE_READONLY_DBMOVED, 0, "en lecture seule, les modifications ne peuvent pas être enregistrées"},
      {SQLITE_BUSY_SNAPSHOT, 0, "occupée par un autre accès, réessayez dans un instant"},
      {SQLITE_CORRUPT_INDEX, 0, "fichier endommagé"},
      {SQLITE_PERM, 0, "permission refusée"},
      {SQLITE_NOMEM, 0, "mémoire insuffisante"},
      {SQLITE_CONSTRAINT_UNIQUE, 0, sqlite3_errstr(SQLITE_CONSTRAINT_UNIQUE)},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    // The second argument is the text expected back when a code has no French cause, as in the
    // last row.
    EXPECT_EQ(sqlite::describe_result(c.code, sqlite3_errstr(c.code), c.os_error), c.text);
  }
}

}  // namespace
}  // namespace tallo::store_test
