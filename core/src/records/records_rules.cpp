// Rules, views, profiles, shared data and sync report.
#include "tallo/records.hpp"
#include "tallo/utf8.hpp"

#include <exception>
#include <iterator>

namespace tallo {

namespace {

// Writes one object compactly or in the indented layout of the shared rules file.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int level, bool pretty) : out_(out), level_(level), pretty_(pretty) { out_ += '{'; }
  // Separator, key and colon; returns the output for the value.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<size_t>(level_ + 1) * 2, ' ');
    }
    json::write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    return out_;
  }
  int child_level() const { return level_ + 1; }
  bool pretty() const { return pretty_; }
  void end() {
    if (pretty_ && !first_) {
      out_ += '\n';
      out_.append(static_cast<size_t>(level_) * 2, ' ');
    }
    out_ += '}';
  }

 private:
  std::string& out_;
  int level_;
  bool pretty_;
  bool first_ = true;
};

void write_generic(std::string& out, const json::Value& v, int level, bool pretty) {
  if (pretty)
    json::write_value_indented(out, v, level);
  else
    json::write_value(out, v);
}

void write_rule(std::string& out, const Rule& r, int level, bool pretty) {
  ObjectWriter w(out, level, pretty);
  json::write_string(w.key("id"), r.id);
  json::write_string(w.key("kind"), to_string(r.kind));
  json::write_string(w.key("pattern"), r.pattern);
  json::write_string(w.key("supplier"), r.supplier);
  json::write_string(w.key("createdAt"), r.createdAt);
  json::write_string(w.key("updatedAt"), r.updatedAt);
  json::write_bool(w.key("deleted"), r.deleted);
  w.end();
}

void write_view(std::string& out, const View& v, int level, bool pretty) {
  ObjectWriter w(out, level, pretty);
  json::write_string(w.key("id"), v.id);
  json::write_string(w.key("name"), v.name);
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

// `flush`, when given, is handed the text after each record: it may write it
// out and clear it.
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& list, int level, bool pretty, F write_one,
                const SharedData::Flush* flush = nullptr) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    if (pretty) {
      out += '\n';
      out.append(static_cast<size_t>(level + 1) * 2, ' ');
    }
    const size_t before = out.size();
    write_one(out, list[i], level + 1, pretty);
    if (flush) {
      (*flush)(out);
      continue;
    }
    // Room for the others at the first one's size and a margin: a list of
    // 200 000 rules then grows its text once or twice instead of a dozen
    // times, each a copy of all written so far.
    if (i == 0) {
      const size_t each = out.size() - before + 2 + static_cast<size_t>(level + 1) * 2;
      out.reserve(out.size() + each * (list.size() - 1) * 9 / 8);
    }
  }
  if (pretty) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  }
  out += ']';
}

// A rule's kind is always its record's member "kind"; what it may be, in French.
constexpr std::string_view kKindField = "kind";
constexpr std::string_view kKindsFr = "« none » ou « alias »";

// A rule kind that is neither a name nor an object of one name.
[[noreturn]] void invalid_kind_type(const json::Node& n, const std::string& message) {
  throw json::Error(message, {json::Error::Problem::WrongType, std::string(kKindField), {}, 0, json::type_name_fr(n),
                              std::string(kKindsFr)});
}

RuleKind rule_kind_from_name(std::string_view name) {
  if (name == "none") return RuleKind::None;
  if (name == "alias") return RuleKind::Alias;
  // Cut short, but never inside a character: the message is shown to the user.
  const std::string_view head = name.substr(0, 60);
  const std::string shown(head.substr(0, utf8::valid_prefix(head)));
  throw json::Error("unknown variant `" + shown + "`, expected `none` or `alias`",
                    {json::Error::Problem::WrongValue, std::string(kKindField), {}, 0, "« " + shown + " »",
                     std::string(kKindsFr)});
}

// Optional text or boolean field: absent gives the default; null is refused.
std::string read_string_or(const json::RecordReader& r, size_t field, std::string_view name, std::string fallback) {
  const json::Node* n = r.get(field);
  return n ? json::read_string(*n, name) : std::move(fallback);
}
bool read_bool_or(const json::RecordReader& r, size_t field, std::string_view name, bool fallback) {
  const json::Node* n = r.get(field);
  return n ? json::read_bool(*n, name) : fallback;
}

// One list of a SharedData document, read record by record while the parser
// goes (a shared folder may hold 200 000 rules). The first record that does
// not read is told only after the document's own fields, in the order a
// reading of the whole tree would have found the faults.
template <class T>
struct StreamedList {
  explicit StreamedList(std::string_view record) : record(record) {}

  std::string_view record;  // the records' name in messages ("Rule")
  std::vector<T> records;
  std::exception_ptr error;

  void add(const json::Node& element) {
    if (error) return;
    try {
      records.push_back(T::from_node(element));
    } catch (json::Error& e) {
      e.locate(record, records.size() + 1);
      error = std::current_exception();
    } catch (...) {
      error = std::current_exception();
    }
  }

  std::vector<T> take(const json::RecordReader& r, size_t field, std::string_view name) {
    const json::Node* n = r.get(field);
    if (!n) return {};
    if (!n->is_array())
      throw json::Error(std::string("invalid type: ") + json::type_name(*n) + ", expected an array for `" +
                            std::string(name) + "`",
                        {json::Error::Problem::WrongType, std::string(name), {}, 0, json::type_name_fr(*n), "une liste"});
    if (error) std::rethrow_exception(error);
    return std::move(records);
  }
};

}  // namespace

// ---------------------------------------------------------------- RuleKind

std::string_view to_string(RuleKind k) { return k == RuleKind::Alias ? "alias" : "none"; }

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
  invalid_kind_type(n, std::string("invalid type: ") + json::type_name(n) + ", expected RuleKind");
}

RuleKind rule_kind_deserialize(const json::Value& v) { return rule_kind_from_node(json::to_node(v)); }

// ---------------------------------------------------------------- records

Rule Rule::from_node(const json::Node& n) {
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
  v.filters = json::to_value(r.required(2));
  v.sort = json::to_value(r.required(3));
  v.updatedAt = json::read_string(r.required(4), "updatedAt");
  v.deleted = read_bool_or(r, 5, "deleted", false);
  return v;
}

Profile Profile::from_node(const json::Node& n) {
  json::RecordReader r(n, "Profile", {"fingerprint", "bank", "mapping", "updatedAt", "deleted"}, 4, 5);
  Profile p;
  p.fingerprint = json::read_string(r.required(0), "fingerprint");
  p.bank = json::read_string(r.required(1), "bank");
  p.mapping = json::to_value(r.required(2));
  p.updatedAt = json::read_string(r.required(3), "updatedAt");
  p.deleted = read_bool_or(r, 4, "deleted", false);
  return p;
}

bool operator==(const View& a, const View& b) {
  return a.id == b.id && a.name == b.name && json::equal(a.filters, b.filters) && json::equal(a.sort, b.sort) &&
         a.updatedAt == b.updatedAt && a.deleted == b.deleted;
}

bool operator==(const Profile& a, const Profile& b) {
  return a.fingerprint == b.fingerprint && a.bank == b.bank && json::equal(a.mapping, b.mapping) &&
         a.updatedAt == b.updatedAt && a.deleted == b.deleted;
}

void write_json(std::string& out, const Rule& r) { write_rule(out, r, 0, false); }
void write_json(std::string& out, const View& v) { write_view(out, v, 0, false); }
void write_json(std::string& out, const Profile& p) { write_profile(out, p, 0, false); }

void write_json(std::string& out, const std::vector<Rule>& rules) {
  out += '[';
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ',';
    write_rule(out, rules[i], 0, false);
  }
  out += ']';
}

void write_json(std::string& out, const std::vector<View>& views) {
  out += '[';
  for (size_t i = 0; i < views.size(); ++i) {
    if (i) out += ',';
    write_view(out, views[i], 0, false);
  }
  out += ']';
}

void serialize_rules_field(std::string& out, const std::vector<Rule>& rules, bool& first) {
  json::write_key(out, "rules", first);
  write_json(out, rules);
}

// ---------------------------------------------------------------- SharedData

namespace {

// A SharedData document from `text` (a whole text or a TextSource), its lists
// read record by record as the parser goes.
template <class Text>
SharedData read_shared_data(const Text& text) {
  static constexpr std::string_view kFields[] = {"version", "updatedAt", "rules", "views", "profiles"};
  StreamedList<Rule> rules{"Rule"};
  StreamedList<View> views{"View"};
  StreamedList<Profile> profiles{"Profile"};
  json::Node n = json::parse_streaming(text, [&](const json::Node& root, json::Node&& element) {
    // The list's field: by key in an object (a key given twice is refused
    // below), by position in an array; anything else is skipped.
    std::string_view field;
    if (root.is_object()) field = root.members.back().first;
    else if (root.items.size() <= std::size(kFields)) field = kFields[root.items.size() - 1];
    if (field == "rules") rules.add(element);
    else if (field == "views") views.add(element);
    else if (field == "profiles") profiles.add(element);
  });
  try {
    json::RecordReader r(n, "SharedData", {kFields[0], kFields[1], kFields[2], kFields[3], kFields[4]}, 2, 5);
    SharedData d;
    d.version = json::read_u32(r.required(0), "version");
    d.updatedAt = json::read_string(r.required(1), "updatedAt");
    d.rules = rules.take(r, 2, "rules");
    d.views = views.take(r, 3, "views");
    d.profiles = profiles.take(r, 4, "profiles");
    return d;
  } catch (json::Error& e) {
    e.locate("SharedData", 0);
    throw;
  }
}

// The record a fault lies in, as the user names it.
std::string record_fr(const json::Error::Parts& p) {
  const std::string number = std::to_string(p.position);
  if (p.record == "Rule") return "la règle n° " + number + " du fichier de règles";
  if (p.record == "View") return "la vue n° " + number + " du fichier de règles";
  if (p.record == "Profile") return "le profil n° " + number + " du fichier de règles";
  return "le fichier de règles";
}

// "de" before a record's name, "du" before "le".
std::string of_fr(const std::string& record) {
  return record.starts_with("le ") ? "du " + record.substr(3) : "de " + record;
}

// A rules file that is JSON but no rules document, in French; empty when the
// reader gave no parts.
std::string content_fault_fr(const json::Error::Parts& p) {
  using Problem = json::Error::Problem;
  const std::string record = record_fr(p);
  const std::string field = "le champ « " + p.field + " »";
  const std::string wanted = " ; attendu : " + p.expected + ".";
  switch (p.problem) {
    case Problem::MissingField: return field + " manque dans " + record + ".";
    case Problem::DuplicateField: return field + " figure deux fois dans " + record + ".";
    case Problem::WrongType:
      return (p.field.empty() ? record : field + " " + of_fr(record)) + " est " + p.found + wanted;
    case Problem::WrongValue: return field + " " + of_fr(record) + " vaut " + p.found + wanted;
    case Problem::WrongLength: return record + " est " + p.found + wanted;
    case Problem::Other: break;
  }
  return {};
}

}  // namespace

SharedData SharedData::deserialize(std::string_view bytes) { return read_shared_data(bytes); }

SharedData SharedData::deserialize(const json::TextSource& source) { return read_shared_data(source); }

CoreError rules_file_error(const json::Error& e) {
  switch (e.fault) {
    case json::Error::Fault::Syntax:
      if (e.line == 0) return CoreError::json("le fichier n'est pas un JSON valide.");
      return CoreError::json("le fichier n'est pas un JSON valide (ligne " + std::to_string(e.line) + ", colonne " +
                             std::to_string(e.column) + ").");
    case json::Error::Fault::Depth:
      return CoreError::json("le fichier imbrique plus de " + std::to_string(json::kMaxDepth) + " niveaux.");
    case json::Error::Fault::Content:
      if (std::string text = content_fault_fr(e.parts); !text.empty()) return CoreError::json(text);
      break;
  }
  return CoreError::json(e.what());
}

void SharedData::serialize(std::string& out) const { serialize(out, Flush()); }

void SharedData::serialize(std::string& out, const Flush& flush) const {
  const Flush* each = flush ? &flush : nullptr;
  ObjectWriter w(out, 0, true);
  w.key("version") += std::to_string(version);
  json::write_string(w.key("updatedAt"), updatedAt);
  write_list(w.key("rules"), rules, 1, true, write_rule, each);
  write_list(w.key("views"), views, 1, true, write_view, each);
  write_list(w.key("profiles"), profiles, 1, true, write_profile, each);
  w.end();
}

// ---------------------------------------------------------------- SyncReport

void write_json(std::string& out, const SyncReport& r) {
  ObjectWriter w(out, 0, false);
  json::write_string(w.key("file"), r.file);
  w.key("rules") += std::to_string(r.rules);
  w.key("views") += std::to_string(r.views);
  w.key("profiles") += std::to_string(r.profiles);
  w.key("received") += std::to_string(r.received);
  json::write_string(w.key("syncedAt"), r.syncedAt);
  w.end();
}

}  // namespace tallo
