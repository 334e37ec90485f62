#pragma once
// Streaming XML of a zip part through expat. Handlers match elements and
// attributes by their local names, so that Strict and transitional OOXML read
// alike. With namespace processing on, names reach the handler as
// "uri\x01local" (or "local" without a namespace); off, which is much faster
// for large sheets, as written ("x:c", "c"). A DOCTYPE is refused, which also
// shuts out entity expansion.
#include <string>
#include <string_view>

#include "import/readers/zip.hpp"

namespace tallo::import::detail {

// The local part of a name: after the namespace separator or the prefix.
inline std::string_view local_name(const char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p; ++p)
    if (*p == '\x01' || *p == ':') start = p + 1;
  return std::string_view(start, std::size_t(p - start));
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

// What no spreadsheet part comes near: deeper nesting, or a longer tag
// (with its attributes) or comment, fails with CoreError::Excel. Both keep a
// small part from taking the memory that the parser would give them.
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlToken = std::size_t(4) << 20;
[[noreturn]] void too_deep(const std::string& part);
[[noreturn]] void token_too_long(const std::string& part);

// Parses the whole part (or until handler.done). Handler exceptions propagate;
// malformed XML fails with CoreError::Excel naming the part.
void parse_xml(ZipStream& in, XmlHandler& handler, bool namespaces = false);

// A quicker scanner for large, plain parts (a worksheet): elements,
// attributes, text, the five predefined entities and character references,
// comments and processing instructions. It returns false as soon as it meets
// anything else (another encoding, CDATA, a DOCTYPE, a mismatched end tag,
// malformed markup): the caller then starts over with parse_xml and a fresh
// handler, so that expat has the last word on every unusual file. A part past
// the limits above fails at once, as it would with expat.
bool parse_xml_quick(ZipStream& in, XmlHandler& handler);

}  // namespace tallo::import::detail
