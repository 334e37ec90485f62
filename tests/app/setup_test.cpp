// The start (setup.cpp, data_folder_checks.cpp): the data folder found, created and checked against
// other accounts, the database opened, migrated and seeded.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>

#include "support.hpp"
#include "support/child.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/backup.hpp"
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
      open_data_and_sync(store_, data());
    } catch (const FatalStop& e) {
      fatal_stop(e.what());
    }
  }
  TempDir dir_;
  StateStore store_;
};

TEST_F(Setup, FirstStartCreatesTheFolderAndSeedsTheLoanRule) {
  open_data_and_sync(store_, data());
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
  open_data_and_sync(store_, data());
  auto guard = store_.try_get()->db.lock();
  EXPECT_EQ(user_version(*guard), 2);
  EXPECT_TRUE(store::load_rules(*guard, true).empty());
}

TEST_F(Setup, ADeletedLoanRuleStaysDeleted) {
  open_data_and_sync(store_, data());
  {
    auto guard = store_.try_get()->db.lock();
    Rule r = store::load_rules(*guard, true).at(0);
    r.deleted = true;
    store::upsert_rule(*guard, r);
  }
  StateStore again;
  store_.manage(nullptr);
  open_data_and_sync(again, data());
  auto guard = again.try_get()->db.lock();
  std::vector<Rule> rules = store::load_rules(*guard, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0].deleted);
}

TEST_F(Setup, AnEmptyOrMissingSharedFolderIsIgnored) {
  for (const std::string& folder : {std::string(), (dir_ / "reseau" / "absent").string()}) {
    open_data_and_sync(store_, data());
    {
      auto guard = store_.try_get()->db.lock();
      store::set_setting(*guard, "shared_folder", folder);
    }
    store_.manage(nullptr);
    EXPECT_NO_THROW(open_data_and_sync(store_, data())) << folder;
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
      open_data_and_sync(store_, data());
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

  open_data_and_sync(store_, data());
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
        open_data_and_sync(store_, data());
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

// An entry of a POSIX access list, as setfacl writes it.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id = 0xffffffff;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

// Gives `folder` the access list `entries` in the form Linux keeps it (the
// acl package's tools are not needed). False when the file system has none.
bool set_access_list(const fs::path& folder, const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  if (::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0) return true;
  EXPECT_EQ(errno, ENOTSUP) << folder;
  return false;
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
    std::vector<AclEntry> acl = {};  // of the parent
  };
  const Case cases[] = {
      {"a parent anyone may write to", fs::perms(0777), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur"},
      {"a parent others may write to", fs::perms(0757), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur"},
      {"a sticky parent anyone may write to, as /tmp", fs::perms(01777), false, true, ""},
      {"a parent of the user's", fs::perms(0755), false, true, ""},
      {"a parent of another account's", fs::perms(0755), true, true,
       quoted(real) + " appartient \u00e0 un autre utilisateur"},
      {"a data folder of another account's", fs::perms(0755), true, false,
       quoted(data()) + " appartient \u00e0 un autre utilisateur"},
      // The mode shows the mask (rwx) where the owning group's entry (r-x) is.
      {"a parent whose access list lets another account write", fs::perms(0755), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur",
       {{kUserObj, 7}, {kUser, 7, kNobody}, {kGroupObj, 5}, {kMask, 7}, {kOther, 5}}},
      {"a parent whose access list lets a named group write", fs::perms(0755), false, true,
       "le dossier " + quoted(real) + " peut \u00eatre modifi\u00e9 par un autre utilisateur",
       {{kUserObj, 7}, {kGroupObj, 5}, {kGroup, 7, kNobody}, {kMask, 7}, {kOther, 5}}},
      {"a parent whose access list's mask keeps another account from writing", fs::perms(0755), false, true, "",
       {{kUserObj, 7}, {kUser, 7, kNobody}, {kGroupObj, 5}, {kMask, 5}, {kOther, 5}}},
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
    if (!c.acl.empty() && !set_access_list(dir_ / "profil", c.acl)) {
      std::cout << "skipped: no access lists on this file system\n";
      continue;
    }
    if (c.theirs) {
      ASSERT_EQ(::chown((c.parent ? dir_ / "profil" : data()).c_str(), kNobody, kNobody), 0);
    }
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(open_data_and_sync(store_, data()));
      EXPECT_TRUE(fs::exists(data() / "tallo.db"));
    } else {
      try {
        open_data_and_sync(store_, data());
        ADD_FAILURE() << "the start went on";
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
  open_data_and_sync(store_, data());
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

// A link of the user's, to a file or folder of the user's, that leads into a
// folder another account may change: SQLite keeps a linked database's
// journals beside its target, where a colleague could plant a journal to be
// replayed, and the backups would be made and pruned beside the colleague's
// files. The start stops, naming that folder; the sticky bit of /tmp does not
// keep others from taking a name first, but protects what is below it.
TEST_F(Setup, ALinkIntoAFolderAnotherAccountMayChangeStopsTheStart) {
  const fs::path root = fs::canonical(dir_.path());
  const fs::path open = root / "ouvert";       // 0777
  const fs::path sticky = root / "collant";    // 01777
  const std::string changeable = " peut \u00eatre modifi\u00e9 par un autre utilisateur";
  enum class Target { File, NotYet, Folder };
  const struct {
    const char* name;
    const char* entry;  // in the data folder
    fs::path target;    // what it links to, the user's own
    Target kind;
    std::string refusal;
  } cases[] = {
      {"the database, in a folder anyone may write to", "tallo.db", open / "tallo.db", Target::File,
       "le dossier " + quoted(open) + changeable},
      {"the database, not made yet, in a folder anyone may write to", "tallo.db", open / "neuf.db", Target::NotYet,
       "le dossier " + quoted(open) + changeable},
      {"the database, in a sticky folder", "tallo.db", sticky / "tallo.db", Target::File,
       "le dossier " + quoted(sticky) + changeable},
      {"the backups, a folder anyone may write to", "sauvegardes", open, Target::Folder,
       "le dossier " + quoted(open) + changeable},
      {"the backups, under a folder anyone may write to", "sauvegardes", open / "copies", Target::Folder,
       "le dossier " + quoted(open) + changeable},
      {"the backups, a private folder in a sticky folder", "sauvegardes", sticky / "copies", Target::Folder, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {dir_ / "profil", open, sticky}) fs::remove_all(p);
    fs::create_directories(data());
    fs::create_directory(open);
    fs::create_directory(sticky);
    fs::permissions(open, fs::perms(0777));
    fs::permissions(sticky, fs::perms(01777));
    if (c.kind == Target::Folder && c.target != open) {
      fs::create_directories(c.target);
      fs::permissions(c.target, fs::perms(0700));
    } else if (c.kind == Target::File) {
      write_file(c.target, "");
    }
    // What a colleague planted beside the target, to be replayed.
    write_file(open / "tallo.db-wal", "journal d'un autre");
    fs::create_symlink(c.target, data() / c.entry);

    if (c.refusal.empty()) {
      EXPECT_NO_THROW(open_data_and_sync(store_, data()));
      EXPECT_NE(store_.try_get(), nullptr);
    } else {
      try {
        open_data_and_sync(store_, data());
        ADD_FAILURE() << "the start went on";
      } catch (const FatalStop& e) {
        EXPECT_EQ(std::string(e.what()), launch_failure(c.refusal));
      }
      EXPECT_EQ(store_.try_get(), nullptr);
      EXPECT_EQ(read_file(open / "tallo.db-wal"), "journal d'un autre");
      EXPECT_FALSE(fs::exists(data() / "tallo.db") && !fs::is_symlink(data() / "tallo.db")) << "nothing made";
    }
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
  std::set<std::string> kept = {"tallo-20260101-110000.db", "notes.db.tmp", "tallo-20260102-120000.db.tmp",
                                "tallo-20260103-120000.db.tmp"};
  write_file(backups / "tallo-20260101-110000.db", "copie");
  write_file(backups / "notes.db.tmp", "autre");
  fs::create_directory(backups / "tallo-20260102-120000.db.tmp");
  write_file(dir_ / "precieux", "contenu");
  fs::create_symlink(dir_ / "precieux", backups / "tallo-20260103-120000.db.tmp");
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
  EXPECT_EQ(names, kept);
  EXPECT_EQ(read_file(dir_ / "precieux"), "contenu");
}

// The usual homes keep starting for an ordinary account; a group that
// another account shares, or a folder that cannot be made, stops the start,
// naming the folder. Each start runs in a child, as an account made for the
// test with its own private group (named like it), removed after it.
TEST_F(Setup, AnOrdinaryAccountStartsInItsUsualHomesButNotInASharedGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour lancer sous un autre compte";
  // An id that no account or group has, for the user and their group.
  uint32_t free_id = 4200;
  for (;; ++free_id) {
    ASSERT_LT(free_id, 60000u);
    bool used = ::getpwuid(free_id) != nullptr || ::getgrgid(free_id) != nullptr;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) used = used || pw->pw_gid == free_id;
    ::endpwent();
    if (!used) break;
  }
  const uid_t user = free_id;
  const gid_t own = free_id;
  // The primary group of an account already there, "users"-style.
  gid_t shared = 0;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    if (pw->pw_uid != 0) {
      shared = pw->pw_gid;
      break;
    }
  }
  ::endpwent();
  ASSERT_NE(shared, 0u) << "no account but root";
  const std::string name = "tallo-essai-" + std::to_string(::getpid());
  const std::string add = "groupadd -g " + std::to_string(own) + " " + name + " && useradd -M -N -u " +
                          std::to_string(user) + " -g " + std::to_string(own) + " " + name;
  ASSERT_EQ(std::system(add.c_str()), 0) << add;
  struct Remove {
    std::string name;
    ~Remove() { (void)!std::system(("userdel " + name + " 2>/dev/null; groupdel " + name + " 2>/dev/null").c_str()); }
  } remove{name};
  const passwd* colleague = ::getpwuid(kNobody);
  ASSERT_NE(colleague, nullptr);
  const std::string colleague_name = colleague->pw_name;
  // The members the user's group lists, and a second line with its id
  // (groupadd -o) listing the colleague, for one case each.
  const auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
  const auto list_in_own = [&](const std::string& members) { run("gpasswd -M '" + members + "' " + name + " >/dev/null"); };
  const std::string twin = name + "-bis";
  const auto add_twin_line = [&] {
    run("groupadd -o -g " + std::to_string(own) + " " + twin + " && gpasswd -M " + colleague_name + " " + twin +
        " >/dev/null");
  };
  const auto undo_databases = [&] {
    list_in_own("");
    (void)!std::system(("groupdel -f " + twin + " 2>/dev/null").c_str());  // -f: its id is the user's primary group
  };

  fs::permissions(dir_.path(), fs::perms(0755));
  const fs::path root = fs::canonical(dir_.path()) / "racine";
  const fs::path home = root / "home" / "ana";
  const fs::path share = home / ".local" / "share";
  const auto own_folders = [&](const std::vector<fs::path>& folders, gid_t group, fs::perms mode) {
    for (const fs::path& f : folders) {
      fs::create_directories(f);
      ASSERT_EQ(::chown(f.c_str(), user, group), 0);
      fs::permissions(f, mode);
    }
  };
  // A 0775 ~/.local/share in `group`, after `databases` changed the account databases.
  const auto share_in_group = [&](gid_t group, const std::function<void()>& databases) {
    return [&, group, databases] {
      databases();
      own_folders({home, home / ".local"}, group, fs::perms(0755));
      own_folders({share}, group, fs::perms(0775));
      return share / "com.zor.tallimo";
    };
  };
  const auto as_they_are = [] {};
  const std::string changeable = " peut \u00eatre modifi\u00e9 par un autre utilisateur";
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // gives the data folder
    gid_t group;                     // the user's
    std::string refusal;
  };
  const Case cases[] = {
      {"a 0755 home under root's /home",
       [&] {
         own_folders({home, home / ".local", share}, own, fs::perms(0755));
         return share / "com.zor.tallimo";
       },
       own, ""},
      {"XDG_DATA_HOME under a sticky /tmp",
       [&] {
         fs::create_directories(root / "tmp");
         fs::permissions(root / "tmp", fs::perms(01777));
         own_folders({root / "tmp" / "xdg-ana"}, own, fs::perms(0700));
         return root / "tmp" / "xdg-ana" / "com.zor.tallimo";
       },
       own, ""},
      {"a 0775 ~/.local/share in the user's own private group", share_in_group(own, as_they_are), own, ""},
      {"a 0775 ~/.local/share in the user's own private group, listing the user",
       share_in_group(own, [&] { list_in_own(name); }), own, ""},
      {"a home of root's",
       [&] {
         fs::create_directories(home);
         own_folders({home / ".local", share}, own, fs::perms(0755));
         return share / "com.zor.tallimo";
       },
       own, ""},
      {"a home reached through root's link",
       [&] {
         const fs::path real_home = root / "disque" / "ana";
         own_folders({real_home, real_home / ".local", real_home / ".local" / "share"}, own, fs::perms(0755));
         fs::create_directories(home.parent_path());
         fs::create_symlink(real_home, home);
         return share / "com.zor.tallimo";
       },
       own, ""},
      {"a 0775 ~/.local/share in a group that is another account's own", share_in_group(shared, as_they_are),
       shared, "le dossier " + quoted(share) + changeable},
      {"a 0775 ~/.local/share in the user's group with a colleague listed in it",
       share_in_group(own, [&] { list_in_own(colleague_name); }), own, "le dossier " + quoted(share) + changeable},
      {"a 0775 ~/.local/share in the user's group, a second line of its id listing a colleague",
       share_in_group(own, add_twin_line), own, "le dossier " + quoted(share) + changeable},
      {"a ~/.local/share of root's, as an install into ~/.local by root leaves it",
       [&] {
         own_folders({home, home / ".local"}, own, fs::perms(0755));
         fs::create_directories(share);
         return share / "com.zor.tallimo";
       },
       own,
       "impossible de cr\u00e9er le dossier " + quoted(share / "com.zor.tallimo") + " : permission refus\u00e9e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root / "home");
    const fs::path data_dir = c.make();
    struct Undo {
      std::function<void()> undo;
      ~Undo() { undo(); }
    } undo{undo_databases};
    if (::testing::Test::HasFatalFailure()) return;

    const std::string text = test::text_from_child([&]() -> std::string {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(c.group, c.group, c.group) != 0 ||
          ::setresuid(user, user, user) != 0)
        return "no account switch";
      StateStore store;
      open_data_and_sync(store, data_dir);
      return "started";
    });
    EXPECT_EQ(text, c.refusal.empty() ? "started" : launch_failure(c.refusal));
    EXPECT_EQ(fs::exists(data_dir / "tallo.db"), c.refusal.empty());
  }
}

// Once checked, the folder is reached by its real path: a link on the way
// pointed elsewhere afterwards leads nothing there.
TEST_F(Setup, TheCheckedFolderIsTheOneWrittenTo) {
  fs::create_directories(dir_ / "vrai");
  fs::create_symlink(dir_ / "vrai", dir_ / "profil");
  open_data_and_sync(store_, data());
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
    fs::remove_all(dir_ / "profil");
    const std::string text = test::text_from_child([&]() -> std::string {
      if (!c.make()) return "child: not on this system";
      StateStore store;
      open_data_and_sync(store, data());
      return "started";
    });
    if (text == "child: not on this system") {
      std::cout << "[ SKIPPED  ] " << c.name << ": this system lets no test mount a file system\n";
      continue;
    }
    EXPECT_EQ(text, launch_failure("impossible d'utiliser le dossier " + quoted(data()) + " : " + c.says));
  }
}

TEST_F(Setup, ADatabaseThatCannotBeOpenedStopsWithItsFrenchText) {
  fs::create_directories(data() / "tallo.db");  // a folder in the file's place
  try {
    open_data_and_sync(store_, data());
    FAIL() << "setup went on";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()).rfind("erreur au lancement de Tallimo: Base de données : ", 0), 0u) << e.what();
  }
  EXPECT_EQ(store_.try_get(), nullptr);
}

}  // namespace
}  // namespace tallo::app::testing
