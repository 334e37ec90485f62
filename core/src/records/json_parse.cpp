// Parsing JSON text into json::Node: a SAX builder over nlohmann's lexer
// that keeps every member in text order, duplicates included, and the raw
// text of numbers; whole texts, or streamed a record at a time.
#include <cstdio>
#include <cstring>

#include "json_internal.hpp"
#include "tallo/json.hpp"

namespace tallo::json {

using detail::shorten;

namespace {

// The handler nlohmann's SAX parser calls for each value: it builds the Node
// tree, keeping what json::Value would lose (member order, repeated keys,
// number texts), and hands the records of a streamed document to their sink.
class Builder {
 public:
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit Builder(const ElementSink* sink = nullptr) : sink_(sink) {}

  Node root;
  std::string error;
  Error::Fault fault = Error::Fault::Syntax;
  uint64_t line = 0, column = 0;

  bool null() {
    next_slot()->kind = Node::Kind::Null;
    return value_done();
  }
  bool boolean(bool b) {
    Node* n = next_slot();
    n->kind = Node::Kind::Bool;
    n->boolean = b;
    return value_done();
  }
  bool number_integer(int64_t v) {
    Node* n = next_slot();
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
    return value_done();
  }
  bool number_unsigned(uint64_t v) {
    Node* n = next_slot();
    n->kind = Node::Kind::UInt;
    n->uint_value = v;
    return value_done();
  }
  bool number_float(double v, const string_t& text) {
    Node* n = next_slot();
    n->kind = Node::Kind::Float;
    n->float_value = v;
    n->text = text;
    return value_done();
  }
  bool string(string_t& s) {
    Node* n = next_slot();
    n->kind = Node::Kind::String;
    n->text = std::move(s);
    return value_done();
  }
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return value_done();
  }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() {
    stack_.pop_back();
    return value_done();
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
      const std::string where(what.substr(at));
      if (std::sscanf(where.c_str(), " at line %llu, column %llu", &at_line, &at_column) != 2) at_line = at_column = 0;
    }
    return Error("invalid JSON: " + shorten(what, 200), Error::Fault::Syntax, at_line, at_column);
  }

 private:
  const ElementSink* sink_;
  std::vector<Node*> stack_;
  std::string pending_key_;

  // A value has just been completed in the innermost open container; when
  // that container stands in the root, the value goes to the sink instead.
  bool value_done() {
    if (!sink_ || stack_.size() != 2) return true;
    Node* container = stack_.back();
    Node element;
    if (container->kind == Node::Kind::Array) {
      element = std::move(container->items.back());
      container->items.pop_back();
    } else {
      element = std::move(container->members.back().second);
      container->members.pop_back();
    }
    (*sink_)(root, std::move(element));
    return true;
  }

  // The node the next value is written into: the root, a new item of the
  // open array, or a new member of the open object under the pending key.
  Node* next_slot() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    top->members.emplace_back(std::move(pending_key_), Node{});
    pending_key_.clear();
    return &top->members.back().second;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error = "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      fault = Error::Fault::Depth;
      return false;
    }
    Node* n = next_slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
};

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
    ok = Value::sax_parse(std::move(first), std::move(last), &b, Value::input_format_t::json, /*strict=*/true);
  } catch (const nlohmann::json::exception& ex) {
    throw Builder::syntax_error(ex.what());
  }
  if (!ok) throw Error(b.error.empty() ? std::string("invalid JSON") : b.error, b.fault, b.line, b.column);
  return std::move(b.root);
}

Node parse_with(std::string_view text, const ElementSink* sink) {
  // nlohmann skips a byte-order mark silently; we refuse it (and any part of it).
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) refuse_byte_order_mark();
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) refuse_nul(nul);
  return parse_range(text.begin(), text.end(), sink);
}

// The text of a TextSource, one buffer at a time, checked as parse_with
// checks a whole text (a NUL byte is found when its buffer is read).
class SourceCursor {
 public:
  explicit SourceCursor(const TextSource& source) : source_(source), buffer_(1 << 16) {}
  // Reads on when the buffer is spent; true at the end of the text.
  bool at_end() { return pos_ == len_ && !fill(); }
  char get() const { return buffer_[pos_]; }
  void next() { ++pos_; }

 private:
  bool fill() {
    const bool first = done_ == 0 && len_ == 0;
    done_ += len_;
    pos_ = 0;
    len_ = source_(buffer_.data(), buffer_.size());
    if (first && len_ > 0 && static_cast<unsigned char>(buffer_[0]) == 0xEF) refuse_byte_order_mark();
    if (const void* nul = std::memchr(buffer_.data(), 0, len_))
      refuse_nul(done_ + static_cast<uint64_t>(static_cast<const char*>(nul) - buffer_.data()));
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
  friend bool operator==(const SourceIterator& a, const SourceIterator& b) { return a.at_end() == b.at_end(); }
};

}  // namespace

Node parse(std::string_view text) { return parse_with(text, nullptr); }

Node parse_streaming(std::string_view text, const ElementSink& element) { return parse_with(text, &element); }

Node parse_streaming(const TextSource& source, const ElementSink& element) {
  SourceCursor cursor(source);
  return parse_range(SourceIterator{&cursor}, SourceIterator{}, &element);
}

Value parse_value(std::string_view text) { return to_value(parse(text)); }

}  // namespace tallo::json
