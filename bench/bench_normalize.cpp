// normalize_text on French bank labels, against the textbook way: ICU
// normalises the whole text (NFKD), upper-cases it with u_strToUpper, then a
// filter keeps ASCII letters and digits.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "tallo/normalize.hpp"

namespace {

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

size_t total_bytes() {
  size_t n = 0;
  for (const auto& s : labels()) n += s.size();
  return n;
}

void BM_NormalizeText(benchmark::State& state) {
  const auto& v = labels();
  for (auto _ : state) {
    for (const auto& s : v) benchmark::DoNotOptimize(tallo::normalize_text(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_NormalizeText);

std::string naive_normalize(const std::string& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  std::u16string u16(static_cast<size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u16.data(), len16, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &err);
  err = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&err);
  int32_t dlen = unorm2_normalize(nfkd, u16.data(), len16, nullptr, 0, &err);
  std::u16string dec(static_cast<size_t>(dlen), u'\0');
  err = U_ZERO_ERROR;
  unorm2_normalize(nfkd, u16.data(), len16, dec.data(), dlen, &err);
  err = U_ZERO_ERROR;
  int32_t ulen = u_strToUpper(nullptr, 0, dec.data(), dlen, "", &err);
  std::u16string up(static_cast<size_t>(ulen), u'\0');
  err = U_ZERO_ERROR;
  u_strToUpper(up.data(), ulen, dec.data(), dlen, "", &err);
  std::string out;
  out.reserve(text.size());
  bool after = false;
  for (int32_t i = 0; i < ulen;) {
    UChar32 c;
    U16_NEXT(up.data(), i, ulen, c);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      after = true;
    } else if (after) {
      out += ' ';
      after = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void BM_NormalizeTextNaive(benchmark::State& state) {
  const auto& v = labels();
  for (const auto& s : v) {
    if (naive_normalize(s) != tallo::normalize_text(s)) state.SkipWithError("naive and single pass differ");
  }
  for (auto _ : state) {
    for (const auto& s : v) benchmark::DoNotOptimize(naive_normalize(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_NormalizeTextNaive);

void BM_CleanLabel(benchmark::State& state) {
  const auto& v = labels();
  for (auto _ : state) {
    for (const auto& s : v) benchmark::DoNotOptimize(tallo::clean_label(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total_bytes()));
}
BENCHMARK(BM_CleanLabel);

}  // namespace
