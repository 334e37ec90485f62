// Settings, column mappings, period, session-creation specs and FileKind.
#include "tallo/records.hpp"

namespace tallo {

namespace {

// Converts settings, column mappings, periods and file specs between JSON and C++ records. Reading
// runs from text or a json::Value to a json::Node, then through a from_node, which picks fields
// out of a RecordReader by index. Writing appends to a caller's string through the write_json
// overloads, which the serialize methods returning text share through json_text. The mappings can
// also be built as json::Value trees, so their keys are spelled out in several places that have to
// agree. The write_..._field functions add one record as a member of an object the caller has
// already opened.
void write_u64(std::string& out, uint64_t v) { out += std::to_string(v); }
void write_i64(std::string& out, int64_t v) { out += std::to_string(v); }

// The test is for presence, not value: column 0 is written as 0, and only a missing column becomes
// null.
void write_column(std::string& out, const Column& c) {
  if (c)
    write_u64(out, *c);
  else
    out += "null";
}

// A null pointer from the reader means no column. A value that is there has to read as an unsigned
// number, and `name` serves for the error message.
Column read_column(const json::RecordReader& r, size_t field, std::string_view name) {
  const json::Node* n = r.optional(field);
  if (!n) return std::nullopt;
  return json::read_u64(*n, name);
}

// Both branches are spelled as json::Value so that the conditional has a single type. As in
// write_column, column 0 stays the number 0 and does not turn into null.
json::Value column_value(const Column& c) {
  return c ? json::Value(static_cast<json::Value::number_unsigned_t>(*c)) : json::Value(nullptr);
}

Date read_date(const json::Node& n, std::string_view what) {
  const std::string& text = json::read_string(n, what);
  auto d = parse_iso_date(text);
  // Only the first 40 bytes of the text are quoted, so a long string cannot swell the message.
  if (!d)
    throw json::Error("invalid value: string \"" + text.substr(0, 40) + "\", expected a date YYYY-MM-DD for `" +
                      std::string(what) + "`");
  return *d;
}

// A stored record, or none when there is no text or it does not read.
template <class T>
std::optional<T> parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    // Parsing and field reading share the try block, so broken JSON and valid JSON with the wrong
    // fields end the same way.
    return T::from_node(json::parse(*text));
  } catch (const json::Error&) {
    // Only json::Error becomes none; other exceptions, such as std::bad_alloc, still reach the
    // caller. The caller cannot tell unreadable text from absent text.
    return std::nullopt;
  }
}

// The write_json overload is chosen by the type of `record` when the template is instantiated,
// which is why the overloads can be defined further down.
template <class T>
std::string json_text(const T& record) {
  std::string out;
  write_json(out, record);
  return out;
}

// "key":{...}, or "key":null when there is no record.
template <class T>
void write_optional_field(std::string& out, std::string_view key, const std::optional<T>& record, bool& first) {
  // The key goes out before the record is tested, so an absent record still leaves its key with
  // null. `first` belongs to the caller's object and carries on to its next field.
  json::write_key(out, key, first);
  if (record)
    write_json(out, *record);
  else
    out += "null";
}

}  // namespace

// ---------------------------------------------------------------- Settings

Settings Settings::from_node(const json::Node& n) {
  // The numbers given to r.required below are positions in this list of names; reordering the list
  // means renumbering the reads.
  json::RecordReader r(n, "Settings", {"before", "after", "tolerance", "useRules"}, 4, 4);
  Settings s;
  s.before = json::read_i64(r.required(0), "before");
  s.after = json::read_i64(r.required(1), "after");
  s.tolerance = json::read_decimal(r.required(2), "tolerance");
  s.useRules = json::read_bool(r.required(3), "useRules");
  return s;
}

// Nothing is caught here, so a json::Error reaches the caller, unlike
// StatementMapping::deserialize and Period::deserialize, which return none.
Settings Settings::deserialize(std::string_view text) { return from_node(json::parse(text)); }

void write_json(std::string& out, const Settings& s) {
  bool first = true;
  out += '{';
  json::write_key(out, "before", first);
  write_i64(out, s.before);
  json::write_key(out, "after", first);
  write_i64(out, s.after);
  json::write_key(out, "tolerance", first);
  json::write_decimal(out, s.tolerance);
  json::write_key(out, "useRules", first);
  json::write_bool(out, s.useRules);
  out += '}';
}

std::string Settings::serialize() const { return json_text(*this); }

void write_settings_field(std::string& out, const Settings& s, bool& first) {
  json::write_key(out, "settings", first);
  write_json(out, s);
}

// ---------------------------------------------------------------- StatementMapping

StatementMapping StatementMapping::from_node(const json::Node& n) {
  // Only headerRow is read as required; the five columns go through read_column and may each be
  // missing.
  json::RecordReader r(n, "StatementMapping", {"headerRow", "date", "label", "debit", "credit", "amount"}, 6, 6);
  StatementMapping m;
  m.headerRow = json::read_u64(r.required(0), "headerRow");
  m.date = read_column(r, 1, "date");
  m.label = read_column(r, 2, "label");
  m.debit = read_column(r, 3, "debit");
  m.credit = read_column(r, 4, "credit");
  m.amount = read_column(r, 5, "amount");
  return m;
}

StatementMapping StatementMapping::from_value(const json::Value& v) { return from_node(json::to_node(v)); }

std::optional<StatementMapping> StatementMapping::deserialize(const std::optional<std::string>& text) {
  return parse_optional<StatementMapping>(text);
}

void write_json(std::string& out, const StatementMapping& m) {
  bool first = true;
  out += '{';
  json::write_key(out, "headerRow", first);
  write_u64(out, m.headerRow);
  json::write_key(out, "date", first);
  write_column(out, m.date);
  json::write_key(out, "label", first);
  write_column(out, m.label);
  json::write_key(out, "debit", first);
  write_column(out, m.debit);
  json::write_key(out, "credit", first);
  write_column(out, m.credit);
  json::write_key(out, "amount", first);
  write_column(out, m.amount);
  out += '}';
}

std::string StatementMapping::serialize() const { return json_text(*this); }

// The tree counterpart of write_json, with the same keys. With headerRow 2, date in column 0 and
// no debit, it holds headerRow 2, date 0 and debit null. A new field has to be added here, in
// write_json and in from_node.
json::Value StatementMapping::to_value() const {
  json::Value v = json::Value::object();
  v["headerRow"] = static_cast<json::Value::number_unsigned_t>(headerRow);
  v["date"] = column_value(date);
  v["label"] = column_value(label);
  v["debit"] = column_value(debit);
  v["credit"] = column_value(credit);
  v["amount"] = column_value(amount);
  return v;
}

void write_statement_mapping_field(std::string& out, const std::optional<StatementMapping>& m, bool& first) {
  write_optional_field(out, "statementMapping", m, first);
}

// ---------------------------------------------------------------- InvoiceMapping

InvoiceMapping InvoiceMapping::from_node(const json::Node& n) {
  json::RecordReader r(n, "InvoiceMapping", {"headerRow", "date", "supplier", "amount", "num"}, 5, 5);
  InvoiceMapping m;
  m.headerRow = json::read_u64(r.required(0), "headerRow");
  m.date = read_column(r, 1, "date");
  m.supplier = read_column(r, 2, "supplier");
  m.amount = read_column(r, 3, "amount");
  m.num = read_column(r, 4, "num");
  return m;
}

// Takes a JSON value, not text, and lets json::Error through, unlike the StatementMapping method
// of the same name.
InvoiceMapping InvoiceMapping::deserialize(const json::Value& v) { return from_node(json::to_node(v)); }

// Returns a json::Value tree, where the other serialize methods here return text; write_json below
// produces the text form.
json::Value InvoiceMapping::serialize() const {
  json::Value v = json::Value::object();
  v["headerRow"] = static_cast<json::Value::number_unsigned_t>(headerRow);
  v["date"] = column_value(date);
  v["supplier"] = column_value(supplier);
  v["amount"] = column_value(amount);
  v["num"] = column_value(num);
  return v;
}

void write_json(std::string& out, const InvoiceMapping& m) {
  bool first = true;
  out += '{';
  json::write_key(out, "headerRow", first);
  write_u64(out, m.headerRow);
  json::write_key(out, "date", first);
  write_column(out, m.date);
  json::write_key(out, "supplier", first);
  write_column(out, m.supplier);
  json::write_key(out, "amount", first);
  write_column(out, m.amount);
  json::write_key(out, "num", first);
  write_column(out, m.num);
  out += '}';
}

void write_invoice_mapping_field(std::string& out, const std::optional<InvoiceMapping>& m, bool& first) {
  write_optional_field(out, "invoiceMapping", m, first);
}

// ---------------------------------------------------------------- Period

Period Period::from_node(const json::Node& n) {
  json::RecordReader r(n, "Period", {"from", "to", "label"}, 3, 3);
  Period p;
  p.from = read_date(r.required(0), "from");
  p.to = read_date(r.required(1), "to");
  p.label = json::read_string(r.required(2), "label");
  return p;
}

std::optional<Period> Period::deserialize(const std::optional<std::string>& text) {
  return parse_optional<Period>(text);
}

void write_json(std::string& out, const Period& p) {
  bool first = true;
  out += '{';
  json::write_key(out, "from", first);
  write_date(out, p.from);
  json::write_key(out, "to", first);
  write_date(out, p.to);
  json::write_key(out, "label", first);
  json::write_string(out, p.label);
  out += '}';
}

std::string Period::serialize() const { return json_text(*this); }

void write_period_field(std::string& out, const std::optional<Period>& p, bool& first) {
  write_optional_field(out, "period", p, first);
}

// ---------------------------------------------------------------- session-creation specs

StatementSpec StatementSpec::from_node(const json::Node& n) {
  json::RecordReader r(n, "StatementSpec", {"path", "mapping"}, 2, 2);
  StatementSpec s;
  s.path = json::read_string(r.required(0), "path");
  // The nested mapping is read by its own from_node, so an error inside it makes the whole spec
  // fail.
  s.mapping = StatementMapping::from_node(r.required(1));
  return s;
}

InvoicesSpec InvoicesSpec::from_node(const json::Node& n) {
  json::RecordReader r(n, "InvoicesSpec", {"path", "mapping"}, 2, 2);
  InvoicesSpec s;
  s.path = json::read_string(r.required(0), "path");
  s.mapping = InvoiceMapping::from_node(r.required(1));
  return s;
}

// ---------------------------------------------------------------- FileKind

namespace {

// The match is exact and case-sensitive: "Statement" throws.
FileKind file_kind_from_name(std::string_view name) {
  if (name == "statement") return FileKind::Statement;
  if (name == "invoices") return FileKind::Invoices;
  throw json::Error("unknown variant `" + std::string(name.substr(0, 60)) +
                    "`, expected `statement` or `invoices`");
}

}  // namespace

// Accepts either a plain name or an object with that name as its only key and null as its value:
// "invoices" and {"invoices": null} both give FileKind::Invoices.
FileKind file_kind_from_value(const json::Value& v) {
  if (v.is_string()) return file_kind_from_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // Checked before begin() is used, since an empty object has no first member to look at.
    if (v.size() != 1) throw json::Error("invalid type: map, expected a single variant name of FileKind");
    FileKind k = file_kind_from_name(v.begin().key());
    // The name has been checked by now, so {"other": 1} is reported as an unknown variant, while
    // {"statement": 1} fails here.
    if (!v.begin().value().is_null())
      throw json::Error(std::string("invalid type: ") + v.begin().value().type_name() + ", expected unit variant");
    return k;
  }
  throw json::Error(std::string("invalid type: ") + v.type_name() + ", expected FileKind");
}

// Anything but Statement comes out as "invoices", so a new kind needs its own case here as well as
// in file_kind_from_name, whose spellings these must match.
std::string_view to_string(FileKind k) { return k == FileKind::Statement ? "statement" : "invoices"; }

}  // namespace tallo
