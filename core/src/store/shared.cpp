// Shared rules: the snapshot of the local records, the merge of two
// documents, and the synchronisation with the shared folder under its lock
// file.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store_internal.hpp"
#include "tallo/input_file.hpp"
#include "tallo/normalize.hpp"
#include "tallo/replace_file.hpp"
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

// Whether the copy `r` replaces `kept`, the copy of the same key kept so far.
// Stamps compare as instants, never as raw text: a shared record stamped "~"
// would else beat every real change, a deletion included, forever. At the
// same instant (a stamp at the last writable millisecond ties with the
// deletion stamped after it) the order still decides without regard to which
// copy came first, so that every workstation keeps the same one whatever the
// order of the syncs: a deletion wins over a live copy, and between two live
// copies, or two deletions, the greater JSON text.
template <class T>
bool replaces(const T& kept, const T& r) {
  if (stamp_before(kept.updatedAt, r.updatedAt)) return true;
  if (stamp_before(r.updatedAt, kept.updatedAt)) return false;
  if (kept.deleted != r.deleted) return r.deleted;
  if (kept == r) return false;
  std::string kept_text, r_text;
  write_json(kept_text, kept);
  write_json(r_text, r);
  return kept_text < r_text;
}

// One pass over local then remote: the first copy of a key keeps its place
// in the list, and holds the copy that wins among all of them. The remote
// records belong to the merge: a winner among them is moved into the result,
// and so is a remote copy equal to the local winner, so that two lists in
// step (the usual case) cost no copy of their texts.
template <class T, class KeyOf>
std::vector<T> merge_list(const std::vector<T>& local, std::vector<T>& remote, KeyOf key_of) {
  struct Slot {
    const T* winner;
    T* movable;  // a remote record equal to the winner, or none
  };
  std::vector<Slot> slots;
  slots.reserve(local.size() + remote.size());
  {
    // The map's keys view the input records, which stay in place until the
    // map is gone.
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(local.size() + remote.size());
    auto visit = [&](const T& r, T* movable) {
      auto [it, inserted] = index.try_emplace(key_of(r), slots.size());
      if (inserted) {
        slots.push_back({&r, movable});
        return;
      }
      Slot& slot = slots[it->second];
      if (replaces(*slot.winner, r))
        slot = {&r, movable};
      else if (movable && !slot.movable && *slot.winner == r)
        slot.movable = movable;
    };
    for (const T& r : local) visit(r, nullptr);
    for (T& r : remote) visit(r, &r);
  }
  std::vector<T> out;
  out.reserve(slots.size());
  for (const Slot& slot : slots) {
    if (slot.movable)
      out.push_back(std::move(*slot.movable));
    else
      out.push_back(*slot.winner);
  }
  return out;
}

template <class T>
bool contains(const T& record, const std::vector<T>& list) {
  for (const T& r : list)
    if (r == record) return true;
  return false;
}

// Whether the database, holding `local`, already holds `merged` as its upsert
// would store it. A rule's upsert keeps the stored creation time: a merged
// copy that differs in that alone changes nothing, and writing it would count
// it received at every sync.
bool holds(const Rule& local, const Rule& merged) {
  return local.id == merged.id && local.kind == merged.kind && local.pattern == merged.pattern &&
         local.supplier == merged.supplier && local.updatedAt == merged.updatedAt && local.deleted == merged.deleted;
}
bool holds(const View& local, const View& merged) { return local == merged; }
bool holds(const Profile& local, const Profile& merged) { return local == merged; }

// The merged records that the local list does not hold, in merged order, so
// that lists of 200 000 records cost one pass, not a scan of the local list
// per merged record. A merge keeps the local records in their places, ahead
// of the new ones: when each local key stands in its place in the merged
// list (which holds one record per key), the local keys are distinct too, so
// a merged record is held exactly when the local record in its place holds
// it. Otherwise the local records are indexed by key (a record held has the
// same key).
template <class T, class KeyOf>
std::vector<const T*> news(const std::vector<T>& local, const std::vector<T>& merged, KeyOf key_of) {
  std::vector<const T*> out;
  const bool in_place = merged.size() >= local.size() &&
                        std::equal(local.begin(), local.end(), merged.begin(),
                                   [&](const T& a, const T& b) { return key_of(a) == key_of(b); });
  if (in_place) {
    for (size_t i = 0; i < merged.size(); ++i)
      if (i >= local.size() || !holds(local[i], merged[i])) out.push_back(&merged[i]);
    return out;
  }
  std::unordered_multimap<std::string_view, const T*> index;
  index.reserve(local.size());
  for (const T& r : local) index.emplace(key_of(r), &r);
  for (const T& r : merged) {
    auto [first, last] = index.equal_range(key_of(r));
    if (std::none_of(first, last, [&](const auto& entry) { return holds(*entry.second, r); })) out.push_back(&r);
  }
  return out;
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

SharedData merge_shared(const SharedData& local, SharedData remote) {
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
  // Found first: a sync that brings nothing takes no write lock.
  const std::vector<const Rule*> rules = news(local.rules, merged.rules, rule_key);
  const std::vector<const View*> views = news(local.views, merged.views, view_key);
  const std::vector<const Profile*> profiles = news(local.profiles, merged.profiles, profile_key);
  const uint64_t received = rules.size() + views.size() + profiles.size();
  if (received == 0) return 0;
  // One transaction: all or nothing (a crash or a failing record leaves the
  // database as it was), and one write to the disk instead of one a record.
  // The sessions' counts are marked stale in it, so that what was received
  // is never stored without them, whatever becomes of the rest of the sync.
  sqlite::Transaction tx(conn, "BEGIN IMMEDIATE");
  store::upsert_rules(conn, rules);
  store::upsert_views(conn, views);
  store::upsert_profiles(conn, profiles);
  store::mark_session_counts_stale(conn, nullptr);
  tx.commit();
  return received;
}

// ---------------------------------------------------------------- helpers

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

// The file or folder a failure concerns is named, as in every other refusal
// of the shared folder: a read-only share says which path it could not write.
std::string naming(const fs::path& path, int err) {
  return "\u00ab " + path.string() + " \u00bb : " + describe_errno(err);
}
CoreError io_error(const fs::path& path, int err) { return CoreError::io(naming(path, err)); }
CoreError write_error(const fs::path& path, int err) { return CoreError::io_write(naming(path, err)); }

}  // namespace

// ---------------------------------------------------------------- the folder

std::optional<SharedFolder> SharedFolder::open(const fs::path& path) {
  // A colleague who may write above the shared folder could swap it, or a
  // folder on its path, for a link into a folder only the user may read:
  // only the user's own links and root's are followed.
  const int fd = store::detail::open_folder_through_own_links(path.string());
  if (fd < 0) return std::nullopt;
  return SharedFolder(fd, path);
}

SharedFolder::SharedFolder(SharedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SharedFolder::~SharedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

SharedFolder open_folder_or_throw(const fs::path& path) {
  std::optional<SharedFolder> folder = SharedFolder::open(path);
  if (!folder) throw io_error(path, errno);
  return std::move(*folder);
}

}  // namespace

// ---------------------------------------------------------------- lock file

SharedFolderLock::SharedFolderLock(SharedFolderLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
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
    if (::fstatat(folder_, kSharedLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == id_)
      ::unlinkat(folder_, kSharedLockName, 0);
  }
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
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
      const int kept = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
      if (kept < 0) {
        const int err = errno;
        struct stat again;
        if (::fstatat(dir, kSharedLockName, &again, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(again) == identity_of(st))
          ::unlinkat(dir, kSharedLockName, 0);
        throw io_error(folder.path(), err);
      }
      return SharedFolderLock(kept, folder.path() / kSharedLockName, identity_of(st));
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

// ---------------------------------------------------------------- shared file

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

// ---------------------------------------------------------------- synchronisation

namespace {

// The shared file's document; an empty one when the file does not exist.
// Anything a colleague may have put there under that name (a link, a FIFO, a
// device, a huge file) is refused without blocking every start-up, and a
// link is never followed: it could lead to a rules file of the user's own,
// which would then be received and published.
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
  // Opened once: every later step goes through this descriptor. A NUL byte
  // would cut the name short, naming another folder.
  const bool named = !folder_text.empty() && folder_text.find('\0') == std::string_view::npos;
  std::optional<SharedFolder> folder =
      named ? SharedFolder::open(fs::path{std::string(folder_text)}) : std::optional<SharedFolder>();
  if (!folder) throw CoreError::not_found("dossier partagé " + std::string(folder_text));

  SharedFolderLock lock = lock_shared_folder(*folder, hooks);
  ReleaseProbe release_probe{hooks};  // destroyed before the lock is released
  hook_probe(hooks, SharedFolderHooks::Point::Locked);

  SharedData local = shared_snapshot(conn);
  SharedData remote = read_remote(*folder);
  SharedData merged = merge_shared(local, std::move(remote));
  const uint64_t received = apply_shared_data(conn, local, merged);
  const fs::path file = write_shared_file(*folder, merged, hooks);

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
