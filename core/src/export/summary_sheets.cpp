// The sheets "Factures sans paiement" and "Synthèse".
#include <cstdint>
#include <cstdio>
#include <limits>

#include "export/sheet_writer.hpp"
#include "tallo/display_formats.hpp"
#include "tallo/export.hpp"

namespace tallo::xlsx_export {

// std::tm counts months from 0 and years from 1900, hence the two additions: tm_mon 2 and tm_year
// 125 print as 03 and 2025.
std::string export_stamp(const std::tm& t) {
  char buf[64];
  // Five 32-bit ints of at most 11 characters, 7 bytes of separators ("à" takes two) and the final
  // zero make 63, so the text fits.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d à %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min);
  return buf;
}

// `before` counts days backwards, so its sign is flipped for the start of the window, while
// `after` is passed as it stands.
std::string window_text(const Settings& s) {
  // −before cannot be held for the smallest int64; its offset text is written directly.
  std::string start = s.before == std::numeric_limits<int64_t>::min() ? std::string("J+9223372036854775808")
                                                                      : format_day_offset(-s.before);
  return "Fenêtre de dates : " + start + " à " + format_day_offset(s.after) + " · tolérance " +
         format_amount(s.tolerance);
}

namespace detail {

void write_unpaid_sheet(lxw_workbook* wb, Styles& styles, const Reconciliation& rec, const Lookup& lookup) {
  Sheet sheet(wb, kUnpaidSheet.data());
  sheet.header_row(styles, {{"Date facture", 13}, {"N°", 16}, {"Fournisseur", 36}, {"Montant TTC", 14}});

  const std::vector<const Invoice*> invoices = collect_unpaid_invoices(rec.unpaid, lookup);
  // Computed ahead of the loop, so that the row count goes through row_index before the plain
  // casts below rely on it. Row 0 holds the titles: three invoices fill rows 1 to 3.
  const uint32_t last_row = row_index(invoices.size());
  // Every invoice here gets the same status, so one set of formats, fetched once, serves all rows.
  lxw_format* text_fmt = styles.cell(MatchStatus::Bad, NumKind::Text);
  lxw_format* date_fmt = styles.cell(MatchStatus::Bad, NumKind::Date);
  lxw_format* euro_fmt = styles.cell(MatchStatus::Bad, NumKind::Euro);
  for (size_t i = 0; i < invoices.size(); ++i) {
    const Invoice& inv = *invoices[i];
    const uint32_t row = static_cast<uint32_t>(i + 1);
    // When no date could be written, a blank cell still carries the row's format, so the coloured
    // line has no gap.
    if (!sheet.date(row, 0, inv.date, date_fmt)) sheet.blank(row, 0, text_fmt);
    sheet.text(row, 1, inv.num, text_fmt);
    sheet.text(row, 2, inv.supplier, text_fmt);
    sheet.number(row, 3, inv.amount.to_double(), euro_fmt);
  }
  // With no invoice there is only the title row, and no filter is set.
  if (!invoices.empty()) sheet.autofilter(last_row, 3);
}

// The layout is fixed: heading in rows 0 to 3, table titles in row 5, statuses in rows 6 to 9,
// totals from row 11. A fifth status would use up the blank row 10, and a sixth would collide with
// the totals.
void write_summary_sheet(lxw_workbook* wb, Styles& styles, const Session& session, const Reconciliation& rec,
                         const std::tm& local_now) {
  Sheet sheet(wb, kSummarySheet.data());
  sheet.width(0, 34);
  sheet.width(1, 16);
  sheet.width(2, 18);

  const Counts& c = rec.counts;
  sheet.text(0, 0, "Rapprochement · " + session.bank + " · " + session.title, styles.summary_title());
  sheet.text(1, 0, "Relevé : " + session.statementName, nullptr);
  sheet.text(2, 0, "Factures : " + session.invoicesName, nullptr);
  sheet.text(3, 0, window_text(session.settings), nullptr);

  lxw_format* th = styles.table_header();
  sheet.text(5, 0, "État", th);
  sheet.text(5, 1, "Débits", th);
  sheet.text(5, 2, "Montant", th);

  struct Line {
    const char* label;
    uint64_t count;
    std::string amount;
    MatchStatus status;
  };
  // Two statuses show no amount; their empty string still goes through the loop, so the third
  // column gets the same format on all four lines.
  const Line lines[] = {
      {"Rapprochés", c.ok, "", MatchStatus::Ok},
      {"À vérifier", c.warn, format_amount(c.warnAmount), MatchStatus::Warn},
      {"Sans facture", c.bad, format_amount(c.badAmount), MatchStatus::Bad},
      {"Pas de facture attendue", c.none, "", MatchStatus::None},
  };
  uint32_t row = 6;
  for (const Line& line : lines) {
    lxw_format* value_fmt = styles.cell(line.status, NumKind::Text);
    sheet.text(row, 0, line.label, styles.status_label(line.status));
    sheet.text(row, 1, std::to_string(line.count), value_fmt);
    sheet.text(row, 2, line.amount, value_fmt);
    ++row;
  }

  sheet.text(11, 0, "Débits justifiés : " + std::to_string(c.justifiedRate) + " %", nullptr);
  sheet.text(12, 0,
             "Factures sans paiement : " + std::to_string(c.unpaid) + " (" + format_amount(c.unpaidAmount) + ")",
             nullptr);
  sheet.text(13, 0, "Exporté le " + export_stamp(local_now), nullptr);
}

}  // namespace detail
}  // namespace tallo::xlsx_export
