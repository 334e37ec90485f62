// Match result records.
#include <gtest/gtest.h>

#include <cmath>

#include "records/write.hpp"
#include "tallo/records.hpp"

using namespace tallo;

namespace {

using test::to_json;
using test::D;

// The tests for candidates, results and choices all share this record. Its values and the text in
// kCandidate must change together.
Candidate candidate() {
  Candidate c;
  c.invoiceId = "f3";
  c.delta = -2;
  c.inWindow = true;
  c.similarity = 1;
  c.simWord = "ORANGE";
  c.byAlias = false;
  c.diff = D("0");
  c.amountOk = true;
  c.score = 150;
  return c;
}

// The exact text expected for candidate(). The whole values of `similarity`, `diff` and `score`
// carry ".0", while `delta` is written as a plain integer.
const char* kCandidate =
    R"({"invoiceId":"f3","delta":-2,"inWindow":true,"similarity":1.0,"simWord":"ORANGE","byAlias":false,)"
    R"("diff":0.0,"amountOk":true,"score":150.0})";

// This text is for reading only and is looser than what the writer gives: amounts without a
// fraction, one amount as a string, and an unknown key at the end.
const char* kCountsExample =
    R"({"debits":2,"credits":0,"ok":1,"warn":0,"bad":1,"none":0,"warnAmount":0,"badAmount":12.5,)"
    R"("unpaid":0,"unpaidAmount":"0","justifiedRate":50,"extra":true})";

}  // namespace

TEST(MatchStatusText, Names) {
  EXPECT_EQ(to_string(MatchStatus::Ok), "ok");
  EXPECT_EQ(to_string(MatchStatus::Warn), "warn");
  EXPECT_EQ(to_string(MatchStatus::Bad), "bad");
  EXPECT_EQ(to_string(MatchStatus::None), "none");
}

TEST(CandidateJson, Write) {
  EXPECT_EQ(to_json(candidate()), kCandidate);
  Candidate c = candidate();
  // JSON has no form for NaN, so the score must come out as null rather than as text no reader
  // would accept.
  c.score = std::nan("");
  c.similarity = 0.95;
  // The trailing zero is not kept: 12.30 is written 12.3.
  c.diff = D("12.30");
  std::string text = to_json(c);
  EXPECT_NE(text.find(R"("score":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("similarity":0.95)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("diff":12.3)"), std::string::npos) << text;
}

TEST(OpResultJson, Write) {
  OpResult r;
  r.opId = "o1";
  r.status = MatchStatus::Warn;
  // Optional values that are absent are written as null and empty lists as [], so the keys are the
  // same whether or not a rule applied.
  EXPECT_EQ(to_json(r),
            R"({"opId":"o1","status":"warn","pairs":[],"group":false,"manual":false,"ruleId":null,)"
            R"("rulePattern":null,"unlinked":false,"reasons":[]})");
  r.pairs = {candidate()};
  r.group = r.manual = r.unlinked = true;
  r.ruleId = "r-pret";
  r.rulePattern = "ECHEANCE \"PRET\"";
  r.reasons = {{MatchStatus::None, "Règle", "Pas de facture attendue."}};
  // The candidate's own text is reused inside the result, so a nested pair must be written exactly
  // like one on its own. Quotes in the pattern are escaped and accented letters stay as they are.
  EXPECT_EQ(to_json(r), std::string(R"({"opId":"o1","status":"warn","pairs":[)") + kCandidate +
                            R"(],"group":true,"manual":true,"ruleId":"r-pret","rulePattern":"ECHEANCE \"PRET\"",)"
                            R"("unlinked":true,"reasons":[{"kind":"none","title":"Règle","detail":"Pas de facture attendue."}]})");
}

TEST(ReconciliationJson, TakenInInsertionOrder) {
  Reconciliation rec;
  // Even an empty record writes all its counts. Amounts at zero read 0.0, while the counters and
  // the rate read 0.
  EXPECT_EQ(rec.serialize(),
            R"({"results":[],"unpaid":[],"taken":{},"counts":{"debits":0,"credits":0,"ok":0,"warn":0,"bad":0,)"
            R"("none":0,"warnAmount":0.0,"badAmount":0.0,"unpaid":0,"unpaidAmount":0.0,"justifiedRate":0}})");
  rec.unpaid = {"f2", "f9"};
  // f5 is set before f1 on purpose: a container sorted by key would write f1 first and fail the
  // check on the text below. The third call changes the value of f5 but neither its place nor the
  // size, which stays 2.
  rec.taken.set("f5", "o1");
  rec.taken.set("f1", "o2");
  rec.taken.set("f5", "o3");  // replaces in place
  EXPECT_EQ(rec.taken.size(), 2u);
  // The lookup must succeed before its result is dereferenced, hence an assertion that stops the
  // test.
  ASSERT_TRUE(rec.taken.find("f5"));
  EXPECT_EQ(*rec.taken.find("f5"), "o3");
  EXPECT_FALSE(rec.taken.contains("f2"));
  std::string text = rec.serialize();
  EXPECT_NE(text.find(R"("unpaid":["f2","f9"],"taken":{"f5":"o3","f1":"o2"},"counts":)"), std::string::npos) << text;
}

// A result written without its reasons, and the reasons of a range of results
// apart: the two put back together are the result written whole.
TEST(ReconciliationJson, ReasonsApart) {
  Reconciliation rec;
  for (int i = 0; i < 3; ++i) {
    OpResult r;
    r.opId = "o" + std::to_string(i);
    // The middle result has no reasons, so the ranges below can show that it still takes its place
    // as an empty list and that positions keep matching the results.
    if (i != 1) r.reasons = {{MatchStatus::Ok, "Montant", "Identique à " + std::to_string(i)}};
    rec.results.push_back(r);
  }
  std::string without;
  write_json(without, rec, false);
  // The key itself must be gone, not merely left with an empty list. The status was never set, so
  // the text below also pins "bad" as its default.
  EXPECT_EQ(without.find("reasons"), std::string::npos) << without;
  EXPECT_NE(without.find(R"({"opId":"o2","status":"bad","pairs":[],"group":false,"manual":false,"ruleId":null,)"
                         R"("rulePattern":null,"unlinked":false})"),
            std::string::npos)
      << without;
  struct Case {
    size_t from, to;
    const char* json;
  };
  // The range includes `from` and excludes `to`: 1 to 2 gives only the empty list of the second
  // result. Starting at 3, the number of results, gives an empty list and no error.
  for (const Case& c : {
           Case{0, 3, R"([[{"kind":"ok","title":"Montant","detail":"Identique à 0"}],[],)"
                      R"([{"kind":"ok","title":"Montant","detail":"Identique à 2"}]])"},
           Case{1, 2, R"([[]])"},
           Case{2, 5000, R"([[{"kind":"ok","title":"Montant","detail":"Identique à 2"}]])"},  // bounded by the count
           Case{3, 5000, "[]"},
       }) {
    std::string out;
    write_reasons(out, rec, c.from, c.to);
    EXPECT_EQ(out, c.json) << c.from << ".." << c.to;
  }
}

TEST(ChoicesJson, Write) {
  // An invoice nobody else has taken is written with `takenBy` null; the key is not dropped.
  InvoiceChoice ic{candidate(), true, std::nullopt};
  EXPECT_EQ(to_json(ic), std::string(R"({"pair":)") + kCandidate + R"(,"linkedHere":true,"takenBy":null})");
  ic.takenBy = "o7";
  EXPECT_EQ(to_json(std::vector<InvoiceChoice>{ic}),
            std::string(R"([{"pair":)") + kCandidate + R"(,"linkedHere":true,"takenBy":"o7"}])");
  OperationChoice oc{"o4", candidate()};
  EXPECT_EQ(to_json(std::vector<OperationChoice>{oc, oc}),
            std::string(R"([{"opId":"o4","pair":)") + kCandidate + R"(},{"opId":"o4","pair":)" + kCandidate + "}]");
  EXPECT_EQ(to_json(std::vector<OperationChoice>{}), "[]");
}

TEST(CountsJson, ReadsTheExample) {
  Counts c = Counts::deserialize(kCountsExample);
  EXPECT_EQ(c.debits, 2u);
  EXPECT_EQ(c.bad, 1u);
  EXPECT_EQ(c.badAmount.to_string(), "12.5");
  EXPECT_EQ(c.unpaidAmount, D("0"));
  EXPECT_EQ(c.justifiedRate, 50u);
  // The array form gives the eleven values in field order, without the extra key, and must yield
  // an equal record. An amount may be a string here too.
  EXPECT_EQ(Counts::deserialize("[2,0,1,0,1,0,0,12.5,0,\"0\",50]"), c);
  // White space around the document is accepted, whereas any other text after it is refused in the
  // next test.
  EXPECT_EQ(Counts::deserialize(" \r\n\t" + std::string(kCountsExample) + " \n"), c);
}

TEST(CountsJson, Refusals) {
  const std::string base = kCountsExample;
  // Builds a faulty text by changing one place in the good example. `from` must occur in it:
  // otherwise find gives npos and replace throws std::out_of_range.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string cases[] = {
      with(R"(,"justifiedRate":50)", ""),
      with(R"("justifiedRate":50)", R"("justifiedRate":50.5)"),
      with(R"("justifiedRate":50)", R"("justifiedRate":4294967296)"),
      with(R"("debits":2)", R"("debits":-2)"),
      with(R"("debits":2)", R"("debits":"2")"),
      with(R"("debits":2)", R"("debits":2,"debits":2)"),
      with(R"("badAmount":12.5)", R"("badAmount":null)"),
      with(R"("badAmount":12.5)", R"("badAmount":"douze")"),
      with(R"("badAmount":12.5)", R"("badAmount":[12.5])"),
      base + " x",
      "[2,0,1,0,1,0,0,12.5,0,0]",
      "[2,0,1,0,1,0,0,12.5,0,0,50,1]",
      "null",
      "",
  };
  // Counters must be whole, not negative and within 32 bits: 4294967296 is one past the largest.
  // Amounts may be numbers or numeric strings, but not null or a list. Arrays of ten or twelve
  // items are refused, since eleven are needed.
  for (const auto& t : cases) EXPECT_THROW(Counts::deserialize(t), json::Error) << t;
  try {
    // The first case above already checks that this text is refused; what matters here is that the
    // message names the missing field.
    Counts::deserialize(with(R"(,"justifiedRate":50)", ""));
  } catch (const json::Error& e) {
    EXPECT_NE(std::string(e.what()).find("justifiedRate"), std::string::npos) << e.what();
  }
}

TEST(CountsJson, RoundTrip) {
  // Every field gets a different value, so two fields swapped by the writer or the reader would
  // show.
  Counts c;
  c.debits = 41;
  c.credits = 7;
  c.ok = 30;
  c.warn = 5;
  c.bad = 4;
  c.none = 2;
  c.warnAmount = D("1234.56");
  c.badAmount = D("0.05");
  c.unpaid = 3;
  // The amount is written 100.0: trailing zeros go, but one decimal always stays.
  c.unpaidAmount = D("100.00");
  c.justifiedRate = 78;
  EXPECT_EQ(c.serialize(),
            R"({"debits":41,"credits":7,"ok":30,"warn":5,"bad":4,"none":2,"warnAmount":1234.56,"badAmount":0.05,)"
            R"("unpaid":3,"unpaidAmount":100.0,"justifiedRate":78})");
  EXPECT_EQ(Counts::deserialize(c.serialize()), c);
}
