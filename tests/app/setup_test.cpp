// The start (setup.cpp): the data folder found and created, the database opened, migrated and
// seeded, what an interrupted backup left removed, and the refusals that stop the start.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <set>

#include "setup_fixture.hpp"
#include "support.hpp"
#include "support/child.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/store.hpp"

namespace tallo::app::testing {
namespace {

int user_version(store::Connection& c) {
  auto st = c.prepare("PRAGMA user_version");
  EXPECT_TRUE(st.step());
  return static_cast<int>(st.column_int64(0));
}

// An XDG path counts if it is absolute; null, empty or relative values fall back to .local/share
// under the home folder.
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
    // With no XDG path and a relative home, no absolute folder can be built, so the start must
    // stop rather than use the working directory.
    resolve_data_dir(nullptr, "not/absolute");
    FAIL() << "a relative home must not name the data folder";
  } catch (const FatalStop& e) {
    // Searching from position 0 and getting 0 means "starts with"; the rest of the message is left
    // free.
    EXPECT_EQ(std::string(e.what()).rfind("dossier de données: ", 0), 0u);
  }
}

TEST_F(Setup, FirstStartCreatesTheFolderAndSeedsTheLoanRule) {
  open_data_and_sync(store_, data());
  // An assertion that ends the test, because the lines below dereference the state.
  ASSERT_NE(store_.try_get(), nullptr);
  EXPECT_TRUE(fs::exists(data() / "tallo.db"));
  EXPECT_FALSE(fs::exists(data() / "sauvegardes"));
  auto guard = store_.try_get()->db.lock();
  // Both migrations ran on the new file, taking it from 0 to 2.
  EXPECT_EQ(user_version(*guard), 2);
  // The true asks for deleted rules as well, so a size of one means that nothing else was seeded,
  // even flagged as deleted.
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
    // The first migration and its version number go in one transaction, as a database left at
    // version 1 would look.
    c.exec("BEGIN; " + std::string(store::MIGRATIONS[0]) + " PRAGMA user_version = 1; COMMIT;");
  }
  open_data_and_sync(store_, data());
  auto guard = store_.try_get()->db.lock();
  EXPECT_EQ(user_version(*guard), 2);
  // No rule at all, deleted ones included: an empty rule table is not what triggers the seed,
  // since this database already existed.
  EXPECT_TRUE(store::load_rules(*guard, true).empty());
}

TEST_F(Setup, ADeletedLoanRuleStaysDeleted) {
  open_data_and_sync(store_, data());
  {
    auto guard = store_.try_get()->db.lock();
    Rule r = store::load_rules(*guard, true).at(0);
    // Deletion is a flag on a row that stays. The next start must find that row and neither clear
    // the flag nor add a second rule.
    r.deleted = true;
    store::upsert_rule(*guard, r);
  }
  StateStore again;
  // The first state closes the database before the second opens it.
  store_.manage(nullptr);
  open_data_and_sync(again, data());
  auto guard = again.try_get()->db.lock();
  std::vector<Rule> rules = store::load_rules(*guard, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].deleted);
}

TEST_F(Setup, AnEmptyOrMissingSharedFolderIsIgnored) {
  // The second pass reuses the data folder of the first, and its setting replaces the empty one.
  for (const std::string& folder : {std::string(), (dir_ / "reseau" / "absent").string()}) {
    open_data_and_sync(store_, data());
    {
      auto guard = store_.try_get()->db.lock();
      // Written straight to the database, so that no command can check the folder first; the next
      // start is what meets the bad value.
      store::set_setting(*guard, "shared_folder", folder);
    }
    store_.manage(nullptr);
    EXPECT_NO_THROW(open_data_and_sync(store_, data())) << folder;
    // Ignoring a missing folder also means not creating it, which would hide an unmounted share.
    EXPECT_FALSE(fs::exists(dir_ / "reseau")) << folder;
    store_.manage(nullptr);
  }
}

// A backup cut short by a kill leaves its temporary (the database's size)
// and the temporary's journal; the next start removes them. Only regular
// files of the user's under those names go: never another account's file, a
// link, a folder.
TEST_F(Setup, TheStartRemovesWhatAnInterruptedBackupLeft) {
  const fs::path backups = data() / "sauvegardes";
  fs::create_directories(backups);
  for (const char* ours : {"tallo-20260101-120000.db.tmp", "tallo-20260101-120000.db.tmp-journal"})
    write_file(backups / ours, "partiel");
  // Each name stays for its own reason: a finished copy, a name without the date stamp, then a
  // folder and a link that both carry a temporary's name.
  std::set<std::string> kept = {"tallo-20260101-110000.db", "notes.db.tmp", "tallo-20260102-120000.db.tmp",
                                "tallo-20260103-120000.db.tmp"};
  write_file(backups / "tallo-20260101-110000.db", "copie");
  write_file(backups / "notes.db.tmp", "autre");
  fs::create_directory(backups / "tallo-20260102-120000.db.tmp");
  write_file(dir_ / "precieux", "contenu");
  fs::create_symlink(dir_ / "precieux", backups / "tallo-20260103-120000.db.tmp");
  // Giving a file away takes root, so for other users this case is reported as not tried instead
  // of failing.
  if (::geteuid() == 0) {
    write_file(backups / "tallo-20260104-120000.db.tmp", "le leur");
    ASSERT_EQ(::chown((backups / "tallo-20260104-120000.db.tmp").c_str(), kNobody, kNobody), 0);
    kept.insert("tallo-20260104-120000.db.tmp");
  } else {
    std::cout << "another account's temporary not tried: " << kNeedsRoot << '\n';
  }

  open_data_and_sync(store_, data());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(backups)) names.insert(e.path().filename().string());
  // Comparing whole sets catches both a leftover that stayed and a file wrongly removed.
  EXPECT_EQ(names, kept);
  // Removing through the link would have harmed its target, so the content is checked too.
  EXPECT_EQ(read_file(dir_ / "precieux"), "contenu");
}

TEST_F(Setup, AnUnusableDataFolderStopsTheProgramWithStatus101) {
  // A plain file stands where the parent folder should be, so the data folder can't be created
  // under it.
  write_file(dir_ / "profil", "a file where the folder should be");
  // The start runs in a child process, whose exit code and error output are checked. The expected
  // text is a regular expression, hence the escaped dots; the anchors leave no room for further
  // output.
  EXPECT_EXIT(start_as_the_program(), ::testing::ExitedWithCode(101),
              "^erreur au lancement de Tallimo: impossible de cr\u00e9er le dossier \u00ab .*/profil/com\\.zor\\.tallimo "
              "\u00bb : un \u00e9l\u00e9ment du chemin n'est pas un dossier\n$");
}

// A data folder the system will not let the program use stops the start
// naming it, as every other refusal of the start does.
TEST_F(Setup, AFolderTheSystemRefusesIsNamed) {
  struct Case {
    const char* name;
    std::function<bool()> make;  // in the child; false when the system does not let it
    const char* says;
  };
  const Case cases[] = {
      {"a link to itself",
       [&] {
         fs::create_directories(dir_ / "profil");
         // The link's target is its own path, so following it loops until the system gives up.
         fs::create_symlink(data(), data());
         return true;
       },
       "trop de liens symboliques dans le chemin"},
      {"a read-only disk",
       [&] {
         fs::create_directories(data());
         return test::mount_read_only(data());
       },
       "disque en lecture seule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since the looping link would stand in the way of the
    // next folder.
    fs::remove_all(dir_ / "profil");
    // Each case runs in a child process with a store of its own, so a mount or a half-done start
    // does not reach the test. If the start goes through, "started" comes back and the comparison
    // fails with a readable value.
    const std::string text = test::text_from_child([&]() -> std::string {
      if (!c.make()) return "child: not on this system";
      StateStore store;
      open_data_and_sync(store, data());
      return "started";
    });
    // The marker tells a system that forbids the setup from a start that gave the wrong text.
    if (text == "child: not on this system") {
      std::cout << "[ SKIPPED  ] " << c.name << ": this system lets no test mount a file system\n";
      continue;
    }
    EXPECT_EQ(text, launch_failure("impossible d'utiliser le dossier " + quoted(data()) + " : " + c.says));
  }
}

TEST_F(Setup, ADatabaseThatCannotBeOpenedStopsWithItsFrenchText) {
  fs::create_directories(data() / "tallo.db");  // a folder in the file's place
  const std::string refusal = start_refusal();
  // Only the beginning is fixed, as what follows the colon describes the database error.
  EXPECT_EQ(refusal.rfind("erreur au lancement de Tallimo: Base de donn\u00e9es : ", 0), 0u) << refusal;
  // A start that fails must leave the store empty, without a half-opened state.
  EXPECT_EQ(store_.try_get(), nullptr);
}

}  // namespace
}  // namespace tallo::app::testing
