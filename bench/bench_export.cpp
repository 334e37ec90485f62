// BM_Export/N: a reconciled session of N operations (every status, grouped
// payments, credits) and its unpaid invoices written as a workbook.
// bench/peers/export_peer.py writes the same cells and formats with
// python3-xlsxwriter for comparison; its time and our speed-up are reported
// beside ours (TALLO_BENCH_NO_PEERS=1 skips it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tallo/export.hpp"
#include "tallo/records.hpp"

namespace {

using namespace tallo;
using namespace std::chrono;

// Amount of index i in cents: 10,00 € to 1 009,99 €.
int64_t cents_of(int64_t i) { return 1000 + (i * 3737) % 100000; }

// Splits the euros and cents by integer division, then walks the digits from the left. With cents
// = 123456, whole is "1234", a space goes in before k = 1 because 4 - 1 is a multiple of 3, and
// the result is "1 234,56". Expects cents to be zero or more, since a minus sign would be grouped
// like a digit.
std::string french_amount(int64_t cents) {
  std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (size_t k = 0; k < whole.size(); ++k) {
    // The k != 0 test keeps a three-digit amount such as "123" from starting with a space.
    if (k != 0 && (whole.size() - k) % 3 == 0) grouped += ' ';
    grouped += whole[k];
  }
  char frac[4];
  std::snprintf(frac, sizeof frac, "%02d", static_cast<int>(cents % 100));
  return grouped + "," + frac;
}

// The scale of 2 makes 1050 read as 10.50. The cast is unsigned, so cents must not be negative.
Decimal decimal_cents(int64_t cents) { return *Decimal::from_parts(false, static_cast<unsigned __int128>(cents), 2); }

// Cycles through 28 days, so index 27 gives 28 October and index 28 is back on the 1st.
Date day_of(int64_t i) { return Date(sys_days(year(2026) / October / 1) + days(i % 28)); }

std::string dmy(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

// Mirrored line by line in bench/peers/export_peer.py.
std::pair<Session, Reconciliation> make_session(int64_t n) {
  Session s;
  s.id = "s-bench";
  s.title = "Octobre 2026";
  s.bank = "Banque Populaire";
  s.statementName = "releve-octobre.xlsx";
  s.invoicesName = "factures-octobre.xlsx";
  s.headers = {"Date opération", "Libellé", "Débit", "Crédit", "Référence"};
  StatementMapping m;
  m.date = 0;
  m.label = 1;
  m.debit = 2;
  m.credit = 3;
  s.mapping = m;

  // The first n invoices share their index, and so their date and amount, with the operations. The
  // extra fifth goes to rec.unpaid: 10000 operations give 12000 invoices.
  const int64_t invoices = n + n / 5;
  for (int64_t j = 0; j < invoices; ++j) {
    Invoice inv;
    inv.id = "f" + std::to_string(j);
    inv.row = static_cast<uint64_t>(j + 2);
    char num[32];
    std::snprintf(num, sizeof num, "F-%05lld", static_cast<long long>(j));
    inv.num = num;
    inv.date = day_of(j);
    inv.supplier = "Fournisseur " + std::to_string(j % 500);
    inv.amount = decimal_cents(cents_of(j));
    s.invoices.push_back(std::move(inv));
  }

  Reconciliation rec;
  // Indexed by the numeric status st below. A nullptr marks a status that has one reason only.
  static const char* kReasons[4][2] = {{"Montant exact", "Fournisseur reconnu"},
                                       {"Paiement groupé", "Écart de date"},
                                       {"Aucune facture", nullptr},
                                       {"Règle : ECHEANCE PRET", nullptr}};
  for (int64_t i = 0; i < n; ++i) {
    Operation op;
    op.id = "o" + std::to_string(i);
    op.row = static_cast<uint64_t>(i + 2);
    op.date = day_of(i);
    op.label = "PRLV SEPA FOURNISSEUR " + std::to_string(i % 500);
    // Indices ending in 9 are credits. They get an operation but no OpResult, so 10000 operations
    // give 9000 results.
    const bool credit = i % 10 == 9;
    const std::string amount = french_amount(cents_of(i));
    // The cells follow the order of s.headers, and the unused one of debit and credit stays an
    // empty text.
    op.raw = {dmy(op.date), op.label, credit ? "" : amount, credit ? amount : "", "REF" + std::to_string(i)};
    if (credit) {
      op.credit = decimal_cents(cents_of(i));
    } else {
      op.debit = decimal_cents(cents_of(i));
      OpResult r;
      r.opId = op.id;
      // Cycles through the four status values by number, so reordering MatchStatus would pair them
      // with the wrong kReasons row. For i = 6, st is 2: no pair and the single reason "Aucune
      // facture".
      const int64_t st = i % 4;
      r.status = static_cast<MatchStatus>(st);
      if (st <= 1) {
        Candidate c;
        c.invoiceId = "f" + std::to_string(i);
        // Runs from -2 to 2: i = 5 gives -2 and i = 9 would give 2.
        c.delta = i % 5 - 2;
        r.pairs.push_back(c);
        if (st == 1) {
          c.invoiceId = "f" + std::to_string(n + i % (n / 5 + 1));
          r.pairs.push_back(c);
          r.group = true;
        }
      }
      for (const char* title : kReasons[st])
        if (title != nullptr) r.reasons.push_back(Reason{r.status, title, "détail"});
      rec.results.push_back(std::move(r));
    }
    s.operations.push_back(std::move(op));
  }
  for (int64_t j = n; j < invoices; ++j) rec.unpaid.push_back("f" + std::to_string(j));
  rec.counts.debits = static_cast<uint64_t>(rec.results.size());
  rec.counts.ok = rec.counts.debits / 4;
  // This amount, the two below and the rate are fixed figures, not sums over the records built
  // above.
  rec.counts.warnAmount = decimal_cents(123456789);
  rec.counts.badAmount = decimal_cents(98765);
  rec.counts.unpaid = rec.unpaid.size();
  rec.counts.unpaidAmount = decimal_cents(5550000);
  rec.counts.justifiedRate = 50;
  return {s, rec};
}

void BM_Export(benchmark::State& state) {
  auto [session, rec] = make_session(state.range(0));
  // The process id keeps two benchmark processes running at once from writing to the same file.
  std::string path = (std::filesystem::temp_directory_path() / ("tallo-bench-" + std::to_string(::getpid()) + ".xlsx"))
                         .string();
  // std::tm counts years from 1900 and months from 0, so this is 3 November 2026. A fixed date
  // keeps the input the same from run to run.
  std::tm now{};
  now.tm_year = 126;
  now.tm_mon = 10;
  now.tm_mday = 3;
  for (auto _ : state) xlsx_export::export_workbook(path, session, rec, now);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Only the variable's presence counts, so setting it to 0 skips the peer too.
  if (!std::getenv("TALLO_BENCH_NO_PEERS")) {
    // The peer's median write beside ours, measured in the same run.
    const std::string cmd = "/usr/bin/python3 " +
                            (std::filesystem::path(__FILE__).parent_path() / "peers" / "export_peer.py").string() +
                            " " + std::to_string(state.range(0)) + " 3 2>/dev/null";
    double peer_ms = 0;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
      // %*d reads the size without storing it, so a full match returns 1. If the script fails or
      // prints something else, peer_ms stays 0 and no peer counters are reported.
      if (std::fscanf(p, "export_peer/%*d: median %lf ms", &peer_ms) != 1) peer_ms = 0;
      pclose(p);
    }
    if (peer_ms > 0) {
      // Times three more writes, because the loop's own timing is not read here. The figure is
      // their mean: a peer at 600 ms against 200 ms gives a speedup of 3.
      const auto t0 = steady_clock::now();
      for (int i = 0; i < 3; ++i) xlsx_export::export_workbook(path, session, rec, now);
      const double mine_ms = duration<double, std::milli>(steady_clock::now() - t0).count() / 3;
      state.counters["peer_ms"] = peer_ms;
      state.counters["speedup"] = peer_ms / mine_ms;
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Export)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
