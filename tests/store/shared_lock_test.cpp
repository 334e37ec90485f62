// The shared folder's lock file, on a virtual clock: when a lock is stale,
// how long the sync waits for its owner, and what it never removes.
#include "store/shared_support.hpp"

namespace tallo::store_test {
namespace {

ino_t inode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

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

}  // namespace
}  // namespace tallo::store_test
