// The shared rules document: read record by record, its faults told in
// French, written in the shared file's indented layout; and the report of a
// sync with it.
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "records_rules_internal.hpp"
#include "tallo/records.hpp"

namespace tallo {

// ---------------------------------------------------------------- SharedData

namespace {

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

namespace {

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

}  // namespace

void SharedData::serialize(std::string& out) const { serialize(out, Flush()); }

void SharedData::serialize(std::string& out, const Flush& flush) const {
  const Flush* each = flush ? &flush : nullptr;
  detail::ObjectWriter w(out, 0, true);
  w.key("version") += std::to_string(version);
  json::write_string(w.key("updatedAt"), updatedAt);
  write_list(w.key("rules"), rules, 1, true, detail::write_rule, each);
  write_list(w.key("views"), views, 1, true, detail::write_view, each);
  write_list(w.key("profiles"), profiles, 1, true, detail::write_profile, each);
  w.end();
}

// ---------------------------------------------------------------- SyncReport

void write_json(std::string& out, const SyncReport& r) {
  detail::ObjectWriter w(out, 0, false);
  json::write_string(w.key("file"), r.file);
  w.key("rules") += std::to_string(r.rules);
  w.key("views") += std::to_string(r.views);
  w.key("profiles") += std::to_string(r.profiles);
  w.key("received") += std::to_string(r.received);
  json::write_string(w.key("syncedAt"), r.syncedAt);
  w.end();
}

}  // namespace tallo
