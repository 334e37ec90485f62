#pragma once
// Text the host writes into what it sends the page (event payloads, scripts).
#include <string>
#include <string_view>

#include "tallo/json.hpp"

namespace tallo::platform {

// `s` as a JSON string literal.
inline std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

}  // namespace tallo::platform
