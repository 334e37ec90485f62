// Grouped payments, one debit paying several invoices: cases, bucket bounds, the subset search.
#include <gtest/gtest.h>

#include <random>

#include "matcher/group.hpp"
#include "matcher/support.hpp"

namespace tallo::test {
namespace {

// Tests how one debit is matched with two or three invoices of the same supplier. The first tests
// go through the whole matcher with small fixtures and compare short summaries, covering which
// invoices may join, which group wins and how large a bucket may be. The last test calls the
// search directly and holds it against a plain walk over all pairs and triples. Both searches must
// try subsets in the same order, since the first one found wins a tie.
struct Inv {
  const char* supplier;
  int day;  // the debit is on day 50
  const char* amount;
};

struct GroupCase {
  const char* what;
  const char* debit;
  std::vector<Inv> invoices;
  const char* want;  // summary of the debit "o0"
};

TEST(GroupedPayments, Cases) {
  // Groups are ranked by their largest day gap. With 120 + 80 on day 40 and 150 + 50 on day 47,
  // the gaps to day 50 are 10 and 3, so f2+f3 wins although it comes later. Likewise 100 + 60 + 40
  // at 2 days beats a pair at 5, so size does not matter.
  const GroupCase cases[] = {
      {"no pair, the triple", "300.00", {{"EDF", 50, "100.00"}, {"EDF", 50, "100.00"}, {"EDF", 50, "100.00"}},
       "o0\u2192f0+f1+f2:warn"},
      {"an invoice of the debit's own amount never joins",
       "250.00", {{"EDF", 48, "100.00"}, {"EDF", 10, "250.00"}, {"EDF", 48, "150.00"}}, "o0\u2192f0+f2:warn"},
      {"difference equal to the tolerance", "200.00", {{"EDF", 45, "120.00"}, {"EDF", 45, "79.99"}},
       "o0\u2192f0+f1:warn"},
      {"smaller largest gap wins, whatever the order",
       "200.00", {{"EDF", 40, "120.00"}, {"EDF", 40, "80.00"}, {"EDF", 47, "150.00"}, {"EDF", 47, "50.00"}},
       "o0\u2192f2+f3:warn"},
      {"equal gaps: first in search order",
       "200.00", {{"EDF", 45, "120.00"}, {"EDF", 45, "80.00"}, {"EDF", 45, "150.00"}, {"EDF", 45, "50.00"}},
       "o0\u2192f0+f1:warn"},
      {"a later triple with a smaller gap replaces a pair",
       "200.00", {{"EDF", 45, "120.00"}, {"EDF", 45, "80.00"}, {"EDF", 48, "100.00"}, {"EDF", 48, "60.00"},
                  {"EDF", 48, "40.00"}},
       "o0\u2192f2+f3+f4:warn"},
      {"bucket order by key bytes: ENGIE after EDF",
       "200.00", {{"Engie", 46, "120.00"}, {"Engie", 46, "80.00"}, {"EDF", 46, "150.00"}, {"EDF", 46, "50.00"}},
       "o0\u2192f2+f3:warn"},
      {"two supplier keys never mix", "200.00", {{"EDF", 45, "120.00"}, {"Engie", 45, "80.00"}}, "o0:bad"},
      {"45 days before the debit joins", "200.00", {{"EDF", 5, "120.00"}, {"EDF", 45, "80.00"}},
       "o0\u2192f0+f1:warn"},
      {"46 days before does not", "200.00", {{"EDF", 4, "120.00"}, {"EDF", 45, "80.00"}}, "o0:bad"},
      {"after the debit, beyond before = 0, does not", "200.00", {{"EDF", 51, "120.00"}, {"EDF", 45, "80.00"}},
       "o0:bad"},
      {"an unrecognised supplier does not", "200.00", {{"Total", 45, "120.00"}, {"Total", 45, "80.00"}}, "o0:bad"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    MatchData f;
    // Names both EDF and Engie, so either bucket can be recognised; Total is absent, which the
    // last case relies on.
    const char* label = "PRLV EDF ENGIE";
    f.ops = {debit_op("o0", oct(50), label, c.debit)};
    for (size_t k = 0; k < c.invoices.size(); ++k) {
      f.invs.push_back(invoice(nid("f", static_cast<int>(k)), oct(c.invoices[k].day), c.invoices[k].supplier,
                               c.invoices[k].amount));
    }
    const Reconciliation rec = f.run();
    EXPECT_EQ(summary(rec), c.want);
    const OpResult& r = rec.results.at(0);
    // No invoice here matches alone, so a result with pairs must be a group.
    EXPECT_EQ(r.group, !r.pairs.empty());
    EXPECT_FALSE(r.manual);
    for (const Candidate& p : r.pairs) EXPECT_EQ(*rec.taken.find(p.invoiceId), "o0");
  }
}

TEST(GroupedPayments, BucketSizeBoundsAndEarlierDebitsFirst) {
  // 31 candidates: the bucket is skipped even though it holds a perfect pair.
  for (int n : {30, 31}) {
    MatchData f;
    f.ops = {debit_op("o0", oct(50), "PRLV EDF", "200.00")};
    f.invs = {invoice("f0", oct(45), "EDF", "120.00"), invoice("f1", oct(45), "EDF", "80.00")};
    // The 1.00 fillers cannot help reach 200.00 (120 + 80 + 1 = 201), so only the bucket size
    // separates the two runs.
    for (int k = 2; k < n; ++k) f.invs.push_back(invoice(nid("f", k), oct(45), "EDF", "1.00"));
    EXPECT_EQ(summary(f.run()), n == 30 ? "o0\u2192f0+f1:warn" : "o0:bad") << n;
  }
  MatchData f;
  // Both debits equal 100 + 200. The earlier one takes both invoices and leaves nothing for o1.
  f.ops = {debit_op("o0", oct(50), "PRLV EDF", "300.00"), debit_op("o1", oct(51), "PRLV EDF", "300.00")};
  f.invs = {invoice("f0", oct(45), "EDF", "100.00"), invoice("f1", oct(45), "EDF", "200.00")};
  const Reconciliation rec = f.run();
  EXPECT_EQ(summary(rec), "o0\u2192f0+f1:warn o1:bad");
  // Each pair compares its one invoice with the whole debit.
  EXPECT_FALSE(rec.results[0].pairs[0].amountOk);
  EXPECT_EQ(rec.results[0].pairs[0].diff, dec("200.00"));
}

// The integer subset search equals try_group applied to every subset in order.
TEST(GroupedPayments, SubsetSearchMatchesTryGroupOnEverySubset) {
  // A fixed seed, and plain remainders instead of library distributions, give the same rounds on
  // every platform.
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    const size_t n = 2 + rng() % 9;
    std::vector<matcher::detail::GroupCandidate> bucket;
    std::vector<Decimal> amounts;
    for (size_t k = 0; k < n; ++k) {
      // The first value is the position plus 100, so a search that returned positions in its place
      // would be noticed. Gaps run from −2 to 4, few enough for frequent ties.
      bucket.push_back({k + 100, static_cast<int64_t>(rng() % 7) - 2});
      // Amounts of 0 to 5 against debits of 0 to 11 give many competing sums, including zero
      // amounts and invoices equal to the debit. amounts[k] belongs to bucket[k].
      amounts.push_back(Decimal::from_int(static_cast<int64_t>(rng() % 6)));
    }
    const Decimal debit = Decimal::from_int(static_cast<int64_t>(rng() % 12));
    const Decimal tolerance = Decimal::from_int(static_cast<int64_t>(rng() % 2));
    matcher::detail::BestGroup fast, slow;
    matcher::detail::search_bucket(debit, tolerance, fast, bucket, amounts);
    // Each pair is tried before the triples that extend it, and {0, 1, 2} before {0, 2}. Moving
    // the triples to a later pass would change which subset wins a tie.
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        matcher::detail::try_group(debit, tolerance, slow, bucket, amounts, {i, j});
        for (size_t k = j + 1; k < n; ++k) matcher::detail::try_group(debit, tolerance, slow, bucket, amounts, {i, j, k});
      }
    }
    // Stops at the first differing round, whose number is enough to replay it with the fixed seed.
    ASSERT_EQ(fast.set, slow.set) << round;
    ASSERT_EQ(fast.invoices, slow.invoices) << round;
  }
}

}  // namespace
}  // namespace tallo::test
