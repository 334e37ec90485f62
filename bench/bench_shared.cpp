// BM_SyncShared/<rules>: one synchronisation with the shared folder when the
// local database and the folder's file both hold that many rules (with a
// few views and profiles), the way every start, rule change and new session
// finds them: one rule added here since the last synchronisation, one
// changed by a colleague. Goals: 200 000 rules within 1 s; 20 000 rules
// (a start with a large shared folder) within 0.3 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tallo/store.hpp"

namespace {

using namespace tallo;
namespace fs = std::filesystem;

struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "tallo-bench-shared-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Rule make_rule(size_t i, const std::string& stamp) {
  Rule r;
  r.id = "r" + std::to_string(1'700'000'000'000 + i);
  r.kind = i % 3 == 0 ? RuleKind::None : RuleKind::Alias;
  r.pattern = "PRLV SEPA FOURNISSEUR " + std::to_string(i);
  r.supplier = r.kind == RuleKind::Alias ? "Fournisseur " + std::to_string(i) + " SARL" : "";
  r.createdAt = stamp;
  r.updatedAt = stamp;
  r.deleted = i % 50 == 0;
  return r;
}

void BM_SyncShared(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BenchDir dir;
  const fs::path folder = dir.path / "partage";
  fs::create_directories(folder);
  store::Connection conn = store::open_database(dir.path / "tallo.db");
  {
    sqlite::Transaction tx(conn);
    for (size_t i = 0; i < n; ++i) store::upsert_rule(conn, make_rule(i, "2026-01-05T09:00:00.000Z"));
    for (int i = 0; i < 20; ++i) {
      store::upsert_view(conn, View{"v" + std::to_string(i), "Vue " + std::to_string(i), json::parse_value("{}"),
                                    json::parse_value("{\"key\":\"date\",\"dir\":1}"), "2026-01-05T09:00:00.000Z",
                                    false});
      store::upsert_profile(conn, Profile{"DATE|LIBELLE|DEBIT|CREDIT|" + std::to_string(i), "Banque",
                                          json::parse_value("{\"headerRow\":0}"), "2026-01-05T09:00:00.000Z",
                                          false});
    }
    tx.commit();
  }
  sync_shared_folder(conn, folder.string());
  size_t added = n;
  for (auto _ : state) {
    state.PauseTiming();
    store::upsert_rule(conn, make_rule(added++, now_rfc3339()));
    // A colleague's change: the same rule, a later stamp, in the folder's file.
    SharedData remote = SharedData::deserialize(
        [&] {
          std::string bytes;
          shared_snapshot(conn).serialize(bytes);
          return bytes;
        }());
    remote.rules[added % n].pattern += " MODIFIE";
    remote.rules[added % n].updatedAt = now_rfc3339();
    write_shared_file(folder, remote);
    state.ResumeTiming();
    SyncReport report = sync_shared_folder(conn, folder.string());
    if (report.received != 1) state.SkipWithError("expected the colleague's change only");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["file_mib"] = double(fs::file_size(folder / kSharedFileName)) / (1 << 20);
}
BENCHMARK(BM_SyncShared)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
