#pragma once
// Small helpers of the record tests: a decimal from its text, and a record's
// JSON as its own writer gives it.
#include <string>

#include "tallo/records.hpp"

namespace tallo::test {

inline Decimal D(const char* s) { return *Decimal::parse(s); }

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace tallo::test
