// normalize_text on French bank labels, against the textbook way
// (tests/support/naive_normalize.hpp): ICU normalises the whole text (NFKD),
// drops the marks, upper-cases it with u_strToUpper, then a filter keeps ASCII
// letters and digits.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/naive_normalize.hpp"
#include "tallo/label.hpp"
#include "tallo/normalize.hpp"

namespace {

// Built on the first call and then shared by reference, so the benchmarks below all work on the
// same texts and none of them pays for building the list inside its timed loop.
const std::vector<std::string>& labels() {
  static const std::vector<std::string> v = {
      "PRLV SEPA T\u00e9l\u00e9com Ouest SA ECH/021026 ID EMETTEUR/FR12ZZZ456789 MDT/++2026-0412",
      "FACTURE CARTE DU 02/10 BOULANGERIE P\u00c2TISSERIE L'\u00c9PI D'OR 75011 PARIS CARTE 4974XXXXXXXX1234",
      "VIR SEPA EMIS / A Atelier Nord SARL /MOTIF Facture n\u00b0 FA-2026/0412 r\u00e8glement",
      "Pr\u00e9l\u00e8vement \u00c9lectricit\u00e9 de France \u2014 \u00e9ch\u00e9ance 10/2026",
      "VIREMENT SEPA RECU /DE Soci\u00e9t\u00e9 G\u00e9n\u00e9rale d'\u00c9quipement 1\u202f234,56\u00a0\u20ac",
      "COMMISSION INTERVENTION 12,50 \u20ac",
      "Frais tenue de compte \u00ab\u00a0Pro\u00a0\u00bb oct. 2026",
      "CB CARREFOUR MARKET ST-\u00c9TIENNE 02/10",
      "ECHEANCE PRET N\u00b0 00012345678 CAPITAL 1.234,56 INT\u00c9R\u00caTS 45,67",
      "PAIEMENT CB SNCF INTERNET 01/10 \u00c0 PARIS",
      "Caf\u00e9 du Port \u2014 \u0152uvre & Co \u2019 No\u00ebl",
      "REMISE CHEQUE N\u00b0 1234567 Ma\u00eetre Fran\u00e7ois C\u00f4t\u00e9",
  };
  return v;
}

// Counts encoded bytes, not characters: in UTF-8 an accented letter such as é adds 2.
size_t total_bytes() {
  size_t n = 0;
  for (const auto& s : labels()) n += s.size();
  return n;
}

void BM_NormalizeText(benchmark::State& state) {
  const auto& v = labels();
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
    for (const auto& s : v) benchmark::DoNotOptimize(tallo::normalize_text(s));
  }
  // One iteration handles the whole list, so the bytes per second are an average over all the
  // labels.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_NormalizeText);

void BM_NormalizeTextNaive(benchmark::State& state) {
  const auto& v = labels();
  // Checks before the timed loop that both ways agree on each label, since comparing their speed
  // means little if the results differ. A mismatch marks the benchmark as failed, and the timed
  // loop then runs no iterations.
  for (const auto& s : v) {
    if (tallo::test::naive_normalize(s) != tallo::normalize_text(s)) state.SkipWithError("naive and single pass differ");
  }
  for (auto _ : state) {
    for (const auto& s : v) benchmark::DoNotOptimize(tallo::test::naive_normalize(s));
  }
  // Uses the same byte count as BM_NormalizeText, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_NormalizeTextNaive);

void BM_CleanLabel(benchmark::State& state) {
  const auto& v = labels();
  for (auto _ : state) {
    for (const auto& s : v) benchmark::DoNotOptimize(tallo::clean_label(s));
  }
  // Counts the bytes read, not those of the cleaned labels, whose length may differ.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_CleanLabel);

}  // namespace
