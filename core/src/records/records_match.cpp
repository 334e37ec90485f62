// Match result records.
#include "tallo/records.hpp"

#include <algorithm>

namespace tallo {

std::string_view to_string(MatchStatus s) {
  switch (s) {
    case MatchStatus::Ok: return "ok";
    case MatchStatus::Warn: return "warn";
    case MatchStatus::Bad: return "bad";
    case MatchStatus::None: return "none";
  }
  return "none";
}

namespace {

void write_u64(std::string& out, uint64_t v) { out += std::to_string(v); }

// An unset value becomes null, while a set but empty string is still written as a string, so a
// reader can tell the two apart.
void write_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s)
    json::write_string(out, *s);
  else
    out += "null";
}

// The write_json call is resolved for each element type, so a type can go through here once it has
// a two-argument write_json overload. An empty list gives [].
template <class T>
void write_array(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

}  // namespace

// ---------------------------------------------------------------- TakenMap

const std::string* TakenMap::find(const std::string& invoice_id) const {
  // index_ holds positions in entries_, not the values themselves, so the two must change
  // together. A missing invoice gives a null pointer. A found one gives a pointer into entries_,
  // whose text changes if set is later called for the same invoice.
  auto it = index_.find(invoice_id);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TakenMap::set(const std::string& invoice_id, const std::string& op_id) {
  // entries_.size() is the slot the new pair is about to take, so the index entry is right only
  // because emplace_back follows at once. A known invoice keeps its place and only its operation
  // changes: setting A to 1, B to 2, then A to 3 leaves A:3, B:2 in that order.
  auto [it, inserted] = index_.try_emplace(invoice_id, entries_.size());
  if (inserted)
    entries_.emplace_back(invoice_id, op_id);
  else
    entries_[it->second].second = op_id;
}

// ---------------------------------------------------------------- writers

void write_json(std::string& out, const Candidate& c) {
  // One flag serves all the keys of this object. Each object written needs its own, starting at
  // true.
  bool first = true;
  out += '{';
  json::write_key(out, "invoiceId", first);
  json::write_string(out, c.invoiceId);
  json::write_key(out, "delta", first);
  out += std::to_string(c.delta);
  json::write_key(out, "inWindow", first);
  json::write_bool(out, c.inWindow);
  json::write_key(out, "similarity", first);
  json::write_double(out, c.similarity);
  json::write_key(out, "simWord", first);
  json::write_string(out, c.simWord);
  json::write_key(out, "byAlias", first);
  json::write_bool(out, c.byAlias);
  json::write_key(out, "diff", first);
  // diff goes through the decimal writer, whereas similarity and score are doubles and use the
  // double writer.
  json::write_decimal(out, c.diff);
  json::write_key(out, "amountOk", first);
  json::write_bool(out, c.amountOk);
  json::write_key(out, "score", first);
  json::write_double(out, c.score);
  out += '}';
}

void write_json(std::string& out, const Reason& r) {
  bool first = true;
  out += '{';
  json::write_key(out, "kind", first);
  json::write_string(out, to_string(r.kind));
  json::write_key(out, "title", first);
  json::write_string(out, r.title);
  json::write_key(out, "detail", first);
  json::write_string(out, r.detail);
  out += '}';
}

namespace {

// Shared by the single-result writer, which asks for the reasons, and by the Reconciliation
// writer, which passes on its caller's choice.
void write_result(std::string& out, const OpResult& r, bool with_reasons) {
  bool first = true;
  out += '{';
  json::write_key(out, "opId", first);
  json::write_string(out, r.opId);
  json::write_key(out, "status", first);
  json::write_string(out, to_string(r.status));
  json::write_key(out, "pairs", first);
  write_array(out, r.pairs);
  json::write_key(out, "group", first);
  json::write_bool(out, r.group);
  json::write_key(out, "manual", first);
  json::write_bool(out, r.manual);
  json::write_key(out, "ruleId", first);
  write_optional_string(out, r.ruleId);
  json::write_key(out, "rulePattern", first);
  write_optional_string(out, r.rulePattern);
  json::write_key(out, "unlinked", first);
  json::write_bool(out, r.unlinked);
  // Without reasons the member is left out altogether rather than written as an empty array, so a
  // reader can tell "not sent" from "none". write_reasons can give the omitted lists separately.
  if (with_reasons) {
    json::write_key(out, "reasons", first);
    write_array(out, r.reasons);
  }
  out += '}';
}

}  // namespace

void write_json(std::string& out, const OpResult& r) { write_result(out, r, true); }

// The member names here are the ones Counts::deserialize requires; a renamed or dropped member
// would make the text unreadable to it.
void write_json(std::string& out, const Counts& c) {
  bool first = true;
  out += '{';
  json::write_key(out, "debits", first);
  write_u64(out, c.debits);
  json::write_key(out, "credits", first);
  write_u64(out, c.credits);
  json::write_key(out, "ok", first);
  write_u64(out, c.ok);
  json::write_key(out, "warn", first);
  write_u64(out, c.warn);
  json::write_key(out, "bad", first);
  write_u64(out, c.bad);
  json::write_key(out, "none", first);
  write_u64(out, c.none);
  json::write_key(out, "warnAmount", first);
  json::write_decimal(out, c.warnAmount);
  json::write_key(out, "badAmount", first);
  json::write_decimal(out, c.badAmount);
  json::write_key(out, "unpaid", first);
  write_u64(out, c.unpaid);
  json::write_key(out, "unpaidAmount", first);
  json::write_decimal(out, c.unpaidAmount);
  json::write_key(out, "justifiedRate", first);
  write_u64(out, c.justifiedRate);
  out += '}';
}

// The short form includes the reasons, and so does Reconciliation::serialize, which calls it.
void write_json(std::string& out, const Reconciliation& r) { write_json(out, r, true); }

void write_json(std::string& out, const Reconciliation& r, bool with_reasons) {
  bool first = true;
  out += '{';
  json::write_key(out, "results", first);
  out += '[';
  // This loop calls write_result itself because the flag has to reach each result; write_array
  // would go through the two-argument write_json, which writes the reasons every time.
  for (size_t i = 0; i < r.results.size(); ++i) {
    if (i) out += ',';
    write_result(out, r.results[i], with_reasons);
  }
  out += ']';
  json::write_key(out, "unpaid", first);
  out += '[';
  for (size_t i = 0; i < r.unpaid.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, r.unpaid[i]);
  }
  out += ']';
  json::write_key(out, "taken", first);
  out += '{';
  // The "taken" object is nested and needs its own flag: the outer one has already been used for
  // "results" and "unpaid", so it no longer marks a first member.
  bool first_taken = true;
  for (const auto& [invoice, op] : r.taken.entries()) {  // insertion order
    json::write_key(out, invoice, first_taken);
    json::write_string(out, op);
  }
  out += '}';
  json::write_key(out, "counts", first);
  write_json(out, r.counts);
  out += '}';
}

// Writes one inner array per result of the half-open range from..to, so inner array k belongs to
// result from + k. A result with no reasons still gives [], which keeps the positions aligned.
void write_reasons(std::string& out, const Reconciliation& r, size_t from, size_t to) {
  // Clamping lets a caller ask past the end: with 5 results, from 3 and to 10 give two inner
  // arrays. If from is already at or past the end, the loop does not run and the output is [].
  to = std::min(to, r.results.size());
  out += '[';
  for (size_t i = from; i < to; ++i) {
    // The comparison is with from, not 0; otherwise a range starting later would open with a
    // comma.
    if (i > from) out += ',';
    write_array(out, r.results[i].reasons);
  }
  out += ']';
}

std::string Reconciliation::serialize() const {
  std::string out;
  write_json(out, *this);
  return out;
}

void write_json(std::string& out, const InvoiceChoice& c) {
  bool first = true;
  out += '{';
  json::write_key(out, "pair", first);
  write_json(out, c.pair);
  json::write_key(out, "linkedHere", first);
  json::write_bool(out, c.linkedHere);
  json::write_key(out, "takenBy", first);
  // null here means that takenBy is unset; the member itself is still written.
  write_optional_string(out, c.takenBy);
  out += '}';
}

void write_json(std::string& out, const OperationChoice& c) {
  bool first = true;
  out += '{';
  json::write_key(out, "opId", first);
  json::write_string(out, c.opId);
  json::write_key(out, "pair", first);
  write_json(out, c.pair);
  out += '}';
}

// These overloads open the list writer, which is private to this file, to other sources; each
// element then goes through its own write_json above.
void write_json(std::string& out, const std::vector<InvoiceChoice>& list) { write_array(out, list); }
void write_json(std::string& out, const std::vector<OperationChoice>& list) { write_array(out, list); }

// ---------------------------------------------------------------- Counts reading

Counts Counts::deserialize(std::string_view text) {
  json::Node n = json::parse(text);
  // The order of this list gives the field numbers used with r.required below: 0 is "debits", 10
  // is "justifiedRate". Inserting or moving a name means renumbering the reads as well.
  json::RecordReader r(n, "Counts",
                       {"debits", "credits", "ok", "warn", "bad", "none", "warnAmount", "badAmount", "unpaid",
                        "unpaidAmount", "justifiedRate"},
                       11, 11);
  Counts c;
  c.debits = json::read_u64(r.required(0), "debits");
  c.credits = json::read_u64(r.required(1), "credits");
  c.ok = json::read_u64(r.required(2), "ok");
  c.warn = json::read_u64(r.required(3), "warn");
  c.bad = json::read_u64(r.required(4), "bad");
  c.none = json::read_u64(r.required(5), "none");
  c.warnAmount = json::read_decimal(r.required(6), "warnAmount");
  c.badAmount = json::read_decimal(r.required(7), "badAmount");
  c.unpaid = json::read_u64(r.required(8), "unpaid");
  c.unpaidAmount = json::read_decimal(r.required(9), "unpaidAmount");
  // The rate is read as a 32-bit value, unlike the other whole-number counts, which are read as
  // 64-bit. The amounts are read as decimals, matching write_decimal on the way out.
  c.justifiedRate = json::read_u32(r.required(10), "justifiedRate");
  return c;
}

std::string Counts::serialize() const {
  std::string out;
  write_json(out, *this);
  return out;
}

}  // namespace tallo
