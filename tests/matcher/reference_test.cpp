// The run against a plain, unoptimised rendering of its rules on many small
// random sessions: pair by pair scoring through score_pair, ordered maps,
// a linear scan of the amount window, the dense weight matrix solved by
// enumeration, and the grouped-payment search over every subset. The indexes,
// memo and integer shortcuts of the run must give the same decisions, reasons
// and counts, and the candidate lists the same choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "support.hpp"
#include "tallo/display_formats.hpp"

namespace tallo::test {
namespace {

// The expected outcome of one debit. The defaults, Bad with no pairs, are the result of a debit
// that no stage could settle, and group_payments stores them as they are. The field order matters,
// because the test builds one of these by position from an OpResult.
struct RefResult {
  MatchStatus status = MatchStatus::Bad;
  std::vector<Candidate> pairs;
  bool group = false, manual = false, unlinked = false;
  // Both are set by a none rule alone; the pattern is the text as the rule holds it, not its
  // normalised form, since the reasons quote it.
  std::optional<std::string> ruleId, rulePattern;
};

// What a session should give. When ambiguous is set the run stopped before the assignment was
// written and before grouped payments, so the two maps are partial and must not be compared.
struct RefRun {
  bool ambiguous = false;  // several optimal assignments: no single expected answer
  int weighted = 0;        // components solved by weighted assignment
  std::map<std::string, RefResult> results;
  // Invoice id to operation id. Two invoices sharing an id therefore count as taken together.
  std::map<std::string, std::string> taken;
};

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// The run's rules written plainly, step by step, on one session.
class Reference {
 public:
  // Keeps references to the session and pointers into its rules, so the session must outlive the
  // object and its rules must not change. The loop over invoices overwrites by_key, so of several
  // invoices with one key the last is the one a decision names.
  explicit Reference(const MatchData& f) : f(f), s(f.settings) {
    for (size_t j = 0; j < f.invs.size(); ++j) by_key[f.invs[j].key] = j;
    for (size_t i = 0; i < f.ops.size(); ++i) {
      if (f.ops[i].debit) debits.push_back(i);
    }
    if (s.useRules) {
      for (const Rule& r : f.rules) {
        // A pattern that normalises to nothing is left out here: an empty string is found in every
        // label, so such a rule would claim every debit.
        if (r.kind == RuleKind::None && !r.deleted && !normalize_text(r.pattern).empty()) none_rules.push_back(&r);
      }
    }
  }

  // Each stage works on what the earlier ones left, so their order is part of the result. The list
  // of remaining debits is made once, after decisions and rules; group_payments skips those that
  // the assignment has settled since. Results pile up in out, so an object serves for one run.
  RefRun run() {
    decide_by_hand_and_rules();
    std::vector<size_t> remaining;
    for (size_t i : debits) {
      if (!out.results.count(f.ops[i].id)) remaining.push_back(i);
    }
    if (!assign_one_to_one(remaining)) return out;
    group_payments(remaining);
    return out;
  }

 private:
  struct Edge {
    // d indexes the list of remaining debits and j the session's invoices; mixing d with an index
    // into f.ops would pick the wrong operation.
    size_t d, j;  // the debit's place among those remaining, the invoice's
    Candidate c;
  };

  // Scoring is the matcher's own, so the reference checks which scored pairs are chosen and not
  // how a score is computed.
  Candidate score(size_t i, size_t j) const { return matcher::score_pair(f.ops[i], f.invs[j], s, f.rules); }
  bool is_free(size_t j) const { return !out.taken.count(f.invs[j].id); }

  // Manual decisions, then none rules.
  void decide_by_hand_and_rules() {
    for (size_t i : debits) {
      const Operation& op = f.ops[i];
      auto d = f.decisions.find(op.key);
      if (d != f.decisions.end() && d->second.type == Decision::Type::Link) {
        std::vector<size_t> resolved;
        for (const std::string& k : d->second.invoices) {
          auto it = by_key.find(k);
          // Invoices are checked as free before this decision takes one, so a key named twice
          // resolves twice to the same invoice and the result becomes a group of two equal pairs.
          if (it != by_key.end() && is_free(it->second)) resolved.push_back(it->second);
        }
        // A link applies whole or not at all. With two keys of which one is unknown or already
        // taken, resolved holds 1 against 2, and the debit goes on to the none rules and then to
        // automatic matching, as does a link without keys.
        if (!resolved.empty() && resolved.size() == d->second.invoices.size()) {
          RefResult r;
          r.status = MatchStatus::Ok;
          r.manual = true;
          r.group = resolved.size() >= 2;
          for (size_t j : resolved) {
            out.taken[f.invs[j].id] = op.id;
            r.pairs.push_back(score(i, j));
          }
          out.results[op.id] = r;
          continue;
        }
      } else if (d != f.decisions.end()) {
        // Reached by None and Unlink decisions only, since a link that failed stays in the branch
        // above. Storing a result, even a Bad one, is what keeps the later stages from matching
        // this debit.
        RefResult r;
        r.manual = true;
        r.status = d->second.type == Decision::Type::None ? MatchStatus::None : MatchStatus::Bad;
        r.unlinked = d->second.type == Decision::Type::Unlink;
        out.results[op.id] = r;
        continue;
      }
      // The first rule in list order wins, hence the break. The search is for a substring, so PRET
      // also matches inside INTERPRETE.
      for (const Rule* rule : none_rules) {
        if (op.label_norm.find(normalize_text(rule->pattern)) != std::string::npos) {
          RefResult r;
          r.status = MatchStatus::None;
          r.ruleId = rule->id;
          r.rulePattern = rule->pattern;
          out.results[op.id] = r;
          break;
        }
      }
    }
  }

  // Every pair of a remaining debit and a free invoice within the amount
  // window and the day range, by a linear scan of the invoices by amount.
  std::vector<Edge> edges_of(const std::vector<size_t>& remaining) const {
    std::vector<size_t> free_list;
    for (size_t j = 0; j < f.invs.size(); ++j) {
      if (is_free(j)) free_list.push_back(j);
    }
    // The sort must be stable: invoices of equal amount keep their list order, which becomes the
    // edge order and settles the last ties of the greedy choice.
    std::stable_sort(free_list.begin(), free_list.end(),
                     [&](size_t a, size_t b) { return f.invs[a].amount < f.invs[b].amount; });
    std::vector<Edge> edges;
    for (size_t d = 0; d < remaining.size(); ++d) {
      const Decimal a = *f.ops[remaining[d]].debit;
      size_t p = 0;
      while (p < free_list.size() && f.invs[free_list[p]].amount < a - s.tolerance) ++p;
      // Both ends of the window are included: a debit of 100.00 with a tolerance of 0.01 scores
      // the invoices from 99.99 to 100.01.
      for (; p < free_list.size() && f.invs[free_list[p]].amount <= a + s.tolerance; ++p) {
        Candidate c = score(remaining[d], free_list[p]);
        // The limits of -15 and 30 days are fixed and do not follow the settings. The window of
        // the settings only sets inWindow, which later separates Ok from Warn.
        if (c.amountOk && c.delta >= -15 && c.delta <= 30) edges.push_back({d, free_list[p], c});
      }
    }
    return edges;
  }

  // The edges of each connected component of debits and invoices, by root.
  std::map<uint32_t, std::vector<size_t>> components(const std::vector<Edge>& edges, size_t nd) const {
    // Union-find over one numbering: debits take nodes 0 to nd - 1 and invoice j takes node nd +
    // j. Each node starts as its own root.
    std::vector<uint32_t> parent(nd + f.invs.size());
    for (size_t x = 0; x < parent.size(); ++x) parent[x] = static_cast<uint32_t>(x);
    // Plain root walk: path compression never changes which node is the root.
    auto root_of = [&](size_t x) {
      while (parent[x] != x) x = parent[x];
      return static_cast<uint32_t>(x);
    };
    for (const Edge& e : edges) {
      const uint32_t a = root_of(e.d);
      const uint32_t b = root_of(nd + e.j);
      // The direction of the link decides the root, the root orders the map, and the map orders
      // the accepted pairs. That shows when two invoices with one id are accepted in different
      // components: the last write to taken stands.
      if (a != b) parent[a] = b;
    }
    std::map<uint32_t, std::vector<size_t>> comps;
    // Looking up the debit's end is enough, since the loop above has given both ends of an edge
    // the same root.
    for (size_t k = 0; k < edges.size(); ++k) comps[root_of(edges[k].d)].push_back(k);
    return comps;
  }

  // A small component, or one around a single debit or invoice: its edges
  // taken greedily, best score first, then the nearest date.
  static void take_greedily(std::vector<size_t> comp, const std::vector<Edge>& edges,
                            std::vector<std::pair<size_t, Candidate>>& accepted) {
    // Equal scores go to the smaller day gap on either side, and a full tie keeps the edge order
    // thanks to the stable sort.
    std::stable_sort(comp.begin(), comp.end(), [&](size_t x, size_t y) {
      if (edges[x].c.score != edges[y].c.score) return edges[x].c.score > edges[y].c.score;
      return abs64(edges[x].c.delta) < abs64(edges[y].c.delta);
    });
    std::set<size_t> du, iu;
    for (size_t k : comp) {
      // An accepted edge uses up its debit and its invoice. With edges A-X, A-Y and B-X and A-X
      // scoring best, B is left without an invoice although A-Y and B-X would have served both.
      if (du.count(edges[k].d) || iu.count(edges[k].j)) continue;
      du.insert(edges[k].d), iu.insert(edges[k].j);
      accepted.emplace_back(edges[k].d, edges[k].c);
    }
  }

  // Any other component: the dense weight matrix, a filler column per debit,
  // solved by trying every assignment. False when the optimum is not unique
  // or the component too large to enumerate: no single expected answer.
  bool solve_by_enumeration(const std::vector<size_t>& comp, const std::vector<Edge>& edges,
                            const std::set<size_t>& dset, const std::set<size_t>& iset,
                            std::vector<std::pair<size_t, Candidate>>& accepted) {
    const std::vector<size_t> D(dset.begin(), dset.end()), I(iset.begin(), iset.end());
    // Counted before the search may give up, but the test adds it up only for sessions that were
    // not ambiguous.
    ++out.weighted;
    // The search grows factorially: seven debits and five invoices make 12 columns and 12!/5! =
    // 3991680 assignments.
    if (D.size() > 7) return false;
    const size_t cols = I.size() + D.size();
    // The large negative weight marks a pair without an edge. There are as many fillers as debits,
    // so a debit placed on such a pair leaves a filler of weight 0 unused, and no optimum can
    // contain one.
    std::vector<std::vector<int64_t>> w(D.size(), std::vector<int64_t>(cols, -1000000000));
    std::vector<std::vector<int64_t>> edge_at(D.size(), std::vector<int64_t>(cols, -1));
    for (size_t r = 0; r < D.size(); ++r) {
      for (size_t c = I.size(); c < cols; ++c) w[r][c] = 0;
    }
    for (size_t k : comp) {
      const size_t r = std::find(D.begin(), D.end(), edges[k].d) - D.begin();
      const size_t c = std::find(I.begin(), I.end(), edges[k].j) - I.begin();
      // The score counts in thousandths and each day of gap takes off one, so dates only settle
      // scores that are nearly equal. A score of 146 at 2 days weighs 145998 and one of 144 at 3
      // days 143997, together 289995; 150 at 0 days with 123 at 5 days gives 272995.
      w[r][c] = std::llround(edges[k].c.score * 1000) - abs64(edges[k].c.delta);
      edge_at[r][c] = static_cast<int64_t>(k);
    }
    // Every assignment of the dense matrix; fillers are interchangeable, so
    // optima are told apart by their invoice columns only.
    int64_t best = INT64_MIN;
    std::set<std::vector<int64_t>> optima;
    std::vector<int64_t> pick(D.size());
    std::vector<uint8_t> used(cols, 0);
    std::function<void(size_t, int64_t)> walk = [&](size_t r, int64_t total) {
      if (r == D.size()) {
        // A better total drops the optima gathered so far; the next line then adds the current
        // pick, as its total now equals best.
        if (total > best) best = total, optima.clear();
        if (total == best) optima.insert(pick);
        return;
      }
      for (size_t c = 0; c < cols; ++c) {
        if (used[c]) continue;
        used[c] = 1;
        // All fillers are written as -1, so two unmatched debits swapping fillers give one and the
        // same pick and do not pass for two optima.
        pick[r] = c < I.size() ? static_cast<int64_t>(c) : -1;
        walk(r + 1, total + w[r][c]);
        used[c] = 0;
      }
    };
    walk(0, 0);
    // With several optima the run may settle on any of them, so there is nothing to compare it
    // with. The set is never empty, as giving each debit a filler is always a complete assignment.
    if (optima.size() != 1) return false;
    const std::vector<int64_t>& chosen = *optima.begin();
    for (size_t r = 0; r < D.size(); ++r) {
      // A debit whose choice is a filler is not accepted here and goes on to the search for
      // grouped payments.
      if (chosen[r] >= 0 && edge_at[r][chosen[r]] >= 0) accepted.emplace_back(D[r], edges[edge_at[r][chosen[r]]].c);
    }
    return true;
  }

  // One invoice per debit, component by component; false (the run marked
  // ambiguous) when a component has no single expected answer.
  bool assign_one_to_one(const std::vector<size_t>& remaining) {
    // All edges are found before this stage takes an invoice, and the results are written after
    // the last component, so no component sees the choices of another.
    const std::vector<Edge> edges = edges_of(remaining);
    std::vector<std::pair<size_t, Candidate>> accepted;
    for (auto& [root, comp] : components(edges, remaining.size())) {
      std::set<size_t> dset, iset;
      for (size_t k : comp) dset.insert(edges[k].d), iset.insert(edges[k].j);
      // Part of the rules and not just a shortcut: greedy and optimal choices can differ on three
      // edges, so this limit must stay the one the run uses. Two debits and two invoices all
      // joined have four edges and go to the enumeration.
      if (comp.size() < 4 || dset.size() == 1 || iset.size() == 1) {
        take_greedily(comp, edges, accepted);
      } else if (!solve_by_enumeration(comp, edges, dset, iset, accepted)) {
        out.ambiguous = true;
        return false;
      }
    }
    for (const auto& [d, c] : accepted) {
      const Operation& op = f.ops[remaining[d]];
      out.taken[c.invoiceId] = op.id;
      RefResult r;
      // A pair accepted on amount and day range alone is still kept and takes its invoice, but as
      // Warn, unless the supplier is recognised and the date lies in the window of the settings.
      r.status = c.similarity >= 0.6 && c.inWindow ? MatchStatus::Ok : MatchStatus::Warn;
      r.pairs.push_back(c);
      out.results[op.id] = r;
    }
    return true;
  }

  // Grouped payments: for each debit still without an invoice, every pair and
  // triple of one supplier's free invoices whose total is its amount; the
  // smallest largest day gap wins.
  void group_payments(const std::vector<size_t>& remaining) {
    // Debits are served in statement order and each group takes its invoices at once, so a later
    // debit can only draw on what is left.
    for (size_t i : remaining) {
      const Operation& op = f.ops[i];
      if (out.results.count(op.id)) continue;
      const Decimal d = *op.debit;
      std::map<std::string, std::vector<std::pair<size_t, Candidate>>> buckets;
      for (size_t j = 0; j < f.invs.size(); ++j) {
        // Each member must be strictly smaller than the debit. With a tolerance of 1, invoices of
        // 100.00 and 0.50 would total close enough to a debit of 100.00, yet the first is refused
        // here.
        if (!is_free(j) || !(f.invs[j].amount < d)) continue;
        Candidate c = score(i, j);
        // Groups reach up to 45 days after the invoice, past the 30 of single pairs, but need a
        // recognised supplier. The cast to 128 bits comes before the negation so that no value of
        // before can overflow.
        if (c.delta >= -static_cast<__int128>(s.before) && c.delta <= 45 && c.similarity >= 0.6) {
          buckets[matcher::supplier_key(f.invs[j].supplier_norm)].emplace_back(j, c);
        }
      }
      bool set = false;
      int64_t best_gap = 0;
      std::vector<Candidate> best;
      // Keeps the group if its total fits and its widest day gap beats the best so far. Gaps of 2
      // and 7 days count as 7; a later group at 7 does not replace it, one at 5 does. Ties thus go
      // to the first group tried, which makes the order of the loops below part of the rule.
      auto try_group = [&](const std::vector<const std::pair<size_t, Candidate>*>& sub) {
        Decimal total;
        int64_t gap = 0;
        for (auto* m : sub) total += f.invs[m->first].amount, gap = std::max(gap, abs64(m->second.delta));
        if ((total - d).abs() > s.tolerance) return;
        if (set && gap >= best_gap) return;
        set = true, best_gap = gap, best.clear();
        for (auto* m : sub) best.push_back(m->second);
      };
      for (const auto& [key, b] : buckets) {
        // A supplier with more than 30 invoices in reach is passed over whole, not cut down to 30.
        // At 30 there are 435 pairs and 4060 triples to try. Sessions made here have at most 14
        // invoices, so they do not reach this limit.
        if (b.size() < 2 || b.size() > 30) continue;
        for (size_t x = 0; x < b.size(); ++x) {
          for (size_t y = x + 1; y < b.size(); ++y) {
            try_group({&b[x], &b[y]});
            for (size_t z = y + 1; z < b.size(); ++z) try_group({&b[x], &b[y], &b[z]});
          }
        }
      }
      // Stored even when no group was found, so that each debit ends with a result, by default Bad
      // and without pairs.
      RefResult r;
      if (set) {
        for (const Candidate& c : best) out.taken[c.invoiceId] = op.id;
        r.status = MatchStatus::Warn;
        r.group = true;
        r.pairs = best;
      }
      out.results[op.id] = r;
    }
  }

  const MatchData& f;
  const Settings& s;
  RefRun out;
  std::map<std::string, size_t> by_key;
  std::vector<size_t> debits;
  std::vector<const Rule*> none_rules;
};

// A new object for each session, since the results of a run stay in it.
RefRun reference(const MatchData& f) { return Reference(f).run(); }

// The reason a link set by hand adds to those of its debit.
const Reason kManualReason = {MatchStatus::None, "Lien pos\u00e9 \u00e0 la main", "Prioritaire sur le rapprochement automatique."};

// The window of days of the session's settings, as the reasons write it.
std::string window_text(const Settings& s) {
  return format_day_offset(-s.before) + " \u00e0 " + format_day_offset(s.after);
}

// The invoice of an id; of several with one id, the last, as a map by id keeps it.
const Invoice* invoice_of(const MatchData& f, const std::string& id) {
  for (auto it = f.invs.rbegin(); it != f.invs.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

// A debit paid by several invoices of one supplier.
std::vector<Reason> group_reasons(const MatchData& f, const Operation& op, const RefResult& r) {
  // The amounts are read again from the invoices by id, in pair order, so an invoice linked twice
  // is added twice. A group linked by hand need not add up to the debit, and its first reason is
  // then Warn.
  std::vector<const Invoice*> found;
  for (const Candidate& c : r.pairs) {
    if (const Invoice* inv = invoice_of(f, c.invoiceId)) found.push_back(inv);
  }
  Decimal total;
  std::string detail;
  for (const Invoice* inv : found) {
    detail += (detail.empty() ? "" : " + ") + format_amount(inv->amount);
    total += inv->amount;
  }
  detail += " = " + format_amount(total);
  std::vector<Reason> out;
  out.push_back({(total - *op.debit).abs() > f.settings.tolerance ? MatchStatus::Warn : MatchStatus::Ok,
                 "Paiement group\u00e9 : " + std::to_string(found.size()) + " factures", detail});
  out.push_back({MatchStatus::Warn, "\u00c0 confirmer",
                 "Un seul d\u00e9bit pour plusieurs factures de " + (found.empty() ? std::string() : found[0]->supplier) + "."});
  if (r.manual) out.push_back(kManualReason);
  return out;
}

// A debit paid by one invoice: its amount, its date, its supplier.
std::vector<Reason> pair_reasons(const MatchData& f, const RefResult& r) {
  const Candidate& p = r.pairs[0];
  const Invoice* inv = invoice_of(f, p.invoiceId);
  const std::string supplier = inv ? inv->supplier : "";
  std::vector<Reason> out;
  if (p.amountOk) {
    out.push_back({MatchStatus::Ok, "Montant identique", inv ? format_amount(inv->amount) : ""});
  } else {
    // Only a link set by hand gets here, since an automatic single pair comes from edges_of, which
    // requires amountOk.
    out.push_back({MatchStatus::Warn, "Montant diff\u00e9rent", "\u00c9cart de " + format_amount(p.diff)});
  }
  const std::string title = p.delta == 0 ? std::string("D\u00e9bit\u00e9 le jour de la facture")
                            : p.delta > 0 ? "D\u00e9bit\u00e9 " + std::to_string(p.delta) + " j apr\u00e8s la facture"
                                          : "D\u00e9bit\u00e9 " + std::to_string(-p.delta) + " j avant la facture";
  out.push_back({p.inWindow ? MatchStatus::Ok : MatchStatus::Warn, title,
                 std::string(p.inWindow ? "Dans" : "Hors de") + " la fen\u00eatre " + window_text(f.settings) + "."});
  // The threshold is tested along with the alias, so an alias below 0.6 still reads as a supplier
  // not recognised.
  if (p.similarity >= 0.6 && p.byAlias) {
    out.push_back({MatchStatus::Ok, "Fournisseur reconnu",
                   "R\u00e8gle retenue : \u00ab " + p.simWord + " \u00bb = " + supplier + "."});
  } else if (p.similarity >= 0.6) {
    out.push_back({MatchStatus::Ok, "Fournisseur reconnu", "\u00ab " + p.simWord + " \u00bb trouv\u00e9 dans le libell\u00e9."});
  } else {
    out.push_back({MatchStatus::Warn, "Fournisseur non reconnu",
                   "\u00ab " + supplier + " \u00bb n'appara\u00eet pas dans le libell\u00e9."});
  }
  if (r.manual) out.push_back(kManualReason);
  return out;
}

// A debit left without an invoice, unlinked by hand or found with none; a
// hint when its label is one that seldom has an invoice.
std::vector<Reason> unpaid_reasons(const MatchData& f, const Operation& op, const RefResult& r) {
  std::vector<Reason> out;
  if (r.unlinked) {
    out.push_back({MatchStatus::Bad, "Facture d\u00e9li\u00e9e \u00e0 la main",
                   "Cette op\u00e9ration ne sera plus rapproch\u00e9e automatiquement."});
  } else {
    const std::chrono::year_month_day ymd = op.date;
    char date[16];
    std::snprintf(date, sizeof date, "%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
    out.push_back({MatchStatus::Bad, "Aucune facture de " + format_amount(*op.debit),
                   "Ni \u00e0 ce montant, ni de " + window_text(f.settings) + " autour du " + date + "."});
  }
  // One hint at most, hence the break; its text does not depend on the word found. It is also
  // given to debits unlinked by hand.
  for (const char* word : {"URSSAF", "DGFIP", "IMPOT", "PRET", "COMMISSION", "FRAIS", "SALAIRE", "TRESOR PUBLIC",
                           "AGIOS", "COTIS"}) {
    if (op.label_norm.find(word) != std::string::npos) {
      out.push_back({MatchStatus::None, "Op\u00e9ration souvent sans facture",
                     "Marquez-la \u00ab pas de facture attendue \u00bb et retenez la r\u00e8gle."});
      break;
    }
  }
  return out;
}

// The French reasons of one result, case by case.
std::vector<Reason> reference_reasons(const MatchData& f, const Operation& op, const RefResult& r) {
  // Tested first, as these results carry no pairs and would otherwise read as debits without an
  // invoice. The presence of a pattern tells a rule from a decision.
  if (r.status == MatchStatus::None) {
    return {{MatchStatus::None, "Pas de facture attendue",
             r.rulePattern ? "R\u00e8gle retenue : libell\u00e9 contenant \u00ab " + *r.rulePattern + " \u00bb."
                           : "D\u00e9cision prise \u00e0 la main."}};
  }
  if (!r.pairs.empty() && r.group) return group_reasons(f, op, r);
  if (!r.pairs.empty()) return pair_reasons(f, r);
  return unpaid_reasons(f, op, r);
}

// Draws a session from the shared generator, so adding or removing a draw changes this session and
// those after it. The values are picked to collide: amounts a cent apart, one value written as 100
// and 100.00, labels close to supplier names, and sums that meet a debit.
MatchData random_session(std::mt19937_64& rng) {
  // Returns a copy, which is what allows it to be called on a temporary list. The list must not be
  // empty; the session has at least three invoices before any is picked.
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  const std::vector<const char*> amounts = {"100.00", "100.01", "99.99", "100", "50.00", "49.99", "40.00",
                                            "60.00", "60.01", "150.00", "200.00", "30.00", "70.00", "0.50"};
  const std::vector<const char*> suppliers = {"EDF",    "EDF SA", "SARL LA POSTE", "ORANGE BUSINESS SERVICES SA",
                                              "SAS",    "",       "Engie",         "Free SAS",
                                              "Plombier Martin", "ORANGE"};
  const std::vector<const char*> labels = {"PRLV SEPA EDF CLIENTS", "PRLV SEPA EDFCLIENTS", "CB LA POSTE 2026",
                                           "VIR ORANGE FACTURE",    "XORANGE",              "FREE MOBILE 12",
                                           "PRLV URSSAF IDF",       "CB PLOMBERIE MARTIN",  "ENGIE ECH 3",
                                           "INTERPRETE",            "ECHEANCE PRET 0042",   "CARTE 12/10"};
  // Every other session favours grouped payments: few suppliers, small invoices.
  const bool grouping = rng() % 2 == 0;
  const std::vector<const char*> small = {"30.00", "40.00", "50.00", "60.00", "60.01", "70.00", "99.99", "100.00"};
  const std::vector<const char*> debits = {"100.00", "150.00", "200.00", "100.01", "130.00"};
  const std::vector<const char*> few_suppliers = {"EDF", "Engie", "EDF SA", ""};
  const std::vector<const char*> few_labels = {"PRLV SEPA EDF CLIENTS", "ENGIE ECH 3", "CB EDF"};
  MatchData f;
  f.settings.before = static_cast<int64_t>(rng() % 4);
  f.settings.after = static_cast<int64_t>(rng() % 8);
  f.settings.tolerance = dec(pick(std::vector<const char*>{"0.01", "0.00", "0.02", "1", "0.010"}));
  f.settings.useRules = rng() % 4 != 0;
  const int n_ops = 3 + static_cast<int>(rng() % 10), n_invs = 3 + static_cast<int>(rng() % 12);
  for (int k = 0; k < n_invs; ++k) {
    // The eleventh invoice takes the id of the first, which exercises lookups by id. Numbers come
    // from 20 values or are left empty, so several invoices can share one.
    f.invs.push_back(invoice(nid("f", k % 11 == 10 ? 0 : k), oct(static_cast<int>(rng() % (grouping ? 50 : 30))),
                             grouping ? pick(few_suppliers) : pick(suppliers), grouping ? pick(small) : pick(amounts),
                             rng() % 5 == 0 ? "" : nid("N", static_cast<int>(rng() % 20))));
    // Now and then an amount past the integer shortcuts.
    if (rng() % 40 == 0) f.invs.back().amount = dec(rng() % 2 ? "10000000000000000000000" : "70000000000000000000000000000");
  }
  for (int k = 0; k < n_ops; ++k) {
    if (rng() % 6 == 0) {
      f.ops.push_back(credit_op(nid("o", k), oct(static_cast<int>(rng() % 40)), pick(labels), "10.00"));
    } else {
      f.ops.push_back(debit_op(nid("o", k), oct(static_cast<int>(rng() % (grouping ? 60 : 40))), grouping ? pick(few_labels) : pick(labels),
                               grouping ? pick(debits) : pick(amounts)));
    }
  }
  if (rng() % 2) f.rules.push_back(rule("r1", RuleKind::Alias, "Free Mobile", "Free SAS"));
  if (rng() % 3 == 0) f.rules.push_back(rule("r2", RuleKind::None, "Urssaf"));
  if (rng() % 8 == 0) f.rules.push_back(rule("r3", RuleKind::None, "PRET", "", rng() % 2 == 0));
  if (rng() % 4 == 0) f.rules.push_back(rule("r4", RuleKind::Alias, "CB", ""));
  // Decisions are stored by key, so operations with the same key share one and the last drawn
  // stands. The two picks of a double link may name the same invoice.
  for (const Operation& op : f.ops) {
    const unsigned r = static_cast<unsigned>(rng() % 12);
    if (r == 0) f.decisions[op.key] = Decision{Decision::Type::None, {}};
    if (r == 1) f.decisions[op.key] = Decision{Decision::Type::Unlink, {}};
    if (r == 2) f.link(op, {pick(f.invs).key});
    if (r == 3) f.link(op, {pick(f.invs).key, pick(f.invs).key});
  }
  return f;
}

// Runs each session through both the reference and the matcher, then compares results, reasons,
// taken invoices, counts and candidate lists. The fixed seed and the round in the messages let a
// failing session be found again.
TEST(Reference, RandomSessionsAgreeWithThePlainRules) {
  std::mt19937_64 rng(20261014);
  int compared = 0, weighted = 0, groups = 0;
  for (int round = 0; round < 4000; ++round) {
    const MatchData f = random_session(rng);
    const RefRun ref = reference(f);
    // Skipped before the matcher runs, as nothing is expected of such a session; the last checks
    // make sure enough others remain.
    if (ref.ambiguous) continue;
    ++compared;
    weighted += ref.weighted;
    const Reconciliation rec = f.run();
    ASSERT_EQ(rec.results.size(), ref.results.size()) << round;
    for (const OpResult& r : rec.results) {
      const RefResult& e = ref.results.at(r.opId);
      groups += e.group && !e.manual;
      RefResult got{r.status, r.pairs, r.group, r.manual, r.unlinked, r.ruleId, r.rulePattern};
      std::string a, b;
      // Pairs are compared as JSON text joined in order, so a different order fails as much as a
      // different value.
      for (const Candidate& c : e.pairs) write_json(a, c);
      for (const Candidate& c : got.pairs) write_json(b, c);
      ASSERT_EQ(b, a) << "round " << round << " " << r.opId;
      ASSERT_EQ(got.status, e.status) << "round " << round << " " << r.opId;
      ASSERT_EQ(std::tie(got.group, got.manual, got.unlinked, got.ruleId, got.rulePattern),
                std::tie(e.group, e.manual, e.unlinked, e.ruleId, e.rulePattern))
          << "round " << round << " " << r.opId;
      const Operation& op = *std::find_if(f.ops.begin(), f.ops.end(), [&](const Operation& o) { return o.id == r.opId; });
      ASSERT_EQ(r.reasons, reference_reasons(f, op, e)) << "round " << round << " " << r.opId;
    }
    ASSERT_EQ(rec.taken.size(), ref.taken.size()) << round;
    for (const auto& [inv, op] : ref.taken) ASSERT_EQ(*rec.taken.find(inv), op) << round;

    // The counts are rebuilt from the reference's results, not from those of the run, and credit
    // lines enter only the credits count.
    Counts counts;
    std::vector<std::string> unpaid;
    for (const Operation& op : f.ops) {
      if (!op.debit) {
        ++counts.credits;
        continue;
      }
      ++counts.debits;
      const MatchStatus st = ref.results.at(op.id).status;
      counts.ok += st == MatchStatus::Ok;
      counts.none += st == MatchStatus::None;
      if (st == MatchStatus::Warn) ++counts.warn, counts.warnAmount += *op.debit;
      if (st == MatchStatus::Bad) ++counts.bad, counts.badAmount += *op.debit;
    }
    for (const Invoice& inv : f.invs) {
      if (ref.taken.count(inv.id)) continue;
      unpaid.push_back(inv.id);
      ++counts.unpaid;
      counts.unpaidAmount += inv.amount;
    }
    if (counts.debits) {
      // The share of debits that are Ok or need no invoice, as a rounded percentage: 2 of 3 gives
      // 67. Without debits the default stays, which avoids a division by zero.
      counts.justifiedRate = static_cast<uint32_t>(
          std::llround(static_cast<double>(counts.ok + counts.none) / static_cast<double>(counts.debits) * 100.0));
    }
    ASSERT_EQ(rec.unpaid, unpaid) << round;
    ASSERT_EQ(rec.counts.serialize(), counts.serialize()) << round;

    // Candidate lists: score every record, keep by threshold or recognised
    // supplier within 45 days, best five by score in scan order.
    auto keep = [&](const Candidate& c, const Decimal& base) {
      // The amount may differ by 5 % of the base or by the tolerance, whichever is larger: 5.00 on
      // a base of 100.00, but 1 on a base of 10.00 with a tolerance of 1. A recognised supplier
      // lifts the amount limit, not the 45 days.
      const Decimal share = dec("0.05") * base;
      const Decimal threshold = share > f.settings.tolerance ? share : f.settings.tolerance;
      return (c.diff <= threshold || c.similarity >= 0.6) && abs64(c.delta) <= 45;
    };
    const matcher::MatchInput input = f.input();
    for (const Operation& op : f.ops) {
      std::vector<Candidate> kept;
      for (const Invoice& inv : f.invs) {
        Candidate c = matcher::score_pair(op, inv, f.settings, f.rules);
        // A credit line has a base of zero, so its threshold is the tolerance alone. Invoices
        // already taken are scored too, since the list has to say who holds them.
        if (keep(c, op.debit ? *op.debit : Decimal())) kept.push_back(c);
      }
      std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
      // The min keeps resize from padding a shorter list with empty candidates.
      kept.resize(std::min<size_t>(kept.size(), 5));
      const std::vector<InvoiceChoice> got = matcher::operation_candidates(op, input, rec);
      ASSERT_EQ(got.size(), kept.size()) << round << " " << op.id;
      // A credit line has no result, so none of its candidates may be marked as linked here.
      const auto own = ref.results.find(op.id);
      for (size_t k = 0; k < kept.size(); ++k) {
        std::string a, b;
        write_json(a, kept[k]);
        write_json(b, got[k].pair);
        ASSERT_EQ(b, a) << round << " " << op.id;
        bool linked = false;
        if (own != ref.results.end()) {
          for (const Candidate& p : own->second.pairs) linked = linked || p.invoiceId == kept[k].invoiceId;
        }
        const auto holder = ref.taken.find(kept[k].invoiceId);
        // An invoice held by this very operation shows as linked, not as taken; only another
        // holder is reported.
        const std::optional<std::string> taken_by =
            holder != ref.taken.end() && holder->second != op.id ? std::optional(holder->second) : std::nullopt;
        ASSERT_EQ(got[k].linkedHere, linked) << round << " " << op.id;
        ASSERT_EQ(got[k].takenBy, taken_by) << round << " " << op.id;
      }
    }
    for (const Invoice& inv : f.invs) {
      std::vector<std::pair<std::string, Candidate>> kept;
      for (const Operation& op : f.ops) {
        if (!op.debit) continue;
        Candidate c = matcher::score_pair(op, inv, f.settings, f.rules);
        // Seen from the invoice, the 5 % is taken on the invoice's amount and not on the debit's,
        // so a pair may be kept in one list and not in the other.
        if (keep(c, inv.amount)) kept.emplace_back(op.id, c);
      }
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
      kept.resize(std::min<size_t>(kept.size(), 5));
      const std::vector<OperationChoice> got = matcher::invoice_candidates(inv, input);
      ASSERT_EQ(got.size(), kept.size()) << round << " " << inv.id;
      for (size_t k = 0; k < kept.size(); ++k) {
        std::string a, b;
        write_json(a, kept[k].second);
        write_json(b, got[k].pair);
        ASSERT_EQ(got[k].opId, kept[k].first) << round << " " << inv.id;
        ASSERT_EQ(b, a) << round << " " << inv.id;
      }
    }
  }
  // The sessions reach every stage often enough to mean something.
  EXPECT_GT(compared, 3000);
  // Counts components solved by enumeration, while the next line counts debits paid by an
  // automatic group. A change to the generator that starves either stage fails here instead of
  // passing unnoticed.
  EXPECT_GT(weighted, 300);
  EXPECT_GT(groups, 300);
}

}  // namespace
}  // namespace tallo::test
