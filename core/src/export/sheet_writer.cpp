/*
 * Puts values into workbook cells through libxlsxwriter, and turns each error code the writer
 * returns into a CoreError that ends the export. Text is made valid UTF-8 and dates become serial
 * numbers before they reach a worksheet. Styles builds formats on demand and hands back the same
 * pointers afterwards, while Lookup indexes the results and invoices by id. Formats and worksheets
 * belong to the workbook, and the lookup borrows from the session and the reconciliation, so all
 * of these must outlive their use here.
 */
#include "export/sheet_writer.hpp"

#include <chrono>
#include <cstdio>

#include "tallo/error.hpp"
#include "tallo/utf8.hpp"

namespace tallo::xlsx_export::detail {

std::string error_text(lxw_error err) {
  switch (err) {
    case LXW_NO_ERROR:
      return {};
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
      return "mémoire insuffisante";
    case LXW_ERROR_CREATING_XLSX_FILE:
      return "impossible de créer le fichier du classeur";
    case LXW_ERROR_CREATING_TMPFILE:
      return "impossible de créer les fichiers temporaires du classeur";
    case LXW_ERROR_READING_TMPFILE:
      return "impossible de relire les fichiers temporaires du classeur";
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      return "échec de la compression du classeur (disque plein ou fichier inaccessible)";
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
      return "un texte dépasse la longueur maximale d'une cellule (32 767 caractères)";
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
      return "ligne ou colonne hors des limites d'une feuille (1 048 576 lignes, 16 384 colonnes)";
    default:
      return "erreur de l'écriture du classeur (code " + std::to_string(static_cast<int>(err)) + ")";
  }
}

void check(lxw_error err) {
  if (err != LXW_NO_ERROR) throw CoreError::xlsx(error_text(err));
}

std::optional<double> excel_serial(Date d) {
  using namespace std::chrono;
  // Tested before the conversion below, because sys_days would turn 31 February into a day of
  // March instead of refusing it.
  if (!d.ok()) return std::nullopt;
  int y = static_cast<int>(d.year());
  if (y < 1900 || y > 9999) return std::nullopt;
  // Day 0 is 31 December 1899, so 1 January 1900 gives 1 and 28 February gives 59. 1 March gives
  // 60, which the next line moves to 61, leaving 60 to the phantom day.
  int64_t days = (sys_days(d) - sys_days(year(1899) / December / 31)).count();
  if (days >= 60) ++days;  // spreadsheets count a 29 February 1900
  return static_cast<double>(days);
}

void append_valid_utf8(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    // Extends j over a run of good sequences so that they are copied in one append. NUL needs its
    // own test, since sequence() accepts it as a one-byte character.
    for (int len; j < s.size() && s[j] != '\0' && (len = utf8::sequence(s, j)) > 0;) j += static_cast<size_t>(len);
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    // Each bad byte (and each NUL) gets its own U+FFFD, unlike
    // utf8::append_valid, which replaces a whole ill-formed sequence by one:
    // exported cells keep the form they have always had.
    out += utf8::kReplacement;
    // Steps one byte, whatever length sequence() reported: E2 82 followed by "A" gives two U+FFFD
    // and then "A".
    i = j + 1;
  }
}

// ---------------------------------------------------------------- styles

lxw_format* Styles::add() {
  // The workbook owns the format and frees it with itself, so Styles releases nothing.
  lxw_format* f = workbook_add_format(wb_);
  if (f == nullptr) check(LXW_ERROR_MEMORY_MALLOC_FAILED);
  return f;
}

lxw_format* Styles::header() {
  if (header_ == nullptr) {
    header_ = add();
    format_set_bold(header_);
    format_set_font_color(header_, kHeaderFont);
    format_set_pattern(header_, LXW_PATTERN_SOLID);
    format_set_bg_color(header_, kHeaderFill);
    format_set_align(header_, LXW_ALIGN_VERTICAL_CENTER);
  }
  return header_;
}

lxw_format* Styles::cell(std::optional<MatchStatus> fill_of, NumKind kind) {
  // Slot 0 is for cells without a fill, and a status takes its index plus one: warn, index 1, uses
  // slot 2.
  size_t slot = fill_of ? static_cast<size_t>(*fill_of) + 1 : 0;
  // A reference into the cache, so that assigning f below also stores the new format for later
  // calls.
  lxw_format*& f = cells_[slot][static_cast<size_t>(kind)];
  if (f == nullptr) {
    f = add();
    format_set_bottom(f, LXW_BORDER_THIN);
    format_set_bottom_color(f, kBorderColour);
    if (fill_of) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, status_style(*fill_of).fill);
    }
    switch (kind) {
      case NumKind::Text: break;
      case NumKind::Number: format_set_num_format(f, kNumberFormat); break;
      case NumKind::Date: format_set_num_format(f, kDateFormat); break;
      case NumKind::Euro: format_set_num_format(f, kEuroFormat); break;
    }
  }
  return f;
}

lxw_format* Styles::status_label(MatchStatus s) {
  lxw_format*& f = labels_[static_cast<size_t>(s)];
  if (f == nullptr) {
    f = add();
    format_set_bottom(f, LXW_BORDER_THIN);
    format_set_bottom_color(f, kBorderColour);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, status_style(s).fill);
    format_set_bold(f);
    format_set_font_color(f, status_style(s).font);
  }
  return f;
}

lxw_format* Styles::summary_title() {
  if (title_ == nullptr) {
    title_ = add();
    format_set_bold(title_);
    format_set_font_size(title_, 14);
    format_set_font_color(title_, kHeaderFill);
  }
  return title_;
}

lxw_format* Styles::table_header() {
  if (table_header_ == nullptr) {
    table_header_ = add();
    format_set_bold(table_header_);
  }
  return table_header_;
}

// ---------------------------------------------------------------- sheets

uint32_t row_index(uint64_t row) {
  // Compared in 64 bits before narrowing; otherwise row 4294967296 would wrap to 0 and overwrite
  // the header.
  if (row > kMaxRow) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  return static_cast<uint32_t>(row);
}

uint16_t col_index(uint64_t col) {
  if (col > kMaxCol) check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  return static_cast<uint16_t>(col);
}

Sheet::Sheet(lxw_workbook* wb, const char* name) : ws_(workbook_add_worksheet(wb, name)) {
  if (ws_ == nullptr) check(LXW_ERROR_MEMORY_MALLOC_FAILED);
}

void Sheet::text(uint32_t row, uint16_t col, std::string_view text, lxw_format* fmt) {
  if (text.empty()) {
    if (fmt != nullptr) blank(row, col, fmt);
    return;
  }
  // The buffer is reused from cell to cell to save allocations; append_valid_utf8 only appends, so
  // it must be emptied first.
  buf_.clear();
  append_valid_utf8(buf_, text);
  check(worksheet_write_string(ws_, row, col, buf_.c_str(), fmt));
}

void Sheet::number(uint32_t row, uint16_t col, double value, lxw_format* fmt) {
  check(worksheet_write_number(ws_, row, col, value, fmt));
}

bool Sheet::date(uint32_t row, uint16_t col, Date d, lxw_format* fmt) {
  std::optional<double> serial = excel_serial(d);
  // Not even the format is written here, so a caller wanting the cell's border or fill must write
  // the cell another way.
  if (!serial) return false;
  // A date cell is a serial number shown through a date format.
  number(row, col, *serial, fmt);
  return true;
}

void Sheet::blank(uint32_t row, uint16_t col, lxw_format* fmt) {
  check(worksheet_write_blank(ws_, row, col, fmt));
}

void Sheet::width(uint16_t col, double chars) { check(worksheet_set_column(ws_, col, col, chars, nullptr)); }

void Sheet::header_row(Styles& styles, const std::vector<std::pair<std::string, double>>& columns) {
  lxw_format* fmt = styles.header();
  for (size_t i = 0; i < columns.size(); ++i) {
    uint16_t col = col_index(i);
    text(0, col, columns[i].first, fmt);
    width(col, columns[i].second);
  }
  check(worksheet_set_row(ws_, 0, 21.75, nullptr));  // 29 pixels
  // Returns nothing to check, unlike the other writer calls here.
  worksheet_freeze_panes(ws_, 1, 0);
}

// The range starts at the header row, and both last indexes are zero-based and inclusive.
void Sheet::autofilter(uint32_t last_row, uint16_t last_col) {
  check(worksheet_autofilter(ws_, 0, 0, last_row, last_col));
}

// ---------------------------------------------------------------- lookups

Lookup::Lookup(const Session& session, const Reconciliation& rec) {
  results.reserve(rec.results.size());
  // Keys view the id strings and values point at the vector elements, so neither vector may change
  // or go away while the lookup is used. With a repeated id, the key still views the first entry's
  // string while the value points to the last.
  for (const OpResult& r : rec.results) results.insert_or_assign(std::string_view(r.opId), &r);
  invoices.reserve(session.invoices.size());
  for (const Invoice& inv : session.invoices) invoices.insert_or_assign(std::string_view(inv.id), &inv);
}

std::string invoice_date_text(const Invoice& inv) {
  char buf[32];
  // No validity check: an impossible date such as 31/02/2026 is printed as it stands, where
  // excel_serial would refuse it.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(inv.date.day()),
                static_cast<unsigned>(inv.date.month()), static_cast<int>(inv.date.year()));
  return buf;
}

std::vector<const Invoice*> collect_unpaid_invoices(const std::vector<std::string>& unpaid, const Lookup& lookup) {
  std::vector<const Invoice*> out;
  out.reserve(unpaid.size());
  // An id listed twice gives its invoice twice. The pointers are those of the lookup, into the
  // session's invoices.
  for (const std::string& id : unpaid) {
    auto it = lookup.invoices.find(id);
    if (it != lookup.invoices.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace tallo::xlsx_export::detail
