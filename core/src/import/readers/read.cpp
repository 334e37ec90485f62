// Format dispatch: which reader takes a file, and how its failures are told.
#include "tallo/import/read.hpp"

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

std::unique_ptr<Workbook> open_workbook(const InputFile& file, const std::string& ext) {
  if (ext == "xlsx" || ext == "xlsm") return detail::open_ooxml(file);
  if (ext == "xlsb") return detail::open_xlsb(file);
  if (ext == "xls") return detail::open_xls(file);
  if (ext == "ods") return detail::open_ods(file);
  // Any other spelling (XLSX, Xls...) opens by trial, first success wins.
  for (auto open : {detail::open_xls, detail::open_ooxml, detail::open_xlsb, detail::open_ods}) {
    try {
      return open(file);
    } catch (const CoreError&) {
    }
  }
  detail::fail("Cannot detect file format");
}

Rows read_workbook(const InputFile& file, const std::string& ext) {
  std::unique_ptr<Workbook> book = open_workbook(file, ext);
  std::optional<Rows> rows = book->read_first_sheet();
  if (!rows) detail::fail("aucune feuille");
  return std::move(*rows);
}

Rows read_delimited(const InputFile& file) {
  std::string text = decode_text(file.read_all());
  return detail::parse_csv(text, choose_delimiter(text));
}

}  // namespace

Rows read_rows(const std::filesystem::path& path) {
  const std::string ext_as_written = extension_of(path);
  const std::string ext = lower_ascii(ext_as_written);
  const bool workbook = ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "xls" || ext == "ods";
  if (!workbook && ext != "csv" && ext != "txt")
    throw CoreError::unsupported_format("." + ext + " (attendu : .xlsx, .xls, .ods ou .csv)");
  const CoreError::Kind kind = workbook ? CoreError::Kind::Excel : CoreError::Kind::Io;
  try {
    InputFile file(path, kMaxInputBytes, kind);
    return detail::read_open_file(file, ext_as_written);
  } catch (const std::bad_alloc&) {
    // Whatever the step (inflating, decoding, laying out cells), the user
    // learns why the file could not be read.
    throw CoreError(workbook ? CoreError::Kind::Excel : CoreError::Kind::Csv,
                    "mémoire insuffisante pour lire ce fichier");
  }
}

namespace detail {

Rows read_open_file(const InputFile& file, const std::string& ext) {
  const std::string lower = lower_ascii(ext);
  if (lower == "csv" || lower == "txt") return read_delimited(file);
  return read_workbook(file, ext);
}

}  // namespace detail

}  // namespace tallo::import
