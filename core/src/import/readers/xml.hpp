#pragma once
// Streaming XML of a zip part through expat, with namespace processing:
// element and attribute names reach the handler as "uri\x01local" (or just
// "local" without a namespace), so that Strict and transitional OOXML read
// alike. A DOCTYPE is refused, which also shuts out entity expansion.
#include <string_view>

#include "import/readers/zip.hpp"

namespace tallo::import::detail {

// The local part of an expanded name.
inline std::string_view local_name(const char* name) {
  std::string_view s(name);
  std::size_t sep = s.rfind('\x01');
  return sep == std::string_view::npos ? s : s.substr(sep + 1);
}

// The value of the attribute whose local name is `local`, or nullptr.
inline const char* find_attr(const char** attrs, std::string_view local) {
  for (; *attrs; attrs += 2)
    if (local_name(attrs[0]) == local) return attrs[1];
  return nullptr;
}

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view local, const char** attrs) = 0;
  virtual void end(std::string_view local) = 0;
  virtual void text(std::string_view) {}
  // Set to end the parse early, with success.
  bool done = false;
};

// Parses the whole part (or until handler.done). Handler exceptions propagate;
// malformed XML fails with CoreError::Excel naming the part.
void parse_xml(ZipStream& in, XmlHandler& handler);

}  // namespace tallo::import::detail
