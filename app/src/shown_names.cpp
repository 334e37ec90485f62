// Names on a terminal and in shell commands, byte for byte.
#include "shown_names.hpp"

#include <cstdint>
#include <cstdio>

#include "tallo/utf8.hpp"

namespace tallo::app::detail {

namespace {

// Characters that move the cursor, erase, start a terminal's sequence or
// turn the direction of what follows, and the quotation marks that enclose
// names and commands in the refusal: a name holding one could hide or
// reorder the refusal's text, or make part of it read as another command.
bool escaped(int32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAB || c == 0xBB || c == 0x061C ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0xFEFF;
}

std::string hex_byte(unsigned char b) {
  char out[5];
  std::snprintf(out, sizeof out, "\\x%02X", b);
  return out;
}

// Calls `plain(character bytes)` for each well-formed character that may be
// shown as it is and `hidden(bytes, code point or -1)` for each that may not
// and each ill-formed subpart.
template <typename Plain, typename Hidden>
void each_character(std::string_view text, Plain plain, Hidden hidden) {
  for (size_t i = 0; i < text.size();) {
    const int n = utf8::sequence(text, i);
    const std::string_view bytes = text.substr(i, static_cast<size_t>(n > 0 ? n : -n));
    size_t at = i;
    const int32_t c = n > 0 ? utf8::next(text, at) : -1;
    if (c >= 0 && !escaped(c)) {
      plain(bytes);
    } else {
      hidden(bytes, c);
    }
    i += bytes.size();
  }
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  each_character(
      name, [&](std::string_view bytes) { out += bytes == "\\" ? "\\\\" : std::string(bytes); },
      [&](std::string_view bytes, int32_t c) {
        if (c < 0 || c < 0x80) {
          for (char b : bytes) out += hex_byte(static_cast<unsigned char>(b));
        } else {
          char code[16];
          std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
          out += code;
        }
      });
  return out;
}

std::string shell_word(std::string_view name) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  };
  bool all_plain = !name.empty(), all_shown = true;
  for (char c : name) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(name);
  each_character(name, [](std::string_view) {}, [&](std::string_view, int32_t) { all_shown = false; });

  std::string out;
  if (all_shown) {
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "'" + out + "'";
  }
  each_character(
      name,
      [&](std::string_view bytes) {
        out += bytes == "\\" ? "\\\\" : bytes == "'" ? "\\'" : std::string(bytes);
      },
      [&](std::string_view bytes, int32_t) {
        for (char b : bytes) out += hex_byte(static_cast<unsigned char>(b));
      });
  return "$'" + out + "'";
}

}  // namespace tallo::app::detail
