#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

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

TEST_F(Setup, AnUnusableDataFolderStopsTheProgramWithStatus101) {
  write_file(dir_ / "profil", "a file where the folder should be");
  auto run = [&] {
    try {
      setup_hook(store_, data());
    } catch (const FatalStop& e) {
      fatal_stop(e.what());
    }
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(101),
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
