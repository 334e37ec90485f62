/*
 * Opens a file for reading, refuses anything but a regular file within a byte limit, and reads it
 * whole or in pieces. Each way in obtains a descriptor and then runs check(), which records the
 * size and leaves the descriptor ready for blocking reads. The object owns that descriptor, with
 * -1 standing for none after a move or a refusal. Reads go through read_at with an explicit
 * offset: read_all keeps its own, while read_next advances next_, so the two do not disturb each
 * other. Both test the limit again, since the file can grow after it was opened.
 */
#include "tallo/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tallo {

namespace {

const char* kind_of_special(mode_t mode) {
  if (S_ISDIR(mode)) return "un dossier";
  if (S_ISFIFO(mode)) return "un tube nommé";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "un périphérique";
  if (S_ISSOCK(mode)) return "une socket";
  return "un fichier spécial";
}

}  // namespace

std::string describe_size(uint64_t bytes) {
  constexpr uint64_t kKo = 1024, kMo = kKo * 1024;
  // Adding half a unit before dividing rounds to the nearest: 1536 bytes give (1536 + 512) / 1024
  // = 2 Ko. The unit is chosen before rounding, so 1048575 bytes read as 1024 Ko, not 1 Mo.
  if (bytes >= kMo) return std::to_string((bytes + kMo / 2) / kMo) + " Mo";
  if (bytes >= kKo) return std::to_string((bytes + kKo / 2) / kKo) + " Ko";
  return std::to_string(bytes) + " octets";
}

bool InputFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO without a writer would otherwise hold open() forever.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0;
}

bool InputFile::open_at(int folder, const char* name) {
  fd_ = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  return fd_ >= 0;
}

InputFile::InputFile(const std::filesystem::path& path, uint64_t max_bytes, CoreError::Kind kind)
    : max_bytes_(max_bytes), kind_(kind) {
  if (!open(path)) throw CoreError(kind_, describe_errno(errno));
  // If this throws, the destructor does not run for the unfinished object, so check() has to close
  // the descriptor itself.
  check();
}

std::optional<InputFile> InputFile::open_existing(const std::filesystem::path& path, uint64_t max_bytes,
                                                  CoreError::Kind kind) {
  InputFile file(max_bytes, kind);
  if (!file.open(path)) {
    // Only a missing file gives an empty result; another failure, such as a refused permission,
    // throws.
    if (errno == ENOENT) return std::nullopt;
    throw CoreError(kind, describe_errno(errno));
  }
  file.check();
  return file;
}

std::optional<InputFile> InputFile::open_existing_at(int folder, const char* name, std::string_view shown,
                                                     uint64_t max_bytes, CoreError::Kind kind) {
  InputFile file(max_bytes, kind);
  if (!file.open_at(folder, name)) {
    if (errno == ENOENT) return std::nullopt;
    // A name without a slash, opened with O_NOFOLLOW: only a link at that
    // very name gives ELOOP.
    if (errno == ELOOP)
      throw CoreError(kind, "« " + std::string(shown) + " » est un lien symbolique, qui n'est pas suivi");
    throw CoreError(kind, describe_errno(errno));
  }
  file.check();
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      next_(other.next_),
      kind_(other.kind_) {}

// Takes over a descriptor opened elsewhere: it is closed here even when check() refuses it.
InputFile::InputFile(int fd, uint64_t max_bytes, CoreError::Kind kind) : fd_(fd), max_bytes_(max_bytes), kind_(kind) {
  check();
}

void InputFile::check() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd_);
    // Matters where the object is already complete, as in open_existing: its destructor would
    // otherwise close the same number a second time.
    fd_ = -1;
    throw CoreError(kind_, describe_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw CoreError(kind_, std::string("ce n'est pas un fichier ordinaire mais ") + kind_of_special(st.st_mode));
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > max_bytes_) {
    ::close(fd_);
    fd_ = -1;
    throw CoreError(kind_, "fichier trop volumineux (" + describe_size(size_) + "), au-delà de la limite de " +
                               describe_size(max_bytes_));
  }
  // A regular file never blocks; some network file systems would still
  // answer EAGAIN to a non-blocking read of a locked file.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read_at(char* to, size_t n, uint64_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
    // This may be fewer than n bytes, and 0 means the end of the file; callers loop or stop on
    // that.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw CoreError(kind_, describe_errno(errno));
  }
}

void InputFile::check_growth(uint64_t size) const {
  if (size > max_bytes_)
    throw CoreError(kind_, "fichier trop volumineux : il a dépassé pendant la lecture la limite de " +
                               describe_size(max_bytes_));
}

std::string InputFile::read_all() const {
  std::string bytes(static_cast<size_t>(size_), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t got = read_at(bytes.data() + done, bytes.size() - done, done);
    if (got == 0) {  // the file shrank since it was opened
      bytes.resize(done);
      return bytes;
    }
    done += got;
  }
  // It may have grown meanwhile: read on to its end, within the limit.
  char more[1 << 16];
  while (const size_t got = read_at(more, sizeof more, bytes.size())) {
    // Checked before the append, so the text held in memory does not pass max_bytes_.
    check_growth(bytes.size() + got);
    bytes.append(more, got);
  }
  return bytes;
}

size_t InputFile::read_next(char* buffer, size_t size) {
  const size_t got = read_at(buffer, size, next_);
  next_ += got;
  // The total counts this read too, so passing the limit throws even though buffer already holds
  // the new bytes.
  check_growth(next_);
  return got;
}

}  // namespace tallo
