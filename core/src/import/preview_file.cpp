// Previewing a file on disk: read once, then everything in memory.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tallo/import.hpp"

namespace tallo::import {

namespace {

// Path bytes as UTF-8 text, every invalid sequence shown as U+FFFD (one per
// maximal invalid subpart, as the WHATWG decoder does).
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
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
        lo = 0x80;
        hi = 0xBF;
        ++j;
        ++got;
      }
    }
    if (need > 0 && got == need) out.append(s.substr(i, j - i));
    else out += "\xEF\xBF\xBD";
    i = need > 0 ? j : i + 1;
  }
  return out;
}

uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

}  // namespace

FilePreview preview(const std::filesystem::path& path, std::optional<FileKind> kind,
                    std::optional<StatementMapping> statement_mapping,
                    std::optional<InvoiceMapping> invoice_mapping) {
  Rows rows = read_rows(path);
  FilePreview p = preview_rows(rows, lossy_utf8(path.filename().native()), kind, std::move(statement_mapping),
                               std::move(invoice_mapping));
  p.path = lossy_utf8(path.native());
  p.size = file_size_or_zero(path);
  return p;
}

}  // namespace tallo::import
