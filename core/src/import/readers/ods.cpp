// OpenDocument spreadsheets (ods): the first table of content.xml.
#include <charconv>
#include <cstring>

#include "import/readers/common.hpp"
#include "import/readers/xml.hpp"
#include "tallo/import/read.hpp"

namespace tallo::import::detail {

namespace {

constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcExtNs = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// Is the expanded attribute name `name` the attribute `local` of namespace `ns`?
bool is_attr(const char* name, std::string_view ns, std::string_view local) {
  std::string_view s(name);
  // Names arrive as namespace, byte 0x01, local name. Comparing the namespace matters because
  // value-type is looked for in both the office and the calcext one.
  return s.size() == ns.size() + 1 + local.size() && s.substr(0, ns.size()) == ns && s[ns.size()] == '\x01' &&
         s.substr(ns.size() + 1) == local;
}

// Positions past any sheet's size stay past it instead of wrapping around.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX / 2 - b / 2 ? UINT64_MAX / 2 : a + b; }

// An absent, unreadable, overflowing or zero count becomes 1, so the result is never 0, which the
// division in end_row relies on.
uint64_t repeat_count(const char* v) {
  uint64_t n = 1;
  if (!v) return 1;
  auto res = std::from_chars(v, v + std::strlen(v), n);
  if (res.ec != std::errc() || n == 0) return 1;
  return n;
}

// Follows the parser's events through the first table inside the spreadsheet element. Within a
// row, start_cell notes a cell's type and value, text() fills in its paragraphs, and end_cell
// queues it with its repeat count; nothing reaches the builder before end_row has checked the
// whole row. Events count only at depth_ 1, in the table itself.
class ContentHandler : public XmlHandler {
 public:
  bool found_table = false;

  void start(std::string_view local, const char** attrs) override {
    if (!found_table) {
      if (local == "spreadsheet") in_spreadsheet_ = true;
      else if (local == "table" && in_spreadsheet_) {
        found_table = true;
        depth_ = 1;
      }
      return;
    }
    if (local == "table") {
      ++depth_;  // a table nested in a cell: not ours
      return;
    }
    if (depth_ != 1) return;
    // Paragraphs of a cell's annotation would otherwise be joined to its text. The depth is only
    // counted while a string cell is collecting text, since other cells ignore paragraphs anyway.
    if (annotation_ > 0) {
      if (local == "annotation") ++annotation_;
      return;
    }
    if (local == "table-row") {
      rows_repeated_ = 1;
      for (const char** a = attrs; *a; a += 2)
        if (is_attr(a[0], kTableNs, "number-rows-repeated")) rows_repeated_ = repeat_count(a[1]);
      col_ = 0;
      pending_.clear();
    } else if (local == "table-cell" || local == "covered-table-cell") {
      start_cell(local == "covered-table-cell", attrs);
    } else if (in_cell_ && collect_text_) {
      if (local == "annotation") {
        ++annotation_;
      } else if (local == "p" || local == "h") {
        if (paragraphs_++ > 0) append_cell_text(text_, "\n");
        ++in_p_;
      } else if (local == "s") {
        uint64_t n = 1;
        for (const char** a = attrs; *a; a += 2)
          if (is_attr(a[0], kTextNs, "c")) n = repeat_count(a[1]);
        if (n > 65535) n = 65535;
        // Same check as in append_cell_text, made here without first building a string of spaces.
        if (n > kMaxCellTextBytes - text_.size()) cell_text_too_long(CoreError::Kind::Excel);
        text_.append(std::size_t(n), ' ');
      } else if (local == "tab") {
        append_cell_text(text_, "\t");
      } else if (local == "line-break") {
        append_cell_text(text_, "\n");
      }
    }
  }

  void end(std::string_view local) override {
    if (!found_table) return;
    if (local == "table") {
      if (--depth_ == 0) done = true;
      return;
    }
    if (depth_ != 1) return;
    if (annotation_ > 0) {
      if (local == "annotation") --annotation_;
      return;
    }
    if (local == "table-cell" || local == "covered-table-cell") {
      end_cell();
    } else if (local == "p" || local == "h") {
      // Paragraphs opened while no text was collected were not counted, so their end must not take
      // in_p_ below zero.
      if (in_p_ > 0) --in_p_;
    } else if (local == "table-row") {
      end_row();
    }
  }

  void text(std::string_view s) override {
    if (in_p_ > 0 && annotation_ == 0 && collect_text_) append_cell_text(text_, s);
  }

  Rows finish() { return builder_.finish(); }

 private:
  enum class Type { None, Number, Date, Time, Boolean, String, Error };

  void start_cell(bool covered, const char** attrs) {
    in_cell_ = true;
    cols_repeated_ = 1;
    type_ = Type::None;
    value_.clear();
    text_.clear();
    // string_value_ keeps the previous cell's text; this flag is what stops it from being used.
    has_string_value_ = false;
    collect_text_ = false;
    paragraphs_ = 0;
    in_p_ = 0;
    bool error = false;
    for (const char** a = attrs; *a; a += 2) {
      const char* name = a[0];
      std::string_view v(a[1]);
      if (is_attr(name, kTableNs, "number-columns-repeated")) {
        // Read for covered cells too, as they take up columns even though they hold no value.
        cols_repeated_ = repeat_count(a[1]);
      } else if (covered) {
        continue;  // a merged area's value belongs to its top-left cell alone
      } else if (is_attr(name, kOfficeNs, "value-type")) {
        if (v == "float" || v == "percentage" || v == "currency") type_ = Type::Number;
        else if (v == "date") type_ = Type::Date;
        else if (v == "time") type_ = Type::Time;
        else if (v == "boolean") type_ = Type::Boolean;
        else if (v == "string") type_ = Type::String;
      } else if (is_attr(name, kCalcExtNs, "value-type")) {
        error = v == "error";
      } else if (is_attr(name, kOfficeNs, "value") || is_attr(name, kOfficeNs, "date-value") ||
                 is_attr(name, kOfficeNs, "time-value") || is_attr(name, kOfficeNs, "boolean-value")) {
        // Each type has its own attribute; the type decides below which one counts.
        std::string_view local = local_name(name);
        // An attribute that does not fit the type known so far is set aside: with date-value
        // written before value-type, type_ is still None here, and the loop below picks the value
        // up.
        if ((type_attr_matches(local))) value_.assign(v);
        else other_values_.emplace_back(std::string(local), std::string(v));
      } else if (is_attr(name, kOfficeNs, "string-value")) {
        has_string_value_ = true;
        string_value_.assign(v);
      }
    }
    // Applied after the loop so that the error mark wins over the office type in whichever order
    // the two are written.
    if (error) type_ = Type::Error;
    // The value attribute may come before the value-type attribute.
    for (auto& [local, v] : other_values_)
      if (type_attr_matches(local)) value_ = v;
    other_values_.clear();
    // An explicit string-value replaces the paragraphs, so they are then not collected.
    collect_text_ = type_ == Type::String && !has_string_value_;
  }

  bool type_attr_matches(std::string_view local) const {
    switch (type_) {
      case Type::Number: return local == "value";
      case Type::Date: return local == "date-value";
      case Type::Time: return local == "time-value";
      case Type::Boolean: return local == "boolean-value";
      default: return false;
    }
  }

  void end_cell() {
    in_cell_ = false;
    collect_text_ = false;
    bool has_value = true;
    Cell cell;
    switch (type_) {
      case Type::None:
        has_value = false;
        break;
      // The cell stays at its default but is still queued, so it counts in the used range; an
      // unreadable number below does the same.
      case Type::Error:
        break;
      case Type::Number: {
        double x = 0;
        auto res = std::from_chars(value_.data(), value_.data() + value_.size(), x);
        if (res.ec == std::errc()) cell = Cell::of_number(x);
        break;
      }
      case Type::Date:
        cell = iso_date_cell(value_);
        break;
      case Type::Time:
        cell = Cell::of_text(workbook_text(value_));
        break;
      case Type::Boolean:
        cell = Cell::of_text(value_ == "true" || value_ == "1" ? "true" : "false");
        break;
      case Type::String:
        cell = Cell::of_text(workbook_text(has_string_value_ ? string_value_ : text_));
        break;
    }
    // Queued once with its count: a cell repeated 3 times at column 2 is one entry, and the next
    // starts at column 5.
    if (has_value) pending_.push_back({col_, cols_repeated_, std::move(cell)});
    col_ = saturating_add(col_, cols_repeated_);
  }

  void end_row() {
    // Repeated rows that hold values are real rows; empty repeats only move on.
    if (!pending_.empty()) {
      // Cells are queued from left to right, so the last one marks the right edge of the row.
      const Pending& last = pending_.back();
      // Counts this large could wrap the sums below into small, acceptable numbers. Calling
      // check_extent with a column far past the limit makes it throw here instead.
      if (last.col > UINT64_MAX / 2 || last.repeat > UINT64_MAX / 2 || rows_repeated_ > UINT64_MAX / 2 ||
          row_ > UINT64_MAX / 2)
        builder_.check_extent(0, UINT64_MAX / 2, UINT64_MAX / 2);
      // Covers all repeats at once, before a single cell is put: at row 4 with 3 repeats it asks
      // about rows 4 to 6. Past this point the counts are small enough for the loops.
      builder_.check_extent(row_, row_ + rows_repeated_ - 1, last.col + last.repeat - 1);
      // Each repeat shares its cell's text; the text still counts once per cell.
      uint64_t row_text = 0;
      for (const Pending& p : pending_) row_text += p.repeat * p.cell.text.size();
      // Dividing the cap avoids an overflow in the product; kMaxTextBytes + 1 stands for any
      // excess and is refused even by an empty builder.
      builder_.check_text(row_text > kMaxTextBytes / rows_repeated_ ? kMaxTextBytes + 1 : row_text * rows_repeated_);
      for (uint64_t r = 0; r < rows_repeated_; ++r)
        for (const Pending& p : pending_)
          for (uint64_t k = 0; k < p.repeat; ++k) builder_.put(row_ + r, p.col + k, p.cell);
    }
    // A long run of empty rows only moves row_ on and leaves the used range alone, so it fails
    // nothing unless a row with values follows.
    row_ = saturating_add(row_, rows_repeated_);
  }

  struct Pending {
    uint64_t col, repeat;
    Cell cell;
  };

  bool in_spreadsheet_ = false;
  int depth_ = 0;
  int annotation_ = 0;
  uint64_t row_ = 0, col_ = 0, rows_repeated_ = 1, cols_repeated_ = 1;
  bool in_cell_ = false, collect_text_ = false, has_string_value_ = false;
  int paragraphs_ = 0, in_p_ = 0;
  Type type_ = Type::None;
  std::string value_, text_, string_value_;
  std::vector<std::pair<std::string, std::string>> other_values_;
  std::vector<Pending> pending_;
  SheetBuilder builder_;
};

class OdsWorkbook : public Workbook {
 public:
  explicit OdsWorkbook(const InputFile& file) : pkg_(file) {
    if (!pkg_.has("content.xml")) fail("ce fichier zip n'est pas un classeur OpenDocument (content.xml absent)");
  }

  std::optional<Rows> read_first_sheet() override {
    ContentHandler h;
    ZipStream in = pkg_.open("content.xml");
    parse_xml(in, h, true);
    // A table with no values gives empty rows instead, so the caller can tell it from a workbook
    // without a sheet.
    if (!h.found_table) return std::nullopt;
    return h.finish();
  }

 private:
  ZipPackage pkg_;
};

}  // namespace

std::unique_ptr<Workbook> open_ods(const InputFile& file) { return std::make_unique<OdsWorkbook>(file); }

}  // namespace tallo::import::detail
