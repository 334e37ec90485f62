// BM_ReadRows/<format>: read_rows on a generated 100 000-line, 6-column bank
// statement (bench/gen_files.hpp). Counters:
//   peer_s / speedup     the peer in bench/peers/ on the same file (openpyxl
//                        read-only for xlsx, Python's csv with decoding for
//                        csv), when /usr/bin/python3 can run it;
//   peak_mib / peak_vs_rows  the read's peak resident memory, measured in a
//                        child process, against the bytes the rows occupy.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>

#include "gen_files.hpp"
#include "support/temp_dir.hpp"
#include "tallo/import/read.hpp"

namespace fs = std::filesystem;

namespace {

fs::path statement(const std::string& format) {
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(format); it != made.end()) return it->second;
  static const tallo::test::TempDir dir("tallo-bench-read");  // removed when the benchmarks end
  fs::path path = dir / ("releve." + format);
  if (format == "xlsx") tallo::bench_gen::write_statement_xlsx(path);
  else tallo::bench_gen::write_statement_csv(path);
  made.emplace(format, path);
  return path;
}

// Bytes held by the rows: the vectors' storage and the texts' heap blocks,
// each shared text once.
double rows_bytes(const tallo::import::Rows& rows) {
  double bytes = double(rows.capacity() * sizeof(tallo::import::Row));
  std::unordered_set<const char*> seen;
  for (const auto& row : rows) {
    bytes += double(row.capacity() * sizeof(tallo::import::Cell));
    for (const auto& c : row)
      if (!c.text.empty() && seen.insert(c.text.view().data()).second) bytes += double(c.text.block_bytes());
  }
  return bytes;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

struct Memory {
  double peak_bytes = 0, rows_bytes = 0;
};

// One read in a fresh child: the peak resident set above the child's
// starting point, and the size of what the read returned.
Memory measure_memory(const fs::path& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // reset the peak to the current size
    long base = status_kib("VmRSS:");
    Memory m;
    {
      auto rows = tallo::import::read_rows(path);
      m.rows_bytes = rows_bytes(rows);
      m.peak_bytes = double(status_kib("VmHWM:") - base) * 1024;
    }
    ssize_t w = write(fds[1], &m, sizeof m);
    _exit(w == ssize_t(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  Memory m;
  if (read(fds[0], &m, sizeof m) != ssize_t(sizeof m)) m = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

// bench/peers beside this source file.
fs::path peers_dir() { return fs::path(__FILE__).parent_path() / "peers"; }

// Best time of the peer script, in seconds; 0 when it cannot run.
double peer_seconds(const std::string& format, const fs::path& path) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(format); it != cache.end()) return it->second;
  std::string cmd = "/usr/bin/python3 " + peers_dir().string() +
                    (format == "xlsx" ? "/read_openpyxl.py '" : "/read_csv.py '") + path.string() + "' " +
                    (format == "xlsx" ? "1" : "5") + " 2>/dev/null";
  double secs = 0;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &secs) != 1) secs = 0;
    pclose(p);
  }
  cache[format] = secs;
  return secs;
}

void BM_ReadRows(benchmark::State& state, const std::string& format) {
  fs::path path = statement(format);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = tallo::import::read_rows(path);
    rows = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = double(rows);
  Memory m = measure_memory(path);
  if (m.rows_bytes > 0) {
    state.counters["peak_mib"] = m.peak_bytes / (1 << 20);
    state.counters["peak_vs_rows"] = m.peak_bytes / m.rows_bytes;
  }
  if (!std::getenv("TALLO_BENCH_NO_PEERS")) {
    double peer = peer_seconds(format, path);
    if (peer > 0) {
      // Our own time per read, from a few fresh reads (the loop above may be short).
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(tallo::import::read_rows(path));
      double mine = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 3;
      state.counters["peer_s"] = peer;
      state.counters["speedup"] = peer / mine;
    }
  }
}

BENCHMARK_CAPTURE(BM_ReadRows, xlsx, std::string("xlsx"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, csv, std::string("csv"))->Unit(benchmark::kMillisecond);

}  // namespace
