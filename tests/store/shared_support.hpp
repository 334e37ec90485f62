#pragma once
// What the shared folder's tests share: the time and the sleeps the lock
// waits on, a synchronisation between two workstations' databases, and a
// private rules file of the user's that no sync may reach.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "store/support.hpp"
#include "support/folder_entries.hpp"
#include "tallo/shared_folder.hpp"

namespace tallo::store_test {

using Clock = std::chrono::system_clock;
using Point = SharedFolderHooks::Point;

using test::entries_of;

// The modification time of `p` itself (of a link, not of what it leads to).
inline void set_mtime(const fs::path& p, Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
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
  std::vector<std::string> folder_entries() const { return entries_of(shared); }
};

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
  std::vector<std::string> entries() const { return entries_of(folder); }
  fs::path folder, file;
  std::string bytes;
};

inline bool holds_rule(store::Connection& conn, const std::string& id) {
  for (const Rule& r : store::load_rules(conn, true))
    if (r.id == id) return true;
  return false;
}

}  // namespace tallo::store_test
