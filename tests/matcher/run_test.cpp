// The whole run on small sessions made by hand: manual decisions, rules, the day and amount
// windows, and the assignment of several pairs.
#include <gtest/gtest.h>

#include "matcher/run_stats.hpp"
#include "matcher/support.hpp"

namespace tallo::test {
namespace {

TEST(RunManual, LinkDecisions) {
  MatchData f;
  f.ops = {debit_op("o0", oct(0), "VIR DIVERS", "10.00"), debit_op("o1", oct(1), "CB ALPHA", "55.00"),
           credit_op("o2", oct(1), "VIR RECU", "5.00")};
  f.invs = {invoice("f0", oct(0), "Alpha", "20.00", "A1"), invoice("f1", oct(-40), "Beta", "999.00", "B1"),
            invoice("f2", oct(0), "Alpha", "55.00", "A2")};
  // Key order, whatever the amounts and dates; credit lines are never matched.
  f.link(f.ops[0], {"N:B1", "N:A1"});
  Reconciliation rec = f.run();
  ASSERT_EQ(rec.results.size(), 2u);
  const OpResult& r = rec.results[0];
  EXPECT_EQ(r.status, MatchStatus::Ok);
  EXPECT_TRUE(r.manual);
  EXPECT_TRUE(r.group);
  ASSERT_EQ(r.pairs.size(), 2u);
  EXPECT_EQ(r.pairs[0].invoiceId, "f1");
  EXPECT_EQ(r.pairs[1].invoiceId, "f0");
  EXPECT_EQ(r.pairs[0].diff, dec("989.00"));
  EXPECT_EQ(summary(rec), "o0\u2192f1+f0:ok o1\u2192f2:ok");
  EXPECT_EQ(rec.unpaid, std::vector<std::string>{});

  // One unknown key: the whole decision is passed over and automatic matching
  // runs as if there were none.
  f.link(f.ops[0], {"N:B1", "N:NOPE"});
  f.link(f.ops[1], {"N:A1"});
  rec = f.run();
  EXPECT_EQ(summary(rec), "o0:bad o1\u2192f0:ok");
  EXPECT_FALSE(rec.results[0].manual);
  EXPECT_TRUE(rec.results[1].manual);
  EXPECT_FALSE(rec.results[1].group);

  // An empty link is never applied; a key named twice takes its invoice twice.
  f.decisions.clear();
  f.link(f.ops[0], {});
  f.link(f.ops[1], {"N:A2", "N:A2"});
  rec = f.run();
  EXPECT_EQ(summary(rec), "o0:bad o1\u2192f2+f2:ok");
  EXPECT_TRUE(rec.results[1].group);
}

TEST(RunManual, SharedKeysAndDuplicateInvoiceKeys) {
  MatchData f;
  // Two identical statement lines share one key, hence one decision.
  f.ops = {debit_op("o0", oct(0), "PRLV EDF", "30.00"), debit_op("o1", oct(0), "PRLV EDF", "30.00"),
           debit_op("o2", oct(0), "CB X", "7.00"), debit_op("o3", oct(0), "CB X", "7.00")};
  // Same number: the key names the later invoice.
  f.invs = {invoice("f0", oct(-60), "EDF", "1.00", "E-1"), invoice("f1", oct(-60), "EDF", "2.00", "E-1")};
  f.link(f.ops[0], {"N:E 1"});
  f.decisions[f.ops[2].key] = Decision{Decision::Type::Unlink, {}};
  const Reconciliation rec = f.run();
  // The link goes to the first line; for the second its invoice is taken.
  EXPECT_EQ(summary(rec), "o0\u2192f1:ok o1:bad o2:bad o3:bad");
  EXPECT_TRUE(rec.results[0].manual);
  EXPECT_FALSE(rec.results[1].manual);
  EXPECT_TRUE(rec.results[2].unlinked);
  EXPECT_TRUE(rec.results[3].unlinked);
  EXPECT_EQ(rec.unpaid, std::vector<std::string>{"f0"});
}

TEST(RunManual, NoneDecisionsAndRules) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    bool use_rules;
    const char* label;
    const char* want_rule;  // nullptr: no rule applies
  } cases[] = {
      {"raw pattern kept, normalised for the search", {rule("r1", RuleKind::None, "Urssaf")}, true,
       "PRLV SEPA URSSAF IDF", "r1"},
      {"inside a word", {rule("r1", RuleKind::None, "PRET")}, true, "VIR INTERPRETE", "r1"},
      {"first matching rule in list order",
       {rule("r1", RuleKind::None, "LOYER"), rule("r2", RuleKind::None, "IDF"), rule("r3", RuleKind::None, "URSSAF")},
       true, "PRLV SEPA URSSAF IDF", "r2"},
      {"a pattern without letter or digit applies to nothing", {rule("r1", RuleKind::None, "***")}, true, "CB X", nullptr},
      {"patterns without letter or digit are passed over",
       {rule("r1", RuleKind::None, "."), rule("r2", RuleKind::None, "-"), rule("r3", RuleKind::None, "/"),
        rule("r4", RuleKind::None, "\u20ac"), rule("r5", RuleKind::None, "X")},
       true, "CB X", "r5"},
      {"blank pattern ignored", {rule("r1", RuleKind::None, " \u00a0 ")}, true, "CB X", nullptr},
      {"deleted rule ignored", {rule("r1", RuleKind::None, "CB", "", true)}, true, "CB X", nullptr},
      {"alias rule is not a none rule", {rule("r1", RuleKind::Alias, "CB")}, true, "CB X", nullptr},
      {"rules off", {rule("r1", RuleKind::None, "CB")}, false, "CB X", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatchData f;
    f.ops = {debit_op("o0", oct(0), c.label, "12.00")};
    f.rules = c.rules;
    f.settings.useRules = c.use_rules;
    const Reconciliation rec = f.run();
    const OpResult& r = rec.results.at(0);
    if (c.want_rule) {
      EXPECT_EQ(r.status, MatchStatus::None);
      EXPECT_FALSE(r.manual);
      EXPECT_EQ(r.ruleId, std::optional<std::string>(c.want_rule));
      for (const Rule& x : c.rules) {
        if (x.id == c.want_rule) {
          EXPECT_EQ(r.rulePattern, std::optional<std::string>(x.pattern));
        }
      }
    } else {
      EXPECT_EQ(r.status, MatchStatus::Bad);
      EXPECT_FALSE(r.ruleId.has_value());
    }
  }
  // A decision comes before the rules and counts as manual.
  MatchData f;
  f.ops = {debit_op("o0", oct(0), "PRLV URSSAF", "12.00")};
  f.rules = {rule("r1", RuleKind::None, "URSSAF")};
  f.decisions[f.ops[0].key] = Decision{Decision::Type::None, {}};
  const Reconciliation rec = f.run();
  const OpResult& r = rec.results.at(0);
  EXPECT_EQ(r.status, MatchStatus::None);
  EXPECT_TRUE(r.manual);
  EXPECT_FALSE(r.ruleId.has_value());
}

TEST(RunEdges, DayLimitsAndAmountWindow) {
  struct Case {
    int inv_day;  // the debit is on day 0
    const char* amount;
    bool matched;
  } cases[] = {
      {-30, "100.00", true},  {-31, "100.00", false}, {15, "100.00", true}, {16, "100.00", false},
      {0, "99.99", true},     {0, "100.01", true},    {0, "99.98", false},  {0, "100.02", false},
  };
  for (const Case& c : cases) {
    MatchData f;
    f.ops = {debit_op("o0", oct(0), "PRLV EDF", "100.00")};
    f.invs = {invoice("f0", oct(c.inv_day), "EDF", c.amount)};
    EXPECT_EQ(summary(f.run()), c.matched ? (c.inv_day >= -4 && c.inv_day <= 0 ? "o0\u2192f0:ok" : "o0\u2192f0:warn")
                                          : "o0:bad")
        << c.inv_day << " " << c.amount;
  }
  // Only the amount window is scored; the cheaper of two equal edges wins by list order.
  MatchData f;
  f.ops = {debit_op("o0", oct(0), "CB X", "100.00")};
  f.invs = {invoice("f0", oct(0), "A", "100.02"), invoice("f1", oct(0), "B", "100.01"),
            invoice("f2", oct(0), "C", "99.99"), invoice("f3", oct(0), "D", "99.98")};
  matcher::RunStats stats;
  const Reconciliation rec = matcher::run(f.input(), &stats);
  EXPECT_EQ(stats.edges, 2u);
  EXPECT_EQ(summary(rec), "o0\u2192f2:warn");  // sorted by amount: 99.99 first
}

TEST(RunEdges, StatusFollowsWindowAndSupplier) {
  MatchData f;
  f.settings.after = 4;
  f.ops = {debit_op("o0", oct(10), "PRLV EDF", "50.00"), debit_op("o1", oct(2), "PRLV EDF", "60.00"),
           debit_op("o2", oct(2), "CB AUTRE", "70.00")};
  f.invs = {invoice("f0", oct(0), "EDF", "50.00"), invoice("f1", oct(0), "EDF", "60.00"),
            invoice("f2", oct(0), "EDF", "70.00")};
  EXPECT_EQ(summary(f.run()), "o0\u2192f0:warn o1\u2192f1:ok o2\u2192f2:warn");
}

TEST(RunAssign, TwoByTwoTakesTheBestTotalNotTheGreedyChoice) {
  // Scores A–X 150, A–Y 146, B–X 144, B–Y 123: greedy would keep A–X and B–Y
  // (273); the assignment finds A–Y and B–X (290).
  MatchData f;
  f.ops = {debit_op("A", oct(10), "PRLV EDF", "100.00"), debit_op("B", oct(13), "PRLV EDF", "100.00")};
  f.invs = {invoice("X", oct(10), "EDF", "100.00"), invoice("Y", oct(8), "EDF", "100.00")};
  matcher::RunStats stats;
  const Reconciliation rec = matcher::run(f.input(), &stats);
  EXPECT_EQ(stats.solver_components, 1u);
  EXPECT_EQ(summary(rec), "A\u2192Y:ok B\u2192X:ok");
  EXPECT_EQ(rec.results[0].pairs[0].score, 146.0);
  EXPECT_EQ(rec.results[1].pairs[0].score, 144.0);
}

TEST(RunAssign, ThreeEdgesAreChosenGreedily) {
  MatchData f;
  f.settings.tolerance = dec("1.00");
  f.ops = {debit_op("A", oct(10), "PRLV EDF", "100.00"), debit_op("B", oct(13), "PRLV EDF", "101.20")};
  f.invs = {invoice("X", oct(10), "EDF", "100.50"), invoice("Y", oct(8), "EDF", "99.50")};
  matcher::RunStats stats;
  const Reconciliation rec = matcher::run(f.input(), &stats);
  EXPECT_EQ(stats.edges, 3u);
  EXPECT_EQ(stats.solver_components, 0u);
  EXPECT_EQ(summary(rec), "A\u2192X:ok B:bad");
}

TEST(RunAssign, GreedyTiesAndSingleInvoiceComponents) {
  // Equal scores (13 each): the smaller |delta| first, whatever the edge order.
  MatchData f;
  f.ops = {debit_op("o0", oct(0), "CB X", "10.00")};
  f.invs = {invoice("f0", oct(-5), "A", "10.00"), invoice("f1", oct(1), "B", "10.00")};
  EXPECT_EQ(summary(f.run()), "o0\u2192f1:warn");
  // Equal scores and |delta|: the earlier edge.
  f.invs = {invoice("f0", oct(-1), "A", "10.00"), invoice("f1", oct(-1), "B", "10.00")};
  EXPECT_EQ(summary(f.run()), "o0\u2192f0:warn");

  // One invoice, five debits: five edges, still greedy; the best score wins.
  MatchData g;
  for (int k = 0; k < 5; ++k) g.ops.push_back(debit_op(nid("o", k), oct(4 - k), "PRLV EDF", "10.00"));
  g.invs = {invoice("f0", oct(2), "EDF", "10.00")};
  matcher::RunStats stats;
  const Reconciliation rec = matcher::run(g.input(), &stats);
  EXPECT_EQ(stats.edges, 5u);
  EXPECT_EQ(stats.solver_components, 0u);
  EXPECT_EQ(summary(rec), "o0:bad o1:bad o2\u2192f0:ok o3:bad o4:bad");
}

}  // namespace
}  // namespace tallo::test
