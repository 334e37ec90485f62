// Delimited text: decoding, delimiter choice and the CSV records.
#include <algorithm>
#include <cstring>

#include "import/readers/common.hpp"
#include "tallo/import/read.hpp"
#include "tallo/unicode_text.hpp"

namespace tallo::import {

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? char32_t((p[2 * i] << 8) | p[2 * i + 1]) : char32_t(p[2 * i] | (p[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    // A lead surrogate cut off by the end of the bytes, odd byte or not, is
    // one malformed sequence: one U+FFFD.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 == n) {
      out += utf8::kReplacement;
      return out;
    }
    if (u >= 0xD800 && u < 0xDC00) {
      char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (u >= 0xD800 && u < 0xE000) ? char32_t(0xFFFD) : u);
  }
  if (bytes.size() % 2) out += utf8::kReplacement;
  return out;
}

std::string decode_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16 + 16);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Copy the run of ASCII bytes in one go.
    const char* run = p;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, p);
    if (p < end) utf8::append(out, detail::cp1252_char(static_cast<unsigned char>(*p++)));
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string decode_text(std::string_view bytes) {
  // A UTF-8 byte-order mark declares the encoding: stray bad bytes become
  // U+FFFD instead of turning the whole file into windows-1252 mojibake.
  if (starts_with(bytes, "\xEF\xBB\xBF")) {
    std::string_view rest = bytes.substr(3);
    if (utf8::is_valid(rest)) return std::string(rest);
    // Not valid as a whole: a second mark right after the first goes too.
    if (starts_with(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
    return utf8::to_valid(rest);
  }
  if (utf8::is_valid(bytes)) return std::string(bytes);
  if (starts_with(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_cp1252(bytes);
}

char choose_delimiter(std::string_view text) {
  std::size_t semicolons = 0, commas = 0, tabs = 0, lines = 0;
  for (char c : text) {
    if (c == '\n') {
      if (++lines == 5) break;
    } else if (c == ';') {
      ++semicolons;
    } else if (c == ',') {
      ++commas;
    } else if (c == '\t') {
      ++tabs;
    }
  }
  if (commas > semicolons && commas >= tabs) return ',';
  if (tabs > semicolons && tabs > commas) return '\t';
  return ';';
}

Cell csv_field_cell(std::string_view field) {
  if (field.empty()) return Cell::empty();
  unsigned char first = static_cast<unsigned char>(field[0]);
  bool surely_text = first > 0x20 && first < 0x80;
  if (!surely_text && trim_white_space(field).empty()) return Cell::empty();
  return Cell::of_text(field);
}

namespace detail {

namespace {

// Room for one record per line end at most: spares the reallocations of a
// long file. Each record counts at least two cells against the cap: itself
// and a field.
std::size_t records_at_most(const char* p, const char* end) {
  std::size_t lf = 0, cr = 0;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', std::size_t(end - q)))); ++q) ++lf;
  if (lf == 0)
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\r', std::size_t(end - q)))); ++q) ++cr;
  return std::min(std::max(lf, cr) + 1, kMaxSheetCells / 2);
}

// Every row and every field counts against the cell cap, every field's text
// against the text caps, before it is made.
class CsvBudget {
 public:
  void count(std::size_t field_bytes) {
    if (++cells_ > kMaxSheetCells)
      throw CoreError::csv("le fichier contient plus de " + std::to_string(kMaxSheetCells) +
                           " cellules, au-delà de la limite");
    if (field_bytes > kMaxCellTextBytes) cell_text_too_long(CoreError::Kind::Csv);
    text_bytes_ += field_bytes;
    if (text_bytes_ > kMaxTextBytes) too_much_text(CoreError::Kind::Csv);
  }

 private:
  std::size_t cells_ = 0;
  uint64_t text_bytes_ = 0;
};

// The quoted field that starts at `p` (its opening quote), into `quoted`:
// doubled quotes inside it made single, the characters after its closing
// quote up to a byte of `stop` kept as written; unterminated, it runs to the
// end of the text. Gives where the field ends.
const char* read_quoted(const char* p, const char* end, const bool (&stop)[256], std::string& quoted) {
  quoted.clear();
  ++p;
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
    if (!q) {
      quoted.append(p, end);
      return end;
    }
    quoted.append(p, q);
    p = q + 1;
    if (p < end && *p == '"') {
      quoted.push_back('"');
      ++p;
      continue;
    }
    break;
  }
  while (p < end && !stop[static_cast<unsigned char>(*p)]) quoted.push_back(*p++);
  return p;
}

}  // namespace

// Quoting with '"', doubled quotes inside quoted fields, records ending at
// CR LF, LF or CR, empty lines skipped, flexible record lengths, no trimming.
// A quote opens a quoted field only at the start of a field; after the
// closing quote, characters up to the delimiter are kept as written.
Rows parse_csv(std::string_view text, char delim) {
  // Bytes that end an unquoted field.
  bool stop[256] = {};
  stop[static_cast<unsigned char>(delim)] = stop[size_t{'\n'}] = stop[size_t{'\r'}] = true;
  Rows rows;
  const char* p = text.data();
  const char* const end = p + text.size();
  rows.reserve(records_at_most(p, end));
  CsvBudget budget;
  std::string quoted;
  std::size_t width = 0;
  while (p < end) {
    if (*p == '\n' || *p == '\r') {  // an empty line: no record
      ++p;
      continue;
    }
    budget.count(0);
    Row row;
    row.reserve(width);
    for (;;) {  // one field per turn
      std::string_view field;
      if (p < end && *p == '"') {
        p = read_quoted(p, end, stop, quoted);
        field = quoted;
      } else {
        const char* start = p;
        while (p < end && !stop[static_cast<unsigned char>(*p)]) ++p;
        field = std::string_view(start, std::size_t(p - start));
      }
      budget.count(field.size());
      if (row.size() == kMaxColumns) too_wide(CoreError::Kind::Csv);
      row.push_back(csv_field_cell(field));
      if (p < end && *p == delim) {
        ++p;
        continue;
      }
      break;  // end of record: a line end or the end of the text
    }
    if (p < end && *p == '\r') {
      ++p;
      if (p < end && *p == '\n') ++p;
    } else if (p < end && *p == '\n') {
      ++p;
    }
    width = row.size();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace detail
}  // namespace tallo::import
