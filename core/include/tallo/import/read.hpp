#pragma once
// Reading a statement or an invoice list into rows of cells.
//
// Workbooks (xlsx, xlsm, xlsb, xls, ods): the first sheet only; the cell at
// row r, column c of the result is the sheet cell at 0-based (r, c); rows
// above the used range are present with no cells, columns left of it are
// Cell::Empty. Delimited text (csv, txt): one row per record, every field a
// Cell::Text, or Cell::Empty when blank once trimmed.
#include <filesystem>
#include <string>
#include <string_view>

#include "tallo/error.hpp"
#include "tallo/import/cell.hpp"

namespace tallo::import {

// Reads the file named by `path`; the format is chosen by its extension (case
// ignored). Throws CoreError: UnsupportedFormat (unknown or missing
// extension), Excel (a workbook that cannot be read, "aucune feuille", too
// many cells), Io (a delimited file that cannot be read), Csv.
Rows read_rows(const std::filesystem::path& path);

// One field of a delimited record: Cell::Empty when only white space (Unicode
// White_Space) remains after trimming, else Cell::Text holding it unchanged.
Cell csv_field_cell(std::string_view field);

// File bytes to UTF-8 text; never fails. A leading UTF-8 byte-order mark is
// dropped and the rest decoded as UTF-8 (bad bytes become U+FFFD); otherwise
// valid UTF-8 stays as is, FF FE / FE FF start UTF-16LE / UTF-16BE, and
// anything else is windows-1252 (every byte maps to a character).
std::string decode_text(std::string_view bytes);

// ';', ',' or '\t': the candidate counted most often in the first five lines
// (quotes not considered); ties go to the earlier of ; , TAB, and ';' when
// none occurs.
char choose_delimiter(std::string_view text);

// Most cells a workbook's first sheet may materialise (rows above the used
// range count as one cell each); more fails with CoreError::Excel.
inline constexpr std::size_t kMaxSheetCells = 25'000'000;

}  // namespace tallo::import
