// OpenDocument spreadsheets: value types, text markup, repeated rows and
// columns, and the cell cap on repeats that would explode.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"

using namespace tallo::test;
using tallo::CoreError;
using tallo::import::Cell;
using tallo::import::read_rows;

namespace {

TEST(Ods, ValueTypesAndTextMarkup) {
  // The column declaration repeated 5 times must add no cells, and the 9 in the second table must
  // not show up, since only the first sheet is read. The currency and date cells have no text
  // paragraph, so their values can come only from the attributes.
  std::string t =
      "<table:table table:name=\"Relevé\"><table:table-column table:number-columns-repeated=\"5\"/>"
      "<table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1234.5\"><text:p>1 234,5</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"percentage\" office:value=\"0.2\"><text:p>20 %</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"-10\"/>"
      "<table:table-cell office:date-value=\"2024-01-15T10:30:00\" office:value-type=\"date\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"99999-01-01\"/>"
      "</table:table-row><table:table-row>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT27H17M54S\"/>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>VRAI</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d"
      "</text:p><office:annotation><dc:creator>moi</dc:creator><text:p>note</text:p></office:annotation>"
      "<text:p><text:span>deux</text:span><text:s/>lignes</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"string\" office:string-value=\"\" "
      "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\" office:string-value=\"valeur\"><text:p>affichage</text:p>"
      "</table:table-cell>"
      "</table:table-row></table:table>"
      "<table:table table:name=\"Autre\"><table:table-row><table:table-cell office:value-type=\"float\" "
      "office:value=\"9\"/></table:table-row></table:table>";
  // A date with a five-digit year stays text instead of failing the read. In the markup cell,
  // text:s with a count of 3 gives three spaces and without a count gives one, the two paragraphs
  // are joined by a line break, and the annotation's own paragraph is left out. The error formula
  // gives an empty cell despite its displayed #DIV/0!, and office:string-value wins over the
  // paragraph, so "valeur" appears and "affichage" does not.
  EXPECT_EQ(show_lines(read_rows(write_ods("kinds.ods", t))),
            "N:1234.5|N:0.2|N:-10|D:2024-01-15|T:99999-01-01\n"
            "T:PT27H17M54S|T:true|T:a   b\tc\nd\ndeux lignes|E|T:valeur\n");
}

TEST(Ods, RepeatsExpandWhereTheyHoldValues) {
  std::string t =
      "<table:table>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"3\"/>"
      "</table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\">"
      "<table:table-cell/><table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"2\">"
      "<text:p>x</text:p></table:table-cell><table:covered-table-cell office:value-type=\"float\" office:value=\"7\"/>"
      "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
      "table:number-columns-repeated=\"1024\"/></table:table-row></table:table>";
  // The two leading blank rows are kept as rows without cells, so later rows keep their position.
  // The covered cell's 7 is not shown, and the 16000 blanks after it are trimmed from the row. The
  // last element would be 1048570 x 1024, over a billion blank cells, if it were expanded; it must
  // add nothing and must not trip the cell cap.
  EXPECT_EQ(show_lines(read_rows(write_ods("repeats.ods", t))), "\n\nE|T:x|T:x\nE|T:x|T:x\n");
}

TEST(Ods, RepeatsBeyondTheCellCapAreRefused) {
  // 1000000 rows of 100 cells make 100 million cells from one short element. Each holds a value,
  // so none can be trimmed as blank the way the previous test allows.
  std::string t =
      "<table:table><table:table-row table:number-rows-repeated=\"1000000\">"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\" table:number-columns-repeated=\"100\"/>"
      "</table:table-row></table:table>";
  try {
    read_rows(write_ods("bomb.ods", t));
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Excel);
    // The number is built from kMaxSheetCells, so the check follows a change of the cap as long as
    // the cap stays below 100 million.
    EXPECT_NE(e.payload().find("limite de " + std::to_string(tallo::import::kMaxSheetCells) + " cellules"), std::string::npos)
        << e.payload();
  }
}

TEST(Ods, NoTableMeansNoSheet) {
  try {
    read_rows(write_ods("notable.ods", ""));
    ADD_FAILURE() << "no error";
  } catch (const CoreError& e) {
    // OpenDocument files share the message prefix of Excel workbooks.
    EXPECT_EQ(std::string(e.what()), "Classeur Excel illisible : aucune feuille");
  }
}

}  // namespace
