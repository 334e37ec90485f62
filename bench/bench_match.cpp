// Matching run benchmarks: time, time per pair scored, peak heap of one run,
// pairs scored and the largest component, on generated sessions.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "matcher/run_stats.hpp"
#include "support/match_gen.hpp"

// ---------------------------------------------------------------- counting allocator
// Live and peak heap bytes, so that a benchmark can report the peak of one run.
// Counting is on only around that one run: asking malloc for block sizes on
// every allocation would slow every other benchmark of this executable. The
// run only reads its input, so no block older than the run is freed inside it.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (!g_counting.load(std::memory_order_relaxed)) return p;
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void counted_free(void* p) noexcept {
  if (!p) return;
  if (g_counting.load(std::memory_order_relaxed))
    g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using tallo::test::MatchData;

void run_profile(benchmark::State& state, const MatchData& session) {
  const tallo::matcher::MatchInput input = session.input();
  tallo::matcher::RunStats stats;
  for (auto _ : state) {
    tallo::Reconciliation rec = tallo::matcher::run(input, &stats);
    benchmark::DoNotOptimize(rec);
  }
  // One more run, alone, for its peak heap above what was live before it.
  const int64_t before = g_live.load();
  g_peak.store(before);
  {
    g_counting.store(true);
    tallo::Reconciliation rec = tallo::matcher::run(input, &stats);
    benchmark::DoNotOptimize(rec);
    g_counting.store(false);
  }
  state.counters["peak_MiB"] = static_cast<double>(g_peak.load() - before) / (1024.0 * 1024.0);
  state.counters["pairs_scored"] = static_cast<double>(stats.pairs_scored);
  // Time of the whole run per pair scored (seconds per pair, CPU time): a
  // busier session scores more pairs per debit, and this shows whether each
  // costs more too.
  state.counters["time_per_pair"] =
      benchmark::Counter(static_cast<double>(stats.pairs_scored),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["similarities"] = static_cast<double>(stats.similarities);
  state.counters["edges"] = static_cast<double>(stats.edges);
  state.counters["largest_comp_edges"] = static_cast<double>(stats.largest_component_edges);
  state.counters["largest_comp_debits"] = static_cast<double>(stats.largest_component_debits);
  state.counters["group_subsets"] = static_cast<double>(stats.group_subsets);
  state.counters["debits"] = static_cast<double>(session.ops.size());
  state.counters["invoices"] = static_cast<double>(session.invs.size());
}

void BM_MatchRun_realistic(benchmark::State& state) {
  static std::map<int64_t, MatchData> cache;
  auto it = cache.find(state.range(0));
  if (it == cache.end()) it = cache.emplace(state.range(0), tallo::test::realistic(static_cast<size_t>(state.range(0)))).first;
  run_profile(state, it->second);
}

void BM_MatchRun_same_amount(benchmark::State& state) {
  const MatchData session = tallo::test::same_amount(static_cast<size_t>(state.range(0)));
  run_profile(state, session);
}

void BM_MatchRun_groups(benchmark::State& state) {
  const MatchData session = tallo::test::groups(static_cast<size_t>(state.range(0)));
  run_profile(state, session);
}

}  // namespace

BENCHMARK(BM_MatchRun_realistic)->Name("BM_MatchRun/realistic")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRun_same_amount)->Name("BM_MatchRun/same_amount")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRun_groups)->Name("BM_MatchRun/groups")->Arg(2000)->Unit(benchmark::kMillisecond);
