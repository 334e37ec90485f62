#pragma once
// A record read from a parsed generic value, as a command argument held in a
// json::Value would be: through json::to_node, then the record's own reader.
#include "tallo/json.hpp"

namespace tallo::test {

template <class T>
T from_value(const json::Value& v) {
  return T::from_node(json::to_node(v));
}

}  // namespace tallo::test
