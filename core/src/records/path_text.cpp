#include "tallo/path_text.hpp"

#include "tallo/utf8.hpp"

namespace tallo::path_text {

namespace {
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the escape's form
}
}  // namespace

std::string escape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const int len = utf8::sequence(raw, i);
    if (len > 0) {
      out.append(raw.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
      continue;
    }
    // Each byte of an ill-formed stretch on its own, so that it comes back.
    for (int k = 0; k < -len; ++k, ++i) {
      const auto b = static_cast<unsigned char>(raw[i]);
      out += '\0';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // "\0" "41" would be another spelling of "A": only the one form is taken.
  if (escape(out) != text) return std::nullopt;
  return out;
}

}  // namespace tallo::path_text
