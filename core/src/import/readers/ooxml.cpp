// Office Open XML workbooks (xlsx, xlsm), transitional or Strict.
#include "import/readers/ooxml.hpp"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "import/readers/xml.hpp"

namespace tallo::import::detail {

// ---------------------------------------------------------------- package

namespace {

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name stands for the package
// itself.
std::string rels_part_of(const std::string& source_part) {
  if (source_part.empty()) return "_rels/.rels";
  std::string folder = part_folder(source_part);
  return folder + "_rels/" + source_part.substr(folder.size()) + ".rels";
}

struct RelsHandler : XmlHandler {
  std::string source;
  std::vector<Relationship> rels;
  void start(std::string_view local, const char** attrs) override {
    if (local != "Relationship") return;
    Relationship r;
    if (const char* v = find_attr(attrs, "Id")) r.id = v;
    if (const char* v = find_attr(attrs, "Type")) r.type = v;
    const char* mode = find_attr(attrs, "TargetMode");
    const char* target = find_attr(attrs, "Target");
    // An external target names no part of the package. The entry is kept with an empty target,
    // which find_rel_by_type skips and callers of find_rel_by_id have to test.
    if (target && !(mode && std::string_view(mode) == "External")) r.target = resolve_target(source, target);
    rels.push_back(std::move(r));
  }
  void end(std::string_view) override {}
};

}  // namespace

std::vector<Relationship> read_relationships(ZipPackage& pkg, const std::string& source_part) {
  std::string part = rels_part_of(source_part);
  if (!pkg.has(part)) return {};
  RelsHandler h;
  h.source = source_part;
  ZipStream in = pkg.open(part);
  parse_xml(in, h);
  return std::move(h.rels);
}

// Compares only the last path segment of the type, because transitional and Strict files put
// different prefixes before it. The slash test keeps a longer word from matching: a type ending in
// "/tablestyles" does not pass for "styles".
bool rel_is(const Relationship& rel, std::string_view kind) {
  const std::string& t = rel.type;
  return t.size() > kind.size() && t.compare(t.size() - kind.size(), kind.size(), kind) == 0 &&
         t[t.size() - kind.size() - 1] == '/';
}

const Relationship* find_rel_by_type(const std::vector<Relationship>& rels, std::string_view kind) {
  for (const auto& r : rels)
    if (rel_is(r, kind) && !r.target.empty()) return &r;
  return nullptr;
}

const Relationship* find_rel_by_id(const std::vector<Relationship>& rels, std::string_view id) {
  for (const auto& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

// Follows the package's own relationship first and tries the usual names only when there is none;
// a relationship to a part that is not there is an error, not a reason to guess.
std::string main_workbook_part(ZipPackage& pkg) {
  auto rels = read_relationships(pkg, "");
  if (const Relationship* r = find_rel_by_type(rels, "officeDocument")) {
    if (!pkg.has(r->target)) fail("partie principale « " + r->target + " » absente du classeur");
    return *pkg.find(r->target);
  }
  for (const char* guess : {"xl/workbook.xml", "xl/workbook.bin"})
    if (auto found = pkg.find(guess)) return *found;
  fail("ce fichier zip n'est pas un classeur Excel (aucune partie « workbook »)");
}

// Entry i of the result belongs to the i-th cell format, the index that a cell's s attribute
// carries. A format defined in the file wins over the built-in one with the same id.
StyleFormats style_formats(const std::vector<uint32_t>& xf_format_ids,
                           const std::unordered_map<uint32_t, NumFmt>& custom) {
  StyleFormats styles;
  styles.by_xf.reserve(xf_format_ids.size());
  for (uint32_t id : xf_format_ids) {
    auto it = custom.find(id);
    styles.by_xf.push_back(it != custom.end() ? it->second : builtin_format(id));
  }
  return styles;
}

// Null both for no relationship and for one whose part is missing, so read_first_sheet goes on
// without styles or shared strings.
const Relationship* PackageWorkbook::related_part(std::string_view kind) const {
  const Relationship* r = find_rel_by_type(rels_, kind);
  return r && pkg_.has(r->target) ? r : nullptr;
}

// Call only when the workbook lists a sheet, as at(0) throws on an empty list. The reference
// points into rels_ and lasts as long as that is left alone.
const std::string& PackageWorkbook::first_sheet_part() const {
  const Relationship* sheet = find_rel_by_id(rels_, rel_ids_.at(0));
  if (!sheet || sheet->target.empty() || !pkg_.has(sheet->target))
    fail("la première feuille « " + names_[0] + " » est introuvable dans le classeur");
  return sheet->target;
}

// ---------------------------------------------------------------- xlsx

namespace {

bool is_true(const char* v) { return v && (std::string_view(v) == "1" || std::string_view(v) == "true"); }

// names and rel_ids get one entry per sheet element, empty if the attribute is missing, so that
// the same index always means the same sheet.
struct WorkbookHandler : XmlHandler {
  std::vector<std::string> names;
  std::vector<std::string> rel_ids;
  bool date1904 = false;
  void start(std::string_view local, const char** attrs) override {
    if (local == "sheet") {
      const char* name = find_attr(attrs, "name");
      const char* id = find_attr(attrs, "id");
      names.emplace_back(name ? name : "");
      rel_ids.emplace_back(id ? id : "");
    } else if (local == "workbookPr") {
      date1904 = is_true(find_attr(attrs, "date1904"));
    }
  }
  void end(std::string_view local) override {
    if (local == "sheets") done = true;  // workbookPr comes before sheets
  }
};

struct StylesHandler : XmlHandler {
  std::unordered_map<uint32_t, NumFmt> custom;
  std::vector<uint32_t> xf_ids;
  bool in_cell_xfs = false;
  static uint32_t to_u32(const char* v) {
    uint32_t out = 0;
    if (v) std::from_chars(v, v + std::strlen(v), out);
    return out;
  }
  void start(std::string_view local, const char** attrs) override {
    if (local == "numFmt") {
      const char* code = find_attr(attrs, "formatCode");
      custom[to_u32(find_attr(attrs, "numFmtId"))] = classify_format_code(code ? code : "");
    } else if (local == "cellXfs") {
      // Other groups hold xf elements too, cellStyleXfs among them; counting those would shift the
      // style index of the cells.
      in_cell_xfs = true;
    } else if (local == "xf" && in_cell_xfs) {
      xf_ids.push_back(to_u32(find_attr(attrs, "numFmtId")));
    }
  }
  void end(std::string_view local) override {
    // The custom formats come before cellXfs in a styles part, so nothing needed is left after it.
    if (local == "cellXfs") done = true;
  }
};

// Builds one string per si element by joining its t runs, whatever formatting splits them. An si
// without text still adds an empty string, because cells refer to strings by position.
struct SharedStringsHandler : XmlHandler {
  SharedStrings strings;
  std::string buf;
  bool in_si = false, in_t = false;
  int phonetic = 0;  // depth inside <rPh>: reading aids, not cell text
  void start(std::string_view local, const char**) override {
    if (local == "si") {
      in_si = true;
      buf.clear();
    } else if (local == "t") {
      in_t = in_si && phonetic == 0;
    } else if (local == "rPh") {
      ++phonetic;
    }
  }
  void end(std::string_view local) override {
    if (local == "t") {
      in_t = false;
    } else if (local == "rPh") {
      --phonetic;
    } else if (local == "si") {
      in_si = false;
      // Decoded only once the string is whole, since an escape can be split between two calls of
      // text().
      unescape_ooxml(buf);
      strings.add(buf);
    }
  }
  void text(std::string_view s) override {
    if (in_t) append_cell_text(buf, s);
  }
};

// "BC12" -> column 54, row 11 (0-based). False when not a cell reference.
bool parse_ref(const char* ref, uint64_t& row, uint64_t& col) {
  // Letters are digits in base 26 running from A = 1 to Z = 26, hence the final minus one: BC is 2
  // * 26 + 3 = 55, column 54.
  uint64_t c = 0, r = 0;
  const char* p = ref;
  int letters = 0;
  for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p) {
    if (++letters > 4) return false;
    c = c * 26 + uint64_t((*p | 0x20) - 'a' + 1);
  }
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 9) return false;
    r = r * 10 + uint64_t(*p - '0');
  }
  // "A0", "A", "12" and "A1:B2" are all refused, and row and col are written only on success.
  if (*p || letters == 0 || digits == 0 || r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

// Accepts the number only if it fills the string. `out` may have changed even when the result is
// false: "12x" leaves 12 in it.
bool parse_u64(const char* v, uint64_t& out) {
  if (!v) return false;
  const char* end = v + std::strlen(v);
  auto res = std::from_chars(v, end, out);
  return res.ec == std::errc() && res.ptr == end;
}

// Turns the cells of sheetData into builder entries. start_cell fixes the position, type and
// style, text() gathers the content of v or of an inline string into v_, and finish_cell converts
// and puts it. The string table and styles are held by reference, so they must be complete before
// parsing and outlive the handler.
class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const SharedStrings& sst, const StyleFormats& styles, bool date1904)
      : sst_(sst), styles_(styles), date1904_(date1904) {}

  void start(std::string_view local, const char** attrs) override {
    if (local == "c") {
      start_cell(attrs);
    } else if (local == "v") {
      in_v_ = true;
      has_v_ = true;
      v_.clear();
    } else if (local == "is") {
      in_is_ = true;
      has_is_ = true;
      v_.clear();
    } else if (local == "t") {
      in_t_ = in_is_ && phonetic_ == 0;
    } else if (local == "rPh") {
      ++phonetic_;
    } else if (local == "row") {
      uint64_t r = 0;
      // Row numbers in the file start at 1. A missing, unreadable or zero number means the row
      // after the previous row element.
      if (parse_u64(find_attr(attrs, "r"), r) && r > 0) row_ = r - 1;
      else row_ = next_row_;
      next_row_ = row_ + 1;
      next_col_ = 0;
    }
  }

  void end(std::string_view local) override {
    if (local == "v") {
      in_v_ = false;
    } else if (local == "t") {
      in_t_ = false;
    } else if (local == "is") {
      in_is_ = false;
    } else if (local == "rPh") {
      --phonetic_;
    } else if (local == "c") {
      finish_cell();
    } else if (local == "sheetData") {
      done = true;
    }
  }

  void text(std::string_view s) override {
    if (in_v_ || in_t_) append_cell_text(v_, s);
  }

  Rows finish() { return builder_.finish(); }

 private:
  void start_cell(const char** attrs) {
    type_ = 'n';
    style_ = 0;
    // v_ is left as it was: it is cleared when a v or is element opens, and finish_cell reads it
    // only when one of these flags is set.
    has_v_ = has_is_ = false;
    const char* ref = nullptr;
    for (; *attrs; attrs += 2) {
      std::string_view name = local_name(attrs[0]);
      const char* value = attrs[1];
      if (name == "r") {
        ref = value;
      } else if (name == "t") {
        std::string_view t(value);
        if (t == "s") type_ = 's';
        else if (t == "str") type_ = 'f';
        else if (t == "inlineStr") type_ = 'i';
        else if (t == "b") type_ = 'b';
        else if (t == "e") type_ = 'e';
        else if (t == "d") type_ = 'd';
        else type_ = 'n';
      } else if (name == "s") {
        parse_u64(value, style_);
      }
    }
    uint64_t r, c;
    // A valid reference overrides the running position, the row included. After C5, a cell without
    // a reference lands in D5.
    if (ref && parse_ref(ref, r, c)) {
      row_ = r;
      col_ = c;
    } else {
      col_ = next_col_;
    }
    next_col_ = col_ + 1;
  }

  void finish_cell() {
    switch (type_) {
      case 's': {
        if (!has_v_) return;
        uint64_t idx = 0;
        // A bad index means cell text would be lost, so the read fails rather than leaving a
        // blank.
        if (!parse_u64(v_.c_str(), idx) || idx >= sst_.size())
          fail("référence à une chaîne partagée inexistante (" + v_ + ")");
        builder_.put(row_, col_, Cell::of_text(sst_[idx]));
        return;
      }
      case 'f':
        if (!has_v_) return;
        unescape_ooxml(v_);
        builder_.put(row_, col_, Cell::of_text(v_));
        return;
      case 'i':
        if (!has_is_) {
          if (!has_v_) return;
        }
        unescape_ooxml(v_);
        builder_.put(row_, col_, Cell::of_text(v_));
        return;
      case 'b':
        if (!has_v_) return;
        builder_.put(row_, col_, Cell::of_text(v_ == "1" || v_ == "true" ? "true" : "false"));
        return;
      case 'e':
        if (has_v_) builder_.put(row_, col_, Cell::empty());
        return;
      case 'd':
        if (has_v_) builder_.put(row_, col_, iso_date_cell(v_));
        return;
      default: {
        if (!has_v_) return;
        double x = 0;
        const char* b = v_.data();
        const char* e = b + v_.size();
        auto res = std::from_chars(b, e, x);
        // The whole text has to be a number: "12,5" stops at the comma and stays text.
        if (res.ec != std::errc() || res.ptr != e) {
          builder_.put(row_, col_, Cell::of_text(v_));  // not a number after all: keep what is written
          return;
        }
        builder_.put(row_, col_, number_cell(x, styles_.of(style_), date1904_));
      }
    }
  }

  const SharedStrings& sst_;
  const StyleFormats& styles_;
  bool date1904_;
  SheetBuilder builder_;
  uint64_t row_ = 0, col_ = 0, next_row_ = 0, next_col_ = 0, style_ = 0;
  char type_ = 'n';
  bool in_v_ = false, in_is_ = false, in_t_ = false, has_v_ = false, has_is_ = false;
  int phonetic_ = 0;
  std::string v_;
};

class XlsxWorkbook : public PackageWorkbook {
 public:
  explicit XlsxWorkbook(const InputFile& file) : PackageWorkbook(file) {
    // main_workbook_part can also settle on a binary workbook, which the XML handlers below could
    // not read.
    if (main_.size() >= 4 && main_.compare(main_.size() - 4, 4, ".bin") == 0)
      fail("classeur au format xlsb, pas xlsx");
    WorkbookHandler h;
    ZipStream in = pkg_.open(main_);
    parse_xml(in, h);
    names_ = std::move(h.names);
    rel_ids_ = std::move(h.rel_ids);
    date1904_ = h.date1904;
    rels_ = read_relationships(pkg_, main_);
  }

  std::optional<Rows> read_first_sheet() override {
    if (names_.empty()) return std::nullopt;
    const std::string& sheet = first_sheet_part();
    // Left empty when there is no styles part; every number is then Plain.
    StyleFormats styles;
    if (const Relationship* r = related_part("styles")) {
      StylesHandler h;
      ZipStream in = pkg_.open(r->target);
      parse_xml(in, h);
      styles = style_formats(h.xf_ids, h.custom);
    }
    SharedStrings sst;
    if (const Relationship* r = related_part("sharedStrings")) {
      // The quick pass may stop halfway, so its partial strings are dropped and a new handler
      // reads a new stream from the start. The table has to be complete before the sheet is
      // parsed, as cells look up their strings at once.
      SharedStringsHandler quick;
      ZipStream in = pkg_.open(r->target);
      if (parse_xml_quick(in, quick)) {
        sst = std::move(quick.strings);
      } else {
        SharedStringsHandler h;
        ZipStream again = pkg_.open(r->target);
        parse_xml(again, h);
        sst = std::move(h.strings);
      }
    }
    // The quick scanner reads what Excel and the usual writers produce; any
    // other file starts over with expat.
    {
      // The scope frees a failed attempt and the cells it had gathered before the second handler
      // starts filling its own.
      SheetHandler h(sst, styles, date1904_);
      ZipStream in = pkg_.open(sheet);
      if (parse_xml_quick(in, h)) return h.finish();
    }
    SheetHandler h(sst, styles, date1904_);
    ZipStream in = pkg_.open(sheet);
    parse_xml(in, h);
    return h.finish();
  }
};

}  // namespace

std::unique_ptr<Workbook> open_ooxml(const InputFile& file) { return std::make_unique<XlsxWorkbook>(file); }

}  // namespace tallo::import::detail
