// Commands driven through the command handler, as the front end drives them:
//  - BM_Command/create_session/10000: a statement of 10 000 lines and 10 000
//    invoices as xlsx files, read, parsed, stored, matched and answered;
//  - BM_Command/set_decision/10000: one click on a decision in that session,
//    which re-matches the whole session and answers the full result;
//  - BM_Command/set_decision_since/{10000,100000}: the same click as the page
//    sends it, naming the result it holds: the answer is what changed
//    (answer_bytes says how much reaches the page);
//
// The data is the matching benchmark's realistic session (tests/support/match_gen.hpp),
// so that set_decision/10000 compares directly with BM_MatchRun/realistic/10000.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/state.hpp"
#include "support/match_gen.hpp"
#include "support/temp_dir.hpp"
#include "tallo/matcher.hpp"

namespace {

using namespace tallo;
namespace fs = std::filesystem;

std::string dmy(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

std::string amount_text(const std::optional<Decimal>& d) { return d ? d->to_string() : std::string(); }

void write_xlsx(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      if (text.empty()) continue;
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      // Amounts as number cells, like a bank's export.
      if (std::optional<Decimal> d = r > 0 ? Decimal::parse(text) : std::nullopt) {
        worksheet_write_number(ws, row, col, d->to_double(), nullptr);
      } else {
        worksheet_write_string(ws, row, col, text.c_str(), nullptr);
      }
    }
  }
  workbook_close(wb);
}

struct Bench {
  const test::TempDir tmp{"tallo-bench"};
  const fs::path dir = tmp.path();
  app::StateStore store;
  std::string create_args;
  test::MatchData generated;

  explicit Bench(size_t n) {
    generated = test::realistic(n);
    std::vector<std::vector<std::string>> statement{{"Date", "Libellé", "Débit", "Crédit"}};
    for (const Operation& op : generated.ops) {
      statement.push_back({dmy(op.date), op.label, amount_text(op.debit), amount_text(op.credit)});
    }
    std::vector<std::vector<std::string>> invoices{{"N° facture", "Date facture", "Fournisseur", "Montant TTC"}};
    for (const Invoice& inv : generated.invs) {
      invoices.push_back({inv.num, dmy(inv.date), inv.supplier, inv.amount.to_string()});
    }
    write_xlsx(dir / "releve.xlsx", statement);
    write_xlsx(dir / "factures.xlsx", invoices);
    store.manage(app::open_app_state(dir / "data"));
    create_args = R"({"statement":{"path":")" + (dir / "releve.xlsx").string() +
                  R"(","mapping":{"headerRow":0,"date":0,"label":1,"debit":2,"credit":3}},)" +
                  R"("invoices":{"path":")" + (dir / "factures.xlsx").string() +
                  R"(","mapping":{"headerRow":0,"date":1,"supplier":2,"amount":3,"num":0}},)" +
                  R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})";
  }
  ~Bench() { store.manage(nullptr); }

  // Runs one call; aborts the benchmark on a rejection.
  std::string call(std::string_view name, std::string_view args) {
    std::string answer;
    bool ok = false;
    app::Call c;
    c.name = std::string(name);
    c.args = json::parse(args);
    c.reply = app::Reply([&](std::string j) { ok = true; answer = std::move(j); },
                         [&](std::string j) { answer = std::move(j); });
    app::invoke_dispatcher(c, store);
    if (!ok) throw std::runtime_error(std::string(name) + ": " + answer);
    return answer;
  }

  // Creates the session and keeps its operation and invoice keys.
  std::string create_session() {
    std::string answer = call("create_session", create_args);
    return answer;
  }
};

void BM_CommandCreateSession(benchmark::State& st) {
  Bench bench(static_cast<size_t>(st.range(0)));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string answer = bench.create_session();
    bytes = answer.size();
    st.PauseTiming();
    const json::Value view = json::parse_value(answer);
    bench.call("delete_session", R"({"id":")" + view["session"]["id"].get<std::string>() + "\"}");
    st.ResumeTiming();
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CommandCreateSession)->Name("BM_Command/create_session")->Arg(10000)->Unit(benchmark::kMillisecond);

// The realistic session stored and opened, with the generator's rules and
// decisions in the database in place of the seeded rule.
struct OpenSession {
  Bench bench;
  std::vector<std::pair<std::string, std::string>> links;  // operation key, invoice key of its proposal

  explicit OpenSession(size_t n) : bench(n) {
    Session s;
    s.id = "s-bench";
    s.title = "Année 2026";
    s.bank = "Banque";
    s.createdAt = "2026-12-31T00:00:00.000Z";
    s.statementName = "releve.xlsx";
    s.invoicesName = "factures.xlsx";
    s.settings = bench.generated.settings;
    s.operations = bench.generated.ops;
    s.invoices = bench.generated.invs;
    app::with_db(*bench.store.try_get(), [&](store::Connection& c) {
      store::soft_delete_rule(c, "r-pret");
      for (const Rule& r : bench.generated.rules) store::upsert_rule(c, r);
      for (const auto& [key, decision] : bench.generated.decisions) store::save_decision(c, key, decision);
      store::save_session(c, s);
    });
    const json::Value view = json::parse_value(bench.call("open_session", R"({"id":"s-bench"})"));
    std::unordered_map<std::string, std::string> op_key, inv_key;
    for (const auto& op : view["session"]["operations"]) op_key[op["id"]] = op["key"];
    for (const auto& inv : view["session"]["invoices"]) inv_key[inv["id"]] = inv["key"];
    for (const auto& r : view["rec"]["results"]) {
      if (!r["pairs"].empty() && !r["manual"].get<bool>()) {
        links.emplace_back(op_key[r["opId"]], inv_key[r["pairs"][0]["invoiceId"]]);
      }
    }
  }
};

void BM_CommandSetDecision(benchmark::State& st) {
  OpenSession s(static_cast<size_t>(st.range(0)));
  size_t i = 0;
  for (auto _ : st) {
    // Confirm a proposal, then withdraw the confirmation on the next click.
    const auto& [op, inv] = s.links[(i / 2) % s.links.size()];
    std::string args = R"({"opKey":)" + json::Value(op).dump() + R"(,"decision":)" +
                       (i % 2 == 0 ? R"({"type":"link","invoices":[)" + json::Value(inv).dump() + "]}" : "null") + "}";
    benchmark::DoNotOptimize(s.bench.call("set_decision", args));
    ++i;
  }
}
BENCHMARK(BM_CommandSetDecision)->Name("BM_Command/set_decision")->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CommandSetDecisionSince(benchmark::State& st) {
  OpenSession s(static_cast<size_t>(st.range(0)));
  uint64_t since = json::parse_value(s.bench.call("rerun", R"({"settings":)" + s.bench.generated.settings.serialize() + "}"))["serial"];
  size_t i = 0;
  size_t bytes = 0;
  for (auto _ : st) {
    const auto& [op, inv] = s.links[(i / 2) % s.links.size()];
    std::string args = R"({"opKey":)" + json::Value(op).dump() + R"(,"decision":)" +
                       (i % 2 == 0 ? R"({"type":"link","invoices":[)" + json::Value(inv).dump() + "]}" : "null") +
                       R"(,"since":)" + std::to_string(since) + "}";
    const std::string answer = s.bench.call("set_decision", args);
    st.PauseTiming();
    since = json::parse_value(answer)["serial"];
    bytes = answer.size();
    app::release_retired(*s.bench.store.try_get());  // as the window does between commands
    st.ResumeTiming();
    ++i;
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CommandSetDecisionSince)
    ->Name("BM_Command/set_decision_since")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
