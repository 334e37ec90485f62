// Writing JSON text: strings escaped as RFC 8259 asks (invalid UTF-8 as
// U+FFFD), doubles in their shortest round-trip text, generic values with
// their keys in byte order, compact or indented.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tallo/json.hpp"
#include "tallo/utf8.hpp"

namespace tallo::json {

// ---- strings ------------------------------------------------------------------

namespace {

// Printable ASCII that a JSON string holds as it is.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

// Length of the leading stretch of s that needs no escaping. Eight bytes at
// a time first: a word stops the fast scan when one of its bytes is below
// 0x20, a quote, a backslash or non-ASCII (borrows can only flag bytes after
// a real hit, and the byte loop then finds the exact place).
size_t plain_prefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const uint64_t stop = ((x - kOnes * 0x20) & ~x & kHighs) | zero_byte(x ^ (kOnes * '"')) |
                          zero_byte(x ^ (kOnes * '\\')) | (x & kHighs);
    if (stop != 0) break;
  }
  while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Appends `open`, s and `close` with one growth of out (answers run to
// megabytes of short texts: one append per text, not one per character).
void append_wrapped(std::string& out, std::string_view open, std::string_view s, std::string_view close) {
  const size_t at = out.size();
  out.resize(at + open.size() + s.size() + close.size());
  char* d = out.data() + at;
  std::memcpy(d, open.data(), open.size());
  d += open.size();
  std::memcpy(d, s.data(), s.size());
  d += s.size();
  std::memcpy(d, close.data(), close.size());
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (plain_prefix(s) == s.size()) {
    append_wrapped(out, "\"", s, "\"");
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0, run = 0;  // run: start of the pending stretch copied as is
  while (i < s.size()) {
    i += plain_prefix(s.substr(i));
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      int len = utf8::sequence(s, i);
      if (len > 0) {
        i += static_cast<size_t>(len);
        continue;
      }
      out.append(s.data() + run, i - run);
      out += utf8::kReplacement;
      i += static_cast<size_t>(-len);
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_key(std::string& out, std::string_view key, bool& first) {
  const bool comma = !first;
  first = false;
  if (plain_prefix(key) == key.size()) {
    append_wrapped(out, comma ? ",\"" : "\"", key, "\":");
    return;
  }
  if (comma) out += ',';
  write_string(out, key);
  out += ':';
}


// ---- numbers ------------------------------------------------------------------

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

ShortestDigits shortest_digits(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  ShortestDigits s;
  if (!t.empty() && t.front() == '-') {
    s.negative = true;
    t.remove_prefix(1);
  }
  size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') s.digits += c;
  int exp = 0;
  std::string_view es = t.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  s.point = exp + 1;
  return s;
}

void append_integer(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_integer(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits, laid out as the Ryū formatter does:
  // fixed notation from 1e-5 up to below 1e16, exponent notation outside.
  // Amounts and scores all lie in the fixed range, written straight from the
  // shortest fixed form.
  const double mag = std::fabs(d);
  if (mag >= 1e-5 && mag < 1e16) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    out += t;
    if (t.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  ShortestDigits s = shortest_digits(d);
  const int len = static_cast<int>(s.digits.size());
  const int kk = s.point;          // value = 0.DIGITS × 10^kk
  const int k = kk - len;          // value = DIGITS × 10^k
  if (s.negative) out += '-';
  if (k >= 0 && kk <= 16) {
    out += s.digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(s.digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(s.digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += s.digits;
  } else {
    out += s.digits[0];
    if (len > 1) {
      out += '.';
      out.append(s.digits, 1);
    }
    out += 'e';
    append_integer(out, static_cast<int64_t>(kk - 1));
  }
}

void write_decimal(std::string& out, const Decimal& d) { write_double(out, d.to_double()); }

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// ---- generic values -------------------------------------------------------------

namespace {

void write_value_at(std::string& out, const Value& v, int level, bool pretty);

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// An array or an object: its brackets and elements, each element in the
// indented layout on a line of its own, as is the closing bracket. Object
// keys come in ascending byte order, as the generic value keeps them.
void write_container(std::string& out, const Value& v, int level, bool pretty) {
  const bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it != v.begin()) out += ',';
    if (pretty) {
      out += '\n';
      indent(out, level + 1);
    }
    if (object) {
      write_string(out, it.key());
      out += pretty ? ": " : ":";
    }
    write_value_at(out, it.value(), level + 1, pretty);
  }
  if (pretty) {
    out += '\n';
    indent(out, level);
  }
  out += object ? '}' : ']';
}

// `v` at indentation `level` (used in the indented layout only).
void write_value_at(std::string& out, const Value& v, int level, bool pretty) {
  using T = Value::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary: out += "null"; return;
    case T::boolean: write_bool(out, v.get<bool>()); return;
    case T::number_integer: append_integer(out, v.get<int64_t>()); return;
    case T::number_unsigned: append_integer(out, v.get<uint64_t>()); return;
    case T::number_float: write_double(out, v.get<double>()); return;
    case T::string: write_string(out, v.get_ref<const std::string&>()); return;
    case T::array:
    case T::object: write_container(out, v, level, pretty); return;
  }
}

}  // namespace

void write_value(std::string& out, const Value& v) { write_value_at(out, v, 0, false); }

void write_value_indented(std::string& out, const Value& v, int level) { write_value_at(out, v, level, true); }

}  // namespace tallo::json
