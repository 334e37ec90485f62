// Synchronising with the shared folder: both ways between workstations,
// what a colleague may plant or swap in the folder, and the failures that
// leave the database and the folder as they were.
#include <unistd.h>

#include <iostream>
#include <optional>

#include "store/shared_support.hpp"
#include "support/child.hpp"
#include "tallo/stamp.hpp"

namespace tallo::store_test {
namespace {

TEST_F(Sync, FirstSyncThenBothWays) {
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  store::upsert_rule(a, make_rule("rd", "2026-10-01T00:00:00.000Z", "DEAD", true));
  store::upsert_view(a, make_view("va", "2026-10-01T00:00:00.000Z"));
  SyncReport r1 = sync_shared_folder(a, folder());
  EXPECT_EQ(r1.received, 0u);
  EXPECT_EQ(r1.rules, 1u);  // the deleted rule is shared but not counted
  EXPECT_EQ(r1.views, 1u);
  EXPECT_EQ(r1.file, (shared / "regles-zor.json").string());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"regles-zor.json"});
  SharedData file = SharedData::deserialize(read_file(shared / "regles-zor.json"));
  EXPECT_EQ(file.rules.size(), 2u);
  EXPECT_EQ(file.updatedAt, r1.syncedAt);

  store::upsert_rule(b, make_rule("rb", "2026-10-02T00:00:00.000Z"));
  store::upsert_profile(b, make_profile("fp", "2026-10-02T00:00:00.000Z"));
  Rule changed = make_rule("ra", "2026-10-03T00:00:00.000Z", "CHANGED");
  changed.createdAt = "2026-10-01T00:00:00.000Z";
  store::upsert_rule(b, changed);
  SyncReport r2 = sync_shared_folder(b, folder());
  EXPECT_EQ(r2.received, 2u);  // rd and va; b's newer ra stays
  SyncReport r3 = sync_shared_folder(a, folder());
  EXPECT_EQ(r3.received, 3u);  // rb, fp and the newer ra
  EXPECT_EQ(r3.rules, 2u);
  EXPECT_EQ(r3.profiles, 1u);
  EXPECT_EQ(shared_snapshot(a).rules, shared_snapshot(b).rules);
  EXPECT_EQ(store::load_rules(a, false).size(), 2u);

  store::soft_delete_rule(b, "rb");
  sync_shared_folder(b, folder());
  SyncReport r4 = sync_shared_folder(a, folder());
  EXPECT_EQ(r4.received, 1u);  // a received deletion counts in received, not in rules
  EXPECT_EQ(r4.rules, 1u);
}

// A colleague plants links in the shared folder, leading to a file of the
// user's: under the names the shared file's temporary would once take (the
// process id of the writer, for every process id near ours) and under the
// lock's name. The file they lead to is never written, the links planted
// under the temporary's names stay, and the sync either succeeds or fails
// with its French error.
TEST_F(Sync, LinksPlantedInTheFolderAreNeverWrittenThrough) {
  const fs::path victim = dir / "precieux.db";
  const std::string precious = "le contenu de l'utilisateur, qui ne doit pas changer";
  const Clock::time_point t0 = Clock::from_time_t(1793465102);
  const fs::path lock = shared / "regles-zor.lock";
  struct Case {
    const char* name;
    std::optional<fs::path> lock_link;  // where a link at the lock's name leads
    std::chrono::seconds age;           // the lock link's age at the first attempt
    bool synced;
  };
  const Case cases[] = {
      {"links at the temporary's names only", std::nullopt, std::chrono::seconds(0), true},
      {"a fresh link at the lock's name too", victim, std::chrono::seconds(0), false},
      {"a link at the lock's name left 31 s ago", victim, std::chrono::seconds(31), true},
      {"a link leading nowhere at the lock's name left 31 s ago", dir / "nowhere", std::chrono::seconds(31), true},
  };
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  std::vector<std::string> planted;
  for (pid_t pid = std::max<pid_t>(1, ::getpid() - 50); pid <= ::getpid() + 50; ++pid)
    planted.push_back("regles-zor.json." + std::to_string(pid) + ".tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::create_directories(shared);
    write_file(victim, precious);
    for (const std::string& name : planted) fs::create_symlink(victim, shared / name);
    if (c.lock_link) {
      fs::create_symlink(*c.lock_link, lock);
      set_mtime(lock, t0);
    }
    FakeTime time(t0 + c.age);
    if (c.synced) {
      EXPECT_EQ(sync_shared_folder(a, folder(), time.hooks()).rules, 1u);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "regles-zor.json")));
      EXPECT_EQ(SharedData::deserialize(read_file(shared / "regles-zor.json")).rules.size(), 1u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));  // a stale lock goes, whatever it is
    } else {
      try {
        sync_shared_folder(a, folder(), time.hooks());
        FAIL();
      } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::SharedLocked);
      }
      EXPECT_TRUE(fs::is_symlink(lock));
    }
    EXPECT_EQ(read_file(victim), precious);
    std::vector<std::string> expected = planted;
    if (c.synced) expected.push_back("regles-zor.json");
    if (!c.synced) expected.push_back("regles-zor.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(), expected);
    for (const std::string& name : planted) EXPECT_TRUE(fs::is_symlink(shared / name)) << name;
  }
}

// A colleague puts a link in place of the shared file: to a private rules
// file of the user's, or leading nowhere. The sync refuses it and names it;
// nothing is read through it, nothing is published in its place.
TEST_F(Sync, ASharedFileThatIsALinkIsRefusedAndNeverFollowed) {
  const PrivateRules secret(dir / "prive");
  const fs::path file = shared / "regles-zor.json";
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  for (const fs::path& target : {secret.file, dir / "nulle-part.json"}) {
    SCOPED_TRACE(target.string());
    fs::remove(file);
    fs::create_symlink(target, file);
    try {
      sync_shared_folder(a, folder());
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Io);
      EXPECT_EQ(std::string(e.what()),
                "Fichier illisible : \u00ab " + file.string() + " \u00bb est un lien symbolique, qui n'est pas suivi");
    }
    EXPECT_FALSE(holds_rule(a, "r-prive"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), target);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"regles-zor.json"});  // no lock, no temporary
    EXPECT_EQ(read_file(secret.file), secret.bytes);
    EXPECT_EQ(secret.entries(), std::vector<std::string>{"regles-zor.json"});
    EXPECT_FALSE(fs::exists(dir / "nulle-part.json"));
  }
}

// A colleague swaps the shared folder for a link into the user's private
// folder while a sync runs, just after the lock is taken. The sync goes on in
// the folder it opened first: the private folder is neither read nor written.
TEST_F(Sync, AFolderSwappedForALinkDuringASyncIsNeverReachedByName) {
  const PrivateRules secret(dir / "prive");
  const fs::path moved = dir / "partage-deplace";
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  SharedFolderHooks hooks;
  hooks.probe = [&](Point p) {
    if (p != Point::Locked) return;
    fs::rename(shared, moved);
    fs::create_directory_symlink(secret.folder, shared);
  };
  const SyncReport report = sync_shared_folder(a, folder(), hooks);
  EXPECT_EQ(report.received, 0u);
  EXPECT_FALSE(holds_rule(a, "r-prive"));
  EXPECT_EQ(secret.entries(), std::vector<std::string>{"regles-zor.json"});
  EXPECT_EQ(read_file(secret.file), secret.bytes);
  // Everything happened in the folder first opened, the lock's release too.
  EXPECT_EQ(entries_of(moved), std::vector<std::string>{"regles-zor.json"});
  const SharedData published = SharedData::deserialize(read_file(moved / "regles-zor.json"));
  ASSERT_EQ(published.rules.size(), 1u);
  EXPECT_EQ(published.rules[0].id, "ra");
}

// A colleague's file may stamp a record with any text: the user's own
// deletion still wins and stays, and the records that nobody changed travel
// back as they came.
TEST_F(Sync, ADeletionWinsOverAStampThatIsNoStamp) {
  const std::string file = R"({
  "version": 1,
  "updatedAt": "x",
  "rules": [
    {
      "id": "r-tilde",
      "kind": "none",
      "pattern": "PARTOUT",
      "supplier": "",
      "createdAt": "~",
      "updatedAt": "~",
      "deleted": false
    },
    {
      "id": "r-empty",
      "kind": "alias",
      "pattern": "AILLEURS",
      "supplier": "X",
      "createdAt": "",
      "updatedAt": "",
      "deleted": false
    }
  ],
  "views": [],
  "profiles": []
})";
  write_file(shared / "regles-zor.json", file);
  EXPECT_EQ(sync_shared_folder(a, folder()).received, 2u);
  ASSERT_EQ(store::load_rules(a, false).size(), 2u);

  store::soft_delete_rule(a, "r-tilde");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SyncReport report = sync_shared_folder(a, folder());
    EXPECT_EQ(report.received, 0u);
    EXPECT_EQ(report.rules, 1u);
    const std::vector<Rule> live = store::load_rules(a, false);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, "r-empty");
    SharedData now = SharedData::deserialize(read_file(shared / "regles-zor.json"));
    ASSERT_EQ(now.rules.size(), 2u);
    std::sort(now.rules.begin(), now.rules.end(), [](const Rule& x, const Rule& y) { return x.id < y.id; });
    EXPECT_EQ(now.rules[0], (Rule{"r-empty", RuleKind::Alias, "AILLEURS", "X", "", "", false}));
    EXPECT_EQ(now.rules[1].id, "r-tilde");
    EXPECT_TRUE(now.rules[1].deleted);
    EXPECT_NE(now.rules[1].updatedAt, "~");
    EXPECT_EQ(now.rules[1].createdAt, "~");
  }
}

TEST_F(Sync, MissingFolderIsNotFoundAndTouchesNothing) {
  write_file(dir / "plain", "");
  for (std::string path : {(dir / "absent").string(), (dir / "plain").string(), std::string()}) {
    try {
      sync_shared_folder(a, path);
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::NotFound);
      EXPECT_EQ(std::string(e.what()), "Introuvable : dossier partagé " + path);
    }
  }
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Sync, CorruptSharedFileChangesNothing) {
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  SharedData valid;
  valid.updatedAt = "2026-10-01T00:00:00.000Z";
  valid.rules = {make_rule("rz", "2026-10-05T00:00:00.000Z")};
  std::string good;
  valid.serialize(good);
  std::string deep = R"({"version":1,"updatedAt":"x","views":[{"id":"v","name":"n","sort":null,"updatedAt":"x","filters":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  // What the user is told, in French: where a file is no JSON, how deep it
  // nests, or which field of which record is missing or wrong.
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;  // the whole text, or none for the prefix alone
  };
  const Case cases[] = {
      {"empty", "", "Données : le fichier n'est pas un JSON valide (ligne 1, colonne 1)."},
      {"byte-order mark", "\xEF\xBB\xBF" + good,
       "Données : le fichier n'est pas un JSON valide (ligne 1, colonne 1)."},
      {"not JSON", "{regles: oui}", "Données : le fichier n'est pas un JSON valide (ligne 1, colonne 2)."},
      {"a NUL byte", std::string("{\"version\":1,\0}", 15), "Données : le fichier n'est pas un JSON valide."},
      {"empty array", "[]", "Données : le fichier de règles est une liste vide ; attendu : de 2 à 5 éléments."},
      {"no date", R"({"version":1,"rules":[]})", "Données : le champ « updatedAt » manque dans le fichier de règles."},
      {"version as a text", R"({"version":"1","updatedAt":"x"})",
       "Données : le champ « version » du fichier de règles est un texte ; attendu : un entier de 0 à 4294967295."},
      {"negative version", R"({"version":-1,"updatedAt":"x"})",
       "Données : le champ « version » du fichier de règles vaut -1 ; attendu : un entier de 0 à 4294967295."},
      {"rules not a list", R"({"version":1,"updatedAt":"x","rules":{}})",
       "Données : le champ « rules » du fichier de règles est un objet ; attendu : une liste."},
      {"unknown rule kind", R"({"version":1,"updatedAt":"x","rules":[["a","none","P","","c","u"],["b","regex","P","","c","u"]]})",
       "Données : le champ « kind » de la règle n° 2 du fichier de règles vaut « regex » ; attendu : « none » ou « alias »."},
      {"rule deleted as a text", R"({"version":1,"updatedAt":"x","rules":[["a","none","P","","c","u","oui"]]})",
       "Données : le champ « deleted » de la règle n° 1 du fichier de règles est un texte ; attendu : true ou false."},
      {"short rule", R"({"version":1,"updatedAt":"x","rules":[["a","none"]]})",
       "Données : la règle n° 1 du fichier de règles est une liste de 2 éléments ; attendu : de 6 à 7 éléments."},
      {"view field twice", R"({"version":1,"updatedAt":"x","views":[{"id":"v","id":"w"}]})",
       "Données : le champ « id » figure deux fois dans la vue n° 1 du fichier de règles."},
      {"profile as a number", R"({"version":1,"updatedAt":"x","profiles":[3]})",
       "Données : le profil n° 1 du fichier de règles est un entier ; attendu : un objet ou une liste."},
      {"truncated", good.substr(0, good.size() / 2), nullptr},
      {"cut short in a text", "{\n  \"version\": 1,\n  \"updatedAt\": \"2026",
       "Données : le fichier n'est pas un JSON valide (ligne 3, colonne 21)."},
      {"deep nesting", deep, "Données : le fichier imbrique plus de 256 niveaux."},
  };
  const SharedData before = shared_snapshot(a);
  for (const auto& [name, bytes, text] : cases) {
    SCOPED_TRACE(name);
    write_file(shared / "regles-zor.json", bytes);
    try {
      sync_shared_folder(a, folder());
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Json) << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with("Données : "));
      if (text) {
        EXPECT_STREQ(e.what(), text);
      }
    }
    EXPECT_EQ(read_file(shared / "regles-zor.json"), bytes);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"regles-zor.json"});
    SharedData now = shared_snapshot(a);
    EXPECT_EQ(now.rules, before.rules);
    EXPECT_EQ(now.views.size(), before.views.size());
  }
}

// Every row of the tables a merge may touch, as text.
std::string dump(store::Connection& conn) {
  std::string out;
  for (const char* table : {"rules", "views", "profiles", "sessions", "settings"}) {
    out += table;
    out += ":\n";
    sqlite::Statement st = conn.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    while (st.step()) {
      for (int col = 0; col < st.column_count(); ++col) {
        const sqlite::ColumnType type = st.column_type(col);
        out += type == sqlite::ColumnType::Null      ? std::string("NULL")
               : type == sqlite::ColumnType::Integer ? std::to_string(st.column_int64(col))
                                                     : st.column_text(col);
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

// A merge that fails on one of its records, wherever it stands, leaves the
// database as it was: none of the records before it, no mark on the
// sessions' counts; the shared file stays and the lock goes.
TEST_F(Sync, AMergeThatFailsOnARecordLeavesTheDatabaseAsItWas) {
  store::upsert_rule(a, make_rule("r-local", "2026-10-01T00:00:00.000Z", "LOCAL"));
  store::upsert_view(a, make_view("v-local", "2026-10-01T00:00:00.000Z"));
  store::save_session(a, make_session("s1", 3, 3));
  store::save_session_counts(a, "s1", Counts{});
  SharedData remote;
  remote.updatedAt = "2026-10-01T00:00:00.000Z";
  for (int i = 0; i < 40; ++i) remote.rules.push_back(make_rule("r" + std::to_string(i), "2026-10-05T00:00:00.000Z"));
  remote.rules.push_back(make_rule("r-local", "2026-10-05T00:00:00.000Z", "CHANGED"));
  remote.views = {make_view("v1", "2026-10-05T00:00:00.000Z"), make_view("v2", "2026-10-05T00:00:00.000Z")};
  remote.profiles = {make_profile("fp", "2026-10-05T00:00:00.000Z")};
  std::string bytes;
  remote.serialize(bytes);
  write_file(shared / "regles-zor.json", bytes);

  const struct {
    const char* name;
    const char* refusal;  // a trigger that refuses one write
  } cases[] = {
      {"the 30th rule", "BEFORE INSERT ON rules WHEN NEW.id = 'r29'"},
      {"the rule changed over the local one", "BEFORE UPDATE ON rules WHEN NEW.id = 'r-local'"},
      {"the second view", "BEFORE INSERT ON views WHEN NEW.id = 'v2'"},
      {"the profile", "BEFORE INSERT ON profiles"},
      {"the marks of the sessions", "BEFORE UPDATE ON sessions"},
  };
  const std::string before = dump(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.exec(std::string("CREATE TEMP TRIGGER refuse ") + c.refusal + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    try {
      sync_shared_folder(a, folder());
      ADD_FAILURE() << "the sync went through";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Db);
    }
    a.exec("DROP TRIGGER refuse");
    EXPECT_FALSE(a.in_transaction());
    EXPECT_EQ(dump(a), before);
    EXPECT_EQ(read_file(shared / "regles-zor.json"), bytes);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"regles-zor.json"});
  }

  // Nothing refused: everything is received, and the session marked stale.
  EXPECT_EQ(sync_shared_folder(a, folder()).received, 44u);
  EXPECT_EQ(store::load_rules(a, false).size(), 41u);
  EXPECT_EQ(store::stale_count_sessions(a), std::vector<std::string>{"s1"});
}

// A sync that receives nothing marks nothing and writes nothing into the
// database: another process may hold its write lock meanwhile.
TEST_F(Sync, ASyncThatReceivesNothingLeavesTheDatabaseAlone) {
  store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
  store::save_session(a, make_session("s1", 3, 3));
  store::save_session_counts(a, "s1", Counts{});
  sync_shared_folder(a, folder());
  store::Connection other = store::open_database(dir / "a" / "tallo.db");
  other.exec("BEGIN IMMEDIATE");
  a.busy_timeout(0);
  EXPECT_EQ(sync_shared_folder(a, folder()).received, 0u);
  other.exec("ROLLBACK");
  EXPECT_TRUE(store::stale_count_sessions(a).empty());
}

// Three workstations hold a colleague's rule and view stamped at the last
// writable instant or beyond; one deletes the rule (its deletion can be
// stamped no later: the stamps tie), two save the view again (tied as well)
// under other names. Whatever the order of the syncs, two rounds leave the
// same rules and views on every workstation and in the file, the deletion
// holding.
TEST_F(Sync, ThreeWorkstationsConvergeOnCopiesStampedAlike) {
  const char* const stamps[] = {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.9999999Z", "9999-12-31T23:59:60Z",
                                "9999-12-31T23:59:59.999-23:59"};
  const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const char* stamp : stamps) {
    for (const std::vector<size_t>& order : orders) {
      SCOPED_TRACE(std::string(stamp) + " / order " + std::to_string(order[0]) + std::to_string(order[1]) +
                   std::to_string(order[2]));
      const TempDir here;
      const fs::path folder = here / "partage";
      fs::create_directories(folder);
      SharedData colleague;
      colleague.updatedAt = stamp;
      colleague.rules = {make_rule("r-cap", stamp, "PARTOUT")};
      colleague.views = {make_view("v-cap", stamp, "Vue")};
      std::string bytes;
      colleague.serialize(bytes);
      write_file(folder / "regles-zor.json", bytes);
      std::vector<store::Connection> ws;
      for (const char* name : {"a", "b", "c"}) {
        ws.push_back(store::open_database(here / name / "tallo.db"));
        ws.back().exec("DELETE FROM rules");
        ASSERT_EQ(sync_shared_folder(ws.back(), folder.string()).received, 2u);
      }

      store::soft_delete_rule(ws[0], "r-cap");
      ASSERT_EQ(store::load_rules(ws[0], true).at(0).updatedAt, stamp) << "no tie";
      for (size_t i : {size_t{1}, size_t{2}}) {
        View saved = make_view("v-cap", store::view_change_stamp(ws[i], "v-cap"), i == 1 ? "Vue de B" : "Vue de C");
        ASSERT_EQ(saved.updatedAt, stamp) << "no tie";
        store::upsert_view(ws[i], saved);
      }
      for (int round = 0; round < 2; ++round)
        for (size_t i : order) sync_shared_folder(ws[i], folder.string());

      const SharedData file = SharedData::deserialize(read_file(folder / "regles-zor.json"));
      ASSERT_EQ(file.rules.size(), 1u);
      EXPECT_TRUE(file.rules[0].deleted);
      for (store::Connection& conn : ws) {
        const SharedData held = shared_snapshot(conn);
        EXPECT_EQ(held.rules, file.rules);
        EXPECT_EQ(held.views, file.views);
        EXPECT_TRUE(store::load_rules(conn, false).empty());
      }
    }
  }
}

TEST_F(Sync, UnreadableSharedFileIsAnIoError) {
  fs::create_directories(shared / "regles-zor.json");
  try {
    sync_shared_folder(a, folder());
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
  }
  EXPECT_FALSE(fs::exists(shared / "regles-zor.lock"));
}

}  // namespace
}  // namespace tallo::store_test
