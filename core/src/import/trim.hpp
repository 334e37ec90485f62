#pragma once
// Trimming of cell texts on the hot path of record building.
#include <string_view>

#include "tallo/unicode_text.hpp"

namespace tallo::import::detail {

// An ASCII byte that is neither white space nor a control: a text that begins
// and ends with one needs no trimming, which is the case of nearly every cell.
inline bool plain_ascii_end(unsigned char b) { return b > 0x20 && b < 0x7F; }

// trim_white_space with a fast path for texts whose ends are plain ASCII.
inline std::string_view trim_cell(std::string_view s) {
  if (!s.empty() && plain_ascii_end(static_cast<unsigned char>(s.front())) &&
      plain_ascii_end(static_cast<unsigned char>(s.back())))
    return s;
  return trim_white_space(s);
}

}  // namespace tallo::import::detail
