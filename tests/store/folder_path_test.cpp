// The shared folder's path: which links on the way are followed, and the
// failures that name the path they concern.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>

#include "store/shared_support.hpp"
#include "support/child.hpp"

namespace tallo::store_test {
namespace {

constexpr uid_t kUser = 4242;        // the user, an ordinary account
constexpr uid_t kColleague = 65534;  // another account, who may write the share's root

void link_owned(const fs::path& at, const fs::path& to, uid_t owner) {
  fs::create_symlink(to, at);
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

void own_all(const fs::path& top, uid_t owner) {
  ASSERT_EQ(::lchown(top.c_str(), owner, owner), 0) << top;
  for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
}

// One sync as the user's ordinary account, in a child process working in
// `cwd`, with a database of its own in `data` holding the rule "ra":
// "synced", or the error's text.
std::string sync_as_user(const fs::path& cwd, const fs::path& data, const fs::path& folder) {
  return test::text_from_child([&]() -> std::string {
    if (!test::become_account(kUser) || ::chdir(cwd.c_str()) != 0) return "child: no account switch";
    store::Connection c = store::open_database(data / "tallo.db");
    c.exec("DELETE FROM rules");
    store::upsert_rule(c, make_rule("ra", "2026-10-01T00:00:00.000Z"));
    sync_shared_folder(c, folder.string());
    return "synced";
  });
}

// What the colleague's moves in a child process running as their account
// came to.
std::string as_colleague(const std::function<std::string()>& moves) {
  return test::text_from_child([&]() -> std::string {
    if (!test::become_account(kColleague)) return "child: no account switch";
    return moves();
  });
}

// Nothing of the user's private rules received in the database in `data`,
// nothing written in their folder.
void expect_untouched(const fs::path& data, const PrivateRules& secret) {
  store::Connection user = store::open_database(data / "tallo.db");
  EXPECT_FALSE(holds_rule(user, "r-prive"));
  EXPECT_EQ(secret.entries(), std::vector<std::string>{"regles-zor.json"});
  EXPECT_EQ(read_file(secret.file), secret.bytes);
}

// The folder holding a link on the shared folder's path: whose it is and
// who may write in it.
struct Holder {
  uid_t owner;
  fs::perms mode;
};
const Holder kTeamFolder{kColleague, fs::perms(0777)};  // anyone may write, no sticky bit
const Holder kStickyFolder{0, fs::perms(01777)};        // root's, anyone may write, sticky, as /tmp

// How a refusal of a link that is not followed ends: another account's
// link, or a link met below `folder`, which another account may change.
const std::string kTheirLink = " \u00bb est un lien symbolique d'un autre utilisateur, qui n'est pas suivi";
std::string under(const fs::path& folder) {
  return " \u00bb est un lien symbolique sous \u00ab " + folder.string() +
         " \u00bb, qu'un autre utilisateur peut modifier : il n'est pas suivi";
}

// A colleague who may write the share's root swaps the shared folder, or a
// folder on its path, for a link of theirs into a private folder of the
// user's: the sync refuses it, naming the link, and nothing is read or
// written anywhere. A link of the user's or root's in a folder others may
// change is refused too: a colleague may have moved it there. The user's own
// links and root's in a folder others cannot change (a sticky one, as /tmp)
// keep leading to the share, through each other too, and ".." after a link
// climbs from where the link led, as it does for any program.
TEST(SharedFolderPath, OnlyTheUsersLinksAndRootsInFoldersOthersCannotChangeAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour changer de compte";
  TempDir tmp;
  const fs::path dir = tmp.path();
  fs::permissions(dir, fs::perms(0755));
  const fs::path root = dir / "racine", real = dir / "vrai", data = dir / "compte", hidden = dir / "cache";
  const PrivateRules secret(dir / "prive");
  const PrivateRules inner(hidden / "partage");  // a folder "partage" in a private folder
  fs::permissions(hidden, fs::perms::owner_all);
  own_all(secret.folder, kUser);
  own_all(hidden, kUser);
  struct Case {
    const char* name;
    Holder root_is;  // the share's root
    std::function<void()> plant;
    fs::path folder;     // the configured shared folder
    fs::path refused;    // the link the refusal names; none when the sync goes through
    std::string why;     // the end of the refusal
    fs::path published;  // where the shared file then is
  };
  const Case cases[] = {
      {"the shared folder swapped for a colleague's link", kTeamFolder,
       [&] { link_owned(root / "partage", secret.folder, kColleague); }, root / "partage", root / "partage",
       kTheirLink, {}},
      {"a folder on its path swapped for a colleague's link", kTeamFolder,
       [&] { link_owned(root / "equipe", hidden, kColleague); }, root / "equipe" / "partage", root / "equipe",
       kTheirLink, {}},
      {"the user's own link in a folder others may write", kTeamFolder,
       [&] { link_owned(root / "partage", secret.folder, kUser); }, root / "partage", root / "partage",
       under(root), {}},
      {"root's link in a folder others may write", kTeamFolder, [&] { link_owned(root / "partage", "../vrai", 0); },
       root / "partage", root / "partage", under(root), {}},
      {"the user's own link in a colleague's sticky folder", Holder{kColleague, fs::perms(01777)},
       [&] { link_owned(root / "partage", real, kUser); }, root / "partage", root / "partage", under(root),
       {}},
      {"the user's own link in a sticky folder", kStickyFolder, [&] { link_owned(root / "partage", real, kUser); },
       root / "partage", {}, {}, real},
      {"the user's own link in a folder of their own", Holder{kUser, fs::perms(0755)},
       [&] { link_owned(root / "partage", real, kUser); }, root / "partage", {}, {}, real},
      {"root's link, relative, in a sticky folder", kStickyFolder, [&] { link_owned(root / "partage", "../vrai", 0); },
       root / "partage", {}, {}, real},
      {"the user's link to root's link", kStickyFolder, [&] {
         link_owned(root / "partage", dir / "relais" / "vrai", kUser);
         link_owned(dir / "relais", ".", 0);
       },
       root / "partage", {}, {}, real},
      {"the user's link through a colleague's link", kStickyFolder, [&] {
         link_owned(root / "partage", dir / "relais" / "partage", kUser);
         link_owned(dir / "relais", hidden, kColleague);
       },
       root / "partage", dir / "relais", kTheirLink, {}},
      {"\"..\" after the user's link", kStickyFolder, [&] {
         fs::create_directory(real / "sous");
         link_owned(root / "lien", real / "sous", kUser);
       },
       root / "lien" / "..", {}, {}, real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {root, real, data, dir / "relais"}) fs::remove_all(p);
    fs::create_directory(root);
    own_all(root, c.root_is.owner);
    fs::permissions(root, c.root_is.mode);
    fs::create_directory(real);
    own_all(real, kUser);
    fs::create_directory(data);
    own_all(data, kUser);
    c.plant();
    if (HasFatalFailure()) return;

    const std::string text = sync_as_user(dir, data, c.folder);
    if (c.refused.empty()) {
      EXPECT_EQ(text, "synced");
      EXPECT_TRUE(fs::is_regular_file(c.published / "regles-zor.json"));
      EXPECT_FALSE(fs::exists(c.published / "regles-zor.lock"));
    } else {
      EXPECT_EQ(text, "\u00ab " + c.refused.string() + c.why);
      EXPECT_TRUE(fs::is_empty(real));
    }
    // Nothing received from a private folder, nothing written there or at
    // the share's root.
    store::Connection user = store::open_database(data / "tallo.db");
    EXPECT_TRUE(holds_rule(user, "ra"));
    EXPECT_FALSE(holds_rule(user, "r-prive"));
    for (const PrivateRules* p : {&secret, &inner}) {
      EXPECT_EQ(p->entries(), std::vector<std::string>{"regles-zor.json"});
      EXPECT_EQ(read_file(p->file), p->bytes);
    }
    for (const std::string& name : entries_of(root)) EXPECT_FALSE(name.starts_with("regles-zor")) << name;
  }
}

// The user keeps a link of their own to a private folder in a team folder
// that others may write. A colleague moves the shared folder away and the
// user's link into its place: the next sync refuses the link, naming it, and
// reads and publishes nothing. With the sticky bit of /tmp on the team folder
// the colleague cannot move the user's link: the sync finds no folder there.
TEST(SharedFolderPath, AUsersLinkMovedInPlaceOfTheShareIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour changer de compte";
  TempDir tmp;
  const fs::path dir = tmp.path();
  fs::permissions(dir, fs::perms(0755));
  const fs::path team = dir / "equipe", data = dir / "compte";
  const fs::path share = team / "partage", moved = team / "ailleurs", shortcut = team / "raccourci";
  const PrivateRules secret(dir / "prive");
  own_all(secret.folder, kUser);
  struct Case {
    const char* name;
    fs::perms team_mode;
    const char* moves;  // what the colleague's moves came to
    std::string text;   // the sync's answer
  };
  const Case cases[] = {
      {"no sticky bit", fs::perms(0777), "moved", "\u00ab " + share.string() + under(team)},
      {"the sticky bit of /tmp", fs::perms(01777), "link not moved",
       "Introuvable : dossier partag\u00e9 " + share.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {team, data}) fs::remove_all(p);
    fs::create_directory(team);
    fs::permissions(team, c.team_mode);
    fs::create_directory(share);
    own_all(share, kColleague);
    fs::create_directory(data);
    own_all(data, kUser);
    link_owned(shortcut, secret.folder, kUser);
    if (HasFatalFailure()) return;

    EXPECT_EQ(as_colleague([&]() -> std::string {
                if (::rename(share.c_str(), moved.c_str()) != 0) return "share not moved";
                return ::rename(shortcut.c_str(), share.c_str()) == 0 ? "moved" : "link not moved";
              }),
              c.moves);
    EXPECT_EQ(sync_as_user(dir, data, share), c.text);

    expect_untouched(data, secret);
    EXPECT_TRUE(fs::is_empty(moved));
  }
}

// The user keeps two folders of their own side by side in a team folder, one
// holding a link to the share, the other a link of the same name to a
// private folder. Where another account may change the team folder (anyone
// may write it without the sticky bit, or it is a colleague's), the
// colleague exchanges the two folders, and the link on the share's path then
// leads to the private one: no link is followed below such a folder, and the
// sync fails naming the link and that folder, whether the two were
// exchanged or not. Under the sticky bit of /tmp the exchange fails and the
// link leads to the share.
TEST(SharedFolderPath, NoLinkIsFollowedBelowAFolderOthersMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour changer de compte";
  TempDir tmp;
  const fs::path dir = tmp.path();
  fs::permissions(dir, fs::perms(0755));
  const fs::path team = dir / "equipe", data = dir / "compte", real = dir / "vrai";
  const fs::path mine = team / "moi", other = team / "autre", share = mine / "partage";
  struct Case {
    const char* name;
    Holder team_is;
    bool exchange;      // whether the colleague exchanges the user's two folders
    const char* moves;  // what the colleague's exchange came to
    std::string text;   // the sync's answer
  };
  const std::string refused = "\u00ab " + share.string() + under(team);
  const Case cases[] = {
      {"anyone may write it, exchanged", kTeamFolder, true, "exchanged", refused},
      {"anyone may write it, in place", kTeamFolder, false, "", refused},
      {"a colleague's, exchanged", Holder{kColleague, fs::perms(0755)}, true, "exchanged", refused},
      {"the sticky bit of /tmp", kStickyFolder, true, "not exchanged", "synced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {team, data, real, dir / "prive"}) fs::remove_all(p);
    const PrivateRules secret(dir / "prive");
    own_all(secret.folder, kUser);
    for (const fs::path& p : {team, mine, other, data, real}) fs::create_directory(p, dir);
    own_all(team, c.team_is.owner);
    for (const fs::path& p : {mine, other, data, real}) own_all(p, kUser);
    fs::permissions(team, c.team_is.mode);
    link_owned(share, real, kUser);
    link_owned(other / "partage", secret.folder, kUser);
    if (HasFatalFailure()) return;

    if (c.exchange) {
      EXPECT_EQ(as_colleague([&] {
                  const bool done = ::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
                  return std::string(done ? "exchanged" : "not exchanged");
                }),
                c.moves);
    }
    EXPECT_EQ(sync_as_user(dir, data, share), c.text);

    expect_untouched(data, secret);
    EXPECT_EQ(fs::exists(real / "regles-zor.json"), c.text == "synced");
  }
}

// A relative path, or one through /proc (whose names lead to each program's
// own working folder, descriptors and root), names another folder from each
// program that reads it: it is refused, naming it, before anything is read
// or written in the folder it names from there, a user's link on the way or
// not.
TEST_F(Sync, ARelativePathOrOneThroughProcIsRefusedBeforeAnythingIsReadOrWritten) {
  SharedData colleague;
  colleague.updatedAt = "2026-10-05T00:00:00.000Z";
  colleague.rules = {make_rule("r-collegue", "2026-10-05T00:00:00.000Z")};
  std::string bytes;
  colleague.serialize(bytes);
  write_file(shared / "regles-zor.json", bytes);
  fs::create_symlink("partage", dir / "lien");
  fs::create_symlink("/proc/self/cwd", dir / "ici");
  const std::string relative = " \u00bb : le dossier partag\u00e9 s'indique par un chemin complet, commen\u00e7ant par "
                               "\u00ab / \u00bb";
  const std::string through_proc =
      " \u00bb : le dossier partag\u00e9 ne s'indique pas par un chemin passant par /proc, qui m\u00e8ne "
      "ailleurs pour chaque programme";
  struct Case {
    std::string path;
    const std::string& why;
  };
  const Case cases[] = {
      {"partage", relative},
      {"./partage", relative},
      {"lien", relative},
      {"../" + dir.path().filename().string() + "/partage", relative},
      {"/proc/self/cwd/partage", through_proc},
      {"//proc/./self/cwd/partage", through_proc},
      {"/tmp/../proc/thread-self/cwd/partage", through_proc},
      {(dir / "ici" / "partage").string(), through_proc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = test::text_from_child([&]() -> std::string {
      if (::chdir(dir.path().c_str()) != 0) return "child: no chdir";
      store::Connection conn = store::open_database(dir / "enfant" / "tallo.db");
      store::upsert_rule(conn, make_rule("ra", "2026-10-01T00:00:00.000Z"));
      sync_shared_folder(conn, c.path);
      return holds_rule(conn, "r-collegue") ? "received" : "synced";
    });
    EXPECT_EQ(text, "\u00ab " + c.path + c.why);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"regles-zor.json"});
    EXPECT_EQ(read_file(shared / "regles-zor.json"), bytes);
  }
}

// The failures that concern a path name it: a link loop on the way to the
// shared folder, more links in a row than the kernel would follow, a share
// mounted read-only.
TEST_F(Sync, FailuresNameTheirPath) {
  const fs::path loop = dir / "boucle";
  fs::create_symlink(loop, loop);
  // n links in a row, each to the next, the last to the shared folder.
  auto chain = [&](const std::string& prefix, int n) {
    auto at = [&](int i) { return dir / (prefix + std::to_string(i)); };
    for (int i = 0; i < n; ++i) fs::create_symlink(i + 1 < n ? at(i + 1) : shared, at(i));
    return dir / (prefix + "0");
  };
  const std::string too_many = " \u00bb : trop de liens symboliques dans le chemin";
  struct Case {
    const char* name;
    fs::path folder;
    bool read_only;  // the shared folder mounted read-only
    std::string text;
  };
  const Case cases[] = {
      {"a link to itself", loop, false, "Fichier illisible : \u00ab " + loop.string() + too_many},
      {"41 links in a row", chain("a", 41), false, "Fichier illisible : \u00ab " + (dir / "a0").string() + too_many},
      {"40 links in a row", chain("b", 40), false, "synced"},
      {"a share mounted read-only", shared, true,
       "\u00c9criture impossible : \u00ab " + (shared / "regles-zor.lock").string() +
           " \u00bb : disque en lecture seule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = test::text_from_child([&]() -> std::string {
      if (c.read_only && !test::mount_read_only(shared)) return "child: no read-only mount";
      store::Connection conn = store::open_database(dir / "enfant" / "tallo.db");
      sync_shared_folder(conn, c.folder.string());
      return "synced";
    });
    if (text == "child: no read-only mount") {
      std::cout << "[ SKIPPED  ] " << c.name << ": this system lets no test mount a file system\n";
      continue;
    }
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace tallo::store_test
