// The shared folder's lock file: created new, judged stale by its own times,
// and removed only while it is still the one we created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "store/shared_internal.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/store.hpp"

namespace tallo {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using store::detail::io_error;
using store::detail::open_folder_or_throw;
using store::detail::write_error;

namespace {

SharedFolderLock::Identity identity_of(const struct stat& st) {
  return {file_id(st), static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Clock::time_point mtime_of(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

Clock::time_point hook_now(const SharedFolderHooks& hooks) { return hooks.now ? hooks.now() : Clock::now(); }

void hook_sleep(const SharedFolderHooks& hooks, std::chrono::milliseconds d) {
  if (hooks.sleep)
    hooks.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

}  // namespace

SharedFolderLock::SharedFolderLock(SharedFolderLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      id_(other.id_),
      held_(std::exchange(other.held_, false)) {}

SharedFolderLock::~SharedFolderLock() { release(); }

void SharedFolderLock::release() noexcept {
  if (held_) {
    held_ = false;
    // Remove the lock file only while it is still the one we created: when
    // another workstation judged ours stale and took the lock, the file there
    // is theirs.
    struct stat st;
    if (::fstatat(folder_.get(), kSharedLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == id_)
      ::unlinkat(folder_.get(), kSharedLockName, 0);
  }
  folder_ = Descriptor();
}

SharedFolderLock lock_shared_folder(const fs::path& folder, const SharedFolderHooks& hooks) {
  return lock_shared_folder(open_folder_or_throw(folder), hooks);
}

SharedFolderLock lock_shared_folder(const SharedFolder& folder, const SharedFolderHooks& hooks) {
  const int dir = folder.fd();
  // Whatever stands under the lock's name, a link included, is judged by its
  // own times and never opened or followed: the lock is only ever created new.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = ::openat(dir, kSharedLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st {};
      int rc = ::fstat(fd, &st);
      ::close(fd);
      if (rc != 0) ::fstatat(dir, kSharedLockName, &st, AT_SYMLINK_NOFOLLOW);
      // The guard releases through a descriptor of its own of this folder.
      Descriptor kept(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
      if (kept.get() < 0) {
        const int err = errno;
        struct stat again;
        if (::fstatat(dir, kSharedLockName, &again, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(again) == identity_of(st))
          ::unlinkat(dir, kSharedLockName, 0);
        throw io_error(folder.path(), err);
      }
      return SharedFolderLock(std::move(kept), folder.path() / kSharedLockName, identity_of(st));
    }
    if (errno != EEXIST) throw write_error(folder.path() / kSharedLockName, errno);

    struct stat st;
    if (::fstatat(dir, kSharedLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      hook_sleep(hooks, kLockWait);
      continue;
    }
    const Clock::time_point now = hook_now(hooks);
    const Clock::time_point modified = mtime_of(st);
    if (now >= modified && now - modified > kLockStaleAfter) {
      // Re-check just before removing: another workstation may have removed
      // the stale file and created a fresh lock meanwhile, which must stay.
      struct stat again;
      if (::fstatat(dir, kSharedLockName, &again, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(again) == identity_of(st))
        ::unlinkat(dir, kSharedLockName, 0);
      continue;
    }
    hook_sleep(hooks, kLockWait);
  }
  throw CoreError::shared_locked();
}

}  // namespace tallo
