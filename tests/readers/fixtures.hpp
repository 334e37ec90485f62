/*
 * Builds spreadsheet files from strings and small structs, so that a reader test can state exactly
 * what its file holds. The zip formats are put together as XML parts and packed through libzip.
 * The binary ones start from Bytes, which lays out little-endian fields; b12 and biff frame these
 * as records, and for xls the records become a workbook stream that compound_file wraps in
 * sectors. Files written by name share one folder per process, made on first use and removed at
 * exit, so tests in one binary must not reuse a name they still need.
 */
#pragma once
// Small workbooks written on the fly for the reader tests: zip packages
// (xlsx, xlsb, ods), compound files with BIFF8 records (xls), BIFF12 records.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/file_bytes.hpp"

namespace tallo::test {

namespace fs = std::filesystem;

// A fresh folder per test binary run.
inline fs::path temp_dir() {
  // The initializer runs once, on the first call; the process id keeps test binaries that run side
  // by side in separate folders.
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tallo-readers-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Removes the folder when the test binary ends.
inline struct TempDirCleanup {
  // Builds the path again instead of calling temp_dir(), whose static is normally made later than
  // this object and so destroyed before it. The name must stay the same in both places. The
  // error_code form keeps a failed removal from throwing out of a destructor.
  ~TempDirCleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("tallo-readers-" + std::to_string(::getpid())), ec);
  }
} temp_dir_cleanup;

// Writes `bytes` as the file `name` in the binary's temporary folder; answers its path.
inline fs::path write_temp(const std::string& name, std::string_view bytes) {
  fs::path p = temp_dir() / name;
  test::write_file(p, bytes);
  return p;
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool encrypted = false;
};

// A zip package at `p`; a "mimetype" entry is stored uncompressed, as an
// OpenDocument package keeps it.
inline void write_zip_at(const fs::path& p, const std::vector<ZipEntry>& entries) {
  fs::remove(p);
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    // With the overwrite flag, a later entry of the same name replaces the earlier one instead of
    // failing.
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    if (e.name == "mimetype" && zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0) != 0)
      throw std::runtime_error("zip_set_file_compression");
    if (e.encrypted && zip_file_set_encryption(z, zip_uint64_t(idx), ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error("zip_file_set_encryption");
  }
  // The archive is written here, so an error in writing the file shows only at this call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

inline fs::path write_zip(const std::string& name, const std::vector<ZipEntry>& entries) {
  fs::path p = temp_dir() / name;
  write_zip_at(p, entries);
  return p;
}

// ---------------------------------------------------------------- xlsx

inline std::string xml_decl() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook whose first sheet holds `sheet_data` (the inside of
// <sheetData>), with optional shared strings, styles and workbook extras.
struct XlsxSpec {
  // Goes into the part as it stands, so the caller escapes any XML characters in it.
  std::string sheet_data;
  std::vector<std::string> shared;           // <si> bodies
  std::string num_fmts;                       // <numFmt .../> elements
  // A cell's s attribute is an index into this list, counted from 0.
  std::vector<int> xf_formats;                // cellXfs numFmtId, in order
  bool date1904 = false;
  // The r:id must match a relationship. rId1, rId8 and rId9 are taken by write_xlsx, so further
  // sheets need other ids, given in extra_rels.
  std::string sheets = "<sheet name=\"Feuille1\" sheetId=\"1\" r:id=\"rId1\"/>";
  std::vector<std::pair<std::string, std::string>> extra_parts;
  // The part's path in the package; sheet_target is the same place seen from xl/. Moving the sheet
  // means changing both.
  std::string sheet_part = "xl/worksheets/sheet1.xml";
  std::string sheet_target = "worksheets/sheet1.xml";
  std::string extra_rels;
  std::string sheet_xml;  // when set, the whole sheet part
};

inline fs::path write_xlsx(const std::string& name, const XlsxSpec& s) {
  std::string wb = xml_decl() + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">" +
                   (s.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") + "<sheets>" + s.sheets +
                   "</sheets></workbook>";
  std::string rels = xml_decl() +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"" +
                     s.sheet_target + "\"/>"
                     "<Relationship Id=\"rId8\" Type=\"" + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                     "<Relationship Id=\"rId9\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>" +
                     s.extra_rels + "</Relationships>";
  std::string root_rels = xml_decl() +
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  std::string sst = xml_decl() + "<sst xmlns=\"" + kMainNs + "\">";
  for (const auto& si : s.shared) sst += "<si>" + si + "</si>";
  sst += "</sst>";
  // The xf in cellStyleXfs is not a cell format. A reader that counted it with those of cellXfs
  // would be off by one, and a cell with s="0" would get format 14.
  std::string styles = xml_decl() + "<styleSheet xmlns=\"" + kMainNs + "\"><numFmts>" + s.num_fmts +
                       "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>";
  // Keeps index 0 valid when the test names no formats.
  if (s.xf_formats.empty()) styles += "<xf numFmtId=\"0\"/>";
  for (int id : s.xf_formats) styles += "<xf numFmtId=\"" + std::to_string(id) + "\" applyNumberFormat=\"1\"/>";
  styles += "</cellXfs></styleSheet>";
  std::string sheet = !s.sheet_xml.empty() ? s.sheet_xml
                                           : xml_decl() + "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>" +
                                                 s.sheet_data + "</sheetData></worksheet>";
  std::vector<ZipEntry> entries = {{"[Content_Types].xml", xml_decl() + "<Types/>"},
                                   {"_rels/.rels", root_rels},
                                   {"xl/workbook.xml", wb},
                                   {"xl/_rels/workbook.xml.rels", rels},
                                   {"xl/sharedStrings.xml", sst},
                                   {"xl/styles.xml", styles},
                                   {s.sheet_part, sheet}};
  // Added last, so an extra part named like a standard one, such as xl/styles.xml, takes its
  // place.
  for (const auto& [n, d] : s.extra_parts) entries.push_back({n, d});
  return write_zip(name, entries);
}

// ---------------------------------------------------------------- little-endian bytes

struct Bytes {
  // Every method appends here and returns the object, so a chain of calls reads in the order of
  // the fields in the file.
  std::string b;
  Bytes& u8(uint8_t v) { b.push_back(char(v)); return *this; }
  // Low byte first: 0x0809 is written as 09 08.
  Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Bytes& f64(double d) {
    // Copies the bit pattern, not the value: 1.0 is 0x3FF0000000000000 and ends in the bytes F0
    // 3F.
    uint64_t x;
    std::memcpy(&x, &d, 8);
    return u32(uint32_t(x)).u32(uint32_t(x >> 32));
  }
  Bytes& raw(const std::string& s) { b += s; return *this; }
  // UTF-16LE of an ASCII/Latin-1 text
  Bytes& wide(const std::string& s) {
    // The unsigned type matters: as a signed char, 0xE9 would widen to 0xFFE9 instead of 0x00E9.
    // Each byte becomes one unit, so UTF-8 text beyond ASCII would come out wrong.
    for (unsigned char c : s) u16(c);
    return *this;
  }
};

// ---------------------------------------------------------------- xlsb

// One BIFF12 record: variable-length type and size.
inline std::string b12(uint32_t type, const std::string& data) {
  Bytes r;
  // Seven bits per byte, low bits first, the high bit meaning that more follows: 0x9C gives 9C 01.
  // At most two bytes are written, so the type must be below 0x4000.
  if (type < 0x80) r.u8(uint8_t(type));
  else r.u8(uint8_t((type & 0x7F) | 0x80)).u8(uint8_t(type >> 7));
  uint32_t size = uint32_t(data.size());
  // Runs at least once, so empty data still gets a size byte of 0. A size of 300 gives AC 02.
  do {
    uint8_t byte = size & 0x7F;
    size >>= 7;
    if (size) byte |= 0x80;
    r.u8(byte);
  } while (size);
  return r.b + data;
}

// The prefix counts characters, not bytes: "ab" is a 2 followed by four bytes.
inline std::string xl_wide(const std::string& ascii) { return Bytes().u32(uint32_t(ascii.size())).wide(ascii).b; }

// ---------------------------------------------------------------- xls

inline std::string biff(uint16_t type, const std::string& data) { return Bytes().u16(type).u16(uint16_t(data.size())).b + data; }

// A compound file (version 3, 512-byte sectors) holding the given streams.
// Streams under 4096 bytes live in the mini stream (64-byte sectors), as
// Excel stores them; with `pad_small`, they are padded to 4096 bytes instead.
inline std::string compound_file(std::vector<std::pair<std::string, std::string>> streams, bool pad_small = false) {
  const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  // Entry i of fat describes sector i of body, so the two must grow together; mini_fat and mini
  // pair up the same way in 64-byte units.
  std::vector<uint32_t> fat, mini_fat;
  std::string body, mini;
  std::vector<std::pair<uint32_t, uint32_t>> placed;  // start, size
  auto add_chain = [&](std::string data) {
    // Rounds up to whole sectors: 513 bytes become 1024, and 512 stay as they are.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    uint32_t start = uint32_t(fat.size());
    uint32_t n = uint32_t(data.size() / 512);
    // Sectors of a chain are consecutive, each entry naming the next: three sectors from 5 give 6,
    // 7, end.
    for (uint32_t i = 0; i < n; ++i) fat.push_back(i + 1 < n ? start + i + 1 : kEnd);
    body += data;
    return n ? start : kEnd;
  };
  for (auto& [name, data] : streams) {
    std::string d = data;
    if (pad_small && d.size() < 4096) d.resize(4096, '\0');
    // The limit must equal the 4096 written in the header, by which a reader decides where to look
    // for a stream.
    if (d.size() < 4096) {
      uint32_t start = uint32_t(mini_fat.size());
      uint32_t n = uint32_t((d.size() + 63) / 64);
      for (uint32_t i = 0; i < n; ++i) mini_fat.push_back(i + 1 < n ? start + i + 1 : kEnd);
      std::string padded = d;
      padded.resize(std::size_t(n) * 64, '\0');
      mini += padded;
      // The size is the one before rounding to sectors, but with pad_small it includes the padding
      // to 4096.
      placed.push_back({n ? start : kEnd, uint32_t(d.size())});
    } else {
      placed.push_back({add_chain(d), uint32_t(d.size())});
    }
  }
  // The mini stream is itself an ordinary chain, reached through the root entry's start and size.
  uint32_t mini_start = mini.empty() ? kEnd : add_chain(mini);
  uint32_t mini_fat_start = kEnd, mini_fat_n = 0;
  if (!mini_fat.empty()) {
    Bytes m;
    for (uint32_t v : mini_fat) m.u32(v);
    mini_fat_n = uint32_t((m.b.size() + 511) / 512);
    // Filling with FF bytes makes each unused entry read as kFree.
    m.b.resize(mini_fat_n * 512, '\xFF');
    mini_fat_start = add_chain(m.b);
  }
  // Directory: root + streams, 4 entries per sector.
  auto entry = [](const std::string& name, uint8_t type, uint32_t start, uint32_t size, uint32_t child,
                  uint32_t right) {
    Bytes e;
    e.wide(name).u16(0);
    // The name field is 64 bytes with its terminator, so a name may have 31 characters at most; a
    // longer one would be cut. The length that follows is in bytes: "Workbook" gives 18.
    e.b.resize(64, '\0');
    e.u16(uint16_t((name.size() + 1) * 2)).u8(type).u8(1);
    e.u32(0xFFFFFFFF).u32(right).u32(child);
    // Zeros up to 0x74, then three 4-byte fields, make the entry exactly 128 bytes.
    e.b.resize(0x74, '\0');
    e.u32(start).u32(size).u32(0);
    return e.b;
  };
  std::string dir = entry("Root Entry", 5, mini_start, uint32_t(mini.size()), streams.empty() ? 0xFFFFFFFF : 1,
                          0xFFFFFFFF);
  // Stream i is directory entry i + 1, after the root. Each names the next as its right sibling,
  // so the root's child, entry 1, leads to all of them.
  for (std::size_t i = 0; i < streams.size(); ++i)
    dir += entry(streams[i].first, 2, placed[i].first, placed[i].second, 0xFFFFFFFF,
                 i + 1 < streams.size() ? uint32_t(i + 2) : 0xFFFFFFFF);
  uint32_t dir_start = add_chain(dir);
  // FAT sectors at the end (128 entries each), marked as such in the FAT;
  // past the header's 109 places, the DIFAT sectors that list the others
  // (127 each, then the next DIFAT sector) follow them.
  const uint32_t kDifSect = 0xFFFFFFFC;
  uint32_t fat_n = 1, dif_n = 0;
  // The FAT must also cover its own sectors and the DIFAT's, so the count grows until it fits: 127
  // sectors need one FAT sector, 128 need two.
  for (;; ++fat_n) {
    // Rounds up: 110 to 236 FAT sectors need one DIFAT sector, 237 need two.
    dif_n = fat_n > 109 ? (fat_n - 109 + 126) / 127 : 0;
    if (fat.size() + fat_n + dif_n <= std::size_t(fat_n) * 128) break;
  }
  uint32_t fat_start = uint32_t(fat.size());
  for (uint32_t i = 0; i < fat_n; ++i) fat.push_back(kFatSect);
  uint32_t dif_start = uint32_t(fat.size());
  for (uint32_t i = 0; i < dif_n; ++i) fat.push_back(kDifSect);
  // Places past the last real sector are marked free; body holds nothing for them.
  fat.resize(std::size_t(fat_n) * 128, kFree);
  Bytes f;
  for (uint32_t v : fat) f.u32(v);
  for (uint32_t d = 0; d < dif_n; ++d) {
    for (uint32_t k = 0; k < 127; ++k) {
      // The first 109 FAT sectors are listed in the header, so the first DIFAT sector starts with
      // number 109.
      const uint32_t i = 109 + d * 127 + k;
      f.u32(i < fat_n ? fat_start + i : kFree);
    }
    f.u32(d + 1 < dif_n ? dif_start + d + 1 : kEnd);
  }
  // FAT first, then DIFAT, the order in which their sector numbers were given out above.
  body += f.b;
  Bytes h;
  h.raw(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  h.b.resize(24, '\0');
  // The 9 and the 6 are powers of two: 512-byte sectors and 64-byte mini sectors, as laid out
  // above.
  h.u16(0x3E).u16(3).u16(0xFFFE).u16(9).u16(6);
  h.b.resize(0x2C, '\0');
  h.u32(fat_n).u32(dir_start).u32(0).u32(4096).u32(mini_fat_start).u32(mini_fat_n).u32(dif_n ? dif_start : kEnd).u32(dif_n);
  // These 436 bytes follow 76 others, so the header fills 512 bytes and sector 0 begins right
  // after it.
  for (uint32_t i = 0; i < 109; ++i) h.u32(i < fat_n ? fat_start + i : kFree);
  return h.b + body;
}

// ---------------------------------------------------------------- ods

// A package whose content.xml holds `tables` in its spreadsheet body.
inline fs::path write_ods(const std::string& name, const std::string& tables) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:body><office:spreadsheet>" +
      tables + "</office:spreadsheet></office:body></office:document-content>";
  // The mimetype entry comes first, where OpenDocument wants it.
  return write_zip(name, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                          {"content.xml", content}});
}

// A BIFF8 workbook stream: globals (code page, date mode, a date format, three
// cell formats, one sheet) and one sheet of the given cell records.
struct Biff8 {
  bool date1904 = false;
  // Adds the record only; the records after it are still written in plain form.
  bool filepass = false;
  std::string sst;           // SST record and its CONTINUE records
  std::string sheet_cells;   // records between the sheet's BOF and EOF
  std::string extra_globals;
};

inline std::string bof(uint16_t dt) { return biff(0x0809, Bytes().u16(0x0600).u16(dt).u16(0x1F1A).u16(0x07CD).u32(0).u32(6).b); }
inline std::string xf(uint16_t fmt) { return biff(0x00E0, Bytes().u16(0).u16(fmt).u16(0xFFF5).b + std::string(14, '\0')); }
// The start shared by cell records. x counts the formats in biff8_stream from 0: 1 picks format 14
// and 2 picks 164, the dd/mm/yyyy one.
inline std::string cell(uint16_t r, uint16_t c, uint16_t x) { return Bytes().u16(r).u16(c).u16(x).b; }

inline std::string biff8_stream(const Biff8& w) {
  auto globals = [&](uint32_t sheet_offset) {
    std::string g = bof(0x0005);
    if (w.filepass) g += biff(0x002F, Bytes().u16(1).u16(1).u16(1).b + std::string(48, '\0'));
    g += biff(0x0042, Bytes().u16(1200).b);
    g += biff(0x0022, Bytes().u16(w.date1904 ? 1 : 0).b);
    // The 10 is the length of the format text, as the 6 below is that of "Feuil1"; change text and
    // count together.
    g += biff(0x041E, Bytes().u16(164).u16(10).u8(0).raw("dd/mm/yyyy").b);
    g += xf(0) + xf(14) + xf(164);
    g += biff(0x0085, Bytes().u32(sheet_offset).u8(0).u8(0).u8(6).u8(0).raw("Feuil1").b);
    g += w.extra_globals + w.sst + biff(0x000A, "");
    return g;
  };
  // The globals hold the sheet's own offset, so they are built once with 0 just to measure them.
  // The offset takes four bytes whatever its value, so the second build has the same length.
  uint32_t offset = uint32_t(globals(0).size());
  return globals(offset) + bof(0x0010) + w.sheet_cells + biff(0x000A, "");
}

inline fs::path write_xls(const std::string& name, const Biff8& w) {
  // Padding keeps the stream in ordinary sectors, so a short workbook ends in zeros after its last
  // record.
  return write_temp(name, compound_file({{"Workbook", biff8_stream(w)}}, /*pad_small=*/true));
}

}  // namespace tallo::test
