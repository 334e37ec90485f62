// Shared rules: the snapshot of the local records, the merge of two
// documents, and the synchronisation with the shared folder under its lock
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unordered_map>

#include "store/store_internal.hpp"
#include "tallo/input_file.hpp"
#include "tallo/normalize.hpp"
#include "tallo/store.hpp"

namespace tallo {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// ---------------------------------------------------------------- snapshot and merge

SharedData shared_snapshot(store::Connection& conn) {
  SharedData d;
  d.version = 1;
  d.updatedAt = now_rfc3339();
  d.rules = store::load_rules(conn, true);
  d.views = store::load_views(conn, true);
  d.profiles = store::load_profiles(conn, true);
  return d;
}

namespace {

// One pass over local then remote: the first copy of a key keeps its place,
// a later copy replaces it only with a strictly greater stamp (so a tie keeps
// the local record, or the first of two copies in one list).
template <class T, class KeyOf>
std::vector<T> merge_list(const std::vector<T>& local, const std::vector<T>& remote, KeyOf key_of) {
  std::vector<T> out;
  out.reserve(local.size() + remote.size());
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(local.size() + remote.size());
  auto visit = [&](const T& r) {
    auto [it, inserted] = index.try_emplace(key_of(r), out.size());
    if (inserted) {
      out.push_back(r);
    } else if (out[it->second].updatedAt < r.updatedAt) {
      out[it->second] = r;
    }
  };
  // The map's keys view the input records, which outlive the merge.
  for (const T& r : local) visit(r);
  for (const T& r : remote) visit(r);
  return out;
}

template <class T>
bool contains(const T& record, const std::vector<T>& list) {
  for (const T& r : list)
    if (r == record) return true;
  return false;
}

// Writes each merged record that the local list does not hold, equal, and
// counts them. The local records are indexed by key (an equal record has the
// same key), so that lists of 200 000 records cost one pass, not a scan of
// the local list per merged record.
template <class T, class KeyOf, class Upsert>
uint64_t apply_list(const std::vector<T>& local, const std::vector<T>& merged, KeyOf key_of, Upsert upsert) {
  std::unordered_multimap<std::string_view, const T*> index;
  index.reserve(local.size());
  for (const T& r : local) index.emplace(key_of(r), &r);
  uint64_t written = 0;
  for (const T& r : merged) {
    auto [first, last] = index.equal_range(key_of(r));
    if (std::any_of(first, last, [&](const auto& entry) { return *entry.second == r; })) continue;
    upsert(r);
    ++written;
  }
  return written;
}

std::string_view rule_key(const Rule& r) { return r.id; }
std::string_view view_key(const View& v) { return v.id; }
std::string_view profile_key(const Profile& p) { return p.fingerprint; }

template <class T>
uint64_t live_count(const std::vector<T>& list) {
  uint64_t n = 0;
  for (const T& r : list) n += r.deleted ? 0 : 1;
  return n;
}

}  // namespace

SharedData merge_shared(const SharedData& local, const SharedData& remote) {
  SharedData m;
  m.version = 1;
  m.updatedAt = now_rfc3339();
  m.rules = merge_list(local.rules, remote.rules, rule_key);
  m.views = merge_list(local.views, remote.views, view_key);
  m.profiles = merge_list(local.profiles, remote.profiles, profile_key);
  return m;
}

bool contains_rule(const Rule& rule, const std::vector<Rule>& list) { return contains(rule, list); }
bool contains_view(const View& view, const std::vector<View>& list) { return contains(view, list); }
bool contains_profile(const Profile& profile, const std::vector<Profile>& list) { return contains(profile, list); }

uint64_t apply_shared_data(store::Connection& conn, const SharedData& local, const SharedData& merged) {
  uint64_t written = apply_list(local.rules, merged.rules, rule_key, [&](const Rule& r) { store::upsert_rule(conn, r); });
  written += apply_list(local.views, merged.views, view_key, [&](const View& v) { store::upsert_view(conn, v); });
  written += apply_list(local.profiles, merged.profiles, profile_key,
                        [&](const Profile& p) { store::upsert_profile(conn, p); });
  return written;
}

// ---------------------------------------------------------------- lock file

namespace {

SharedFolderLock::Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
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

void hook_probe(const SharedFolderHooks& hooks, SharedFolderHooks::Point p) {
  if (hooks.probe) hooks.probe(p);
}

CoreError io_error(int err) { return CoreError::io(describe_errno(err)); }

}  // namespace

SharedFolderLock::SharedFolderLock(SharedFolderLock&& other) noexcept
    : path_(std::move(other.path_)), id_(other.id_), held_(std::exchange(other.held_, false)) {}

SharedFolderLock::~SharedFolderLock() { release(); }

void SharedFolderLock::release() noexcept {
  if (!held_) return;
  held_ = false;
  // Remove the lock file only while it is still the one we created: when
  // another workstation judged ours stale and took the lock, the file there
  // is theirs.
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && identity_of(st) == id_) ::unlink(path_.c_str());
}

SharedFolderLock lock_shared_folder(const fs::path& folder, const SharedFolderHooks& hooks) {
  const fs::path lock = folder / kSharedLockName;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st {};
      int rc = ::fstat(fd, &st);
      ::close(fd);
      if (rc != 0) ::stat(lock.c_str(), &st);
      return SharedFolderLock(lock, identity_of(st));
    }
    if (errno != EEXIST) throw io_error(errno);

    struct stat st;
    if (::stat(lock.c_str(), &st) != 0) {
      hook_sleep(hooks, kLockWait);
      continue;
    }
    const Clock::time_point now = hook_now(hooks);
    const Clock::time_point modified = mtime_of(st);
    if (now >= modified && now - modified > kLockStaleAfter) {
      // Re-check just before removing: another workstation may have removed
      // the stale file and created a fresh lock meanwhile, which must stay.
      struct stat again;
      if (::stat(lock.c_str(), &again) == 0 && identity_of(again) == identity_of(st)) ::unlink(lock.c_str());
      continue;
    }
    hook_sleep(hooks, kLockWait);
  }
  throw CoreError::shared_locked();
}

// ---------------------------------------------------------------- shared file

fs::path write_shared_file(const fs::path& folder, const SharedData& doc, const SharedFolderHooks& hooks) {
  const fs::path target = folder / kSharedFileName;
  const fs::path tmp = folder / (std::string(kSharedFileName) + "." + std::to_string(::getpid()) + ".tmp");

  std::string bytes;
  try {
    doc.serialize(bytes);
  } catch (const std::exception& e) {
    throw CoreError::json(e.what());
  }

  // The new file reaches the disk before it replaces the old one, and the
  // rename reaches it after: a crash leaves the old document or the new one,
  // never a truncated file that would stop every workstation's sync.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw io_error(errno);
  auto fail = [&](int err) -> CoreError {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return io_error(err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  hook_probe(hooks, SharedFolderHooks::Point::TempWritten);
  if (::fsync(fd) != 0) throw fail(errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) throw fail(errno);
  hook_probe(hooks, SharedFolderHooks::Point::BeforeRename);
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw fail(errno);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: some network file systems refuse it
    ::close(dir);
  }
  return target;
}

// ---------------------------------------------------------------- synchronisation

namespace {

// The shared file's document; an empty one when the file does not exist.
// Anything a colleague may have put there under that name (a FIFO, a link to
// a device, a huge file) is refused without blocking every start-up.
SharedData read_remote(const fs::path& file) {
  std::optional<InputFile> in = InputFile::open_existing(file, kMaxRulesFileBytes, CoreError::Kind::Io);
  if (!in) {
    SharedData empty;
    empty.version = 0;
    return empty;
  }
  const std::string bytes = in->read_all();
  try {
    return SharedData::deserialize(bytes);
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw CoreError::json(e.what());
  }
}

struct ReleaseProbe {
  const SharedFolderHooks& hooks;
  ~ReleaseProbe() {
    try {
      hook_probe(hooks, SharedFolderHooks::Point::BeforeRelease);
    } catch (...) {
    }
  }
};

}  // namespace

SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder) {
  return sync_shared_folder(conn, folder, SharedFolderHooks{});
}

SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder_text, const SharedFolderHooks& hooks) {
  const fs::path folder{std::string(folder_text)};
  {
    struct stat st;
    // A NUL byte would cut the name short, naming another folder.
    if (folder_text.empty() || folder_text.find('\0') != std::string_view::npos || ::stat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
      throw CoreError::not_found("dossier partagé " + std::string(folder_text));
  }

  SharedFolderLock lock = lock_shared_folder(folder, hooks);
  ReleaseProbe release_probe{hooks};  // destroyed before the lock is released
  hook_probe(hooks, SharedFolderHooks::Point::Locked);

  SharedData local = shared_snapshot(conn);
  SharedData remote = read_remote(folder / kSharedFileName);
  SharedData merged = merge_shared(local, remote);
  const uint64_t received = apply_shared_data(conn, local, merged);
  const fs::path file = write_shared_file(folder, merged, hooks);

  SyncReport report;
  report.file = file.string();
  report.rules = live_count(merged.rules);
  report.views = live_count(merged.views);
  report.profiles = live_count(merged.profiles);
  report.received = received;
  report.syncedAt = merged.updatedAt;
  return report;
}

}  // namespace tallo
