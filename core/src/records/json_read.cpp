// Reading typed values out of parsed JSON: one value at a time, or a record
// given as an object or an array. A refusal says what it found in English
// (a command's arguments) and in French parts (a file the user chose).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "json_internal.hpp"
#include "tallo/json.hpp"

namespace tallo::json {

using detail::shorten;

// Turns parsed nodes into typed values, or throws an Error whose English message comes with
// structured parts holding the French wording. Each typed reader checks the node's kind first and
// its range second: a wrong kind ends in invalid_type, a value out of range in invalid_value.
// RecordReader matches a record's fields to slots once, in its constructor; required and optional
// then look a field up by index, and the node they give can be passed to a typed reader. Strings,
// nodes and keys are handed out as references or pointers into the node tree, which must therefore
// outlive them.
const char* type_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Int:
    case Node::Kind::UInt: return "integer";
    case Node::Kind::Float: return "number";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "array";
    case Node::Kind::Object: return "object";
  }
  return "value";
}

// Worded to stand as the "found" part of a refusal, hence the articles. Both integer kinds read
// the same, since the split between Int and UInt is a matter of storage.
const char* type_name_fr(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "un booléen";
    case Node::Kind::Int:
    case Node::Kind::UInt: return "un entier";
    case Node::Kind::Float: return "un nombre à virgule";
    case Node::Kind::String: return "un texte";
    case Node::Kind::Array: return "une liste";
    case Node::Kind::Object: return "un objet";
  }
  return "une valeur";
}

namespace {

std::string backticked(std::string_view what) { return "`" + std::string(what) + "`"; }

// What a node is, for "invalid type" messages: its type and, for scalars, its value.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.int_value) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.uint_value) + "`";
    case Node::Kind::Float: return "floating point `" + shorten(n.text) + "`";
    case Node::Kind::String: return "string \"" + shorten(n.text) + "\"";
    case Node::Kind::Array: return "array";
    case Node::Kind::Object: return "object";
  }
  return "value";
}

// A node's value as the user reads it in French: a text between guillemets,
// a number as written, else its type.
std::string describe_fr(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Int: return std::to_string(n.int_value);
    case Node::Kind::UInt: return std::to_string(n.uint_value);
    case Node::Kind::Float: return shorten(n.text);
    case Node::Kind::String: return "« " + shorten(n.text) + " »";
    default: return type_name_fr(n);
  }
}

// What a typed reader wants, in the words of either refusal.
struct Expected {
  // Both are views of string literals in the constants below, so an Expected can be passed by
  // value at no cost.
  std::string_view en, fr;
};
constexpr Expected kNonNegative{"a non-negative integer", "un entier positif ou nul"};
constexpr Expected kUnsigned32{"an integer from 0 to 4294967295", "un entier de 0 à 4294967295"};
constexpr Expected kSigned64{"a signed 64-bit integer", "un entier de -9223372036854775808 à 9223372036854775807"};
constexpr Expected kInteger{"an integer", "un entier"};
constexpr Expected kBoolean{"a boolean", "true ou false"};
constexpr Expected kString{"a string", "un texte"};
constexpr Expected kDecimal{"a decimal number", "un nombre décimal"};

// For a node of the wrong kind. The English message shows the value, the French part the type
// alone: the text "12" read as a boolean gives string "12" in one and "un texte" in the other.
// Being noreturn, it lets the readers end on this call without a return.
[[noreturn]] void invalid_type(const Node& n, Expected expected, std::string_view what) {
  throw Error("invalid type: " + describe(n) + ", expected " + std::string(expected.en) + " for " + backticked(what),
              {Error::Problem::WrongType, std::string(what), {}, 0, type_name_fr(n), std::string(expected.fr)});
}

// For a node of an acceptable kind whose value does not fit. Here the French part shows the value
// itself, so -3 is reported as "-3" and not as "un entier".
[[noreturn]] void invalid_value(const Node& n, Expected expected, std::string_view what) {
  throw Error("invalid value: " + describe(n) + ", expected " + std::string(expected.en) + " for " + backticked(what),
              {Error::Problem::WrongValue, std::string(what), {}, 0, describe_fr(n), std::string(expected.fr)});
}

}  // namespace

uint64_t read_u64(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::UInt) return n.uint_value;
  // An Int is refused whatever it holds: non-negative integers are expected as UInt, which is how
  // to_node stores them. It counts as a wrong value, not a wrong type, because the user did give
  // an integer.
  if (n.kind == Node::Kind::Int) invalid_value(n, kNonNegative, what);
  invalid_type(n, kNonNegative, what);
}

uint32_t read_u32(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::UInt) {
    // Must come before the cast, which would wrap: 4294967295 passes, while 4294967296 would
    // become 0.
    if (n.uint_value > std::numeric_limits<uint32_t>::max()) invalid_value(n, kUnsigned32, what);
    return static_cast<uint32_t>(n.uint_value);
  }
  if (n.kind == Node::Kind::Int) invalid_value(n, kUnsigned32, what);
  invalid_type(n, kUnsigned32, what);
}

int64_t read_i64(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::Int) return n.int_value;
  if (n.kind == Node::Kind::UInt) {
    // Compared as unsigned, so that no large value turns negative first: 9223372036854775807
    // passes and 9223372036854775808 is refused.
    if (n.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      invalid_value(n, kSigned64, what);
    return static_cast<int64_t>(n.uint_value);
  }
  // Floats end here too, even one like 3.0, since nothing is rounded or converted to an integer.
  invalid_type(n, kInteger, what);
}

bool read_bool(const Node& n, std::string_view what) {
  if (n.kind != Node::Kind::Bool) invalid_type(n, kBoolean, what);
  return n.boolean;
}

// Returns the node's own text without a copy, so the reference lasts no longer than the node.
const std::string& read_string(const Node& n, std::string_view what) {
  if (n.kind != Node::Kind::String) invalid_type(n, kString, what);
  return n.text;
}

// Accepts numbers and strings. The branches that can fail leave d empty instead of throwing, so
// that they share the one refusal at the end.
Decimal read_decimal(const Node& n, std::string_view what) {
  std::optional<Decimal> d;
  switch (n.kind) {
    case Node::Kind::Int: return Decimal::from_int(n.int_value);
    case Node::Kind::UInt: {
      d = Decimal::from_parts(false, n.uint_value, 0);
      break;
    }
    case Node::Kind::Float:
      // The spelling picks the route: "123456789012345678901" is parsed digit by digit from the
      // text, while "1e3" and "0.10" go through the double.
      if (n.text.find_first_of(".eE") == std::string::npos) {
        // An integer too large for 64 bits (or "-0"): read exactly.
        d = Decimal::parse(n.text);
      } else if (std::isfinite(n.float_value)) {
        // Through the nearest double and its shortest round-trip text. Not in
        // fixed notation: above 2^53 that spells the double's exact binary
        // value (1e23 would read as 99999999999999991611392).
        char buf[64];
        // Without a format argument, to_chars takes the shorter of fixed and exponent notation, so
        // 1e23 gives "1e+23". The longest double needs far less than the 64 bytes.
        auto r = std::to_chars(buf, buf + sizeof buf, n.float_value);
        if (r.ec == std::errc()) d = Decimal::parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      }
      break;
    case Node::Kind::String: d = Decimal::parse(n.text); break;
    default: invalid_type(n, kDecimal, what);
  }
  // Reached with d empty for a non-finite float or a text that parse refuses: the kind was
  // acceptable, so this is a wrong value.
  if (!d) invalid_value(n, kDecimal, what);
  return *d;
}

// ---- record reader ------------------------------------------------------------

namespace {

// A list of `len` elements, in French.
std::string list_of_fr(size_t len) {
  if (len == 0) return "une liste vide";
  if (len == 1) return "une liste d'un élément";
  return "une liste de " + std::to_string(len) + " éléments";
}

// A record given as an array of `len` fields, outside min_len..max_len.
[[noreturn]] void invalid_length(const std::string& record, size_t len, size_t min_len, size_t max_len) {
  // With bounds 3 and 5 the messages say "3 to 5" and "de 3 à 5 éléments"; with equal bounds they
  // give the single number.
  const std::string min = std::to_string(min_len), max = std::to_string(max_len);
  const std::string expected = min_len == max_len ? min : min + " to " + max;
  std::string expected_fr = min_len == max_len ? min + " éléments" : "de " + min + " à " + max + " éléments";
  throw Error("invalid length " + std::to_string(len) + ", expected " + record + " as an array of " + expected +
                  " elements",
              {Error::Problem::WrongLength, {}, record, 0, list_of_fr(len), std::move(expected_fr)});
}

}  // namespace

// Slot i holds the node for fields_[i], or null when the field is absent. The order of the fields
// is also their position in the array form, and the length bounds apply to that form alone. slots_
// is sized from the member because the parameter has been moved from, so fields_ must be declared
// before slots_. The reader keeps views of the names and pointers into the node: both must outlive
// it.
RecordReader::RecordReader(const Node& node, std::string_view record, std::vector<std::string_view> fields,
                           size_t min_len, size_t max_len)
    : record_(record), fields_(std::move(fields)), slots_(fields_.size(), nullptr) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.members) {
      // A key that matches no field is passed over without error, even when it is repeated.
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] != key) continue;
        // A member holding null also fills its slot, so a null followed by a value under the same
        // key is still a duplicate.
        if (slots_[i])
          throw Error("duplicate field " + backticked(key) + " in " + record_,
                      {Error::Problem::DuplicateField, key, record_, 0, {}, {}});
        slots_[i] = &value;
        break;
      }
    }
  } else if (node.is_array()) {
    size_t len = node.items.size();
    if (len < min_len || len > max_len) invalid_length(record_, len, min_len, max_len);
    // A short array leaves the last slots null: two items for three fields leave slot 2 absent.
    // Items beyond the last field, if max_len lets them in, are not stored.
    for (size_t i = 0; i < len && i < slots_.size(); ++i) slots_[i] = &node.items[i];
  } else {
    throw Error("invalid type: " + describe(node) + ", expected " + record_ + " as an object or an array",
                {Error::Problem::WrongType, {}, record_, 0, type_name_fr(node), "un objet ou une liste"});
  }
}

// The index must be below the number of fields. An explicit null counts as present and is
// returned, leaving the typed reader to refuse it.
const Node& RecordReader::required(size_t field) const {
  if (!slots_[field])
    throw Error("missing field " + backticked(fields_[field]) + " in " + record_,
                {Error::Problem::MissingField, std::string(fields_[field]), record_, 0, {}, {}});
  return *slots_[field];
}

// Absent and null are the same to the caller. The index has the same limit as in required.
const Node* RecordReader::optional(size_t field) const {
  const Node* n = slots_[field];
  return n && !n->is_null() ? n : nullptr;
}

// Gives nullptr both for a missing key and for a node that is not an object; a member holding null
// is returned as a node, unlike in RecordReader::optional. The scan goes on after a hit, since a
// second one must be refused.
const Node* find_member(const Node& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Node* found = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name != key) continue;
    if (found)
      throw Error("duplicate field " + backticked(key), {Error::Problem::DuplicateField, std::string(key), {}, 0, {}, {}});
    found = &value;
  }
  return found;
}

// Searches the node's own keys first, then its values and items in depth, and returns the first
// repeated key met, or nullptr. The same key in two different objects is no repeat.
const std::string* repeated_key(const Node& node) {
  // Sorted, so that an object of many members is checked in n log n.
  std::vector<const std::string*> keys;
  keys.reserve(node.members.size());
  for (const auto& [key, value] : node.members) keys.push_back(&key);
  // Sorting pointers leaves the members in place and copies no string. Equal keys end up side by
  // side: b, a, b, a becomes a, a, b, b, and "a" is reported.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  const auto twice = std::adjacent_find(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a == *b; });
  if (twice != keys.end()) return *twice;
  for (const auto& [key, value] : node.members) {
    if (const std::string* inner = repeated_key(value)) return inner;
  }
  for (const Node& item : node.items) {
    if (const std::string* inner = repeated_key(item)) return inner;
  }
  return nullptr;
}

}  // namespace tallo::json
