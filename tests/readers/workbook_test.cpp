// Workbook readers on small generated files: the layout of the used range,
// value conversion, dates by number format and date system, and the
// package details (relationships, part names, Strict names, escapes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"
#include "support/dates.hpp"

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::Cell;
using tallo::import::read_rows;
using tallo::import::Rows;

namespace {

using tallo::test::ymd;

using V = std::vector<std::string>;

// ---------------------------------------------------------------- xlsx

TEST(Xlsx, UsedRangeStartingAtC4KeepsPositions) {
  // The used range begins at C4, yet positions must count from A1, so the reader has to supply
  // what lies above and to the left of it.
  XlsxSpec s;
  s.shared = {"<t>Date</t>", "<t>Libellé</t>"};
  s.sheet_data =
      "<row r=\"4\"><c r=\"C4\" t=\"s\"><v>0</v></c><c r=\"D4\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"6\"><c r=\"D6\"><v>12.5</v></c></row>";
  Rows rows = read_rows(write_xlsx("c4.xlsx", s));
  // Rows 1 to 3 lie above the first used row and come back with no cells, shown as an empty
  // string. From row 4 on, each row is filled to column D, the last used column. Row 5 is absent
  // from the XML and still gives four empty cells, so later rows keep their index.
  EXPECT_EQ(show(rows), (V{"", "", "", "E|E|T:Date|T:Libellé", "E|E|E|E", "E|E|E|N:12.5"}));
}

TEST(Xlsx, EmptyFirstSheetGivesNoRowsEvenWhenTheSecondHoldsData) {
  XlsxSpec s;
  // The order of the sheet elements decides which sheet is read. "Vide" comes first, so its
  // emptiness must not send the reader on to "Data".
  s.sheets = "<sheet name=\"Vide\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Data\" sheetId=\"2\" r:id=\"rId2\"/>";
  s.sheet_data = "<row r=\"1\"><c r=\"A1\" s=\"0\"/></row>";  // a styled blank holds no value
  s.extra_rels = "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelNs) +
                 "/worksheet\" Target=\"worksheets/sheet2.xml\"/>";
  // The second sheet is complete and holds a value, so a reader that fell through to it would
  // return one row and fail the check.
  s.extra_parts = {{"xl/worksheets/sheet2.xml", xml_decl() + "<worksheet xmlns=\"" + kMainNs +
                                                    "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                                    "</sheetData></worksheet>"}};
  EXPECT_TRUE(read_rows(write_xlsx("empty-first.xlsx", s)).empty());
}

TEST(Xlsx, WorkbookWithoutSheets) {
  XlsxSpec s;
  s.sheets = "";
  // The whole message is compared here, where most checks in these files look for a fragment of
  // it.
  EXPECT_EQ(excel_error(write_xlsx("nosheet.xlsx", s)), "aucune feuille");
}

TEST(Xlsx, ValueKinds) {
  XlsxSpec s;
  // xf 0 general, 1 built-in date 14, 2 custom dd/mm/yyyy, 3 [h]:mm elapsed,
  // 4 "d" in quotes only, 5 escaped \d and 0.00
  s.num_fmts =
      "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/><numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"0.00&quot; d&quot;\"/><numFmt numFmtId=\"167\" formatCode=\"\\d0.00\"/>";
  // The position in this list is the style number that a cell gives in its s attribute. For
  // instance s="2" selects format 164, which the numFmt above defines as dd/mm/yyyy.
  s.xf_formats = {0, 14, 164, 165, 166, 167};
  // The first string has two runs that must be joined, with the leading space of the second kept.
  // The second has a phonetic reading (rPh) that must be left out. In the third, _x000D_ stands
  // for a carriage return, while _x005F_ stands for an underscore, so that _x0041_ after it stays
  // literal text instead of becoming A.
  s.shared = {"<r><rPr><b/></rPr><t>gras</t></r><r><t xml:space=\"preserve\"> et fin</t></r>",
              "<t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh>", "<t>a_x000D_b_x005F_x0041_</t>"};
  // Row 1 covers the cell types given by the t attribute. Row 2 covers untyped numbers, whose
  // meaning depends on the style.
  s.sheet_data =
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>en ligne</t></is></c>"
      "<c r=\"E1\" t=\"b\"><v>1</v></c>"
      "<c r=\"F1\" t=\"b\"><v>0</v></c>"
      "<c r=\"G1\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"H1\" t=\"str\"><f>A1&amp;\"\"</f><v>calculé</v></c>"
      "<c r=\"I1\" t=\"d\"><v>2024-03-05T10:00:00</v></c>"
      "<c r=\"J1\" t=\"str\"><f>\"\"</f><v></v></c>"
      "</row><row r=\"2\">"
      "<c r=\"A2\" s=\"1\"><v>45292.75</v></c>"
      "<c r=\"B2\" s=\"2\"><v>45357</v></c>"
      "<c r=\"C2\" s=\"3\"><v>1.5</v></c>"
      "<c r=\"D2\" s=\"4\"><v>45292</v></c>"
      "<c r=\"E2\" s=\"5\"><v>45292</v></c>"
      "<c r=\"F2\" s=\"1\"><v>15000</v></c>"
      "<c r=\"G2\"><v>-1.5E3</v></c>"
      "<c r=\"H2\" s=\"2\"><f>NOW()</f><v>45292.5</v></c>"
      "</row>";
  Rows rows = read_rows(write_xlsx("kinds.xlsx", s));
  // An error value shows as E, but a formula whose result is an empty string stays a text (T:).
  // Times are dropped from dates: 45292.75 gives 2024-01-01, and 45357, which is 65 days later,
  // gives 2024-03-06. Serial 15000, in 1941, under a date format and 1.5 under [h]:mm both show as
  // E, neither date nor number. I2 and J2 are filled in because row 1 reaches column J.
  EXPECT_EQ(show(rows), (V{"T:gras et fin|T:東京|T:a\rb_x0041_|T:en ligne|T:true|T:false|E|T:calculé|D:2024-03-05|T:",
                           "D:2024-01-01|D:2024-03-06|E|N:45292|N:45292|E|N:-1500|D:2024-01-01|E|E"}));
}

TEST(Xlsx, DatesFollowTheWorkbookDateSystem) {
  // 43830 is 31 December 2019 in the 1900 system, 1 January 2024 in the 1904 one.
  for (bool date1904 : {false, true}) {
    XlsxSpec s;
    // The two epochs lie 1462 days apart, so a reader that ignored this flag would give a
    // plausible date four years and a day off.
    s.date1904 = date1904;
    s.xf_formats = {0, 14};
    s.sheet_data = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43830</v></c><c r=\"B1\"><v>43830</v></c></row>";
    Rows rows = read_rows(write_xlsx("d1904.xlsx", s));
    // Stops here when no row came back, because the next lines index rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].date, date1904 ? ymd(2024, 1, 1) : ymd(2019, 12, 31));
    EXPECT_EQ(rows[0][1].number, 43830);  // a plain number stays a number
  }
}

TEST(Xlsx, CellsAndRowsWithoutReferencesFollowOneAnother) {
  XlsxSpec s;
  // A cell without a reference takes the column after the previous one, and a row without a number
  // takes the next row. E1 moves the column on, so the unnamed cell after it is F1. Row 5 moves
  // the row on, so the unnamed row after it is row 6, as its cell B6 confirms.
  s.sheet_data =
      "<row><c><v>1</v></c><c><v>2</v></c><c r=\"E1\"><v>5</v></c><c><v>6</v></c></row>"
      "<row><c><v>7</v></c></row><row r=\"5\"><c><v>8</v></c></row><row><c r=\"B6\"><v>9</v></c></row>";
  EXPECT_EQ(show(read_rows(write_xlsx("noref.xlsx", s))),
            (V{"N:1|N:2|E|E|N:5|N:6", "N:7|E|E|E|E|E", "E|E|E|E|E|E", "E|E|E|E|E|E", "N:8|E|E|E|E|E",
               "E|N:9|E|E|E|E"}));
}

TEST(Xlsx, MergedCellsGiveTheirValueToTheTopLeftOnly) {
  XlsxSpec s;
  // The whole sheet part is given because mergeCells stands after sheetData, where sheet_data
  // cannot reach.
  s.sheet_xml = xml_decl() + "<worksheet xmlns=\"" + kMainNs +
                "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"/></row>"
                "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"/></row></sheetData>"
                "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>";
  // B1, A2 and B2 carry no value, so they neither repeat the 3 nor widen the used range, which
  // stays at one cell.
  EXPECT_EQ(show(read_rows(write_xlsx("merged.xlsx", s))), (V{"N:3"}));
}

TEST(Xlsx, RelationshipTargetsAndPartNames) {
  // Absolute target, a part stored in another case, a prefixed (Strict-like)
  // element naming: all read the same sheet.
  XlsxSpec s;
  // The stored name and the target differ in case, so an exact lookup of the part would miss it.
  s.sheet_part = "XL/Worksheets/Feuille.XML";
  s.sheet_target = "/xl/worksheets/feuille.xml";
  // Both the x: prefix and the namespace differ from the usual form, so elements must be
  // recognised by their local names.
  s.sheet_xml = xml_decl() + "<x:worksheet xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">"
                             "<x:sheetData><x:row r=\"1\"><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>ok</x:t></x:is>"
                             "</x:c></x:row></x:sheetData></x:worksheet>";
  EXPECT_EQ(show(read_rows(write_xlsx("abs.xlsx", s))), (V{"E|T:ok"}));

  XlsxSpec r;
  r.sheet_part = "xl/sheets/one.xml";
  // A relative target is resolved from the workbook's folder, xl/. The ".." climbs to the package
  // root, "xl" comes back down and "." changes nothing, which leaves xl/sheets/one.xml.
  r.sheet_target = "../xl/./sheets/one.xml";
  r.sheet_data = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  EXPECT_EQ(show(read_rows(write_xlsx("rel.xlsx", r))), (V{"N:1"}));
}

TEST(Xlsx, UnusualXmlReadsLikeThePlainForm) {
  // Comments, CDATA, character references, single quotes, '>' inside an
  // attribute, CR LF line ends: the quick scanner or expat, same cells.
  XlsxSpec s;
  // The two character references are B (hexadecimal 42) and C (decimal 67). XML turns CR LF inside
  // text into a single LF, hence l1\nl2 in the expected value.
  s.sheet_xml = "<?xml version='1.0' encoding='utf-8'?>\r\n<!-- écrit à la main -->\r\n<worksheet xmlns='" +
                std::string(kMainNs) +
                "'><sheetData><row r='1' x='a>b'><c r='A1' t='inlineStr'><is><t>A&#x42;&#67;&amp;&lt;"
                "</t></is></c><c r='B1' t='inlineStr'><is><t>l1\r\nl2</t></is></c></row></sheetData></worksheet>";
  EXPECT_EQ(show(read_rows(write_xlsx("odd.xlsx", s))), (V{"T:ABC&<|T:l1\nl2"}));
  // The same sheet gains a CDATA section between &amp; and &lt;. Its <x> must arrive as text,
  // joined to the characters on both sides.
  s.sheet_xml.insert(s.sheet_xml.find("&lt;"), "<![CDATA[<x>]]>");
  EXPECT_EQ(show(read_rows(write_xlsx("cdata.xlsx", s))), (V{"T:ABC&<x><|T:l1\nl2"}));
}

TEST(Xlsx, ATagWhoseQuotedValueIsFullOfGreaterThanSignsReadsInOnePass) {
  // Every '>' inside the value could end the tag; the scan that tells them
  // apart must not go back over the tag for each one. 300 000 of them, in a
  // file of under 2 Ko, took 16 to 37 s that way.
  XlsxSpec s;
  s.sheet_data = "<row r=\"1\" x=\"" + std::string(300'000, '>') + "\"><c r=\"A1\"><v>1</v></c></row>";
  const std::filesystem::path file = write_xlsx("quoted-gt.xlsx", s);
  // The clock starts once the file is written, so the limit below covers reading and not the
  // building of the archive.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(show(read_rows(file)), (V{"N:1"}));
  // The bound is loose enough for a slow machine, yet well under what a scan that restarts at each
  // '>' needs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Xlsx, BrokenPackages) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* expected_part;  // part of the French message
  } cases[] = {
      {"nowb.xlsx", {{"docProps/app.xml", "<x/>"}}, "aucune partie"},
      {"badxml.xlsx",
       {{"_rels/.rels", "<Relationships><Relationship Id='r' Type='x/officeDocument' Target='xl/wb.xml'/>"
                        "</Relationships>"},
        {"xl/wb.xml", "<workbook><sheets><sheet name='a' r:id='r1'></workbook>"}},
       "XML invalide"},
      {"doctype.xlsx",
       {{"_rels/.rels", "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>]><Relationships/>"}},
       "DOCTYPE"},
  };
  // Each package is written, read and matched against its fragment. The file name is printed on
  // failure, since the loop hides which case was running.
  for (const auto& c : cases)
    EXPECT_NE(excel_error(write_zip(c.name, c.entries)).find(c.expected_part), std::string::npos) << c.name;
  // The content begins with the zip signature but no archive follows, so the failure comes from
  // opening the package.
  EXPECT_NE(excel_error(write_temp("zip-garbage.xlsx", "PK\x03\x04 not really")).find("impossible d'ouvrir"),
            std::string::npos);
}

TEST(Xlsx, SheetXmlBrokenMidwayFails) {
  XlsxSpec s;
  // The cell is never closed. Its value has already been seen by then, but the read must fail as a
  // whole and not return the cells gathered so far.
  s.sheet_xml = xml_decl() + "<worksheet><sheetData><row><c><v>1</v></row></sheetData></worksheet>";
  EXPECT_NE(excel_error(write_xlsx("midway.xlsx", s)).find("XML invalide"), std::string::npos);
  XlsxSpec t;
  // The XML is well formed here. The fault is index 7, for which there is no shared string.
  t.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>";
  EXPECT_NE(excel_error(write_xlsx("sst-index.xlsx", t)).find("chaîne partagée"), std::string::npos);
}

TEST(Xlsx, BytesThatAreNotUtf8AreRefused) {
  XlsxSpec s;
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that "b" cannot
  // continue. The literal is cut in two because "b" is a hexadecimal digit and would otherwise
  // join the escape.
  s.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>D\xE9" "bit</t></is></c></row>";
  EXPECT_NE(excel_error(write_xlsx("latin1.xlsx", s)).find("XML invalide"), std::string::npos);
}

TEST(Xlsx, EncryptedEntryIsRefused) {
  XlsxSpec s;
  s.sheet_data = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  fs::path plain = write_xlsx("plain.xlsx", s);
  (void)plain;
  std::vector<ZipEntry> entries = {
      {"_rels/.rels",
       "<Relationships><Relationship Id='r' Type='x/officeDocument' Target='xl/workbook.xml'/></Relationships>"},
      {"xl/workbook.xml", "<workbook/>", true}};
  fs::path p;
  // Writing an encrypted entry needs a libzip built with encryption. When it lacks that, the test
  // is skipped, since no file exists to read.
  try {
    p = write_zip("encrypted.xlsx", entries);
  } catch (const std::exception&) {
    GTEST_SKIP() << "libzip sans chiffrement AES";
  }
  EXPECT_NE(excel_error(p).find("chiffré"), std::string::npos);
}

TEST(Xlsx, OneStrayCellFarAwayIsRefusedWithItsSize) {
  XlsxSpec s;
  // XFD is column 16384. Two cells at opposite corners span 1048576 × 16384, about 17 billion
  // cells once filled in, so the size has to be checked before the rectangle is built.
  s.sheet_data = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>";
  std::string msg = excel_error(write_xlsx("stray.xlsx", s));
  EXPECT_NE(msg.find("1048576 lignes sur 16384 colonnes"), std::string::npos) << msg;
  // Alone, the far cell is a one-cell range: the rows above it have no cells.
  XlsxSpec t;
  t.sheet_data = "<row r=\"200000\"><c r=\"XFD200000\"><v>2</v></c></row>";
  Rows rows = read_rows(write_xlsx("far.xlsx", t));
  // Stops before rows[199998] is indexed if the count is wrong.
  ASSERT_EQ(rows.size(), 200000u);
  EXPECT_TRUE(rows[199998].empty());
  EXPECT_EQ(rows.back().size(), 16384u);
  EXPECT_EQ(rows.back().back().number, 2);
}

}  // namespace
