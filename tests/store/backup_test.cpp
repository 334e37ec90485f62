// Close-time backup and the poisonable lock it depends on.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

#include "store/support.hpp"
#include "tallo/backup.hpp"

namespace tallo::store_test {
namespace {

using Clock = std::chrono::system_clock;

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::string local_name(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "tallo-%Y%m%d-%H%M%S.db", &tm);
  return buf;
}

class Backup : public ::testing::Test {
 protected:
  TempDir dir;
  store::StoreState state{dir.path(), PoisonLock<store::Connection>(store::open_database(dir / "tallo.db"))};
  const fs::path folder = dir / "sauvegardes";
  const Clock::time_point t0 = Clock::from_time_t(1793465102);  // a fixed instant
};

TEST_F(Backup, CopyOpensWithTheSameContents) {
  {
    auto g = state.db.lock();
    store::save_session(*g, make_session("s1", 20, 20));
    store::upsert_view(*g, make_view("v1", "2026-10-01T00:00:00.000Z"));
  }
  on_close_backup(WindowEvent::Other, state);
  EXPECT_FALSE(fs::exists(folder));  // only the close request acts
  on_close_backup(WindowEvent::CloseRequested, state);
  std::set<std::string> names = entries(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  EXPECT_TRUE(name.starts_with("tallo-") && name.ends_with(".db") && name.size() == 24) << name;

  store::Connection copy = store::open_database(folder / name);
  auto g = state.db.lock();
  EXPECT_EQ(store::load_session(copy, "s1").operations.size(), 20u);
  EXPECT_EQ(store::load_rules(copy, true), store::load_rules(*g, true));
  EXPECT_EQ(store::load_views(copy, true).size(), 1u);
  EXPECT_EQ(query_int(copy, "PRAGMA user_version"), 2);
}

TEST_F(Backup, TenClosesPruneToTheSevenGreatestNamesAndLeaveOtherFiles) {
  fs::create_directories(folder);
  // Names the backup does not make: neither removed nor counted, even when
  // they sort after the digits.
  const std::set<std::string> others{"tallo.db",           "tallo-20200101-000000.bak", "notes.txt",
                                     "tallo-old.db",       "tallo-99999999-99999.db",   "tallo-99999999x999999.db",
                                     "tallo-9999999a-999999.db"};
  for (const std::string& other : others) write_file(folder / other, "x");
  auto g = state.db.lock();
  std::vector<std::string> made;
  for (int i = 0; i < 10; ++i) {
    Clock::time_point t = t0 + std::chrono::seconds(i * 3600);
    store::backup_database(*g, dir.path(), t);
    made.push_back(local_name(t));
  }
  std::set<std::string> expected = others;
  for (size_t i = 3; i < 10; ++i) expected.insert(made[i]);  // the seven newest copies
  EXPECT_EQ(entries(folder), expected);
}

// Another account (through a backup folder that was open to others) put
// files under backup names that sort after the user's. They are not the
// user's copies: none of them is removed, and none pushes a copy of the
// user's out; nor does a link or a folder under such a name.
TEST_F(Backup, OnlyTheUsersOwnCopiesArePruned) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut \u00eatre superutilisateur pour donner un fichier \u00e0 un autre compte";
  fs::create_directories(folder);
  std::set<std::string> expected;
  for (int i = 1; i <= 7; ++i) {
    const std::string theirs = "tallo-9999999" + std::to_string(i) + "-999999.db";
    write_file(folder / theirs, "le leur");
    ASSERT_EQ(::chown((folder / theirs).c_str(), 65534, 65534), 0);
    expected.insert(theirs);
  }
  write_file(dir / "precieux", "contenu");
  fs::create_symlink(dir / "precieux", folder / "tallo-99999998-000000.db");
  fs::create_directories(folder / "tallo-99999998-000001.db");
  expected.insert({"tallo-99999998-000000.db", "tallo-99999998-000001.db"});
  // Eight older copies of the user's.
  for (int i = 1; i <= 8; ++i) write_file(folder / ("tallo-2020010" + std::to_string(i) + "-000000.db"), "copie");
  for (int i = 2; i <= 8; ++i) expected.insert("tallo-2020010" + std::to_string(i) + "-000000.db");
  {
    auto g = state.db.lock();
    store::backup_database(*g, dir.path(), t0);
  }
  // With the new copy, nine of the user's: the two oldest go.
  expected.erase("tallo-20200102-000000.db");
  expected.insert(local_name(t0));
  EXPECT_EQ(entries(folder), expected);
  EXPECT_EQ(read_file(dir / "precieux"), "contenu");
}

TEST_F(Backup, TwoClosesInOneSecond) {
  auto g = state.db.lock();
  store::backup_database(*g, dir.path(), t0);
  const std::string first = read_file(folder / local_name(t0));
  store::upsert_rule(*g, make_rule("r-new", "2026-10-01T00:00:00.000Z"));
  try {
    store::backup_database(*g, dir.path(), t0 + std::chrono::milliseconds(300));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Db);
  }
  EXPECT_EQ(entries(folder), std::set<std::string>{local_name(t0)});  // no temporary file left
  EXPECT_EQ(read_file(folder / local_name(t0)), first);
}

TEST_F(Backup, ANewerCopyFailingPrunesNothing) {
  fs::create_directories(folder);
  for (int i = 0; i < 9; ++i) write_file(folder / ("tallo-2020010" + std::to_string(i) + "-000000.db"), "old");
  auto g = state.db.lock();
  // A folder in the way of the copy's temporary name makes VACUUM INTO fail.
  fs::create_directories(folder / (local_name(t0) + ".tmp") / "x");
  EXPECT_THROW(store::backup_database(*g, dir.path(), t0), CoreError);
  EXPECT_EQ(entries(folder).size(), 10u);
}

// A copy interrupted mid-way (the program killed while closing) leaves its
// temporary and the temporary's journal; the next backup removes them. Only
// regular files of the user's under a temporary's name go: never a link,
// another account's file, other names, or a temporary that a copy is still
// writing (another process on the same folder holds it locked).
TEST_F(Backup, TheNextBackupRemovesWhatAnInterruptedCopyLeft) {
  fs::create_directories(folder);
  const std::vector<std::string> stale = {"tallo-20260101-120000.db.tmp", "tallo-20260101-120000.db.tmp-journal",
                                          "tallo-20260102-120000.db.tmp-journal", local_name(t0) + ".tmp"};
  for (const std::string& name : stale) write_file(folder / name, "partiel");
  write_file(dir / "precieux", "contenu de l'utilisateur");
  std::set<std::string> kept = {"notes.db.tmp", "tallo-20260104-120000.db.tmp.bak", "tallo-20260105-120000.db.tmp",
                                "tallo-20260106-120000.db.tmp", "tallo-20260106-120000.db.tmp-journal"};
  fs::create_symlink(dir / "precieux", folder / "tallo-20260103-120000.db.tmp");
  kept.insert("tallo-20260103-120000.db.tmp");
  write_file(folder / "notes.db.tmp", "x");
  write_file(folder / "tallo-20260104-120000.db.tmp.bak", "x");
  fs::create_directories(folder / "tallo-20260105-120000.db.tmp" / "x");
  write_file(folder / "tallo-20260106-120000.db.tmp", "en cours");
  write_file(folder / "tallo-20260106-120000.db.tmp-journal", "en cours");
  const int writing = ::open((folder / "tallo-20260106-120000.db.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(::flock(writing, LOCK_EX), 0);
  if (::geteuid() == 0) {
    write_file(folder / "tallo-20260107-120000.db.tmp", "x");
    ASSERT_EQ(::chown((folder / "tallo-20260107-120000.db.tmp").c_str(), 65534, 65534), 0);
    kept.insert("tallo-20260107-120000.db.tmp");
  }

  {
    auto g = state.db.lock();
    store::backup_database(*g, dir.path(), t0);
  }
  ::close(writing);
  kept.insert(local_name(t0));
  EXPECT_EQ(entries(folder), kept);
  EXPECT_EQ(read_file(dir / "precieux"), "contenu de l'utilisateur");
  EXPECT_EQ(read_file(folder / "tallo-20260106-120000.db.tmp"), "en cours");
}

TEST_F(Backup, FolderThatCannotBeCreatedAndPoisonedLockSkipTheCopy) {
  write_file(folder, "a file in the way");
  {
    auto g = state.db.lock();
    try {
      store::backup_database(*g, dir.path());
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    }
  }
  on_close_backup(WindowEvent::CloseRequested, state);  // swallowed, never throws
  fs::remove(folder);

  EXPECT_THROW(state.db.with([](store::Connection&) { throw std::logic_error("fault"); }), std::logic_error);
  ASSERT_TRUE(state.db.is_poisoned());
  on_close_backup(WindowEvent::CloseRequested, state);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PoisonLockTest, OnlyUnexpectedFailuresPoison) {
  PoisonLock<int> lock(1);
  // Expected failures pass through with() without poisoning.
  EXPECT_THROW(lock.with([](int&) -> int { throw CoreError::db("x"); }), CoreError);
  EXPECT_THROW(lock.with([](int&) { throw PoisonedLock(); }), PoisonedLock);
  EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
  EXPECT_FALSE(lock.is_poisoned());
  {
    auto g = lock.lock();
    g.unlock();  // released early, clean
  }
  // A guard left by an exception poisons.
  try {
    auto g = lock.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  try {
    lock.lock();
    FAIL();
  } catch (const PoisonedLock& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
  EXPECT_FALSE(lock.lock_if_healthy().has_value());
}

TEST(PoisonLockTest, GuardMadeDuringUnwindingPoisonsOnlyForItsOwnFailure) {
  PoisonLock<int> lock(0);
  struct Cleanup {
    PoisonLock<int>& l;
    ~Cleanup() {
      auto g = l.lock();  // taken while another exception unwinds: not a failure of this holder
      ++*g;
    }
  };
  try {
    Cleanup c{lock};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
}

}  // namespace
}  // namespace tallo::store_test
