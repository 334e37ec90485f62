// Delimited text: decoding, delimiter choice, records; the format dispatch;
// and the date helpers the workbook readers rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "tallo/import/dates.hpp"
#include "tallo/import/read.hpp"
#include "support/dates.hpp"

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::Cell;
using tallo::import::read_rows;
using namespace tallo::import;

namespace {

using tallo::test::ymd;

// Writes each row in brackets because a quoted field may itself hold a line break, as in
// "[deux\nlignes|x][y|z]". Blank cells show as a dot, and no rows at all give an empty string.
// Only the text of a cell is printed, so this suits rows whose cells are blank or text.
std::string show(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += "|";
      out += row[i].is_empty() ? "·" : row[i].text.view();
    }
    out += "]";
  }
  return out;
}

TEST(DecodeText, Encodings) {
  struct Case {
    // Literals are split after a hex escape because the escape would otherwise swallow following
    // letters that are hex digits, such as the b of "bit". Inputs with zero bytes pass an explicit
    // length, since the plain constructor stops at the first zero. In the surrogate pair case,
    // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    std::string bytes, text;
  } cases[] = {
      {"D\xE9" "bit \x80 \x81", "Débit € \xC2\x81"},                       // windows-1252, every byte maps
      {"D\xC3\xA9" "bit", "Débit"},                                      // valid UTF-8 stays
      {"\xEF\xBB\xBF" "D\xC3\xA9" "bit", "Débit"},                       // BOM dropped
      {"\xEF\xBB\xBF" "D\xC3\xA9" "bit \xE9t\xE9", "Débit \xEF\xBF\xBDt\xEF\xBF\xBD"},  // BOM says UTF-8
      {std::string("\xFF\xFE" "D\0\xE9\0" "b\0", 8), "Déb"},            // UTF-16LE
      {std::string("\xFE\xFF\0D\0\xE9\xD8\x3D\xDE\x00", 10), "Dé😀"},     // UTF-16BE, surrogate pair
      {std::string("\xFF\xFE\x00\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},    // lone surrogate
      {std::string("D\0a\0", 4), std::string("D\0a\0", 4)},              // UTF-16 without BOM: valid UTF-8
      {std::string("\xFF\xFE" "a\0\x00\xD8" "b", 7), "a\xEF\xBF\xBD"},    // cut lead surrogate + odd byte: one
      {std::string("\xFE\xFF\0a\xD8\x00", 6), "a\xEF\xBF\xBD"},           // lead surrogate at the very end
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "D\xC3\xA9", "\xEF\xBB\xBF" "D\xC3\xA9"},  // valid: second mark kept
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "D\xE9", "D\xEF\xBF\xBD"},              // invalid: second mark dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.bytes;
}

TEST(ChooseDelimiter, CountsTheFirstFiveLines) {
  struct Case {
    // In the first case ';' wins by 4 to 2, although the decimal commas count too. A text with no
    // candidate at all is a tie at zero and falls back to ';'. In the quoted case the two commas
    // inside the quotes beat the single ';'.
    std::string text;
    char delim;
  } cases[] = {
      {"a;b;c\n1,5;2,5;3\n", ';'},
      {"a,b;c\n", ';'},                       // tie: the earlier candidate
      {"a,b,c\n1,2,3", ','},
      {"a\tb\tc\r\n1\t2\t3\r\n", '\t'},
      {"rien\nde plus\n", ';'},
      {"\"a,b,c\";d\n", ','},                 // quotes are not looked at
      {"a;b\n\n\n\n\nc,d,e,f\n", ';'},         // the sixth line is not counted
      {"a;b\rc,d\re,f\r", ','},               // CR alone: one line, whole file
  };
  for (const auto& c : cases) EXPECT_EQ(choose_delimiter(c.text), c.delim) << c.text;
}

TEST(CsvFieldCell, BlankOnlyAfterTrimming) {
  EXPECT_TRUE(csv_field_cell("").is_empty());
  EXPECT_TRUE(csv_field_cell("   ").is_empty());
  EXPECT_TRUE(csv_field_cell("\t\xC2\xA0\xE2\x80\xAF").is_empty());  // TAB, NBSP, narrow NBSP
  Cell c = csv_field_cell(" 12,50 ");
  EXPECT_EQ(c.kind, Cell::Kind::Text);
  // Trimming only decides whether the field is blank; a field with content keeps its outer spaces.
  EXPECT_EQ(c.text, " 12,50 ");
}

TEST(ReadRows, DelimitedRecords) {
  struct Case {
    // Empty lines give no row, but a line of spaces gives a row with one blank cell, and a
    // trailing delimiter adds a blank last cell. Rows keep their own widths. A quote is special
    // only at the start of a field: "ab"cd joins to abcd, while a"b keeps its quote. An unclosed
    // quote takes everything to the end of the file, delimiters and line break included.
    std::string bytes, rows;
  } cases[] = {
      {"a;b\n\n\nc;d\n", "[a|b][c|d]"},
      {"   \n", "[·]"},
      {"x; 12,50 ;\n", "[x| 12,50 |·]"},
      {"a;b;c\n1;2;3;4;5\n", "[a|b|c][1|2|3|4|5]"},
      {"\"il a dit \"\"oui\"\"\";x\n", "[il a dit \"oui\"|x]"},
      {"\"deux\nlignes\";x\r\ny;z\r\n", "[deux\nlignes|x][y|z]"},
      {"a;b\rc;d\r\re;f", "[a|b][c|d][e|f]"},
      {"\"ab\"cd;e\n", "[abcd|e]"},
      {"a\"b;c\n", "[a\"b|c]"},
      {"\"non fermé;x\n", "[non fermé;x\n]"},
      {"\xEF\xBB\xBF" "Date;Montant\n", "[Date|Montant]"},
      {"D\xE9" "bit;Cr\xE9" "dit\n", "[Débit|Crédit]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(read_rows(write_temp("t.csv", c.bytes))), c.rows) << c.bytes;
  // Ten bytes: the mark, then a, TAB, b and a line feed at two bytes each. Decoding has to come
  // before the choice of delimiter for the TAB to be found. It also shows that .txt is read as
  // delimited text, though the refusal message does not list it.
  EXPECT_EQ(show(read_rows(write_temp("u16.txt", std::string("\xFF\xFE" "a\0\t\0b\0\n\0", 10)))), "[a|b]");
}

TEST(ReadRows, DispatchByExtension) {
  fs::path text = write_temp("Releve.CSV", "a;b\n");
  EXPECT_EQ(show(read_rows(text)), "[a|b]");

  struct Bad {
    // The payload starts with a dot and the lowered extension, or the dot alone when there is
    // none. A name such as ".csv" counts as having no extension, and only the last part of
    // "archive.tar.GZ" is used.
    std::string name, payload;
  } bad[] = {
      {"factures", ". (attendu : .xlsx, .xls, .ods ou .csv)"},
      {".csv", ". (attendu : .xlsx, .xls, .ods ou .csv)"},
      {"Scan.PDF", ".pdf (attendu : .xlsx, .xls, .ods ou .csv)"},
      {"archive.tar.GZ", ".gz (attendu : .xlsx, .xls, .ods ou .csv)"},
      {"Relevé.ÉXL", ".Éxl (attendu : .xlsx, .xls, .ods ou .csv)"},  // only A-Z are lowered
      {"releve.cs\xE9", ". (attendu : .xlsx, .xls, .ods ou .csv)"},   // not UTF-8: no extension
  };
  for (const auto& b : bad) {
    try {
      read_rows(temp_dir() / b.name);  // never opened: need not exist
      ADD_FAILURE() << b.name;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::UnsupportedFormat);
      EXPECT_EQ(e.payload(), b.payload);
      EXPECT_EQ(std::string(e.what()), "Format de fichier non pris en charge : " + b.payload);
    }
  }

  // Upper-case workbook extensions open by trial.
  XlsxSpec s;
  s.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ok</t></is></c></row>";
  fs::path real = write_xlsx("Releve.xlsx", s);
  // The same bytes under another name, so only the extension can change the outcome. Overwriting
  // lets the copy succeed when the target already exists.
  fs::copy_file(real, temp_dir() / "Releve.XLSX", fs::copy_options::overwrite_existing);
  EXPECT_EQ(show(read_rows(temp_dir() / "Releve.XLSX")), "[ok]");
  try {
    // Plain text behind an upper-case workbook extension is not read as delimited text: it matches
    // no workbook format and is refused.
    read_rows(write_temp("Texte.XLSX", "a;b\n"));
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(std::string(e.what()), "Classeur Excel illisible : Cannot detect file format");
  }
}

TEST(ReadRows, MissingFiles) {
  try {
    read_rows(temp_dir() / "absent.csv");
    ADD_FAILURE();
  } catch (const CoreError& e) {
    // A missing text file is an Io error with the system's reason, whereas a missing workbook,
    // below, is reported with the Excel kind.
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    EXPECT_EQ(std::string(e.what()), "Fichier illisible : " + tallo::describe_errno(ENOENT));
  }
  for (const char* name : {"absent.xlsx", "absent.xls", "absent.ods", "absent.xlsb"}) {
    try {
      read_rows(temp_dir() / name);
      ADD_FAILURE() << name;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreError::Kind::Excel) << name;
    }
  }
}

TEST(Dates, ParseDateText) {
  struct Case {
    const char* text;
    // The day comes first unless the text starts with a four-digit year, and day and month are
    // never swapped, so 01/15/2024 is refused. Years below 100 count from 2000: 24 and 0024 both
    // give 2024, and 3 gives 2003. A time may follow after 'T' or a space, but not after 't'.
    // 2147483647 fits a 32-bit int yet is far beyond what a chrono year can hold, so it must be
    // refused as well.
    std::optional<tallo::Date> date;
  } cases[] = {
      {"15/01/2024", ymd(2024, 1, 15)},  {"15.01.2024", ymd(2024, 1, 15)},   {"15-01-2024", ymd(2024, 1, 15)},
      {"15/01.2024", ymd(2024, 1, 15)},  {"15/01/24", ymd(2024, 1, 15)},     {"1/2/3", ymd(2003, 2, 1)},
      {"2024-01-15", ymd(2024, 1, 15)},  {"2024/1/5", ymd(2024, 1, 5)},      {"2024.01.15", ymd(2024, 1, 15)},
      {"2024-01-15T10:30:00", ymd(2024, 1, 15)}, {"15/01/2024 10:30", ymd(2024, 1, 15)},
      {"\xC2\xA0 15/01/2024\t", ymd(2024, 1, 15)}, {"+15/01/2024", ymd(2024, 1, 15)},
      {"15/01/0024", ymd(2024, 1, 15)},  {"29/02/2024", ymd(2024, 2, 29)},   {"1/1/00", ymd(2000, 1, 1)},
      {"2024-01-15t10:30", std::nullopt}, {"31/02/2024", std::nullopt},     {"01/15/2024", std::nullopt},
      {"15/01", std::nullopt},           {"15//2024", std::nullopt},        {"20240115", std::nullopt},
      {"15 janv. 2024", std::nullopt},   {"", std::nullopt},                {"0015/01/2024", std::nullopt},
      {"29/02/2023", std::nullopt},      {"1/1/99999999999", std::nullopt}, {"1/1/2147483647", std::nullopt},
      {"a/b/c", std::nullopt},           {"1/2/3/4", std::nullopt},         {"-1/2/2024", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.text), c.date) << c.text;
}

TEST(Dates, ExcelSerialDate) {
  struct Case {
    double serial;
    // Serials from 20000 up to but not including 80000 are dates. The fraction is dropped, not
    // rounded: 45292.75 stays on 1 January 2024, and 79999.5 is still accepted. NaN fails every
    // ordered comparison, so a range test written as "below or above means refuse" would let it
    // through.
    std::optional<tallo::Date> date;
  } cases[] = {
      {19999.99, std::nullopt},        {20000, ymd(1954, 10, 3)},   {45292, ymd(2024, 1, 1)},
      {45292.75, ymd(2024, 1, 1)},     {79999.5, ymd(2119, 1, 10)}, {80000, std::nullopt},
      {std::nan(""), std::nullopt},    {-45292, std::nullopt},      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(excel_serial_date(c.serial), c.date) << c.serial;
}

}  // namespace
