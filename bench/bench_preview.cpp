// BM_Preview/<format>/<rows>: the preview of a statement file: one read of
// the file, then detection, the walk over every row for the count and the
// period, and the four sample records. Its cost must stay close to reading
// the file alone (BM_PreviewRead, the same read_rows on the same file).
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tallo/import.hpp"

namespace fs = std::filesystem;

namespace {

std::string line_label(size_t i) {
  static const char* kLabels[] = {"FACTURE CARTE DU %02zu/10 CARREFOUR MARKET NANTES %zu",
                                  "PRLV SEPA ORANGE SA ECH/%02zu1026 ID EMETTEUR/FR22ZZZ %zu",
                                  "VIR SEPA EMIS /A IMPRIMERIE LORRAINE /MOTIF FAC %02zu-%zu",
                                  "COMMISSIONS ET FRAIS %02zu %zu"};
  char buf[128];
  std::snprintf(buf, sizeof buf, kLabels[i % 4], 1 + i % 28, i);
  return buf;
}

fs::path bench_dir() {
  fs::path dir = fs::temp_directory_path() / "tallo-bench-preview";
  fs::create_directories(dir);
  return dir;
}

// A bank export: three preamble lines, the titles, then `rows` lines.
fs::path statement_file(const std::string& format, size_t rows) {
  static std::map<std::string, fs::path> made;
  std::string key = format + "/" + std::to_string(rows);
  if (auto it = made.find(key); it != made.end()) return it->second;
  fs::path path = bench_dir() / ("releve-" + std::to_string(rows) + "." + format);
  if (format == "csv") {
    std::ofstream f(path, std::ios::binary);
    f << "BNP PARIBAS - Relevé de compte\r\nCompte courant professionnel\r\nPériode;01/10/2026 au 31/10/2026\r\n"
         "Date opération;Libellé;Débit;Crédit\r\n";
    for (size_t i = 0; i < rows; ++i) {
      char amount[32];
      std::snprintf(amount, sizeof amount, "%zu,%02zu", 10 + i % 900, i % 100);
      f << (1 + i % 28 < 10 ? "0" : "") << 1 + i % 28 << "/10/2026;" << line_label(i) << ';'
        << (i % 10 ? amount : "") << ';' << (i % 10 ? "" : amount) << "\r\n";
    }
  } else {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "dd/mm/yyyy");
    worksheet_write_string(ws, 0, 0, "BNP PARIBAS - Relevé de compte", nullptr);
    worksheet_write_string(ws, 1, 0, "Compte courant professionnel", nullptr);
    worksheet_write_string(ws, 2, 0, "Période", nullptr);
    const char* titles[] = {"Date opération", "Libellé", "Débit", "Crédit"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 4, static_cast<lxw_col_t>(c), titles[c], nullptr);
    for (size_t i = 0; i < rows; ++i) {
      auto r = static_cast<lxw_row_t>(5 + i);
      lxw_datetime dt = {2026, 10, static_cast<int>(1 + i % 28), 0, 0, 0};
      worksheet_write_datetime(ws, r, 0, &dt, date_fmt);
      worksheet_write_string(ws, r, 1, line_label(i).c_str(), nullptr);
      double amount = static_cast<double>(10 + i % 900) + static_cast<double>(i % 100) / 100;
      worksheet_write_number(ws, r, i % 10 ? 2 : 3, amount, nullptr);
    }
    workbook_close(wb);
  }
  made[key] = path;
  return path;
}

void BM_Preview(benchmark::State& state, const std::string& format) {
  fs::path path = statement_file(format, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto p = tallo::import::preview(path);
    if (p.count != static_cast<uint64_t>(state.range(0))) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PreviewRead(benchmark::State& state, const std::string& format) {
  fs::path path = statement_file(format, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tallo::import::read_rows(path));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(BM_Preview, xlsx, std::string("xlsx"))->Name("BM_Preview/xlsx")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preview, csv, std::string("csv"))->Name("BM_Preview/csv")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewRead, xlsx, std::string("xlsx"))->Name("BM_PreviewRead/xlsx")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewRead, csv, std::string("csv"))->Name("BM_PreviewRead/csv")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
