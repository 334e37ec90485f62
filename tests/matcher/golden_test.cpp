// One whole session, about thirty debits and thirty invoices touching every
// stage, against its expected reconciliation written out in full.
#include <gtest/gtest.h>

#include <cstdio>

#include "matcher/support.hpp"

namespace tallo::test {
namespace {

// Builds one large fixture, runs the matcher on it and compares a full text dump of the outcome
// with a stored transcript. session() adds invoices and statement lines through small lambdas that
// number them by position, then attaches rules and manual decisions by index into the operations.
// dump() turns results, unpaid invoices, taken invoices and counts into text, and the test
// compares that text with kExpected. Inserting a line in the middle shifts every later id, so the
// indexes, the trailing notes and the transcript must then change together.
MatchData session() {
  MatchData f;
  // A window of J−1 to J+5, unlike the default J to J+4 of the explain tests, so the transcript
  // also shows that the settings are read.
  f.settings.before = 1;
  f.settings.after = 5;
  f.settings.tolerance = dec("0.01");
  // The id uses the size before the push, so the first line is o0. Credits share this numbering,
  // which is why o16 and o26 have no entry in the transcript.
  auto d = [&](const char* label, int day, const char* amount) {
    f.ops.push_back(debit_op(nid("o", static_cast<int>(f.ops.size())), oct(day), label, amount));
  };
  auto c = [&](const char* label, int day, const char* amount) {
    f.ops.push_back(credit_op(nid("o", static_cast<int>(f.ops.size())), oct(day), label, amount));
  };
  auto i = [&](const char* supplier, int day, const char* amount, const char* num = "") {
    f.invs.push_back(invoice(nid("f", static_cast<int>(f.invs.size())), oct(day), supplier, amount, num));
  };
  // Invoices.
  i("EDF", 0, "1234.50");                        // f0  auto, same day
  i("Orange Business Services SA", 2, "89.90");  // f1  auto, one supplier word
  // Paid by o2 8 days later, 3 past the window: the match holds but is a warn.
  i("Boulangerie Dupont", 3, "12.40");           // f2  auto, outside the window
  // Neither GARAGE nor MARTIN is in o3's label, so the similarity is 0. Amount and date alone
  // still make a match, as a warn.
  i("Garage Martin SARL", 4, "450.00");          // f3  auto, unknown supplier
  i("Free SAS", 5, "19.99");                     // f4  alias rule
  // 300.50 is paid for 300.00, far more than the 0.01 tolerance; the manual link makes it ok all
  // the same.
  i("Imprimerie Leroy", 6, "300.00", "IL-7");    // f5  manual link, amount off
  i("Papeterie Roux", 7, "40.00", "PR-1");       // f6  manual group link
  i("Papeterie Roux", 7, "60.00", "PR-2");       // f7  manual group link
  // Every pairing of f8, f9 with o7, o8 fits the window: o7 is 0 days from f8 and 2 from f9, o8 is
  // 2 and 4. At the 2 points a day seen in the transcript, both ways total 292 (150 + 142 or 146 +
  // 146). The expected result keeps the same-day pair, so this pins how the tie is settled.
  i("Cabinet Moreau", 8, "500.00");              // f8  2×2 component
  i("Cabinet Moreau", 6, "500.00");              // f9  2×2 component
  // 120 + 80 = 200 matches o9. With f12 the sums would be 195, 155 or 275, so f12 stays unpaid.
  i("Transports Simon", 9, "120.00");            // f10 grouped pair
  i("Transports Simon", 10, "80.00");            // f11 grouped pair
  i("Transports Simon", 11, "75.00");            // f12 left over
  // No two of these reach 100.00 (60 or 70), so o10 needs all three.
  i("Librairie Petit", 12, "30.00");             // f13 grouped triple
  i("Librairie Petit", 12, "30.00");             // f14 grouped triple
  i("Librairie Petit", 13, "40.00");             // f15 grouped triple
  i("Nettoyage Bernard", 14, "66.00");           // f16 unpaid (taken by nobody)
  // o12 is on the same day and would be the closer debit, but it is unlinked, so the invoice goes
  // to o13, one day later.
  i("Traiteur Durand", 15, "250.00", "TD-9");    // f17 unlinked debit's invoice, matched elsewhere
  // Same amount and supplier as o14, yet 47 − 16 = 31 days is too far for a match: the debit ends
  // bad and this invoice unpaid.
  i("Location Girard", 16, "980.00");            // f18 debit too late (31 days)
  // o15 on day 18 is 1 day from this invoice and 3 from f20, so f19 is taken and f20 is left
  // unpaid.
  i("Securite Lambert", 17, "45.00");            // f19 one debit, two edges
  i("Securite Lambert", 15, "45.00");            // f20 one debit, two edges: the closer wins
  // o16 has the same amount and day but is a credit, and a credit pays no invoice here.
  i("Assurances Mercier", 18, "700.00");         // f21 credit line nearby
  // o17 is on the same day and o18 a day later; o17 wins and o18 is left bad, since an invoice is
  // not shared between two debits.
  i("Informatique Bonnet", 19, "1500.00");       // f22 two debits, one invoice
  i("Menuiserie Vincent", 20, "333.33");         // f23 unpaid
  // o19 fits in amount, day and supplier, but the manual decision comes first and this invoice
  // stays unpaid.
  i("Comptabilite David", 21, "600.00");         // f24 none decision's would-be invoice
  // Both debits could take either invoice. Straight pairing gives 150 + 150, crossed pairing 148 +
  // 148, so each debit gets the invoice of its own day.
  i("Fournitures Morel", 22, "25.50");           // f25 auto
  i("Fournitures Morel", 23, "25.50");           // f26 auto, same amount
  // 36.00 is twice 18.00, but one invoice cannot be counted twice in a group.
  i("Pharmacie Andre", 24, "18.00");             // f27 group: only one candidate
  // o23 comes a day earlier, −1, which is accepted because before is 1.
  i("Electricite Garcia", 25, "210.00");         // f28 auto, before the invoice (−1)
  i("Electricite Garcia", 26, "99.00");          // f29 unpaid

  // Statement.
  d("PRLV SEPA EDF CLIENTS PARTICULIERS", 0, "1234.50");  // o0
  d("PRLV SEPA ORANGE SA ECH 2026", 3, "89.90");          // o1
  d("CB BOULANGERIE DUPONT 12/10", 11, "12.40");          // o2
  d("VIR SEPA EMIS ATELIER MECANIQUE", 5, "450.00");      // o3
  d("PRLV FREE MOBILE 0612", 6, "19.99");                 // o4
  d("VIR IMPRIMERIE", 7, "300.50");                       // o5 link IL-7
  d("VIR PAPETERIE", 9, "100.00");                        // o6 link PR-1 + PR-2
  d("PRLV CABINET MOREAU", 8, "500.00");                  // o7
  d("PRLV CABINET MOREAU HONORAIRES", 10, "500.00");      // o8
  d("VIR TRANSPORTS SIMON", 20, "200.00");                // o9 grouped pair
  d("CB LIBRAIRIE PETIT", 25, "100.00");                  // o10 grouped triple
  d("PRLV URSSAF IDF", 26, "812.00");                     // o11 none rule
  d("VIR TRAITEUR DURAND", 15, "250.00");                 // o12 unlink
  d("VIR TRAITEUR DURAND EVENEMENT", 16, "250.00");       // o13 takes f17
  d("PRLV LOCATION GIRARD", 47, "980.00");                // o14 31 days: no edge
  d("CB SECURITE LAMBERT", 18, "45.00");                  // o15 greedy
  c("VIR RECU CLIENT ASSURANCES", 18, "700.00");          // o16 credit
  d("PRLV INFORMATIQUE BONNET", 19, "1500.00");           // o17
  d("PRLV INFORMATIQUE BONNET", 20, "1500.00");           // o18 finds it taken
  d("PRLV COMPTABILITE DAVID", 21, "600.00");             // o19 none decision
  d("CB FOURNITURES MOREL", 22, "25.50");                 // o20
  d("CB FOURNITURES MOREL", 23, "25.50");                 // o21
  d("CB PHARMACIE ANDRE", 30, "36.00");                   // o22 bucket of one
  d("PRLV ELECTRICITE GARCIA", 24, "210.00");             // o23
  d("FRAIS TENUE DE COMPTE", 27, "8.50");                 // o24 bad with hint
  d("CB RESTAURANT DU PORT", 28, "54.30");                // o25 bad
  c("REMISE CHEQUES", 28, "1200.00");                     // o26 credit
  d("PRLV SEPA ECHEANCE PRET 0042", 29, "412.77");        // o27 none rule PRET
  // f2 has the right amount but goes to o2, 8 days after it against 29 here.
  d("CB BOULANGERIE DUPONT 02/11", 32, "12.40");          // o28 no invoice left
  d("VIR SALAIRE OCTOBRE", 30, "2100.00");                // o29 bad with hint

  // Patterns are given in mixed case while the labels are in capitals. The pattern of r4 is in
  // o3's label, yet o3 is expected with similarity 0 and no alias mark, so the rule built with the
  // extra true must not count.
  f.rules = {rule("r-pret", RuleKind::None, "PRET"), rule("r2", RuleKind::Alias, "free mobile", "Free"),
             rule("r3", RuleKind::None, "Urssaf"), rule("r4", RuleKind::Alias, "ATELIER", "Garage X", true)};
  // The indexes follow the o numbers, so links and decisions must come after the whole statement
  // is added.
  f.link(f.ops[5], {"N:IL 7"});
  f.link(f.ops[6], {"N:PR 1", "N:PR 2"});
  f.decisions[f.ops[12].key] = Decision{Decision::Type::Unlink, {}};
  f.decisions[f.ops[19].key] = Decision{Decision::Type::None, {}};
  return f;
}

// Writes one block per debit, then the totals. Flags appear only when set, so a flag that wrongly
// turns on shows up as a difference.
std::string dump(const Reconciliation& rec) {
  std::string out;
  char buf[64];
  for (const OpResult& r : rec.results) {
    out += r.opId + " " + std::string(to_string(r.status));
    if (r.group) out += " group";
    if (r.manual) out += " manual";
    if (r.unlinked) out += " unlinked";
    // rulePattern is read on the strength of ruleId alone, so a result that has one must have
    // both. An alias match such as o4 does not print here; it is marked on its pair instead.
    if (r.ruleId) out += " rule=" + *r.ruleId + "(" + *r.rulePattern + ")";
    out += "\n";
    for (const Candidate& p : r.pairs) {
      // Six significant digits keep noise in the last bits of the doubles out of the text.
      std::snprintf(buf, sizeof buf, "%.6g/%.6g", p.similarity, p.score);
      out += "  " + p.invoiceId + " d=" + std::to_string(p.delta) + (p.inWindow ? " in" : " out") + " sim=" + buf +
             " word=" + p.simWord + (p.byAlias ? " alias" : "") + " diff=" + p.diff.to_string() +
             (p.amountOk ? " amountOk" : "") + "\n";
    }
    for (const Reason& x : r.reasons) {
      out += "  - " + std::string(to_string(x.kind)) + " | " + x.title + " | " + x.detail + "\n";
    }
  }
  out += "unpaid:";
  for (const std::string& id : rec.unpaid) out += " " + id;
  out += "\ntaken:";
  // Entries are printed in the order the container gives them, not by invoice: manual links first
  // (f5, f6, f7), then single matches, then groups (f10 onwards). Changing the order of those
  // steps would alter this line.
  for (const auto& [inv, op] : rec.taken.entries()) out += " " + inv + "=" + op;
  const Counts& c = rec.counts;
  out += "\ncounts: debits=" + std::to_string(c.debits) + " credits=" + std::to_string(c.credits) +
         " ok=" + std::to_string(c.ok) + " warn=" + std::to_string(c.warn) + " bad=" + std::to_string(c.bad) +
         " none=" + std::to_string(c.none) + " warnAmount=" + c.warnAmount.to_string() +
         " badAmount=" + c.badAmount.to_string() + " unpaid=" + std::to_string(c.unpaid) +
         " unpaidAmount=" + c.unpaidAmount.to_string() + " rate=" + std::to_string(c.justifiedRate) + "\n";
  return out;
}

const char* const kExpected = R"(o0 ok
  f0 d=0 in sim=1/150 word=EDF diff=0.00 amountOk
  - ok | Montant identique | 1 234,50 €
  - ok | Débité le jour de la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « EDF » trouvé dans le libellé.
o1 ok
  f1 d=1 in sim=0.95/145.5 word=ORANGE diff=0.00 amountOk
  - ok | Montant identique | 89,90 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « ORANGE » trouvé dans le libellé.
o2 warn
  f2 d=8 out sim=1/121 word=BOULANGERIE DUPONT diff=0.00 amountOk
  - ok | Montant identique | 12,40 €
  - warn | Débité 8 j après la facture | Hors de la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « BOULANGERIE DUPONT » trouvé dans le libellé.
o3 warn
  f3 d=1 in sim=0/98 word= diff=0.00 amountOk
  - ok | Montant identique | 450,00 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - warn | Fournisseur non reconnu | « Garage Martin SARL » n'apparaît pas dans le libellé.
o4 ok
  f4 d=1 in sim=1/148 word=FREE MOBILE alias diff=0.00 amountOk
  - ok | Montant identique | 19,99 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | Règle retenue : « FREE MOBILE » = Free SAS.
o5 ok manual
  f5 d=1 in sim=0.95/115.001 word=IMPRIMERIE diff=0.50
  - warn | Montant différent | Écart de 0,50 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « IMPRIMERIE » trouvé dans le libellé.
  - none | Lien posé à la main | Prioritaire sur le rapprochement automatique.
o6 ok group manual
  f6 d=2 in sim=0.95/83.5 word=PAPETERIE diff=60.00
  f7 d=2 in sim=0.95/83.5 word=PAPETERIE diff=40.00
  - ok | Paiement groupé : 2 factures | 40,00 € + 60,00 € = 100,00 €
  - warn | À confirmer | Un seul débit pour plusieurs factures de Papeterie Roux.
  - none | Lien posé à la main | Prioritaire sur le rapprochement automatique.
o7 ok
  f8 d=0 in sim=1/150 word=CABINET MOREAU diff=0.00 amountOk
  - ok | Montant identique | 500,00 €
  - ok | Débité le jour de la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « CABINET MOREAU » trouvé dans le libellé.
o8 ok
  f9 d=4 in sim=1/142 word=CABINET MOREAU diff=0.00 amountOk
  - ok | Montant identique | 500,00 €
  - ok | Débité 4 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « CABINET MOREAU » trouvé dans le libellé.
o9 warn group
  f10 d=11 out sim=1/58 word=TRANSPORTS SIMON diff=80.00
  f11 d=10 out sim=1/59 word=TRANSPORTS SIMON diff=120.00
  - ok | Paiement groupé : 2 factures | 120,00 € + 80,00 € = 200,00 €
  - warn | À confirmer | Un seul débit pour plusieurs factures de Transports Simon.
o10 warn group
  f13 d=13 out sim=1/56 word=LIBRAIRIE PETIT diff=70.00
  f14 d=13 out sim=1/56 word=LIBRAIRIE PETIT diff=70.00
  f15 d=12 out sim=1/57 word=LIBRAIRIE PETIT diff=60.00
  - ok | Paiement groupé : 3 factures | 30,00 € + 30,00 € + 40,00 € = 100,00 €
  - warn | À confirmer | Un seul débit pour plusieurs factures de Librairie Petit.
o11 none rule=r3(Urssaf)
  - none | Pas de facture attendue | Règle retenue : libellé contenant « Urssaf ».
o12 bad manual unlinked
  - bad | Facture déliée à la main | Cette opération ne sera plus rapprochée automatiquement.
o13 ok
  f17 d=1 in sim=1/148 word=TRAITEUR DURAND diff=0.00 amountOk
  - ok | Montant identique | 250,00 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « TRAITEUR DURAND » trouvé dans le libellé.
o14 bad
  - bad | Aucune facture de 980,00 € | Ni à ce montant, ni de J−1 à J+5 autour du 17/11/2026.
o15 ok
  f19 d=1 in sim=1/148 word=SECURITE LAMBERT diff=0.00 amountOk
  - ok | Montant identique | 45,00 €
  - ok | Débité 1 j après la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « SECURITE LAMBERT » trouvé dans le libellé.
o17 ok
  f22 d=0 in sim=1/150 word=INFORMATIQUE BONNET diff=0.00 amountOk
  - ok | Montant identique | 1 500,00 €
  - ok | Débité le jour de la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « INFORMATIQUE BONNET » trouvé dans le libellé.
o18 bad
  - bad | Aucune facture de 1 500,00 € | Ni à ce montant, ni de J−1 à J+5 autour du 21/10/2026.
o19 none manual
  - none | Pas de facture attendue | Décision prise à la main.
o20 ok
  f25 d=0 in sim=1/150 word=FOURNITURES MOREL diff=0.00 amountOk
  - ok | Montant identique | 25,50 €
  - ok | Débité le jour de la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « FOURNITURES MOREL » trouvé dans le libellé.
o21 ok
  f26 d=0 in sim=1/150 word=FOURNITURES MOREL diff=0.00 amountOk
  - ok | Montant identique | 25,50 €
  - ok | Débité le jour de la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « FOURNITURES MOREL » trouvé dans le libellé.
o22 bad
  - bad | Aucune facture de 36,00 € | Ni à ce montant, ni de J−1 à J+5 autour du 31/10/2026.
o23 ok
  f28 d=-1 in sim=1/148 word=ELECTRICITE GARCIA diff=0.00 amountOk
  - ok | Montant identique | 210,00 €
  - ok | Débité 1 j avant la facture | Dans la fenêtre J−1 à J+5.
  - ok | Fournisseur reconnu | « ELECTRICITE GARCIA » trouvé dans le libellé.
o24 bad
  - bad | Aucune facture de 8,50 € | Ni à ce montant, ni de J−1 à J+5 autour du 28/10/2026.
  - none | Opération souvent sans facture | Marquez-la « pas de facture attendue » et retenez la règle.
o25 bad
  - bad | Aucune facture de 54,30 € | Ni à ce montant, ni de J−1 à J+5 autour du 29/10/2026.
o27 none rule=r-pret(PRET)
  - none | Pas de facture attendue | Règle retenue : libellé contenant « PRET ».
o28 bad
  - bad | Aucune facture de 12,40 € | Ni à ce montant, ni de J−1 à J+5 autour du 02/11/2026.
o29 bad
  - bad | Aucune facture de 2 100,00 € | Ni à ce montant, ni de J−1 à J+5 autour du 31/10/2026.
  - none | Opération souvent sans facture | Marquez-la « pas de facture attendue » et retenez la règle.
unpaid: f12 f16 f18 f20 f21 f23 f24 f27 f29
taken: f5=o5 f6=o6 f7=o6 f0=o0 f1=o1 f2=o2 f3=o3 f4=o4 f8=o7 f9=o8 f17=o13 f19=o15 f22=o17 f25=o20 f26=o21 f28=o23 f10=o9 f11=o9 f13=o10 f14=o10 f15=o10
counts: debits=28 credits=2 ok=13 warn=4 bad=8 none=3 warnAmount=762.40 badAmount=4941.20 unpaid=9 unpaidAmount=2916.33 rate=57
)";

TEST(Golden, WholeSession) {
  const MatchData f = session();
  const Reconciliation rec = f.run();
  EXPECT_EQ(dump(rec), kExpected);
  // Runs the same fixture again, to catch a result that depends on leftover state or on an
  // unstable order.
  EXPECT_EQ(dump(f.run()), dump(rec)) << "one input, one result";
}

}  // namespace
}  // namespace tallo::test
