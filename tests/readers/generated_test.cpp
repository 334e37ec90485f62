// Workbooks written by independent writers: Debian's XlsxWriter, xlwt and
// odfpy (scripts in tests/readers/gen/, run here into a temporary folder, so
// no binary is committed). Each file's first sheet is compared cell by cell
// with the values stored, dates as the user sees them. The xlsx and xls
// scripts write the same sheet in both date systems: both share one table.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "fixtures.hpp"
#include "show.hpp"
#include "tallo/import/read.hpp"

using namespace tallo::test;
using tallo::import::Cell;
using tallo::import::read_rows;
using tallo::import::Rows;

namespace {

Cell T(std::string s) { return Cell::of_text(std::move(s)); }
Cell N(double v) { return Cell::of_number(v); }
Cell D(int y, unsigned m, unsigned d) {
  return Cell::of_date(tallo::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)});
}
const Cell E = Cell::empty();

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// See make_xlsx.py. Booleans read as "true"/"false"; error values, times of
// day and elapsed times are no value the import can use (Empty); dates drop
// their time of day.
const Rows kXlsx = {
    {T("Libellé"), T("  Virement SEPA & <frais>  "), T("Gras puis normal"), T("_x0041_ reste littéral"),
     T("ligne 1\nligne 2"), T("Пример €"), E},
    {N(1234.5), N(-0.1), N(45306), N(1e-7), N(-1234.56), N(0.25), E},
    {D(2024, 1, 15), D(2024, 2, 29), D(1999, 12, 31), E, E, E, E},
    {T("true"), T("false"), T("true"), T("ab"), N(42), E, D(2024, 3, 1)},
    {E, E, E, E, E, E, E},
    {E, T("fin"), E, E, E, E, E},
};

// See make_xls.py. xlwt caches no formula result but an empty string.
const Rows kXls = {
    {T("Libellé"), T("Пример €"), T(repeat("ab€", 3000)), T("ligne 1\nligne 2"), E},
    {N(42), N(12.34), N(-0.1), N(45306), N(-1234.56)},
    {D(2024, 1, 15), D(2024, 2, 29), E, E, E},
    {T("true"), T("false"), T(""), E, E},
    {E, E, E, E, E},
    {E, T("fin"), E, E, E},
};

// See make_ods.py. Times stay as their ISO duration text.
const Rows kOds = {
    {N(1234.5), N(0.25), N(-10.5), D(2024, 1, 15), D(2024, 2, 29), T("PT10H30M00S"), T("true"), T("false")},
    {T("a   b\tc\nd\ndeux lignes"), T("Loyer"), T("  x"), E, E, E, E, E},
    {N(7), N(7), N(7), E, E, E, E, E},
    {T("répété"), E, E, E, E, E, E, E},
    {T("répété"), E, E, E, E, E, E, E},
    {E, E, E, E, E, E, E, E},
    {E, E, E, E, E, E, E, E},
    {E, E, E, E, E, E, E, E},
    {T("fusion"), E, N(1), E, E, E, E, E},
};

struct Generated {
  const char* script;
  const char* file;
  const Rows* expected;
};

const Generated kFiles[] = {
    {"make_xlsx.py", "shared_1900.xlsx", &kXlsx}, {"make_xlsx.py", "inline_1904.xlsx", &kXlsx},
    {"make_xls.py", "biff8_1900.xls", &kXls},     {"make_xls.py", "biff8_1904.xls", &kXls},
    {"make_ods.py", "values.ods", &kOds},
};

struct ScriptRun {
  fs::path dir;
  std::string failure;  // empty when the script succeeded
};

// Runs a generator script once per test binary; its output and exit status
// explain a failure (most often a Python package that is not installed).
const ScriptRun& run_script(const std::string& script) {
  static std::map<std::string, ScriptRun> runs;
  if (auto it = runs.find(script); it != runs.end()) return it->second;
  ScriptRun run;
  run.dir = temp_dir() / ("gen-" + fs::path(script).stem().string());
  fs::create_directories(run.dir);
  fs::path source = fs::path(TALLO_SOURCE_DIR) / "tests" / "readers" / "gen" / script;
  std::string command = "/usr/bin/python3 '" + source.string() + "' '" + run.dir.string() + "' 2>&1";
  std::string output;
  int status = -1;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, got);
    status = ::pclose(p);
  }
  if (status != 0)
    run.failure = command + " failed (" +
                  (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : std::string("no exit")) +
                  "):\n" + output +
                  "\nInstall the writers with scripts/setup-deps (python3-xlsxwriter, python3-xlwt, python3-odf).";
  return runs.emplace(script, std::move(run)).first->second;
}

class GeneratedFiles : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedFiles, FirstSheetHoldsWhatTheWriterWrote) {
  const Generated& g = GetParam();
  const ScriptRun& run = run_script(g.script);
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  fs::path file = run.dir / g.file;
  ASSERT_TRUE(fs::exists(file)) << g.script << " did not write " << file;

  Rows rows = read_rows(file);
  const Rows& want = *g.expected;
  EXPECT_EQ(rows.size(), want.size()) << g.file << ": row count";
  for (std::size_t r = 0; r < std::min(rows.size(), want.size()); ++r) {
    EXPECT_EQ(rows[r].size(), want[r].size()) << g.file << ": width of row " << r + 1;
    for (std::size_t c = 0; c < std::min(rows[r].size(), want[r].size()); ++c)
      EXPECT_TRUE(same_cell(rows[r][c], want[r][c]))
          << g.file << " " << cell_name(r, c) << ": " << describe(rows[r][c]) << ", want " << describe(want[r][c]);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, GeneratedFiles, ::testing::ValuesIn(kFiles), [](const auto& info) {
  std::string s = info.param.file;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
});

}  // namespace
