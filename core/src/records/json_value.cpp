// json::Node and the generic json::Value: conversion both ways, and
// equality of generic values as JSON values.
#include "tallo/json.hpp"

namespace tallo::json {

// Converts between Node, which separates negative from other integers and keeps a float's text,
// and the generic Value, and compares two Values. Both conversions and the comparison walk arrays
// and objects recursively. A round trip may change the form: repeated keys collapse in to_value,
// and to_node writes a float's text afresh from its double.
Node::Node() = default;

Node to_node(const Value& v) {
  Node n;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
    // JSON has no form for these, so n stays as default-constructed.
    case Value::value_t::binary: break;
    case Value::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case Value::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // The sign decides the kind, not the type Value used: a signed 5 becomes UInt 5 and -5 stays
      // Int. read_u64 and read_u32 rely on this, as they refuse every Int.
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
      // Float nodes need their text as well: read_decimal looks at its spelling and the refusal
      // messages quote it. 2.0 is written "2.0", so its point still marks it as a float.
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

// A float is taken from float_value and its text dropped, so digits that only the text holds are
// lost. Where repeated keys matter, repeated_key has to be asked before this call, since the
// result no longer shows them.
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

// Integers compare by value whether stored signed or unsigned, at any depth. An integer never
// equals a float, so 1 and 1.0 differ.
bool equal(const Value& a, const Value& b) {
  using T = Value::value_t;
  const auto is_int = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  T ta = a.type(), tb = b.type();
  if (is_int(ta) && is_int(tb)) {
    if (ta == tb) return ta == T::number_integer ? a.get<int64_t>() == b.get<int64_t>()
                                                 : a.get<uint64_t>() == b.get<uint64_t>();
    const Value& s = ta == T::number_integer ? a : b;  // signed one
    const Value& u = ta == T::number_integer ? b : a;
    int64_t sv = s.get<int64_t>();
    // The sign test must come first: cast to unsigned, -1 would equal 18446744073709551615.
    return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
  }
  if (ta != tb) return false;
  switch (ta) {
    case T::null:
    case T::discarded: return true;
    case T::boolean: return a.get<bool>() == b.get<bool>();
    // Plain double comparison: 0.0 equals -0.0, and a NaN differs even from itself.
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
      // Equal sizes are also what keeps jt in range below, since the loop tests only the end of a.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)  // both byte-sorted
        if (it.key() != jt.key() || !equal(it.value(), jt.value())) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace tallo::json
