#pragma once
// Compound File Binary (the OLE2 container of .xls files): streams read
// through the FAT and mini FAT, every sector index and chain checked against
// the file, cycles detected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallo::import::detail {

inline constexpr std::string_view kCfbMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

class CompoundFile {
 public:
  // Throws CoreError::Excel when `data` is not a sound compound file.
  explicit CompoundFile(std::string data);
  // The first stream found, by name (ASCII case ignored), in the given order.
  std::optional<std::string> stream(std::initializer_list<std::string_view> names) const;
  bool has(std::string_view name) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    uint8_t type;
    uint32_t start;
    uint64_t size;
  };
  // The constructor's steps, `h` the header.
  void load_fat(const unsigned char* h);
  void load_directory(const unsigned char* h, uint16_t shift);
  void load_mini_stream(const unsigned char* h);
  const unsigned char* sector(uint32_t id) const;
  std::vector<uint32_t> chain(uint32_t start, const std::vector<uint32_t>& fat, uint64_t limit) const;
  std::string read_stream(const Entry& e) const;

  std::string data_;
  uint32_t sector_size_ = 512;
  uint32_t sector_count_ = 0;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_, mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace tallo::import::detail
