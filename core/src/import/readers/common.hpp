#pragma once
// Pieces shared by the workbook readers: the sheet builder that lays cells
// out by position under a cell cap, number-format classification, the
// text decoders, and the French error helper.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/error.hpp"
#include "tallo/import/cell.hpp"
#include "tallo/input_file.hpp"
#include "tallo/utf8.hpp"

namespace tallo::import::detail {

[[noreturn]] void fail(std::string message);  // CoreError::Excel

// The French texts of the read limits (read.hpp), for both kinds of file.
[[noreturn]] void too_wide(CoreError::Kind kind);
[[noreturn]] void cell_text_too_long(CoreError::Kind kind);
[[noreturn]] void too_much_text(CoreError::Kind kind);
// Appends to the text of a cell being read, within kMaxCellTextBytes.
void append_cell_text(std::string& text, std::string_view more, CoreError::Kind kind = CoreError::Kind::Excel);
// A text for a cell that may come from anywhere in a workbook part (a shared
// string, a record), checked against kMaxCellTextBytes.
CellText workbook_text(std::string_view s);

// Collects the cells of one sheet by position. Every put cell holds a value
// (an error value or an unreadable date too: it widens the used range even
// though it ends as Cell::Empty). finish() lays out the used range: rows
// above it with no cells, every row of it padded to the same width.
class SheetBuilder {
 public:
  void put(uint64_t row, uint64_t col, Cell cell);
  // Fails now if cells in rows [first_row..last_row] up to column last_col
  // would take the sheet past the cell cap, or `text_bytes` more text past
  // the text cap (before a repeat is expanded).
  void check_extent(uint64_t first_row, uint64_t last_row, uint64_t last_col) const;
  void check_text(uint64_t text_bytes) const;
  Rows finish();

 private:
  [[noreturn]] void too_big(uint64_t rows, uint64_t cols) const;
  Rows rows_;
  uint64_t min_row_ = UINT64_MAX, max_row_ = 0, min_col_ = UINT64_MAX, max_col_ = 0;
  uint64_t text_bytes_ = 0;
  std::size_t width_hint_ = 0;
};

// A workbook's shared strings, each held once whatever the number of cells
// that show it. Each entry within kMaxCellTextBytes; all of them together
// within kMaxTextBytes.
class SharedStrings {
 public:
  void add(std::string_view s);
  std::size_t size() const { return strings_.size(); }
  const CellText& operator[](std::size_t i) const { return strings_[i]; }

 private:
  std::vector<CellText> strings_;
  uint64_t bytes_ = 0;
};

// What a cell's number format says its number is.
enum class NumFmt : uint8_t { Plain, Date, Duration };
NumFmt builtin_format(uint32_t id);
NumFmt classify_format_code(std::string_view code);

// Number format of each cell style (cell XF) index.
struct StyleFormats {
  std::vector<NumFmt> by_xf;
  NumFmt of(uint64_t xf) const { return xf < by_xf.size() ? by_xf[xf] : NumFmt::Plain; }
};

// Number under a number format -> Cell. Dates take the workbook's date
// system into account; durations (elapsed [h]) do not, they are not dates.
Cell number_cell(double value, NumFmt fmt, bool date1904);
// ISO 8601 date text (OpenDocument, xlsx t="d"): a Date, or the text itself.
Cell iso_date_cell(std::string_view text);

// Text helpers.
char32_t cp1252_char(unsigned char b);
char32_t macroman_char(unsigned char b);
// 8-bit text of a legacy workbook in its code page (1252, 10000 MacRoman; any
// other single-byte page is read as 1252).
std::string decode_codepage(std::string_view bytes, uint16_t codepage);
// UTF-16LE code units (2 bytes each) to UTF-8; lone surrogates -> U+FFFD.
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units);
// Excel's _xHHHH_ escapes (UTF-16 code units) in OOXML strings.
void unescape_ooxml(std::string& s);

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
double le_double(const unsigned char* p);
// Excel's RK number (xls and xlsb).
double rk_number(uint32_t rk);

// A workbook opened by one of the readers.
class Workbook {
 public:
  virtual ~Workbook() = default;
  // The first sheet's rows; none when the workbook has no sheet at all.
  virtual std::optional<Rows> read_first_sheet() = 0;
};

// Each reads the open file from its start; none keeps the file beyond the
// workbook's life.
std::unique_ptr<Workbook> open_ooxml(const InputFile& file);  // xlsx, xlsm
std::unique_ptr<Workbook> open_xlsb(const InputFile& file);
std::unique_ptr<Workbook> open_xls(const InputFile& file);
std::unique_ptr<Workbook> open_ods(const InputFile& file);

// Delimited text (already decoded) to rows, within the cell and text limits
// of read.hpp (CoreError::Csv past them).
Rows parse_csv(std::string_view text, char delimiter);

// read_rows on a file already open, its format named by `ext` (as written).
Rows read_open_file(const InputFile& file, const std::string& ext);

}  // namespace tallo::import::detail
