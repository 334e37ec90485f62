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
// ignored). Only a regular file is read, and opening it never blocks. Throws
// CoreError: UnsupportedFormat (unknown or missing extension), Excel (a
// workbook that cannot be read, "aucune feuille", past a limit below), Io (a
// delimited file that cannot be read), Csv (a delimited file past a limit);
// running out of memory gives Excel or Csv "mémoire insuffisante".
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

// Limits far beyond any real statement or invoice list, so that no file can
// make a read fill the memory or run for minutes. Past one, the read fails
// with a French error that names the limit: CoreError::Excel for workbooks,
// CoreError::Csv for delimited text, and for the file's size and type the
// error of a file that cannot be opened (Excel for workbooks, Io for text).
//
// Size of the file itself, checked before anything is read.
inline constexpr uint64_t kMaxInputBytes = uint64_t(64) << 20;
// Cells a first sheet, or a delimited file, may materialise (rows above the
// used range, and each row of a delimited file, count as one cell each).
inline constexpr std::size_t kMaxSheetCells = 10'000'000;
// Columns of one row: the most that Excel and LibreOffice allow. Every later
// step works row by row, so a row of millions of cells would cost it dearly.
inline constexpr std::size_t kMaxColumns = 16'384;
// Text of one cell, and text of all cells together: a text that a workbook
// shares among cells is held once, but counts in every cell that shows it,
// since the later steps copy it for each.
inline constexpr std::size_t kMaxCellTextBytes = std::size_t(128) << 10;
inline constexpr uint64_t kMaxTextBytes = uint64_t(64) << 20;

}  // namespace tallo::import
