// Rules, views and profiles.
#include "records_rules_internal.hpp"
#include "tallo/records.hpp"
#include "tallo/utf8.hpp"

namespace tallo {

namespace {

// The level matters only for the indented layout; the compact writer takes none.
void write_generic(std::string& out, const json::Value& v, int level, bool pretty) {
  if (pretty)
    json::write_value_indented(out, v, level);
  else
    json::write_value(out, v);
}

// A value the record holds without reading it (a view's filters and sort, a
// profile's mapping). A key given twice in it is refused like any other
// repeated key: held as a generic value, it would keep the last copy alone.
json::Value held_value(const json::Node& n, std::string_view field) {
  // The repeated key goes both into the message and into the structured part of the error, while
  // field tells which member held it, as in: duplicate field `a` in `filters`.
  if (const std::string* twice = json::repeated_key(n))
    throw json::Error("duplicate field `" + *twice + "` in `" + std::string(field) + "`",
                      {json::Error::Problem::DuplicateField, *twice, {}, 0, {}, {}});
  return json::to_value(n);
}

}  // namespace

namespace detail {

namespace {

// Leaves the object open: the caller must call end(). This lets serialize_rules_field add one more
// member after the common ones.
void write_rule_fields(ObjectWriter& w, const Rule& r) {
  // w.key is evaluated before write_string runs, so the separator, the key and the colon are
  // already in the output when the value is appended. Every field below relies on this.
  json::write_string(w.key("id"), r.id);
  json::write_string(w.key("kind"), to_string(r.kind));
  json::write_string(w.key("pattern"), r.pattern);
  json::write_string(w.key("supplier"), r.supplier);
  json::write_string(w.key("createdAt"), r.createdAt);
  json::write_string(w.key("updatedAt"), r.updatedAt);
  json::write_bool(w.key("deleted"), r.deleted);
}

}  // namespace

// level is the depth of the object's own braces. When indented, fields stand one level deeper: at
// level 1 the keys get 4 blanks and the closing brace 2. The opening brace goes where the output
// stands, so the caller places it.
void write_rule(std::string& out, const Rule& r, int level, bool pretty) {
  ObjectWriter w(out, level, pretty);
  write_rule_fields(w, r);
  // The closing brace comes from end() alone; ObjectWriter has no destructor that would add it.
  w.end();
}

void write_view(std::string& out, const View& v, int level, bool pretty) {
  ObjectWriter w(out, level, pretty);
  json::write_string(w.key("id"), v.id);
  json::write_string(w.key("name"), v.name);
  // A nested value starts on its key's line, so it gets the key's depth, one more than this
  // object's own. Passing level here would misalign its inner lines.
  write_generic(w.key("filters"), v.filters, w.child_level(), pretty);
  write_generic(w.key("sort"), v.sort, w.child_level(), pretty);
  json::write_string(w.key("updatedAt"), v.updatedAt);
  json::write_bool(w.key("deleted"), v.deleted);
  w.end();
}

void write_profile(std::string& out, const Profile& p, int level, bool pretty) {
  ObjectWriter w(out, level, pretty);
  json::write_string(w.key("fingerprint"), p.fingerprint);
  json::write_string(w.key("bank"), p.bank);
  write_generic(w.key("mapping"), p.mapping, w.child_level(), pretty);
  json::write_string(w.key("updatedAt"), p.updatedAt);
  json::write_bool(w.key("deleted"), p.deleted);
  w.end();
}

}  // namespace detail

namespace {

// A rule's kind is always its record's member "kind"; what it may be, in French.
constexpr std::string_view kKindField = "kind";
// The French wording goes into the structured part of the error, while the message text stays in
// English. Both list the same two kinds, so a new kind must be added to both, and to the name
// lookup and to_string.
constexpr std::string_view kKindsFr = "« none » ou « alias »";

// A rule kind that is neither a name nor an object of one name.
[[noreturn]] void invalid_kind_type(const json::Node& n, const std::string& message) {
  // The structured part carries the field, the French name of the JSON type found and the kinds
  // accepted, so it can be used without parsing the message.
  throw json::Error(message, {json::Error::Problem::WrongType, std::string(kKindField), {}, 0, json::type_name_fr(n),
                              std::string(kKindsFr)});
}

// Names are compared exactly, case included.
RuleKind rule_kind_from_name(std::string_view name) {
  if (name == "none") return RuleKind::None;
  if (name == "alias") return RuleKind::Alias;
  // Cut short, but never inside a character: the message is shown to the user.
  const std::string_view head = name.substr(0, 60);
  // With 59 ASCII letters followed by a two-byte "é", the cut at 60 bytes keeps only the first
  // half of the "é"; the valid prefix is then 59 bytes and the half character is left out.
  const std::string shown(head.substr(0, utf8::valid_prefix(head)));
  throw json::Error("unknown variant `" + shown + "`, expected `none` or `alias`",
                    {json::Error::Problem::WrongValue, std::string(kKindField), {}, 0, "« " + shown + " »",
                     std::string(kKindsFr)});
}

// Optional text or boolean field: absent gives the default; null is refused.
std::string read_string_or(const json::RecordReader& r, size_t field, std::string_view name, std::string fallback) {
  // A null pointer means the field is absent. A JSON null is a node like any other, so it reaches
  // read_string instead of taking the fallback.
  const json::Node* n = r.get(field);
  return n ? json::read_string(*n, name) : std::move(fallback);
}
bool read_bool_or(const json::RecordReader& r, size_t field, std::string_view name, bool fallback) {
  const json::Node* n = r.get(field);
  return n ? json::read_bool(*n, name) : fallback;
}

}  // namespace

// ---------------------------------------------------------------- RuleKind

std::string_view to_string(RuleKind k) { return k == RuleKind::Alias ? "alias" : "none"; }

// Accepts a kind as a plain string, "alias", or as an object with that name as its only key and
// null as its value, {"alias":null}. The name is checked before the value, so {"x":1} is reported
// as an unknown kind, not as a wrong value.
RuleKind rule_kind_from_node(const json::Node& n) {
  if (n.is_string()) return rule_kind_from_name(n.text);
  if (n.is_object()) {
    if (n.members.size() != 1) invalid_kind_type(n, "invalid type: map, expected a single variant name of RuleKind");
    const auto& [name, value] = n.members.front();
    RuleKind k = rule_kind_from_name(name);
    if (!value.is_null())
      invalid_kind_type(n, std::string("invalid type: ") + json::type_name(value) + ", expected unit variant");
    return k;
  }
  // No return is needed after this call: the helper is [[noreturn]] and throws.
  invalid_kind_type(n, std::string("invalid type: ") + json::type_name(n) + ", expected RuleKind");
}

// Converts the value to a node first, so that both entry points apply the same rules.
RuleKind rule_kind_deserialize(const json::Value& v) { return rule_kind_from_node(json::to_node(v)); }

// ---------------------------------------------------------------- records

Rule Rule::from_node(const json::Node& n) {
  // The position of a name in this list is its field number in the reads below, so the two must be
  // changed together. "supplier" and "deleted" may be absent; the other five fields are required.
  json::RecordReader r(n, "Rule", {"id", "kind", "pattern", "supplier", "createdAt", "updatedAt", "deleted"}, 6, 7);
  Rule rule;
  rule.id = json::read_string(r.required(0), "id");
  rule.kind = rule_kind_from_node(r.required(1));
  rule.pattern = json::read_string(r.required(2), "pattern");
  rule.supplier = read_string_or(r, 3, "supplier", "");
  rule.createdAt = json::read_string(r.required(4), "createdAt");
  rule.updatedAt = json::read_string(r.required(5), "updatedAt");
  rule.deleted = read_bool_or(r, 6, "deleted", false);
  return rule;
}

View View::from_node(const json::Node& n) {
  json::RecordReader r(n, "View", {"id", "name", "filters", "sort", "updatedAt", "deleted"}, 5, 6);
  View v;
  v.id = json::read_string(r.required(0), "id");
  v.name = json::read_string(r.required(1), "name");
  // filters and sort must be present, but their content is not interpreted: apart from the check
  // for repeated keys, it is held as it came and written back by write_view.
  v.filters = held_value(r.required(2), "filters");
  v.sort = held_value(r.required(3), "sort");
  v.updatedAt = json::read_string(r.required(4), "updatedAt");
  v.deleted = read_bool_or(r, 5, "deleted", false);
  return v;
}

Profile Profile::from_node(const json::Node& n) {
  json::RecordReader r(n, "Profile", {"fingerprint", "bank", "mapping", "updatedAt", "deleted"}, 4, 5);
  Profile p;
  p.fingerprint = json::read_string(r.required(0), "fingerprint");
  p.bank = json::read_string(r.required(1), "bank");
  p.mapping = held_value(r.required(2), "mapping");
  p.updatedAt = json::read_string(r.required(3), "updatedAt");
  p.deleted = read_bool_or(r, 4, "deleted", false);
  return p;
}

// The date and the deleted flag count too, so two views with the same filters but different
// updatedAt values are not equal. The held values need json::equal, as they are JSON trees. A
// field added to View has to be added here.
bool operator==(const View& a, const View& b) {
  return a.id == b.id && a.name == b.name && json::equal(a.filters, b.filters) && json::equal(a.sort, b.sort) &&
         a.updatedAt == b.updatedAt && a.deleted == b.deleted;
}

bool operator==(const Profile& a, const Profile& b) {
  return a.fingerprint == b.fingerprint && a.bank == b.bank && json::equal(a.mapping, b.mapping) &&
         a.updatedAt == b.updatedAt && a.deleted == b.deleted;
}

// Level 0 has no effect in these calls, because the compact layout writes no indentation.
void write_json(std::string& out, const Rule& r) { detail::write_rule(out, r, 0, false); }
void write_json(std::string& out, const View& v) { detail::write_view(out, v, 0, false); }
void write_json(std::string& out, const Profile& p) { detail::write_profile(out, p, 0, false); }

void write_json(std::string& out, const std::vector<Rule>& rules) {
  out += '[';
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ',';
    detail::write_rule(out, rules[i], 0, false);
  }
  out += ']';
}

void write_json(std::string& out, const std::vector<View>& views) {
  out += '[';
  for (size_t i = 0; i < views.size(); ++i) {
    if (i) out += ',';
    detail::write_view(out, views[i], 0, false);
  }
  out += ']';
}

// Writes one member of an object the caller has already opened, hence the shared first flag.
// "seed" is not stored in a Rule: it is worked out for each rule by the function passed in, which
// is called without a null test and so must be given.
void serialize_rules_field(std::string& out, const std::vector<Rule>& rules, bool& first,
                           bool (*seed)(const Rule&)) {
  json::write_key(out, "rules", first);
  out += '[';
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ',';
    // A new writer for each rule, since it remembers whether a comma is due within its own object;
    // the commas between rules are written by the loop.
    detail::ObjectWriter w(out, 0, false);
    detail::write_rule_fields(w, rules[i]);
    json::write_bool(w.key("seed"), seed(rules[i]));
    w.end();
  }
  out += ']';
}

}  // namespace tallo
