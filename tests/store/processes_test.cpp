// Several processes sharing one folder, and processes killed in the middle
// of a synchronisation or of a session save.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "store/support.hpp"
#include "support/folder_entries.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/stamp.hpp"

namespace tallo::store_test {
namespace {

using Point = SharedFolderHooks::Point;

// Runs `body` in a child process; gives its wait status.
template <class F>
int run_child(F body) {
  // The child must leave through _exit: returning would let it carry on with the parent's tests
  // and run the parent's cleanup a second time.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 3 when the body throws. That is a normal exit, so callers that expect death by a
    // signal still fail.
    int code = 3;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    } catch (...) {
    }
    ::_exit(code);
  }
  // Waiting here means the child is gone, and its open files closed, before the caller looks at
  // what it left behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Sets the lock's times 31 seconds back, so a test can go on at once instead of waiting for the
// lock to age. The ASSERT returns from this helper only, which is why it gives void.
void make_stale(const fs::path& lock) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 31;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
}

// A stamp strictly later than `after` (the stamps have millisecond steps).
std::string stamp_after(const std::string& after) {
  // Spins until the clock passes the given stamp, normally a millisecond at most. A stamp in the
  // future would keep it spinning until that time comes.
  std::string now = now_rfc3339();
  while (now <= after) now = now_rfc3339();
  return now;
}

// Only a lock held by another process is worth another try; any other error goes to the caller.
// There is no pause and no limit, so it ends once the lock can be taken.
SyncReport sync_retrying(store::Connection& conn, const std::string& folder, const SharedFolderHooks& hooks) {
  for (;;) {
    try {
      return sync_shared_folder(conn, folder, hooks);
    } catch (const CoreError& e) {
      if (e.kind() != CoreError::Kind::SharedLocked) throw;
    }
  }
}

TEST(SharedFolderProcesses, SixWritersConvergeWithoutOverlapping) {
  TempDir dir;
  const fs::path shared = dir / "partage";
  const fs::path marker = dir / "inside";
  fs::create_directories(shared);
  constexpr int kProcesses = 6, kRounds = 12;

  // The parent opens no database until all children have ended, because an SQLite connection must
  // not be carried across a fork.
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    // run_child would wait for each child in turn; here all six have to run at the same time to
    // compete for the lock.
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        store::Connection conn = store::open_database(dir / ("p" + std::to_string(p)) / "tallo.db");
        conn.exec("DELETE FROM rules");
        // The probe: only one holder of the lock at a time may create the marker.
        SharedFolderHooks hooks;
        hooks.probe = [&](Point point) {
          if (point == Point::Locked) {
            // O_CREAT with O_EXCL fails if the marker exists, so a second process inside the lock
            // gets a negative descriptor. It then leaves an overlap file, since a failed EXPECT in
            // a child would not reach the parent's results.
            int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0) write_file(dir / ("overlap-" + std::to_string(p)), "overlap");
            else ::close(fd);
          } else if (point == Point::BeforeRelease) {
            ::unlink(marker.c_str());
          }
        };
        std::vector<Rule> mine;
        std::vector<View> views;
        for (int k = 0; k < kRounds; ++k) {
          // Process 2 in round 5 gives p2-5, hence rule rp2-5 and view vp2-5, so ids never clash
          // between processes.
          const std::string id = "p" + std::to_string(p) + "-" + std::to_string(k);
          Rule r = make_rule("r" + id, now_rfc3339(), "P" + id);
          store::upsert_rule(conn, r);
          mine.push_back(r);
          if (k % 2 == 0) {
            View v = make_view("v" + id, now_rfc3339(), "V" + id);
            store::upsert_view(conn, v);
            views.push_back(v);
          }
          // Rounds 2, 5, 8 and 11 delete the rules of rounds 0, 3, 6 and 9, each once. The view is
          // the first one every time, so it is deleted again from round 5 on.
          if (k % 3 == 2) {
            Rule& old = mine[static_cast<size_t>(k) - 2];
            // Called for the wait alone: the deletion then gets a stamp strictly later than the
            // one the rule was saved with, even when both would fall in one millisecond.
            stamp_after(old.updatedAt);
            store::soft_delete_rule(conn, old.id);
            View& ov = views.front();
            stamp_after(ov.updatedAt);
            store::soft_delete_view(conn, ov.id);
          }
          sync_retrying(conn, shared.string(), hooks);
        }
        // This process's own records, the newest copies of their ids.
        SharedData own;
        own.updatedAt = now_rfc3339();
        // Synchronising has brought in other processes' records too. Cutting the leading r or v
        // from an id leaves the prefix that tells whose it is.
        const std::string prefix = "p" + std::to_string(p) + "-";
        for (const Rule& r : store::load_rules(conn, true))
          if (r.id.substr(1).starts_with(prefix)) own.rules.push_back(r);
        for (const View& v : store::load_views(conn, true))
          if (v.id.substr(1).starts_with(prefix)) own.views.push_back(v);
        std::string bytes;
        own.serialize(bytes);
        write_file(dir / ("own-" + std::to_string(p) + ".json"), bytes);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
        code = 2;
      }
      ::_exit(code);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. Status 2
    // marks an exception in the child.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_FALSE(fs::exists(dir / ("overlap-" + std::to_string(p))));

  // Two more rounds, one process after the other: the first gathers every
  // record into the file, the second hands the whole to everyone.
  std::vector<store::Connection> dbs;
  for (int p = 0; p < kProcesses; ++p) dbs.push_back(store::open_database(dir / ("p" + std::to_string(p)) / "tallo.db"));
  for (int round = 0; round < 2; ++round)
    for (auto& c : dbs) sync_shared_folder(c, shared.string());

  // The expected result, gathered from what each process wrote about its own records rather than
  // from the shared file under test.
  std::map<std::string, Rule> rules;
  std::map<std::string, View> views;
  for (int p = 0; p < kProcesses; ++p) {
    SharedData own = SharedData::deserialize(read_file(dir / ("own-" + std::to_string(p) + ".json")));
    for (const Rule& r : own.rules) rules.emplace(r.id, r);
    for (const View& v : own.views) views.emplace(v.id, v);
  }
  // 6 processes times 12 rounds make 72 rules, soft-deleted ones included.
  EXPECT_EQ(rules.size(), static_cast<size_t>(kProcesses * kRounds));
  const SharedData first = shared_snapshot(dbs[0]);
  for (auto& c : dbs) {
    SharedData snap = shared_snapshot(c);
    EXPECT_EQ(snap.rules, first.rules);
    ASSERT_EQ(snap.rules.size(), rules.size());
    // Equal sizes alone could hide a swapped record; comparing each with its owner's copy also
    // catches a lost deletion or an older version.
    for (const Rule& r : snap.rules) EXPECT_EQ(r, rules.at(r.id));
    ASSERT_EQ(snap.views.size(), views.size());
    for (const View& v : snap.views) EXPECT_TRUE(v == views.at(v.id)) << v.id;
  }
  SharedData file = SharedData::deserialize(read_file(shared / "regles-zor.json"));
  EXPECT_EQ(file.rules.size(), rules.size());
  EXPECT_EQ(test::entries_of(shared), std::vector<std::string>{"regles-zor.json"});  // no lock, no temporary file
}

TEST(SharedFolderProcesses, KilledInTheMiddleLeavesTheOldFileAndAStaleLock) {
  // Covers a death just after taking the lock, with the temporary file written, and right before
  // the rename; each round starts in a new directory.
  for (Point kill_at : {Point::Locked, Point::TempWritten, Point::BeforeRename}) {
    SCOPED_TRACE(static_cast<int>(kill_at));
    TempDir dir;
    const fs::path shared = dir / "partage";
    fs::create_directories(shared);
    {
      // The block ends the connection before the fork further down. This first synchronisation
      // also creates the shared file that must survive.
      store::Connection a = store::open_database(dir / "a/tallo.db");
      a.exec("DELETE FROM rules");
      store::upsert_rule(a, make_rule("ra", "2026-10-01T00:00:00.000Z"));
      sync_shared_folder(a, shared.string());
    }
    const std::string old_bytes = read_file(shared / "regles-zor.json");
    {
      store::Connection b = store::open_database(dir / "b/tallo.db");
      b.exec("DELETE FROM rules");
      store::upsert_rule(b, make_rule("rb", "2026-10-02T00:00:00.000Z"));
    }

    int status = run_child([&] {
      store::Connection b = store::open_database(dir / "b/tallo.db");
      SharedFolderHooks hooks;
      hooks.probe = [&](Point p) {
        // SIGKILL cannot be caught, so no destructor or handler gets to remove the lock or the
        // temporary file.
        if (p == kill_at) ::raise(SIGKILL);
      };
      sync_shared_folder(b, shared.string(), hooks);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(shared / "regles-zor.json"), old_bytes);
    EXPECT_NO_THROW(SharedData::deserialize(read_file(shared / "regles-zor.json")));
    ASSERT_TRUE(fs::exists(shared / "regles-zor.lock"));

    // Once the lock is stale the next synchronisation goes through and converges.
    make_stale(shared / "regles-zor.lock");
    store::Connection b = store::open_database(dir / "b/tallo.db");
    store::Connection a = store::open_database(dir / "a/tallo.db");
    // The order matters: b adds rb to the file that holds ra, then a picks up rb. With a first, a
    // would end without rb.
    sync_shared_folder(b, shared.string());
    sync_shared_folder(a, shared.string());
    EXPECT_EQ(shared_snapshot(a).rules, shared_snapshot(b).rules);
    EXPECT_EQ(SharedData::deserialize(read_file(shared / "regles-zor.json")).rules.size(), 2u);
    EXPECT_FALSE(fs::exists(shared / "regles-zor.lock"));
  }
}

TEST(SessionSaveProcess, KilledInsideItsTransactionKeepsThePreviousSession) {
  TempDir dir;
  const fs::path db = dir / "tallo.db";
  const Session old = make_session("s1", 20, 20);
  {
    store::Connection conn = store::open_database(db);
    store::save_session(conn, old);
  }
  int status = run_child([&] {
    store::Connection conn = store::open_database(db);
    // Static because the hook is a plain C function pointer, so its lambda cannot capture a local
    // counter.
    static int inserted = 0;
    sqlite3_update_hook(
        conn.handle(),
        [](void*, int op, const char*, const char* table, sqlite3_int64) {
          // Dies at the 500th of 1000 inserted operations, well inside the save, when the new rows
          // are only partly written.
          if (op == SQLITE_INSERT && std::string_view(table) == "operations" && ++inserted == 500) ::raise(SIGKILL);
        },
        nullptr);
    // Same id as the stored session, so a half-done replacement would damage the old one.
    store::save_session(conn, make_session("s1", 1000, 1000));
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // Opening the database again lets SQLite undo the unfinished transaction from its journal.
  store::Connection conn = store::open_database(db);
  EXPECT_EQ(query_text(conn, "PRAGMA integrity_check"), "ok");
  Session back = store::load_session(conn, "s1");
  EXPECT_EQ(back.operations.size(), 20u);
  EXPECT_EQ(back.invoices.size(), 20u);
  // Counts the whole table, so rows left by the killed save would show here whatever session they
  // belong to.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM operations"), 20);
}

}  // namespace
}  // namespace tallo::store_test
