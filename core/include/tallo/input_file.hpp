#pragma once
// A file that the system reads from outside: a statement, an invoice list, a
// rules file or the shared folder's rules file. Whoever sends it, opening it
// never blocks (a FIFO or a device would make open() or read() wait, or pour
// bytes without end), only a regular file is read, and its size is checked
// against the caller's limit before a byte of it is read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tallo/error.hpp"

namespace tallo {

class InputFile {
 public:
  // Opens `path` for reading. Throws CoreError of kind `kind` whose payload is
  // the system's description of an open failure, or a French text for
  // anything that is not a regular file or is larger than `max_bytes`.
  InputFile(const std::filesystem::path& path, uint64_t max_bytes, CoreError::Kind kind);
  // Takes over an open descriptor (a file made in memory, for the fuzzing).
  InputFile(int fd, uint64_t max_bytes, CoreError::Kind kind);
  // As the constructor, but none when no file of that name exists.
  static std::optional<InputFile> open_existing(const std::filesystem::path& path, uint64_t max_bytes,
                                                CoreError::Kind kind);
  // As open_existing, for the entry `name` of the folder open as `folder`,
  // reached through that descriptor only: a symbolic link at that name is
  // never followed but refused with a text naming the file as `shown`.
  static std::optional<InputFile> open_existing_at(int folder, const char* name, std::string_view shown,
                                                   uint64_t max_bytes, CoreError::Kind kind);
  InputFile(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // The whole file from its start; throws like the constructor when it has
  // grown past the limit since it was opened, CoreError of the same kind on
  // a read failure.
  std::string read_all() const;
  // The next bytes from where the last call stopped (the start at first):
  // how many were put in `buffer`, 0 at the end. Throws like read_all.
  size_t read_next(char* buffer, size_t size);

 private:
  InputFile(uint64_t max_bytes, CoreError::Kind kind) : max_bytes_(max_bytes), kind_(kind) {}
  // Opens; false (errno set) when open() fails.
  bool open(const std::filesystem::path& path);
  bool open_at(int folder, const char* name);
  void check();
  size_t read_at(char* to, size_t n, uint64_t offset) const;
  void check_growth(uint64_t size) const;
  int fd_ = -1;
  uint64_t size_ = 0, max_bytes_ = 0, next_ = 0;
  CoreError::Kind kind_;
};

// "12,5 Mo", "64 Mo", "128 Ko": a size as the messages show it.
std::string describe_size(uint64_t bytes);

}  // namespace tallo
