#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

#include "support.hpp"
#include "tallo/app/grant.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/store.hpp"

namespace tallo::app::testing {
namespace {

int user_version(store::Connection& c) {
  auto st = c.prepare("PRAGMA user_version");
  EXPECT_TRUE(st.step());
  return static_cast<int>(st.column_int64(0));
}

TEST(DataFolder, FollowsXdgDataHomeElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/data", "/home/ana", "/x/data/com.zor.tallimo"},
      {nullptr, "/home/ana", "/home/ana/.local/share/com.zor.tallimo"},
      {"", "/home/ana", "/home/ana/.local/share/com.zor.tallimo"},
      {"relative/data", "/home/ana", "/home/ana/.local/share/com.zor.tallimo"},  // invalid: ignored
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_dir(c.xdg, c.home), fs::path(c.expected)) << c.expected;
  try {
    resolve_data_dir(nullptr, "not/absolute");
    FAIL() << "a relative home must not name the data folder";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()).rfind("dossier de données: ", 0), 0u);
  }
}

class Setup : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "profil" / "com.zor.tallimo"; }
  // Setup as the program runs it: a fatal stop ends the process.
  void start_as_the_program() {
    try {
      setup_hook(store_, data());
    } catch (const FatalStop& e) {
      fatal_stop(e.what());
    }
  }
  TempDir dir_;
  StateStore store_;
};

TEST_F(Setup, FirstStartCreatesTheFolderAndSeedsTheLoanRule) {
  setup_hook(store_, data());
  ASSERT_NE(store_.try_get(), nullptr);
  EXPECT_TRUE(fs::exists(data() / "tallo.db"));
  EXPECT_FALSE(fs::exists(data() / "sauvegardes"));
  auto guard = store_.try_get()->db.lock();
  EXPECT_EQ(user_version(*guard), 2);
  std::vector<Rule> rules = store::load_rules(*guard, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, "r-pret");
  EXPECT_EQ(rules[0].kind, RuleKind::None);
  EXPECT_EQ(rules[0].pattern, "ECHEANCE PRET");
  EXPECT_EQ(rules[0].supplier, "");
  EXPECT_EQ(store_.try_get()->current.lock()->get(), nullptr);  // no open session
}

TEST_F(Setup, AVersionOneDatabaseGetsOnlyTheSecondMigrationAndNoSeed) {
  fs::create_directories(data());
  {
    auto c = store::Connection::open((data() / "tallo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    c.exec("BEGIN; " + std::string(store::MIGRATIONS[0]) + " PRAGMA user_version = 1; COMMIT;");
  }
  setup_hook(store_, data());
  auto guard = store_.try_get()->db.lock();
  EXPECT_EQ(user_version(*guard), 2);
  EXPECT_TRUE(store::load_rules(*guard, true).empty());
}

TEST_F(Setup, ADeletedLoanRuleStaysDeleted) {
  setup_hook(store_, data());
  {
    auto guard = store_.try_get()->db.lock();
    Rule r = store::load_rules(*guard, true).at(0);
    r.deleted = true;
    store::upsert_rule(*guard, r);
  }
  StateStore again;
  store_.manage(nullptr);
  setup_hook(again, data());
  auto guard = again.try_get()->db.lock();
  std::vector<Rule> rules = store::load_rules(*guard, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].deleted);
}

TEST_F(Setup, AnEmptyOrMissingSharedFolderIsIgnored) {
  for (const std::string& folder : {std::string(), (dir_ / "reseau" / "absent").string()}) {
    setup_hook(store_, data());
    {
      auto guard = store_.try_get()->db.lock();
      store::set_setting(*guard, "shared_folder", folder);
    }
    store_.manage(nullptr);
    EXPECT_NO_THROW(setup_hook(store_, data())) << folder;
    EXPECT_FALSE(fs::exists(dir_ / "reseau")) << folder;
    store_.manage(nullptr);
  }
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process umask for one scope.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST_F(Setup, AFreshDataFolderAndEverythingInItAreTheUsersAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::remove_all(dir_ / "profil");
    {
      Umask scoped(mask);
      setup_hook(store_, data());
      {
        auto guard = store_.try_get()->db.lock();
        store::set_setting(*guard, "sidebar_collapsed", "true");  // the write-ahead log now exists
        store::backup_database(*guard, data());
      }
      store_.manage(nullptr);
    }
    EXPECT_EQ(mode_of(dir_ / "profil"), 0700u) << "a missing parent is made private too";
    EXPECT_EQ(mode_of(data()), 0700u);
    EXPECT_EQ(mode_of(data() / "sauvegardes"), 0700u);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(data())) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
    }
    EXPECT_GE(files, 2u) << "the database and its backup at least";
  }
}

TEST_F(Setup, AnExistingDataFolderIsNarrowedAtStartButLinksAreNotFollowed) {
  fs::create_directories(data() / "sauvegardes");
  {
    auto c = store::Connection::open((data() / "tallo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  }
  write_file(data() / "tallo.db-wal", "");
  write_file(data() / "sauvegardes" / "tallo-20260101-120000.db", "copy");
  // Someone else's file, reached through a link in the backup folder.
  write_file(dir_ / "partage.json", "{}");
  fs::create_symlink(dir_ / "partage.json", data() / "sauvegardes" / "lien.db");
  for (const fs::path& p : {data(), data() / "sauvegardes"}) fs::permissions(p, fs::perms(0755));
  for (const fs::path& p : {data() / "tallo.db", data() / "tallo.db-wal",
                            data() / "sauvegardes" / "tallo-20260101-120000.db", dir_ / "partage.json"}) {
    fs::permissions(p, fs::perms(0644));
  }

  setup_hook(store_, data());
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / "sauvegardes"), 0700u);
  EXPECT_EQ(mode_of(data() / "tallo.db"), 0600u);
  EXPECT_EQ(mode_of(data() / "tallo.db-wal"), 0600u);
  EXPECT_EQ(mode_of(data() / "sauvegardes" / "tallo-20260101-120000.db"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "partage.json"), 0644u) << "a link's target is not ours to change";
}

constexpr uid_t kNobody = 65534;
constexpr const char* kNeedsRoot = "il faut \u00eatre superutilisateur pour donner un fichier \u00e0 un autre compte";

std::string launch_failure(const std::string& text) { return "erreur au lancement de Tallimo: " + text; }
std::string quoted(const fs::path& p) { return "\u00ab " + p.string() + " \u00bb"; }

struct Entry {
  ino_t inode = 0;
  unsigned mode = 0;
  bool operator==(const Entry&) const = default;
};
Entry entry_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<unsigned>(st.st_mode)};
}

// While the data folder was open to others (an older version left it 0755
// under a folder anyone could write to), another account planted a link or
// a file of its own under one of the names Tallimo opens there, or pointed a
// link of the user's at something of its own. The start stops, naming the
// path; nothing is followed, written, created or removed there.
TEST_F(Setup, WhatAnotherAccountPlantedInTheDataFolderStopsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  enum class Plant { TheirLink, OurLinkToTheirs, TheirEntry };
  for (const std::string name : {"tallo.db", "tallo.db-wal", "tallo.db-shm", "tallo.db-journal", "sauvegardes"}) {
    const bool folder = name == "sauvegardes";
    for (Plant plant : {Plant::TheirLink, Plant::OurLinkToTheirs, Plant::TheirEntry}) {
      SCOPED_TRACE(name + " " + std::to_string(static_cast<int>(plant)));
      fs::remove_all(dir_ / "profil");
      fs::remove_all(dir_ / "ailleurs");
      fs::create_directories(data());
      fs::permissions(data(), fs::perms(0755));
      fs::create_directories(dir_ / "ailleurs");
      // The target: another program's database, or a folder holding one.
      const fs::path target = dir_ / "ailleurs" / (folder ? "dossier" : "autre.db");
      const fs::path inside = folder ? target / "autre.db" : target;
      if (folder) fs::create_directory(target);
      {
        auto other = store::Connection::open(inside.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        other.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
      }
      const fs::path planted = data() / name;
      std::string expected = launch_failure(quoted(planted) + " appartient \u00e0 un autre utilisateur");
      if (plant == Plant::TheirEntry) {
        if (folder)
          fs::create_directory(planted);
        else
          write_file(planted, "le leur");
        ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
      } else {
        fs::create_symlink(target, planted);
        if (plant == Plant::TheirLink) {
          ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
        } else {
          ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
          expected = launch_failure(quoted(planted) + " m\u00e8ne \u00e0 un " + (folder ? "dossier" : "fichier") +
                                    " d'un autre utilisateur");
        }
      }
      const std::string bytes = read_file(inside);
      const Entry before = entry_of(planted), target_before = entry_of(target);

      try {
        setup_hook(store_, data());
        FAIL() << "the start went on";
      } catch (const FatalStop& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      EXPECT_EQ(store_.try_get(), nullptr);
      EXPECT_EQ(read_file(inside), bytes);
      EXPECT_TRUE(entry_of(target) == target_before);
      EXPECT_TRUE(entry_of(planted) == before);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(data())) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{name}) << "nothing is created beside it";
      if (folder) {
        EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 1) << "no backup went there";
      }
    }
  }
}

TEST_F(Setup, AForeignLinkBesideTheDatabaseEndsTheProgramWithStatus101AndSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  fs::create_directories(data());
  fs::create_symlink("/dev/null", data() / "tallo.db-wal");
  ASSERT_EQ(::lchown((data() / "tallo.db-wal").c_str(), kNobody, kNobody), 0);
  EXPECT_EXIT(start_as_the_program(), ::testing::ExitedWithCode(101),
              "^erreur au lancement de Tallimo: \u00ab .*/tallo\\.db-wal \u00bb appartient \u00e0 un autre "
              "utilisateur\n$");
}

// The folder itself, or a folder above it, that another account owns or may
// write to: anyone there could put another folder in its place at any time.
TEST_F(Setup, AFolderThatAnotherAccountMayChangeStopsTheStart) {
  const fs::path real = fs::canonical(dir_.path()) / "profil";
  struct Case {
    const char* name;
    fs::perms mode;  // of the data folder's parent
    bool theirs;     // the parent, or the data folder itself, belongs to another account
    bool parent;     // which of the two is theirs
    std::string refusal;
  };
  const Case cases[] = {
      {"a parent anyone may write to", fs::perms(0777), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur"},
      {"a parent others may write to", fs::perms(0757), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur"},
      {"a sticky parent anyone may write to, as /tmp", fs::perms(01777), false, true, ""},
      {"a parent of the user's", fs::perms(0755), false, true, ""},
      {"a parent of another account's", fs::perms(0755), true, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur"},
      {"a data folder of another account's", fs::perms(0755), true, false,
       quoted(data()) + " appartient \u00e0 un autre utilisateur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && ::geteuid() != 0) {
      std::cout << "skipped: " << kNeedsRoot << '\n';
      continue;
    }
    fs::remove_all(dir_ / "profil");
    fs::create_directories(data());
    fs::permissions(data(), fs::perms(0755));
    fs::permissions(dir_ / "profil", c.mode);
    if (c.theirs) {
      ASSERT_EQ(::chown((c.parent ? dir_ / "profil" : data()).c_str(), kNobody, kNobody), 0);
    }
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(setup_hook(store_, data()));
      EXPECT_TRUE(fs::exists(data() / "tallo.db"));
    } else {
      try {
        setup_hook(store_, data());
        FAIL() << "the start went on";
      } catch (const FatalStop& e) {
        EXPECT_EQ(std::string(e.what()), launch_failure(c.refusal));
      }
      EXPECT_TRUE(fs::is_empty(data()));
      if (!c.parent) {
        EXPECT_EQ(mode_of(data()), 0755u) << "another account's folder is not narrowed";
      }
    }
    store_.manage(nullptr);
  }
}

// The user moved the database and the backups to another disk, through
// links of their own: that keeps working, and the backup goes there.
TEST_F(Setup, LinksOfTheUsersOwnStillWork) {
  const fs::path disk = dir_ / "disque";
  fs::create_directories(disk / "sauvegardes");
  store::open_database(disk / "tallo.db");
  fs::create_directories(data());
  fs::create_symlink(disk / "tallo.db", data() / "tallo.db");
  fs::create_symlink(disk / "sauvegardes", data() / "sauvegardes");
  setup_hook(store_, data());
  {
    auto guard = store_.try_get()->db.lock();
    store::set_setting(*guard, "sidebar_collapsed", "true");
    store::backup_database(*guard, store_.try_get()->data_dir);
  }
  store_.manage(nullptr);
  EXPECT_TRUE(fs::is_symlink(data() / "tallo.db"));
  EXPECT_TRUE(fs::is_symlink(data() / "sauvegardes"));
  auto moved = store::open_database(disk / "tallo.db");
  EXPECT_EQ(store::get_setting(moved, "sidebar_collapsed"), std::optional<std::string>("true"));
  EXPECT_EQ(std::distance(fs::directory_iterator(disk / "sauvegardes"), {}), 1);
}

// Once checked, the folder is reached by its real path: a link on the way
// pointed elsewhere afterwards leads nothing there.
TEST_F(Setup, TheCheckedFolderIsTheOneWrittenTo) {
  fs::create_directories(dir_ / "vrai");
  fs::create_symlink(dir_ / "vrai", dir_ / "profil");
  setup_hook(store_, data());
  const fs::path real = fs::canonical(dir_.path()) / "vrai" / "com.zor.tallimo";
  EXPECT_EQ(store_.try_get()->data_dir, real);
  fs::remove(dir_ / "profil");
  fs::create_directories(dir_ / "piege" / "com.zor.tallimo");
  fs::create_symlink(dir_ / "piege", dir_ / "profil");
  {
    auto guard = store_.try_get()->db.lock();
    store::backup_database(*guard, store_.try_get()->data_dir);
  }
  EXPECT_TRUE(fs::is_directory(real / "sauvegardes"));
  EXPECT_TRUE(fs::is_empty(dir_ / "piege" / "com.zor.tallimo"));
}

TEST_F(Setup, AnUnusableDataFolderStopsTheProgramWithStatus101) {
  write_file(dir_ / "profil", "a file where the folder should be");
  EXPECT_EXIT(start_as_the_program(), ::testing::ExitedWithCode(101),
              "^erreur au lancement de Tallimo: un \u00e9l\u00e9ment du chemin n'est pas un dossier\n$");
}

TEST_F(Setup, ADatabaseThatCannotBeOpenedStopsWithItsFrenchText) {
  fs::create_directories(data() / "tallo.db");  // a folder in the file's place
  try {
    setup_hook(store_, data());
    FAIL() << "setup went on";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()).rfind("erreur au lancement de Tallimo: Base de données : ", 0), 0u) << e.what();
  }
  EXPECT_EQ(store_.try_get(), nullptr);
}

TEST(Grant, TheMainWindowGetsExactlyItsOperations) {
  const Grant& g = main_window_grant();
  EXPECT_EQ(g.size(), 104u);
  size_t entries = 0;
  for (const auto& [op, list] : g) entries += list.size();
  EXPECT_EQ(entries, 106u);  // is_maximized and internal_toggle_maximize come twice
  EXPECT_EQ(g.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_EQ(g.at("plugin:window|internal_toggle_maximize").size(), 2u);

  const struct {
    std::string_view op;
    std::string_view window;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", "main", Origin::Local, true},
      {"plugin:window|start_dragging", "main", Origin::Local, true},
      {"plugin:dialog|open", "main", Origin::Local, true},
      {"plugin:process|restart", "main", Origin::Local, true},
      {"plugin:updater|download_and_install", "main", Origin::Local, true},
      {"plugin:event|listen", "main", Origin::Local, true},
      {"plugin:process|exit", "main", Origin::Local, false},
      {"plugin:window|set_size", "main", Origin::Local, false},
      {"plugin:window|maximize", "main", Origin::Local, false},
      {"plugin:webview|create_webview", "main", Origin::Local, false},
      {"plugin:app|default_window_icon", "main", Origin::Local, false},
      {"plugin:window|close", "second", Origin::Local, false},
      {"plugin:window|close", "main", Origin::Remote, false},
      {"app_info", "main", Origin::Local, false},  // commands are not in the grant at all
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(g, c.op, c.window, c.origin), c.allowed) << c.op << " " << c.window;
}

}  // namespace
}  // namespace tallo::app::testing
