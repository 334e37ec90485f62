// The reasons given for each result, and the counts with the justified rate.
#include <gtest/gtest.h>

#include "matcher/support.hpp"

namespace tallo::test {
namespace {

// Checks the French explanations attached to a debit's result, then the totals of a whole run.
// cases() builds one fixture per situation with its expected status and reasons; the first test
// runs the matcher on each and compares the reasons as text through show(). The Counts tests build
// their own fixtures and read the tallies and the justified rate. The short names here serve both
// as result statuses and as the kinds of single reasons.
constexpr MatchStatus OK = MatchStatus::Ok, WARN = MatchStatus::Warn, BAD = MatchStatus::Bad, NONE = MatchStatus::None;

const Reason kManual{NONE, "Lien pos\u00e9 \u00e0 la main", "Prioritaire sur le rapprochement automatique."};
// Expected as a last line under some bad results. A debit settled as none does not get it, as the
// URSSAF cases below show.
const Reason kHint{NONE, "Op\u00e9ration souvent sans facture",
                   "Marquez-la \u00ab pas de facture attendue \u00bb et retenez la r\u00e8gle."};

// One line per reason, so a missing, extra or reordered reason changes the text and a failure
// prints a readable diff.
std::string show(const std::vector<Reason>& reasons) {
  std::string out;
  for (const Reason& r : reasons) {
    out += std::string(to_string(r.kind)) + " | " + r.title + " | " + r.detail + "\n";
  }
  return out;
}

struct ExplainCase {
  const char* what;
  MatchData fixture;
  MatchStatus status;
  std::vector<Reason> want;  // reasons of the first debit
};

std::vector<ExplainCase> cases() {
  std::vector<ExplainCase> out;
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "PRLV SEPA EDF", "1234.50")};
    f.invs = {invoice("f0", oct(2), "EDF", "1234.50")};
    // The amount has a narrow no-break space (U+202F) between thousands but a plain space before
    // the euro sign, and the comparison is exact.
    out.push_back({"automatic match, all checks pass", f, OK,
                   {{OK, "Montant identique", "1\u202f234,50 \u20ac"},
                    {OK, "D\u00e9bit\u00e9 le jour de la facture", "Dans la fen\u00eatre J \u00e0 J+4."},
                    {OK, "Fournisseur reconnu", "\u00ab EDF \u00bb trouv\u00e9 dans le libell\u00e9."}}});
  }
  {
    MatchData f;
    // 9 − 2 = 7 days, past the default limit of 4. This one warn reason makes the whole result
    // Warn, though the amount agrees and a single word of the supplier's name is enough to
    // recognise it.
    f.ops = {debit_op("o0", oct(9), "PRLV SEPA ORANGE SA", "50.00")};
    f.invs = {invoice("f0", oct(2), "Orange Business Services", "50.00")};
    out.push_back({"7 days after, outside the window", f, WARN,
                   {{OK, "Montant identique", "50,00 \u20ac"},
                    {WARN, "D\u00e9bit\u00e9 7 j apr\u00e8s la facture", "Hors de la fen\u00eatre J \u00e0 J+4."},
                    {OK, "Fournisseur reconnu", "\u00ab ORANGE \u00bb trouv\u00e9 dans le libell\u00e9."}}});
  }
  {
    MatchData f;
    // 0 − 2 = −2 days lies within −3 to 4. The window text then reads J−3 with the sign U+2212,
    // not an ASCII hyphen; a zero gives a bare J.
    f.settings.before = 3;
    f.ops = {debit_op("o0", oct(0), "PRLV SEPA EDF", "50.00")};
    f.invs = {invoice("f0", oct(2), "EDF", "50.00")};
    out.push_back({"2 days before, inside a window opening 3 days early", f, OK,
                   {{OK, "Montant identique", "50,00 \u20ac"},
                    {OK, "D\u00e9bit\u00e9 2 j avant la facture", "Dans la fen\u00eatre J\u22123 \u00e0 J+4."},
                    {OK, "Fournisseur reconnu", "\u00ab EDF \u00bb trouv\u00e9 dans le libell\u00e9."}}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(0), "VIR FOURNISSEUR", "100.50")};
    f.invs = {invoice("f0", oct(0), "Bureau Vall\u00e9e", "100.00", "BV-1")};
    // The link names the invoice by a key, not by its id: number "BV-1" becomes "N:BV 1". The 0.50
    // gap and the unknown supplier are still reported as warnings, but the manual link keeps the
    // status Ok.
    f.link(f.ops[0], {"N:BV 1"});
    out.push_back({"manual link of one invoice, amount off by 0.50", f, OK,
                   {{WARN, "Montant diff\u00e9rent", "\u00c9cart de 0,50 \u20ac"},
                    {OK, "D\u00e9bit\u00e9 le jour de la facture", "Dans la fen\u00eatre J \u00e0 J+4."},
                    {WARN, "Fournisseur non reconnu",
                     "\u00ab Bureau Vall\u00e9e \u00bb n'appara\u00eet pas dans le libell\u00e9."},
                    kManual}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(1), "PRLV FREE MOBILE", "19.99")};
    f.invs = {invoice("f0", oct(0), "Free SAS", "19.99")};
    // The title is that of an ordinary word match, so only the detail reveals the rule. It shows
    // the pattern in capitals and the supplier as the invoice spells it, not as the rule does.
    f.rules = {rule("r1", RuleKind::Alias, "Free Mobile", "FREE")};
    out.push_back({"alias rule", f, OK,
                   {{OK, "Montant identique", "19,99 \u20ac"},
                    {OK, "D\u00e9bit\u00e9 1 j apr\u00e8s la facture", "Dans la fen\u00eatre J \u00e0 J+4."},
                    {OK, "Fournisseur reconnu", "R\u00e8gle retenue : \u00ab FREE MOBILE \u00bb = Free SAS."}}});
  }
  {
    MatchData f;
    // Neither invoice equals 200.00 but their sum does. An exact sum still asks for confirmation,
    // hence Warn.
    f.ops = {debit_op("o0", oct(20), "PRLV SEPA EDF", "200.00")};
    f.invs = {invoice("f0", oct(2), "EDF Entreprises", "120.00"), invoice("f1", oct(3), "EDF Entreprises", "80.00")};
    out.push_back({"grouped payment", f, WARN,
                   {{OK, "Paiement group\u00e9 : 2 factures", "120,00 \u20ac + 80,00 \u20ac = 200,00 \u20ac"},
                    {WARN, "\u00c0 confirmer", "Un seul d\u00e9bit pour plusieurs factures de EDF Entreprises."}}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(20), "VIR MULTIPLE", "300.00")};
    f.invs = {invoice("f0", oct(2), "Alpha", "100.00", "A"), invoice("f1", oct(3), "Beta", "100.00", "B"),
              invoice("f2", oct(3), "Gamma", "110.00", "C")};
    // The keys come as B, A, C while the invoices stand as A, B, C: the supplier quoted is Beta,
    // the first key. 310.00 against 300.00 turns the group line to warn, yet the status stays Ok.
    f.link(f.ops[0], {"N:B", "N:A", "N:C"});
    out.push_back({"manual link of three invoices, 10 off", f, OK,
                   {{WARN, "Paiement group\u00e9 : 3 factures",
                     "100,00 \u20ac + 100,00 \u20ac + 110,00 \u20ac = 310,00 \u20ac"},
                    {WARN, "\u00c0 confirmer", "Un seul d\u00e9bit pour plusieurs factures de Beta."},
                    kManual}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "PRLV SEPA URSSAF IDF", "800.00")};
    // The pattern matches URSSAF whatever the case and is quoted as typed, unlike the alias
    // pattern above.
    f.rules = {rule("r1", RuleKind::None, "Urssaf")};
    out.push_back({"none rule", f, NONE,
                   {{NONE, "Pas de facture attendue",
                     "R\u00e8gle retenue : libell\u00e9 contenant \u00ab Urssaf \u00bb."}}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "PRLV SEPA URSSAF IDF", "800.00")};
    f.decisions[f.ops[0].key] = Decision{Decision::Type::None, {}};
    out.push_back({"none decision", f, NONE,
                   {{NONE, "Pas de facture attendue", "D\u00e9cision prise \u00e0 la main."}}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "PRLV SEPA URSSAF IDF", "45.20")};
    // oct(2) prints as 03/10/2026, so the argument counts days from 1 October, starting at zero.
    out.push_back({"no invoice, with the hint", f, BAD,
                   {{BAD, "Aucune facture de 45,20 \u20ac",
                     "Ni \u00e0 ce montant, ni de J \u00e0 J+4 autour du 03/10/2026."},
                    kHint}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "CB BOULANGERIE", "4.20")};
    out.push_back({"no invoice, no hint", f, BAD,
                   {{BAD, "Aucune facture de 4,20 \u20ac",
                     "Ni \u00e0 ce montant, ni de J \u00e0 J+4 autour du 03/10/2026."}}});
  }
  {
    MatchData f;
    f.ops = {debit_op("o0", oct(2), "FRAIS TENUE COMPTE COMMISSION", "12.00")};
    // Unlinking has its own message, even though this fixture holds no invoice at all.
    f.decisions[f.ops[0].key] = Decision{Decision::Type::Unlink, {}};
    out.push_back({"unlinked, hint once", f, BAD,
                   {{BAD, "Facture d\u00e9li\u00e9e \u00e0 la main",
                     "Cette op\u00e9ration ne sera plus rapproch\u00e9e automatiquement."},
                    kHint}});
  }
  return out;
}

TEST(Explain, WholeReasonLists) {
  for (const ExplainCase& c : cases()) {
    SCOPED_TRACE(c.what);
    const Reconciliation rec = c.fixture.run();
    // r refers into rec, which must therefore outlive it. at() throws on an empty result list
    // instead of reading past its end.
    const OpResult& r = rec.results.at(0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(show(r.reasons), show(c.want));
  }
}

TEST(Counts, TotalsAndJustifiedRate) {
  MatchData f;
  // 6 ok, 2 none, 1 warn, 1 bad, and two lines that are not debits.
  for (int k = 0; k < 6; ++k) {
    // Amounts run from 10 to 15, so each of these debits has exactly one invoice of its own
    // amount, on its own day.
    f.ops.push_back(debit_op(nid("o", k), oct(k), "PRLV EDF", nid("", 10 + k).c_str()));
    f.invs.push_back(invoice(nid("f", k), oct(k), "EDF", nid("", 10 + k).c_str()));
  }
  f.ops.push_back(debit_op("o6", oct(0), "PRLV URSSAF", "500.00"));
  f.ops.push_back(debit_op("o7", oct(0), "PRLV URSSAF", "501.00"));
  f.rules = {rule("r1", RuleKind::None, "URSSAF")};
  f.ops.push_back(debit_op("o8", oct(0), "CB INCONNU", "33.30"));
  // Same amount and day as o8, but "Total" is not in "CB INCONNU": the pair is kept with a
  // warning.
  f.invs.push_back(invoice("f6", oct(0), "Total", "33.30"));
  f.ops.push_back(debit_op("o9", oct(0), "CB AUTRE", "7.25"));
  f.ops.push_back(credit_op("c0", oct(0), "VIR RECU", "100.00"));
  Operation empty = credit_op("c1", oct(0), "LIGNE VIDE", "1");
  // With its credit removed this line carries no amount, yet it still counts among the 2 credits
  // expected below.
  empty.credit.reset();
  f.ops.push_back(empty);
  f.invs.push_back(invoice("f7", oct(0), "Alpha", "1.10"));
  f.invs.push_back(invoice("f8", oct(0), "Beta", "2.20"));

  const Reconciliation rec = f.run();
  const Counts& c = rec.counts;
  EXPECT_EQ(c.debits, 10u);
  EXPECT_EQ(c.credits, 2u);
  EXPECT_EQ(c.ok, 6u);
  EXPECT_EQ(c.none, 2u);
  EXPECT_EQ(c.warn, 1u);
  EXPECT_EQ(c.bad, 1u);
  EXPECT_EQ(c.warnAmount, dec("33.30"));
  EXPECT_EQ(c.badAmount, dec("7.25"));
  EXPECT_EQ(c.unpaid, 2u);
  EXPECT_EQ(c.unpaidAmount, dec("3.30"));
  EXPECT_EQ(rec.unpaid, (std::vector<std::string>{"f7", "f8"}));
  // (6 ok + 2 none) / 10 debits = 80 %. A debit that needs no invoice counts as justified; a warn
  // does not.
  EXPECT_EQ(c.justifiedRate, 80u);
  EXPECT_EQ(rec.results.size(), 10u);
}

TEST(Counts, JustifiedRateRounding) {
  // The ties pin the rounding: 29/200 is 14.5 % and must give 14, while 1/8 is 12.5 % and must
  // give 13. Exact half-up would give 15 for the first, half-to-even 12 for the second. In doubles
  // 0.145 × 100 falls just below 14.5, whereas 12.5 is exact. {0, 0} expects 0 for an empty
  // statement.
  struct Case {
    int justified, debits;
    uint32_t rate;
  } cases[] = {{29, 200, 14}, {1, 8, 13}, {0, 0, 0}, {3, 3, 100}, {0, 5, 0}, {1, 3, 33}, {2, 3, 67}};
  for (const Case& c : cases) {
    MatchData f;
    f.rules = {rule("r1", RuleKind::None, "URSSAF")};
    for (int k = 0; k < c.debits; ++k) {
      f.ops.push_back(debit_op(nid("o", k), oct(0), k < c.justified ? "PRLV URSSAF" : "CB X", "10.00"));
    }
    EXPECT_EQ(f.run().counts.justifiedRate, c.rate) << c.justified << "/" << c.debits;
  }
}

}  // namespace
}  // namespace tallo::test
