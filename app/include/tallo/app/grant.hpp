#pragma once
// The main window's permission grant: which service operations a page may
// call through the bridge. Kept as data, fully resolved; nothing is added at
// run time. The 23 commands are outside it and need no permission.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallo::app {

enum class Origin { Local, Remote };

struct GrantEntry {
  Origin origin;                  // the kind of page origin the entry covers
  std::string_view window;        // window label pattern ("*" matches any label)
  std::string_view permission;    // the permission it comes from (for reading, not checked)
  bool operator==(const GrantEntry&) const = default;
};

// Full operation name ("plugin:" + family + "|" + operation) -> its entries,
// one per permission that grants it.
using Grant = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// The grant of the main window.
const Grant& main_window_grant();

// Allowed when an entry of the operation matches the window's label and the
// page's origin. An operation with no entry is refused.
bool allowed(const Grant& grant, std::string_view operation, std::string_view window, Origin origin);

// The rejection a refused call gets; it names the operation.
std::string refusal_text(std::string_view operation);

}  // namespace tallo::app
