// The French explanation lines of a debit's result: why it was matched as
// it was, or why it was not.
#include <array>
#include <initializer_list>
#include <string_view>
#include <cstdio>

#include "matcher/run_state.hpp"
#include "tallo/display_formats.hpp"

namespace tallo::matcher::detail {

namespace {

// Words of labels that usually come without an invoice (social charges,
// taxes, loans, bank fees, salaries).
constexpr std::array<std::string_view, 10> kNoInvoiceHintWords = {
    "URSSAF", "DGFIP", "IMPOT", "PRET", "COMMISSION", "FRAIS", "SALAIRE", "TRESOR PUBLIC", "AGIOS", "COTIS"};

// These are copied into each reason that uses them. As namespace-scope strings they are built
// during static initialisation, so explain must not run before that.
const std::string kManualTitle = "Lien pos\u00e9 \u00e0 la main";
const std::string kManualDetail = "Prioritaire sur le rapprochement automatique.";

// The kind grades this one line, not the whole result: a matched debit can carry Ok and Warn lines
// side by side.
Reason reason(MatchStatus kind, std::string title, std::string detail) {
  return Reason{kind, std::move(title), std::move(detail)};
}

// The pieces joined, in one allocation.
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views must stay valid for the whole call. Temporaries such as std::to_string(...) written
  // inside the braces do, since they live until the end of the calling expression.
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

// "%d/%m/%Y".
std::string french_date(Date d) {
  char buf[32];
  // Day and month are padded to two digits and the year to four: day 5, month 3, year 987 gives
  // 05/03/0987. snprintf cuts the text to the buffer and always terminates it.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

// The invoice of pair k of the operation's result, as its id names it.
const Invoice* invoice_of(const RunState& st, size_t op, size_t k) {
  // pair_first gives where the operation's pairs begin in pair_inv: with a start of 4, k = 1 reads
  // entry 5. id_target then leads from that invoice to the one its id stands for. k must be below
  // the operation's number of recorded pairs, and the pointer lasts only while the invoice list is
  // unchanged.
  return &st.in.invoices[st.id_target[st.pair_inv[st.pair_first[op] + k]]];
}

// A group by hand or found: its sum against the debit, and a word that it
// wants confirming.
void explain_group(const RunState& st, size_t oi, const OpResult& res, const Decimal& debit,
                   std::vector<Reason>& out) {
  std::vector<const Invoice*> found;
  for (size_t k = 0; k < res.pairs.size(); ++k) found.push_back(invoice_of(st, oi, k));
  Decimal total;
  std::string detail;
  // Amounts of 10, 20 and 30 read as a sum followed by its total of 60. The total adds the decimal
  // amounts themselves, not their displayed text.
  for (size_t k = 0; k < found.size(); ++k) {
    if (k > 0) detail += " + ";
    detail += format_amount(found[k]->amount);
    total += found[k]->amount;
  }
  detail += " = ";
  detail += format_amount(total);
  // A gap equal to the tolerance is still Ok: with a tolerance of 0.05 and a debit of 100, a total
  // of 100.05 passes and 100.06 warns. The group search accepts subsets by the same test.
  const MatchStatus kind = (total - debit).abs() > st.in.settings.tolerance ? MatchStatus::Warn : MatchStatus::Ok;
  out.push_back(reason(kind, cat({"Paiement group\u00e9 : ", std::to_string(found.size()), " factures"}),
                       std::move(detail)));
  // Added even when the sum is exact, so a group never shows Ok lines alone. Only the first
  // invoice's supplier is named.
  out.push_back(reason(MatchStatus::Warn, "\u00c0 confirmer",
                       cat({"Un seul d\u00e9bit pour plusieurs factures de ",
                            found.empty() ? std::string_view() : std::string_view(found.front()->supplier), "."})));
}

// One invoice: the amount, the days between invoice and debit, the supplier.
void explain_pair(const RunState& st, size_t oi, const OpResult& res, std::vector<Reason>& out) {
  // Needs at least one pair; explain returns earlier when there is none.
  const Candidate& p = res.pairs.front();
  const Invoice* inv = invoice_of(st, oi, 0);
  const std::string_view supplier = inv ? std::string_view(inv->supplier) : std::string_view();
  if (p.amountOk) {
    out.push_back(reason(MatchStatus::Ok, "Montant identique", inv ? format_amount(inv->amount) : std::string()));
  } else {
    out.push_back(reason(MatchStatus::Warn, "Montant diff\u00e9rent", cat({"\u00c9cart de ", format_amount(p.diff)})));
  }
  std::string title;
  // delta is the debit's day minus the invoice's day: an invoice on the 17th debited on the 20th
  // gives 3, and a negative value means the debit came first.
  if (p.delta == 0) {
    title = "D\u00e9bit\u00e9 le jour de la facture";
  } else if (p.delta > 0) {
    title = cat({"D\u00e9bit\u00e9 ", i128_to_string(p.delta), " j apr\u00e8s la facture"});
  } else {
    // Widened before the sign change, because the lowest 64-bit value has no positive counterpart
    // in 64 bits.
    title = cat({"D\u00e9bit\u00e9 ", i128_to_string(-static_cast<i128>(p.delta)), " j avant la facture"});
  }
  out.push_back(reason(p.inWindow ? MatchStatus::Ok : MatchStatus::Warn, std::move(title),
                       cat({p.inWindow ? "Dans" : "Hors de", " la fen\u00eatre ", st.window, "."})));
  // The alias case must be tested first: the next branch has the same similarity condition and
  // would otherwise take it. A similarity exactly at the bar counts as recognised.
  if (p.similarity >= kSimilarityBar && p.byAlias) {
    out.push_back(reason(MatchStatus::Ok, "Fournisseur reconnu",
                         cat({"R\u00e8gle retenue : \u00ab ", p.simWord, " \u00bb = ", supplier, "."})));
  } else if (p.similarity >= kSimilarityBar) {
    out.push_back(reason(MatchStatus::Ok, "Fournisseur reconnu",
                         cat({"\u00ab ", p.simWord, " \u00bb trouv\u00e9 dans le libell\u00e9."})));
  } else {
    out.push_back(reason(MatchStatus::Warn, "Fournisseur non reconnu",
                         cat({"\u00ab ", supplier, " \u00bb n'appara\u00eet pas dans le libell\u00e9."})));
  }
}

// No invoice: unlinked by hand, or none found, with a hint when the label
// reads like a debit that usually comes without one.
void explain_without_invoice(const RunState& st, const Operation& op, const OpResult& res, const Decimal& debit,
                             std::vector<Reason>& out) {
  if (res.unlinked) {
    out.push_back(reason(MatchStatus::Bad, "Facture d\u00e9li\u00e9e \u00e0 la main",
                         "Cette op\u00e9ration ne sera plus rapproch\u00e9e automatiquement."));
  } else {
    out.push_back(reason(MatchStatus::Bad, cat({"Aucune facture de ", format_amount(debit)}),
                         cat({"Ni \u00e0 ce montant, ni de ", st.window, " autour du ", french_date(op.date), "."})));
  }
  // This runs after both cases above, so a debit unlinked by hand can get the hint too.
  for (std::string_view w : kNoInvoiceHintWords) {
    // A substring test, not a whole-word one: "COTIS" also finds "COTISATIONS", and a short entry
    // such as "PRET" matches inside longer words. The entries are upper case, so they only match
    // labels normalised the same way.
    if (op.label_norm.find(w) != std::string::npos) {
      out.push_back(reason(MatchStatus::None, "Op\u00e9ration souvent sans facture",
                           "Marquez-la \u00ab pas de facture attendue \u00bb et retenez la r\u00e8gle."));
      // One hint is enough, even for a label holding several of the words, such as "DGFIP IMPOT".
      break;
    }
  }
}

}  // namespace

// Rewrites res.reasons from the other fields of the result and leaves those unchanged. The
// operation's pairs must already be recorded in st, in the order of res.pairs, because the
// invoices are looked up there by position. The first case that applies wins: no invoice expected,
// no pair, group, single invoice.
void explain(const RunState& st, size_t oi, OpResult& res) {
  const Operation& op = st.in.operations[oi];
  const Decimal debit = op.debit ? *op.debit : Decimal();
  std::vector<Reason>& out = res.reasons;
  // Clearing first lets a result be explained again without doubling its lines.
  out.clear();
  // The longest case is a single invoice linked by hand: amount, days, supplier and the manual
  // line.
  out.reserve(4);
  // Tested before the pairs, so that a debit expecting no invoice is not reported as missing one.
  if (res.status == MatchStatus::None) {
    out.push_back(reason(MatchStatus::None, "Pas de facture attendue",
                         res.rulePattern ? cat({"R\u00e8gle retenue : libell\u00e9 contenant \u00ab ", *res.rulePattern, " \u00bb."})
                                         : std::string("D\u00e9cision prise \u00e0 la main.")));
    return;
  }
  if (res.pairs.empty()) {
    explain_without_invoice(st, op, res, debit, out);
    return;
  }
  // The group flag decides, not the number of pairs; without it only the first pair is described.
  if (res.group) {
    explain_group(st, oi, res, debit, out);
  } else {
    explain_pair(st, oi, res, out);
  }
  // Comes last and applies to groups and single invoices alike; the two early returns above never
  // reach it.
  if (res.manual) out.push_back(reason(MatchStatus::None, kManualTitle, kManualDetail));
}

}  // namespace tallo::matcher::detail
