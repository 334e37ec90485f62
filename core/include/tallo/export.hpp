#pragma once
// The Excel workbook of one reconciled session: the statement with the
// reconciliation columns, the invoices left without payment, and a summary.
//
// Namespace `tallo::xlsx_export` (`export` is a C++ keyword).
#include <ctime>
#include <string>
#include <string_view>

#include "tallo/records.hpp"

namespace tallo::xlsx_export {

// Sheet names, in workbook order.
inline constexpr std::string_view kStatementSheet = "Relevé rapproché";
inline constexpr std::string_view kUnpaidSheet = "Factures sans paiement";
inline constexpr std::string_view kSummarySheet = "Synthèse";

// Writes `session` and its match result `rec` as an .xlsx workbook at `path`,
// replacing any file there. The workbook is first written to a temporary file
// in the same folder and renamed over `path` only once complete, so a failed
// export leaves a previous file at `path` untouched.
// Throws CoreError (Kind::Xlsx, French text) on any failure of the writer or
// of the save. The summary's export stamp is the current local time.
void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec);

// Same, with the export stamp's local date and time given (for tests).
void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec,
                     const std::tm& local_now);

// "03/11/2026 à 09:05": day/month/year, " à ", hour:minute.
std::string export_stamp(const std::tm& local_time);

// The summary's window line: "Fenêtre de dates : J à J+4 · tolérance 0,01 €".
// `before` is negated without overflow for every int64 value.
std::string window_text(const Settings& settings);

// Width of a statement column that has no role, from its title:
// 4 + code points of the title, clamped to 10..30.
double title_width(std::string_view title);

}  // namespace tallo::xlsx_export
