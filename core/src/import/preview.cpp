// What the import dialog shows of one chosen file.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "import/build.hpp"
#include "tallo/import.hpp"
#include "tallo/json.hpp"

namespace tallo::import {

namespace {

// Limits the records built in full, not the rows counted.
constexpr size_t kSampleSize = 4;

// Path bytes as UTF-8 text, every invalid sequence shown as U+FFFD (one per
// maximal invalid subpart, as the WHATWG decoder does).
std::string lossy_utf8(std::string_view s) {
  // Each turn of the loop either copies one whole valid sequence or writes one U+FFFD, and moves
  // on by at least one byte, so the loop always ends.
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    // need is the number of continuation bytes the lead byte asks for; 0 marks a byte that cannot
    // start a sequence. lo and hi bound the second byte only: they shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t j = i + 1;
    size_t got = 0;
    if (need > 0) {
      while (got < need && j < s.size()) {
        auto c = static_cast<unsigned char>(s[j]);
        if (c < lo || c > hi) break;
        // From the third byte on, the plain continuation range applies again.
        lo = 0x80;
        hi = 0xBF;
        ++j;
        ++got;
      }
    }
    // The byte that broke a sequence is not consumed: E2 82 41 stops with got 1 of 2, writes one
    // U+FFFD, and the next turn reads 41 as "A".
    if (need > 0 && got == need) out.append(s.substr(i, j - i));
    else out += "\xEF\xBF\xBD";
    i = need > 0 ? j : i + 1;
  }
  return out;
}

// The error_code overload reports failure without throwing, so an unreadable size shows as 0 and
// the preview still goes through.
uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

}  // namespace

// A kind or mapping given by the caller replaces detection, and the mapping for the other kind is
// ignored. path and size are left for preview() to fill in, since only rows and a name are known
// here.
FilePreview preview_rows(const Rows& rows, std::string_view file_name, std::optional<FileKind> kind,
                         std::optional<StatementMapping> statement_mapping,
                         std::optional<InvoiceMapping> invoice_mapping) {
  FilePreview p;
  p.fileName = std::string(file_name);
  p.kind = kind ? *kind : detect_file_kind(rows);
  uint64_t header_row = 0;
  std::vector<Date> dates;

  if (p.kind == FileKind::Statement) {
    std::optional<StatementMapping> m = statement_mapping ? statement_mapping : detect_statement_mapping(rows);
    if (!m) {
      // An empty mapping stands in when no header is found, so the code below can read headerRow
      // and walk without a special case; the walk then yields nothing.
      m = StatementMapping{};
      p.warning = std::string(kWarnStatementNoHeader);
    } else if (!m->date || !m->label || (!m->debit && !m->amount)) {
      p.warning = std::string(kWarnStatementColumns);
    }
    // Every row is walked for the count and the period; only the sample
    // becomes full records.
    build::for_each_operation(rows, *m, [&](build::OperationRow&& r) {
      dates.push_back(r.date);
      if (p.sample.size() < kSampleSize) {
        const Row& row = rows[r.index];
        p.sample.push_back(sample_value(build::make_operation(p.sample.size(), row, std::move(r))));
      }
    });
    // Set for statements only; for invoices the bank stays unset and is written as null.
    p.bank = detect_bank(p.fileName, rows);
    header_row = m->headerRow;
    p.statementMapping = m;
  } else {
    std::optional<InvoiceMapping> m = invoice_mapping ? invoice_mapping : detect_invoice_mapping(rows);
    if (!m) {
      m = InvoiceMapping{};
      p.warning = std::string(kWarnInvoicesNoHeader);
    } else if (!m->date || !m->amount) {
      p.warning = std::string(kWarnInvoicesColumns);
    }
    build::for_each_invoice(rows, *m, [&](const build::InvoiceRow& r) {
      // Recorded before the sample test, so invoices beyond the sample still enter the count and
      // the period.
      dates.push_back(r.date);
      if (p.sample.size() < kSampleSize)
        p.sample.push_back(sample_value(build::make_invoice(p.sample.size(), rows[r.index], *m, r)));
    });
    header_row = m->headerRow;
    p.invoiceMapping = m;
  }

  // The header row may come from the caller's mapping, so it can lie past the end; headers then
  // stay empty.
  if (header_row < rows.size()) p.headers = row_texts(rows[header_row]);
  p.fingerprint = header_fingerprint(rows, header_row);
  p.count = dates.size();
  p.period = period_of_dates(dates);
  return p;
}

FilePreview preview(const std::filesystem::path& path, std::optional<FileKind> kind,
                    std::optional<StatementMapping> statement_mapping,
                    std::optional<InvoiceMapping> invoice_mapping) {
  Rows rows = read_rows(path);
  // The file name has to be passed in rather than set afterwards, because bank detection uses it
  // along with the rows.
  FilePreview p = preview_rows(rows, lossy_utf8(path.filename().native()), kind, std::move(statement_mapping),
                               std::move(invoice_mapping));
  p.path = lossy_utf8(path.native());
  p.size = file_size_or_zero(path);
  return p;
}

// Appends to out without clearing it. The same first flag goes through each key and field helper
// in output order, and this function never changes it itself, so the helpers must keep it up to
// date.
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
