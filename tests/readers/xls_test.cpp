// The xls reader (compound file + BIFF8 records) on small generated
// workbooks, including damaged and protected ones.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::read_rows;
using tallo::import::Rows;

namespace {

// SST of four strings: the second split inside its characters (the rest in
// UTF-16 after a fresh option byte), the third starting a CONTINUE record.
std::string split_sst() {
  // The header gives the total and distinct counts, 4 and 4. Each string is then a 16-bit length,
  // an option byte (0 for one byte per character) and its characters. The second string announces
  // 6 characters, but the record ends after "abc".
  std::string part1 = Bytes().u32(4).u32(4).u16(5).u8(0).raw("D\xE9" "bit").u16(6).u8(0).raw("abc").b;
  // The leading 1 is the fresh option byte: from here on the characters take two bytes each.
  // Reading it as a character, or keeping the earlier width, would garble "déf".
  std::string part2 = Bytes().u8(1).wide("d\xE9" "f").b;
  // Option 0x08 marks rich text: a 16-bit count of formatting runs follows, here 1, and four bytes
  // per run trail the characters. "xxxx" is that run and must be skipped.
  std::string part3 = Bytes().u16(6).u8(0).raw("Cr\xE9" "dit").u16(3).u8(0x08).u16(1).raw("RUNxxxx").b;
  return biff(0x00FC, part1) + biff(0x003C, part2) + biff(0x003C, part3);
}

TEST(Xls, Biff8CellsSharedStringsAndFormulas) {
  Biff8 w;
  w.sst = split_sst();
  Bytes mulrk;
  // The layout is row, first column, pairs of format and RK value, then last column. In an RK
  // value, bit 1 marks an integer held in the upper 30 bits and bit 0 asks for a division by 100.
  // So (1 << 2) | 2 is 1, and in the RK cell below (1234567 << 2) | 3 is 12345.67.
  mulrk.raw(Bytes().u16(2).u16(0).b).u16(0).u32((1u << 2) | 2).u16(0).u32((2u << 2) | 2).u16(1).u32((45292u << 2) | 2).u16(2);
  // A formula result fills eight bytes. When the last two are FFFF, it is not a number and the
  // first byte gives its kind: 0 for a text held in a following STRING record, 1 for a boolean
  // whose value is the third byte, 3 for an empty text. The SHRFMLA record between the formula and
  // its STRING must not break the link between them.
  w.sheet_cells =
      biff(0x00FD, cell(0, 0, 0) + Bytes().u32(0).b) + biff(0x00FD, cell(0, 1, 0) + Bytes().u32(1).b) +
      biff(0x00FD, cell(0, 2, 0) + Bytes().u32(2).b) + biff(0x00FD, cell(0, 3, 0) + Bytes().u32(3).b) +
      biff(0x0203, cell(1, 0, 1) + Bytes().f64(45292.25).b) +                // NUMBER, date
      biff(0x027E, cell(1, 1, 0) + Bytes().u32((1234567u << 2) | 3).b) +     // RK x100
      biff(0x0203, cell(1, 2, 2) + Bytes().f64(45357).b) +                   // NUMBER, custom date
      biff(0x00BD, mulrk.b) +                                                // MULRK row 3
      biff(0x0205, cell(3, 0, 0) + Bytes().u8(1).u8(0).b) +                  // BOOLERR true
      biff(0x0205, cell(3, 1, 0) + Bytes().u8(0x07).u8(1).b) +               // BOOLERR #DIV/0!
      biff(0x0006, cell(3, 2, 0) + Bytes().u8(0).u8(0).u8(0).u8(0).u16(0).u16(0xFFFF).u16(0).u32(0).b) +
      biff(0x04BC, std::string(8, '\0')) +                                   // SHRFMLA between
      biff(0x0207, Bytes().u16(7).u8(0).raw("formule").b) +                  // its STRING
      biff(0x0006, cell(3, 3, 0) + Bytes().f64(2.5).u16(0).u32(0).b) +
      biff(0x0006, cell(3, 4, 0) + Bytes().u8(1).u8(0).u8(1).u8(0).u16(0).u16(0xFFFF).u16(0).u32(0).b) +
      biff(0x0006, cell(3, 5, 0) + Bytes().u8(3).u8(0).u8(0).u8(0).u16(0).u16(0xFFFF).u16(0).u32(0).b) +
      biff(0x0204, cell(4, 0, 0) + Bytes().u16(9).u8(1).wide("\xE9tiquette").b) +  // LABEL in UTF-16
      biff(0x0201, cell(4, 1, 0));                                           // BLANK: no value
  // Each row is filled to six columns because the empty-text formula in the fourth row sits in
  // column F.
  EXPECT_EQ(show_lines(read_rows(write_xls("biff8.xls", w))),
            "T:Débit|T:abcdéf|T:Crédit|T:RUN|E|E\n"
            "D:2024-01-01|N:12345.67|D:2024-03-06|E|E|E\n"
            "N:1|N:2|D:2024-01-01|E|E|E\n"
            "T:true|E|T:formule|N:2.5|T:true|T:\n"
            "T:étiquette|E|E|E|E|E\n");
}

TEST(Xls, DateMode1904) {
  Biff8 w;
  w.date1904 = true;
  w.sheet_cells = biff(0x0203, cell(0, 0, 1) + Bytes().f64(43830).b);
  EXPECT_EQ(show_lines(read_rows(write_xls("d1904.xls", w))), "D:2024-01-01\n");
}

TEST(Xls, SmallWorkbookStreamInTheMiniStream) {
  Biff8 w;
  w.sst = split_sst();
  w.sheet_cells = biff(0x00FD, cell(0, 0, 0) + Bytes().u32(1).b) + biff(0x0203, cell(0, 1, 1) + Bytes().f64(45292).b);
  std::string stream = biff8_stream(w);
  // Checks the premise of the test: a compound file keeps streams below 4096 bytes in the mini
  // stream, and a longer one would take the ordinary sectors.
  ASSERT_LT(stream.size(), 4096u);
  std::string cfb = compound_file({{"\x05SummaryInformation", std::string(200, 'i')}, {"Workbook", stream}});
  EXPECT_EQ(show_lines(read_rows(write_temp("mini.xls", cfb))), "T:abcdéf|D:2024-01-01\n");
}

TEST(Xls, EmbeddedChartSubstreamIsSkipped) {
  Biff8 w;
  // The inner BOF opens a chart substream that ends at its own EOF record (0x000A). The cell at
  // row 9, column 9 belongs to the chart. If it were read, the range would grow to ten rows, and
  // if the inner EOF ended the sheet, the value 2 after it would be lost.
  w.sheet_cells = biff(0x0203, cell(0, 0, 0) + Bytes().f64(1).b) + bof(0x0020) +
                  biff(0x0203, cell(9, 9, 0) + Bytes().f64(99).b) + biff(0x000A, "") +
                  biff(0x0203, cell(0, 1, 0) + Bytes().f64(2).b);
  EXPECT_EQ(show_lines(read_rows(write_xls("chart.xls", w))), "N:1|N:2\n");
}

TEST(Xls, ProtectedAndDamagedFiles) {
  Biff8 locked;
  locked.filepass = true;
  EXPECT_NE(excel_error(write_xls("filepass.xls", locked)).find("mot de passe"), std::string::npos);

  Biff8 truncated;
  truncated.extra_globals = Bytes().u16(0x0031).u16(0xFFFF).b;  // a FONT claiming 65535 bytes
  EXPECT_NE(excel_error(write_xls("truncated.xls", truncated)).find("tronqué"), std::string::npos);

  Biff8 short_sst;
  // Both the string count and the length of 60000 are false, with three characters present. A
  // reader that reserved room from the count would ask for four billion strings before noticing.
  short_sst.sst = biff(0x00FC, Bytes().u32(1).u32(0xFFFFFFFF).u16(60000).u8(0).raw("abc").b);
  EXPECT_NE(excel_error(write_xls("shortsst.xls", short_sst)).find("chaîne plus longue"), std::string::npos);

  Biff8 sst_index;
  // Index 5 points to no shared string.
  sst_index.sheet_cells = biff(0x00FD, cell(0, 0, 0) + Bytes().u32(5).b);
  EXPECT_NE(excel_error(write_xls("sstindex.xls", sst_index)).find("chaîne partagée"), std::string::npos);

  // A FAT whose chain loops back on itself.
  Biff8 plain;
  plain.sheet_cells = biff(0x0203, cell(0, 0, 0) + Bytes().f64(1).b);
  // Padding puts the stream in ordinary sectors, so that its chain is followed through the FAT
  // altered below.
  std::string cfb = compound_file({{"Workbook", biff8_stream(plain)}}, /*pad_small=*/true);
  // Offset 0x4C of the header holds the number of the first FAT sector. The casts to uint8_t stop
  // a byte above 7F from being sign-extended.
  uint32_t fat_sector = uint32_t(uint8_t(cfb[0x4C])) | uint32_t(uint8_t(cfb[0x4D])) << 8;
  // The header takes the first 512 bytes, so sector n starts at (n + 1) * 512. Entries are four
  // bytes long, which puts entry 7 at byte 28 of the FAT sector.
  std::size_t entry7 = (fat_sector + 1) * 512 + 7 * 4;
  cfb.replace(entry7, 4, std::string(4, '\0'));  // sector 7 -> sector 0 again
  // ...and a stream size that sends the reader round the loop.
  uint32_t dir_sector = uint32_t(uint8_t(cfb[0x30])) | uint32_t(uint8_t(cfb[0x31])) << 8;
  // Directory entries are 128 bytes long: the first is the root, the second the Workbook stream,
  // and 0x78 is the offset of the size. A million bytes need 1954 sectors, far more than the chain
  // has before it repeats.
  cfb.replace((dir_sector + 1) * 512 + 128 + 0x78, 4, Bytes().u32(1'000'000).b);
  EXPECT_NE(excel_error(write_temp("cycle.xls", cfb)).find("cyclique"), std::string::npos);

  EXPECT_NE(excel_error(write_temp("text.xls", "Date;Libellé\n")).find("signature OLE"), std::string::npos);
  // A password-protected xlsx is stored as a compound file, not as a zip, so the content must
  // prevail over the extension.
  EXPECT_NE(excel_error(write_temp("ole.xlsx", compound_file({{"EncryptedPackage", "x"}}))).find("mot de passe"),
            std::string::npos);
  // The encryption stream must be noticed even though a Workbook stream is present as well.
  EXPECT_NE(excel_error(write_temp("encrypted.xls", compound_file({{"EncryptionInfo", "x"}, {"Workbook", "x"}})))
                .find("mot de passe"),
            std::string::npos);
  // 600 bytes keep the 512-byte header and 88 bytes of the first sector, so the header points to
  // sectors that are gone.
  EXPECT_NE(excel_error(write_temp("cut.xls", cfb.substr(0, 600))).find("endommagé"), std::string::npos);
  EXPECT_NE(excel_error(write_temp("nostream.xls", compound_file({{"Autre", "x"}}))).find("flux Workbook"),
            std::string::npos);
}

}  // namespace
