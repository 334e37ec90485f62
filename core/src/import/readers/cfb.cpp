/*
 * Reads an OLE compound file, the container of xls workbooks, from a copy held whole in memory.
 * The constructor checks the header, then loads the FAT, the directory and the mini stream. That
 * order matters: the last two follow chains through the FAT, and the mini stream starts at the
 * directory's root entry. After that, stream() finds an entry by name and copies its bytes out of
 * mini sectors or full sectors, depending on its size. Broken structure ends in damaged(), which
 * does not return.
 */
#include "import/readers/cfb.hpp"

#include <algorithm>

#include "import/readers/common.hpp"

namespace tallo::import::detail {

namespace {
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
// Caps the sector count so that valid ids stay below the special markers.
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;

[[noreturn]] void damaged(const std::string& what) { fail("fichier xls endommagé : " + what); }

// Folds only A to Z; other bytes, accented letters included, must match exactly.
bool same_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

CompoundFile::CompoundFile(std::string data) : data_(std::move(data)) {
  const auto* h = reinterpret_cast<const unsigned char*>(data_.data());
  // 512 bytes also cover the furthest header read, the last of the 109 FAT slots, which ends at
  // 0x4C + 4 * 109 = 512.
  if (data_.size() < 512 || std::string_view(data_).substr(0, 8) != kCfbMagic)
    fail("ce fichier n'est pas un classeur xls (signature OLE absente)");
  const uint16_t shift = le16(h + 0x1E);
  if (shift != 9 && shift != 12) damaged("taille de secteur invalide");
  sector_size_ = 1u << shift;
  if (data_.size() <= sector_size_) damaged("fichier tronqué");
  // Rounds up so that a cut last sector counts: 1300 bytes with 512-byte sectors leave 788 after
  // the header, hence 2 sectors.
  uint64_t count = (data_.size() - sector_size_ + sector_size_ - 1) / sector_size_;
  sector_count_ = uint32_t(std::min<uint64_t>(count, kMaxRegular));
  mini_cutoff_ = le32(h + 0x38);
  load_fat(h);
  load_directory(h, shift);
  load_mini_stream(h);
}

// The FAT: its sectors, 109 listed in the header, the rest in the DIFAT chain.
void CompoundFile::load_fat(const unsigned char* h) {
  std::vector<uint32_t> fat_sectors;
  for (int i = 0; i < 109; ++i) {
    uint32_t s = le32(h + 0x4C + 4 * i);
    if (s == kFree || s == kEndOfChain) continue;
    if (s >= sector_count_) damaged("secteur de FAT hors du fichier");
    fat_sectors.push_back(s);
  }
  uint32_t difat = le32(h + 0x44);
  const uint32_t per_sector = sector_size_ / 4;
  for (uint32_t steps = 0; difat != kEndOfChain && difat != kFree; ++steps) {
    if (difat >= sector_count_) damaged("secteur DIFAT hors du fichier");
    // A chain with more steps than the file has sectors must have come back to one of them.
    if (steps > sector_count_) damaged("chaîne DIFAT cyclique");
    const unsigned char* p = sector(difat);
    // The last slot links to the next DIFAT sector, so a 512-byte sector lists 127 FAT sectors and
    // one link.
    for (uint32_t i = 0; i + 1 < per_sector; ++i) {
      uint32_t s = le32(p + 4 * i);
      if (s == kFree || s == kEndOfChain) continue;
      if (s >= sector_count_) damaged("secteur de FAT hors du fichier");
      fat_sectors.push_back(s);
    }
    difat = le32(p + 4 * (per_sector - 1));
  }
  if (fat_sectors.size() > sector_count_) damaged("FAT plus grande que le fichier");
  for (uint32_t s : fat_sectors) {
    const unsigned char* p = sector(s);
    // Appended in listed order, so that fat_[id] is the sector following id in its chain.
    for (uint32_t i = 0; i < per_sector; ++i) fat_.push_back(le32(p + 4 * i));
  }
}

// The directory's entries, 128 bytes each, the root first.
void CompoundFile::load_directory(const unsigned char* h, uint16_t shift) {
  // The directory's length is not known beforehand, so the chain is followed to its end marker.
  for (uint32_t s : chain(le32(h + 0x30), fat_, UINT64_MAX)) {
    const unsigned char* p = sector(s);
    for (uint32_t off = 0; off + 128 <= sector_size_; off += 128) {
      const unsigned char* e = p + off;
      Entry entry;
      uint16_t name_bytes = le16(e + 0x40);
      if (name_bytes > 64) name_bytes = 64;
      std::size_t units = name_bytes / 2;
      // The stored length includes the closing zero: "Root Entry" takes 22 bytes, 11 units, of
      // which 10 are kept.
      if (units > 0 && le16(e + 2 * (units - 1)) == 0) --units;
      append_utf16le(entry.name, e, units);
      entry.type = e[0x42];
      entry.start = le32(e + 0x74);
      // With 512-byte sectors only the low half of the size field is dependable.
      entry.size = shift == 9 ? le32(e + 0x78) : le64(e + 0x78);
      entries_.push_back(std::move(entry));
    }
  }
  if (entries_.empty() || entries_[0].type != 5) damaged("entrée racine absente");
}

// The mini FAT and the mini stream, which hold the small streams.
void CompoundFile::load_mini_stream(const unsigned char* h) {
  const uint32_t per_sector = sector_size_ / 4;
  for (uint32_t s : chain(le32(h + 0x3C), fat_, UINT64_MAX)) {
    const unsigned char* p = sector(s);
    for (uint32_t i = 0; i < per_sector; ++i) mini_fat_.push_back(le32(p + 4 * i));
  }
  const Entry& root = entries_[0];
  // No mini stream at all; a non-empty small stream is then reported as truncated by read_stream.
  if (root.start == kEndOfChain || root.start == kFree) return;
  mini_stream_ = std::string();
  uint64_t have = 0;
  for (uint32_t s : chain(root.start, fat_, root.size)) {
    const unsigned char* p = sector(s);
    uint64_t take = std::min<uint64_t>(sector_size_, root.size - have);
    mini_stream_.append(reinterpret_cast<const char*>(p), take);
    have += take;
  }
}

// Sector 0 follows the header, hence id + 1. The result may point into a buffer shared by the
// thread, so its bytes must be used before the next call.
const unsigned char* CompoundFile::sector(uint32_t id) const {
  uint64_t off = (uint64_t(id) + 1) * sector_size_;
  if (off + sector_size_ > data_.size()) {
    // The last sector may be cut short by writers; read it as zero-padded.
    static thread_local std::string padded;
    padded.assign(sector_size_, '\0');
    if (off < data_.size()) padded.replace(0, data_.size() - off, data_, off, data_.size() - off);
    return reinterpret_cast<const unsigned char*>(padded.data());
  }
  return reinterpret_cast<const unsigned char*>(data_.data() + off);
}

// Stops at an end marker or once the sectors cover limit bytes, so the result can be shorter than
// asked; callers that need the full size must check it.
std::vector<uint32_t> CompoundFile::chain(uint32_t start, const std::vector<uint32_t>& fat, uint64_t limit) const {
  std::vector<uint32_t> out;
  uint32_t s = start;
  uint64_t bytes = 0;
  while (s != kEndOfChain && s != kFree && bytes < limit) {
    if (s >= fat.size()) damaged("chaîne de secteurs hors de la table d'allocation");
    if (out.size() >= fat.size()) damaged("chaîne de secteurs cyclique");
    out.push_back(s);
    bytes += sector_size_;
    s = fat[s];
  }
  return out;
}

std::string CompoundFile::read_stream(const Entry& e) const {
  std::string out;
  // Small streams lie in 64-byte pieces of the mini stream: a size of 100 takes 64 bytes, then 36.
  // An empty one returns without looking at its start.
  if (e.size < mini_cutoff_) {
    uint32_t s = e.start;
    for (uint64_t steps = 0; out.size() < e.size; ++steps) {
      if (s >= mini_fat_.size() || uint64_t(s) * 64 + 64 > mini_stream_.size()) damaged("flux « " + e.name + " » tronqué");
      if (steps > mini_fat_.size()) damaged("chaîne de mini-secteurs cyclique");
      out.append(mini_stream_, std::size_t(s) * 64, std::min<uint64_t>(64, e.size - out.size()));
      s = mini_fat_[s];
    }
    return out;
  }
  for (uint32_t s : chain(e.start, fat_, e.size)) {
    // The FAT can describe more ids than the file has sectors, so chain() may accept one for which
    // sector() would give only zeros.
    if (s >= sector_count_) damaged("flux « " + e.name + " » hors du fichier");
    out.append(reinterpret_cast<const char*>(sector(s)), std::min<uint64_t>(sector_size_, e.size - out.size()));
  }
  if (out.size() < e.size) damaged("flux « " + e.name + " » tronqué");
  return out;
}

// Names are tried in the order given, so an earlier name wins wherever its entry stands. Only
// entries of type 2 count.
std::optional<std::string> CompoundFile::stream(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names)
    for (const Entry& e : entries_)
      if (e.type == 2 && same_ascii_ci(e.name, name)) return read_stream(e);
  return std::nullopt;
}

// Matches entries of any type, so a true result does not promise that stream() will find one.
bool CompoundFile::has(std::string_view name) const {
  for (const Entry& e : entries_)
    if (same_ascii_ci(e.name, name)) return true;
  return false;
}

}  // namespace tallo::import::detail
