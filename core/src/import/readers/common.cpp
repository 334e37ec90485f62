/*
 * Turns raw workbook data into the cells and rows that the readers return, and enforces the size
 * limits on the way. Cells reach SheetBuilder::put by position; it checks the grown extent and the
 * running text total before storing, and finish() then pads the rows and gives them away, so it
 * ends the builder's use. Numbers pass through number_cell, which needs the NumFmt found earlier
 * from a format id or code. A limit passed ends the read with a CoreError carrying a French
 * message.
 */
#include "import/readers/common.hpp"

#include <algorithm>
#include <cstring>

#include "tallo/import/dates.hpp"
#include "tallo/import/read.hpp"
#include "tallo/input_file.hpp"

namespace tallo::import::detail {

void fail(std::string message) { throw CoreError::excel(std::move(message)); }

void too_wide(CoreError::Kind kind) {
  throw CoreError(kind, "une ligne compte plus de " + std::to_string(kMaxColumns) + " colonnes, au-delà de la limite");
}

void cell_text_too_long(CoreError::Kind kind) {
  throw CoreError(kind, "une cellule contient plus de " + describe_size(kMaxCellTextBytes) +
                            " de texte, au-delà de ce que ce fichier peut contenir");
}

void too_much_text(CoreError::Kind kind) {
  throw CoreError(kind, std::string(kind == CoreError::Kind::Excel ? "la première feuille" : "le fichier") +
                            " contient plus de " + describe_size(kMaxTextBytes) + " de texte, au-delà de la limite");
}

void append_cell_text(std::string& text, std::string_view more, CoreError::Kind kind) {
  // Written as a subtraction so that a huge `more` cannot overflow a sum. It relies on `text`
  // being within the cap already; otherwise the unsigned difference would wrap and let everything
  // through.
  if (more.size() > kMaxCellTextBytes - text.size()) cell_text_too_long(kind);
  text.append(more);
}

CellText workbook_text(std::string_view s) {
  if (s.size() > kMaxCellTextBytes) cell_text_too_long(CoreError::Kind::Excel);
  return CellText(s);
}

// ---------------------------------------------------------------- sheet builder

void SheetBuilder::too_big(uint64_t rows, uint64_t cols) const {
  fail("la première feuille est trop grande (" + std::to_string(rows) + " lignes sur " + std::to_string(cols) +
       " colonnes), au-delà de la limite de " + std::to_string(kMaxSheetCells) + " cellules");
}

// Works out the used range as it would be after the addition, without changing it. With rows 0 to
// 9 filled up to column 4, asking for row 99 gives height 100 and width 5, so 100 row slots plus
// 500 cells are held against kMaxSheetCells.
void SheetBuilder::check_extent(uint64_t first_row, uint64_t last_row, uint64_t last_col) const {
  if (last_col >= kMaxColumns) too_wide(CoreError::Kind::Excel);
  if (last_row >= kMaxSheetCells) too_big(last_row + 1, last_col + 1);
  uint64_t top = std::min(min_row_, first_row), bottom = min_row_ == UINT64_MAX ? last_row : std::max(max_row_, last_row);
  uint64_t right = min_row_ == UINT64_MAX ? last_col : std::max(max_col_, last_col);
  // Width counts from column 0, so empty columns on the left take up cells too, while height
  // starts at the first used row. The division in the test below avoids multiplying two numbers
  // whose product could overflow.
  uint64_t height = bottom - top + 1, width = right + 1;
  // What finish() lays out: one row per sheet row, cells over the used range.
  if (height > kMaxSheetCells / width || bottom + 1 + height * width > kMaxSheetCells) too_big(bottom + 1, width);
}

void SheetBuilder::check_text(uint64_t text_bytes) const {
  if (text_bytes > kMaxTextBytes - text_bytes_) too_much_text(CoreError::Kind::Excel);
}

void SheetBuilder::put(uint64_t row, uint64_t col, Cell cell) {
  // A cell inside the accepted range adds no cost, so only growth is checked. This must precede
  // the resize below, or a stray row number would allocate memory before being refused.
  if (row > max_row_ || row < min_row_ || col > max_col_ || min_row_ == UINT64_MAX) check_extent(row, row, col);
  if (!cell.text.empty()) {
    check_text(cell.text.size());
    text_bytes_ += cell.text.size();
  }
  if (row >= rows_.size()) rows_.resize(row + 1);
  Row& r = rows_[row];
  if (col >= r.size()) {
    if (r.empty() && width_hint_ > col) r.reserve(width_hint_);
    r.resize(col + 1);
  }
  r[col] = std::move(cell);
  if (row < min_row_) min_row_ = row;
  if (row > max_row_) max_row_ = row;
  if (col < min_col_) min_col_ = col;
  if (col > max_col_) max_col_ = col;
  if (col + 1 > width_hint_) width_hint_ = col + 1;
}

Rows SheetBuilder::finish() {
  if (min_row_ == UINT64_MAX) return {};
  const uint64_t width = max_col_ + 1;
  rows_.resize(max_row_ + 1);
  // With B3 as the only cell, rows 0 and 1 stay empty and row 2 gets two cells, the first of them
  // blank.
  for (uint64_t r = min_row_; r <= max_row_; ++r) rows_[r].resize(width);
  return std::move(rows_);
}

void SharedStrings::add(std::string_view s) {
  CellText text = workbook_text(s);
  // Counting the fixed size of each entry makes a table of countless empty strings reach the cap
  // as well.
  bytes_ += sizeof(CellText) + text.block_bytes();
  if (bytes_ > kMaxTextBytes)
    fail("table des chaînes partagées trop grande (plus de " + describe_size(kMaxTextBytes) + ")");
  strings_.push_back(std::move(text));
}

// ---------------------------------------------------------------- number formats

NumFmt builtin_format(uint32_t id) {
  // Tested before the ranges, because 46 also lies within 45 to 47 and would come out as a date.
  if (id == 46) return NumFmt::Duration;  // [h]:mm:ss
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
    return NumFmt::Date;
  return NumFmt::Plain;
}

// Scans the code for date letters outside literals. An elapsed field such as [h] settles the
// answer at once, whereas a plain date letter is only noted, since a later [h] would still win. So
// 0" days" and [Red]0.00 are Plain, dd/mm is Date and [hh]:mm is Duration.
NumFmt classify_format_code(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case '"': {  // quoted literal
        std::size_t end = code.find('"', i + 1);
        if (end == std::string_view::npos) return date ? NumFmt::Date : NumFmt::Plain;
        i = end;
        break;
      }
      case '\\':  // escaped character
      case '_':   // space the width of the next character
      case '*':   // fill with the next character
        // The next character is literal or padding and must not be taken for a date letter: 0\d
        // stays Plain.
        ++i;
        break;
      case '[': {
        std::size_t end = code.find(']', i + 1);
        if (end == std::string_view::npos) return date ? NumFmt::Date : NumFmt::Plain;
        std::string_view inside = code.substr(i + 1, end - i - 1);
        if (!inside.empty()) {
          char first = char(inside[0] | 0x20);
          bool elapsed = first == 'h' || first == 'm' || first == 's';
          for (char k : inside) elapsed = elapsed && char(k | 0x20) == first;
          if (elapsed) return NumFmt::Duration;
        }
        i = end;
        break;
      }
      default:
        switch (c | 0x20) {
          case 'd': case 'm': case 'y': case 'h': case 's': date = true; break;
          default: break;
        }
    }
  }
  return date ? NumFmt::Date : NumFmt::Plain;
}

Cell number_cell(double value, NumFmt fmt, bool date1904) {
  if (fmt == NumFmt::Plain) return Cell::of_number(value);
  // 1904 system: day 0 is 1 January 1904, 1462 days after the 1900 system's.
  if (fmt == NumFmt::Date && date1904) value += 1462;
  if (auto d = excel_serial_date(value)) return Cell::of_date(*d);
  return Cell::empty();
}

Cell iso_date_cell(std::string_view text) {
  if (auto d = parse_date_text(text)) return Cell::of_date(*d);
  return Cell::of_text(workbook_text(text));
}

// ---------------------------------------------------------------- text

namespace {
// windows-1252 bytes 0x80..0x9F; the five holes map to the C1 control of the
// same value, as in the WHATWG index (every byte maps to a character).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
}  // namespace

char32_t cp1252_char(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? char32_t(kCp1252High[b - 0x80]) : char32_t(b);
}

char32_t macroman_char(unsigned char b) { return b < 0x80 ? char32_t(b) : char32_t(kMacRoman[b - 0x80]); }

std::string decode_codepage(std::string_view bytes, uint16_t codepage) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) out.push_back(char(b));
    else utf8::append(out, codepage == 10000 ? macroman_char(b) : cp1252_char(b));
  }
  return out;
}

void append_utf16le(std::string& out, const unsigned char* p, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = le16(p + 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char32_t lo = le16(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step keeps the low half
        // from being read again.
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    utf8::append(out, u);
  }
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of an escape "_xHHHH_" at s[i], or -1.
int escape_at(const std::string& s, std::size_t i) {
  // The length test comes first since the caller may pass an index at the very end of the string,
  // right after another escape. "_x000D_" gives 13.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}
}  // namespace

// Decodes in one pass and never rescans its own output, which is how an escaped underscore
// protects the text after it: "_x005F_x0041_" becomes "_x0041_", not "A". A string with no "_x" is
// left untouched.
void unescape_ooxml(std::string& s) {
  std::size_t first = s.find("_x");
  if (first == std::string::npos) return;
  std::string out(s, 0, first);
  for (std::size_t i = first; i < s.size();) {
    int u = escape_at(s, i);
    if (u < 0) {
      out.push_back(s[i++]);
      continue;
    }
    i += 7;
    char32_t c = char32_t(u);
    if (c >= 0xD800 && c < 0xDC00) {
      int lo = escape_at(s, i);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
        i += 7;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c < 0xE000) {
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  s = std::move(out);
}

// The bits go through an integer, so the result does not depend on the host's byte order, and
// memcpy reinterprets them without breaking aliasing rules. Needs 8 readable bytes.
double le_double(const unsigned char* p) {
  uint64_t bits = le64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Bit 1 chooses a 30-bit signed integer over the top 30 bits of a double, and bit 0 divides by
// 100. So 49383, which is 12345 * 4 + 3, reads as 123.45, and 0x3FF00000 as 1.
double rk_number(uint32_t rk) {
  double v;
  if (rk & 2) {
    // The cast to signed comes before the shift so that negatives keep their sign: 0xFFFFFFFE
    // gives -1.
    v = double(int32_t(rk) >> 2);
  } else {
    uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

}  // namespace tallo::import::detail
