#pragma once
// Seeded generator of matching sessions for the benchmarks and tests. It has its own
// PRNG (xoshiro256**), so a seed gives the same session on every platform and
// library version.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/match_data.hpp"
#include "tallo/normalize.hpp"
#include "tallo/records.hpp"

namespace tallo::test {

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& word : s_) {
      seed += 0x9e3779b97f4a7c15ULL;  // splitmix64
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {
    const double u1 = std::max(unit(), 1e-300), u2 = unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  bool chance(double p) { return unit() < p; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<uint64_t, 4> s_;
};

inline Date year_day(int64_t n) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::days{n}};
}

inline std::string numbered(const char* prefix, uint64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu", prefix, static_cast<unsigned long long>(n));
  return buf;
}

// Cents as a decimal text, "1234.50".
inline Decimal cents(int64_t c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(c / 100), static_cast<long long>(c % 100));
  return *Decimal::parse(buf);
}

inline void add_operation(MatchData& s, int64_t day, std::string label, int64_t debit_cents) {
  Operation op;
  op.date = year_day(day);
  op.label = std::move(label);
  op.label_norm = normalize_text(op.label);
  op.debit = cents(debit_cents);
  op.row = s.ops.size() + 2;
  s.ops.push_back(std::move(op));
}

inline void add_invoice(MatchData& s, int64_t day, const std::string& supplier, int64_t amount_cents) {
  Invoice inv;
  inv.id = numbered("f", s.invs.size());
  inv.row = s.invs.size() + 2;
  inv.num = numbered("FA-2026-", s.invs.size() + 1000);
  inv.date = year_day(day);
  inv.supplier = supplier;
  inv.supplier_norm = normalize_text(supplier);
  inv.amount = cents(amount_cents);
  inv.key = invoice_key(inv.num, inv.date, inv.supplier_norm, inv.amount);
  s.invs.push_back(std::move(inv));
}

// An invoice list exported from the books is in date order; numbers, ids
// and keys follow it.
inline void finish_invoices(MatchData& s) {
  std::stable_sort(s.invs.begin(), s.invs.end(), [](const Invoice& a, const Invoice& b) { return a.date < b.date; });
  for (size_t j = 0; j < s.invs.size(); ++j) {
    Invoice& inv = s.invs[j];
    inv.id = numbered("f", j);
    inv.row = j + 2;
    inv.num = numbered("FA-2026-", j + 1000);
    inv.key = invoice_key(inv.num, inv.date, inv.supplier_norm, inv.amount);
  }
}

// Statement order is date order; ids and keys follow it.
inline void finish_statement(MatchData& s) {
  std::stable_sort(s.ops.begin(), s.ops.end(), [](const Operation& a, const Operation& b) { return a.date < b.date; });
  for (size_t i = 0; i < s.ops.size(); ++i) {
    s.ops[i].id = numbered("o", i);
    s.ops[i].key = operation_key(s.ops[i].date, s.ops[i].label_norm, s.ops[i].debit, s.ops[i].credit);
  }
}

inline Rule make_rule(std::string id, RuleKind kind, std::string pattern, std::string supplier) {
  Rule r;
  r.id = std::move(id);
  r.kind = kind;
  r.pattern = std::move(pattern);
  r.supplier = std::move(supplier);
  r.createdAt = r.updatedAt = "2026-01-01T00:00:00.000Z";
  return r;
}

// A year of French supplier invoices and the statement that pays them: a few
// hundred multi-word suppliers with legal forms, log-normal amounts, monthly
// subscriptions of fixed amounts, payments 0-10 days after the invoice, some grouped payments of 2-3
// invoices, bank fees, loan instalments and noise, a few dozen rules and a
// few manual decisions. About n debits and n invoices.
inline MatchData realistic(size_t n, uint64_t seed = 42) {
  static const char* kTrades[] = {"Boulangerie", "Garage",      "Cabinet",    "Transports", "Imprimerie",
                                  "Menuiserie",  "Plomberie",   "Pharmacie",  "Librairie",  "Electricite",
                                  "Informatique", "Nettoyage",  "Fournitures", "Traiteur",  "Assurances",
                                  "Comptabilite", "Maconnerie", "Papeterie",  "Location",   "Securite"};
  static const char* kNames[] = {"Martin",  "Bernard", "Dubois",  "Thomas",   "Robert",  "Richard", "Petit",
                                 "Durand",  "Leroy",   "Moreau",  "Simon",    "Laurent", "Lefebvre", "Michel",
                                 "Garcia",  "David",   "Bertrand", "Roux",    "Vincent", "Fournier", "Morel",
                                 "Girard",  "Andre",   "Mercier", "Dupont",   "Lambert", "Bonnet",  "Francois"};
  static const char* kForms[] = {"SARL", "SAS", "SA", "EURL", "", "SASU", "& Fils"};
  static const char* kBrands[] = {"EDF",         "Orange Business Services", "Free SAS",  "Google Ireland Limited",
                                  "Amazon EU",   "Total Energies",           "Engie",     "SNCF Voyageurs",
                                  "La Poste",    "Bouygues Telecom",         "OVH SAS",   "Adobe Systems"};

  Rng rng(seed);
  MatchData s;
  struct Supplier {
    std::string name;
    std::string label;  // how the bank writes it
    int style;
  };
  std::vector<Supplier> suppliers;
  for (const char* b : kBrands) {
    suppliers.push_back({b, normalize_text(b), 0});
  }
  while (suppliers.size() < 300) {
    std::string name = std::string(kTrades[rng.below(20)]) + " " + kNames[rng.below(28)];
    const char* form = kForms[rng.below(7)];
    if (*form) name += std::string(" ") + form;
    std::string label = normalize_text(name);
    if (rng.chance(0.2)) label = label.substr(0, std::min<size_t>(label.size(), 12));  // truncated by the bank
    suppliers.push_back({name, label, static_cast<int>(rng.below(3))});
  }
  // Zipf-like popularity.
  auto pick = [&]() -> size_t {
    const double u = rng.unit();
    return std::min<size_t>(suppliers.size() - 1, static_cast<size_t>(std::pow(u, 2.2) * suppliers.size()));
  };
  auto amount = [&]() -> int64_t {
    const double euros = std::exp(4.3 + 1.1 * rng.normal());
    return std::clamp<int64_t>(static_cast<int64_t>(euros * 100), 150, 5'000'000);
  };
  auto pay_label = [&](const Supplier& sup, size_t ref) {
    switch (sup.style) {
      case 0:
        return "PRLV SEPA " + sup.label + " ECH " + numbered("REF", ref);
      case 1:
        return "CB " + sup.label + " " + numbered("", 10 + rng.below(18)) + "/" + numbered("", 1 + rng.below(12));
      default:
        return "VIR SEPA EMIS " + sup.label + " FACTURE " + numbered("F2026-", ref);
    }
  };
  auto pay = [&](const Supplier& sup, int64_t day, int64_t amt, size_t ref) {
    if (rng.chance(0.93)) {
      const int64_t paid = rng.chance(0.03) ? amt + 1 + static_cast<int64_t>(rng.below(300)) : amt;
      add_operation(s, day + static_cast<int64_t>(rng.below(11)), pay_label(sup, ref), paid);
    }
  };

  const size_t grouped = n / 40;
  const size_t others = n / 12;  // fees, loans, taxes, noise
  // Subscriptions: one fixed amount billed every month.
  const size_t subscriptions = std::max<size_t>(3, n / 50);
  size_t ref = 0;
  for (size_t k = 0; k < subscriptions; ++k) {
    const Supplier& sup = suppliers[pick()];
    const int64_t amt = 990 + static_cast<int64_t>(rng.below(30000));
    const int64_t day_of_month = static_cast<int64_t>(rng.below(28));
    for (int64_t month = 0; month < 12; ++month) {
      add_invoice(s, month * 30 + day_of_month, sup.name, amt);
      pay(sup, month * 30 + day_of_month, amt, ref++);
    }
  }
  const size_t singles = n - std::min(n, grouped + others + subscriptions * 12);
  for (size_t k = 0; k < singles; ++k) {
    const Supplier& sup = suppliers[pick()];
    const int64_t day = static_cast<int64_t>(rng.below(365));
    const int64_t amt = amount();
    add_invoice(s, day, sup.name, amt);
    pay(sup, day, amt, ref++);
  }
  for (size_t k = 0; k < grouped; ++k) {
    const Supplier& sup = suppliers[pick()];
    const int64_t day = static_cast<int64_t>(rng.below(330));
    const size_t parts = 2 + rng.below(2);
    int64_t total = 0;
    for (size_t p = 0; p < parts; ++p) {
      const int64_t amt = amount();
      add_invoice(s, day + static_cast<int64_t>(rng.below(20)), sup.name, amt);
      total += amt;
    }
    add_operation(s, day + 20 + static_cast<int64_t>(rng.below(10)), pay_label(sup, 90000 + k), total);
  }
  static const char* kOther[] = {"FRAIS TENUE DE COMPTE", "COMMISSION INTERVENTION", "ECHEANCE PRET 00042817",
                                 "PRLV SEPA URSSAF IDF COTISATIONS", "PRLV SEPA DGFIP TVA", "VIR SALAIRE",
                                 "AGIOS TRIMESTRE", "RETRAIT DAB", "CB PEAGE AUTOROUTE", "CB STATION SERVICE"};
  for (size_t k = 0; k < others; ++k) {
    add_operation(s, static_cast<int64_t>(rng.below(365)), kOther[rng.below(10)],
                  500 + static_cast<int64_t>(rng.below(300000)));
  }
  finish_invoices(s);
  finish_statement(s);

  int r = 0;
  static const char* kNone[] = {"URSSAF", "DGFIP", "SALAIRE", "AGIOS", "RETRAIT DAB", "PEAGE", "STATION SERVICE",
                                "IMPOT",  "TRESOR PUBLIC", "COTIS", "MUTUELLE", "PREVOYANCE", "RETRAITE", "CAF",
                                "POLE EMPLOI", "LOYER BUREAU", "TAXE FONCIERE", "CFE", "AMENDE", "PARKING",
                                "ECHEANCE PRET", "FRAIS TENUE", "COMMISSION INTER", "CHEQUE"};
  for (const char* p : kNone) s.rules.push_back(make_rule(numbered("r", r++), RuleKind::None, p, ""));
  for (size_t k = 0; k < 12; ++k) {
    const Supplier& sup = suppliers[20 + k * 7];
    s.rules.push_back(make_rule(numbered("r", r++), RuleKind::Alias, sup.label.substr(0, std::min<size_t>(sup.label.size(), 9)),
                                sup.name));
  }
  // A few manual decisions.
  for (size_t k = 0; k < s.ops.size() && k < 40; k += 4) {
    const Operation& op = s.ops[k * 7 % s.ops.size()];
    if (k % 3 == 0) {
      s.decisions[op.key] = Decision{Decision::Type::None, {}};
    } else if (k % 3 == 1) {
      s.decisions[op.key] = Decision{Decision::Type::Unlink, {}};
    } else {
      s.decisions[op.key] = Decision{Decision::Type::Link, {s.invs[(k * 13) % s.invs.size()].key}};
    }
  }
  return s;
}

// k debits and k invoices of one amount and one supplier, spread over a year.
inline MatchData same_amount(size_t k, uint64_t seed = 7) {
  Rng rng(seed);
  MatchData s;
  for (size_t i = 0; i < k; ++i) add_invoice(s, static_cast<int64_t>(rng.below(365)), "Abonnement Cloud Pro SAS", 4990);
  for (size_t i = 0; i < k; ++i) {
    add_operation(s, static_cast<int64_t>(rng.below(365)), "PRLV SEPA ABONNEMENT CLOUD PRO", 4990);
  }
  finish_statement(s);
  return s;
}

// `debits` debits that match nothing one to one, each facing a bucket of 30
// free invoices of its supplier, below its amount and inside the grouping
// window, of which no pair or triple adds up to it: the whole subset search
// runs for every debit.
inline MatchData groups(size_t debits, uint64_t seed = 11) {
  Rng rng(seed);
  MatchData s;
  const size_t per_supplier = 10;
  const size_t suppliers = (debits + per_supplier - 1) / per_supplier;
  for (size_t g = 0; g < suppliers; ++g) {
    // One made-up word per supplier, so that a label names its own supplier only.
    static const char* kSyllables[] = {"BA", "KO", "RI", "TU", "ME", "ZA", "LO", "VI", "NU", "PE", "SO", "DA",
                                       "GI", "FO", "XE", "JU", "WA", "HO", "QI", "CY"};
    std::string name;
    for (size_t k = 0; k < 4; ++k) name += kSyllables[rng.below(20)];
    name += " SARL";
    const int64_t base = static_cast<int64_t>(rng.below(330));
    for (size_t i = 0; i < 30; ++i) {
      // Amounts end in .37: pairs end in .74 and triples in .11, never .50.
      add_invoice(s, base + static_cast<int64_t>(rng.below(5)), name, (100 + static_cast<int64_t>(rng.below(900))) * 100 + 37);
    }
    for (size_t d = 0; d < per_supplier && g * per_supplier + d < debits; ++d) {
      add_operation(s, base + 10 + static_cast<int64_t>(rng.below(20)), "VIR SEPA " + normalize_text(name),
                    (5000 + static_cast<int64_t>(rng.below(900))) * 100 + 50);
    }
  }
  finish_statement(s);
  return s;
}

}  // namespace tallo::test
