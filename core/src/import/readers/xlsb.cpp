// Excel binary workbooks (xlsb): BIFF12 records inside the zip package.
#include <algorithm>
#include <unordered_map>

#include "import/readers/ooxml.hpp"

namespace tallo::import::detail {

namespace {

// BIFF12 record types used here.
enum : uint32_t {
  kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
  kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11,
  kSstItem = 19, kFmt = 44, kXf = 47, kEndSheetData = 146, kWbProp = 153, kBundleSh = 156,
  kBeginCellXfs = 617, kEndCellXfs = 618,
};

constexpr uint32_t kMaxRecordBytes = 16u << 20;

// Record stream of one part: variable-length type (1-2 bytes) and size (1-4).
class RecordReader {
 public:
  explicit RecordReader(ZipStream& in) : in_(in) {}

  bool next(uint32_t& type) {
    int b = byte();
    if (b < 0) return false;
    type = uint32_t(b & 0x7F);
    if (b & 0x80) {
      int b2 = need_byte();
      type |= uint32_t(b2 & 0x7F) << 7;
      if (b2 & 0x80) fail("enregistrement de type invalide dans « " + in_.name() + " »");
    }
    uint32_t size = 0;
    for (int k = 0;; ++k) {
      int s = need_byte();
      size |= uint32_t(s & 0x7F) << (7 * k);
      if (!(s & 0x80)) break;
      if (k == 3) fail("taille d'enregistrement invalide dans « " + in_.name() + " »");
    }
    if (size > kMaxRecordBytes) fail("enregistrement démesuré dans « " + in_.name() + " »");
    data_.clear();
    while (data_.size() < size) {  // grow with the bytes that really arrive
      if (pos_ == len_ && !refill()) fail("partie « " + in_.name() + " » tronquée");
      std::size_t take = std::min<std::size_t>(size - data_.size(), len_ - pos_);
      data_.insert(data_.end(), buf_ + pos_, buf_ + pos_ + take);
      pos_ += take;
    }
    return true;
  }

  const std::vector<unsigned char>& data() const { return data_; }
  const std::string& part() const { return in_.name(); }

 private:
  bool refill() {
    len_ = in_.read(buf_, sizeof buf_);
    pos_ = 0;
    return len_ > 0;
  }
  int byte() {
    if (pos_ == len_ && !refill()) return -1;
    return buf_[pos_++];
  }
  int need_byte() {
    int b = byte();
    if (b < 0) fail("partie « " + in_.name() + " » tronquée");
    return b;
  }

  ZipStream& in_;
  unsigned char buf_[1 << 16];
  std::size_t pos_ = 0, len_ = 0;
  std::vector<unsigned char> data_;
};

// Bounds-checked reading inside one record.
struct Cursor {
  const std::vector<unsigned char>& d;
  const std::string& part;
  std::size_t at = 0;
  void need(std::size_t n) const {
    if (d.size() - at < n || at > d.size()) fail("enregistrement trop court dans « " + part + " »");
  }
  uint8_t u8() { need(1); return d[at++]; }
  uint16_t u16() { need(2); uint16_t v = le16(&d[at]); at += 2; return v; }
  uint32_t u32() { need(4); uint32_t v = le32(&d[at]); at += 4; return v; }
  double f64() { need(8); double v = le_double(&d[at]); at += 8; return v; }
  // XLWideString; a nullable one may hold 0xFFFFFFFF (null).
  std::string wide(bool nullable = false) {
    uint32_t cch = u32();
    if (nullable && cch == 0xFFFFFFFFu) return {};
    if (cch > (d.size() - at) / 2) fail("chaîne trop longue pour son enregistrement dans « " + part + " »");
    std::string out;
    append_utf16le(out, &d[at], cch);
    at += std::size_t(cch) * 2;
    return out;
  }
};

class XlsbWorkbook : public PackageWorkbook {
 public:
  explicit XlsbWorkbook(const InputFile& file) : PackageWorkbook(file) {
    if (main_.size() < 4 || main_.compare(main_.size() - 4, 4, ".bin") != 0)
      fail("ce classeur n'est pas au format xlsb");
    ZipStream in = pkg_.open(main_);
    RecordReader rr(in);
    uint32_t type;
    while (rr.next(type)) {
      Cursor c{rr.data(), rr.part()};
      if (type == kBundleSh) {
        c.u32();  // visibility
        c.u32();  // tab id
        std::string rel = c.wide(true);
        std::string name = c.wide();
        rel_ids_.push_back(std::move(rel));
        names_.push_back(std::move(name));
      } else if (type == kWbProp) {
        date1904_ = (c.u32() & 1) != 0;
      }
    }
    rels_ = read_relationships(pkg_, main_);
  }

  std::optional<Rows> read_first_sheet() override {
    if (names_.empty()) return std::nullopt;
    const std::string& sheet = first_sheet_part();
    const StyleFormats styles = read_styles();
    const SharedStrings sst = read_shared_strings();

    SheetBuilder builder;
    ZipStream in = pkg_.open(sheet);
    RecordReader rr(in);
    uint32_t type;
    uint64_t row = 0;
    while (rr.next(type)) {
      if (type == kEndSheetData) break;
      Cursor c{rr.data(), rr.part()};
      if (type == kRowHdr) {
        row = c.u32();
      } else if (type > kCellBlank && type <= kFmlaError) {
        read_cell(type, c, row, styles, sst, builder);
      }
    }
    return builder.finish();
  }

 private:
  // One cell record of row `row` (a blank cell holds nothing to read): its
  // column, its style, then its value.
  void read_cell(uint32_t type, Cursor& c, uint64_t row, const StyleFormats& styles, const SharedStrings& sst,
                 SheetBuilder& builder) const {
    uint64_t col = c.u32();
    uint32_t style = c.u32() & 0xFFFFFFu;
    switch (type) {
      case kCellRk:
        builder.put(row, col, number_cell(rk_number(c.u32()), styles.of(style), date1904_));
        break;
      case kCellReal:
      case kFmlaNum:
        builder.put(row, col, number_cell(c.f64(), styles.of(style), date1904_));
        break;
      case kCellError:
      case kFmlaError:
        builder.put(row, col, Cell::empty());
        break;
      case kCellBool:
      case kFmlaBool:
        builder.put(row, col, Cell::of_text(c.u8() ? "true" : "false"));
        break;
      case kCellSt:
      case kFmlaString:
        builder.put(row, col, Cell::of_text(workbook_text(c.wide())));
        break;
      case kCellIsst: {
        uint32_t idx = c.u32();
        if (idx >= sst.size()) fail("référence à une chaîne partagée inexistante (" + std::to_string(idx) + ")");
        builder.put(row, col, Cell::of_text(sst[idx]));
        break;
      }
      default:
        break;
    }
  }

  StyleFormats read_styles() {
    const Relationship* r = related_part("styles");
    if (!r) return {};
    std::unordered_map<uint32_t, NumFmt> custom;
    std::vector<uint32_t> xf_ids;
    ZipStream in = pkg_.open(r->target);
    RecordReader rr(in);
    uint32_t type;
    bool in_cell_xfs = false;
    while (rr.next(type)) {
      Cursor c{rr.data(), rr.part()};
      if (type == kFmt) {
        uint16_t id = c.u16();
        custom[id] = classify_format_code(c.wide());
      } else if (type == kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (type == kEndCellXfs) {
        break;
      } else if (type == kXf && in_cell_xfs) {
        c.u16();  // parent style
        xf_ids.push_back(c.u16());
      }
    }
    return style_formats(xf_ids, custom);
  }

  SharedStrings read_shared_strings() {
    SharedStrings sst;
    const Relationship* r = related_part("sharedStrings");
    if (!r) return sst;
    ZipStream in = pkg_.open(r->target);
    RecordReader rr(in);
    uint32_t type;
    while (rr.next(type)) {
      if (type != kSstItem) continue;
      Cursor c{rr.data(), rr.part()};
      c.u8();  // rich / phonetic flags: runs follow the text, which is all we read
      sst.add(c.wide());
    }
    return sst;
  }
};

}  // namespace

std::unique_ptr<Workbook> open_xlsb(const InputFile& file) { return std::make_unique<XlsbWorkbook>(file); }

}  // namespace tallo::import::detail
