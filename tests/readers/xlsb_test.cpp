// The xlsb reader (BIFF12 records in a zip package) on small generated
// workbooks, including damaged ones.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::Cell;
using tallo::import::read_rows;
using tallo::import::Rows;

namespace {

// Wraps relationship elements in the root that the package format expects. It serves both the
// package and the workbook relationships.
std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
         type + "\" Target=\"" + target + "\"/>";
}

// Cell records carry a column and a style but no row. The row comes from the last row record (type
// 0) before them, so their order matters.
std::string cell_head(uint32_t col, uint32_t style) { return Bytes().u32(col).u32(style).b; }

// Builds a complete package around the given sheet records. Styles, shared strings and
// relationships are the same for each test, so the cell records can refer to style 1 (built-in
// date 14), style 2 (dd/mm/yyyy) and shared strings 0 and 1.
fs::path write_xlsb(const std::string& name, bool date1904, const std::string& sheet_records) {
  // Bit 0 of the workbook properties (153) selects the 1904 date system. The sheet record (156)
  // ties the name Feuil1 to relationship rId1.
  std::string wb = b12(153, Bytes().u32(date1904 ? 1 : 0).u32(0).b) +
                   b12(156, Bytes().u32(0).u32(1).b + xl_wide("rId1") + xl_wide("Feuil1"));
  // Records 626 to 627 enclose the named-style formats and 617 to 618 the cell formats, both made
  // of record 47. Cells index the second list alone. If the entry in the first list were counted,
  // style 0 would become date format 14 and plain numbers would turn into dates.
  std::string styles = b12(44, Bytes().u16(164).b + xl_wide("dd/mm/yyyy")) + b12(626, "") +
                       b12(47, Bytes().u16(0xFFFF).u16(14).b) + b12(627, "") + b12(617, "") +
                       b12(47, Bytes().u16(0).u16(0).b) + b12(47, Bytes().u16(0).u16(14).b) +
                       b12(47, Bytes().u16(0).u16(164).b) + b12(618, "");
  // Each item starts with a flag byte. In the second item it is 1 for rich text, and the
  // formatting bytes after the characters must not reach the text.
  std::string sst = b12(159, Bytes().u32(2).u32(2).b) + b12(19, std::string(1, '\0') + xl_wide("Libell\xE9")) +
                    b12(19, std::string(1, '\1') + xl_wide("riche") + "runs...") + b12(160, "");
  // The given records are placed inside the sheet data markers, 145 and 146, within the sheet
  // markers, 129 and 130.
  std::string sheet = b12(129, "") + b12(145, "") + sheet_records + b12(146, "") + b12(130, "");
  return write_zip(name, {{"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.bin"))},
                          {"xl/workbook.bin", wb},
                          {"xl/_rels/workbook.bin.rels",
                           rels(rel("rId1", "worksheet", "worksheets/sheet1.bin") + rel("rId2", "styles", "styles.bin") +
                                rel("rId3", "sharedStrings", "sharedStrings.bin"))},
                          {"xl/styles.bin", styles},
                          {"xl/sharedStrings.bin", sst},
                          {"xl/worksheets/sheet1.bin", sheet}});
}

TEST(Xlsb, EveryCellRecord) {
  // Row and column numbers count from 0, so row record 1 is the second row. The formula records (8
  // to 11) hold their cached result first and the formula after it, which the reader has to pass
  // over.
  std::string recs =
      b12(0, Bytes().u32(1).u32(0).b) +                                           // row 2
      b12(7, cell_head(1, 0) + Bytes().u32(0).b) +                                // shared string
      b12(7, cell_head(2, 0) + Bytes().u32(1).b) +                                // rich shared string
      b12(6, cell_head(3, 0) + xl_wide("direct")) +                               // inline string
      b12(1, cell_head(4, 0)) +                                                   // blank: no value
      b12(0, Bytes().u32(2).u32(0).b) +                                           // row 3
      b12(2, cell_head(1, 0) + Bytes().u32((1234567u << 2) | 3).b) +             // RK int x100
      b12(5, cell_head(2, 1) + Bytes().f64(45292.5).b) +                          // real, date format
      b12(2, cell_head(3, 2) + Bytes().u32((45357u << 2) | 2).b) +               // RK, custom date
      b12(4, cell_head(4, 0) + Bytes().u8(1).b) +                                 // bool
      b12(3, cell_head(5, 0) + Bytes().u8(0x07).b) +                              // error
      b12(0, Bytes().u32(3).u32(0).b) +                                           // row 4
      b12(8, cell_head(1, 0) + xl_wide("calc") + Bytes().u16(0).u32(0).b) +        // formula string
      b12(9, cell_head(2, 0) + Bytes().f64(-2.5).u16(0).u32(0).b) +               // formula number
      b12(10, cell_head(3, 0) + Bytes().u8(0).u16(0).u32(0).b) +                  // formula bool
      b12(11, cell_head(4, 0) + Bytes().u8(0x2A).u16(0).u32(0).b);                // formula error
  // Row 1 has no record and gives an empty line. Column A is never used but is still filled in.
  // The range reaches column F because of the error cell, although that cell itself shows as E.
  EXPECT_EQ(show_lines(read_rows(write_xlsb("cells.xlsb", false, recs))),
            "\n"
            "E|T:Libellé|T:riche|T:direct|E|E\n"
            "E|N:12345.67|D:2024-01-01|D:2024-03-06|T:true|E\n"
            "E|T:calc|N:-2.5|T:false|E|E\n");
}

TEST(Xlsb, DateSystem1904) {
  // One set of records is read under both date systems, so the workbook flag alone accounts for
  // the different dates.
  std::string recs = b12(0, Bytes().u32(0).u32(0).b) + b12(5, cell_head(0, 1) + Bytes().f64(43830).b);
  EXPECT_EQ(show_lines(read_rows(write_xlsb("d1904.xlsb", true, recs))), "D:2024-01-01\n");
  EXPECT_EQ(show_lines(read_rows(write_xlsb("d1900.xlsb", false, recs))), "D:2019-12-31\n");
}

TEST(Xlsb, DamagedRecords) {
  // A string longer than its record, and a record cut by the end of the part.
  std::string long_string = b12(0, Bytes().u32(0).u32(0).b) + b12(6, cell_head(0, 0) + Bytes().u32(1000).b);
  // The string announces 1000 characters and the record ends right after that length. Reading on
  // would take bytes from the records that follow.
  EXPECT_NE(excel_error(write_xlsb("longstr.xlsb", false, long_string)).find("chaîne trop longue"), std::string::npos);
  // The shared strings part holds two items, so index 99 is past its end.
  std::string shared_oob = b12(0, Bytes().u32(0).u32(0).b) + b12(7, cell_head(0, 0) + Bytes().u32(99).b);
  EXPECT_NE(excel_error(write_xlsb("sstoob.xlsb", false, shared_oob)).find("chaîne partagée"), std::string::npos);
  // A real needs eight bytes after the column and style, and three are given.
  std::string short_cell = b12(0, Bytes().u32(0).u32(0).b) + b12(5, cell_head(0, 0) + "abc");
  EXPECT_NE(excel_error(write_xlsb("short.xlsb", false, short_cell)).find("trop court"), std::string::npos);
}

}  // namespace
