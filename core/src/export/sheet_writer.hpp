#pragma once
// Thin layer over libxlsxwriter shared by the three sheets: the cell styles
// (created once each and cached), typed cell writes that keep every text
// valid UTF-8 and every date inside the workbook's calendar, and the
// translation of the writer's error codes into French texts.
#include <xlsxwriter.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallo/records.hpp"

namespace tallo::xlsx_export::detail {

inline constexpr lxw_color_t kHeaderFill = 0x26445F;
inline constexpr lxw_color_t kHeaderFont = 0xFFFFFF;
inline constexpr lxw_color_t kBorderColour = 0xE3E8ED;
inline constexpr const char* kNumberFormat = "#,##0.00";
inline constexpr const char* kDateFormat = "dd/mm/yyyy";
inline constexpr const char* kEuroFormat = "#,##0.00 \"€\"";

struct StatusStyle {
  const char* label;
  lxw_color_t fill;
  lxw_color_t font;
};
// Indexed by MatchStatus: ok, warn, bad, none.
inline constexpr std::array<StatusStyle, 4> kStatus{{
    {"Rapproché", 0xE2F6EE, 0x1D7357},
    {"À vérifier", 0xFCF0DC, 0x8A560B},
    {"Sans facture", 0xFCE6E2, 0xA62E1C},
    {"Ignoré", 0xE8EEF3, 0x3E5D78},
}};
inline const StatusStyle& status_style(MatchStatus s) { return kStatus[static_cast<size_t>(s)]; }

// Throws CoreError::xlsx with the French text of a writer error (no-op on success).
void check(lxw_error err);
std::string error_text(lxw_error err);

// The workbook serial number of a date (1900 date system, with the phantom
// 29 February 1900 that spreadsheets count), or none when the workbook cannot
// hold the date: before 1900, after 9999 or not a calendar date.
std::optional<double> excel_serial(Date d);

// Appends `text` to `out`, each byte that does not belong to a well-formed
// UTF-8 sequence (and each NUL, which would cut the C string) replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);

// What a cell format adds to `cell_format`.
enum class NumKind { Text, Number, Date, Euro };

// The workbook's formats, each created on first use and then reused.
class Styles {
 public:
  explicit Styles(lxw_workbook* wb) : wb_(wb) {}

  // Bold white on 26445F, vertically centred: the header rows.
  lxw_format* header();
  // `cell_format`: thin E3E8ED bottom border, the fill of `fill_of` when given,
  // plus the number format of `kind`.
  lxw_format* cell(std::optional<MatchStatus> fill_of, NumKind kind);
  // `cell_format` with the status fill, bold, in the status font colour.
  lxw_format* status_label(MatchStatus s);
  lxw_format* summary_title();
  lxw_format* table_header();

 private:
  lxw_format* add();

  lxw_workbook* wb_;
  lxw_format* header_ = nullptr;
  lxw_format* title_ = nullptr;
  lxw_format* table_header_ = nullptr;
  std::array<std::array<lxw_format*, 4>, 5> cells_{};  // [no fill, ok, warn, bad, none][kind]
  std::array<lxw_format*, 4> labels_{};
};

class Sheet {
 public:
  Sheet(lxw_workbook* wb, const char* name);

  // Text cell; an empty text becomes a blank cell with the same format (the
  // writer cannot store an empty string). With no format, nothing is written.
  void text(uint32_t row, uint16_t col, std::string_view text, lxw_format* fmt);
  void number(uint32_t row, uint16_t col, double value, lxw_format* fmt);
  // Date cell; returns false (writing nothing) when the workbook cannot hold the date.
  bool date(uint32_t row, uint16_t col, Date d, lxw_format* fmt);
  void blank(uint32_t row, uint16_t col, lxw_format* fmt);
  void width(uint16_t col, double chars);

  // `write_header_row`: titles in row 0 with their widths, row 0 of 29 pixels,
  // panes frozen below it.
  void header_row(Styles& styles, const std::vector<std::pair<std::string, double>>& columns);
  void autofilter(uint32_t last_row, uint16_t last_col);

 private:
  lxw_worksheet* ws_;
  std::string buf_;
};

// Largest row and column indexes of a sheet.
inline constexpr uint64_t kMaxRow = 1048575;
inline constexpr uint64_t kMaxCol = 16383;
// Checked narrowing of a row or column index: past the sheet's limits is the
// writer's out-of-range error.
uint32_t row_index(uint64_t row);
uint16_t col_index(uint64_t col);

// Results by operation id and invoices by invoice id; a later entry
// replaces an earlier one with the same id.
struct Lookup {
  std::unordered_map<std::string_view, const OpResult*> results;
  std::unordered_map<std::string_view, const Invoice*> invoices;
  Lookup(const Session& session, const Reconciliation& rec);
};

inline const std::string& invoice_supplier_text(const Invoice& inv) { return inv.supplier; }
inline const std::string& invoice_num_text(const Invoice& inv) { return inv.num; }
// "05/10/2026".
std::string invoice_date_text(const Invoice& inv);
// The invoices of the unpaid ids, in their order; an id naming no invoice is left out.
std::vector<const Invoice*> collect_unpaid_invoices(const std::vector<std::string>& unpaid, const Lookup& lookup);

// Writers of the three sheets, in workbook order.
void write_statement_sheet(lxw_workbook* wb, Styles& styles, const Session& session, const Lookup& lookup);
void write_unpaid_sheet(lxw_workbook* wb, Styles& styles, const Reconciliation& rec, const Lookup& lookup);
void write_summary_sheet(lxw_workbook* wb, Styles& styles, const Session& session, const Reconciliation& rec,
                         const std::tm& local_now);

}  // namespace tallo::xlsx_export::detail
