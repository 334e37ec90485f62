// Previewing a file on disk: read once, then everything in memory.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tallo/import.hpp"
#include "tallo/utf8.hpp"

namespace tallo::import {

namespace {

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
  // Path bytes as text: each invalid sequence shows as one U+FFFD.
  FilePreview p = preview_rows(rows, utf8::to_valid(path.filename().native()), kind, std::move(statement_mapping),
                               std::move(invoice_mapping));
  p.path = utf8::to_valid(path.native());
  p.size = file_size_or_zero(path);
  return p;
}

}  // namespace tallo::import
