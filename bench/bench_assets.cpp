// The asset service over the embedded front end: every file of the set
// served once, as the web view asks for them when the page loads (target:
// 20 ms for the whole set).
#include <benchmark/benchmark.h>

#include "platform/assets.hpp"
#include "tallo/app/config.hpp"

namespace {

void BM_ServeWholeAssetSet(benchmark::State& state) {
  const tallo::platform::AssetSet& set = tallo::platform::embedded_assets();
  const std::string policy(tallo::app::kConfig.policy), origin(tallo::app::kConfig.origin);
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& f : set.files) {
      auto r = tallo::platform::serve(set, f.path, policy, origin);
      bytes += r.body.size();
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["files"] = static_cast<double>(set.files.size());
}
BENCHMARK(BM_ServeWholeAssetSet)->Unit(benchmark::kMillisecond);

}  // namespace
