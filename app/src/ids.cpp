// New ids of records: the time, strictly increasing within the process, and
// random letters.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "tallo/app/ids.hpp"
#include "tallo/error.hpp"

namespace tallo::app {

namespace {

std::atomic<IdClock> id_clock{nullptr};

int64_t id_clock_now() {
  if (const IdClock clock = id_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `n` characters of a 32-letter alphabet (digits and lower-case letters
// without i, l, o, u), 5 bits each, from getrandom(2).
std::string random_letters(size_t n) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string bytes(n, '\0');
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw CoreError::io(describe_errno(errno));
    }
    got += static_cast<size_t>(r);
  }
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 31];
  return bytes;
}

}  // namespace

void set_id_clock(IdClock clock) { id_clock.store(clock); }

std::string new_id(std::string_view prefix) {
  static std::atomic<int64_t> last{0};
  const int64_t now = id_clock_now();
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  std::string id(prefix);
  id += std::to_string(next);
  id += '-';
  id += random_letters(8);
  return id;
}

}  // namespace tallo::app
