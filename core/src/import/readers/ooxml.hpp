#pragma once
// The package side shared by xlsx/xlsm and xlsb: relationships, the main
// workbook part, and the per-style number formats.
#include <string>
#include <string_view>
#include <unordered_map>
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

// Number format of each cell style from the format id it names: the
// workbook's own format of that id, else the built-in one.
StyleFormats style_formats(const std::vector<uint32_t>& xf_format_ids,
                           const std::unordered_map<uint32_t, NumFmt>& custom);

// What xlsx and xlsb workbooks share: the package, its main workbook part
// with that part's relationships, and the sheets the workbook lists.
class PackageWorkbook : public Workbook {
 protected:
  explicit PackageWorkbook(const InputFile& file) : pkg_(file), main_(main_workbook_part(pkg_)) {}

  // The workbook's related part of type `kind`, when the package holds it.
  const Relationship* related_part(std::string_view kind) const;
  // The first sheet's part (names_ is not empty); fails when the package
  // lacks it.
  const std::string& first_sheet_part() const;

  ZipPackage pkg_;
  std::string main_;
  std::vector<std::string> names_, rel_ids_;  // the sheets, in workbook order
  std::vector<Relationship> rels_;            // of main_
  bool date1904_ = false;
};

}  // namespace tallo::import::detail
