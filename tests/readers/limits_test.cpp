// What a reader materialises: texts shared among the cells that show them,
// and the limits of read.hpp, each exactly at its edge.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"

namespace {

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::kMaxCellTextBytes;
using tallo::import::kMaxColumns;
using tallo::import::read_rows;
using tallo::import::Rows;

// Gives the message of the CoreError thrown while reading the file. A read that succeeds gives a
// fixed text that starts with none of the expected messages, so the caller's comparison fails and
// prints it. Exceptions of other types pass through.
std::string error_of(const fs::path& p) {
  try {
    read_rows(p);
  } catch (const CoreError& e) {
    return e.what();
  }
  return "(aucune erreur)";
}

TEST(ReadLimits, RepeatedTextsAreHeldOnce) {
  const std::string long_text(100'000, 'L');
  XlsxSpec s;
  s.shared = {"<t>" + long_text + "</t>"};
  // All six cells point at shared string 0, and neither they nor the single shared entry carry a
  // position.
  for (int r = 1; r <= 3; ++r)
    s.sheet_data += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
  Rows x = read_rows(write_xlsx("shared-text.xlsx", s));
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(x[0][0].text, long_text);
  // Compares addresses, not bytes: a reader that copied the text into each cell would pass the
  // content check above and fail here.
  EXPECT_EQ(x[2][1].text.view().data(), x[0][0].text.view().data());

  Rows o = read_rows(write_ods(
      "repeated-text.ods",
      "<table:table><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
      "table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>" + long_text +
          "</text:p></table:table-cell></table:table-row></table:table>"));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[2][1].text, long_text);
  EXPECT_EQ(o[2][1].text.view().data(), o[0][0].text.view().data());
}

TEST(ReadLimits, EachLimitHoldsAtItsEdge) {
  const std::string at_cap(kMaxCellTextBytes, 'x');
  std::string wide_row;
  // Starting at 1 gives kMaxColumns - 1 separators, hence exactly kMaxColumns blank fields; the
  // one extra ';' in row-past.csv makes one column too many.
  for (std::size_t i = 1; i < kMaxColumns; ++i) wide_row += ';';
  XlsxSpec cell_at_cap, cell_past_cap;
  cell_at_cap.sheet_data = "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + at_cap + "</t></is></c></row>";
  cell_past_cap.sheet_data = "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + at_cap + "y</t></is></c></row>";
  struct Case {
    const char* name;
    fs::path at_limit, past_limit;
    const char* error;
  } cases[] = {
      {"csv field", write_temp("field-at.csv", at_cap + "\n"), write_temp("field-past.csv", at_cap + "x\n"),
       "Fichier CSV illisible : une cellule contient plus de 128 Ko de texte"},
      {"xlsx cell", write_xlsx("cell-at.xlsx", cell_at_cap), write_xlsx("cell-past.xlsx", cell_past_cap),
       "Classeur Excel illisible : une cellule contient plus de 128 Ko de texte"},
      {"csv row", write_temp("row-at.csv", wide_row + "\n"), write_temp("row-past.csv", wide_row + ";\n"),
       "Fichier CSV illisible : une ligne compte plus de 16384 colonnes"},
  };
  for (const Case& c : cases) {
    EXPECT_NO_THROW(read_rows(c.at_limit)) << c.name;
    // rfind with position 0 can only match at the start, so 0 means the message begins with the
    // expected text; whatever follows it is left unchecked.
    EXPECT_EQ(error_of(c.past_limit).rfind(c.error, 0), 0u) << c.name << ": " << error_of(c.past_limit);
  }
  // Index 2 is the "csv row" case, so the order of the table matters here.
  EXPECT_EQ(read_rows(cases[2].at_limit)[0].size(), kMaxColumns);
}

}  // namespace
