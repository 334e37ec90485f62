// Decisions.
#include "tallo/records.hpp"

namespace tallo {

namespace {

// Matches the tag byte for byte, so "Link" or " link" is refused like any unknown word.
Decision::Type decision_tag_from_str(std::string_view tag) {
  if (tag == "link") return Decision::Type::Link;
  if (tag == "none") return Decision::Type::None;
  if (tag == "unlink") return Decision::Type::Unlink;
  throw json::Error("unknown variant `" + std::string(tag.substr(0, 60)) +
                    "`, expected one of `link`, `none`, `unlink`");
}

// The type test comes first because n.text is read as the tag only for a string node.
Decision::Type read_tag(const json::Node& n) {
  if (!n.is_string())
    throw json::Error(std::string("invalid type: ") + json::type_name(n) + ", expected a string for `type`");
  return decision_tag_from_str(n.text);
}

std::vector<std::string> read_invoices(const json::Node& n) {
  if (!n.is_array())
    throw json::Error(std::string("invalid type: ") + json::type_name(n) + ", expected an array for `invoices`");
  std::vector<std::string> keys;
  keys.reserve(n.items.size());
  for (const auto& item : n.items) keys.push_back(json::read_string(item, "invoices"));
  return keys;
}

// The one member `key` of a Decision object; a duplicate or a missing one is
// refused.
const json::Node& decision_member(const json::Node& n, std::string_view key) {
  // The scan goes on after a match, since stopping there would let a second copy pass unseen. The
  // result points into n, so it must not outlive it.
  const json::Node* found = nullptr;
  for (const auto& [name, value] : n.members) {
    if (name != key) continue;
    if (found) throw json::Error("duplicate field `" + std::string(key) + "` in Decision");
    found = &value;
  }
  if (!found) throw json::Error("missing field `" + std::string(key) + "` in Decision");
  return *found;
}

std::string_view tag_text(Decision::Type t) {
  switch (t) {
    case Decision::Type::Link: return "link";
    case Decision::Type::None: return "none";
    case Decision::Type::Unlink: return "unlink";
  }
  return "none";
}

}  // namespace

Decision Decision::from_node(const json::Node& n) {
  Decision d;
  if (n.is_object()) {
    d.type = read_tag(decision_member(n, "type"));
    // Only a link looks for "invoices". With "none" or "unlink" such a member is ignored, as are
    // members of other names.
    if (d.type == Type::Link) d.invoices = read_invoices(decision_member(n, "invoices"));
    return d;
  }
  if (n.is_array()) {
    if (n.items.empty()) throw json::Error("missing field `type` in Decision");
    d.type = read_tag(n.items[0]);
    // In array form the tag comes first and sets the length: ["link",["a"]] has 2 elements and
    // ["none"] has 1, while ["unlink",[]] is refused for having 2.
    size_t expected = d.type == Type::Link ? 2 : 1;
    if (n.items.size() != expected)
      throw json::Error("invalid length " + std::to_string(n.items.size()) + ", expected Decision `" +
                        std::string(tag_text(d.type)) + "` as an array of " + std::to_string(expected) +
                        (expected == 1 ? " element" : " elements"));
    if (d.type == Type::Link) d.invoices = read_invoices(n.items[1]);
    return d;
  }
  throw json::Error(std::string("invalid type: ") + json::type_name(n) + ", expected Decision as an object or an array");
}

Decision Decision::deserialize(std::string_view text) { return from_node(json::parse(text)); }

std::string Decision::serialize() const {
  std::string out = "{\"type\":";
  json::write_string(out, tag_text(type));
  // The list is written for a link even when empty, as "invoices":[], because from_node refuses a
  // link without that member. The other types end right after the tag.
  if (type == Type::Link) {
    out += ",\"invoices\":[";
    for (size_t i = 0; i < invoices.size(); ++i) {
      if (i) out += ',';
      json::write_string(out, invoices[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace tallo
