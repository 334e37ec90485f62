#pragma once
// Reading statements and invoice lists: cell texts, dates and amounts, header
// and column detection, record building, bank and period detection, the file
// preview and the built-in example data.
//
// Nothing here throws except `preview`, which fails only with the CoreError of
// reading the file (`read_rows`, in tallo/import/read.hpp). Column indexes and
// header rows of a mapping are user input: an index past the rows or a row's
// cells reads as an empty cell.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/decimal.hpp"
#include "tallo/import/cell.hpp"
#include "tallo/import/dates.hpp"
#include "tallo/import/read.hpp"
#include "tallo/json.hpp"
#include "tallo/records.hpp"

namespace tallo::import {

// ---------------------------------------------------------------- cells
// Display text: texts trimmed of Unicode white space, whole numbers as
// (saturated) 64-bit integers, other numbers in their shortest fixed-notation
// form ("NaN", "inf", "-inf"), dates as dd/mm/yyyy, empty cells as "".
std::string cell_text(const Cell& c);
// Texts through parse_date_text, numbers through excel_serial_date (both in
// tallo/import/dates.hpp), dates as they are.
std::optional<Date> cell_date(const Cell& c);

// ---------------------------------------------------------------- amounts
// French or English amount text ("1 234,56 €", "(12,50)", "1,234.56",
// "1.5e3") to a decimal; more than two fraction digits are rounded half to
// even to two, fewer are kept as written. None when nothing readable is there.
std::optional<Decimal> parse_amount(std::string_view text);
// Text cells through parse_amount (untrimmed text); number cells from their
// exact binary value, rounded as above; empty and date cells give none.
std::optional<Decimal> cell_amount(const Cell& c);

// ---------------------------------------------------------------- headers and columns
inline constexpr size_t kHeaderSearchRows = 25;

// normalize_text(cell_text) of every cell of the row; empty list past the end.
std::vector<std::string> normalized_row_texts(const Rows& rows, uint64_t row);
bool is_supplier_header(std::string_view norm);
bool is_amount_header(std::string_view norm);
std::optional<StatementMapping> detect_statement_mapping(const Rows& rows);
std::optional<InvoiceMapping> detect_invoice_mapping(const Rows& rows);
// Invoices when a supplier title stands in the first 25 rows, else Statement.
FileKind detect_file_kind(const Rows& rows);
// Non-empty normalised header texts joined by "|"; "" past the end.
std::string header_fingerprint(const Rows& rows, uint64_t header_row);
// cell_text of every cell, empty texts kept.
std::vector<std::string> row_texts(const Row& row);
// cell_text of every cell of the row, trailing empty texts removed; empty past the end.
std::vector<std::string> header_texts(const Rows& rows, uint64_t row);

// ---------------------------------------------------------------- records
// Operations ("o0", "o1", …) of the data rows below the header row, in row
// order; empty when date, label and (debit or amount) are not all mapped.
std::vector<Operation> parse_operations(const Rows& rows, const StatementMapping& mapping);
// Invoices ("f0", "f1", …); empty when date and amount are not both mapped.
std::vector<Invoice> parse_invoices(const Rows& rows, const InvoiceMapping& mapping);
// How many records the two above would make, without making them (far cheaper:
// no label is normalised).
size_t count_operations(const Rows& rows, const StatementMapping& mapping);
size_t count_invoices(const Rows& rows, const InvoiceMapping& mapping);

// ---------------------------------------------------------------- bank and period
struct KnownBank {
  std::string_view pattern;  // normalised words
  std::string_view name;     // display name
};
extern const std::array<KnownBank, 12> KNOWN_BANKS;
inline constexpr std::string_view kDefaultBank = "Banque";
extern const std::array<std::string_view, 12> MONTH_NAMES;  // "Janvier" … "Décembre"

// Bank display name from the file name and the first 8 rows; never empty.
std::string detect_bank(std::string_view file_name, const Rows& rows);
// Earliest and latest date, labelled with the month holding most dates
// (ties: the earliest month); none for no dates.
std::optional<Period> period_of_dates(const std::vector<Date>& dates);

// ---------------------------------------------------------------- preview
inline constexpr std::string_view kWarnStatementNoHeader =
    "Ligne d'en-tête introuvable : choisissez les colonnes Date, Libellé et Débit/Crédit ou Montant.";
inline constexpr std::string_view kWarnStatementColumns =
    "Certaines colonnes n'ont pas été reconnues. Choisissez-les ci-dessous.";
inline constexpr std::string_view kWarnInvoicesNoHeader =
    "Ligne d'en-tête introuvable : choisissez les colonnes Date, Fournisseur et Montant TTC.";
inline constexpr std::string_view kWarnInvoicesColumns =
    "Il faut au moins la date et le montant TTC de chaque facture.";

struct FilePreview {
  std::string path;
  std::string fileName;
  uint64_t size = 0;
  FileKind kind = FileKind::Statement;
  std::optional<std::string> bank;             // statements only
  std::vector<std::string> headers;
  std::string fingerprint;
  std::optional<StatementMapping> statementMapping;  // statements only
  std::optional<InvoiceMapping> invoiceMapping;      // invoice lists only
  uint64_t count = 0;
  std::optional<Period> period;
  std::vector<json::Value> sample;             // at most 4 records, generic JSON objects
  std::optional<std::string> warning;
};
// Compact JSON object, keys in field order, absent optionals as null.
void write_json(std::string& out, const FilePreview& p);

// Reads the file once (read_rows) and previews it. Throws the CoreError of
// reading; nothing else fails. Only the mapping of the kind used is looked at.
FilePreview preview(const std::filesystem::path& path, std::optional<FileKind> kind = std::nullopt,
                    std::optional<StatementMapping> statement_mapping = std::nullopt,
                    std::optional<InvoiceMapping> invoice_mapping = std::nullopt);
// The same on rows already read; path, fileName and size are left for the
// caller (fileName is used only for the bank). Never throws.
FilePreview preview_rows(const Rows& rows, std::string_view file_name, std::optional<FileKind> kind = std::nullopt,
                         std::optional<StatementMapping> statement_mapping = std::nullopt,
                         std::optional<InvoiceMapping> invoice_mapping = std::nullopt);

// ---------------------------------------------------------------- example session
// One month (October 2026) of a statement (33 rows) and of its purchase
// invoices (24 rows), all text cells, built anew on each call.
Rows sample_statement_rows();
Rows sample_invoice_rows();

}  // namespace tallo::import
