#pragma once
// Read-only access to the parts of a zip package (xlsx, xlsm, xlsb, ods).
// Part names are matched case-insensitively. Inflated bytes are counted
// while streaming, per part and in total, whatever the headers declare.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tallo/input_file.hpp"

struct zip;
struct zip_file;

namespace tallo::import::detail {

class ZipPackage;

// One part being inflated.
class ZipStream {
 public:
  ZipStream(ZipPackage& pkg, zip_file* file, std::string name);
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;
  ~ZipStream();
  // Up to n bytes; 0 at the end of the part. Throws on a damaged part or
  // past the inflation caps.
  std::size_t read(void* buf, std::size_t n);
  // Exactly n bytes, or false at the end of the part (a part cut inside the
  // n bytes fails with a damaged-part error).
  bool read_exact(void* buf, std::size_t n);
  const std::string& name() const { return name_; }

 private:
  ZipPackage& pkg_;
  zip_file* file_;
  std::string name_;
  uint64_t inflated_ = 0;
};

class ZipPackage {
 public:
  static constexpr uint64_t kMaxEntries = 10'000;
  // A sheet part of 100 000 rows weighs about 20 Mo: these leave ample room
  // and keep the inflating of any package within a few seconds.
  static constexpr uint64_t kMaxPartBytes = uint64_t(256) << 20;
  static constexpr uint64_t kMaxTotalBytes = uint64_t(512) << 20;

  // Throws CoreError::Excel when the file is not a zip, or damaged.
  explicit ZipPackage(const InputFile& file);
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;
  ~ZipPackage();

  // The stored name of a part, matched without regard to ASCII case.
  std::optional<std::string> find(const std::string& name) const;
  bool has(const std::string& name) const { return find(name).has_value(); }
  // Opens a part that exists (see find); refuses encrypted entries.
  ZipStream open(const std::string& name);

 private:
  friend class ZipStream;
  zip* archive_ = nullptr;
  std::unordered_map<std::string, uint64_t> index_;  // lower-cased name -> entry
  std::unordered_map<uint64_t, std::string> names_;
  uint64_t total_inflated_ = 0;
};

// Directory of a part name ("xl/workbook.xml" -> "xl/") and target resolution
// of a relationship: absolute ("/xl/x.xml") or relative to the source part's
// folder, with "." and ".." segments.
std::string part_folder(const std::string& part);
std::string resolve_target(const std::string& source_part, const std::string& target);

}  // namespace tallo::import::detail
