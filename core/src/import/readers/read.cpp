// Format dispatch: which reader takes a file, and how its failures are told.
#include "tallo/import/read.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "import/readers/common.hpp"

namespace tallo::import {

namespace {

using detail::Workbook;

// The text after the last '.' of the file name ("" when the name has no '.'
// or only a leading one, or when it is not valid UTF-8).
std::string extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return utf8::is_valid(ext) ? ext : std::string();
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::unique_ptr<Workbook> open_workbook(const std::string& path, const std::string& ext) {
  if (ext == "xlsx" || ext == "xlsm") return detail::open_ooxml(path);
  if (ext == "xlsb") return detail::open_xlsb(path);
  if (ext == "xls") return detail::open_xls(path);
  if (ext == "ods") return detail::open_ods(path);
  // Any other spelling (XLSX, Xls...) opens by trial, first success wins.
  for (auto open : {detail::open_xls, detail::open_ooxml, detail::open_xlsb, detail::open_ods}) {
    try {
      return open(path);
    } catch (const CoreError&) {
    }
  }
  detail::fail("Cannot detect file format");
}

Rows read_workbook(const std::string& path, const std::string& ext) {
  std::unique_ptr<Workbook> book = open_workbook(path, ext);
  try {
    std::optional<Rows> rows = book->read_first_sheet();
    if (!rows) detail::fail("aucune feuille");
    return std::move(*rows);
  } catch (const std::bad_alloc&) {
    detail::fail("mémoire insuffisante pour lire la première feuille");
  }
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw CoreError::io(describe_errno(errno));
  std::string bytes;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size < (std::uintmax_t(1) << 34)) bytes.reserve(std::size_t(size));
  char buf[1 << 16];
  for (;;) {
    std::size_t got = std::fread(buf, 1, sizeof buf, f);
    bytes.append(buf, got);
    if (got < sizeof buf) {
      int err = std::ferror(f) ? errno : 0;
      std::fclose(f);
      if (err) throw CoreError::io(describe_errno(err));
      return bytes;
    }
  }
}

}  // namespace

Rows read_rows(const std::filesystem::path& path) {
  const std::string ext_as_written = extension_of(path);
  const std::string ext = lower_ascii(ext_as_written);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "xls" || ext == "ods")
    return read_workbook(path.string(), ext_as_written);
  if (ext == "csv" || ext == "txt") {
    std::string text = decode_text(read_file_bytes(path));
    return detail::parse_csv(text, choose_delimiter(text));
  }
  throw CoreError::unsupported_format("." + ext + " (attendu : .xlsx, .xls, .ods ou .csv)");
}

}  // namespace tallo::import
