// Commands driven through the command handler, as the front end drives them:
//  - BM_Command/create_session/10000: a statement of 10 000 lines and 10 000
//    invoices as xlsx files, read, parsed, stored, matched and answered;
//  - BM_Command/set_decision/10000: one click on a decision in that session,
//    which re-matches the whole session and answers the full result;
//  - BM_Command/match_only/10000: the matching run alone on the same data, the
//    yardstick of set_decision.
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
#include "tallo/app/state.hpp"
#include "tallo/matcher.hpp"

namespace {

using namespace tallo;
namespace fs = std::filesystem;

// A small seeded generator (xorshift), so every run sees the same data.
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

const char* const kLegal[] = {"SARL", "SAS", "SA", "EURL", "SCI", ""};
const char* const kWords[] = {"BUREAU",  "ATLANTIQUE", "TRANSPORTS", "BOULANGERIE", "GARAGE",   "PAPETERIE",
                              "NORMANDE", "SERVICES",  "INFORMATIQUE", "NETTOYAGE", "ALPES",    "DISTRIBUTION",
                              "LOCATION", "ENERGIE",   "CONSEIL",     "MATERIAUX",  "PROVENCE", "IMPRIMERIE"};

struct Data {
  struct Line {
    std::string date, label, debit, credit;
  };
  struct Bill {
    std::string num, date, supplier, amount;
  };
  std::vector<Line> lines;
  std::vector<Bill> bills;
};

std::string dmy(std::chrono::sys_days d) {
  const std::chrono::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return buf;
}

std::string euros(uint64_t cents) {
  return std::to_string(cents / 100) + "," + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// A year of purchase invoices from a few hundred suppliers, each paid 0 to 10
// days later by a card payment, a direct debit or a transfer; some fees,
// loan instalments and credits among the lines.
Data make_data(size_t n) {
  Rng rng{0x9E3779B97F4A7C15ull};
  std::vector<std::string> suppliers;
  for (size_t i = 0; i < 300; ++i) {
    std::string name = kWords[rng.below(std::size(kWords))];
    name += ' ';
    name += kWords[rng.below(std::size(kWords))];
    const char* legal = kLegal[rng.below(std::size(kLegal))];
    if (*legal) name = name + ' ' + legal;
    suppliers.push_back(name);
  }
  const auto start = std::chrono::sys_days(std::chrono::year(2026) / std::chrono::January / 1);
  Data data;
  for (size_t i = 0; i < n; ++i) {
    const std::string& supplier = suppliers[rng.below(suppliers.size())];
    const auto billed = start + std::chrono::days(static_cast<int>(rng.below(355)));
    uint64_t cents = 500 + rng.below(40000);
    if (rng.below(4) == 0) cents = 2999;  // recurring amounts
    data.bills.push_back({"F" + std::to_string(10000 + i), dmy(billed), supplier, euros(cents)});
    const auto paid = billed + std::chrono::days(static_cast<int>(rng.below(11)));
    const uint64_t kind = rng.below(20);
    std::string label;
    if (kind == 0) {
      label = "FRAIS TENUE DE COMPTE";
      cents = 1250;
    } else if (kind == 1) {
      label = "ECHEANCE PRET 00012345";
      cents = 45000;
    } else if (kind < 8) {
      label = "CB " + supplier + " " + dmy(paid).substr(0, 5);
    } else if (kind < 15) {
      label = "PRLV SEPA " + supplier + " REF" + std::to_string(rng.below(1000000));
    } else {
      label = "VIR SEPA " + supplier + " FACTURE " + data.bills.back().num;
    }
    if (rng.below(25) == 0) {
      data.lines.push_back({dmy(paid), "VIR RECU CLIENT " + std::to_string(i), "", euros(cents)});
    } else {
      data.lines.push_back({dmy(paid), label, euros(cents), ""});
    }
  }
  return data;
}

void write_xlsx(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (!rows[r][c].empty()) {
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c].c_str(), nullptr);
      }
    }
  }
  workbook_close(wb);
}

struct Bench {
  fs::path dir;
  app::StateStore store;
  std::string create_args;
  std::vector<std::string> op_keys;
  std::vector<std::string> invoice_keys;

  explicit Bench(size_t n) {
    std::string tmpl = (fs::temp_directory_path() / "tallo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    const Data data = make_data(n);
    std::vector<std::vector<std::string>> statement{{"Date", "Libellé", "Débit", "Crédit"}};
    for (const auto& l : data.lines) statement.push_back({l.date, l.label, l.debit, l.credit});
    std::vector<std::vector<std::string>> invoices{{"N° facture", "Date facture", "Fournisseur", "Montant TTC"}};
    for (const auto& b : data.bills) invoices.push_back({b.num, b.date, b.supplier, b.amount});
    write_xlsx(dir / "releve.xlsx", statement);
    write_xlsx(dir / "factures.xlsx", invoices);
    store.manage(app::open_app_state(dir / "data"));
    create_args = R"({"statement":{"path":")" + (dir / "releve.xlsx").string() +
                  R"(","mapping":{"headerRow":0,"date":0,"label":1,"debit":2,"credit":3}},)" +
                  R"("invoices":{"path":")" + (dir / "factures.xlsx").string() +
                  R"(","mapping":{"headerRow":0,"date":1,"supplier":2,"amount":3,"num":0}},)" +
                  R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})";
  }
  ~Bench() {
    store.manage(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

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

struct OpenSession {
  Bench bench;
  std::vector<std::pair<std::string, std::string>> links;  // operation key, invoice key of its proposal

  explicit OpenSession(size_t n) : bench(n) {
    const json::Value view = json::parse_value(bench.create_session());
    std::unordered_map<std::string, std::string> op_key, inv_key;
    for (const auto& op : view["session"]["operations"]) op_key[op["id"]] = op["key"];
    for (const auto& inv : view["session"]["invoices"]) inv_key[inv["id"]] = inv["key"];
    for (const auto& r : view["rec"]["results"]) {
      if (!r["pairs"].empty()) links.emplace_back(op_key[r["opId"]], inv_key[r["pairs"][0]["invoiceId"]]);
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

void BM_CommandMatchOnly(benchmark::State& st) {
  OpenSession s(static_cast<size_t>(st.range(0)));
  app::AppState& state = *s.bench.store.try_get();
  std::shared_ptr<const Session> session = app::current_session(state);
  std::vector<Rule> rules;
  store::DecisionMap decisions;
  app::with_db(state, [&](store::Connection& c) {
    rules = store::load_rules(c, false);
    decisions = store::load_decisions(c);
  });
  matcher::MatchInput input{session->operations, session->invoices, session->settings, rules, decisions};
  for (auto _ : st) benchmark::DoNotOptimize(matcher::run(input));
}
BENCHMARK(BM_CommandMatchOnly)->Name("BM_Command/match_only")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
