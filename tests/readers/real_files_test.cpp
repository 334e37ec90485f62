// Every workbook written by Excel or LibreOffice in the shared fixtures folder
// is read and compared, cell by cell, with LibreOffice's CSV of its first
// sheet. The CSV shows formatted values, so the comparison reads it the way a
// person would (dates, rounded numbers, currency); where LibreOffice shows
// something other than what the file holds, the table below says what the
// file really holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "show.hpp"
#include "support/real_files.hpp"
#include "tallo/import/read.hpp"

namespace fs = std::filesystem;
using tallo::import::Cell;
using tallo::test::cell_name;
using tallo::test::describe;
using tallo::test::same_cell;
using tallo::import::read_rows;
using tallo::import::Rows;

namespace {

const fs::path& kDir = tallo::test::kRealFilesDir;

// LibreOffice's CSV export: ',' separated, '"' quoted, embedded line breaks.
std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quoted) {
      if (c == '"' && i + 1 < t.size() && t[i + 1] == '"') field.push_back('"'), ++i;
      else if (c == '"') quoted = false;
      else field.push_back(c);
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  (void)any;
  if (!field.empty() || !row.empty()) row.push_back(field), rows.push_back(row);
  return rows;
}

// A number as LibreOffice displays it: currency signs, grouping, '%',
// scientific notation, accounting parentheses. Gives the value and the
// rounding step of the display.
bool display_number(std::string s, double& value, double& step) {
  std::string clean;
  bool negative = false, percent = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '$' || c == ',' || c == ' ') continue;
    if (s.compare(i, 2, "\xC2\xA3") == 0) { ++i; continue; }           // £
    if (s.compare(i, 3, "\xE2\x82\xAC") == 0) { i += 2; continue; }    // €
    if (c == '(' || c == ')') { negative = true; continue; }
    if (c == '%') { percent = true; continue; }
    clean.push_back(char(c));
  }
  if (clean.empty()) return false;
  char* end = nullptr;
  value = std::strtod(clean.c_str(), &end);
  if (*end) return false;
  std::size_t e = clean.find_first_of("eE");
  std::string mantissa = clean.substr(0, e);
  std::size_t dot = mantissa.find('.');
  int decimals = dot == std::string::npos ? 0 : int(mantissa.size() - dot - 1);
  step = 0.5 * std::pow(10.0, -decimals);
  if (e != std::string::npos) step *= std::pow(10.0, std::atoi(clean.c_str() + e + 1));
  if (percent) value /= 100, step /= 100;
  if (negative) value = -value;
  return true;
}

// m/d/yy[yy] (or d/mm/yy[yy] when the first reading is no date), an optional
// time after it, or yyyy-mm-dd...: the calendar date shown.
bool display_date(const std::string& s, tallo::Date& d) {
  auto make = [&](int y, int m, int day) {
    if (m < 1 || m > 12 || day < 1 || day > 31) return false;
    d = tallo::Date{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(day))};
    return d.ok();
  };
  int a = 0, b = 0, c = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &a, &b, &c) == 3 && s.size() >= 10 && s[4] == '-') return make(a, b, c);
  if (std::sscanf(s.c_str(), "%d/%d/%d", &a, &b, &c) != 3) return false;
  if (c < 100) c += c < 30 ? 2000 : 1900;
  return make(c, a, b) || make(c, b, a);
}

bool is_error_display(const std::string& s) {
  return (!s.empty() && s[0] == '#') || s.rfind("Err:", 0) == 0;
}

bool is_time_display(const std::string& s) {  // 6:06 PM, 255:10:10, 10:10:10.12
  return s.find(':') != std::string::npos && s.find('/') == std::string::npos;
}

// Does our cell show what LibreOffice's CSV field shows?
bool matches(const Cell& cell, const std::string& shown) {
  switch (cell.kind) {
    case Cell::Kind::Empty:
      // Error values, and time-of-day or duration serials, which are no date.
      return shown.empty() || is_error_display(shown) || is_time_display(shown);
    case Cell::Kind::Text:
      if (cell.text == shown) return true;
      if (cell.text == "true") return shown == "TRUE";
      if (cell.text == "false") return shown == "FALSE";
      return false;
    case Cell::Kind::Number: {
      double v, step;
      if (!display_number(shown, v, step)) return false;
      return std::fabs(v - cell.number) <= step * (1 + 1e-9) + 1e-12 * std::fabs(v);
    }
    case Cell::Kind::Date: {
      tallo::Date d;
      return display_date(shown, d) && d == cell.date;
    }
  }
  return false;
}

struct Override {
  const char* cell;
  Cell expected;
};

Cell T(const char* s) { return Cell::of_text(s); }
Cell N(double v) { return Cell::of_number(v); }
Cell D(int y, unsigned m, unsigned d) {
  return Cell::of_date(tallo::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)});
}

// What the file holds where LibreOffice's CSV shows something else.
const std::map<std::string, std::vector<Override>>& overrides() {
  static const std::map<std::string, std::vector<Override>> table = {
      // Formula booleans printed as 1/0 by LibreOffice.
      {"test.xlsb", {{"C3", T("true")}, {"D3", T("false")}}},
      {"test_1904.xlsb", {{"C3", T("true")}, {"D3", T("false")}}},
      {"issues.xls", {{"A4", T("false")}}},
      {"formula_test_sjmachin.xls", {{"B6", T("true")}}},
      {"biff5_write.xls", {{"A2", T("true")}, {"B2", T("false")}}},
      // Date cells whose format holds literal text.
      {"optional_records.xls",
       {{"A2", D(2001, 1, 1)}, {"A4", D(2001, 3, 1)},
        // mmm-yy shows "Apr-01"
        {"R17", D(2001, 4, 1)}, {"R25", D(2001, 4, 1)}, {"R26", D(2001, 4, 1)}}},
      // =CELL("filename"): Excel's cached text, recomputed by LibreOffice.
      {"ptgexp-truncated-operand.xls", {{"A24", T("H:\\EXCEL\\CONFIDNT\\Investments\\[microsoft.xls]Tab 1")}}},
      // _xHHHH_ escapes in formula strings are decoded too; 1.23456789012345
      // and =1/11 are shown rounded or as times.
      {"reveng1.xlsx",
       {{"C42", T("\t\n\f\r")},
        {"C43", T("\t\n\f\rP_xQ_x000F_R_x000C_S")},
        {"C46", T("_x000F__x000f_")},
        {"B13", N(1.23456789012345)},
        {"C44", N(1234.56)},  // shown "AUD 1,234.56"
        // d-mmm, the system long date and yyyy-mm-ddThhmmss show no m/d/y.
        {"B29", D(2008, 1, 18)},
        {"C29", D(2008, 1, 19)},
        {"B32", D(2008, 1, 18)},
        {"C32", D(2008, 1, 19)},
        {"B51", D(2009, 7, 6)},
        {"C51", D(2009, 7, 7)}}},
      // Time value types are ISO durations; a fraction is shown as 1 1/4.
      {"ods_formats.ods",
       {{"B2", T("PT11H12M12S")}, {"B3", T("PT00H00M12S")}, {"B5", T("PT27H17M54S")}, {"I2", N(1.25)}}},
      {"date.ods", {{"A3", T("PT10H10M10S")}, {"A4", T("PT10H10M10.123456S")}}},
  };
  return table;
}

class RealFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(RealFiles, FirstSheetMatchesWhatTheFileHolds) {
  const std::string name = GetParam();
  TALLO_SKIP_WITHOUT_REAL_FILES();
  Rows rows = read_rows(kDir / name);
  auto csv = read_csv(kDir / (name + ".first-sheet.csv"));
  std::map<std::string, Cell> fixed;
  if (auto it = overrides().find(name); it != overrides().end())
    for (const auto& o : it->second) fixed.emplace(o.cell, o.expected);

  std::size_t compared = 0;
  for (std::size_t r = 0; r < std::max(rows.size(), csv.size()); ++r) {
    const auto& ours = r < rows.size() ? rows[r] : tallo::import::Row{};
    static const std::vector<std::string> kNone;
    const auto& theirs = r < csv.size() ? csv[r] : kNone;
    for (std::size_t c = 0; c < std::max(ours.size(), theirs.size()); ++c) {
      Cell cell = c < ours.size() ? ours[c] : Cell::empty();
      std::string shown = c < theirs.size() ? theirs[c] : std::string();
      std::string where = name + " " + cell_name(r, c);
      if (auto f = fixed.find(cell_name(r, c)); f != fixed.end()) {
        EXPECT_TRUE(same_cell(cell, f->second)) << where << ": " << describe(cell) << ", the file holds "
                                                << describe(f->second);
        fixed.erase(f);
      } else {
        EXPECT_TRUE(matches(cell, shown)) << where << ": " << describe(cell) << " vs shown \"" << shown << "\"";
      }
      ++compared;
    }
  }
  for (const auto& [where, cell] : fixed) ADD_FAILURE() << name << " " << where << " not reached";
  // Rows above the used range have no cells, rows inside it share one width.
  std::size_t width = 0;
  for (const auto& row : rows) {
    if (row.empty()) continue;
    if (width == 0) width = row.size();
    EXPECT_EQ(row.size(), width) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealFiles,
    ::testing::Values("test.xlsb", "test_1904.xlsb", "dates.xlsb", "date.xlsb", "issue_186.xlsb", "sst_continue.xls",
                      "issues.xls", "optional_records.xls", "formula_test_sjmachin.xls", "biff5_write.xls",
                      "ptgexp-truncated-operand.xls", "reveng1.xlsx", "testcelltypes.xlsx", "testhyperlinks.xlsx",
                      "strict_iso_paths.xlsx", "issue3.xlsm", "vba.xlsm", "ods_formats.ods", "date.ods",
                      "numbers1.ods", "issue_61.ods"),
    [](const auto& info) {
      std::string s = info.param;
      for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

}  // namespace

namespace {

// An extension not written in lower case opens by trial (xls, Office Open
// XML, xlsb, OpenDocument): each format must be found and read the same.
TEST(RealFilesByTrial, UpperCaseExtensionReadsTheSame) {
  TALLO_SKIP_WITHOUT_REAL_FILES();
  fs::path dir = fs::temp_directory_path() / ("tallo-readers-trial-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"issues.xls", "biff5_write.xls", "reveng1.xlsx", "issue3.xlsm", "test.xlsb", "date.xlsb",
                           "ods_formats.ods"}) {
    std::string upper = fs::path(name).stem().string() + ".";
    for (char c : fs::path(name).extension().string().substr(1)) upper += char(c - 'a' + 'A');
    fs::copy_file(kDir / name, dir / upper, fs::copy_options::overwrite_existing);
    Rows want = read_rows(kDir / name);
    Rows got = read_rows(dir / upper);
    ASSERT_EQ(got.size(), want.size()) << upper;
    for (std::size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(got[r].size(), want[r].size()) << upper << " row " << r;
      for (std::size_t c = 0; c < want[r].size(); ++c)
        EXPECT_TRUE(same_cell(got[r][c], want[r][c])) << upper << " row " << r << " col " << c;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
