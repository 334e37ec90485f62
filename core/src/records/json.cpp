// JSON layer: a SAX parser into json::Node (duplicates and number texts kept),
// typed readers, the record reader, and writers of our own (shortest doubles,
// byte-sorted generic values, U+FFFD for invalid UTF-8).
#include "tallo/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tallo/utf8.hpp"

namespace tallo::json {

namespace {

// Texts inside messages are cut short: they never need to be long.
std::string shorten(std::string_view s, size_t max = 60) {
  if (s.size() <= max) return std::string(s);
  // The limit counts bytes, so the cut may fall inside a character. With a two-byte character at
  // bytes 59 and 60, s[60] is a continuation byte, the cut steps back to 59 and the whole
  // character is left out. Reading s[max] is valid because the size is greater than max here.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 boundary
  return std::string(s.substr(0, cut)) + "…";
}

std::string backticked(std::string_view what) { return "`" + std::string(what) + "`"; }

// What a node is, for "invalid type" messages: its type and, for scalars, its value.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.int_value) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.uint_value) + "`";
    // The stored text is quoted, not float_value, so the message shows the number as it was
    // written rather than as the nearest double prints.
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
  // en goes into the exception's message, fr into the structured detail passed beside it, so a new
  // expectation needs both.
  std::string_view en, fr;
};
constexpr Expected kNonNegative{"a non-negative integer", "un entier positif ou nul"};
constexpr Expected kUnsigned32{"an integer from 0 to 4294967295", "un entier de 0 à 4294967295"};
constexpr Expected kSigned64{"a signed 64-bit integer", "un entier de -9223372036854775808 à 9223372036854775807"};
constexpr Expected kInteger{"an integer", "un entier"};
constexpr Expected kBoolean{"a boolean", "true ou false"};
constexpr Expected kString{"a string", "un texte"};
constexpr Expected kDecimal{"a decimal number", "un nombre décimal"};

// For a node of the wrong kind: the French detail names only its type. Being noreturn, it lets the
// typed readers end on this call without a return statement.
[[noreturn]] void invalid_type(const Node& n, Expected expected, std::string_view what) {
  throw Error("invalid type: " + describe(n) + ", expected " + std::string(expected.en) + " for " + backticked(what),
              {Error::Problem::WrongType, std::string(what), {}, 0, type_name_fr(n), std::string(expected.fr)});
}

// For a node of an acceptable kind whose value is out of range or unreadable: the French detail
// therefore shows the value itself.
[[noreturn]] void invalid_value(const Node& n, Expected expected, std::string_view what) {
  throw Error("invalid value: " + describe(n) + ", expected " + std::string(expected.en) + " for " + backticked(what),
              {Error::Problem::WrongValue, std::string(what), {}, 0, describe_fr(n), std::string(expected.fr)});
}

// ---- SAX builder -------------------------------------------------------------

class Builder {
 public:
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // Receives nlohmann's SAX events and grows the tree under root. A scalar handler fills the node
  // that place() gives it and ends with placed(); containers go through open() and their end
  // event. Returning false stops the parse, and parse_range then reports the error fields. Without
  // a sink the whole tree is kept.
  explicit Builder(const ElementSink* sink = nullptr) : sink_(sink) {}

  Node root;
  std::string error;
  Error::Fault fault = Error::Fault::Syntax;
  uint64_t line = 0, column = 0;

  bool null() {
    place()->kind = Node::Kind::Null;
    return placed();
  }
  bool boolean(bool b) {
    Node* n = place();
    n->kind = Node::Kind::Bool;
    n->boolean = b;
    return placed();
  }
  bool number_integer(int64_t v) {
    Node* n = place();
    // Zero is the one value handled apart: an Int node made here is therefore strictly negative,
    // which the unsigned readers rely on when they call it a wrong value and not a wrong type.
    if (v == 0) {
      // The lexer hands only texts starting with '-' to number_integer:
      // "-0" is a negative zero, which no integer type holds; it is a float.
      n->kind = Node::Kind::Float;
      n->float_value = -0.0;
      n->text = "-0";
    } else {
      n->kind = Node::Kind::Int;
      n->int_value = v;
    }
    return placed();
  }
  bool number_unsigned(uint64_t v) {
    Node* n = place();
    n->kind = Node::Kind::UInt;
    n->uint_value = v;
    return placed();
  }
  bool number_float(double v, const string_t& text) {
    Node* n = place();
    n->kind = Node::Kind::Float;
    n->float_value = v;
    n->text = text;
    return placed();
  }
  bool string(string_t& s) {
    Node* n = place();
    n->kind = Node::Kind::String;
    n->text = std::move(s);
    return placed();
  }
  // nlohmann's SAX interface requires this handler, although JSON text has no binary values.
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(string_t& k) {
    // The key comes as an event of its own, before its value; it waits here until place() creates
    // the member.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // Popped before placed(), because the finished container now counts as a value of its parent:
    // placed() must see the parent on top of the stack to decide whether this value goes to the
    // sink.
    stack_.pop_back();
    return placed();
  }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() {
    stack_.pop_back();
    return placed();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    Error e = syntax_error(ex.what());
    error = e.what();
    line = e.line;
    column = e.column;
    return false;
  }

  static Error syntax_error(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: … ; last read: '…'"
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    size_t last = what.find("; last read");
    if (last != std::string_view::npos) what = what.substr(0, last);
    // The library tells the place in its message only.
    unsigned long long at_line = 0, at_column = 0;
    if (size_t at = what.find(" at line "); at != std::string_view::npos) {
      // sscanf needs a terminated string, which a view does not promise, hence the copy. Unless
      // both numbers are read they are both set back to 0, the same as for a message that names no
      // place.
      const std::string where(what.substr(at));
      if (std::sscanf(where.c_str(), " at line %llu, column %llu", &at_line, &at_column) != 2) at_line = at_column = 0;
    }
    return Error("invalid JSON: " + shorten(what, 200), Error::Fault::Syntax, at_line, at_column);
  }

 private:
  const ElementSink* sink_;
  // The open containers, outermost first, as pointers into the tree. They stay valid although
  // vectors reallocate: only the innermost open container grows, and none of its children is on
  // the stack at that moment.
  std::vector<Node*> stack_;
  std::string pending_key_;

  // A value has just been completed in the innermost open container; when
  // that container stands in the root, the value goes to the sink instead.
  bool placed() {
    // Depth 2 means that root and one container inside it are open. For {"rows":[1,2],"n":3} the
    // sink gets 1 and then 2, while n completes at depth 1 and stays in root, beside an empty
    // rows. An element that is itself a container is delivered whole, at its own end event.
    if (!sink_ || stack_.size() != 2) return true;
    Node* container = stack_.back();
    Node element;
    if (container->kind == Node::Kind::Array) {
      // Taken out of the container before the sink is called, so root never accumulates the
      // delivered elements and memory is bound by the largest one, not by their number.
      element = std::move(container->items.back());
      container->items.pop_back();
    } else {
      // Only the value is handed over; the key of this member is dropped with it.
      element = std::move(container->members.back().second);
      container->members.pop_back();
    }
    (*sink_)(root, std::move(element));
    return true;
  }

  Node* place() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    // Appended without looking for an equal key, so duplicates survive in document order and
    // RecordReader can refuse them.
    top->members.emplace_back(std::move(pending_key_), Node{});
    // A moved-from string has an unspecified content; clearing it puts the key back in a known
    // state.
    pending_key_.clear();
    return &top->members.back().second;
  }
  bool open(Node::Kind kind) {
    // Tested before a node is placed, so exactly kMaxDepth containers may be open at once. The
    // recursive walks over a parsed tree, such as to_value, are bounded by the same limit.
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error = "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      fault = Error::Fault::Depth;
      return false;
    }
    // place() must run before the push: it attaches the new node to the container on top of the
    // stack, which is still the parent here.
    Node* n = place();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
};

// ---- doubles ----------------------------------------------------------------

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// Takes the scientific form apart. 1234.5 prints as 1.2345e+03, so digits is "12345", the exponent
// 3 and point 4, and 0.12345 × 10^4 is the value again. d must be finite, since an infinity or NaN
// has no such form; write_double filters those out first.
ShortestDigits shortest_digits(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  ShortestDigits s;
  if (!t.empty() && t.front() == '-') {
    s.negative = true;
    t.remove_prefix(1);
  }
  size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') s.digits += c;
  int exp = 0;
  std::string_view es = t.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, and to_chars writes one before non-negative
  // exponents.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // The scientific form has one digit before the point and this one has none, which shifts the
  // exponent by one.
  s.point = exp + 1;
  return s;
}

void append_integer(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_integer(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

}  // namespace

// ---- parsing ------------------------------------------------------------------

Node::Node() = default;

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

void refuse_byte_order_mark() {
  throw Error("invalid JSON: byte-order mark or invalid byte at the start", Error::Fault::Syntax, 1, 1);
}

// nlohmann's lexer takes a NUL byte for the end of the input, which would let
// anything after it through; no JSON text holds a raw NUL.
void refuse_nul(uint64_t offset) {
  throw Error("invalid JSON: NUL byte at offset " + std::to_string(offset), Error::Fault::Syntax);
}

template <class Iterator>
Node parse_range(Iterator first, Iterator last, const ElementSink* sink) {
  Builder b(sink);
  bool ok = false;
  try {
    // Strict mode also refuses anything but whitespace after the first complete value.
    ok = Value::sax_parse(std::move(first), std::move(last), &b, Value::input_format_t::json, /*strict=*/true);
  } catch (const nlohmann::json::exception& ex) {
    throw Builder::syntax_error(ex.what());
  }
  // A false result means that a Builder handler stopped the parse; the generic text serves when
  // the handler left none.
  if (!ok) throw Error(b.error.empty() ? std::string("invalid JSON") : b.error, b.fault, b.line, b.column);
  return std::move(b.root);
}

Node parse_with(std::string_view text, const ElementSink* sink) {
  // nlohmann skips a byte-order mark silently; we refuse it (and any part of it).
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) refuse_byte_order_mark();
  // Searched in the whole text before parsing starts, so a NUL is reported even where an earlier
  // syntax error exists, and no element has reached the sink yet. The buffered source finds it
  // only when its buffer is loaded.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) refuse_nul(nul);
  return parse_range(text.begin(), text.end(), sink);
}

// The text of a TextSource, one buffer at a time, checked as parse_with
// checks a whole text (a NUL byte is found when its buffer is read).
class SourceCursor {
 public:
  // Keeps a reference to the source, which must therefore outlive the cursor. The buffer holds
  // 65536 bytes and is reused, so the size of the text does not matter to memory.
  explicit SourceCursor(const TextSource& source) : source_(source), buffer_(1 << 16) {}
  // Reads on when the buffer is spent; true at the end of the text.
  bool at_end() { return pos_ == len_ && !fill(); }
  // Valid only after at_end() has returned false: that call is what loads the next buffer when
  // pos_ has reached len_.
  char get() const { return buffer_[pos_]; }
  void next() { ++pos_; }

 private:
  bool fill() {
    const bool first = done_ == 0 && len_ == 0;
    // Must come before len_ is overwritten, since it counts the bytes of the buffer being
    // replaced. With two full buffers behind it, a NUL at index 5 of the third is reported at 2 ·
    // 65536 + 5 = 131077.
    done_ += len_;
    pos_ = 0;
    len_ = source_(buffer_.data(), buffer_.size());
    if (first && len_ > 0 && static_cast<unsigned char>(buffer_[0]) == 0xEF) refuse_byte_order_mark();
    if (const void* nul = std::memchr(buffer_.data(), 0, len_))
      refuse_nul(done_ + static_cast<uint64_t>(static_cast<const char*>(nul) - buffer_.data()));
    // At the end both pos_ and len_ are 0, so a further at_end() asks the source again: it has to
    // keep answering 0 once it is exhausted.
    return len_ > 0;
  }

  const TextSource& source_;
  std::vector<char> buffer_;
  size_t pos_ = 0, len_ = 0;
  uint64_t done_ = 0;  // bytes of the text before the buffer
};

// The input iterator nlohmann reads a SourceCursor through; a default one is
// the end.
struct SourceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceCursor* cursor = nullptr;

  char operator*() const { return cursor->get(); }
  SourceIterator& operator++() {
    cursor->next();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    cursor->next();
    return before;
  }
  bool at_end() const { return !cursor || cursor->at_end(); }
  // Compares only whether each side has ended, which is all that a test against the end iterator
  // needs; two unfinished iterators count as equal. The test may itself read the next buffer.
  friend bool operator==(const SourceIterator& a, const SourceIterator& b) { return a.at_end() == b.at_end(); }
};

}  // namespace

Node parse(std::string_view text) { return parse_with(text, nullptr); }

Node parse_streaming(std::string_view text, const ElementSink& element) { return parse_with(text, &element); }

Node parse_streaming(const TextSource& source, const ElementSink& element) {
  SourceCursor cursor(source);
  // Both the cursor and the caller's source need to live only for this call, since the returned
  // tree owns its texts.
  return parse_range(SourceIterator{&cursor}, SourceIterator{}, &element);
}

// Going through Node keeps the checks of parse(), but a repeated key then collapses to its last
// value.
Value parse_value(std::string_view text) { return to_value(parse(text)); }

Node to_node(const Value& v) {
  Node n;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
    // These have no JSON form of their own, so the node is left as constructed; the writer prints
    // null for the same types.
    case Value::value_t::binary: break;
    case Value::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case Value::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // nlohmann may store a non-negative number as signed, for instance one set from an int. It
      // becomes UInt here, as the parser would make it; as an Int, read_u64 would refuse a plain 5
      // as negative.
      if (i < 0) {
        n.kind = Node::Kind::Int;
        n.int_value = i;
      } else {
        n.kind = Node::Kind::UInt;
        n.uint_value = static_cast<uint64_t>(i);
      }
      break;
    }
    case Value::value_t::number_unsigned:
      n.kind = Node::Kind::UInt;
      n.uint_value = v.get<uint64_t>();
      break;
    case Value::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.float_value = v.get<double>();
      // The text is filled in too, because read_decimal and the messages look at it: 2.0 gives
      // "2.0". A value that is not finite gives "null", which read_decimal then refuses as a
      // number.
      write_double(n.text, n.float_value);
      break;
    case Value::value_t::string:
      n.kind = Node::Kind::String;
      n.text = v.get_ref<const std::string&>();
      break;
    case Value::value_t::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(v.size());
      for (const auto& item : v) n.items.push_back(to_node(item));
      break;
    case Value::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), to_node(it.value()));
      break;
  }
  return n;
}

Value to_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return Value(nullptr);
    case Node::Kind::Bool: return Value(n.boolean);
    case Node::Kind::Int: return Value(static_cast<Value::number_integer_t>(n.int_value));
    case Node::Kind::UInt: return Value(static_cast<Value::number_unsigned_t>(n.uint_value));
    case Node::Kind::Float: return Value(static_cast<Value::number_float_t>(n.float_value));
    case Node::Kind::String: return Value(n.text);
    case Node::Kind::Array: {
      Value a = Value::array();
      for (const auto& item : n.items) a.push_back(to_value(item));
      return a;
    }
    case Node::Kind::Object: {
      Value o = Value::object();
      for (const auto& [k, child] : n.members) o[k] = to_value(child);  // last wins
      return o;
    }
  }
  return Value(nullptr);
}

bool equal(const Value& a, const Value& b) {
  using T = Value::value_t;
  const auto is_int = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  T ta = a.type(), tb = b.type();
  if (is_int(ta) && is_int(tb)) {
    // Signed and unsigned storage must not make equal numbers differ, so 5 equals 5 whichever way
    // each side holds it.
    if (ta == tb) return ta == T::number_integer ? a.get<int64_t>() == b.get<int64_t>()
                                                 : a.get<uint64_t>() == b.get<uint64_t>();
    const Value& s = ta == T::number_integer ? a : b;  // signed one
    const Value& u = ta == T::number_integer ? b : a;
    int64_t sv = s.get<int64_t>();
    // The sign is tested before the cast: -1 converted to uint64_t is 2^64 − 1 and would match
    // that number.
    return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
  }
  // Integers and floats are not mixed: 1 and 1.0 are different values here.
  if (ta != tb) return false;
  switch (ta) {
    case T::null:
    case T::discarded: return true;
    case T::boolean: return a.get<bool>() == b.get<bool>();
    // Plain floating-point comparison, so 0.0 equals -0.0 and a NaN differs even from itself.
    case T::number_float: return a.get<double>() == b.get<double>();
    case T::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case T::binary: return a.get_binary() == b.get_binary();
    case T::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i])) return false;
      return true;
    }
    case T::object: {
      // Equal sizes are also what lets the loop below advance jt without testing it against the
      // end.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)  // both byte-sorted
        if (it.key() != jt.key() || !equal(it.value(), jt.value())) return false;
      return true;
    }
    default: return false;
  }
}

// ---- typed reading ------------------------------------------------------------

uint64_t read_u64(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::UInt) return n.uint_value;
  // The parser and to_node make Int nodes only for negative numbers, so the type is right and the
  // value is what is refused.
  if (n.kind == Node::Kind::Int) invalid_value(n, kNonNegative, what);
  invalid_type(n, kNonNegative, what);
}

uint32_t read_u32(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::UInt) {
    if (n.uint_value > std::numeric_limits<uint32_t>::max()) invalid_value(n, kUnsigned32, what);
    return static_cast<uint32_t>(n.uint_value);
  }
  if (n.kind == Node::Kind::Int) invalid_value(n, kUnsigned32, what);
  invalid_type(n, kUnsigned32, what);
}

int64_t read_i64(const Node& n, std::string_view what) {
  if (n.kind == Node::Kind::Int) return n.int_value;
  if (n.kind == Node::Kind::UInt) {
    // UInt reaches 2^64 − 1. 9223372036854775808 is one past the largest int64_t and is refused
    // here, before the cast could turn it negative.
    if (n.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      invalid_value(n, kSigned64, what);
    return static_cast<int64_t>(n.uint_value);
  }
  // A float lands here even when it is whole: 2.0 is refused as a wrong type, not converted.
  invalid_type(n, kInteger, what);
}

bool read_bool(const Node& n, std::string_view what) {
  if (n.kind != Node::Kind::Bool) invalid_type(n, kBoolean, what);
  return n.boolean;
}

const std::string& read_string(const Node& n, std::string_view what) {
  if (n.kind != Node::Kind::String) invalid_type(n, kString, what);
  // A reference into the node, so it is valid only as long as the node is.
  return n.text;
}

Decimal read_decimal(const Node& n, std::string_view what) {
  std::optional<Decimal> d;
  switch (n.kind) {
    case Node::Kind::Int: return Decimal::from_int(n.int_value);
    case Node::Kind::UInt: {
      // Cannot fail: a 64-bit mantissa is below 2^96 and the scale is 0.
      d = Decimal::from_parts(false, n.uint_value, 0);
      break;
    }
    case Node::Kind::Float:
      if (n.text.find_first_of(".eE") == std::string::npos) {
        // An integer too large for 64 bits (or "-0"): read exactly.
        d = Decimal::parse(n.text);
      } else if (std::isfinite(n.float_value)) {
        // Through the nearest double and its shortest round-trip text. Not in
        // fixed notation: above 2^53 that spells the double's exact binary
        // value (1e23 would read as 99999999999999991611392).
        char buf[64];
        // Without a format argument to_chars picks the shorter of fixed and scientific, so 1e23
        // becomes "1e+23" and parses to exactly 10^23. Trailing zeros of the source are lost on
        // the way: 0.10 arrives as 0.1, with scale 1.
        auto r = std::to_chars(buf, buf + sizeof buf, n.float_value);
        if (r.ec == std::errc()) d = Decimal::parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      }
      break;
    // A string bypasses the double and keeps its digits: "12.50" has scale 2.
    case Node::Kind::String: d = Decimal::parse(n.text); break;
    default: invalid_type(n, kDecimal, what);
  }
  // Reached with no value for an unreadable string, a float that is not finite, or a number beyond
  // 96 bits such as 1e30.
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

}  // namespace

// Resolves each field to a slot once, so that required() and optional() are plain lookups by
// index. An object is matched by name, an array by position, and the length limits apply to the
// array form only. The slots point into node and the names are views, so both must outlive the
// reader.
RecordReader::RecordReader(const Node& node, std::string_view record, std::vector<std::string_view> fields,
                           size_t min_len, size_t max_len)
    : record_(record), fields_(std::move(fields)), slots_(fields_.size(), nullptr) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.members) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        // A key that matches no field is passed over without an error, even when it is repeated.
        if (fields_[i] != key) continue;
        // The slot is set by the member's presence, not its value, so a field given first as null
        // and then again is still a duplicate.
        if (slots_[i])
          throw Error("duplicate field " + backticked(key) + " in " + record_,
                      {Error::Problem::DuplicateField, key, record_, 0, {}, {}});
        slots_[i] = &value;
        break;
      }
    }
  } else if (node.is_array()) {
    size_t len = node.items.size();
    if (len < min_len || len > max_len) {
      std::string expected = min_len == max_len ? std::to_string(min_len)
                                                : std::to_string(min_len) + " to " + std::to_string(max_len);
      std::string expected_fr = min_len == max_len ? std::to_string(min_len) + " éléments"
                                                   : "de " + std::to_string(min_len) + " à " +
                                                         std::to_string(max_len) + " éléments";
      throw Error("invalid length " + std::to_string(len) + ", expected " + record_ + " as an array of " +
                      expected + " elements",
                  {Error::Problem::WrongLength, {}, record_, 0, list_of_fr(len), std::move(expected_fr)});
    }
    // The order of fields is thus part of the array format. With four fields and a minimum of
    // three, a three-element array leaves the last slot null, which counts as an absent field;
    // elements past the last field are ignored.
    for (size_t i = 0; i < len && i < slots_.size(); ++i) slots_[i] = &node.items[i];
  } else {
    throw Error("invalid type: " + describe(node) + ", expected " + record_ + " as an object or an array",
                {Error::Problem::WrongType, {}, record_, 0, type_name_fr(node), "un objet ou une liste"});
  }
}

const Node& RecordReader::required(size_t field) const {
  // Only absence is an error here: an explicit null is returned as a node, and the typed reader
  // applied to it refuses it.
  if (!slots_[field])
    throw Error("missing field " + backticked(fields_[field]) + " in " + record_,
                {Error::Problem::MissingField, std::string(fields_[field]), record_, 0, {}, {}});
  return *slots_[field];
}

const Node* RecordReader::optional(size_t field) const {
  const Node* n = slots_[field];
  // An absent field and an explicit null are made the same, so callers have a single case to
  // handle.
  return n && !n->is_null() ? n : nullptr;
}

// ---- writing ------------------------------------------------------------------

namespace {

// Printable ASCII that a JSON string holds as it is.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  // The range includes 0x7F, since JSON demands escapes only below 0x20 and for the quote and the
  // backslash.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

// Length of the leading stretch of s that needs no escaping. Eight bytes at
// a time first: a word stops the fast scan when one of its bytes is below
// 0x20, a quote, a backslash or non-ASCII (borrows can only flag bytes after
// a real hit, and the byte loop then finds the exact place).
size_t plain_prefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  // Sets the high bit of each zero byte: 0x00 − 1 wraps to 0xFF, whose high bit is set while that
  // of the original is not. ~v keeps bytes that already had their high bit set from being taken
  // for zeros.
  const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    // memcpy reads the word at any alignment, which a pointer cast would not allow.
    std::memcpy(&x, s.data() + i, 8);
    // The first term finds bytes below 0x20: 0x0A − 0x20 gives 0xEA, with the high bit set, while
    // 'A' gives 0x21, without it. The XOR terms turn a quote or a backslash into a zero byte for
    // zero_byte to find, and the last term catches non-ASCII.
    const uint64_t stop = ((x - kOnes * 0x20) & ~x & kHighs) | zero_byte(x ^ (kOnes * '"')) |
                          zero_byte(x ^ (kOnes * '\\')) | (x & kHighs);
    // Nothing is decided about the word itself: i stays at its start and the byte loop settles it,
    // as it does for a tail shorter than eight bytes.
    if (stop != 0) break;
  }
  while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Appends `open`, s and `close` with one growth of out (answers run to
// megabytes of short texts: one append per text, not one per character).
void append_wrapped(std::string& out, std::string_view open, std::string_view s, std::string_view close) {
  const size_t at = out.size();
  // May reallocate out, so none of the three views may point into it.
  out.resize(at + open.size() + s.size() + close.size());
  char* d = out.data() + at;
  std::memcpy(d, open.data(), open.size());
  d += open.size();
  std::memcpy(d, s.data(), s.size());
  d += s.size();
  std::memcpy(d, close.data(), close.size());
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The common case: a text with nothing to escape is copied in one piece between its quotes.
  if (plain_prefix(s) == s.size()) {
    append_wrapped(out, "\"", s, "\"");
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0, run = 0;  // run: start of the pending stretch copied as is
  while (i < s.size()) {
    i += plain_prefix(s.substr(i));
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A positive length is a valid sequence, which simply joins the pending run. Otherwise the
      // negated length is the number of bytes that one replacement character stands for.
      int len = utf8::sequence(s, i);
      if (len > 0) {
        i += static_cast<size_t>(len);
        continue;
      }
      // The pending run ends just before the bad bytes and has to be written before the
      // replacement; run then restarts after them.
      out.append(s.data() + run, i - run);
      out += utf8::kReplacement;
      i += static_cast<size_t>(-len);
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no spelling for an infinity or a NaN.
    out += "null";
    return;
  }
  // The shortest round-trip digits, laid out as the Ryū formatter does:
  // fixed notation from 1e-5 up to below 1e16, exponent notation outside.
  // Amounts and scores all lie in the fixed range, written straight from the
  // shortest fixed form.
  const double mag = std::fabs(d);
  if (mag >= 1e-5 && mag < 1e16) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    out += t;
    // Keeps a whole number recognisable as a float: 3.0 prints as "3" in fixed form and is written
    // "3.0", which the parser reads back as Float and not as UInt.
    if (t.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  ShortestDigits s = shortest_digits(d);
  const int len = static_cast<int>(s.digits.size());
  const int kk = s.point;          // value = 0.DIGITS × 10^kk
  const int k = kk - len;          // value = DIGITS × 10^k
  if (s.negative) out += '-';
  // Zero lies below the fixed range above and is laid out here: its digits are "0" and its point
  // 1, so k is 0 and the result is "0.0", or "-0.0" for negative zero.
  if (k >= 0 && kk <= 16) {
    out += s.digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(s.digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(s.digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += s.digits;
  } else {
    // One digit before the point, so the exponent drops by one: 1.5e-7 has digits "15" and point
    // -6 and comes out as "1.5e-7"; 1e16 has the single digit "1" and gets no point.
    out += s.digits[0];
    if (len > 1) {
      out += '.';
      out.append(s.digits, 1);
    }
    out += 'e';
    // The cast picks the signed overload; a plain int would be ambiguous between the two.
    append_integer(out, static_cast<int64_t>(kk - 1));
  }
}

// Goes through the nearest double, so the scale is not kept: 12.50 is written as 12.5 and 100 as
// 100.0.
void write_decimal(std::string& out, const Decimal& d) { write_double(out, d.to_double()); }

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

namespace {

// level is the depth of the value itself: its elements are indented at level + 1 and its closing
// bracket at level. The opening bracket gets no indentation, because the caller has already placed
// it, after a key or on an indented line.
void write_value_impl(std::string& out, const Value& v, int level, bool pretty) {
  using T = Value::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary: out += "null"; return;
    case T::boolean: write_bool(out, v.get<bool>()); return;
    case T::number_integer: append_integer(out, v.get<int64_t>()); return;
    case T::number_unsigned: append_integer(out, v.get<uint64_t>()); return;
    case T::number_float: write_double(out, v.get<double>()); return;
    case T::string: write_string(out, v.get_ref<const std::string&>()); return;
    case T::array: {
      // Handled first so that the indented form does not spread an empty list over two lines.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          indent(out, level + 1);
        }
        write_value_impl(out, item, level + 1, pretty);
      }
      if (pretty) {
        out += '\n';
        indent(out, level);
      }
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // keys in ascending byte order
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          indent(out, level + 1);
        }
        write_string(out, it.key());
        // The space after the colon belongs to the indented form only; the compact one contains no
        // whitespace outside strings.
        out += pretty ? ": " : ":";
        write_value_impl(out, it.value(), level + 1, pretty);
      }
      if (pretty) {
        out += '\n';
        indent(out, level);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_value(std::string& out, const Value& v) { write_value_impl(out, v, 0, false); }

// level is the depth at which the text is embedded: the first line continues wherever out stands,
// and the later ones are indented to match.
void write_value_indented(std::string& out, const Value& v, int level) { write_value_impl(out, v, level, true); }

void write_key(std::string& out, std::string_view key, bool& first) {
  // Read before first is cleared, which makes the comma a separator and not a terminator. The
  // caller starts each object with first set to true and passes the same flag for all its keys.
  const bool comma = !first;
  first = false;
  if (plain_prefix(key) == key.size()) {
    // Comma, quotes, key and colon go out in a single growth of the string; a key that needs
    // escaping takes the slower path below, with the same result in form.
    append_wrapped(out, comma ? ",\"" : "\"", key, "\":");
    return;
  }
  if (comma) out += ',';
  write_string(out, key);
  out += ':';
}

}  // namespace tallo::json
