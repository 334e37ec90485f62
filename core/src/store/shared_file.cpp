// The shared file: the document written in place of the old one through a
// file created new, and read back without following what stands under its
// name.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

#include "store/shared_internal.hpp"
#include "tallo/input_file.hpp"
#include "tallo/replace_file.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/store.hpp"

namespace tallo {

namespace fs = std::filesystem;
using store::detail::hook_probe;
using store::detail::open_folder_or_throw;
using store::detail::write_error;

namespace {

// A new file in the folder `dir` under `name`, whose six "X" standing
// `suffix_len` characters before its end are replaced by characters nobody
// can guess. An existing name is never opened (a file or a link already there
// stays as it is): another name is drawn. The descriptor (read-write, 0600),
// with `name` holding the name used; -1 with errno set when none could be made.
int create_new_file_at(int dir, std::string& name, size_t suffix_len) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (name.size() < suffix_len + 6) {
    errno = EINVAL;
    return -1;
  }
  const size_t at = name.size() - suffix_len - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got < 0 && errno != EINTR) return -1;
    if (got != static_cast<ssize_t>(sizeof bytes)) continue;
    for (size_t i = 0; i < 6; ++i) name[at + i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

fs::path write_shared_file(const fs::path& folder, const SharedData& doc, const SharedFolderHooks& hooks) {
  return write_shared_file(open_folder_or_throw(folder), doc, hooks);
}

fs::path write_shared_file(const SharedFolder& folder, const SharedData& doc, const SharedFolderHooks& hooks) {
  const int dir = folder.fd();
  const fs::path target = folder.path() / kSharedFileName;

  // The folder is written by every workstation: the next document goes into
  // a file created new under a name nobody can guess, so that no link or file
  // put there beforehand by someone else is ever written through.
  std::string tmp = std::string(kSharedFileName) + ".XXXXXX.tmp";
  int fd = create_new_file_at(dir, tmp, 4);
  if (fd < 0) throw write_error(target, errno);

  // The new file reaches the disk before it replaces the old one, and the
  // rename reaches it after: a crash leaves the old document or the new one,
  // never a truncated file that would stop every workstation's sync.
  auto fail = [&](CoreError error) -> CoreError {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlinkat(dir, tmp.c_str(), 0);
    return error;
  };
  auto write_out = [&](std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw fail(write_error(target, errno));
      }
      done += static_cast<size_t>(n);
    }
    bytes.clear();
  };
  // Readable by the colleagues, as any new file of the user's.
  if (::fchmod(fd, files::new_file_mode(0644)) != 0) throw fail(write_error(target, errno));
  std::string bytes;
  try {
    // Written out as it is made, a megabyte at a time: the text of 200 000
    // rules never stands whole in memory.
    doc.serialize(bytes, [&](std::string& text) {
      if (text.size() >= (size_t{1} << 20)) write_out(text);
    });
    write_out(bytes);
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw fail(CoreError::json(e.what()));
  }
  hook_probe(hooks, SharedFolderHooks::Point::TempWritten);
  if (::fsync(fd) != 0) throw fail(write_error(target, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) throw fail(write_error(target, errno));
  hook_probe(hooks, SharedFolderHooks::Point::BeforeRename);
  if (::renameat(dir, tmp.c_str(), dir, kSharedFileName) != 0) throw fail(write_error(target, errno));
  ::fsync(dir);  // best effort: some network file systems refuse it
  return target;
}

namespace store::detail {

SharedData read_remote(const SharedFolder& folder) {
  std::optional<InputFile> in =
      InputFile::open_existing_at(folder.fd(), kSharedFileName, (folder.path() / kSharedFileName).string(),
                                  kMaxRulesFileBytes, CoreError::Kind::Io);
  if (!in) {
    SharedData empty;
    empty.version = 0;
    return empty;
  }
  // Read as it is parsed: the file never stands whole in memory.
  try {
    return SharedData::deserialize([&](char* buffer, size_t size) { return in->read_next(buffer, size); });
  } catch (const CoreError&) {
    throw;
  } catch (const json::Error& e) {
    throw rules_file_error(e);
  } catch (const std::exception& e) {
    throw CoreError::json(e.what());
  }
}

}  // namespace store::detail

}  // namespace tallo
