// What the import dialog shows of one chosen file.
#include <string>
#include <utility>
#include <vector>

#include "import/build.hpp"
#include "tallo/import.hpp"
#include "tallo/json.hpp"

namespace tallo::import {

namespace {

// Beyond this many records the walk only collects dates, which keeps large files cheap to preview.
constexpr size_t kSampleSize = 4;

}  // namespace

// Decides the kind, settles on a mapping, walks the rows once, then derives headers, fingerprint,
// count and period. Missing headers or columns end in a warning and a preview with no records, not
// in an error.
FilePreview preview_rows(const Rows& rows, std::string_view file_name, std::optional<FileKind> kind,
                         std::optional<StatementMapping> statement_mapping,
                         std::optional<InvoiceMapping> invoice_mapping) {
  FilePreview p;
  p.fileName = std::string(file_name);
  p.kind = kind ? *kind : detect_file_kind(rows);
  uint64_t header_row = 0;
  std::vector<Date> dates;
  // A row gives at most one date, so this capacity is enough for the whole walk.
  dates.reserve(rows.size());

  if (p.kind == FileKind::Statement) {
    // The caller's mapping is taken as it is, even when incomplete; detection does not fill its
    // gaps, and the column check below sets the warning.
    std::optional<StatementMapping> m = statement_mapping ? statement_mapping : detect_statement_mapping(rows);
    if (!m) {
      m = StatementMapping{};
      p.warning = std::string(kWarnStatementNoHeader);
    } else if (!m->date || !m->label || (!m->debit && !m->amount)) {
      p.warning = std::string(kWarnStatementColumns);
    }
    // Every row is walked for the count and the period; only the sample
    // becomes full records.
    build::for_each_operation(rows, *m, [&](const build::OperationRow& r) {
      dates.push_back(r.date);
      // The sample's size before the push serves as the ordinal, so the records are numbered 0 to
      // 3 in row order.
      if (p.sample.size() < kSampleSize)
        p.sample.push_back(sample_value(build::make_operation(p.sample.size(), rows[r.index], r)));
    });
    p.bank = detect_bank(p.fileName, rows);
    header_row = m->headerRow;
    // Stores the mapping really used, whether given, detected or empty, so the caller sees which
    // columns the sample came from.
    p.statementMapping = m;
  } else {
    std::optional<InvoiceMapping> m = invoice_mapping ? invoice_mapping : detect_invoice_mapping(rows);
    if (!m) {
      m = InvoiceMapping{};
      p.warning = std::string(kWarnInvoicesNoHeader);
    } else if (!m->date || !m->amount) {
      p.warning = std::string(kWarnInvoicesColumns);
    }
    // r.index is the position in rows, not among the data rows, so it can index rows directly.
    build::for_each_invoice(rows, *m, [&](const build::InvoiceRow& r) {
      dates.push_back(r.date);
      if (p.sample.size() < kSampleSize)
        p.sample.push_back(sample_value(build::make_invoice(p.sample.size(), rows[r.index], *m, r)));
    });
    header_row = m->headerRow;
    p.invoiceMapping = m;
  }

  if (header_row < rows.size()) p.headers = row_texts(rows[header_row]);
  p.fingerprint = header_fingerprint(rows, header_row);
  // Counts records, not rows: the walk has already skipped rows lacking a readable date or a
  // non-zero amount.
  p.count = dates.size();
  p.period = period_of_dates(dates);
  return p;
}

// Optional values keep their key and are written as null, so bank and warning are present in the
// object whatever the file holds.
void write_json(std::string& out, const FilePreview& p) {
  bool first = true;
  out.push_back('{');
  json::write_key(out, "path", first);
  json::write_string(out, p.path);
  json::write_key(out, "fileName", first);
  json::write_string(out, p.fileName);
  json::write_key(out, "size", first);
  out += std::to_string(p.size);
  json::write_key(out, "kind", first);
  json::write_string(out, to_string(p.kind));
  json::write_key(out, "bank", first);
  if (p.bank) json::write_string(out, *p.bank);
  else out += "null";
  json::write_key(out, "headers", first);
  out.push_back('[');
  // The comma goes before each item but the first, so an empty list comes out as [].
  for (size_t i = 0; i < p.headers.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, p.headers[i]);
  }
  out.push_back(']');
  json::write_key(out, "fingerprint", first);
  json::write_string(out, p.fingerprint);
  write_statement_mapping_field(out, p.statementMapping, first);
  write_invoice_mapping_field(out, p.invoiceMapping, first);
  json::write_key(out, "count", first);
  out += std::to_string(p.count);
  write_period_field(out, p.period, first);
  serialize_sample_field(out, p.sample, first);
  json::write_key(out, "warning", first);
  if (p.warning) json::write_string(out, *p.warning);
  else out += "null";
  out.push_back('}');
}

}  // namespace tallo::import
