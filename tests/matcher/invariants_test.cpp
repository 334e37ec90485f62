// Generated sessions of the benchmarks, checked for the properties every
// reconciliation must have.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/match_gen.hpp"

namespace tallo::test {
namespace {

void check(const test::MatchData& s) {
  const matcher::MatchInput input = s.input();
  const Reconciliation rec = matcher::run(input);

  std::map<std::string, const Invoice*> by_id;
  for (const Invoice& inv : s.invs) by_id[inv.id] = &inv;
  size_t debits = 0;
  for (const Operation& op : s.ops) debits += op.debit ? 1 : 0;
  ASSERT_EQ(rec.results.size(), debits);

  std::set<std::string> held;
  uint64_t ok = 0, warn = 0, bad = 0, none = 0;
  for (const OpResult& r : rec.results) {
    ASSERT_FALSE(r.reasons.empty()) << r.opId;
    for (const Candidate& p : r.pairs) {
      ASSERT_EQ(*rec.taken.find(p.invoiceId), r.opId);
      if (!r.manual) {
        ASSERT_TRUE(held.insert(p.invoiceId).second) << "invoice paid twice: " << p.invoiceId;
      }
    }
    if (r.status == MatchStatus::Warn) {
      ASSERT_FALSE(r.pairs.empty());
      if (r.group) {
        ASSERT_GE(r.pairs.size(), 2u);
        ASSERT_LE(r.pairs.size(), 3u);
      }
    }
    if (!r.pairs.empty() && !r.manual && !r.group) {
      ASSERT_TRUE(r.pairs[0].amountOk);
      ASSERT_GE(r.pairs[0].delta, -15);
      ASSERT_LE(r.pairs[0].delta, 30);
    }
    ok += r.status == MatchStatus::Ok;
    warn += r.status == MatchStatus::Warn;
    bad += r.status == MatchStatus::Bad;
    none += r.status == MatchStatus::None;
  }
  EXPECT_EQ(rec.counts.ok, ok);
  EXPECT_EQ(rec.counts.warn, warn);
  EXPECT_EQ(rec.counts.bad, bad);
  EXPECT_EQ(rec.counts.none, none);
  EXPECT_EQ(rec.unpaid.size() + rec.taken.size(), s.invs.size());
  for (const std::string& id : rec.unpaid) EXPECT_FALSE(rec.taken.contains(id));

  // One input, one result.
  EXPECT_EQ(matcher::run(input).serialize(), rec.serialize());
}

TEST(Invariants, GeneratedSessions) {
  check(test::realistic(1500, 3));
  check(test::same_amount(300, 4));
  check(test::groups(60, 5));
}

// An amount too large for the integer shortcut sends every comparison through
// decimal arithmetic: the debits' results must not change.
TEST(Invariants, DecimalPathAgreesWithTheIntegerShortcut) {
  test::MatchData s = test::realistic(800, 9);
  s.settings.tolerance = *Decimal::parse("2.50");
  const Reconciliation fast = matcher::run(s.input());
  Invoice huge = s.invs.back();
  huge.id = "huge";
  huge.amount = *Decimal::parse("10000000000000000000000");
  huge.date = test::year_day(2000);
  s.invs.push_back(huge);
  const Reconciliation slow = matcher::run(s.input());
  ASSERT_EQ(fast.results.size(), slow.results.size());
  for (size_t k = 0; k < fast.results.size(); ++k) {
    std::string a, b;
    write_json(a, fast.results[k]);
    write_json(b, slow.results[k]);
    ASSERT_EQ(a, b);
  }
}

// A Prepared handed from run to run of one session, through the changes a user
// makes between them, gives what a run without it gives; lists it was not made
// for, settings or alias rules it was not made with, start it afresh.
TEST(Invariants, PreparedRunsGiveTheResultsOfFreshRuns) {
  test::MatchData s = test::realistic(1200, 21);
  test::MatchData other = test::groups(80, 22);
  matcher::Prepared prepared;
  std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first run", [] {}},
      {"decisions",
       [&] {
         s.link(s.ops[3], {s.invs[10].key});
         s.decisions[s.ops[5].key] = Decision{Decision::Type::None, {}};
         s.decisions[s.ops[8].key] = Decision{Decision::Type::Unlink, {}};
       }},
      {"a decision undone", [&] { s.decisions.erase(s.ops[5].key); }},
      {"window", [&] { s.settings.before = 3, s.settings.after = 9; }},
      {"tolerance", [&] { s.settings.tolerance = *Decimal::parse("1.50"); }},
      {"no rules", [&] { s.settings.useRules = false; }},
      {"rules again", [&] { s.settings.useRules = true; }},
      {"an alias added",
       [&] { s.rules.push_back(test::make_rule("r-new", RuleKind::Alias, s.ops[40].label.substr(0, 12), s.invs[200].supplier)); }},
      {"an alias deleted",
       [&] {
         for (Rule& r : s.rules) {
           if (r.kind == RuleKind::Alias) {
             r.deleted = true;
             break;
           }
         }
       }},
      {"another invoice in the list", [&] {
         Invoice extra = s.invs[7];
         extra.id = "extra";
         extra.key = "N:EXTRA";
         s.invs.push_back(extra);
       }},
  };
  for (const auto& [name, change] : steps) {
    change();
    EXPECT_EQ(matcher::run(s.input(), prepared).serialize(), matcher::run(s.input()).serialize()) << name;
  }
  // Other lists, then the first ones again.
  EXPECT_EQ(matcher::run(other.input(), prepared).serialize(), matcher::run(other.input()).serialize());
  EXPECT_EQ(matcher::run(s.input(), prepared).serialize(), matcher::run(s.input()).serialize());
}

}  // namespace
}  // namespace tallo::test
