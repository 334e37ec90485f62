/*
 * Finds where text stops being well-formed UTF-8, and copies text with a replacement for each
 * ill-formed stretch, scanning again after it.
 */
#include "tallo/utf8.hpp"

#include <cstring>

namespace tallo::utf8 {

size_t valid_prefix(std::string_view s) {
  const char* const p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Whole files go through here: skip ASCII eight bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set top bit means a non-ASCII byte; ASCII bytes before it in the word are then passed
      // singly below.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    const int len = sequence(s, i);
    if (len < 0) break;
    i += static_cast<size_t>(len);
  }
  return i;
}

void append_valid(std::string& out, std::string_view s) {
  while (!s.empty()) {
    const size_t ok = valid_prefix(s);
    out.append(s.data(), ok);
    if (ok == s.size()) break;
    out += kReplacement;
    // Negated, the result counts the bytes to drop: with ok 2 and -1, three go, so the loop
    // advances.
    s.remove_prefix(ok + static_cast<size_t>(-sequence(s, ok)));
  }
}

std::string to_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  append_valid(out, s);
  return out;
}

}  // namespace tallo::utf8
