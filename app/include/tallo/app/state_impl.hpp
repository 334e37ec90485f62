#pragma once
// Lock helpers of AppState (included by state.hpp).
#include <string>
#include <utility>

#include "tallo/error.hpp"
#include "tallo/poison_lock.hpp"

namespace tallo::app {

namespace detail {

// Expected failures (a Rejection, a CoreError, a poisoned second lock) leave
// the lock released and healthy, as a Rejection; anything else leaves the
// guard's scope as an exception and poisons the lock.
template <class T, class F>
decltype(auto) with_lock(PoisonLock<T>& lock, F&& f) {
  auto guard = [&] {
    try {
      return lock.lock();
    } catch (const PoisonedLock&) {
      throw Rejection(std::string(kPoisonedText));
    }
  }();
  try {
    return std::forward<F>(f)(*guard);
  } catch (const Rejection&) {
    guard.unlock();
    throw;
  } catch (const CoreError& e) {
    guard.unlock();
    throw Rejection(e.display());
  } catch (const PoisonedLock&) {
    guard.unlock();
    throw Rejection(std::string(kPoisonedText));
  }
}

}  // namespace detail

template <class F>
decltype(auto) with_db(AppState& state, F&& f) {
  return detail::with_lock(state.db, std::forward<F>(f));
}

template <class F>
decltype(auto) with_current(AppState& state, F&& f) {
  return detail::with_lock(state.current, std::forward<F>(f));
}

}  // namespace tallo::app
