// The shared rules commands (commands_shared.cpp): the shared folder chosen and left, the rules
// file exported and imported, colleagues' rules and stamps between workstations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

#include "driver_run.hpp"
#include "support.hpp"
#include "support/held_write_lock.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/stamp.hpp"
#include "tallo/store.hpp"

namespace tallo::app::testing {
namespace {

using SharedCommands = AppTest;

std::string path_arg(const fs::path& p) { return text_arg("path", p.string()); }

// Two workstations sharing one folder, each its own process whose id clock
// stands at the same millisecond: their rules get their ids within the same
// milliseconds, as when two colleagues add rules at once.
class Workstations : public ::testing::Test {
 protected:
  TempDir dir_;
  const fs::path shared_ = dir_ / "partage";
  void SetUp() override { fs::create_directory(shared_); }

  // One call line of the driver.
  static std::string line(std::string_view cmd, std::string_view args) {
    return "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args) + "}\n";
  }
  // The answers of `calls` on workstation `name`, each of which must succeed.
  std::vector<json::Value> run(const std::string& name, const std::string& calls) {
    DriverRun r = run_driver(dir_ / name, calls, 120, 0, {"--id-clock", "1790000000000"});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<json::Value> out;
    for (const std::string& answer : r.answers) {
      json::Value v = json::parse_value(answer);
      EXPECT_TRUE(v.contains("ok")) << name << ": " << answer;
      out.push_back(v["ok"]);
    }
    return out;
  }
  // The live rules of a workstation, pattern to id.
  std::map<std::string, std::string> rules_of(const std::string& name) {
    std::map<std::string, std::string> out;
    const std::vector<json::Value> answers = run(name, line("delete_rule", text_arg("id", "none-such")));
    for (const json::Value& r : answers.at(0)["rules"]) out[r["pattern"].get<std::string>()] = r["id"].get<std::string>();
    return out;
  }
  // The live rules of the shared file, pattern to id.
  std::map<std::string, std::string> shared_rules() {
    std::map<std::string, std::string> out;
    for (const Rule& r : SharedData::deserialize(read_file(shared_ / "regles-zor.json")).rules)
      if (!r.deleted) out[r.pattern] = r.id;
    return out;
  }
};

TEST_F(Workstations, RulesAddedInTheSameMillisecondsAllTravel) {
  constexpr int kEach = 20;
  std::map<std::string, std::string> added;  // pattern to id, both workstations
  for (const std::string name : {"A", "B"}) {
    std::string calls;
    for (int i = 0; i < kEach; ++i)
      calls += line("add_rule", R"({"kind":"none","pattern":")" + name + "-" + std::to_string(i) + "\"}");
    for (const json::Value& update : run(name, calls)) {
      const json::Value& rule = update["rules"].back();
      EXPECT_TRUE(added.emplace(rule["pattern"], rule["id"]).second);
    }
  }
  std::set<std::string> ids;
  for (const auto& [pattern, id] : added) EXPECT_TRUE(ids.insert(id).second) << pattern << " " << id;

  // Syncs A, B, A: every rule everywhere, under the id it was made with.
  const std::string share = line("set_shared_folder", text_arg("path", shared_.string()));
  run("A", share);
  run("B", share);
  run("A", line("sync_shared", "{}"));
  std::map<std::string, std::string> expected = added;
  expected.emplace("ECHEANCE PRET", "r-pret");
  EXPECT_EQ(shared_rules(), expected);
  EXPECT_EQ(rules_of("A"), expected);
  EXPECT_EQ(rules_of("B"), expected);

  // A deletion on one workstation removes its own rule only.
  run("A", line("delete_rule", text_arg("id", added.at("A-0"))));
  run("B", line("sync_shared", "{}"));
  expected.erase("A-0");
  EXPECT_EQ(shared_rules(), expected);
  EXPECT_EQ(rules_of("A"), expected);
  EXPECT_EQ(rules_of("B"), expected);
}

// The loan rule every new database starts with never undoes what a user did
// to it: a colleague who joins the folder after its deletion, with a database
// created after it, takes the deletion instead of bringing the rule back.
TEST_F(Workstations, ALoanRuleDeletedOnceStaysDeletedWhenAColleagueJoinsLater) {
  const std::string share = line("set_shared_folder", text_arg("path", shared_.string()));
  const std::string sync = line("sync_shared", "{}");
  run("A", share);
  run("B", share);
  run("A", line("delete_rule", text_arg("id", "r-pret")));
  EXPECT_EQ(run("C", share).at(0)["received"], 1);  // C's database is created only now
  run("A", sync);
  run("B", sync);
  for (const std::string name : {"A", "B", "C"}) EXPECT_TRUE(rules_of(name).empty()) << name;
  const std::vector<Rule> shared = SharedData::deserialize(read_file(shared_ / "regles-zor.json")).rules;
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].id, "r-pret");
  EXPECT_TRUE(shared[0].deleted);
}

// An older version's untouched loan rule, stamped after a colleague deleted
// the rule, never brings it back: not when its start leaves the restamp to
// the next one because another process holds the database, nor when that
// version's merge gave it a second stamp. The next start finds it deleted,
// here and in the shared file.
TEST_F(Workstations, AnOlderDatabasesLoanRuleNeverRevivesAnEarlierDeletion) {
  const struct {
    const char* name;
    const char* created;
    const char* updated;
    bool held;  // a writer holds the database through the first start
  } cases[] = {
      {"busy", "2026-06-01T09:00:00.000Z", "2026-06-01T09:00:00.000Z", true},
      {"two-stamps", "2026-01-01T09:00:00.000Z", "2026-06-01T09:00:00.000Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The colleague's deletion of 1 March, in the shared file.
    SharedData published;
    Rule deleted{"r-pret", RuleKind::None, "ECHEANCE PRET", "", "2026-01-01T09:00:00.000Z",
                 "2026-03-01T09:00:00.000Z", true};
    published.rules = {deleted};
    std::string text;
    published.serialize(text);
    write_file(shared_ / "regles-zor.json", text);

    // Our database, as an older version left it, sharing that folder.
    run(c.name, line("app_info", "{}"));
    const fs::path db = dir_ / c.name / "tallo.db";
    {
      store::Connection raw = sqlite::Connection::open(db.string(), 0x2 /*READWRITE*/);
      raw.exec(std::string("UPDATE rules SET created_at = '") + c.created + "', updated_at = '" + c.updated + "'");
      store::set_setting(raw, "shared_folder", shared_.string());
    }
    {
      std::optional<test::HeldWriteLock> writer;
      if (c.held) writer.emplace(db);
      run(c.name, line("app_info", "{}"));
    }

    EXPECT_TRUE(rules_of(c.name).empty());
    const std::vector<Rule> shared = SharedData::deserialize(read_file(shared_ / "regles-zor.json")).rules;
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].id, "r-pret");
    EXPECT_TRUE(shared[0].deleted);
  }
}

TEST_F(SharedCommands, StoppingTheSharing) {
  EXPECT_TRUE(ok("set_shared_folder", R"({"path":null})").is_null());
  EXPECT_EQ(ok("app_info")["sharedFolder"], "");
  EXPECT_EQ(err("sync_shared"), "Aucun dossier partagé choisi.");
}

TEST_F(SharedCommands, SyncWithoutFolderIsRefused) { EXPECT_EQ(err("sync_shared"), "Aucun dossier partagé choisi."); }

TEST_F(SharedCommands, ChoosingAFolder) {
  fs::create_directory(dir_ / "partage");
  json::Value report = ok("set_shared_folder", path_arg(dir_ / "partage"));
  EXPECT_EQ(report["received"], 0);
  EXPECT_EQ(report["rules"], 1);
  EXPECT_EQ(report["file"], (dir_ / "partage" / "regles-zor.json").string());
  EXPECT_TRUE(fs::exists(dir_ / "partage" / "regles-zor.json"));
  EXPECT_EQ(ok("app_info")["sharedFolder"], (dir_ / "partage").string());
  EXPECT_EQ(ok("sync_shared")["received"], 0);

  // A path that is no folder is refused and the former choice stays.
  const fs::path missing = dir_ / "ailleurs";
  EXPECT_EQ(err("set_shared_folder", path_arg(missing)), "Introuvable : dossier partagé " + missing.string());
  EXPECT_EQ(err("set_shared_folder", R"({"path":""})"), "Introuvable : dossier partagé ");
  EXPECT_EQ(ok("app_info")["sharedFolder"], (dir_ / "partage").string());

  // A folder that disappears makes the explicit synchronisation fail, while
  // rule changes stay silent about it.
  fs::remove_all(dir_ / "partage");
  EXPECT_EQ(err("sync_shared"), "Introuvable : dossier partagé " + (dir_ / "partage").string());
  EXPECT_EQ(ok("add_rule", R"({"kind":"none","pattern":"agios"})")["rules"].size(), 2u);
}

// A relative path, or one through /proc, names another folder from each
// working folder the program starts in, where a colleague's folder of that
// name would receive the user's rules: choosing one is refused, keeping the
// former choice, and one that an older version stored is never
// synchronised, at start-up, after a rule's change or on demand.
TEST_F(SharedCommands, ARelativeFolderOrOneThroughProcIsRefusedAndAStoredOneNeverSynchronised) {
  const fs::path elsewhere = dir_ / "ailleurs", chosen = dir_ / "partage";
  fs::create_directories(elsewhere / "partage");
  fs::create_directories(chosen);
  ok("set_shared_folder", path_arg(chosen));
  const struct {
    const char* path;
    const char* refusal;
  } cases[] = {
      {"partage",
       "\u00ab partage \u00bb : le dossier partag\u00e9 s'indique par un chemin complet, commen\u00e7ant par "
       "\u00ab / \u00bb"},
      {"/proc/self/cwd/partage",
       "\u00ab /proc/self/cwd/partage \u00bb : le dossier partag\u00e9 ne s'indique pas par un chemin passant par "
       "/proc, qui m\u00e8ne ailleurs pour chaque programme"},
  };
  const fs::path back = fs::current_path();
  fs::current_path(elsewhere);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(err("set_shared_folder", text_arg("path", c.path)), c.refusal);
    EXPECT_EQ(ok("app_info")["sharedFolder"], chosen.string());

    with_db(state(), [&](store::Connection& conn) { store::set_setting(conn, "shared_folder", c.path); });
    StateStore restarted;
    open_data_and_sync(restarted, dir_ / "data");
    ok("add_rule", R"({"kind":"none","pattern":"agios )" + std::string(c.path) + "\"}");
    EXPECT_EQ(err("sync_shared"), c.refusal);
    with_db(state(), [&](store::Connection& conn) { store::set_setting(conn, "shared_folder", chosen.string()); });
  }
  fs::current_path(back);
  EXPECT_TRUE(fs::is_empty(elsewhere / "partage"));
}

TEST_F(SharedCommands, ExportWritesEveryRecordAndReplacesTheTarget) {
  const std::string id = ok("add_rule", R"({"kind":"alias","pattern":"orange","supplier":"Orange"})")["rules"][1]["id"];
  ok("delete_rule", text_arg("id", id));
  ok("save_view", R"({"view":{"id":"v1","name":"A","filters":[],"sort":null,"updatedAt":""}})");
  const fs::path target = dir_ / "export.json";
  write_file(target, std::string(10000, 'x'));  // an older, longer file
  EXPECT_TRUE(ok("export_rules", path_arg(target)).is_null());
  const std::string text = read_file(target);
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,", 0), 0u) << text.substr(0, 40);
  EXPECT_EQ(text.back(), '}');
  SharedData data = SharedData::deserialize(text);
  ASSERT_EQ(data.rules.size(), 2u);
  EXPECT_TRUE(data.rules[1].deleted);
  EXPECT_EQ(data.views.size(), 1u);
  // Nothing but the export is left in the folder.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  EXPECT_EQ(err("export_rules", path_arg(dir_ / "absent" / "x.json")),
            "\u00c9criture impossible : fichier ou dossier introuvable");
}

TEST_F(SharedCommands, ExportReplacesLikeAPlainWrite) {
  // A symbolic link stays a link; the file it points to gets the export.
  fs::create_directory(dir_ / "vrai");
  write_file(dir_ / "vrai" / "regles.json", "ancien");
  fs::create_symlink(dir_ / "vrai" / "regles.json", dir_ / "lien.json");
  EXPECT_TRUE(ok("export_rules", path_arg(dir_ / "lien.json")).is_null());
  EXPECT_TRUE(fs::is_symlink(dir_ / "lien.json"));
  EXPECT_EQ(read_file(dir_ / "vrai" / "regles.json").rfind("{\n  \"version\": 1,", 0), 0u);

  // An existing file keeps its permissions; a new one gets those of any new file.
  const fs::path private_file = dir_ / "prive.json";
  write_file(private_file, "ancien");
  fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
  ok("export_rules", path_arg(private_file));
  EXPECT_EQ(fs::status(private_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok("export_rules", path_arg(dir_ / "nouveau.json"));
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir_ / "nouveau.json").permissions() & fs::perms::all), 0666 & ~mask);

  // A name that leaves no room for a longer temporary name is written all the same.
  const fs::path long_name = dir_ / (std::string(250, 'r') + ".json");
  EXPECT_TRUE(ok("export_rules", path_arg(long_name)).is_null());
  EXPECT_EQ(read_file(long_name).rfind("{\n  \"version\": 1,", 0), 0u);

  // Nothing but the exports is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "vrai"), fs::directory_iterator()), 1);
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(SharedCommands, ExportToADeviceIsAPlainWrite) {
  EXPECT_TRUE(ok("export_rules", text_arg("path", "/dev/null")).is_null());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(err("export_rules", text_arg("path", "/dev/full")),
            "\u00c9criture impossible : plus de place sur le disque");
}

TEST_F(SharedCommands, ExportThenImportChangesNothing) {
  ok("add_rule", R"({"kind":"none","pattern":"agios"})");
  const fs::path file = dir_ / "regles.json";
  ok("export_rules", path_arg(file));
  json::Value before = ok("add_rule", R"({"kind":"none","pattern":"frais"})")["rules"];
  json::Value update = ok("import_rules", path_arg(file));
  EXPECT_EQ(update["rules"], before);
  EXPECT_TRUE(update["rec"].is_null());
}

TEST_F(SharedCommands, ImportMergesByUpdateTime) {
  const json::Value rule = ok("add_rule", R"({"kind":"none","pattern":"agios"})")["rules"][1];
  auto file_with = [&](std::string_view updated_at, bool deleted) {
    json::Value r = rule;
    r["updatedAt"] = updated_at;
    r["deleted"] = deleted;
    json::Value doc = {{"version", 1}, {"updatedAt", "2026-01-01T00:00:00.000Z"}, {"rules", json::Value::array({r})}};
    write_file(dir_ / "in.json", doc.dump());
    return path_arg(dir_ / "in.json");
  };
  // Older: the local rule stays.
  EXPECT_EQ(ok("import_rules", file_with("2000-01-01T00:00:00.000Z", true))["rules"].size(), 2u);
  // At the same instant a deletion wins over the live copy, and the live copy
  // does not bring it back.
  const std::string same = rule["updatedAt"].get<std::string>();
  EXPECT_EQ(ok("import_rules", file_with(same, true))["rules"].size(), 1u);
  EXPECT_EQ(ok("import_rules", file_with(same, false))["rules"].size(), 1u);
  // Newer: it comes back; newer and deleted: it goes.
  EXPECT_EQ(ok("import_rules", file_with("2999-01-01T00:00:00.000Z", false))["rules"].size(), 2u);
  EXPECT_EQ(ok("import_rules", file_with("3999-01-01T00:00:00.000Z", true))["rules"].size(), 1u);

  write_file(dir_ / "vide.json", R"({"version":1,"updatedAt":"x"})");
  EXPECT_EQ(ok("import_rules", path_arg(dir_ / "vide.json"))["rules"].size(), 1u);
}

TEST_F(SharedCommands, ImportRejectsUnreadableFiles) {
  write_file(dir_ / "pas-json.json", "regles: oui");
  write_file(dir_ / "latin1.json", "{\"version\":1,\"updatedAt\":\"\xe9\"}");
  write_file(dir_ / "trailing.json", R"({"version":1,"updatedAt":"x"} x)");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "pas-json.json")),
            "Données : le fichier n'est pas un JSON valide (ligne 1, colonne 1).");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "trailing.json")),
            "Données : le fichier n'est pas un JSON valide (ligne 1, colonne 31).");
  write_file(dir_ / "sans-date.json", R"({"version":1,"rules":[]})");
  write_file(dir_ / "genre.json", R"({"version":1,"updatedAt":"x","rules":[{"id":"a","kind":"regex"}]})");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "sans-date.json")),
            "Données : le champ « updatedAt » manque dans le fichier de règles.");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "genre.json")),
            "Données : le champ « kind » de la règle n° 1 du fichier de règles vaut « regex » ; attendu : « none » ou "
            "« alias ».");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "latin1.json")), "Fichier illisible : le fichier n'est pas un texte UTF-8");
  EXPECT_EQ(err("import_rules", path_arg(dir_ / "absent.json")), "Fichier illisible : fichier ou dossier introuvable");
  EXPECT_EQ(err("import_rules", path_arg(dir_.path())),
            "Fichier illisible : ce n'est pas un fichier ordinaire mais un dossier");
  EXPECT_EQ(ok("list_views"), json::Value::array());
}

}  // namespace
}  // namespace tallo::app::testing

namespace tallo::app::testing {
namespace {

TEST_F(SharedCommands, NewSessionsPushTheirProfilesToTheChosenFolder) {
  // Sharing stopped: the synchronisation of the creation fails silently.
  ok("set_shared_folder", "{}");
  create_october_session();
  fs::create_directory(dir_ / "partage");
  EXPECT_EQ(ok("set_shared_folder", path_arg(dir_ / "partage"))["profiles"], 2);

  write_file(dir_ / "autre.csv", "Date opération;Libellé opération;Montant\n03/10/2026;CB EDF;-84,20\n");
  json::Value args = json::parse_value(create_args(dir_ / "autre.csv", dir_ / "factures.csv"));
  ok("create_session", args.dump());
  SharedData shared = SharedData::deserialize(read_file(dir_ / "partage" / "regles-zor.json"));
  EXPECT_EQ(shared.profiles.size(), 3u);
}

}  // namespace
}  // namespace tallo::app::testing

namespace tallo::app::testing {
namespace {

// A colleague with write access to the shared folder stamps records at the
// very end of year 9999 in the shared file: whatever the user then changes
// in those records must still win, here and in the shared file.
constexpr std::string_view kFarFuture = "9999-12-31T23:59:59Z";
constexpr std::string_view kJustAfter = "9999-12-31T23:59:59.001Z";

class ColleagueStamps : public AppTest {
 protected:
  const fs::path shared_ = dir_ / "partage";
  const fs::path file_ = shared_ / "regles-zor.json";

  void SetUp() override {
    AppTest::SetUp();
    fs::create_directory(shared_);
    ok("set_shared_folder", path_arg(shared_));
  }
  SharedData shared_file() { return SharedData::deserialize(read_file(file_)); }
  // The colleague's edit of the shared file.
  template <class Change>
  void edit(Change change) {
    SharedData data = shared_file();
    change(data);
    std::string text;
    data.serialize(text);
    write_file(file_, text);
  }
  static std::set<std::string> ids_of(const json::Value& list) {
    std::set<std::string> out;
    for (const json::Value& r : list) out.insert(r["id"].get<std::string>());
    return out;
  }
  // The live rules after a synchronisation (an unknown id's deletion pushes).
  std::set<std::string> live_rules() { return ids_of(ok("delete_rule", text_arg("id", "none-such"))["rules"]); }
  template <class T>
  static const T* find(const std::vector<T>& list, std::string_view id) {
    for (const T& r : list)
      if (r.id == id) return &r;
    return nullptr;
  }
};

TEST_F(ColleagueStamps, ARuleDeletedHereStaysDeleted) {
  auto rule_id = [&](std::string_view pattern) {
    return ok("add_rule", R"({"kind":"none","pattern":")" + std::string(pattern) + "\"}")["rules"].back()["id"]
        .get<std::string>();
  };
  const std::string own = rule_id("agios"), revived = rule_id("frais"), normal = rule_id("cotisation");
  ok("delete_rule", text_arg("id", revived));
  edit([&](SharedData& d) {
    for (Rule& r : d.rules) {
      if (r.id == own || r.id == revived) {
        r.updatedAt = kFarFuture;
        r.deleted = false;  // the user's deletion of `revived` undone
      }
    }
    d.rules.push_back(Rule{"r-collegue", RuleKind::None, "COMMISSION", "", "2026-10-01T08:00:00.000Z",
                           std::string(kFarFuture), false});
  });
  ok("sync_shared");
  const std::set<std::string> received = live_rules();
  for (const std::string& id : {own, revived, std::string("r-collegue"), normal})
    ASSERT_TRUE(received.contains(id)) << id;

  struct Case {
    std::string id;
    std::string_view stamp;  // the deletion's stamp; empty: the time of the deletion
  } cases[] = {{own, kJustAfter}, {revived, kJustAfter}, {"r-collegue", kJustAfter}, {normal, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string before = now_rfc3339();
    // The deletion's own answer has pushed it to the folder already.
    EXPECT_FALSE(ids_of(ok("delete_rule", text_arg("id", c.id))["rules"]).contains(c.id));
    const std::string after = now_rfc3339();
    ok("sync_shared");
    ok("sync_shared");
    EXPECT_FALSE(live_rules().contains(c.id));
    const SharedData data = shared_file();
    const Rule* rule = find(data.rules, c.id);
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->deleted);
    if (c.stamp.empty()) {
      EXPECT_LE(before, rule->updatedAt);
      EXPECT_LE(rule->updatedAt, after);
    } else {
      EXPECT_EQ(rule->updatedAt, c.stamp);
    }
  }
}

TEST_F(ColleagueStamps, AViewDeletedOrSavedAgainHereHolds) {
  ok("save_view", R"({"view":{"id":"v1","name":"Gros montants","filters":[],"sort":null,"updatedAt":""}})");
  ok("save_view", R"({"view":{"id":"v2","name":"Sans filtre","filters":[],"sort":null,"updatedAt":""}})");
  ok("sync_shared");
  edit([&](SharedData& d) {
    for (View& v : d.views) {
      v.updatedAt = kFarFuture;
      v.deleted = v.id == "v2";  // the colleague deletes v2 for ever
    }
  });
  ok("sync_shared");
  ASSERT_EQ(ids_of(ok("list_views")), std::set<std::string>{"v1"});

  EXPECT_EQ(ok("delete_view", text_arg("id", "v1")), json::Value::array());
  EXPECT_EQ(ids_of(ok("save_view", R"({"view":{"id":"v2","name":"De retour","filters":[],"sort":null,"updatedAt":""}})")),
            std::set<std::string>{"v2"});
  ok("sync_shared");
  ok("sync_shared");
  EXPECT_EQ(ids_of(ok("list_views")), std::set<std::string>{"v2"});
  const SharedData data = shared_file();
  const View* v1 = find(data.views, "v1");
  const View* v2 = find(data.views, "v2");
  ASSERT_TRUE(v1 && v2);
  EXPECT_TRUE(v1->deleted);
  EXPECT_EQ(v1->updatedAt, kJustAfter);
  EXPECT_FALSE(v2->deleted);
  EXPECT_EQ(v2->name, "De retour");
  EXPECT_EQ(v2->updatedAt, kJustAfter);
}

TEST_F(ColleagueStamps, AProfileSavedAgainHereHolds) {
  create_october_session();
  const std::vector<Profile> own = shared_file().profiles;
  ASSERT_EQ(own.size(), 2u);
  edit([&](SharedData& d) {
    for (Profile& p : d.profiles) {
      p.bank = "Banque du coll\u00e8gue";
      p.updatedAt = kFarFuture;
    }
  });
  EXPECT_EQ(ok("sync_shared")["received"], 2);
  // The same files again: their layouts are remembered as the user's.
  create_october_session();
  ok("sync_shared");
  const std::vector<Profile> after = shared_file().profiles;
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(after[i].fingerprint, own[i].fingerprint);
    EXPECT_EQ(after[i].bank, own[i].bank);
    EXPECT_EQ(after[i].updatedAt, kJustAfter);
  }
}

}  // namespace
}  // namespace tallo::app::testing
