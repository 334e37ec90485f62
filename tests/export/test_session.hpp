/*
 * Builds one session and its reconciliation for the export tests to write out. Two local lambdas
 * append invoices and operations to the session and a third appends results to the reconciliation;
 * the two halves are tied together by id strings alone. The counts are typed in rather than
 * derived, so a change to an operation, invoice or result must be carried into them by hand, and
 * into the cells the tests expect.
 */
#pragma once
// A small reconciled session built by hand, covering every status, a grouped
// payment, a credit, short and missing raw cells, dates the workbook cannot
// hold, an unreadable debit and bytes that are not UTF-8.
#include <chrono>
#include <string>
#include <utility>

#include "support/dates.hpp"
#include "tallo/records.hpp"

namespace tallo::test {


// The text must parse: the result is dereferenced without a check.
inline Decimal dec(const char* text) { return *Decimal::parse(text); }

inline std::pair<Session, Reconciliation> make_session() {
  Session s;
  s.id = "s1";
  s.title = "Octobre 2026";
  s.bank = "Banque Exemple";
  s.statementName = "releve.xlsx";
  s.invoicesName = "factures.csv";
  s.settings.before = 2;
  s.settings.after = 4;
  s.headers = {"Date opé", "Libellé", "Débit", "Crédit", "Référence opération"};
  StatementMapping m;
  m.date = 0;
  m.label = 1;
  m.debit = 2;
  m.credit = 3;
  s.mapping = m;

  auto inv = [&](const char* id, const char* num, Date d, const char* supplier, const char* amount) {
    Invoice i;
    i.id = id;
    i.num = num;
    i.date = d;
    i.supplier = supplier;
    i.amount = dec(amount);
    s.invoices.push_back(i);
  };
  inv("f1", "F-001", ymd(2026, 10, 1), "Orange", "59.99");
  inv("f2", "A12", ymd(2026, 10, 5), "Bureau Vallée", "1000.00");
  inv("f3", "", ymd(2026, 10, 7), "Métro", "234.50");
  inv("f4", "OLD-1", ymd(1850, 3, 1), "Ancien", "10");
  inv("f5", "U-1", ymd(2026, 10, 20), "EDF", "1200.00");
  inv("f6", "", ymd(1850, 1, 1), "Sans numéro", "34.50");
  // The space after \xE9 matters: a hex escape takes every hex digit that follows, so a B placed
  // right after it would join the escape.
  inv("f7", "U-3", ymd(2026, 10, 25), "Caf\xE9 Bad", "0");

  auto op = [&](const char* id, uint64_t row, Date d, std::vector<std::string> raw, const char* label) {
    Operation o;
    o.id = id;
    o.row = row;
    o.date = d;
    o.label = label;
    o.raw = std::move(raw);
    s.operations.push_back(o);
  };
  // Row numbers run 7, 3, 5, 5 on purpose, so that statement order differs from row order and two
  // operations tie.
  op("o1", 7, ymd(2026, 10, 3), {"03/10/2026", "PRLV ORANGE", "59,99", "", "REF1"}, "PRLV ORANGE");
  op("o2", 3, ymd(2026, 10, 9), {"09/10/2026", "VIR BUREAU VALLEE METRO", "1 234,50", "", "REF2"}, "VIR");
  op("o3", 5, ymd(2026, 10, 10), {"10/10/2026", "CB INCONNU", "—", "", ""}, "CB INCONNU");
  op("o4", 5, ymd(2026, 10, 11), {"11/10/2026", "ECHEANCE PRET"}, "ECHEANCE PRET");
  op("o5", 9, ymd(2026, 10, 12), {"12/10/2026", "VIR CLIENT", "", "1 500,00", "REF5"}, "VIR CLIENT");
  op("o6", 10, ymd(1850, 3, 1), {"01/03/1850", "ANCIEN PAIEMENT", "10,00", "", "Caf\xE9"}, "ANCIEN");
  op("o7", 11, ymd(2026, 10, 30), {}, "LEGACY LABEL");
  // Must directly follow the o7 call, since back() is o7 here. It has no raw cells, so its debit
  // is set on the record.
  s.operations.back().debit = dec("5");

  Reconciliation rec;
  auto result = [&](const char* op_id, MatchStatus st, std::vector<std::pair<const char*, int64_t>> pairs,
                    std::vector<const char*> reasons) {
    OpResult r;
    r.opId = op_id;
    r.status = st;
    for (auto [id, delta] : pairs) {
      Candidate c;
      c.invoiceId = id;
      c.delta = delta;
      r.pairs.push_back(c);
    }
    // Counts every pair, even one whose id names no invoice, such as f99 of o2.
    r.group = r.pairs.size() > 1;
    for (const char* title : reasons) r.reasons.push_back(Reason{st, title, "détail"});
    rec.results.push_back(r);
  };
  result("o1", MatchStatus::Bad, {}, {"périmé"});  // replaced by the later result for o1
  result("o2", MatchStatus::Warn, {{"f2", 4}, {"f3", 2}, {"f99", 1}}, {"Paiement groupé", "Écart de montant"});
  result("o3", MatchStatus::Bad, {}, {"Aucune facture"});
  result("o4", MatchStatus::None, {}, {"Règle : ECHEANCE PRET"});
  result("o1", MatchStatus::Ok, {{"f1", 2}}, {"Montant exact", "Fournisseur reconnu"});
  result("o6", MatchStatus::Ok, {{"f4", 0}}, {"Montant exact"});
  result("o7", MatchStatus::Bad, {}, {});

  // Without f-unknown three invoices remain, and 1200.00 + 34.50 + 0 gives the 1234.50 set below.
  rec.unpaid = {"f5", "f-unknown", "f6", "f7"};
  // All operations but the credit o5: 2 ok + 1 warn + 2 bad + 1 none = 6.
  rec.counts.debits = 6;
  rec.counts.credits = 1;
  rec.counts.ok = 2;
  rec.counts.warn = 1;
  rec.counts.bad = 2;
  rec.counts.none = 1;
  rec.counts.warnAmount = dec("1234.50");
  rec.counts.badAmount = dec("5.00");
  rec.counts.unpaid = 3;
  rec.counts.unpaidAmount = dec("1234.50");
  rec.counts.justifiedRate = 87;
  return {s, rec};
}

}  // namespace tallo::test
