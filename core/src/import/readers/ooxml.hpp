#pragma once
// The package side shared by xlsx/xlsm and xlsb: relationships, the main
// workbook part, and the per-style number formats.
#include <string>
#include <string_view>
#include <vector>

#include "import/readers/common.hpp"
#include "import/readers/zip.hpp"

namespace tallo::import::detail {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // resolved part name (empty for external targets)
};

// Relationships of `source_part` ("" for the package itself); none when its
// .rels part is absent.
std::vector<Relationship> read_relationships(ZipPackage& pkg, const std::string& source_part);
// Does a relationship type end with "/" + `kind` (transitional and Strict
// namespaces differ only before it)?
bool rel_is(const Relationship& rel, std::string_view kind);
const Relationship* find_rel_by_type(const std::vector<Relationship>& rels, std::string_view kind);
const Relationship* find_rel_by_id(const std::vector<Relationship>& rels, std::string_view id);
// The workbook part named by the package's officeDocument relationship.
std::string main_workbook_part(ZipPackage& pkg);

// Shared strings use at most this much memory.
inline constexpr std::size_t kMaxSharedStringBytes = std::size_t(1) << 30;
// Counts one string against kMaxSharedStringBytes.
void count_shared_string(std::size_t& used, const std::string& s);

}  // namespace tallo::import::detail
