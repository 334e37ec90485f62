// The candidate lists of an operation and of an invoice, and the recognised supplier keys.
#include <gtest/gtest.h>

#include <random>

#include "matcher/scoring.hpp"
#include "matcher/support.hpp"

namespace tallo::test {
namespace {

// Checks which invoices operation_candidates offers for a bank line, which debits
// invoice_candidates offers for an invoice, and which supplier keys the Scorer recognises for a
// label. Both lists run from best score to worst, keep list order on ties and stop at five. Each
// test fills a MatchData with operations, invoices, settings and rules; its input goes to the
// function under test, and operation_candidates also takes a finished run, from which it learns
// who holds each invoice.
std::vector<std::string> ids(const std::vector<InvoiceChoice>& list) {
  std::vector<std::string> out;
  for (const InvoiceChoice& c : list) out.push_back(c.pair.invoiceId);
  return out;
}

TEST(OperationCandidates, ThresholdAndDayLimit) {
  // The allowed gap is the larger of the tolerance and 5 % of the debit. For 1000 that is 50, so
  // 1049.99 passes and 1050.01 fails; with a tolerance of 100, 1099 passes. A recognised supplier
  // lifts the amount limit but not the 45-day limit, as the 46-day cases show with equal amounts.
  struct Case {
    const char* what;
    const char* tolerance;
    const char* debit;
    const char* amount;
    const char* supplier;
    int inv_day;  // the debit is on day 0
    bool listed;
  } cases[] = {
      {"5 % of the debit", "0.01", "1000", "1049.99", "Alpha", 0, true},
      {"beyond 5 %", "0.01", "1000", "1050.01", "Alpha", 0, false},
      {"beyond 5 % but the supplier is recognised", "0.01", "1000", "1050.01", "EDF", 0, true},
      {"a supplier word beginning a label word is recognised", "0.01", "1000", "9.00", "EDFC", 0, true},
      {"the tolerance when above 5 %", "100", "1000", "1099", "Alpha", 0, true},
      {"exact product 0.05 × 123.45 = 6.1725", "0.01", "123.45", "129.6225", "Alpha", 0, true},
      {"just beyond it", "0.01", "123.45", "129.6226", "Alpha", 0, false},
      {"45 days before", "0.01", "10", "10", "EDF", -45, true},
      {"46 days before", "0.01", "10", "10", "EDF", -46, false},
      {"45 days after", "0.01", "10", "10", "EDF", 45, true},
      {"46 days after", "0.01", "10", "10", "EDF", 46, false},
  };
  for (const Case& c : cases) {
    MatchData f;
    f.settings.tolerance = dec(c.tolerance);
    // The label holds EDFCLIENT for the prefix case, where EDFC begins that word, and EDF for the
    // whole-word cases.
    f.ops = {debit_op("o0", oct(0), "PRLV EDFCLIENT EDF", c.debit)};
    f.invs = {invoice("f0", oct(c.inv_day), c.supplier, c.amount)};
    const auto list = matcher::operation_candidates(f.ops[0], f.input(), f.run());
    // With a single invoice, the size alone tells whether it was listed.
    EXPECT_EQ(list.size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(OperationCandidates, CreditLineKeepsRecognisedSuppliersOnly) {
  MatchData f;
  f.ops = {credit_op("c0", oct(0), "VIR RECU EDF", "50.00")};
  f.invs = {invoice("f0", oct(0), "Alpha", "50.00"), invoice("f1", oct(0), "EDF", "50.00"),
            invoice("f2", oct(0), "Alpha", "0.01")};
  const auto list = matcher::operation_candidates(f.ops[0], f.input(), f.run());
  // f2: 40 + 60 (within the tolerance); f1: 40 + 0 + 50.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"f2", "f1"}));
  for (const InvoiceChoice& c : list) {
    EXPECT_FALSE(c.linkedHere);
    EXPECT_FALSE(c.takenBy.has_value());
  }
}

TEST(OperationCandidates, BestFiveStableAndHolders) {
  MatchData f;
  f.settings.after = 10;
  // Both debits are on day 10, so an invoice's score drops by 2 for each day it is earlier: day 9
  // gives 148, day 8 gives 146, day 7 gives 144.
  f.ops = {debit_op("o0", oct(10), "PRLV EDF", "100.00"), debit_op("o1", oct(10), "PRLV EDF ENTREPRISE", "100.00")};
  // Scores for o0: f2 148, f5 and f6 146, f0, f4 and f7 144 (the cut falls
  // between f4 and f7, list order), f1 and f3 90 (recognised supplier only).
  f.invs = {invoice("f0", oct(7), "EDF", "100.00", "f0"), invoice("f1", oct(10), "EDF", "60.00", "f1"),
            invoice("f2", oct(9), "EDF", "100.00", "f2"), invoice("f3", oct(10), "EDF", "40.00", "f3"),
            invoice("f4", oct(7), "EDF", "100.00", "f4"), invoice("f5", oct(8), "EDF", "100.00", "f5"),
            invoice("f6", oct(8), "EDF", "100.00", "f6"), invoice("f7", oct(7), "EDF", "100.00", "f7")};
  f.link(f.ops[0], {f.invs[3].key, f.invs[0].key});
  f.link(f.ops[1], {f.invs[2].key});
  const Reconciliation rec = f.run();
  // Checks the starting state first, since the holder fields tested below are read from this run.
  ASSERT_EQ(summary(rec), "o0\u2192f3+f0:ok o1\u2192f2:ok");
  const auto list = matcher::operation_candidates(f.ops[0], f.input(), rec);
  // f3 is linked to o0 but missing here: a link earns no place in the list, and its score of 90
  // falls below the cut.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"f2", "f5", "f6", "f0", "f4"}));
  EXPECT_EQ(list[0].takenBy, std::optional<std::string>("o1"));  // held by another debit
  EXPECT_FALSE(list[0].linkedHere);
  EXPECT_FALSE(list[1].takenBy.has_value());  // free
  EXPECT_FALSE(list[1].linkedHere);
  EXPECT_TRUE(list[3].linkedHere);  // held here, in a group
  // takenBy names another operation only; an invoice held by this one is marked by linkedHere
  // instead.
  EXPECT_FALSE(list[3].takenBy.has_value());
  // 40 for the date less 2 for one day, 60 for the amount, 50 for the supplier.
  EXPECT_EQ(list[0].pair.score, 148.0);
}

TEST(InvoiceCandidates, DebitsOnlyWhateverTheirState) {
  MatchData f;
  // c0 would match as well as o1 on date, label and amount, but it is a credit and must not
  // appear.
  f.ops = {credit_op("c0", oct(0), "VIR EDF", "80.00"), debit_op("o1", oct(0), "PRLV EDF", "80.00"),
           debit_op("o2", oct(1), "PRLV EDF", "80.00"), debit_op("o3", oct(20), "PRLV URSSAF", "80.00"),
           debit_op("o4", oct(2), "CB X", "81.00"), debit_op("o5", oct(3), "PRLV EDF", "80.00"),
           debit_op("o6", oct(4), "PRLV EDF", "80.00"), debit_op("o7", oct(0), "PRLV EDF", "80.00")};
  f.invs = {invoice("f0", oct(0), "EDF", "80.00")};
  f.rules = {rule("r1", RuleKind::None, "URSSAF")};
  // No run is passed, so the list cannot depend on which debits are already matched.
  const auto list = matcher::invoice_candidates(f.invs[0], f.input());
  std::vector<std::string> got;
  for (const OperationChoice& c : list) got.push_back(c.opId);
  // o1 and o7 tie at 150 (statement order); o3 is covered by a rule but listed
  // below the cut; o4 is 1.00 off, within 5 %.
  EXPECT_EQ(got, (std::vector<std::string>{"o1", "o7", "o2", "o5", "o6"}));
  EXPECT_EQ(list[0].pair.score, 150.0);
}

// The keys found through the word indexes are exactly those whose similarity
// reaches the bar.
TEST(RecognisedKeys, AgreeWithTheExactSimilarity) {
  // Chosen for near misses: words that begin another (EDF, EDFC), words that only end another
  // (ORANGE, XORANGE), a one-letter difference (DUPONT, DUPOND) and very short words.
  const char* words[] = {"EDF",   "EDFC",   "ORANGE", "XORANGE", "BOULANGE", "BOULANGERIE", "MARTIN", "MARTINEZ",
                         "PLOMB", "PLOMBIER", "PLOMBERIE", "SEPA",  "PRLV",     "FACTURE",     "2026",   "F2026",
                         "SARL",  "AB",     "FREE",   "MOBILE",  "DUPONT",   "DUPOND",      "LA",     "POSTE"};
  std::mt19937 rng(5);
  auto text = [&](size_t n) {
    std::string t;
    for (size_t k = 0; k < n; ++k) {
      if (k) t += ' ';
      t += words[rng() % std::size(words)];
    }
    return t;
  };
  MatchData f;
  // Dates and amounts are all the same, leaving the texts and rules as the only source of
  // difference.
  for (int k = 0; k < 60; ++k) f.ops.push_back(debit_op(nid("o", k), oct(0), text(1 + rng() % 4), "1"));
  for (int k = 0; k < 60; ++k) f.invs.push_back(invoice(nid("f", k), oct(0), text(1 + rng() % 3), "1"));
  // Alias rules are included so that both ways of finding a supplier have to take them into
  // account.
  f.rules = {rule("r1", RuleKind::Alias, "MOBILE", "FREE"), rule("r2", RuleKind::Alias, "POSTE", "SARL")};
  matcher::detail::Scorer scorer(f.ops, f.invs, f.settings, f.rules);
  for (size_t op = 0; op < f.ops.size(); ++op) {
    std::vector<uint32_t> want;
    for (size_t inv = 0; inv < f.invs.size(); ++inv) {
      // The slow reference: every pair is scored on its own, without the word indexes.
      const Candidate c = matcher::score_pair(f.ops[op], f.invs[inv], f.settings, f.rules);
      if (c.similarity >= 0.6) want.push_back(scorer.key_id(inv));
    }
    // Several invoices can share a supplier key, so ids repeat in want. recognised_keys is
    // expected in ascending order with each id once.
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(scorer.recognised_keys(op), want) << f.ops[op].label_norm;
  }
}

}  // namespace
}  // namespace tallo::test
