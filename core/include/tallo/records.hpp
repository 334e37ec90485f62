#pragma once
// The records shared by every module, with their JSON forms.
//
// Writers append compact JSON to an output text (keys in field order, absent
// optionals as null). Readers take JSON text or a parsed value and throw
// json::Error; callers decide the fallback or turn it into CoreError::Json.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallo/decimal.hpp"
#include "tallo/error.hpp"
#include "tallo/json.hpp"
#include "tallo/label.hpp"

namespace tallo {

// ---------------------------------------------------------------- dates
using Date = std::chrono::year_month_day;

std::string format_iso_date(Date d);                       // "YYYY-MM-DD"
std::optional<Date> parse_iso_date(std::string_view text);  // exact "YYYY-MM-DD", existing date
int64_t days_between(Date later, Date earlier);              // later − earlier, in days
void write_date(std::string& out, Date d);                   // as a JSON string

// ---------------------------------------------------------------- settings, mappings, period
struct Settings {
  int64_t before = 0;
  int64_t after = 4;
  Decimal tolerance = *Decimal::parse("0.01");
  bool useRules = true;

  static Settings defaults() { return {}; }
  static Settings deserialize(std::string_view text);  // JSON text (duplicates refused)
  static Settings from_node(const json::Node& n);
  std::string serialize() const;
  bool operator==(const Settings&) const = default;
};
void write_settings_field(std::string& out, const Settings& s, bool& first);  // "settings":{...}
void write_json(std::string& out, const Settings& s);

using Column = std::optional<uint64_t>;

struct StatementMapping {
  uint64_t headerRow = 0;
  Column date, label, debit, credit, amount;

  // Database column: none for SQL NULL or unreadable text.
  static std::optional<StatementMapping> deserialize(const std::optional<std::string>& text);
  static StatementMapping from_value(const json::Value& v);      // throws json::Error
  static StatementMapping from_node(const json::Node& n);
  std::string serialize() const;     // compact, field order
  json::Value to_value() const;      // object, keys in byte order
  bool operator==(const StatementMapping&) const = default;
};
void write_json(std::string& out, const StatementMapping& m);
void write_statement_mapping_field(std::string& out, const std::optional<StatementMapping>& m, bool& first);

struct InvoiceMapping {
  uint64_t headerRow = 0;
  Column date, supplier, amount, num;

  static InvoiceMapping deserialize(const json::Value& v);  // throws json::Error
  static InvoiceMapping from_node(const json::Node& n);
  json::Value serialize() const;  // object, keys in byte order
  bool operator==(const InvoiceMapping&) const = default;
};
void write_json(std::string& out, const InvoiceMapping& m);  // compact, field order
void write_invoice_mapping_field(std::string& out, const std::optional<InvoiceMapping>& m, bool& first);

struct Period {
  Date from{};
  Date to{};
  std::string label;

  // Database column: none for SQL NULL, "null" or unreadable text.
  static std::optional<Period> deserialize(const std::optional<std::string>& text);
  static Period from_node(const json::Node& n);  // throws json::Error
  std::string serialize() const;
  bool operator==(const Period&) const = default;
};
void write_json(std::string& out, const Period& p);
void write_period_field(std::string& out, const std::optional<Period>& p, bool& first);

struct StatementSpec {
  std::string path;
  StatementMapping mapping;
  static StatementSpec from_node(const json::Node& n);  // throws json::Error
};
struct InvoicesSpec {
  std::string path;
  InvoiceMapping mapping;
  static InvoicesSpec from_node(const json::Node& n);  // throws json::Error
};

enum class FileKind { Statement, Invoices };
FileKind file_kind_from_value(const json::Value& v);  // throws json::Error
std::string_view to_string(FileKind k);                // "statement" / "invoices"

// ---------------------------------------------------------------- operations, invoices, session
std::string_view to_string(OpKind k);  // variant name
// Stored kind text: a JSON string of a variant name, or {"Name":null}. Throws json::Error.
OpKind op_kind_deserialize(std::string_view text);
void write_json(std::string& out, OpKind k);

struct Operation {
  std::string id;
  uint64_t row = 0;
  Date date{};
  std::string label;
  std::string label_norm;
  std::string clean;
  OpKind kind = OpKind::Operation;
  std::optional<Decimal> debit;
  std::optional<Decimal> credit;
  std::string key;
  std::vector<std::string> raw;
};

struct Invoice {
  std::string id;
  uint64_t row = 0;
  std::string num;
  Date date{};
  std::string supplier;
  std::string supplier_norm;
  Decimal amount;
  std::string key;
};

// Amount text inside keys: absolute value, trailing fraction zeros dropped.
std::string key_amount_text(const Decimal& d);
std::string operation_key(Date date, std::string_view label_norm, const std::optional<Decimal>& debit,
                          const std::optional<Decimal>& credit);
std::string invoice_key(std::string_view num, Date date, std::string_view supplier_norm, const Decimal& amount);

void write_json(std::string& out, const Operation& op);
void write_json(std::string& out, const Invoice& inv);
void serialize_operations_field(std::string& out, const std::vector<Operation>& ops, bool& first);
void serialize_invoices_field(std::string& out, const std::vector<Invoice>& invs, bool& first);
// Preview samples: generic values (keys therefore in ascending byte order).
json::Value sample_value(const Operation& op);
json::Value sample_value(const Invoice& inv);
void serialize_sample_field(std::string& out, const std::vector<json::Value>& sample, bool& first);

// A JSON array of strings; none for absent text or anything else.
std::optional<std::vector<std::string>> read_json_list(const std::optional<std::string>& text);

struct Session {
  std::string id;
  std::string title;
  std::string bank;
  std::string createdAt;
  std::string statementName;
  std::string invoicesName;
  Settings settings;
  std::optional<Period> period;
  bool sample = false;
  std::vector<std::string> headers;            // JSON "statementHeaders"
  std::optional<StatementMapping> mapping;     // JSON "statementMapping"
  std::vector<Operation> operations;
  std::vector<Invoice> invoices;

  Session clone() const { return *this; }
};
void write_json(std::string& out, const Session& s);

// ---------------------------------------------------------------- match results
enum class MatchStatus { Ok, Warn, Bad, None };
std::string_view to_string(MatchStatus s);  // "ok", "warn", "bad", "none"

struct Candidate {
  std::string invoiceId;
  int64_t delta = 0;
  bool inWindow = false;
  double similarity = 0;
  std::string simWord;
  bool byAlias = false;
  Decimal diff;
  bool amountOk = false;
  double score = 0;
  bool operator==(const Candidate&) const = default;
};

struct Reason {
  MatchStatus kind = MatchStatus::Ok;
  std::string title;
  std::string detail;
  bool operator==(const Reason&) const = default;
};

struct OpResult {
  std::string opId;
  MatchStatus status = MatchStatus::Bad;
  std::vector<Candidate> pairs;
  bool group = false;
  bool manual = false;
  std::optional<std::string> ruleId;
  std::optional<std::string> rulePattern;
  bool unlinked = false;
  std::vector<Reason> reasons;
  bool operator==(const OpResult&) const = default;
};

struct Counts {
  uint64_t debits = 0, credits = 0, ok = 0, warn = 0, bad = 0, none = 0;
  Decimal warnAmount, badAmount;
  uint64_t unpaid = 0;
  Decimal unpaidAmount;
  uint32_t justifiedRate = 0;

  static Counts deserialize(std::string_view text);  // throws json::Error
  std::string serialize() const;
  bool operator==(const Counts&) const = default;
};

// Invoice id → operation id, kept (and written) in insertion order.
class TakenMap {
 public:
  const std::string* find(const std::string& invoice_id) const;
  bool contains(const std::string& invoice_id) const { return find(invoice_id) != nullptr; }
  // Inserts or replaces.
  void set(const std::string& invoice_id, const std::string& op_id);
  void reserve(size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

struct Reconciliation {
  std::vector<OpResult> results;
  std::vector<std::string> unpaid;
  TakenMap taken;
  Counts counts;

  std::string serialize() const;
};

struct InvoiceChoice {
  Candidate pair;
  bool linkedHere = false;
  std::optional<std::string> takenBy;
};
struct OperationChoice {
  std::string opId;
  Candidate pair;
};

void write_json(std::string& out, const Candidate& c);
void write_json(std::string& out, const Reason& r);
void write_json(std::string& out, const OpResult& r);
void write_json(std::string& out, const Counts& c);
void write_json(std::string& out, const Reconciliation& r);
// Without `with_reasons`, each result leaves out its reasons: they are most of
// a large result's text and only a detail sheet reads them, so a caller may
// send them apart, after the rest (write_reasons).
void write_json(std::string& out, const Reconciliation& r, bool with_reasons);
// The reasons of results [from, to) (to bounded by their count), as a JSON
// array holding each result's list of reasons.
void write_reasons(std::string& out, const Reconciliation& r, size_t from, size_t to);
void write_json(std::string& out, const InvoiceChoice& c);
void write_json(std::string& out, const OperationChoice& c);
void write_json(std::string& out, const std::vector<InvoiceChoice>& list);
void write_json(std::string& out, const std::vector<OperationChoice>& list);

// ---------------------------------------------------------------- decisions
struct Decision {
  enum class Type { Link, None, Unlink };
  Type type = Type::None;
  std::vector<std::string> invoices;  // Link only

  static Decision deserialize(std::string_view text);      // throws json::Error
  static Decision from_node(const json::Node& n);
  std::string serialize() const;
  bool operator==(const Decision&) const = default;
};

// ---------------------------------------------------------------- rules, views, profiles
enum class RuleKind { None, Alias };
std::string_view to_string(RuleKind k);          // "none" / "alias"
RuleKind rule_kind_from_node(const json::Node& n);   // throws json::Error
RuleKind rule_kind_deserialize(const json::Value& v);

struct Rule {
  std::string id;
  RuleKind kind = RuleKind::None;
  std::string pattern;
  std::string supplier;
  std::string createdAt;
  std::string updatedAt;
  bool deleted = false;

  static Rule from_node(const json::Node& n);
  bool operator==(const Rule&) const = default;
};

struct View {
  std::string id;
  std::string name;
  json::Value filters;
  json::Value sort;
  std::string updatedAt;
  bool deleted = false;

  static View from_node(const json::Node& n);
};
bool operator==(const View& a, const View& b);  // JSON values by json::equal

struct Profile {
  std::string fingerprint;
  std::string bank;
  json::Value mapping;
  std::string updatedAt;
  bool deleted = false;

  static Profile from_node(const json::Node& n);
};
bool operator==(const Profile& a, const Profile& b);

void write_json(std::string& out, const Rule& r);
void write_json(std::string& out, const View& v);
void write_json(std::string& out, const Profile& p);
// "rules":[...] as the page reads it: each rule in its JSON form with one
// key more, "seed", whether `seed` takes it for the rule every database
// starts with as its user left it (a rule no one retained on a day). Only
// the page's answers carry that key: the shared and exported files keep the
// form colleagues' versions read.
void serialize_rules_field(std::string& out, const std::vector<Rule>& rules, bool& first,
                           bool (*seed)(const Rule&));
void write_json(std::string& out, const std::vector<Rule>& rules);
void write_json(std::string& out, const std::vector<View>& views);

// ---------------------------------------------------------------- shared data
struct SharedData {
  uint32_t version = 1;
  std::string updatedAt;
  std::vector<Rule> rules;
  std::vector<View> views;
  std::vector<Profile> profiles;

  // Bytes of a whole file. Throws json::Error.
  static SharedData deserialize(std::string_view bytes);
  // Same, the bytes read piece by piece from `source`.
  static SharedData deserialize(const json::TextSource& source);
  // The indented form of the shared rules file and the rules export.
  void serialize(std::string& out) const;
  // Same, `flush` handed the text after each record of a list: it may write
  // it out and clear it, so that the whole text never stands in memory.
  using Flush = std::function<void(std::string& text)>;
  void serialize(std::string& out, const Flush& flush) const;
};

// A rules file (the shared folder's or one imported) that SharedData could
// not read, as the user is told: CoreError::Json, in French, naming the
// line and column of a file that is no JSON, or the field and record of a
// JSON file that holds no rules document.
CoreError rules_file_error(const json::Error& e);

struct SyncReport {
  std::string file;
  uint64_t rules = 0, views = 0, profiles = 0, received = 0;
  std::string syncedAt;
};
void write_json(std::string& out, const SyncReport& r);

}  // namespace tallo
