#pragma once
// Another connection holding a database file's write lock from its
// construction until its destruction, or for 8 s at most (longer than the
// store's 5 s busy timeout), as a second process saving a session would.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tallo/sqlite.hpp"

namespace tallo::test {

class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::filesystem::path& db)
      : writer_([this, db] {
          // Opened raw: read-write, neither created, migrated nor seeded.
          sqlite::Connection w = sqlite::Connection::open(db.string(), 0x2 /*READWRITE*/);
          w.exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('k', 'v');");
          std::unique_lock lock(m_);
          holding_ = true;
          cv_.notify_all();
          cv_.wait_for(lock, std::chrono::seconds(8), [&] { return released_; });
          w.exec("ROLLBACK;");
        }) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return holding_; });
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;
  ~HeldWriteLock() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool holding_ = false, released_ = false;
  std::thread writer_;  // last: it starts once the rest is in place
};

}  // namespace tallo::test
