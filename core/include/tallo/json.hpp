#pragma once
// JSON reading and writing with the exact behaviours the records need.
//
// Two shapes of parsed JSON:
//  - json::Node keeps every object member in text order, duplicates included,
//    and the raw text of numbers. Record readers work on it, so that a key
//    given twice in a JSON text can be refused.
//  - json::Value (nlohmann::json) is the generic value held by records
//    (view filters and sort, profile mappings, preview samples). Its objects
//    keep keys in ascending byte order; a repeated key keeps its last value.
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tallo/decimal.hpp"

namespace tallo::json {

using Value = nlohmann::json;

// A reading failure; the message names the offending key, type or position
// in English, the words a command's arguments are refused with. Callers turn
// it into CoreError::Json (files) or an invalid-argument rejection.
struct Error : std::runtime_error {
  // Syntax: the text is no JSON (at `line` and `column`, counted from 1, when
  // they are not 0); Depth: it nests deeper than kMaxDepth; Content: it is
  // JSON that does not hold what was expected.
  enum class Fault { Content, Syntax, Depth };
  // A Content fault told in parts, so that a file the user chose can be
  // refused in French; Problem::Other when the thrower gave no parts.
  enum class Problem { Other, MissingField, DuplicateField, WrongType, WrongValue, WrongLength };
  struct Parts {
    Problem problem = Problem::Other;
    std::string field;     // the member at fault; empty: the record itself
    std::string record;    // the record being read ("Rule"), when known
    size_t position = 0;   // the record's place in its list, from 1; 0 when not known
    std::string found;     // in French: the type found ("un texte"), the value ("« x »") or the list ("une liste vide")
    std::string expected;  // in French: what was wanted ("un texte", "de 6 à 7 éléments")
  };

  explicit Error(const std::string& message, Fault fault = Fault::Content, uint64_t line = 0, uint64_t column = 0)
      : std::runtime_error(message), fault(fault), line(line), column(column) {}
  Error(const std::string& message, Parts parts)
      : std::runtime_error(message), fault(Fault::Content), line(0), column(0), parts(std::move(parts)) {}

  // Names the record being read and its place in its list, where the
  // thrower (a reader of one value) did not know them.
  void locate(std::string_view record, size_t position) {
    if (parts.record.empty()) parts.record = record;
    if (parts.position == 0) parts.position = position;
  }

  Fault fault;
  uint64_t line, column;
  Parts parts;
};

inline constexpr int kMaxDepth = 256;

struct Node {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  // Defined where Node is complete: clang cannot make the implicit one of a
  // node that holds pairs of itself.
  Node();
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t int_value = 0;    // Kind::Int (negative integers)
  uint64_t uint_value = 0;  // Kind::UInt (non-negative integers)
  double float_value = 0;   // Kind::Float
  std::string text;         // Kind::String: the string; Kind::Float: the number as written
  std::vector<Node> items;                             // Kind::Array
  std::vector<std::pair<std::string, Node>> members;   // Kind::Object, text order

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
};

// Name of a node's JSON type for messages ("null", "boolean", "integer", "number", "string", "array", "object").
const char* type_name(const Node& n);
// The same in French, with its article, for Error::Parts ("un texte", "une liste").
const char* type_name_fr(const Node& n);

// Parses a whole JSON text. Throws Error on invalid JSON, on a byte-order mark,
// on anything but JSON white space after the value, and past kMaxDepth nesting.
Node parse(std::string_view text);
// Same, except that every element of a container standing directly in the
// root (an item of a list that is a root member) is handed to `element` as
// soon as it is complete, then left out of the tree: the container stays,
// empty. A document of 200 000 records thus never stands whole in memory.
// The container is the root's last member or item so far.
using ElementSink = std::function<void(const Node& root, Node&& element)>;
Node parse_streaming(std::string_view text, const ElementSink& element);
// Same, the text read piece by piece from `source`, which fills the buffer it
// is given and returns how many bytes it put there (0 at the end): the text
// itself is never held whole either.
using TextSource = std::function<size_t(char* buffer, size_t size)>;
Node parse_streaming(const TextSource& source, const ElementSink& element);
// Same, into a generic value (repeated keys: last wins).
Value parse_value(std::string_view text);

Node to_node(const Value& v);
Value to_value(const Node& n);  // repeated keys: last wins

// Equality of generic values as JSON values: same types (integer and float
// are different kinds, so 1 != 1.0), arrays element-wise, objects by key.
bool equal(const Value& a, const Value& b);

// ---- Typed reading helpers (throw Error with a short English message) ----
// The one lookup of a member by its key: the member `key` of `object`, or
// null when `object` is no object or has no such member. A key given twice
// makes the text ambiguous, whichever copy a reader would take: Error
// ("duplicate field `key`").
const Node* find_member(const Node& object, std::string_view key);
// The first key that an object given twice, in `node` or anywhere within it;
// null when there is none. For a reader that refuses such a text at its door.
const std::string* repeated_key(const Node& node);
uint64_t read_u64(const Node& n, std::string_view what);
uint32_t read_u32(const Node& n, std::string_view what);
int64_t read_i64(const Node& n, std::string_view what);
bool read_bool(const Node& n, std::string_view what);
const std::string& read_string(const Node& n, std::string_view what);
// JSON number (integer exactly; fraction/exponent through the nearest double's
// shortest text) or JSON string holding a decimal in plain or scientific notation.
Decimal read_decimal(const Node& n, std::string_view what);

// A record given as an object (keys in any order, unknown keys skipped,
// duplicates refused) or as an array of its fields in declaration order.
// get(i) is the node of field i, or nullptr when absent or (for objects)
// when the key is missing. Null values are returned as nodes: callers decide.
class RecordReader {
 public:
  // min_len/max_len: accepted array lengths.
  RecordReader(const Node& node, std::string_view record, std::vector<std::string_view> fields,
               size_t min_len, size_t max_len);
  const Node* get(size_t field) const { return slots_[field]; }
  // The field's node; throws "missing field `x`" when absent.
  const Node& required(size_t field) const;
  // nullptr when absent or null.
  const Node* optional(size_t field) const;

 private:
  std::string record_;
  std::vector<std::string_view> fields_;
  std::vector<const Node*> slots_;
};

// ---- Writing (append to out) ----
// JSON string with RFC 8259 escaping: only '"', '\\' and controls below U+0020
// are escaped (\b \t \n \f \r, else \u00xx lower-case); invalid UTF-8 → U+FFFD.
void write_string(std::string& out, std::string_view s);
// Shortest text that reads back to the same double, always with a fraction
// part ("100.0"); null when not finite.
void write_double(std::string& out, double d);
// A decimal as a JSON number: its nearest double, written as above.
void write_decimal(std::string& out, const Decimal& d);
void write_bool(std::string& out, bool b);
// Compact generic value (keys in ascending byte order, integers kept integer).
void write_value(std::string& out, const Value& v);
// Indented layout (two blanks per level); `level` is the current indentation.
void write_value_indented(std::string& out, const Value& v, int level);
// Writes `"key":` preceded by a comma unless `first`; clears `first`.
void write_key(std::string& out, std::string_view key, bool& first);

}  // namespace tallo::json
