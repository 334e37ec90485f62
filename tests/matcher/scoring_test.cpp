// Pair scores: whole candidates in a table, date window bounds, alias rules, supplier and label
// words.
#include <gtest/gtest.h>

#include <cstdint>

#include "matcher/scoring.hpp"
#include "matcher/support.hpp"

namespace tallo::test {
namespace {

using matcher::score_pair;

// Compares field by field rather than with one equality, so a failing case names each field that
// differs. The doubles are compared exactly, so an expected value has to round to the same bits as
// the scorer's result.
void expect_candidate(const Candidate& got, const Candidate& want, const std::string& what) {
  // An EXPECT that fails in here reports this helper's line, which is the same for each table row;
  // the trace adds the row's description.
  SCOPED_TRACE(what);
  EXPECT_EQ(got.invoiceId, want.invoiceId);
  EXPECT_EQ(got.delta, want.delta);
  EXPECT_EQ(got.inWindow, want.inWindow);
  EXPECT_EQ(got.similarity, want.similarity);
  EXPECT_EQ(got.simWord, want.simWord);
  EXPECT_EQ(got.byAlias, want.byAlias);
  EXPECT_EQ(got.diff, want.diff) << got.diff.to_string();
  EXPECT_EQ(got.amountOk, want.amountOk);
  EXPECT_EQ(got.score, want.score);
}

// Fixes the invoice id at "f0", so the invoice being scored has to carry that id too. `delta` is
// the operation's day minus the invoice's day, negative when the payment comes first.
Candidate cand(int64_t delta, bool in_window, double sim, std::string word, bool alias, const char* diff, bool ok,
               double score) {
  Candidate c;
  c.invoiceId = "f0";
  c.delta = delta;
  c.inWindow = in_window;
  c.similarity = sim;
  c.simWord = std::move(word);
  c.byAlias = alias;
  c.diff = dec(diff);
  c.amountOk = ok;
  c.score = score;
  return c;
}

struct ScoreCase {
  const char* what;
  const char* label;
  int op_day;
  const char* debit;  // nullptr: a credit line
  const char* supplier;
  int inv_day;
  const char* amount;
  Candidate want;
};

TEST(PairScore, TableOfWholeCandidates) {
  // A bigram value is 0.85 times twice the shared letter pairs, divided by the pairs of both words
  // together. XORANGE has 6 pairs, ORANGE has 5, and 5 are shared: 10/11.
  const double xorange = 0.85 * (10.0 / 11.0);
  // PLOMBIER has 7 pairs and PLOMBERIE has 8; PL, LO, OM, MB, IE and ER are shared, wherever they
  // stand in the word: 12/15.
  const double plombier = 0.85 * (12.0 / 15.0);
  // AAAB holds AA twice, AAAA holds it three times. A repeated pair counts as often as both words
  // have it, so 2 are shared out of 3 + 3: 4/6.
  const double aaaa = 0.85 * (4.0 / 6.0);
  const double f2026 = 0.85 * (6.0 / 8.0);
  // The score is a date part, plus 60 when the amount fits, plus 50 times the similarity. Inside
  // the window the date part is 40 less 2 per day of distance; outside it is 14 less 1 per day
  // beyond the bound, never below 0. Four days after: 40 − 8 + 60 = 92. Eighteen days after lies
  // 14 beyond the bound: 0 + 60.
  const ScoreCase cases[] = {
      {"same day, same amount, key in label", "PRLV SEPA EDF CLIENTS", 3, "100.00", "EDF", 3, "100.00",
       cand(0, true, 1.0, "EDF", false, "0", true, 150.0)},
      {"4 days after: inside, date part 32", "CB CARREFOUR", 7, "100.00", "Orange", 3, "100.00",
       cand(4, true, 0.0, "", false, "0", true, 92.0)},
      {"5 days after: outside, 13; 5 % off: 15", "CB CARREFOUR", 8, "100", "Orange", 3, "105",
       cand(5, false, 0.0, "", false, "5", false, 28.0)},
      {"18 days after: date part 0", "CB CARREFOUR", 21, "100", "Orange", 3, "100",
       cand(18, false, 0.0, "", false, "0", true, 60.0)},
      {"one day before the invoice: 13", "CB CARREFOUR", 2, "100", "Orange", 3, "100",
       cand(-1, false, 0.0, "", false, "0", true, 73.0)},
      {"diff equal to the tolerance", "CB CARREFOUR", 3, "100.00", "Orange", 3, "100.01",
       cand(0, true, 0.0, "", false, "0.01", true, 100.0)},
      {"credit line: debit taken as 0", "VIR RECU", 3, nullptr, "Orange", 3, "0.50",
       cand(0, true, 0.0, "", false, "0.50", false, 40.0)},
      {"legal form alone: empty key", "PRLV SARL", 3, "10", "SARL", 3, "10",
       cand(0, true, 0.0, "", false, "0", true, 100.0)},
      {"key glued to a word: prefix 0.8", "PRLV SEPA EDFCLIENTS", 3, "10", "EDF", 3, "10",
       cand(0, true, 0.8, "EDF", false, "0", true, 140.0)},
      {"one supplier word of three: 0.95", "PRLV SEPA ORANGE SA", 3, "10", "Orange Business Services", 3, "10",
       cand(0, true, 0.95, "ORANGE", false, "0", true, 100.0 + 50.0 * 0.95)},
      {"both words of 4 bytes or more, prefix: 0.9", "CB LECLERCQ", 3, "10", "Leclerc", 3, "10",
       cand(0, true, 0.9, "LECLERC", false, "0", true, 100.0 + 50.0 * 0.9)},
      {"bigrams XORANGE / ORANGE", "CB XORANGE", 3, "10", "Orange", 3, "10",
       cand(0, true, xorange, "ORANGE", false, "0", true, 100.0 + 50.0 * xorange)},
      {"bigrams PLOMBIER / PLOMBERIE", "VIR PLOMBERIE", 3, "10", "Plombier", 3, "10",
       cand(0, true, plombier, "PLOMBIER", false, "0", true, 100.0 + 50.0 * plombier)},
      {"bigrams as multisets", "CB AAAB", 3, "10", "AAAA", 3, "10",
       cand(0, true, aaaa, "AAAA", false, "0", true, 100.0 + 50.0 * aaaa)},
      {"digit-only and short label words are not compared", "VIR 2026 SA", 3, "10", "20265", 3, "10",
       cand(0, true, 0.0, "", false, "0", true, 100.0)},
      {"a word with a letter is compared", "VIR F2026", 3, "10", "20265", 3, "10",
       cand(0, true, f2026, "20265", false, "0", true, 100.0 + 50.0 * f2026)},
      {"stop words count in the phrase test", "CARTE FACTURE", 3, "10", "Facture", 3, "10",
       cand(0, true, 1.0, "FACTURE", false, "0", true, 150.0)},
      {"a later equal value does not replace", "VIR DURAND MARTIN", 3, "10", "Martin Durand", 3, "10",
       cand(0, true, 0.95, "MARTIN", false, "0", true, 100.0 + 50.0 * 0.95)},
      {"loops run to the end", "PRLV BOULANGERIE BOULANGE", 3, "10", "Dupont Boulange", 3, "10",
       cand(0, true, 0.95, "BOULANGE", false, "0", true, 100.0 + 50.0 * 0.95)},
  };
  // The rows rely on the default window, from the invoice's day to 4 days after it. Other defaults
  // would change the expected `inWindow` and `score`.
  const Settings settings;
  for (const ScoreCase& c : cases) {
    Operation op = c.debit ? debit_op("o0", oct(c.op_day), c.label, c.debit) : credit_op("o0", oct(c.op_day), c.label, "1");
    const Invoice inv = invoice("f0", oct(c.inv_day), c.supplier, c.amount);
    expect_candidate(score_pair(op, inv, settings, {}), c.want, c.what);
  }
}

// The floor of 0 holds only outside the window. With `before` at 30, a payment 25 days early is
// inside and loses 2 points a day: 40 − 50 = −10, and the 60 for the amount brings the score to
// 50.
TEST(PairScore, WideWindowGivesANegativeDatePart) {
  Settings s;
  s.before = 30;
  const Candidate c = score_pair(debit_op("o0", oct(0), "CB X", "10"), invoice("f0", oct(25), "Orange", "10"), s, {});
  EXPECT_EQ(c.delta, -25);
  EXPECT_TRUE(c.inWindow);
  EXPECT_EQ(c.score, 40.0 - 50.0 + 60.0);
}

// The window runs from −before to after. Negating INT64_MIN, or subtracting it from a delta of 3,
// gives a number that int64_t cannot hold, and signed overflow is undefined behaviour, so plain
// int64_t arithmetic is not enough for the gap.
TEST(PairScore, ExtremeWindowBoundsDoNotOverflow) {
  struct Case {
    int64_t before, after;
    bool in_window;
    double score;
  } cases[] = {
      {INT64_MIN, INT64_MAX, false, 60.0},  // −before = 2^63: every gap lies before the window
      {INT64_MAX, INT64_MIN, false, 60.0},  // delta − after = 2^63 + delta
      {INT64_MAX, INT64_MAX, true, 40.0 - 2.0 * 3.0 + 60.0},
      {-20, -1, false, 60.0},  // empty window [20, −1]: 17 days before its start
      {-2, 1, false, 12.0 + 60.0},  // empty window [2, 1]: 2 days past its end
  };
  for (const Case& c : cases) {
    Settings s;
    s.before = c.before;
    s.after = c.after;
    const Candidate got =
        score_pair(debit_op("o0", oct(3), "CB X", "10"), invoice("f0", oct(0), "Orange", "10"), s, {});
    EXPECT_EQ(got.delta, 3);
    EXPECT_EQ(got.inWindow, c.in_window) << c.before << " " << c.after;
    EXPECT_EQ(got.score, c.score) << c.before << " " << c.after;
  }
  // Printing the window meets the same negation: its start, −before, is 2^63, one more than
  // INT64_MAX.
  Settings s;
  s.before = INT64_MIN;
  s.after = INT64_MIN;
  EXPECT_EQ(matcher::detail::window_text(s), "J+9223372036854775808 \u00e0 J\u22129223372036854775808");
}

TEST(PairScore, AliasRules) {
  // The supplier key FREE is already a whole phrase of this label, so a similarity of 1.0 cannot
  // tell an alias hit from a word hit; `byAlias` and `simWord` can.
  const Operation op = debit_op("o0", oct(0), "PRLV FREE MOBILE 123", "10");
  const Invoice free_inv = invoice("f0", oct(0), "Free SAS", "10");
  const Rule alias = rule("r1", RuleKind::Alias, "free  mobile", "FREE SAS");
  Settings s;

  // Replaces even a whole-phrase hit.
  Candidate c = score_pair(op, free_inv, s, {alias});
  EXPECT_EQ(c.similarity, 1.0);
  EXPECT_TRUE(c.byAlias);
  EXPECT_EQ(c.simWord, "FREE MOBILE");

  // Each list holds one rule that fails a single condition, so the result falls back to the
  // supplier key, FREE. The empty pattern needs a case of its own because an empty string is
  // contained in any label.
  const std::vector<std::vector<Rule>> inert = {
      {rule("r1", RuleKind::Alias, "FREE MOBILE", "FREE SAS", /*deleted=*/true)},
      {rule("r1", RuleKind::None, "FREE MOBILE", "FREE SAS")},
      {rule("r1", RuleKind::Alias, "FREE MOBILE", "BOUYGUES")},  // names another supplier key
      {rule("r1", RuleKind::Alias, "***", "FREE")},                 // empty pattern
  };
  for (const auto& rules : inert) {
    c = score_pair(op, free_inv, s, rules);
    EXPECT_FALSE(c.byAlias);
    EXPECT_EQ(c.simWord, "FREE");
  }
  // The alias is the one that matched in the first call; only the switch differs. The calls below
  // share these settings, so it is turned on again afterwards.
  s.useRules = false;
  c = score_pair(op, free_inv, s, {alias});
  EXPECT_FALSE(c.byAlias);
  EXPECT_EQ(c.simWord, "FREE");
  s.useRules = true;

  // The pattern may sit inside a word; the first matching rule wins.
  c = score_pair(op, free_inv, s,
                 {rule("r0", RuleKind::Alias, "Loyer", "Free"), rule("r1", RuleKind::Alias, "REE MOB", "Free SARL"),
                  rule("r2", RuleKind::Alias, "FREE", "FREE")});
  // "Loyer" is not in the label, so r0 is passed over. Both r1 and r2 fit, and r1 stands first in
  // the list.
  EXPECT_EQ(c.simWord, "REE MOB");

  // A rule naming no supplier key matches invoices without one.
  const Invoice anonymous = invoice("f1", oct(0), "SARL", "10");
  // "SARL" and "Sas" are different legal forms, but both reduce to an empty key, and the keys are
  // what is compared.
  c = score_pair(op, anonymous, s, {rule("r1", RuleKind::Alias, "MOBILE", "Sas")});
  EXPECT_EQ(c.similarity, 1.0);
  EXPECT_EQ(c.simWord, "MOBILE");
  EXPECT_TRUE(c.byAlias);
}

TEST(Words, SupplierAndLabelWords) {
  EXPECT_EQ(matcher::supplier_key("SARL LA POSTE"), "POSTE");
  EXPECT_EQ(matcher::supplier_key("ORANGE BUSINESS SERVICES SA"), "ORANGE BUSINESS SERVICES");
  EXPECT_EQ(matcher::supplier_key("SAS"), "");
  EXPECT_EQ(matcher::supplier_key(""), "");
  EXPECT_EQ(matcher::supplier_key("EDF  EDF"), "EDF EDF");
  // PRLV, SEPA and FACTURE go as stop words, 2026 as digits only, AB as too short. Order and
  // repeats are kept, so EDF comes back twice.
  const std::vector<std::string_view> words = matcher::label_words("PRLV SEPA  F2026 2026 AB EDF FACTURE EDF");
  EXPECT_EQ(words, (std::vector<std::string_view>{"F2026", "EDF", "EDF"}));
}

}  // namespace
}  // namespace tallo::test
