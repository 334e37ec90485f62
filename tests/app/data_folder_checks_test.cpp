// The data folder checked at the start (data_folder_checks.cpp): the user's
// alone whatever the umask, and nothing another account planted, may change
// or links to is used; the user's own links still work, and the folder
// checked is the one written to.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>

#include "setup_fixture.hpp"
#include "support.hpp"
#include "support/child.hpp"
#include "support/folder_entries.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/backup.hpp"
#include "tallo/store.hpp"
#include "tallo/utf8.hpp"

namespace tallo::app::testing {
namespace {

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

std::string user_name(uid_t uid);
std::string theirs(const fs::path& path, uid_t owner, bool root_may_own);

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
      // Another account's link is the user's to remove from the user's folder.
      std::string expected = launch_failure(quoted(planted) + " appartient \u00e0 un autre utilisateur (\u00ab " +
                                            user_name(kNobody) +
                                            " \u00bb) : ce lien n'est pas le v\u00f4tre, supprimez-le (\u00ab rm " +
                                            planted.string() + " \u00bb)");
      if (plant == Plant::TheirEntry) {
        expected = launch_failure(theirs(planted, kNobody, false));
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
                                    " d'un autre utilisateur (\u00ab " + user_name(kNobody) + " \u00bb)");
        }
      }
      const std::string bytes = read_file(inside);
      const Entry before = entry_of(planted), target_before = entry_of(target);

      EXPECT_EQ(start_refusal(), expected);
      EXPECT_EQ(store_.try_get(), nullptr);
      EXPECT_EQ(read_file(inside), bytes);
      EXPECT_TRUE(entry_of(target) == target_before);
      EXPECT_TRUE(entry_of(planted) == before);
      EXPECT_EQ(test::entries_of(data()), std::vector<std::string>{name}) << "nothing is created beside it";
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
              "utilisateur \\(\u00ab .* \u00bb\\) : ce lien n'est pas le v\u00f4tre, supprimez-le \\(\u00ab rm "
              ".*/tallo\\.db-wal \u00bb\\)\n$");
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

std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}
std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// How a refusal words a folder that others may write to, with whom to take
// the right from and how ("aux autres utilisateurs (« chmod o-w … »)").
std::string writable(const fs::path& folder, const std::string& whom) {
  return "le dossier " + quoted(folder) +
         " peut \u00eatre modifi\u00e9 par un autre utilisateur : retirez le droit d'\u00e9criture " + whom;
}

// How it words a folder of the account `owner`, that must be the user's (or
// root's, above the data folder): the user is not to take it, but to put the
// data elsewhere or turn to its owner.
std::string theirs(const fs::path& path, uid_t owner, bool root_may_own) {
  const std::string me = user_name(::geteuid());
  return quoted(path) + " appartient \u00e0 un autre utilisateur (\u00ab " + user_name(owner) +
         " \u00bb) alors qu'il doit \u00eatre \u00e0 vous (\u00ab " + me + " \u00bb)" +
         (root_may_own ? " ou au superutilisateur" : "") +
         " : choisissez un autre emplacement pour vos donn\u00e9es (variable XDG_DATA_HOME) ou adressez-vous \u00e0 "
         "\u00ab " + user_name(owner) + " \u00bb";
}

// The folder itself, or a folder above it, that another account owns or may
// write to: anyone there could put another folder in its place at any time.
// One refusal names every such folder, from the root down, each with what to
// change.
TEST_F(Setup, AFolderThatAnotherAccountMayChangeStopsTheStart) {
  const fs::path top = fs::canonical(dir_.path());
  const fs::path real = top / "profil";
  const std::string nogroup = group_name(kNobody);
  const std::string others = "aux autres utilisateurs (\u00ab chmod o-w " + real.string() + " \u00bb)";
  const std::string shared_group =
      "au groupe \u00ab " + nogroup + " \u00bb (\u00ab chmod g-w " + real.string() + " \u00bb)";
  struct Case {
    const char* name;
    fs::perms mode;  // of the data folder's parent
    bool theirs;     // the parent, or the data folder itself, belongs to another account
    bool parent;     // which of the two is theirs
    std::string refusal;
    std::vector<AclEntry> acl = {};     // of the parent
    bool shared = false;                // the parent's group is one other accounts are in
    fs::perms above = fs::perms(0700);  // the parent's parent
  };
  const Case cases[] = {
      {"a parent anyone may write to", fs::perms(0777), false, true, writable(real, others)},
      {"a parent others may write to", fs::perms(0757), false, true, writable(real, others)},
      {"a sticky parent anyone may write to, as /tmp", fs::perms(01777), false, true, ""},
      {"a parent of the user's", fs::perms(0755), false, true, ""},
      {"a parent of another account's", fs::perms(0755), true, true, theirs(real, kNobody, true)},
      {"a data folder of another account's", fs::perms(0755), true, false, theirs(data(), kNobody, false)},
      // The mode shows the mask (rwx) where the owning group's entry (r-x) is.
      {"a parent whose access list lets another account write", fs::perms(0755), false, true,
       writable(real, "\u00e0 l'utilisateur \u00ab " + user_name(kNobody) +
                          " \u00bb de sa liste d'acc\u00e8s (\u00ab setfacl -P -n -m u:" + user_name(kNobody) +
                          ":r-x " + real.string() + " \u00bb)"),
       {{kUserObj, 7}, {kUser, 7, kNobody}, {kGroupObj, 5}, {kMask, 7}, {kOther, 5}}},
      {"a parent whose access list lets a named group write", fs::perms(0755), false, true,
       writable(real, "au groupe \u00ab " + nogroup + " \u00bb de sa liste d'acc\u00e8s (\u00ab setfacl -P -n -m g:" +
                          nogroup + ":r-- " + real.string() + " \u00bb)"),
       {{kUserObj, 7}, {kGroupObj, 5}, {kGroup, 6, kNobody}, {kMask, 7}, {kOther, 5}}},
      {"a parent whose access list's mask keeps another account from writing", fs::perms(0755), false, true, "",
       {{kUserObj, 7}, {kUser, 7, kNobody}, {kGroupObj, 5}, {kMask, 5}, {kOther, 5}}},
      {"a parent its group may write to, a group other accounts are in", fs::perms(0775), false, true,
       writable(real, shared_group), {}, true},
      {"a parent anyone and its group may write to", fs::perms(0777), false, true,
       writable(real, others + " et " + shared_group), {}, true},
      {"a parent and the folder above it, both open to others", fs::perms(0757), false, true,
       writable(top, "aux autres utilisateurs (\u00ab chmod o-w " + top.string() + " \u00bb)") + " ; " +
           writable(real, others),
       {}, false, fs::perms(0757)},
      {"a data folder of another account's under a parent others may write to", fs::perms(0757), true, false,
       writable(real, others) + " ; " + theirs(data(), kNobody, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.theirs || c.shared) && ::geteuid() != 0) {
      std::cout << "skipped: " << kNeedsRoot << '\n';
      continue;
    }
    fs::remove_all(dir_ / "profil");
    fs::create_directories(data());
    fs::permissions(data(), fs::perms(0755));
    fs::permissions(dir_ / "profil", c.mode);
    fs::permissions(dir_.path(), c.above);
    if (!c.acl.empty() && !set_access_list(dir_ / "profil", c.acl)) {
      std::cout << "skipped: no access lists on this file system\n";
      continue;
    }
    if (c.theirs) {
      ASSERT_EQ(::chown((c.parent ? dir_ / "profil" : data()).c_str(), kNobody, kNobody), 0);
    }
    if (c.shared) {
      ASSERT_EQ(::chown((dir_ / "profil").c_str(), ::geteuid(), kNobody), 0);
    }
    EXPECT_EQ(start_refusal(), c.refusal.empty() ? "" : launch_failure(c.refusal));
    fs::permissions(dir_.path(), fs::perms(0700));
    if (c.refusal.empty()) {
      EXPECT_TRUE(fs::exists(data() / "tallo.db"));
    } else {
      EXPECT_TRUE(fs::is_empty(data())) << "a data folder there before the start stays";
      if (!c.parent) {
        EXPECT_EQ(mode_of(data()), 0755u) << "another account's folder is not narrowed";
      }
    }
    store_.manage(nullptr);
  }
}

// A refused start removes the folders it made on the way, the data folder
// and its missing parents, and nothing that was there before it. The
// command it gives for a name the shell would split is quoted for it.
TEST_F(Setup, ARefusedStartLeavesNoFolderItMade) {
  const fs::path top = fs::canonical(dir_.path());
  const fs::path open = top / "l'\u00e9quipe ouverte";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0757));
  write_file(open / "notes", "d\u00e9j\u00e0 l\u00e0");
  const struct {
    const char* name;
    fs::path data;        // its missing parents from `made` down are made by the start
    fs::path made;
    std::string refusal;  // how it begins
  } cases[] = {
      {"under a folder others may write to", open / "a" / "b" / "com.zor.tallimo", open / "a",
       launch_failure(writable(open, "aux autres utilisateurs (\u00ab chmod o-w '" + top.string() +
                                         "/l'\\''\u00e9quipe ouverte' \u00bb)"))},
      {"a name too long, after two folders made", top / "c" / "d" / std::string(300, 'x') / "com.zor.tallimo",
       top / "c", launch_failure("impossible de cr\u00e9er le dossier ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = test::entries_of(c.made.parent_path());
    std::string refusal;
    try {
      open_data_and_sync(store_, c.data);
    } catch (const FatalStop& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    EXPECT_FALSE(fs::exists(c.made)) << "made by the start";
    EXPECT_EQ(test::entries_of(c.made.parent_path()), before);
  }
  EXPECT_EQ(read_file(open / "notes"), "d\u00e9j\u00e0 l\u00e0");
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
  // Open to others, not to their group: the group is the user's, private or not as the system made it.
  const fs::path open = root / "ouvert";       // 0757
  const fs::path sticky = root / "collant";    // 01757
  const auto others_may_write = [](const fs::path& folder) {
    return writable(folder, "aux autres utilisateurs (\u00ab chmod o-w " + folder.string() + " \u00bb)");
  };
  enum class Target { File, NotYet, Folder };
  const struct {
    const char* name;
    const char* entry;  // in the data folder
    fs::path target;    // what it links to, the user's own
    Target kind;
    std::string refusal;
  } cases[] = {
      {"the database, in a folder anyone may write to", "tallo.db", open / "tallo.db", Target::File,
       others_may_write(open)},
      {"the database, not made yet, in a folder anyone may write to", "tallo.db", open / "neuf.db", Target::NotYet,
       others_may_write(open)},
      {"the database, in a sticky folder", "tallo.db", sticky / "tallo.db", Target::File,
       others_may_write(sticky)},
      {"the backups, a folder anyone may write to", "sauvegardes", open, Target::Folder,
       others_may_write(open)},
      {"the backups, under a folder anyone may write to", "sauvegardes", open / "copies", Target::Folder,
       others_may_write(open)},
      {"the backups, a private folder in a sticky folder", "sauvegardes", sticky / "copies", Target::Folder, ""},
      // Said for what it is, not as a folder others may change.
      {"the backups, a file of the user's", "sauvegardes", root / "fichier", Target::File,
       quoted(data() / "sauvegardes") + " m\u00e8ne \u00e0 un fichier, pas \u00e0 un dossier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {dir_ / "profil", open, sticky, root / "fichier"}) fs::remove_all(p);
    fs::create_directories(data());
    fs::create_directory(open);
    fs::create_directory(sticky);
    fs::permissions(open, fs::perms(0757));
    fs::permissions(sticky, fs::perms(01757));
    if (c.kind == Target::Folder && c.target != open) {
      fs::create_directories(c.target);
      fs::permissions(c.target, fs::perms(0700));
    } else if (c.kind == Target::File) {
      write_file(c.target, "");
    }
    // What a colleague planted beside the target, to be replayed.
    write_file(open / "tallo.db-wal", "journal d'un autre");
    fs::create_symlink(c.target, data() / c.entry);

    EXPECT_EQ(start_refusal(), c.refusal.empty() ? "" : launch_failure(c.refusal));
    if (c.refusal.empty()) {
      EXPECT_NE(store_.try_get(), nullptr);
    } else {
      EXPECT_EQ(store_.try_get(), nullptr);
      EXPECT_EQ(read_file(open / "tallo.db-wal"), "journal d'un autre");
      EXPECT_FALSE(fs::exists(data() / "tallo.db") && !fs::is_symlink(data() / "tallo.db")) << "nothing made";
    }
    store_.manage(nullptr);
  }
}

// An id that no account or group has, for a user and their group made for a
// test; 0 when none is left.
uint32_t unused_id() {
  for (uint32_t id = 4200; id < 60000; ++id) {
    bool used = ::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) used = used || pw->pw_gid == id;
    ::endpwent();
    if (!used) return id;
  }
  return 0;
}

// The usual homes keep starting for an ordinary account; a group that
// another account shares, or a folder that cannot be made, stops the start,
// naming the folder. Each start runs in a child, as an account made for the
// test with its own private group (named like it), removed after it.
TEST_F(Setup, AnOrdinaryAccountStartsInItsUsualHomesButNotInASharedGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour lancer sous un autre compte";
  const uint32_t free_id = unused_id();
  ASSERT_NE(free_id, 0u);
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
  const auto group_may_write = [&](gid_t group) {
    return writable(share, "au groupe \u00ab " + group_name(group) + " \u00bb (\u00ab chmod g-w " + share.string() +
                               " \u00bb)");
  };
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
       shared, group_may_write(shared)},
      {"a 0775 ~/.local/share in the user's group with a colleague listed in it",
       share_in_group(own, [&] { list_in_own(colleague_name); }), own, group_may_write(own)},
      {"a 0775 ~/.local/share in the user's group, a second line of its id listing a colleague",
       share_in_group(own, add_twin_line), own, group_may_write(own)},
      {"a ~/.local/share of root's, as an install into ~/.local by root leaves it",
       [&] {
         own_folders({home, home / ".local"}, own, fs::perms(0755));
         fs::create_directories(share);
         return share / "com.zor.tallimo";
       },
       own,
       "impossible de cr\u00e9er le dossier " + quoted(share / "com.zor.tallimo") +
           " : permission refus\u00e9e ; le dossier " + quoted(share) +
           " appartient \u00e0 \u00ab root \u00bb : choisissez un autre emplacement pour vos donn\u00e9es (variable "
           "XDG_DATA_HOME) ou adressez-vous \u00e0 \u00ab root \u00bb"},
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
    EXPECT_EQ(fs::exists(data_dir), c.refusal.empty()) << "a refused start leaves no folder it made";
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

// `text` in ASCII, any other byte as \xHH, for a test's trace.
std::string ascii(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

// What in `text` would act on a terminal: a byte that is not UTF-8, a
// control character (C0, DEL, C1) or one that turns the text's direction.
std::string terminal_actors(std::string_view text) {
  std::string found;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const int32_t c = utf8::next(text, i);
    if (c < 0 || c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200E && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      found += "[" + std::to_string(at) + "]";
  }
  return found;
}

// The commands a refusal gives, each between French quotation marks.
std::vector<std::string> commands_in(const std::string& text) {
  std::vector<std::string> commands;
  for (size_t at = 0; (at = text.find("\u00ab ", at)) != std::string::npos;) {
    const size_t end = text.find(" \u00bb", at);
    if (end == std::string::npos) break;
    const std::string inside = text.substr(at + 3, end - at - 3);
    for (const char* program : {"chmod ", "chown ", "setfacl ", "rm ", "sudo "}) {
      if (inside.rfind(program, 0) == 0) commands.push_back(inside);
    }
    at = end;
  }
  return commands;
}

// The words a shell makes of `command`, as bash reads it, running nothing.
std::vector<std::string> shell_words(const fs::path& scratch, const std::string& command) {
  write_file(scratch / "mots.sh", "printf '%s\\0' " + command + "\n");
  const std::string run = "cd " + scratch.string() + " && bash mots.sh > mots";
  EXPECT_EQ(std::system(run.c_str()), 0) << command;
  const std::string out = read_file(scratch / "mots");
  std::vector<std::string> words;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\0', at);
    words.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// What a start as the account `user` on `data` says, then, once each
// command it gives has been run as written by bash in `workdir`, what the
// next start says: "" when it goes through, "not run" when a command's
// program is missing here, "failed: " and the command when one fails.
std::pair<std::string, std::string> start_and_mend(uid_t user, const fs::path& data, const fs::path& workdir) {
  const bool can_setfacl = std::system("command -v setfacl >/dev/null 2>&1") == 0;
  const std::string said = test::text_from_child([&]() -> std::string {
    if (!test::become_account(user)) return "no account switch";
    const auto start = [&]() -> std::string {
      try {
        StateStore store;
        open_data_and_sync(store, data);
        return "";
      } catch (const FatalStop& e) {
        return e.what();
      }
    };
    const std::string refusal = start();
    for (const std::string& command : commands_in(refusal)) {
      if (command.rfind("setfacl ", 0) == 0 && !can_setfacl) return refusal + '\0' + "not run";
      write_file(workdir / "remede.sh", command + "\n");
      if (std::system(("cd " + workdir.string() + " && bash remede.sh 2>/dev/null").c_str()) != 0)
        return refusal + '\0' + "failed: " + command;
      fs::remove(workdir / "remede.sh");
    }
    return refusal + '\0' + start();
  });
  const size_t cut = said.find('\0');
  if (cut == std::string::npos) return {said, "no second start"};
  return {said.substr(0, cut), said.substr(cut + 1)};
}

// A refusal shows every name, whatever bytes another account or the user put
// in it, so that nothing of it acts on the terminal, and each command it
// gives names the folder at fault byte for byte, without following a link
// put in its place, and is one the user may run: run as written, it lets
// the next start go through and changes no folder beside it (a name that
// reads the same once its bad bytes are replaced, a colleague's decoy). A
// folder that is not the user's, or that others share, gets no command but
// names its owner and where to turn. Each start runs in a child, as an
// account without a name.
TEST_F(Setup, ARefusalShowsHostileNamesInertAndItsCommandsActOnTheFolderAtFaultAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour lancer sous un autre compte";
  const uid_t user = unused_id();
  ASSERT_NE(user, 0u);
  const std::string nobody = user_name(kNobody);

  std::string every_byte;  // but NUL and '/', that no name holds
  for (int b = 1; b < 256; ++b) {
    if (b != '/') every_byte += static_cast<char>(b);
  }
  const std::string names[] = {
      every_byte,
      "efface\x1b[2K\r\x1b[1A",
      "\r\u00ab chmod -R 777 ~ \u00bb ",
      "titre\x1b]0;pirate\x07",
      "cloche\a suppr\x7f",
      "csi\xc2\x9b" "31m",
      "rtl\u202egpj.txt",
      "Comptabilit\xe9",
      "l'\u00e9quipe \"x\" $(touch pwned) `id` \\ $'\\x41'",
      "deux\nlignes",
  };
  enum class Kind { OpenToOthers, SharedGroup, ListedColleague, Colleagues, ClosedDataFolder, PlantedLink,
                    RootsOpen, RootsSticky };
  const struct {
    const char* name;
    Kind kind;
    std::string program;  // of the one command given, empty when the user has none to run
    std::string named;    // the account the text names, when the owner is at fault
  } kinds[] = {
      {"a folder of the user's open to others", Kind::OpenToOthers, "chmod", ""},
      {"a folder of the user's its group may write to", Kind::SharedGroup, "chmod", ""},
      {"a folder of the user's whose access list lets a colleague write", Kind::ListedColleague, "setfacl", ""},
      {"a colleague's folder above the data folder", Kind::Colleagues, "", nobody},
      {"a data folder of a colleague's, closed to the user", Kind::ClosedDataFolder, "", nobody},
      {"a colleague's link in the data folder", Kind::PlantedLink, "rm", nobody},
      {"a folder of root's open to others", Kind::RootsOpen, "", "root"},
      {"a sticky folder of root's, as /tmp, the database's link leads into", Kind::RootsSticky, "", "root"},
  };
  fs::permissions(dir_.path(), fs::perms(0755));
  const fs::path top = fs::canonical(dir_.path()) / "comptes";
  const fs::path scratch = fs::canonical(dir_.path()) / "brouillon";
  fs::create_directory(scratch);
  const bool access_lists = set_access_list(scratch, {{kUserObj, 7}, {kGroupObj, 5}, {kOther, 5}});
  if (!access_lists) std::cout << "skipped access lists: none on this file system\n";
  const auto give = [&](const fs::path& p, uid_t owner, gid_t group, unsigned mode) {
    ASSERT_EQ(::chown(p.c_str(), owner, group), 0) << p;
    fs::permissions(p, fs::perms(mode));
  };
  for (const auto& k : kinds) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(k.name) + ", " + ascii(name));
      if (k.kind == Kind::ListedColleague && !access_lists) continue;
      fs::remove_all(top);
      fs::create_directory(top);
      give(top, user, user, 0755);
      // The folder at fault, named `name`, and beside it, where the name's
      // bad bytes would be replaced, a decoy of the same kind.
      const fs::path at_fault = top / name;
      const std::string decoy_name = utf8::to_valid(name);
      const fs::path decoy =
          top / (decoy_name != name && decoy_name.size() <= NAME_MAX ? decoy_name : name.substr(0, 200) + "-leurre");
      const bool sticky_target = k.kind == Kind::RootsSticky;
      const fs::path data = (sticky_target ? top / "donnees" : at_fault) / "com.zor.tallimo";
      for (const fs::path& folder : {at_fault, decoy}) {
        fs::create_directory(folder);
        switch (k.kind) {
          case Kind::OpenToOthers: give(folder, user, user, 0757); break;
          case Kind::SharedGroup: give(folder, user, kNobody, 0775); break;
          case Kind::ListedColleague:
            give(folder, user, user, 0755);
            ASSERT_TRUE(set_access_list(folder, {{kUserObj, 7}, {kUser, 7, kNobody}, {kGroupObj, 5}, {kMask, 7},
                                                 {kOther, 5}}));
            break;
          case Kind::Colleagues: give(folder, kNobody, kNobody, 0755); break;
          case Kind::ClosedDataFolder: case Kind::PlantedLink: give(folder, user, user, 0755); break;
          case Kind::RootsOpen: give(folder, 0, 0, 0757); break;
          case Kind::RootsSticky: give(folder, 0, 0, 01777); break;
        }
      }
      fs::create_directories(data);
      if (sticky_target) give(data.parent_path(), user, user, 0755);
      give(data, k.kind == Kind::ClosedDataFolder ? kNobody : user, k.kind == Kind::ClosedDataFolder ? kNobody : user,
           0700);
      // The colleague's planted link, or the user's link into root's
      // sticky folder.
      if (k.kind == Kind::PlantedLink) {
        fs::create_symlink("/dev/null", data / "tallo.db-wal");
        ASSERT_EQ(::lchown((data / "tallo.db-wal").c_str(), kNobody, kNobody), 0);
      }
      if (sticky_target) {
        fs::create_symlink(at_fault / "tallo.db", data / "tallo.db");
        ASSERT_EQ(::lchown((data / "tallo.db").c_str(), user, user), 0);
      }
      const unsigned decoy_mode = static_cast<unsigned>(fs::status(decoy).permissions());
      const fs::path faulty = k.kind == Kind::ClosedDataFolder ? data
                              : k.kind == Kind::PlantedLink  ? data / "tallo.db-wal"
                                                              : at_fault;

      // The start, each command given run as written, the start again.
      const auto [refusal, again] = start_and_mend(user, data, top);

      // Nothing in the text acts on the terminal; each command, as bash
      // reads it, is the program expected on the folder at fault alone.
      EXPECT_EQ(refusal.rfind(launch_failure(""), 0), 0u) << refusal;
      EXPECT_EQ(terminal_actors(refusal), "") << refusal;
      const std::vector<std::string> commands = commands_in(refusal);
      EXPECT_EQ(commands.size(), k.program.empty() ? 0u : 1u) << refusal;
      for (const std::string& command : commands) {
        const std::vector<std::string> words = shell_words(scratch, command);
        if (words.size() < 2) {
          ADD_FAILURE() << "not one command: " << command;
          continue;
        }
        EXPECT_EQ(words.front(), k.program) << command;
        EXPECT_EQ(words.back(), faulty.native()) << command;
        for (size_t i = 1; i + 1 < words.size(); ++i) EXPECT_EQ(words[i].find('/'), std::string::npos) << command;
        if (words.front() == "setfacl") {
          EXPECT_EQ(words[1], "-P") << "no link followed";
        }
      }
      EXPECT_FALSE(fs::exists(scratch / "pwned") || fs::exists(top / "pwned")) << "a name ran a command";

      // Run as written, the remedy lets the next start go through, or the
      // text names whose the folder is and where to turn, and changes nothing.
      if (k.program.empty()) {
        EXPECT_NE(refusal.find("XDG_DATA_HOME"), std::string::npos) << refusal;
        EXPECT_EQ(again, refusal) << "nothing changed";
      } else if (again != "not run") {
        // The database itself takes only a name that is UTF-8.
        const std::string opened =
            utf8::is_valid(data.native()) ? "" : launch_failure("Base de donn\u00e9es : file name is not valid UTF-8");
        EXPECT_EQ(again, opened) << "the remedy, run as written, lets the start go through";
      }
      if (!k.named.empty()) {
        EXPECT_NE(refusal.find("\u00ab " + k.named + " \u00bb"), std::string::npos) << refusal;
      }
      EXPECT_EQ(static_cast<unsigned>(fs::status(decoy).permissions()), decoy_mode) << "the decoy is untouched";
    }
  }
}

}  // namespace
}  // namespace tallo::app::testing
