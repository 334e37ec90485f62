// Session storage against the floor SQLite sets, and the shared folder:
//  - BM_SaveSession/20000: a session of 10 000 operations and 10 000 invoices
//    saved (one transaction, the previous copy replaced);
//  - BM_LoadSession/20000: the same session loaded back;
//  - BM_RawInsert/20000: the same column texts, computed beforehand, inserted
//    through the same statements in one transaction: no record conversion;
//  - BM_SyncShared/<rules>: one synchronisation with the shared folder when
//    the local database and the folder's file both hold that many rules
//    (with a few views and profiles), the way every start, rule change and
//    new session finds them: one rule added here since the last
//    synchronisation, one changed by a colleague. Goals: 200 000 rules
//    within 1 s; 20 000 rules (a start with a large shared folder) within
//    0.3 s;
//  - BM_SyncReceiving/<rules>/<received>: one synchronisation with a folder
//    whose file holds that many rules, of which the local database (a few
//    sessions beside) lacks `received`: 0 (the usual sync, nothing new) or
//    all of them (a first sync in an office, or a colleague who restamped
//    every rule). Goal: receiving 20 000 rules costs at most twice a sync that
//    receives nothing, both measured side by side here.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/stamp.hpp"
#include "tallo/store.hpp"

namespace {

using namespace tallo;
namespace fs = std::filesystem;

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

const char* const kWords[] = {"CARREFOUR", "ORANGE", "EDF", "SNCF", "URSSAF", "LEROY", "MERLIN", "METRO",
                              "AMAZON", "TOTAL", "ENERGIES", "BOULANGERIE", "GARAGE", "DUPONT", "MARTIN"};

Session make_session(size_t rows) {
  Rng rng{0x5eed};
  Session s;
  s.id = "s-bench";
  s.title = "Relevé de compte";
  s.bank = "Crédit Agricole";
  s.createdAt = "2026-10-31T17:45:02.123Z";
  s.statementName = "releve.xlsx";
  s.invoicesName = "factures.xlsx";
  s.headers = {"Date", "Libellé", "Débit", "Crédit"};
  StatementMapping m;
  m.headerRow = 0, m.date = 0, m.label = 1, m.debit = 2, m.credit = 3;
  s.mapping = m;
  const size_t ops = rows / 2, invs = rows - ops;
  for (size_t i = 0; i < ops; ++i) {
    Operation op;
    op.id = "o" + std::to_string(i);
    op.row = i + 1;
    op.date = std::chrono::year{2026} / std::chrono::month{static_cast<unsigned>(1 + i % 12)} /
              std::chrono::day{static_cast<unsigned>(1 + rng.below(28))};
    op.label = std::string("PRLV SEPA ") + kWords[rng.below(15)] + " " + kWords[rng.below(15)] + " REF " +
               std::to_string(rng.below(1000000));
    op.label_norm = op.label;
    op.clean = std::string(kWords[rng.below(15)]) + " " + kWords[rng.below(15)];
    op.kind = static_cast<OpKind>(rng.below(6));
    auto amount = *Decimal::from_parts(false, 100 + rng.below(500000), 2);
    if (rng.below(10) == 0)
      op.credit = amount;
    else
      op.debit = amount;
    op.key = "2026-01-01|" + op.label_norm + "|" + amount.to_string();
    op.raw = {format_iso_date(op.date), op.label, amount.to_string(), ""};
    s.operations.push_back(std::move(op));
  }
  for (size_t i = 0; i < invs; ++i) {
    Invoice inv;
    inv.id = "f" + std::to_string(i);
    inv.row = i + 1;
    inv.num = "FA-2026-" + std::to_string(10000 + i);
    inv.date = std::chrono::year{2026} / std::chrono::month{static_cast<unsigned>(1 + i % 12)} /
               std::chrono::day{static_cast<unsigned>(1 + rng.below(28))};
    inv.supplier = std::string(kWords[rng.below(15)]) + " " + kWords[rng.below(15)] + " SAS";
    inv.supplier_norm = inv.supplier;
    inv.amount = *Decimal::from_parts(false, 100 + rng.below(500000), 2);
    inv.key = inv.num + "|" + inv.supplier_norm;
    s.invoices.push_back(std::move(inv));
  }
  return s;
}

void BM_SaveSession(benchmark::State& state) {
  const test::TempDir dir("tallo-bench-store");
  store::Connection conn = store::open_database(dir / "tallo.db");
  const Session s = make_session(static_cast<size_t>(state.range(0)));
  for (auto _ : state) store::save_session(conn, s);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveSession)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LoadSession(benchmark::State& state) {
  const test::TempDir dir("tallo-bench-store");
  store::Connection conn = store::open_database(dir / "tallo.db");
  store::save_session(conn, make_session(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    Session s = store::load_session(conn, "s-bench");
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadSession)->Arg(20000)->Unit(benchmark::kMillisecond);

// The texts a save binds, computed once outside the timing.
struct OpTexts {
  std::string id, date, label, label_norm, clean, kind, key, raw;
  std::optional<std::string> debit, credit;
  int64_t row;
};
struct InvTexts {
  std::string id, num, date, supplier, supplier_norm, amount, key;
  int64_t row;
};

OpTexts texts_of(const Operation& op) {
  OpTexts t{op.id, format_iso_date(op.date), op.label, op.label_norm, op.clean, "", op.key, "", {}, {},
            static_cast<int64_t>(op.row)};
  write_json(t.kind, op.kind);
  t.raw = "[";
  for (size_t i = 0; i < op.raw.size(); ++i) {
    if (i > 0) t.raw += ',';
    json::write_string(t.raw, op.raw[i]);
  }
  t.raw += ']';
  if (op.debit) t.debit = op.debit->to_string();
  if (op.credit) t.credit = op.credit->to_string();
  return t;
}

InvTexts texts_of(const Invoice& inv) {
  return {inv.id, inv.num, format_iso_date(inv.date), inv.supplier, inv.supplier_norm, inv.amount.to_string(),
          inv.key, static_cast<int64_t>(inv.row)};
}

// The session's own row, the previous copy deleted first as a save does; its settings and mapping
// as texts made beforehand.
void insert_session_row(store::Connection& conn, const Session& s, const std::string& settings,
                        const std::string& mapping) {
  const std::string headers = R"(["Date","Libellé","Débit","Crédit"])";
  sqlite::Statement del = conn.prepare("DELETE FROM sessions WHERE id = ?1");
  del.bind_text(1, s.id);
  del.run();
  sqlite::Statement ins = conn.prepare(
      "INSERT INTO sessions (id, title, bank, created_at, statement_name, invoices_name, settings_json, "
      "period_json, sample, headers_json, mapping_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  ins.bind_text(1, s.id).bind_text(2, s.title).bind_text(3, s.bank).bind_text(4, s.createdAt);
  ins.bind_text(5, s.statementName).bind_text(6, s.invoicesName).bind_text(7, settings).bind_null(8);
  ins.bind_int64(9, 0).bind_text(10, headers).bind_text(11, mapping);
  ins.run();
}

const char* const kInsertOperation =
    "INSERT INTO operations (session_id, id, row, date, label, label_norm, clean, kind, debit, credit, key, "
    "raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
const char* const kInsertInvoice =
    "INSERT INTO invoices (session_id, id, row, num, date, supplier, supplier_norm, amount, key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The values of one operation's row, then of one invoice's.
void bind_row(sqlite::Statement& ins, const std::string& session_id, const OpTexts& t) {
  ins.bind_text_static(1, session_id).bind_text_static(2, t.id).bind_int64(3, t.row).bind_text_static(4, t.date);
  ins.bind_text_static(5, t.label).bind_text_static(6, t.label_norm).bind_text_static(7, t.clean);
  ins.bind_text_static(8, t.kind);
  if (t.debit) ins.bind_text_static(9, *t.debit); else ins.bind_null(9);
  if (t.credit) ins.bind_text_static(10, *t.credit); else ins.bind_null(10);
  ins.bind_text_static(11, t.key).bind_text_static(12, t.raw);
}

void bind_row(sqlite::Statement& ins, const std::string& session_id, const InvTexts& t) {
  ins.bind_text_static(1, session_id).bind_text_static(2, t.id).bind_int64(3, t.row).bind_text_static(4, t.num);
  ins.bind_text_static(5, t.date).bind_text_static(6, t.supplier).bind_text_static(7, t.supplier_norm);
  ins.bind_text_static(8, t.amount).bind_text_static(9, t.key);
}

// Each of `rows` inserted through the one statement `sql`, for the session `session_id`.
template <typename Row>
void insert_rows(store::Connection& conn, const char* sql, const std::string& session_id,
                 const std::vector<Row>& rows) {
  sqlite::Statement ins = conn.prepare(sql);
  for (const Row& t : rows) {
    bind_row(ins, session_id, t);
    ins.run();
    ins.reset();
  }
}

void BM_RawInsert(benchmark::State& state) {
  const test::TempDir dir("tallo-bench-store");
  store::Connection conn = store::open_database(dir / "tallo.db");
  const Session s = make_session(static_cast<size_t>(state.range(0)));
  const std::string settings = s.settings.serialize(), mapping = s.mapping->serialize();
  std::vector<OpTexts> ops;
  for (const Operation& op : s.operations) ops.push_back(texts_of(op));
  std::vector<InvTexts> invs;
  for (const Invoice& inv : s.invoices) invs.push_back(texts_of(inv));

  for (auto _ : state) {
    sqlite::Transaction tx(conn, "BEGIN DEFERRED");
    insert_session_row(conn, s, settings, mapping);
    insert_rows(conn, kInsertOperation, s.id, ops);
    insert_rows(conn, kInsertInvoice, s.id, invs);
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawInsert)->Arg(20000)->Unit(benchmark::kMillisecond);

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
  const test::TempDir dir("tallo-bench-store");
  const fs::path folder = dir / "partage";
  fs::create_directories(folder);
  store::Connection conn = store::open_database(dir / "tallo.db");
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

void BM_SyncReceiving(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t missing = static_cast<size_t>(state.range(1));
  const test::TempDir dir("tallo-bench-store");
  const fs::path folder = dir / "partage";
  fs::create_directories(folder);
  store::Connection conn = store::open_database(dir / "tallo.db");
  conn.exec("DELETE FROM rules");
  for (int i = 0; i < 4; ++i) {
    Session s = make_session(2000);
    s.id = "s-bench-" + std::to_string(i);
    store::save_session(conn, s);
  }
  {
    sqlite::Transaction tx(conn);
    for (size_t i = 0; i < n; ++i) store::upsert_rule(conn, make_rule(i, "2026-01-05T09:00:00.000Z"));
    tx.commit();
  }
  sync_shared_folder(conn, folder.string());  // the folder's file: every rule
  // The rules this workstation lacks: the last `missing` ones, by creation.
  const std::string forget = "DELETE FROM rules WHERE id IN (SELECT id FROM rules ORDER BY created_at, id LIMIT -1 OFFSET " +
                             std::to_string(n - missing) + ")";
  for (auto _ : state) {
    state.PauseTiming();
    conn.exec(forget);
    state.ResumeTiming();
    SyncReport report = sync_shared_folder(conn, folder.string());
    if (report.received != missing) state.SkipWithError("expected the missing rules only");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SyncReceiving)->Args({20000, 0})->Args({20000, 20000})->Unit(benchmark::kMillisecond);

}  // namespace
