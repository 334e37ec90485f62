#pragma once
// What the JSON rooms (parsing, reading, writing) share and the public
// header does not show.
#include <string>
#include <string_view>

namespace tallo::json::detail {

// Texts inside messages are cut short, at a UTF-8 boundary: they never need
// to be long.
inline std::string shorten(std::string_view s, size_t max = 60) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace tallo::json::detail
