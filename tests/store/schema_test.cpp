// Opening the database: migrations, seeding, failures that must leave the
// file as it was, and the rules upsert.
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "store/support.hpp"
#include "support/held_write_lock.hpp"
#include "tallo/backup.hpp"

namespace tallo::store_test {
namespace {

std::vector<std::string> table_names(store::Connection& conn) {
  sqlite::Statement st = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

std::vector<std::string> columns(store::Connection& conn, const std::string& table) {
  sqlite::Statement st = conn.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

// A raw connection that neither migrates nor seeds.
store::Connection raw_open(const fs::path& p) {
  return sqlite::Connection::open(p.string(), 0x2 /*READWRITE*/ | 0x4 /*CREATE*/);
}

// The seeded rule's stamp, for its creation and its last change.
constexpr const char* kSeedStamp = "1970-01-01T00:00:00.000Z";

TEST(OpenDatabase, NewFileIsMigratedAndSeeded) {
  TempDir dir;
  const fs::path db = dir / "a/b/tallo.db";  // missing data folder, with parents
  store::Connection conn = store::open_database(db);
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(table_names(conn), (std::vector<std::string>{"decisions", "invoices", "operations", "profiles", "rules",
                                                         "sessions", "settings", "views"}));
  EXPECT_EQ(columns(conn, "sessions"),
            (std::vector<std::string>{"id", "title", "bank", "created_at", "statement_name", "invoices_name",
                                      "settings_json", "period_json", "sample", "counts_json", "headers_json",
                                      "mapping_json"}));
  EXPECT_EQ(columns(conn, "operations").back(), "raw_json");

  std::vector<Rule> rules = store::load_rules(conn, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, "r-pret");
  EXPECT_EQ(rules[0].kind, RuleKind::None);
  EXPECT_EQ(rules[0].pattern, "ECHEANCE PRET");
  EXPECT_EQ(rules[0].supplier, "");
  EXPECT_EQ(rules[0].createdAt, rules[0].updatedAt);
  EXPECT_EQ(rules[0].createdAt.size(), 24u);
  // The same stamp on every workstation, older than any change of a user's:
  // peers' databases and shared files rely on this exact text.
  EXPECT_EQ(rules[0].updatedAt, kSeedStamp);
  EXPECT_FALSE(rules[0].deleted);
  EXPECT_EQ(query_text(conn, "SELECT kind FROM rules"), "none");
}

// The loan rule as a database seeded before its fixed stamp holds it: stamped
// with the time its database was created, or with a colleague's such stamp as
// its last change. At the next start it takes the fixed stamp, once, when the
// user never changed it; otherwise it is left as it stands.
TEST(OpenDatabase, AnUntouchedLoanRuleOfAnOlderDatabaseTakesTheSeedStamp) {
  constexpr const char* kOld = "2026-03-01T10:00:00.000Z";
  constexpr const char* kLater = "2026-04-02T09:30:00.000Z";
  struct Case {
    const char* name;
    std::string change;  // applied to the seeded row with its old stamps
    bool restamped;
  };
  const Case cases[] = {
      {"untouched", "", true},
      {"deleted", std::string("deleted = 1, updated_at = '") + kLater + "'", false},
      {"deleted, received with one stamp", "deleted = 1", false},
      {"pattern edited", std::string("pattern = 'ECHEANCE PRET IMMO', updated_at = '") + kLater + "'", false},
      {"pattern differs at one stamp", "pattern = 'PRET'", false},
      {"supplier differs", "supplier = 'Banque'", false},
      {"kind differs", "kind = 'alias', supplier = 'Banque'", false},
      // An older version's merge renewed its last change with a colleague's
      // seed, keeping its creation: still the seed, as no command changes a
      // rule's content.
      {"two stamps, a colleague's seed received", std::string("updated_at = '") + kLater + "'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir / "tallo.db";
    std::string before;
    Rule old;
    {
      store::Connection seeded = store::open_database(db);
      seeded.exec(std::string("UPDATE rules SET created_at = '") + kOld + "', updated_at = '" + kOld + "'");
      if (!c.change.empty()) seeded.exec("UPDATE rules SET " + c.change);
      before = query_text(seeded, "SELECT kind || pattern || supplier || deleted FROM rules");
      old = store::load_rules(seeded, true).at(0);
    }
    for (int start = 0; start < 2; ++start) {
      store::Connection conn = store::open_database(db);
      const std::vector<Rule> rules = store::load_rules(conn, true);
      ASSERT_EQ(rules.size(), 1u);
      EXPECT_EQ(rules[0].createdAt, c.restamped ? kSeedStamp : old.createdAt);
      EXPECT_EQ(rules[0].updatedAt, c.restamped ? kSeedStamp : old.updatedAt);
      EXPECT_EQ(query_text(conn, "SELECT kind || pattern || supplier || deleted FROM rules"), before);
      if (start == 1) {
        EXPECT_EQ(query_int(conn, "SELECT total_changes()"), 0);  // done once
      }
    }
  }
}

// Only the loan rule itself, and only in a schema this program knows: a file
// of a later version is used unchanged.
TEST(OpenDatabase, TheLoanRuleIsRestampedInKnownVersionsOnly) {
  const std::string old_seed = "2026-03-01T10:00:00.000Z 2026-03-01T10:00:00.000Z";
  const std::string seed = std::string(kSeedStamp) + " " + kSeedStamp;
  const struct {
    int version;
    std::string loan_rule;  // its stamps after the start
  } cases[] = {{1, seed}, {2, seed}, {3, old_seed}, {-1, old_seed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const fs::path db = dir / "tallo.db";
    {
      store::Connection raw = raw_open(db);
      raw.exec(std::string(store::MIGRATIONS[0]) + (c.version == 1 ? "" : std::string(store::MIGRATIONS[1])));
      raw.exec(
          "INSERT INTO rules VALUES ('r-pret', 'none', 'ECHEANCE PRET', '', '2026-03-01T10:00:00.000Z', "
          "'2026-03-01T10:00:00.000Z', 0);"
          "INSERT INTO rules VALUES ('r1', 'none', 'ECHEANCE PRET', '', '2026-03-02T10:00:00.000Z', "
          "'2026-03-02T10:00:00.000Z', 0);"
          "PRAGMA user_version = " + std::to_string(c.version) + ";");
    }
    store::Connection conn = store::open_database(db);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), c.version == 1 ? 2 : c.version);
    EXPECT_EQ(query_text(conn, "SELECT created_at || ' ' || updated_at FROM rules WHERE id = 'r-pret'"), c.loan_rule);
    EXPECT_EQ(query_text(conn, "SELECT created_at || ' ' || updated_at FROM rules WHERE id = 'r1'"),
              "2026-03-02T10:00:00.000Z 2026-03-02T10:00:00.000Z");
  }
}

// Every column of the eight tables as peers and older files rely on: its
// place, declared type, NOT NULL, default and position in the key.
TEST(OpenDatabase, EveryColumnHasItsTypeConstraintsAndDefault) {
  struct Col {
    const char* table;
    const char* name;
    const char* type;
    int notnull;
    const char* dflt;  // "-" for none
    int pk;
  };
  const Col want[] = {
      {"sessions", "id", "TEXT", 0, "-", 1},
      {"sessions", "title", "TEXT", 1, "-", 0},
      {"sessions", "bank", "TEXT", 1, "-", 0},
      {"sessions", "created_at", "TEXT", 1, "-", 0},
      {"sessions", "statement_name", "TEXT", 1, "-", 0},
      {"sessions", "invoices_name", "TEXT", 1, "-", 0},
      {"sessions", "settings_json", "TEXT", 1, "-", 0},
      {"sessions", "period_json", "TEXT", 0, "-", 0},
      {"sessions", "sample", "INTEGER", 1, "0", 0},
      {"sessions", "counts_json", "TEXT", 0, "-", 0},
      {"sessions", "headers_json", "TEXT", 0, "-", 0},
      {"sessions", "mapping_json", "TEXT", 0, "-", 0},
      {"operations", "session_id", "TEXT", 1, "-", 1},
      {"operations", "id", "TEXT", 1, "-", 2},
      {"operations", "row", "INTEGER", 1, "-", 0},
      {"operations", "date", "TEXT", 1, "-", 0},
      {"operations", "label", "TEXT", 1, "-", 0},
      {"operations", "label_norm", "TEXT", 1, "-", 0},
      {"operations", "clean", "TEXT", 1, "-", 0},
      {"operations", "kind", "TEXT", 1, "-", 0},
      {"operations", "debit", "TEXT", 0, "-", 0},
      {"operations", "credit", "TEXT", 0, "-", 0},
      {"operations", "key", "TEXT", 1, "-", 0},
      {"operations", "raw_json", "TEXT", 0, "-", 0},
      {"invoices", "session_id", "TEXT", 1, "-", 1},
      {"invoices", "id", "TEXT", 1, "-", 2},
      {"invoices", "row", "INTEGER", 1, "-", 0},
      {"invoices", "num", "TEXT", 1, "-", 0},
      {"invoices", "date", "TEXT", 1, "-", 0},
      {"invoices", "supplier", "TEXT", 1, "-", 0},
      {"invoices", "supplier_norm", "TEXT", 1, "-", 0},
      {"invoices", "amount", "TEXT", 1, "-", 0},
      {"invoices", "key", "TEXT", 1, "-", 0},
      {"decisions", "op_key", "TEXT", 0, "-", 1},
      {"decisions", "decision_json", "TEXT", 1, "-", 0},
      {"decisions", "updated_at", "TEXT", 1, "-", 0},
      {"rules", "id", "TEXT", 0, "-", 1},
      {"rules", "kind", "TEXT", 1, "-", 0},
      {"rules", "pattern", "TEXT", 1, "-", 0},
      {"rules", "supplier", "TEXT", 1, "''", 0},
      {"rules", "created_at", "TEXT", 1, "-", 0},
      {"rules", "updated_at", "TEXT", 1, "-", 0},
      {"rules", "deleted", "INTEGER", 1, "0", 0},
      {"views", "id", "TEXT", 0, "-", 1},
      {"views", "name", "TEXT", 1, "-", 0},
      {"views", "filters_json", "TEXT", 1, "-", 0},
      {"views", "sort_json", "TEXT", 1, "-", 0},
      {"views", "updated_at", "TEXT", 1, "-", 0},
      {"views", "deleted", "INTEGER", 1, "0", 0},
      {"profiles", "fingerprint", "TEXT", 0, "-", 1},
      {"profiles", "bank", "TEXT", 1, "-", 0},
      {"profiles", "mapping_json", "TEXT", 1, "-", 0},
      {"profiles", "updated_at", "TEXT", 1, "-", 0},
      {"profiles", "deleted", "INTEGER", 1, "0", 0},
      {"settings", "key", "TEXT", 0, "-", 1},
      {"settings", "value", "TEXT", 1, "-", 0},
  };
  TempDir dir;
  store::Connection conn = store::open_database(dir / "tallo.db");
  // Tables in creation order, columns in declaration order.
  sqlite::Statement st = conn.prepare(
      "SELECT m.name, p.name, p.type, p.\"notnull\", ifnull(p.dflt_value, '-'), p.pk "
      "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.rowid, p.cid");
  size_t i = 0;
  for (; st.step(); ++i) {
    ASSERT_LT(i, std::size(want));
    const Col& w = want[i];
    SCOPED_TRACE(std::string(w.table) + "." + w.name);
    EXPECT_EQ(st.column_text(0), w.table);
    EXPECT_EQ(st.column_text(1), w.name);
    EXPECT_EQ(st.column_text(2), w.type);
    EXPECT_EQ(st.column_int64(3), w.notnull);
    EXPECT_EQ(st.column_text(4), w.dflt);
    EXPECT_EQ(st.column_int64(5), w.pk);
  }
  EXPECT_EQ(i, std::size(want));

  for (const char* table : {"operations", "invoices"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(query_text(conn, std::string("SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || on_delete "
                                           "FROM pragma_foreign_key_list('") + table + "')"),
              "session_id>sessions.id CASCADE");
  }
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pragma_foreign_key_list('sessions')"), 0);
  // No index but the keys' own.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 0);
}

TEST(OpenDatabase, SecondOpeningNeitherMigratesNorSeedsAgain) {
  TempDir dir;
  {
    store::Connection conn = store::open_database(dir / "tallo.db");
    store::soft_delete_rule(conn, "r-pret");
  }
  store::Connection conn = store::open_database(dir / "tallo.db");
  std::vector<Rule> rules = store::load_rules(conn, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].deleted);  // a deleted seed stays deleted
  EXPECT_TRUE(store::load_rules(conn, false).empty());
}

TEST(OpenDatabase, VersionOneRunsOnlyMigrationTwoAndOldRowsLoad) {
  TempDir dir;
  const fs::path db = dir / "tallo.db";
  {
    store::Connection raw = raw_open(db);
    raw.exec(std::string(store::MIGRATIONS[0]) + " PRAGMA user_version = 1;");
    raw.exec(
        "INSERT INTO sessions (id, title, bank, created_at, statement_name, invoices_name, settings_json) "
        "VALUES ('s1', 't', 'b', '2026-10-01T00:00:00.000Z', 'r.csv', 'f.csv', 'not json');"
        "INSERT INTO operations VALUES ('s1', 'o1', 2, '2026-10-03', 'L', 'L', 'L', '\"Carte\"', '12.50', NULL, 'k');");
  }
  store::Connection conn = store::open_database(db);
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 2);
  EXPECT_TRUE(store::load_rules(conn, true).empty());  // no seed past version 0
  Session s = store::load_session(conn, "s1");
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(s.mapping.has_value());
  EXPECT_EQ(s.settings, Settings::defaults());
  ASSERT_EQ(s.operations.size(), 1u);
  EXPECT_TRUE(s.operations[0].raw.empty());
  EXPECT_EQ(s.operations[0].kind, OpKind::Carte);
  EXPECT_EQ(s.operations[0].debit->to_string(), "12.50");
}

// Files that must stop the start, or be used as they are, without any
// change to their version or tables.
struct BadFileCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool opens;
  int64_t version;  // expected afterwards (checked when the file is a database)
  size_t tables;
};

TEST(OpenDatabase, FilesThatCannotBeMigratedAreLeftAsTheyWere) {
  const std::vector<BadFileCase> cases = {
      {"not a database", [](const fs::path& p) { write_file(p, std::string(4096, 'x')); }, false, -100, 0},
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }, false, -100, 0},
      {"user version 3",
       [](const fs::path& p) {
         store::Connection c = raw_open(p);
         c.exec("CREATE TABLE t (x); PRAGMA user_version = 3;");
       },
       true, 3, 1},
      {"user version -1",
       [](const fs::path& p) {
         store::Connection c = raw_open(p);
         c.exec("CREATE TABLE t (x); PRAGMA user_version = -1;");
       },
       true, -1, 1},
      {"a rules table already there",
       [](const fs::path& p) {
         store::Connection c = raw_open(p);
         c.exec("CREATE TABLE rules (x);");
       },
       false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir / "tallo.db";
    c.make(db);
    const std::string before = fs::is_regular_file(db) ? read_file(db) : "";
    if (c.opens) {
      EXPECT_NO_THROW(store::open_database(db));
    } else {
      try {
        store::open_database(db);
        ADD_FAILURE() << "opened";
      } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::Db) << e.what();
        EXPECT_TRUE(std::string(e.what()).starts_with("Base de données : ")) << e.what();
      }
    }
    if (c.version == -100) {
      if (fs::is_regular_file(db)) {
        EXPECT_EQ(read_file(db), before);
      }
      continue;
    }
    store::Connection raw = raw_open(db);
    EXPECT_EQ(query_int(raw, "PRAGMA user_version"), c.version);
    EXPECT_EQ(static_cast<size_t>(query_int(raw, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")),
              c.tables);
  }
}

TEST(OpenDatabase, UnknownVersionsAreUsedUnchanged) {
  TempDir dir;
  const fs::path db = dir / "tallo.db";
  {
    store::Connection c = raw_open(db);
    c.exec(std::string(store::MIGRATIONS[0]) + std::string(store::MIGRATIONS[1]) + " PRAGMA user_version = 3;");
  }
  store::Connection conn = store::open_database(db);
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 3);
  EXPECT_TRUE(store::load_rules(conn, true).empty());
}

TEST(OpenDatabase, NamesThatAreNotTextAreDbErrors) {
  TempDir dir;
  for (const std::string& name : {std::string("ta\0llo.db", 9), std::string("tallo\xff.db")}) {
    try {
      store::open_database(dir.path() / name);
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Db);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OpenDatabase, ParentThatIsAFileIsAnIoError) {
  TempDir dir;
  write_file(dir / "plain", "x");
  try {
    store::open_database(dir / "plain/sub/tallo.db");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
  }
}

TEST(OpenDatabase, FirstStartsAtOnceMigrateAndSeedOnce) {
  // Several connections open one new file at the same moment: one migrates,
  // the others wait on its immediate transaction and then find version 2.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const fs::path db = dir / "tallo.db";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        try {
          store::Connection c = store::open_database(db);
        } catch (const CoreError& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    store::Connection conn = store::open_database(db);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 2);
    EXPECT_EQ(store::load_rules(conn, true).size(), 1u);
  }
}

using test::HeldWriteLock;

TEST(OpenDatabase, AWriterHoldingTheFileDoesNotStopAStartThatNeedsNoMigration) {
  TempDir dir;
  const fs::path db = dir / "tallo.db";
  store::open_database(db);

  // The start happens while another process holds the write lock.
  HeldWriteLock writer(db);
  const auto t0 = std::chrono::steady_clock::now();
  try {
    store::Connection conn = store::open_database(db);
    EXPECT_EQ(store::load_rules(conn, true).size(), 1u);  // reads go on beside the writer
  } catch (const CoreError& e) {
    ADD_FAILURE() << e.what();
  }
  // Well before the busy timeout a wait for the writer would spend.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

// Restamping an untouched loan rule is the one write of a start that needs
// no migration: a writer that keeps the file locked past the busy timeout
// delays that start but does not stop it, and the next start restamps.
TEST(OpenDatabase, ARestampAWriterKeepsWaitingIsLeftToTheNextStart) {
  TempDir dir;
  const fs::path db = dir / "tallo.db";
  const std::string old = "2026-03-01T10:00:00.000Z";
  {
    store::Connection seeded = store::open_database(db);
    seeded.exec("UPDATE rules SET created_at = '" + old + "', updated_at = '" + old + "'");
  }
  {
    HeldWriteLock writer(db);
    try {
      store::Connection conn = store::open_database(db);
      EXPECT_EQ(query_text(conn, "SELECT created_at || ' ' || updated_at FROM rules"), old + " " + old);
    } catch (const CoreError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  store::Connection conn = store::open_database(db);
  EXPECT_EQ(query_text(conn, "SELECT created_at || ' ' || updated_at FROM rules"),
            std::string(kSeedStamp) + " " + kSeedStamp);
}

TEST(OpenDatabase, ANameBeginningWithFileIsAPlainFileNameNeverAUri) {
  // Read as URIs, the first would be a database in memory and the second the
  // file dossier/tallo.db, whose folder does not exist.
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  {
    store::Connection conn = store::open_database("file:base.db?mode=memory");
    store::soft_delete_rule(conn, "r-pret");
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "file:base.db?mode=memory"));
  {
    store::Connection again = store::open_database("file:base.db?mode=memory");
    EXPECT_TRUE(store::load_rules(again, true).at(0).deleted);
  }

  {
    store::Connection conn = store::open_database("file:dossier/tallo.db");
    store::backup_database(conn, "file:dossier");
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "file:dossier/tallo.db"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "file:dossier/sauvegardes"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir / "dossier"));
  fs::current_path(before);
}

TEST(UpsertRule, ExistingIdKeepsCreatedAtAndTakesTheRestWhateverTheStamps) {
  TempDir dir;
  store::Connection conn = store::open_database(dir / "tallo.db");
  store::upsert_rule(conn, make_rule("r1", "2026-10-02T00:00:00.000Z", "AAA"));
  Rule newer = make_rule("r1", "2020-01-01T00:00:00.000Z", "BBB", true);
  newer.kind = RuleKind::None;
  newer.supplier = "";
  store::upsert_rule(conn, newer);
  std::vector<Rule> rules = store::load_rules(conn, true);
  auto it = std::find_if(rules.begin(), rules.end(), [](const Rule& r) { return r.id == "r1"; });
  ASSERT_NE(it, rules.end());
  EXPECT_EQ(it->createdAt, "2026-10-02T00:00:00.000Z");
  EXPECT_EQ(it->updatedAt, "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(it->pattern, "BBB");
  EXPECT_EQ(it->kind, RuleKind::None);
  EXPECT_EQ(it->supplier, "");
  EXPECT_TRUE(it->deleted);
  EXPECT_EQ(query_text(conn, "SELECT kind FROM rules WHERE id = 'r1'"), "none");
}

}  // namespace
}  // namespace tallo::store_test
