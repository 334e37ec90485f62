// Self-update: the release manifest fetched and read (is its version newer
// than ours?), the executable it names downloaded beside the program and
// checked against its minisign signature, then put in place of the program;
// downloads an earlier run left behind are removed; the service the settings
// page calls through the bridge runs these steps. Every transfer goes
// through https_get.
#include "updater.hpp"
#include "https_get.hpp"
#include "semver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "minisign.hpp"
#include "tallo/json.hpp"

namespace tallo::platform {

namespace {

// Our release host always serves the newest release's manifest here.
constexpr std::string_view kEndpoint = "https://releases.zor-group.fr/tallimo/linux-x86_64/latest.json";
// Base64 of our minisign public-key file. Its secret half stays with the
// release signer, never in this repository.
constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjBEREI5RjU0NEI2QkEwClJXU2dhMHRVbjlzTkF0ME5X"
    "R2phZHprZDJSWHUrT0R6QUZxa2ZZSWh1SFBhK3ZrNFVRT1FDOUFUCg==";

std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

[[noreturn]] void invalid_release() { throw UpdateError(std::string(kInvalidReleaseText)); }

// A repeated key makes the document ambiguous: no release is read from it.
const json::Node* member(const json::Node& object, std::string_view key) {
  try {
    return json::find_member(object, key);
  } catch (const json::Error&) {
    invalid_release();
  }
}

std::optional<std::string> optional_text(const json::Node& object, std::string_view key) {
  const json::Node* n = member(object, key);
  if (!n || n->is_null()) return std::nullopt;
  if (!n->is_string()) invalid_release();
  return n->text;
}

std::string required_text(const json::Node& object, std::string_view key) {
  auto text = optional_text(object, key);
  if (!text) invalid_release();
  return *text;
}

[[noreturn]] void install_failure(const std::string& folder, int err) {
  throw UpdateError("The update could not be written into the program folder " + folder + ": " +
                    std::strerror(err));
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

UpdaterConfig updater_config(std::string current_version, std::string install_path,
                             std::optional<FileId> program_id, bool automation) {
  UpdaterConfig config;
  config.endpoint = std::string(kEndpoint);
  config.pubkey = std::string(kPubkey);
  config.current_version = std::move(current_version);
  config.install_path = std::move(install_path);
  config.program_id = program_id;
  if (automation) {
    config.endpoint = env_or("TALLIMO_TEST_UPDATE_ENDPOINT", config.endpoint);
    config.pubkey = env_or("TALLIMO_TEST_UPDATE_PUBKEY", config.pubkey);
    config.ca_file = env_or("TALLIMO_TEST_UPDATE_CA_FILE", config.ca_file);
  }
  return config;
}

// ---- manifest ---------------------------------------------------------------------

std::optional<Update> read_manifest(std::string_view text, const UpdaterConfig& config) {
  json::Node root;
  try {
    root = json::parse(text);
  } catch (const json::Error&) {
    invalid_release();
  }
  if (!root.is_object()) invalid_release();
  Update update;
  update.version = required_text(root, "version");
  auto published = parse_semver(update.version);
  auto running = parse_semver(config.current_version);
  if (!published || !running) invalid_release();
  if (compare_semver(*published, *running) <= 0) return std::nullopt;
  update.notes = optional_text(root, "notes");
  update.date = optional_text(root, "pub_date");
  const json::Node* platforms = member(root, "platforms");
  if (!platforms || !platforms->is_object()) invalid_release();
  const json::Node* entry = member(*platforms, config.target);
  if (!entry || !entry->is_object()) invalid_release();
  update.url = required_text(*entry, "url");
  update.signature = required_text(*entry, "signature");
  return update;
}

std::optional<Update> check_for_update(const UpdaterConfig& config, const std::atomic<bool>* cancelled) {
  if (!is_https(config.endpoint)) throw UpdateError(std::string(kInsecureEndpointText));
  std::string body;
  std::string detail;
  const GetEnd end = https_get(config, config.endpoint, config.manifest_timeout_s, config.manifest_cap,
                               [&](const char* data, std::size_t n) {
                                 if (n > config.manifest_cap - body.size()) return false;
                                 body.append(data, n);
                                 return true;
                               },
                               cancelled, detail);
  if (end != GetEnd::Done) invalid_release();
  return read_manifest(body, config);
}

// ---- install ----------------------------------------------------------------------

struct StagedUpdate::File {
  std::string target;  // the program's path
  FileId program;      // the running program, which only the update replaces
  int dir = -1;        // the program's folder, where the download was made
  std::string name;    // the temporary file's name in it
  int fd = -1;
  mode_t mode = 0755;
  bool installed = false;
  // What the download was verified with, to verify it again at install.
  MinisignKey key;
  MinisignSignature sig;
  ~File() {
    if (fd >= 0) ::close(fd);
    if (!installed && !name.empty()) ::unlinkat(dir, name.c_str(), 0);
    if (dir >= 0) ::close(dir);
  }
};

StagedUpdate::StagedUpdate() = default;
StagedUpdate::StagedUpdate(StagedUpdate&&) noexcept = default;
StagedUpdate& StagedUpdate::operator=(StagedUpdate&&) noexcept = default;
StagedUpdate::~StagedUpdate() = default;

namespace {
std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }
std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

[[noreturn]] void program_moved(const std::string& target) {
  throw UpdateError("Tallimo a été déplacé ou remplacé depuis son lancement : " + target +
                    " n'est plus le programme en cours. La mise à jour n'est pas installée ; relancez Tallimo, "
                    "puis recommencez.");
}

// The program's folder, open by its path. A folder no longer there is the
// program moved away.
int open_program_folder(const std::string& target) {
  const std::string folder = folder_of(target);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) return dir;
  if (errno == ENOENT || errno == ENOTDIR) program_moved(target);
  install_failure(folder, errno);
}

// The program's entry in the folder open as `dir` must be the running
// program itself: a folder renamed since the start, with another file put at
// the program's old path, would have the update replace that file, and the
// restart from that path run it. Answers the entry's status.
struct stat running_program_in(int dir, const std::string& target, const FileId& program) {
  struct stat st {};
  if (::fstatat(dir, name_of(target).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || file_id(st) != program) {
    program_moved(target);
  }
  return st;
}

// A new file in `dir` named as remove_stale_downloads expects: "." + the
// program's name + ".update-" + six characters of [A-Za-z0-9]. Its
// descriptor, or -1 with errno.
int create_download(int dir, const std::string& program, std::string& name) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = "." + program + ".update-";
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno: EEXIST
}
}  // namespace

StagedUpdate download_update(const UpdaterConfig& config, const Update& update, const std::atomic<bool>* cancelled) {
  // Both texts are read before anything is fetched: a wrong key costs no download.
  MinisignKey key = parse_minisign_key(config.pubkey);
  MinisignSignature sig = parse_minisign_signature(update.signature);
  check_key_id(key, sig);
  // The manifest's version is not signed; the comment is. An older signed
  // build announced as newer stops here, and verify_minisign_fd then proves
  // the comment was signed with our key.
  check_release_comment(sig, update.version, config.target);
  if (!is_https(update.url)) throw UpdateError("The update's address must use `https`: " + update.url);

  if (!std::filesystem::path(config.install_path).is_absolute() || !config.program_id) {
    throw UpdateError("The program's own location is unknown: the update cannot be installed");
  }
  // The download is made in the program's folder, held open from here on,
  // and only while the program's path names the running program.
  StagedUpdate staged;
  staged.file_ = std::make_unique<StagedUpdate::File>();
  StagedUpdate::File& temp = *staged.file_;
  temp.target = config.install_path;
  temp.program = *config.program_id;
  const std::string folder = folder_of(temp.target);
  temp.dir = open_program_folder(temp.target);
  temp.mode = running_program_in(temp.dir, temp.target, temp.program).st_mode & 0777;
  temp.fd = create_download(temp.dir, name_of(temp.target), temp.name);
  if (temp.fd < 0) {
    const int err = errno;
    temp.name.clear();
    install_failure(folder, err);
  }

  std::size_t received = 0;
  bool over_cap = false;
  int write_error = 0;
  std::string detail;
  const GetEnd end = https_get(config, update.url, config.download_timeout_s, config.download_cap,
                               [&](const char* data, std::size_t n) {
                                 if (n > config.download_cap - received) {
                                   over_cap = true;
                                   return false;
                                 }
                                 received += n;
                                 if (write_all(temp.fd, data, n)) return true;
                                 write_error = errno;
                                 return false;
                               },
                               cancelled, detail);
  if (write_error) install_failure(folder, write_error);
  if (end == GetEnd::TooLarge || over_cap) {
    throw UpdateError("The update is larger than the allowed " + std::to_string(config.download_cap) +
                      " bytes");
  }
  if (end == GetEnd::Cancelled) throw UpdateError("The update was cancelled: Tallimo is closing");
  if (end != GetEnd::Done) throw UpdateError("The update could not be downloaded: " + detail);

  // What gets verified is what the disk holds, read back through the same
  // descriptor; the file is neither run nor put in place before it passes.
  if (::fsync(temp.fd) != 0) install_failure(folder, errno);
  verify_minisign_fd(key, sig, temp.fd);
  temp.key = key;
  temp.sig = std::move(sig);
  return staged;
}

namespace {
// The name create_download gives a download: "." + the program's name + ".update-"
// + six characters of [A-Za-z0-9].
bool is_download_name(std::string_view name, std::string_view program) {
  const std::string prefix = "." + std::string(program) + ".update-";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The program may have moved while its download waited: its path must still
// lead to the folder the download was made in, and name the running program
// there.
void require_still_in_place(const StagedUpdate::File& temp) {
  const Descriptor now(open_program_folder(temp.target));
  struct stat held {}, named {};
  if (::fstat(temp.dir, &held) != 0 || ::fstat(now.get(), &named) != 0 || file_id(held) != file_id(named))
    program_moved(temp.target);
  running_program_in(temp.dir, temp.target, temp.program);
}
}  // namespace

std::size_t remove_stale_downloads(const std::string& install_path, std::filesystem::file_time_type started) {
  namespace fs = std::filesystem;
  const fs::path target(install_path);
  if (!target.is_absolute() || !target.has_filename()) return 0;
  const std::string program = target.filename().string();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!is_download_name(p.filename().string(), program)) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(p, time_ec);
    if (time_ec || written >= started) continue;
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

void install_update(StagedUpdate& staged) {
  if (!staged.file_ || staged.file_->installed) throw UpdateError("The update has not been downloaded");
  // Removed whatever happens: installed, or given up.
  std::unique_ptr<StagedUpdate::File> temp = std::move(staged.file_);
  const std::string folder = folder_of(temp->target);
  // All that follows works in the folder held since the download, which a
  // rename of it or of its parents from here on cannot change.
  require_still_in_place(*temp);
  const int dir = temp->dir;
  const std::string target_name = name_of(temp->target);
  if (::fchmod(temp->fd, temp->mode) != 0 || ::fsync(temp->fd) != 0) install_failure(folder, errno);
  // The download may have waited long beside the program, where any process
  // of this user can write into it or put another file under its name. What
  // is put in place is the very file verified, its content verified again
  // now: the name, looked up in the folder that the rename works in, must
  // still hold the file behind our descriptor.
  verify_minisign_fd(temp->key, temp->sig, temp->fd);
  struct stat held {};
  if (::fstat(temp->fd, &held) != 0 || file_id_at(dir, temp->name.c_str()) != file_id(held)) {
    throw UpdateError(std::string(kSignatureFailedText));
  }
  if (::renameat(dir, temp->name.c_str(), dir, target_name.c_str()) != 0) install_failure(folder, errno);
  temp->installed = true;
  // Make the rename itself durable.
  ::fsync(dir);
}

void download_and_install(const UpdaterConfig& config, const Update& update, const std::atomic<bool>* cancelled) {
  StagedUpdate staged = download_update(config, update, cancelled);
  install_update(staged);
}

// ---- service ----------------------------------------------------------------------

std::string UpdaterService::check() {
  auto update = check_for_update(config_, &cancelled_);
  if (!update) return "null";
  uint64_t rid;
  {
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    found_[rid] = *update;
  }
  std::string out = "{\"rid\":" + std::to_string(rid) + ",\"version\":";
  json::write_string(out, update->version);
  out += ",\"notes\":";
  if (update->notes) {
    json::write_string(out, *update->notes);
  } else {
    out += "null";
  }
  out += ",\"date\":";
  if (update->date) {
    json::write_string(out, *update->date);
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

Update UpdaterService::found(uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = found_.find(rid);
  if (it == found_.end()) throw UpdateError("No update was found under this number; check for updates again");
  return it->second;
}

std::string UpdaterService::download(uint64_t rid) {
  Update update = found(rid);
  StagedUpdate staged = download_update(config_, update, &cancelled_);
  std::lock_guard lock(mutex_);
  staged_[rid] = std::move(staged);  // a second download of the same update replaces the first
  return "null";
}

std::string UpdaterService::install(uint64_t rid) {
  StagedUpdate staged;
  {
    std::lock_guard lock(mutex_);
    auto it = staged_.find(rid);
    if (it == staged_.end()) throw UpdateError("The update has not been downloaded");
    staged = std::move(it->second);
    staged_.erase(it);
  }
  std::lock_guard lock(install_mutex_);
  install_update(staged);
  return "null";
}

std::string UpdaterService::download_and_install(uint64_t rid) {
  Update update = found(rid);
  StagedUpdate staged = download_update(config_, update, &cancelled_);
  // Two installs at once would race for the same program file.
  std::lock_guard lock(install_mutex_);
  install_update(staged);
  return "null";
}

}  // namespace tallo::platform
