#pragma once
// Lock helpers of AppState, and what the state's own source files share
// (included by state.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Generous sizes of the JSON of one record (some 390, 140 and 460 bytes with
// French reasons), for the room a large answer is written into.
inline constexpr size_t kOperationBytes = 640;
inline constexpr size_t kInvoiceBytes = 256;
inline constexpr size_t kResultBytes = 768;
inline constexpr size_t kReasonsBytes = 256;  // of those, the reasons'

// write_result, keeping the result written; without `with_reasons`, a whole
// result leaves its results' reasons out.
std::shared_ptr<const Reconciliation> write_kept_result(std::string& out, AppState& state,
                                                        const std::string& session_id, Reconciliation rec,
                                                        uint64_t since, bool with_reasons);

}  // namespace tallo::app
