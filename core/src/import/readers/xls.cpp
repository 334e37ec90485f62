// Legacy Excel workbooks (xls): BIFF8 (Excel 97 and later) and BIFF5
// (Excel 5/95) record streams inside a compound file.
#include <cstdio>
#include <unordered_map>

#include "import/readers/cfb.hpp"
#include "import/readers/common.hpp"

namespace tallo::import::detail {

namespace {

// BIFF5 and BIFF8 share the 0x0809 BOF number; a stream that opens with another number is refused
// in read_globals before its records are interpreted.
enum : uint16_t {
  kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
  kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0,
  kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
  kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809,
};

// `data` is a view into the stream passed to record_at, so a Record is usable only while that
// string stays alive and unchanged.
struct Record {
  uint16_t type;
  std::string_view data;
  std::size_t next;  // offset of the following record
};

// The record at `pos`, or none at the end of the stream.
std::optional<Record> record_at(std::string_view stream, std::size_t pos) {
  if (pos >= stream.size()) return std::nullopt;
  // Lengths are compared by subtracting from what remains, so a large `pos` cannot wrap. A record
  // at 100 with length 6 has its data at 104 to 109 and `next` at 110.
  if (stream.size() - pos < 4) fail("fichier xls endommagé : enregistrement tronqué");
  const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + pos);
  uint16_t type = le16(p), len = le16(p + 2);
  if (stream.size() - pos - 4 < len) fail("fichier xls endommagé : enregistrement tronqué");
  return Record{type, stream.substr(pos + 4, len), pos + 4 + len};
}

// Bytes of a record and of the CONTINUE records after it, read as one
// sequence; strings split across records take a fresh option byte.
class Segments {
 public:
  // Gathers views only, up to the first record that is not a CONTINUE. The caller's own position
  // does not move, so its loop meets the same CONTINUE records again and passes over them by its
  // default case.
  Segments(std::string_view stream, const Record& first) {
    segs_.push_back(first.data);
    std::size_t pos = first.next;
    while (auto r = record_at(stream, pos)) {
      if (r->type != kContinue) break;
      segs_.push_back(r->data);
      pos = r->next;
    }
  }
  explicit Segments(std::string_view only) { segs_.push_back(only); }

  // Not a plain test: it steps past used-up and empty segments, so the readers that call it cross
  // a record boundary without expecting an option byte. chars() must see the boundary itself and
  // therefore does not call it before taking characters.
  bool at_end() {
    while (idx_ < segs_.size() && pos_ == segs_[idx_].size()) {
      ++idx_;
      pos_ = 0;
    }
    return idx_ >= segs_.size();
  }
  uint8_t u8() {
    if (at_end()) short_data();
    return uint8_t(segs_[idx_][pos_++]);
  }
  // The low byte is read in its own statement because the operands of | have no fixed evaluation
  // order, and each u8() moves the position.
  uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
  uint32_t u32() { uint32_t lo = u16(); return lo | (uint32_t(u16()) << 16); }
  void skip(uint64_t n) {
    while (n > 0) {
      if (at_end()) short_data();
      uint64_t take = std::min<uint64_t>(n, segs_[idx_].size() - pos_);
      pos_ += take;
      n -= take;
    }
  }
  // cch characters, compressed (Latin-1 bytes) or UTF-16LE; a split into the
  // next record restarts with an option byte there.
  void chars(std::string& out, uint32_t cch, bool wide) {
    // With 10 wide characters due and 12 bytes left, 6 are taken here; if the next record's option
    // byte is 0, the other 4 are read there as single bytes. A count of 0 returns at once, leaving
    // the next record's first byte for whatever follows the string.
    while (cch > 0) {
      std::string_view seg = idx_ < segs_.size() ? segs_[idx_] : std::string_view();
      std::size_t avail = (seg.size() - pos_) / (wide ? 2 : 1);
      std::size_t take = std::min<std::size_t>(cch, avail);
      const auto* p = reinterpret_cast<const unsigned char*>(seg.data() + pos_);
      if (wide) {
        append_utf16le(out, p, take);
        pos_ += take * 2;
      } else {
        // A Latin-1 byte equals its Unicode code point, so it needs no table.
        for (std::size_t i = 0; i < take; ++i) utf8::append(out, p[i]);
        pos_ += take;
      }
      cch -= uint32_t(take);
      if (cch == 0) break;
      if (idx_ + 1 >= segs_.size()) short_data();
      ++idx_;
      pos_ = 0;
      wide = (u8() & 1) != 0;
    }
  }

 private:
  [[noreturn]] static void short_data() { fail("fichier xls endommagé : chaîne plus longue que ses enregistrements"); }
  std::vector<std::string_view> segs_;
  std::size_t idx_ = 0, pos_ = 0;
};

// Construction reads the workbook globals (formats, shared strings, date system, sheet offsets);
// cells are read only in read_first_sheet, which depends on all of these.
class XlsWorkbook : public Workbook {
 public:
  explicit XlsWorkbook(const InputFile& file) {
    CompoundFile cfb(file.read_all());
    // Password-protected OOXML packages are also compound files. Testing for them first gives the
    // user the password message instead of the one about a missing Workbook stream.
    if (cfb.has("EncryptedPackage") || cfb.has("EncryptionInfo"))
      fail("classeur protégé par un mot de passe : enregistrez-le sans mot de passe puis réessayez");
    auto stream = cfb.stream({"Workbook", "Book"});
    if (!stream) fail("ce fichier OLE ne contient pas de classeur Excel (flux Workbook absent)");
    // Must precede read_globals, whose records are views into stream_.
    stream_ = std::move(*stream);
    read_globals();
  }

  std::optional<Rows> read_first_sheet() override {
    if (sheet_offsets_.empty()) return std::nullopt;
    return read_sheet(sheet_offsets_[0]);
  }

 private:
  // BIFF5 text uses the code page of the last CODEPAGE record read, 1252 until then, so the order
  // of records in the globals matters for format strings.
  std::string text8(std::string_view bytes) const {
    return biff8_ ? decode_codepage(bytes, 1252) : decode_codepage(bytes, codepage_);
  }

  // BIFF8 XLUnicodeString (16-bit length) or BIFF5 byte string.
  std::string unicode_string(Segments& s, bool long_length) const {
    // The length counts characters in BIFF8 but bytes in BIFF5. Only BIFF8 strings carry an option
    // byte, whose low bit selects UTF-16.
    uint32_t cch = long_length ? s.u16() : s.u8();
    std::string out;
    if (biff8_) {
      uint8_t flags = s.u8();
      s.chars(out, cch, flags & 1);
    } else {
      std::string raw;
      // The reservation is capped because the length comes from the file and may exceed the data
      // present; u8() fails once the bytes run out.
      raw.reserve(std::min<uint32_t>(cch, 256));
      for (uint32_t i = 0; i < cch; ++i) raw.push_back(char(s.u8()));
      out = text8(raw);
    }
    return out;
  }

  void read_globals() {
    auto bof = record_at(stream_, 0);
    if (!bof || bof->type != kBof || bof->data.size() < 4)
      fail("format xls non pris en charge (Excel 4 ou antérieur)");
    uint16_t vers = le16(reinterpret_cast<const unsigned char*>(bof->data.data()));
    if (vers == 0x0600) biff8_ = true;
    else if (vers == 0x0500) biff8_ = false;
    else fail("version de classeur xls non prise en charge (BIFF " + std::to_string(vers >> 8) + ")");

    std::unordered_map<uint16_t, NumFmt> custom;
    std::vector<uint16_t> xf_ids;
    std::size_t pos = bof->next;
    while (auto r = record_at(stream_, pos)) {
      pos = r->next;
      const auto* d = reinterpret_cast<const unsigned char*>(r->data.data());
      std::size_t n = r->data.size();
      switch (r->type) {
        case kEof:
          // `break` leaves only the switch, so the position is moved to the end of the stream to
          // stop the loop. The sheet substreams after the globals are not read here.
          pos = stream_.size();
          break;
        case kFilePass:
          fail("classeur protégé par un mot de passe : enregistrez-le sans mot de passe puis réessayez");
        case kDateMode:
          if (n >= 2) date1904_ = le16(d) == 1;
          break;
        case kCodePage:
          if (n >= 2) codepage_ = le16(d);
          break;
        case kFormat: {
          Segments s(r->data);
          uint16_t id = s.u16();
          // BIFF8 gives the format string a 16-bit length and BIFF5 an 8-bit one, hence biff8_ as
          // the argument. A repeated id keeps its last format.
          custom[id] = classify_format_code(unicode_string(s, biff8_));
          break;
        }
        case kXf:
          if (n >= 4) xf_ids.push_back(le16(d + 2));
          break;
        case kBoundSheet: {
          Segments s(r->data);
          uint32_t offset = s.u32();
          s.u16();  // visibility and sheet type
          unicode_string(s, false);
          sheet_offsets_.push_back(offset);
          break;
        }
        case kSst:
          read_sst(*r);
          break;
        default:
          break;
      }
    }
    // Resolved after the loop so that an XF record may come before the FORMAT it names. Cells
    // refer to entries of by_xf by position, so the order of xf_ids must be kept.
    for (uint16_t id : xf_ids) {
      auto it = custom.find(id);
      formats_.by_xf.push_back(it != custom.end() ? it->second : builtin_format(id));
    }
  }

  void read_sst(const Record& r) {
    Segments s(stream_, r);
    s.u32();  // total references
    uint32_t unique = s.u32();
    // The declared count is only an upper bound: the loop also stops when the data ends. LABELSST
    // cells index the strings by their order here, so none may be dropped or reordered.
    for (uint32_t i = 0; i < unique && !s.at_end(); ++i) {
      uint16_t cch = s.u16();
      uint8_t flags = s.u8();
      // Both counts come before the characters, but what they measure comes after. With 5
      // single-byte characters, flags 0x08 and 2 runs, 5 bytes of text are followed by 8 bytes to
      // skip.
      uint16_t runs = (flags & 0x08) ? s.u16() : 0;
      uint32_t ext = (flags & 0x04) ? s.u32() : 0;
      std::string text;
      s.chars(text, cch, flags & 1);
      s.skip(uint64_t(runs) * 4);
      s.skip(ext);
      sst_.add(text);
    }
  }

  // The cells of the sheet whose substream starts at `offset`. Charts
  // embedded in it nest substreams of their own (BOF..EOF), skipped whole.
  Rows read_sheet(uint32_t offset) {
    SheetBuilder builder;
    auto bof = record_at(stream_, offset);
    // The offset comes from the file and counts from the start of the stream; one past the end
    // yields no record and fails here too.
    if (!bof || bof->type != kBof) fail("fichier xls endommagé : début de la première feuille introuvable");
    std::size_t pos = bof->next;
    // The sheet's own BOF is already consumed, hence 1. An embedded chart raises it to 2 and its
    // EOF brings it back to 1; the sheet's EOF makes it 0 and ends the loop.
    int depth = 1;
    PendingString pending;
    while (depth > 0) {
      auto r = record_at(stream_, pos);
      // A stream that ends without the closing EOF still yields the cells read so far.
      if (!r) break;
      pos = r->next;
      if (r->type == kBof) {
        ++depth;
      } else if (r->type == kEof) {
        --depth;
      } else if (depth == 1) {
        read_cell(*r, builder, pending);
      }
    }
    return builder.finish();
  }

  // A formula's text comes in the STRING record that follows it.
  struct PendingString {
    // Set by read_formula and cleared by the STRING record or by the next formula. Other records
    // in between leave it alone.
    bool waiting = false;
    uint64_t row = 0, col = 0;
  };

  // Where a cell record puts its cell: row, column and format (XF) index.
  struct CellHead {
    uint64_t row, col;
    uint16_t xf;
  };
  static CellHead cell_head(const unsigned char* d, std::size_t n) {
    // Covers only the six bytes shared by single-cell records; each case then checks its own
    // value, such as 6 + 8 = 14 bytes for a NUMBER.
    if (n < 6) fail("fichier xls endommagé : cellule tronquée");
    return {le16(d), le16(d + 2), le16(d + 4)};
  }

  // One record of the sheet's own substream: the cells it holds into
  // `builder`; records that hold no cell are passed over.
  void read_cell(const Record& r, SheetBuilder& builder, PendingString& pending) {
    const auto* d = reinterpret_cast<const unsigned char*>(r.data.data());
    std::size_t n = r.data.size();
    switch (r.type) {
      case kNumber: {
        CellHead at = cell_head(d, n);
        if (n < 14) fail("fichier xls endommagé : nombre tronqué");
        builder.put(at.row, at.col, number_cell(le_double(d + 6), formats_.of(at.xf), date1904_));
        break;
      }
      case kRk: {
        CellHead at = cell_head(d, n);
        if (n < 10) fail("fichier xls endommagé : nombre tronqué");
        builder.put(at.row, at.col, number_cell(rk_number(le32(d + 6)), formats_.of(at.xf), date1904_));
        break;
      }
      case kMulRk: {
        if (n < 6) fail("fichier xls endommagé : cellules tronquées");
        uint64_t row = le16(d);
        uint64_t col = le16(d + 2);
        // Entries of 6 bytes (format index, then RK value) run up to the 2-byte last column that
        // closes the record. For n = 18 they start at 4 and 10, giving two cells. The check above
        // keeps n - 2 from wrapping.
        for (std::size_t at = 4; at + 6 <= n - 2; at += 6, ++col)
          builder.put(row, col, number_cell(rk_number(le32(d + at + 2)), formats_.of(le16(d + at)), date1904_));
        break;
      }
      case kLabelSst: {
        CellHead at = cell_head(d, n);
        if (n < 10) fail("fichier xls endommagé : cellule tronquée");
        uint32_t idx = le32(d + 6);
        if (idx >= sst_.size()) fail("référence à une chaîne partagée inexistante (" + std::to_string(idx) + ")");
        builder.put(at.row, at.col, Cell::of_text(sst_[idx]));
        break;
      }
      case kLabel:
      case kRString: {
        CellHead at = cell_head(d, n);
        Segments s(stream_, r);
        // Steps over the row, column and format index that cell_head has already decoded. Reading
        // through Segments lets the text run on into CONTINUE records.
        s.skip(6);
        builder.put(at.row, at.col, Cell::of_text(workbook_text(unicode_string(s, true))));
        break;
      }
      case kBoolErr: {
        CellHead at = cell_head(d, n);
        if (n < 8) fail("fichier xls endommagé : cellule tronquée");
        // Byte 7 tells an error from a boolean, and byte 6 holds the value. Errors become empty
        // cells.
        builder.put(at.row, at.col, d[7] ? Cell::empty() : Cell::of_text(d[6] ? "true" : "false"));
        break;
      }
      case kFormula:
        read_formula(d, n, builder, pending);
        break;
      case kString:
        if (pending.waiting) {
          Segments s(stream_, r);
          builder.put(pending.row, pending.col, Cell::of_text(workbook_text(unicode_string(s, true))));
          pending.waiting = false;
        }
        break;
      default:
        break;
    }
  }

  // A formula's cached value: a number, or a boolean, an error, an empty
  // text, or a text that follows in a STRING record.
  void read_formula(const unsigned char* d, std::size_t n, SheetBuilder& builder, PendingString& pending) {
    CellHead at = cell_head(d, n);
    if (n < 14) fail("fichier xls endommagé : formule tronquée");
    // A new formula cancels an earlier one still waiting, so a later STRING cannot land in the
    // wrong cell.
    pending.waiting = false;
    // These are the top two bytes of the 8-byte result. 0xFFFF there marks a value that is not a
    // number, with its kind in byte 6; the number 1.0 has 0x3FF0.
    if (le16(d + 12) != 0xFFFF) {
      builder.put(at.row, at.col, number_cell(le_double(d + 6), formats_.of(at.xf), date1904_));
      return;
    }
    switch (d[6]) {
      case 0:
        // No cell is put yet: read_cell does it when the STRING record arrives.
        pending = {true, at.row, at.col};
        break;
      case 1:
        builder.put(at.row, at.col, Cell::of_text(d[8] ? "true" : "false"));
        break;
      case 2:
        builder.put(at.row, at.col, Cell::empty());
        break;
      case 3:
        builder.put(at.row, at.col, Cell::of_text(""));
        break;
      default:
        break;
    }
  }

  std::string stream_;
  bool biff8_ = true;
  bool date1904_ = false;
  uint16_t codepage_ = 1252;
  StyleFormats formats_;
  SharedStrings sst_;
  std::vector<uint32_t> sheet_offsets_;
};

}  // namespace

// The globals are parsed during construction, so a file that is not a readable xls fails here,
// where open_workbook's trial loop can still move on to the next reader.
std::unique_ptr<Workbook> open_xls(const InputFile& file) { return std::make_unique<XlsWorkbook>(file); }

}  // namespace tallo::import::detail
