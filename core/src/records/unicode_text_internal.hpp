#pragma once
// Per-character upper-casing (unicode_text.cpp), shared by the normaliser and
// the label cleaning.
#include <cstdint>
#include <string>

#include "tallo/utf8.hpp"

namespace tallo::detail {

// Appends the full upper-case mapping (root locale) of one character as
// UTF-8; -1 (ill-formed input) appends U+FFFD.
void append_upper(std::string& out, int32_t c);

// The full upper case of one character (root locale) as UTF-16 into `dest`:
// its length, or 0 when the character maps to itself (or does not fit).
int32_t upper16(int32_t c, char16_t* dest, int32_t capacity);

}  // namespace tallo::detail
