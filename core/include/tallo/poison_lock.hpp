#pragma once
// A mutual-exclusion lock over a value that remembers when a holder failed
// while holding it: the "poisoned" mark.
//
// - `lock()` takes the lock; when the mark is set it releases it again and
//   throws `PoisonedLock`, whose what() is "poisoned lock: another task
//   failed inside". The mark is never cleared.
// - `lock_if_healthy()` gives none instead of throwing (for
//   `on_close_backup` and `sync_shared_if_set`).
// - A `Guard` destroyed during stack unwinding (an exception leaving the
//   holder's scope: std::uncaught_exceptions() greater than when the guard was
//   made) sets the mark. Expected failures must therefore not leave a guard's
//   scope as exceptions: catch `CoreError` (and `PoisonedLock` of a second
//   lock) inside the scope, or release the guard with `unlock()` first, or use
//   `with()`, which does exactly that and poisons only for other exceptions.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tallo/error.hpp"

namespace tallo {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock : std::runtime_error {
  PoisonedLock() : std::runtime_error(kPoisonedLockText) {}
};

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (lock_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_.store(true);
      lock_->mutex_.unlock();
    }

    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    T& get() const { return lock_->value_; }

    // Releases the lock now without poisoning it; the guard is empty afterwards.
    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->mutex_.unlock();
    }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock& l) : lock_(&l), exceptions_(std::uncaught_exceptions()) {}
    PoisonLock* lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Blocks until the lock is free. Throws PoisonedLock when the mark is set.
  Guard lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      throw PoisonedLock();
    }
    return Guard(*this);
  }

  // Blocks until the lock is free; none when the mark is set.
  std::optional<Guard> lock_if_healthy() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Guard>(Guard(*this));
  }

  bool is_poisoned() const { return poisoned_.load(); }

  // Runs f(T&) under the lock. A CoreError or PoisonedLock leaving f is an
  // ordinary failure: the lock is released clean and the exception goes on.
  // Any other exception leaving f poisons the lock. Throws PoisonedLock when
  // the lock is already poisoned (f does not run).
  template <class F>
  decltype(auto) with(F&& f) {
    Guard g = lock();
    try {
      return std::forward<F>(f)(*g);
    } catch (const CoreError&) {
      g.unlock();
      throw;
    } catch (const PoisonedLock&) {
      g.unlock();
      throw;
    }
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tallo
