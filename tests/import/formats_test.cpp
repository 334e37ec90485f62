// One small statement and one small invoice list, written in every input
// format, must give the same operations and invoices once read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "readers/fixtures.hpp"
#include "support/real_files.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
namespace fs = std::filesystem;

namespace {

using test::b12;
using test::biff;
using test::bof;
using test::Bytes;
using test::compound_file;
using test::write_zip_at;
using test::xf;

// A sheet as written by the tests: each value is text, a number or a date
// (ISO text), or nothing.
struct Val {
  // The kind tells which of the other fields counts. None is the default, so a bare {} in a sheet
  // is a blank cell.
  enum Kind { None, Text, Number, Date } kind = None;
  // Holds the text itself, or the ISO form of a date.
  std::string s;
  double n = 0;
};
Val t(std::string s) { return {Val::Text, std::move(s), 0}; }
Val num(double n) { return {Val::Number, {}, n}; }
// The date stays ISO text so that each writer can turn it into what its format needs: a serial
// number, dd/mm/yyyy or the ISO form itself.
Val dt(std::string iso) { return {Val::Date, std::move(iso), 0}; }
using Sheet = std::vector<std::vector<Val>>;

// The header sits at index 3, after an empty row that each writer has to preserve: losing it would
// move the header to 2 and break the expected mapping. Debits and credits leave blanks in each
// other's column, which checks that blanks do not shift the cells after them. Three of the four
// operations fall in October and one in November, yet the expected period is October.
Sheet statement_sheet() {
  return {
      {t("CIC · Relevé de compte")},
      {t("Compte courant")},
      {},
      {t("Date opération"), t("Libellé"), t("Débit"), t("Crédit")},
      {dt("2026-10-01"), t("PRLV SEPA OVH SAS ECH/011026"), num(41.99), {}},
      {dt("2026-10-02"), t("FACTURE CARTE DU 02/10 ADOBE *CREATIVE CLD"), num(71.99), {}},
      {dt("2026-10-06"), t("VIR SEPA RECU /DE CLIENT /MOTIF ACOMPTE"), {}, num(4800.5)},
      {dt("2026-11-02"), t("COMMISSIONS ET FRAIS"), num(18.6), {}},
  };
}

// The last invoice has no number, so its row starts with a blank cell, and its supplier has both
// an accent and an ampersand to test encoding and escaping.
Sheet invoice_sheet() {
  return {
      {t("N° facture"), t("Date facture"), t("Fournisseur"), t("Montant TTC")},
      {t("FA-1"), dt("2026-10-01"), t("OVHcloud"), num(41.99)},
      {t("FA-2"), dt("2026-10-02"), t("Adobe Systems"), num(71.99)},
      {{}, dt("2026-10-03"), t("Café & Cie"), num(12.5)},
  };
}

std::string xml_escape(const std::string& s) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  // Bytes of multi-byte UTF-8 characters never equal these ASCII marks and are copied unchanged.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Excel serial of an ISO date (1900 system).
int serial_of(const std::string& iso) {
  using namespace std::chrono;
  // Dereferenced without a check, so the text must be a valid ISO date.
  auto d = *parse_iso_date(iso);
  // Day 0 is 30 December 1899 because Excel counts a 29 February 1900 that did not exist; the
  // result matches Excel from March 1900 on. For example, 2026-10-01 gives 46296.
  return static_cast<int>((sys_days(d) - sys_days(year{1899} / December / 30)).count());
}

// Cuts at fixed positions, so month and day need two digits: 2026-10-01 becomes 01/10/2026.
std::string dmy_of(const std::string& iso) { return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4); }

// Amounts the French way, as a bank's CSV export writes them.
std::string french(double n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", n);
  std::string s = buf;
  // 4800.5 is first printed as 4800.50, then becomes 4800,50.
  s[s.find('.')] = ',';
  return s;
}

// One letter only, so the column index must stay between 0 and 25.
std::string col_name(size_t c) { return std::string(1, static_cast<char>('A' + c)); }

// Walks the sheet once, building the row XML and the list of shared strings side by side, then
// wraps both in the parts of an xlsx package. The string list is complete only after that walk, so
// its own part has to be built afterwards.
void write_xlsx(const fs::path& path, const Sheet& sheet) {
  std::vector<std::string> strings;
  std::string rows;
  for (size_t r = 0; r < sheet.size(); ++r) {
    // Row numbers start at 1 in the file. An empty row still gets its element, with no cells
    // inside.
    rows += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (size_t c = 0; c < sheet[r].size(); ++c) {
      const Val& v = sheet[r][c];
      // The reference, such as B4, carries the position, so a blank cell can simply be left out.
      std::string ref = col_name(c) + std::to_string(r + 1);
      if (v.kind == Val::Text) {
        strings.push_back(v.s);
        // The cell holds the index of the text just added. Repeated texts are not merged, which is
        // why the count and the unique count below are the same number.
        rows += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(strings.size() - 1) + "</v></c>";
      } else if (v.kind == Val::Number) {
        char buf[64];
        // Seventeen significant digits are enough for a double to read back unchanged.
        std::snprintf(buf, sizeof buf, "%.17g", v.n);
        rows += "<c r=\"" + ref + "\"><v>" + buf + "</v></c>";
      } else if (v.kind == Val::Date) {
        // Style 1 is the second entry of cellXfs in the styles part, the one with date format 14.
        // The value itself is only a serial number.
        rows += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(serial_of(v.s)) + "</v></c>";
      }
    }
    rows += "</row>";
  }
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                    std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  // Entries must keep the order of the list, because the cells refer to them by position.
  for (const auto& s : strings) sst += "<si><t>" + xml_escape(s) + "</t></si>";
  sst += "</sst>";
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The parts find each other through relationships: the package's leads to the workbook, whose
  // own list maps rId1 to the sheet, rId2 to the styles and rId3 to the shared strings. Renaming a
  // part means changing its relationship and its content type as well.
  write_zip_at(path,
            {
                {"[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                 "<Override PartName=\"/xl/workbook.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                 "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                 "<Override PartName=\"/xl/styles.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                 "<Override PartName=\"/xl/sharedStrings.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                 "</Types>"},
                {"_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                 "</Relationships>"},
                {"xl/workbook.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns + "\">"
                 "<sheets><sheet name=\"Feuil1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId2\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>"
                 "<Relationship Id=\"rId3\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                 "</Relationships>"},
                {"xl/styles.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<styleSheet xmlns=\"" + main_ns + "\">"
                 "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                 "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
                 "<borders count=\"1\"><border/></borders>"
                 "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                 "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                 "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                 "</cellXfs></styleSheet>"},
                {"xl/sharedStrings.xml", sst},
                {"xl/worksheets/sheet1.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<worksheet xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns + "\"><sheetData>" + rows +
                     "</sheetData></worksheet>"},
            });
}

// Cells here carry no reference, so their order alone gives the column. A blank must therefore be
// written as an empty cell, where the Excel writers leave it out.
void write_ods(const fs::path& path, const Sheet& sheet) {
  std::string rows;
  for (const auto& r : sheet) {
    rows += "<table:table-row>";
    // A row element needs at least one cell, so an empty row gets a blank one.
    if (r.empty()) rows += "<table:table-cell/>";
    for (const Val& v : r) {
      if (v.kind == Val::Text)
        rows += "<table:table-cell office:value-type=\"string\"><text:p>" + xml_escape(v.s) + "</text:p></table:table-cell>";
      else if (v.kind == Val::Number) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.n);
        // The reader can take the value from the attribute; the paragraph holds the text a user
        // would see.
        rows += std::string("<table:table-cell office:value-type=\"float\" office:value=\"") + buf + "\"><text:p>" +
                buf + "</text:p></table:table-cell>";
      } else if (v.kind == Val::Date)
        rows += "<table:table-cell office:value-type=\"date\" office:date-value=\"" + v.s + "\"><text:p>" +
                dmy_of(v.s) + "</text:p></table:table-cell>";
      else
        rows += "<table:table-cell/>";
    }
    rows += "</table:table-row>";
  }
  // By convention of the format, the mimetype entry comes first in the package.
  write_zip_at(path,
            {
                {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                {"META-INF/manifest.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                 "manifest:version=\"1.2\">"
                 "<manifest:file-entry manifest:full-path=\"/\" "
                 "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                 "</manifest:manifest>"},
                {"content.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                 "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                 "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
                 "<office:body><office:spreadsheet><table:table table:name=\"Feuille1\">"
                 "<table:table-column/>" +
                     rows + "</table:table></office:spreadsheet></office:body></office:document-content>"},
            });
}

// ---- binary workbooks
// UTF-8 to UTF-16LE code units (the texts here are in the BMP).
std::string utf16le(const std::string& s, size_t* units = nullptr) {
  Bytes out;
  size_t n = 0;
  // Each branch below moves on by the length of the sequence it has decoded, so the loop has no
  // step of its own.
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    // The lead byte gives the length: one byte below 0x80, two below 0xE0, otherwise three. For é,
    // bytes C3 A9, the low bits 0x03 and 0x29 combine into 0xE9. The text must be well-formed, as
    // the following bytes are not checked.
    if (b < 0x80) cp = b, i += 1;
    else if (b < 0xE0) cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F), i += 2;
    else cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), i += 3;
    // A BMP character fits in one unit, so no surrogate pairs are needed.
    out.u16(uint16_t(cp));
    ++n;
  }
  // This counts units, not bytes: half the length of the returned string.
  if (units) *units = n;
  return out.b;
}

// xlsb: a text as its count of UTF-16 units, then the units.
std::string wide(const std::string& s) {
  size_t n;
  // Has to run before the count is written, since this call is what fills n.
  std::string u = utf16le(s, &n);
  return Bytes().u32(static_cast<uint32_t>(n)).b + u;
}

// Builds the workbook, styles and sheet streams as sequences of binary records, then packs them
// with their relationships. Texts are stored inside their cells, so unlike xlsx there is no shared
// string part.
void write_xlsb(const fs::path& path, const Sheet& sheet) {
  // The rId1 in the sheet's record must match the id in workbook.bin.rels, which leads to the
  // sheet's stream.
  const std::string book = b12(131, "") + b12(143, "") +  // BrtBeginBook, BrtBeginBundleShs
                           b12(156, Bytes().u32(0).u32(1).b + wide("rId1") + wide("Feuil1")) +  // BrtBundleSh
                           b12(144, "") + b12(132, "");

  // The count of 2 must equal the number of formats written by the loop below.
  std::string styles = b12(278, "") + b12(617, Bytes().u32(2).b);  // BrtBeginStyleSheet, BrtBeginCellXFs
  // The order sets the indexes that cells use: 0 for plain values, 1 for dates.
  for (uint16_t fmt : {0, 14})  // number format 14 is the short date
    styles += b12(47, Bytes().u16(0).u16(fmt).b + std::string(12, '\0'));  // BrtXF: parent, format
  styles += b12(618, "") + b12(279, "");

  std::string ws = b12(129, "") + b12(145, "");  // BrtBeginSheet, BrtBeginSheetData
  for (size_t r = 0; r < sheet.size(); ++r) {
    // Cell records give only their column and belong to the last row header before them, so each
    // row writes its header first, even when it is empty.
    ws += b12(0, Bytes().u32(uint32_t(r)).u32(0).u16(300).u16(0).u8(0).u32(0).b);  // BrtRowHdr
    for (size_t c = 0; c < sheet[r].size(); ++c) {
      const Val& v = sheet[r][c];
      // The column is written in each cell, so skipping a blank does not shift the next one.
      if (v.kind == Val::None) continue;
      Bytes cell;
      // The column comes first, then the style index: 1 selects the date format.
      cell.u32(uint32_t(c)).u32(v.kind == Val::Date ? 1 : 0);
      if (v.kind == Val::Text)
        ws += b12(6, cell.b + wide(v.s));  // BrtCellSt
      else
        ws += b12(5, cell.f64(v.kind == Val::Date ? serial_of(v.s) : v.n).b);  // BrtCellReal
    }
  }
  ws += b12(146, "") + b12(130, "");  // BrtEndSheetData, BrtEndSheet

  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The default type for bin files is the workbook's, so the sheet and the styles need overrides
  // of their own.
  write_zip_at(path,
            {
                {"[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Override PartName=\"/xl/worksheets/sheet1.bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>"
                 "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
                 "</Types>"},
                {"_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"xl/workbook.bin\"/>"
                 "</Relationships>"},
                {"xl/_rels/workbook.bin.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
                 "<Relationship Id=\"rId2\" Type=\"" + rel_ns + "/styles\" Target=\"styles.bin\"/>"
                 "</Relationships>"},
                {"xl/workbook.bin", book},
                {"xl/styles.bin", styles},
                {"xl/worksheets/sheet1.bin", ws},
            });
}

// xls: a BIFF8 workbook stream inside a compound file.
void write_xls(const fs::path& path, const Sheet& sheet) {
  std::vector<std::string> strings;
  std::string cells;
  // Collects the cell records and the texts first, because the string table belongs to the
  // globals, which are written ahead of the sheet.
  for (size_t r = 0; r < sheet.size(); ++r)
    for (size_t c = 0; c < sheet[r].size(); ++c) {
      const Val& v = sheet[r][c];
      if (v.kind == Val::None) continue;
      Bytes rec;
      // Row, column and format index; 1 is the date format, the second xf record in the globals.
      rec.u16(uint16_t(r)).u16(uint16_t(c)).u16(v.kind == Val::Date ? 1 : 0);
      if (v.kind == Val::Text) {
        // The index is taken before the text is added, so it points at the entry about to be
        // created. Swapping these two lines would make each cell show the next text.
        cells += biff(0x00FD, rec.u32(uint32_t(strings.size())).b);  // LABELSST
        strings.push_back(v.s);
      } else {
        cells += biff(0x0203, rec.f64(v.kind == Val::Date ? serial_of(v.s) : v.n).b);  // NUMBER
      }
    }
  Bytes sst;
  // The total and the unique count are equal because repeated texts are not merged.
  sst.u32(uint32_t(strings.size())).u32(uint32_t(strings.size()));
  for (const auto& s : strings) {
    size_t n;
    std::string u = utf16le(s, &n);
    // The length is in UTF-16 units, and the flag 1 says that each one takes two bytes.
    sst.u16(uint16_t(n)).u8(1).raw(u);  // UTF-16 characters
  }
  // A BIFF8 record holds at most 8224 bytes, and a longer table would have to be split over
  // CONTINUE records, which this writer does not produce. The assertion returns before a file is
  // written.
  ASSERT_LT(sst.b.size(), 8224u);

  // The sheet's BOF follows the globals, whose BOUNDSHEET gives its offset.
  auto globals = [&](uint32_t sheet_at) {
    // The two xf records must keep this order, as the cells refer to them by index.
    return bof(0x0005) + biff(0x0042, Bytes().u16(1200).b) +  // CODEPAGE: UTF-16
           xf(0) + xf(14) + biff(0x0085, Bytes().u32(sheet_at).u8(0).u8(0).u8(6).u8(0).raw("Feuil1").b) +
           biff(0x00FC, sst.b) + biff(0x000A, "");
  };
  // The offset depends on the length of the globals, which contain the offset. Building them once
  // with 0 gives that length, and it stays the same the second time because the offset is a fixed
  // 32-bit field.
  const std::string stream = globals(uint32_t(globals(0).size())) + bof(0x0010) + cells + biff(0x000A, "");
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << compound_file({{"Workbook", stream}}, /*pad_small=*/true);
}

void write_delimited(const fs::path& path, const Sheet& sheet, char delim) {
  // Binary mode keeps the line ends as written on every platform.
  std::ofstream f(path, std::ios::binary);
  for (const auto& r : sheet) {
    if (r.empty()) {  // an empty line produces no record: keep the row with one blank field
      f << " \r\n";
      continue;
    }
    for (size_t c = 0; c < r.size(); ++c) {
      // The delimiter is written even before a blank value, which leaves an empty field and keeps
      // later columns in place.
      if (c) f << delim;
      const Val& v = r[c];
      if (v.kind == Val::Text) {
        std::string s = v.s;
        // Only texts holding the delimiter or a quote need quoting; the others go out as they are.
        bool quote = s.find(delim) != std::string::npos || s.find('"') != std::string::npos;
        if (quote) {
          std::string q = "\"";
          // A quote inside a quoted field is doubled.
          for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          s = q + "\"";
        }
        f << s;
      } else if (v.kind == Val::Number) {
        // The quotes keep the decimal comma inside one field whatever the delimiter is.
        f << "\"" << french(v.n) << "\"";
      } else if (v.kind == Val::Date) {
        f << dmy_of(v.s);
      }
    }
    f << "\r\n";
  }
}

struct Built {
  // One JSON object per line, in reading order, so comparing two strings compares each written
  // field of every record.
  std::string operations, invoices;
  FilePreview st, inv;
};

// Previews both files, then reads the rows again and parses them with the mapping the preview
// found. Nothing is passed in by hand, so detection and parsing are tested together.
Built import_both(const fs::path& st_path, const fs::path& inv_path) {
  Built b;
  b.st = preview(st_path);
  b.inv = preview(inv_path);
  Rows st_rows = read_rows(st_path);
  Rows inv_rows = read_rows(inv_path);
  // The mapping is dereferenced unchecked, so the first path must lead to a file detected as a
  // statement; the invoice loop needs the same of the second.
  for (const auto& op : parse_operations(st_rows, *b.st.statementMapping)) {
    write_json(b.operations, op);
    b.operations.push_back('\n');
  }
  for (const auto& inv : parse_invoices(inv_rows, *b.inv.invoiceMapping)) {
    write_json(b.invoices, inv);
    b.invoices.push_back('\n');
  }
  return b;
}

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not write into each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("tallo-import-formats-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

void expect_same_records(const Built& b, const std::string& label) {
  // Adds the format's name to each failure below, since the same checks run for all formats.
  SCOPED_TRACE(label);
  EXPECT_EQ(b.st.kind, FileKind::Statement);
  // Row 3 confirms that the empty row before the header survived the format. Comparing the
  // optional with a value fails cleanly when there is no mapping.
  EXPECT_EQ(b.st.statementMapping, (StatementMapping{3, 0, 1, 2, 3, std::nullopt}));
  EXPECT_FALSE(b.st.warning);
  EXPECT_EQ(b.st.count, 4u);
  // The bank's name appears only in the first title row, not in the file names.
  EXPECT_EQ(b.st.bank, "CIC");
  EXPECT_EQ(b.st.period->label, "Octobre 2026");
  EXPECT_EQ(b.st.fingerprint, "DATE OPERATION|LIBELLE|DEBIT|CREDIT");
  EXPECT_EQ(b.inv.kind, FileKind::Invoices);
  // Header row, date, supplier, amount and invoice number columns.
  EXPECT_EQ(b.inv.invoiceMapping, (InvoiceMapping{0, 1, 2, 3, 0}));
  EXPECT_FALSE(b.inv.warning);
  EXPECT_EQ(b.inv.count, 3u);
  EXPECT_GT(b.st.size, 0u);
}

TEST_F(Formats, EveryFormatGivesTheSameRecords) {
  // Reference: the CSV files a bank and an accounting tool would export.
  write_delimited(dir_ / "releve.csv", statement_sheet(), ';');
  write_delimited(dir_ / "factures.csv", invoice_sheet(), ';');
  Built ref = import_both(dir_ / "releve.csv", dir_ / "factures.csv");
  expect_same_records(ref, "csv");
  EXPECT_EQ(ref.st.fileName, "releve.csv");
  EXPECT_EQ(ref.st.path, (dir_ / "releve.csv").string());
  // Two empty results would compare equal, so the reference must hold something before other
  // formats are measured against it.
  ASSERT_FALSE(ref.operations.empty());

  struct Format {
    const char* ext;
    // A plain function pointer: the writers fit directly, and the txt entry uses a lambda without
    // captures to fix the tab as delimiter.
    void (*write)(const fs::path&, const Sheet&);
  } formats[] = {
      {"txt", [](const fs::path& p, const Sheet& s) { write_delimited(p, s, '\t'); }},
      {"xlsx", write_xlsx},
      {"xlsm", write_xlsx},
      {"ods", write_ods},
      {"xlsb", write_xlsb},
      {"xls", write_xls},
  };
  for (const auto& f : formats) {
    fs::path st = dir_ / (std::string("releve.") + f.ext);
    fs::path inv = dir_ / (std::string("factures.") + f.ext);
    f.write(st, statement_sheet());
    f.write(inv, invoice_sheet());
    Built b;
    try {
      b = import_both(st, inv);
    } catch (const CoreError& e) {
      // A format that cannot be read is recorded as a failure and the loop goes on, so one run
      // reports on all of them.
      ADD_FAILURE() << f.ext << ": " << e.debug();
      continue;
    }
    expect_same_records(b, f.ext);
    // Stricter than the counts above: the serialized operations must match the CSV ones character
    // for character.
    EXPECT_EQ(b.operations, ref.operations) << f.ext;
    EXPECT_EQ(b.invoices, ref.invoices) << f.ext;
  }
}

TEST_F(Formats, ReadingErrorsAreThePreviewsErrors) {
  // The capital extension and the one-byte content show that the format is refused whatever the
  // case of its name.
  std::ofstream(dir_ / "scan.PDF") << "x";
  try {
    preview(dir_ / "scan.PDF");
    // Reached only when the preview did not throw.
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::UnsupportedFormat);
  }
  // A missing file must give a CoreError for a text format and for a workbook alike.
  EXPECT_THROW(preview(dir_ / "absent.csv"), CoreError);
  EXPECT_THROW(preview(dir_ / "absent.xlsx"), CoreError);
}

TEST_F(Formats, NamesThatAreNotTextShowReplacementCharacters) {
  // Neither byte is valid UTF-8 here: E9 opens a three-byte sequence but is followed by a plain v,
  // and FF never occurs in UTF-8.
  fs::path path = dir_ / "rel\xE9ve\xFF.csv";  // windows-1252 bytes in a file name
  write_delimited(path, invoice_sheet(), ';');
  FilePreview p = preview(path);
  // Each bad byte becomes one U+FFFD in the name that is shown. The file is still opened by its
  // real name, as the count of 3 below proves.
  EXPECT_EQ(p.fileName, "rel\uFFFDve\uFFFD.csv");
  EXPECT_EQ(p.path, (dir_ / "rel\uFFFDve\uFFFD.csv").string());
  EXPECT_EQ(p.count, 3u);
  EXPECT_GT(p.size, 0u);
}

TEST_F(Formats, RealWorkbooksNeverThrowAfterReading) {
  // Files written by Excel and LibreOffice hold every kind of cell; whatever
  // they hold, previewing them as either kind fails only in the reading.
  TALLO_SKIP_WITHOUT_REAL_FILES();
  const fs::path& fixtures = test::kRealFilesDir;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".xlsx" && ext != ".xlsm" && ext != ".xlsb" && ext != ".xls" && ext != ".ods") continue;
    Rows rows;
    try {
      rows = read_rows(entry.path());
    } catch (const CoreError&) {
      // Failing to read is allowed here; only what follows a successful read must not throw.
      continue;
    }
    // Each workbook is previewed as both kinds, whatever it really contains, so that cells also
    // reach the parser they were not meant for.
    for (auto kind : {FileKind::Statement, FileKind::Invoices}) {
      // Braces do not protect commas in a macro argument, so those in this block must stay inside
      // parentheses, as the mappings do within the preview_rows calls. The second forced mapping
      // swaps the first two columns, so each is read in another role.
      EXPECT_NO_THROW({
        FilePreview p = preview_rows(rows, entry.path().filename().string(), kind);
        std::string out;
        write_json(out, p);
        // Forcing every column onto the first ones reads every cell kind as a date, label and amount.
        preview_rows(rows, "x", kind, StatementMapping{0, 0, 1, 2, 3, std::nullopt}, InvoiceMapping{0, 0, 1, 2, 3});
        preview_rows(rows, "x", kind, StatementMapping{0, 1, 0, std::nullopt, std::nullopt, 1},
                     InvoiceMapping{0, 1, 0, 1, 0});
      }) << entry.path();
    }
  }
}

}  // namespace
