// Shared rules: merge properties, the lock file with an injected clock, the
// shared file's replacement and the synchronisation's failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "store/support.hpp"
#include "support/child.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/stamp.hpp"

namespace tallo::store_test {
namespace {

using Clock = std::chrono::system_clock;
using Point = SharedFolderHooks::Point;

// ---------------------------------------------------------------- merge properties

template <class T>
std::string key_of(const T& r) {
  if constexpr (std::is_same_v<T, Profile>)
    return r.fingerprint;
  else
    return r.id;
}

template <class T>
std::string json_of(const T& r) {
  std::string out;
  write_json(out, r);
  return out;
}

// Whether the copy `a` loses to `b`: the earlier instant; at the same
// instant the live copy against a deletion, then the smaller JSON text.
template <class T>
bool loses_to(const T& a, const T& b) {
  if (stamp_before(a.updatedAt, b.updatedAt) || stamp_before(b.updatedAt, a.updatedAt))
    return stamp_before(a.updatedAt, b.updatedAt);
  if (a.deleted != b.deleted) return b.deleted;
  return json_of(a) < json_of(b);
}

// Checks one merged list against its inputs: keys once, in first-seen order,
// each the copy that wins among all copies of its key, whichever came first.
template <class T>
void check_merged(const std::vector<T>& local, const std::vector<T>& remote, const std::vector<T>& merged) {
  std::vector<const T*> all;
  for (const T& r : local) all.push_back(&r);
  for (const T& r : remote) all.push_back(&r);
  std::vector<std::string> order;
  std::map<std::string, const T*> best;
  for (const T* r : all) {
    auto [it, inserted] = best.try_emplace(key_of(*r), r);
    if (inserted)
      order.push_back(key_of(*r));
    else if (loses_to(*it->second, *r))
      it->second = r;
  }
  ASSERT_EQ(merged.size(), order.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(key_of(merged[i]), order[i]);
    EXPECT_TRUE(merged[i] == *best[order[i]]) << order[i];
  }
}

// The same records per key, whatever the order of the lists.
template <class T>
void check_same_records(std::vector<T> a, std::vector<T> b) {
  auto by_key = [](const T& x, const T& y) { return key_of(x) < key_of(y); };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(json_of(a[i]), json_of(b[i])) << key_of(a[i]);
}

struct RandomData {
  std::mt19937 rng;
  const std::vector<std::string> stamps = {"2026-10-01T00:00:00.000Z", "2026-10-01T00:00:00.001Z",
                                           "2026-10-02T08:00:00.000Z", "2026-10-02T08:00:00.000",
                                           "2026-11-01T00:00:00.000Z", "2026-10-02T10:00:00+02:00",
                                           "2026-10-02T08:00:00.0005Z", "~", ""};
  std::string stamp() { return stamps[rng() % stamps.size()]; }
  std::string id(const char* prefix) { return prefix + std::to_string(rng() % 8); }

  SharedData make(bool unique_keys) {
    SharedData d;
    std::set<std::string> seen;
    size_t n = rng() % 10;
    for (size_t i = 0; i < n; ++i) {
      Rule r = make_rule(id("r"), stamp(), "P" + std::to_string(rng() % 3), rng() % 4 == 0);
      r.createdAt = stamp();
      if (!unique_keys || seen.insert(r.id).second) d.rules.push_back(r);
    }
    n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      View v = make_view(id("v"), stamp(), "V" + std::to_string(rng() % 3), rng() % 4 == 0);
      if (rng() % 2) v.sort = json::parse_value("[1.0]");
      if (!unique_keys || seen.insert(v.id).second) d.views.push_back(v);
    }
    n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      Profile p = make_profile(id("fp"), stamp(), rng() % 4 == 0);
      if (rng() % 2) p.mapping = json::parse_value("{\"date\":1}");
      if (!unique_keys || seen.insert(p.fingerprint).second) d.profiles.push_back(p);
    }
    return d;
  }
};

TEST(MergeShared, RandomRecordSets) {
  RandomData gen{std::mt19937(20261031)};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    SharedData local = gen.make(false), remote = gen.make(false);
    SharedData merged = merge_shared(local, remote);
    EXPECT_EQ(merged.version, 1u);
    EXPECT_EQ(merged.updatedAt.size(), 24u);
    check_merged(local.rules, remote.rules, merged.rules);
    check_merged(local.views, remote.views, merged.views);
    check_merged(local.profiles, remote.profiles, merged.profiles);
    // Merged the other way round, the same copy of each record wins.
    SharedData swapped = merge_shared(remote, local);
    check_same_records(merged.rules, swapped.rules);
    check_same_records(merged.views, swapped.views);
    check_same_records(merged.profiles, swapped.profiles);
  }
}

// Whether `list` holds `rule` as the database stores it: its upsert keeps the
// stored creation time, so a copy that differs in that alone is held.
bool held_as_stored(const Rule& rule, const std::vector<Rule>& list) {
  Rule same = rule;
  return std::any_of(list.begin(), list.end(), [&](const Rule& r) {
    same.createdAt = r.createdAt;
    return r == same;
  });
}

TEST(MergeShared, ApplyWritesTheNewsOnceAndASecondApplyWritesNothing) {
  RandomData gen{std::mt19937(7)};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    store::Connection conn = store::open_database(dir / "tallo.db");
    conn.exec("PRAGMA synchronous = OFF");  // speed only: no crash is simulated here
    SharedData seed = gen.make(true);
    for (const Rule& r : seed.rules) store::upsert_rule(conn, r);
    for (const View& v : seed.views) store::upsert_view(conn, v);
    for (const Profile& p : seed.profiles) store::upsert_profile(conn, p);
    SharedData remote = gen.make(false);

    SharedData local = shared_snapshot(conn);
    SharedData merged = merge_shared(local, remote);
    uint64_t expected = 0;
    for (const Rule& r : merged.rules) expected += held_as_stored(r, local.rules) ? 0 : 1;
    for (const View& v : merged.views) expected += contains_view(v, local.views) ? 0 : 1;
    for (const Profile& p : merged.profiles) expected += contains_profile(p, local.profiles) ? 0 : 1;
    EXPECT_EQ(apply_shared_data(conn, local, merged), expected);

    // Every merged record is now held, with the stored creation time kept.
    SharedData after = shared_snapshot(conn);
    for (const Rule& r : merged.rules) {
      auto it = std::find_if(after.rules.begin(), after.rules.end(), [&](const Rule& x) { return x.id == r.id; });
      ASSERT_NE(it, after.rules.end());
      EXPECT_EQ(it->updatedAt, r.updatedAt);
      EXPECT_EQ(it->pattern, r.pattern);
    }
    SharedData again = merge_shared(after, remote);
    EXPECT_EQ(apply_shared_data(conn, after, again), 0u);

    // A local list that repeats keys (no database gives one) counts the same.
    SharedData repeats = gen.make(false);
    SharedData merged_repeats = merge_shared(repeats, remote);
    expected = 0;
    for (const Rule& r : merged_repeats.rules) expected += held_as_stored(r, repeats.rules) ? 0 : 1;
    for (const View& v : merged_repeats.views) expected += contains_view(v, repeats.views) ? 0 : 1;
    for (const Profile& p : merged_repeats.profiles) expected += contains_profile(p, repeats.profiles) ? 0 : 1;
    EXPECT_EQ(apply_shared_data(conn, repeats, merged_repeats), expected);
  }
}

TEST(MergeShared, EdgeCases) {
  SharedData local, remote;
  local.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z", "LOCAL")};
  remote.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z", "REMOTE"), make_rule("r2", "a", "first"),
                  make_rule("r2", "a", "second"), make_rule("r2", "b", "third")};
  local.views = {make_view("v0", "x"), make_view("v1", "2026-10-01T00:00:00.000Z")};
  remote.views = {make_view("v1", "2026-10-02T00:00:00.000Z", "newer", true)};
  SharedData m = merge_shared(local, remote);
  ASSERT_EQ(m.rules.size(), 2u);
  EXPECT_EQ(m.rules[0].pattern, "REMOTE");  // equal stamps: the greater text, whichever side
  EXPECT_EQ(m.rules[1].pattern, "third");
  ASSERT_EQ(m.views.size(), 2u);
  EXPECT_EQ(m.views[1].name, "newer");  // in the local view's place
  EXPECT_TRUE(m.views[1].deleted);
  EXPECT_FALSE(contains_rule(local.rules[0], {}));
  SharedData none = merge_shared(SharedData{}, SharedData{});
  EXPECT_TRUE(none.rules.empty() && none.views.empty() && none.profiles.empty());
}

// Which copy of one rule the merge keeps, by the stamps of the local and the
// remote copy.
TEST(MergeShared, StampsCompareAsInstants) {
  struct Case {
    const char* local;
    const char* remote;
    bool remote_wins;
  } cases[] = {
      {"2026-10-01T10:00:00.000Z", "~", false},
      {"~", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "", false},
      {"", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "2026-10-02", false},
      {"2026-10-02", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "2026-10-02T10:00:00", false},
      // Between two texts that are no stamp, byte order as before.
      {"~", "", false},
      {"", "~", true},
      // Other offsets and fractions: the instant decides, not the text.
      {"2026-10-01T11:00:00.500Z", "2026-10-01T12:00:00+02:00", false},
      {"2026-10-01T12:00:00+02:00", "2026-10-01T11:00:00.500Z", true},
      {"2026-10-01T10:00:00.5Z", "2026-10-01T10:00:00.499999Z", false},
      {"2026-10-01T10:00:00.499999Z", "2026-10-01T10:00:00.5Z", true},
      // The same instant (two equal texts that are no stamp too): the remote
      // copies, for the greater text "REMOTE" and the deleted profile.
      {"2026-10-01T10:00:00.000Z", "2026-10-01T09:00:00-01:00", true},
      {"2026-10-01T10:00:00Z", "2026-10-01T10:00:00.000Z", true},
      {"~", "~", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " / " + c.remote);
    SharedData local, remote;
    local.rules = {make_rule("r1", c.local, "LOCAL")};
    remote.rules = {make_rule("r1", c.remote, "REMOTE")};
    local.views = {make_view("v1", c.local, "LOCAL")};
    remote.views = {make_view("v1", c.remote, "REMOTE")};
    local.profiles = {make_profile("fp", c.local)};
    remote.profiles = {make_profile("fp", c.remote, true)};
    const SharedData m = merge_shared(local, remote);
    ASSERT_EQ(m.rules.size(), 1u);
    EXPECT_EQ(m.rules[0], c.remote_wins ? remote.rules[0] : local.rules[0]);
    EXPECT_EQ(m.views[0], c.remote_wins ? remote.views[0] : local.views[0]);
    EXPECT_EQ(m.profiles[0].deleted, c.remote_wins);
  }
}

// ---------------------------------------------------------------- lock file

// The modification time of `p` itself (of a link, not of what it leads to).
void set_mtime(const fs::path& p, Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

ino_t inode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A virtual clock: the sleeps advance it and are counted, never waited.
struct FakeTime {
  explicit FakeTime(Clock::time_point start) : now(start) {}
  Clock::time_point now;
  int sleeps = 0;
  std::function<void()> on_sleep;
  SharedFolderHooks hooks() {
    SharedFolderHooks h;
    h.now = [this] { return now; };
    h.sleep = [this](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::milliseconds(200));
      ++sleeps;
      now += d;
      if (on_sleep) on_sleep();
    };
    return h;
  }
};

class LockFile : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path lock = dir / "regles-zor.lock";
  const Clock::time_point t0 = Clock::from_time_t(1793465102);
};

TEST_F(LockFile, StaleAfterMoreThanThirtySeconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;  // now − modification time at the first attempt
    bool taken;
    int sleeps;
  };
  const Case cases[] = {{"31 s old", std::chrono::seconds(31), true, 0},
                        {"30 s old exactly: one wait, then stale", std::chrono::seconds(30), true, 1},
                        {"10 s old, held throughout", std::chrono::seconds(10), false, 25},
                        {"in the future", -std::chrono::seconds(100), false, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(lock, "");
    set_mtime(lock, t0);
    FakeTime time(t0 + c.age);
    if (c.taken) {
      SharedFolderLock l = lock_shared_folder(dir.path(), time.hooks());
      EXPECT_TRUE(fs::exists(lock));
      l.release();
      EXPECT_FALSE(fs::exists(lock));
    } else {
      try {
        lock_shared_folder(dir.path(), time.hooks());
        FAIL();
      } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::SharedLocked);
        EXPECT_STREQ(e.what(),
                     "Dossier partagé occupé : un autre poste enregistre ses règles. Réessayez dans un instant.");
      }
      EXPECT_TRUE(fs::exists(lock));  // someone else's lock stays
    }
    EXPECT_EQ(time.sleeps, c.sleeps);  // a lock held throughout: the last failed attempt waits too
    fs::remove(lock);
  }
}

TEST_F(LockFile, OwnerFinishingAfterOneSecond) {
  write_file(lock, "");
  set_mtime(lock, t0);
  FakeTime time(t0 + std::chrono::seconds(10));
  time.on_sleep = [&] {
    if (time.sleeps == 5) fs::remove(lock);
  };
  SharedFolderLock l = lock_shared_folder(dir.path(), time.hooks());
  EXPECT_EQ(time.sleeps, 5);
  EXPECT_TRUE(l.held());
}

TEST_F(LockFile, StaleLockThatCannotBeRemovedUsesTheAttemptsWithoutWaiting) {
  fs::create_directories(lock / "inside");  // unlink fails on it
  set_mtime(lock, t0);
  FakeTime time(t0 + std::chrono::minutes(5));
  EXPECT_THROW(lock_shared_folder(dir.path(), time.hooks()), CoreError);
  EXPECT_EQ(time.sleeps, 0);
}

TEST_F(LockFile, AFreshLockPutInPlaceOfTheStaleOneIsNotRemoved) {
  write_file(lock, "");
  set_mtime(lock, t0);
  FakeTime time(t0 + std::chrono::minutes(5));
  SharedFolderHooks hooks = time.hooks();
  ino_t fresh = 0;
  bool replaced = false;
  // Between our staleness judgement and the removal, another workstation
  // removes the stale file and takes the lock.
  hooks.now = [&] {
    if (!replaced) {
      replaced = true;
      fs::remove(lock);
      write_file(dir / "other", "");
      fs::rename(dir / "other", lock);
      fresh = inode(lock);
    }
    return time.now;
  };
  EXPECT_THROW(lock_shared_folder(dir.path(), hooks), CoreError);  // the fresh lock is respected
  EXPECT_EQ(inode(lock), fresh);
}

TEST_F(LockFile, ReleaseLeavesALockThatIsNoLongerOurs) {
  SharedFolderLock mine = lock_shared_folder(dir.path());
  fs::remove(lock);  // judged stale and taken over elsewhere
  write_file(dir / "other", "theirs");
  fs::rename(dir / "other", lock);
  mine.release();
  EXPECT_EQ(read_file(lock), "theirs");
}

TEST_F(LockFile, OtherCreationFailuresAreIoErrors) {
  try {
    lock_shared_folder(dir / "missing");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    EXPECT_EQ(std::string(e.what()),
              "Fichier illisible : \u00ab " + (dir / "missing").string() + " \u00bb : fichier ou dossier introuvable");
  }
}

// ---------------------------------------------------------------- shared file

// The temporaries of the shared file in `folder`.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("regles-zor.json.") && name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

TEST(WriteSharedFile, ReplacesThroughATemporaryFileAndCleansUpOnFailure) {
  TempDir dir;
  SharedData doc;
  doc.updatedAt = "2026-10-31T00:00:00.000Z";
  doc.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z")};
  std::vector<std::string> seen;
  SharedFolderHooks hooks;
  hooks.probe = [&](Point p) {
    if (p == Point::TempWritten || p == Point::BeforeRename) {
      const std::vector<std::string> temps = temporaries(dir.path());
      EXPECT_EQ(temps.size(), 1u);
      // Six characters nobody can guess between the name and ".tmp".
      for (const std::string& t : temps) EXPECT_EQ(t.size(), std::string("regles-zor.json.XXXXXX.tmp").size()) << t;
      seen.push_back(p == Point::TempWritten ? "written" : "rename");
    }
  };
  fs::path target = write_shared_file(dir.path(), doc, hooks);
  EXPECT_EQ(target, dir / "regles-zor.json");
  EXPECT_EQ(seen, (std::vector<std::string>{"written", "rename"}));
  std::string bytes;
  doc.serialize(bytes);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_TRUE(temporaries(dir.path()).empty());

  fs::remove(target);
  fs::create_directories(target / "x");  // the rename cannot replace it
  try {
    write_shared_file(dir.path(), doc);
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    EXPECT_EQ(std::string(e.what()),
              "\u00c9criture impossible : \u00ab " + target.string() + " \u00bb : c'est un dossier, pas un fichier");
  }
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

// ---------------------------------------------------------------- synchronisation

class Sync : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path shared = dir / "partage";
  store::Connection a = open("a");
  store::Connection b = open("b");
  void SetUp() override { fs::create_directories(shared); }
  store::Connection open(const std::string& name) {
    store::Connection c = store::open_database(dir / name / "tallo.db");
    c.exec("DELETE FROM rules");
    return c;
  }
  std::string folder() const { return shared.string(); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(shared)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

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

// A rules file of the user's own that nobody else may read: a 0600 file in a
// 0700 folder.
struct PrivateRules {
  explicit PrivateRules(const fs::path& folder) : folder(folder), file(folder / "regles-zor.json") {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    SharedData doc;
    doc.updatedAt = "2026-10-05T00:00:00.000Z";
    doc.rules = {make_rule("r-prive", "2026-10-05T00:00:00.000Z", "SECRET")};
    doc.serialize(bytes);
    write_file(file, bytes);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path folder, file;
  std::string bytes;
};

bool holds_rule(store::Connection& conn, const std::string& id) {
  for (const Rule& r : store::load_rules(conn, true))
    if (r.id == id) return true;
  return false;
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
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(moved)) there.push_back(e.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"regles-zor.json"});
  const SharedData published = SharedData::deserialize(read_file(moved / "regles-zor.json"));
  ASSERT_EQ(published.rules.size(), 1u);
  EXPECT_EQ(published.rules[0].id, "ra");
}

// ---------------------------------------------------------------- the folder's path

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

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A colleague who may write the share's root swaps the shared folder, or a
// folder on its path, for a link of theirs into a private folder of the
// user's: the sync refuses it, naming the link, and nothing is read or
// written anywhere. The user's own links and root's keep leading to the
// share, through each other too, and ".." after a link climbs from where
// the link led, as it does for any program.
TEST(SharedFolderPath, OnlyTheUsersLinksAndRootsAreFollowed) {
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
    std::function<void()> plant;
    fs::path folder;     // the configured shared folder
    fs::path refused;    // the link the refusal names; none when the sync goes through
    fs::path published;  // where the shared file then is
  };
  const Case cases[] = {
      {"the shared folder swapped for a colleague's link",
       [&] { link_owned(root / "partage", secret.folder, kColleague); }, root / "partage", root / "partage", {}},
      {"a folder on its path swapped for a colleague's link", [&] { link_owned(root / "equipe", hidden, kColleague); },
       root / "equipe" / "partage", root / "equipe", {}},
      {"the user's own link", [&] { link_owned(root / "partage", real, kUser); }, root / "partage", {}, real},
      {"root's link, relative", [&] { link_owned(root / "partage", "../vrai", 0); }, root / "partage", {}, real},
      {"the user's link to root's link", [&] {
         link_owned(root / "partage", dir / "relais" / "vrai", kUser);
         link_owned(dir / "relais", ".", 0);
       },
       root / "partage", {}, real},
      {"the user's link through a colleague's link", [&] {
         link_owned(root / "partage", dir / "relais" / "partage", kUser);
         link_owned(dir / "relais", hidden, kColleague);
       },
       root / "partage", dir / "relais", {}},
      {"\"..\" after the user's link", [&] {
         fs::create_directory(real / "sous");
         link_owned(root / "lien", real / "sous", kUser);
       },
       root / "lien" / "..", {}, real},
      {"a relative path, from the working folder, through the user's link",
       [&] { link_owned(root / "partage", "../vrai", kUser); }, "racine/partage", {}, real},
      {"a relative path through a colleague's link", [&] { link_owned(root / "equipe", hidden, kColleague); },
       "racine/equipe/partage", "racine/equipe", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {root, real, data, dir / "relais"}) fs::remove_all(p);
    fs::create_directory(root);
    fs::permissions(root, fs::perms::all);
    own_all(root, kColleague);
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
      EXPECT_EQ(text, "Fichier illisible : \u00ab " + c.refused.string() +
                          " \u00bb est un lien symbolique d'un autre utilisateur, qui n'est pas suivi");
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
