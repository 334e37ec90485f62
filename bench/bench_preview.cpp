// BM_Preview/<format>/100000: the preview of the generated 100 000-line bank
// statement of bench/gen_files.hpp (the file BM_ReadRows reads). A preview
// reads the file once; detection, the walk over every row for the count and
// the period, and the four sample records come on top of that read, so its
// time is compared with BM_ReadRows/<format> of the same file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "gen_files.hpp"
#include "support/temp_dir.hpp"
#include "tallo/import.hpp"

namespace fs = std::filesystem;

namespace {

fs::path statement_file(const std::string& format, std::size_t rows) {
  static std::map<std::string, fs::path> made;
  std::string key = format + "/" + std::to_string(rows);
  if (auto it = made.find(key); it != made.end()) return it->second;
  static const tallo::test::TempDir dir("tallo-bench-preview");  // removed when the benchmarks end
  fs::path path = dir / ("releve-" + std::to_string(rows) + "." + format);
  if (format == "xlsx") tallo::bench_gen::write_statement_xlsx(path, rows);
  else tallo::bench_gen::write_statement_csv(path, rows);
  made.emplace(key, path);
  return path;
}

void BM_Preview(benchmark::State& state, const std::string& format) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  fs::path path = statement_file(format, rows);
  for (auto _ : state) {
    auto p = tallo::import::preview(path);
    if (p.count != rows) state.SkipWithError("unexpected record count");
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The part after the read alone: preview_rows on rows already in memory.
void BM_PreviewRows(benchmark::State& state, const std::string& format) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  fs::path path = statement_file(format, rows);
  const tallo::import::Rows read = tallo::import::read_rows(path);
  const std::string name = path.filename().string();
  for (auto _ : state) {
    auto p = tallo::import::preview_rows(read, name);
    if (p.count != rows) state.SkipWithError("unexpected record count");
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(BM_Preview, xlsx, std::string("xlsx"))->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preview, csv, std::string("csv"))->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewRows, xlsx, std::string("xlsx"))->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewRows, csv, std::string("csv"))->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
