// Entry of the workbook export: builds the three sheets in a temporary file
// beside the target and renames it over the target once it is complete, so
// that a failed export never damages the file the user already had there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "export/sheet_writer.hpp"
#include "tallo/error.hpp"
#include "tallo/export.hpp"

namespace tallo::xlsx_export {
namespace {

namespace fs = std::filesystem;

// The process's file-creation mask, read without changing it (umask() would
// clear it for a moment for every thread).
mode_t current_umask() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

// The file the export replaces: the target itself, or the file a symbolic
// link at the target points to (the link stays, as with writing in place).
std::string final_path(const std::string& target) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) return resolved.string();
  }
  return target;
}

// A file created next to the target; removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : target_(final_path(target)) {
    fs::path t(target_);
    fs::path dir = t.parent_path();
    // Hidden, in the target's own folder, so that the final rename stays on
    // one file system and replaces the target in one step.
    path_ = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      int err = errno;
      std::string where = dir.empty() ? std::string(".") : dir.string();
      throw CoreError::xlsx("impossible d'écrire dans le dossier « " + where + " » : " + describe_errno(err));
    }
    live_ = true;
    // mkstemp makes the file private (0600). A replaced file keeps its mode;
    // a new one gets the usual mode of a new file.
    struct stat st {};
    mode_t mode = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                           : (0666 & ~current_umask());
    (void)::fchmod(fd, mode);
    ::close(fd);
  }
  ~TempFile() {
    if (live_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

  // Moves the finished workbook over the target; `shown` is the path the user gave.
  void commit(const std::string& shown) {
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      int err = errno;
      throw CoreError::xlsx("impossible d'enregistrer « " + shown + " » : " + describe_errno(err));
    }
    live_ = false;
  }

 private:
  std::string target_;
  std::string path_;
  bool live_ = false;
};

}  // namespace

void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec,
                     const std::tm& local_now) {
  TempFile temp(path);

  lxw_workbook* wb = workbook_new(temp.path().c_str());
  if (wb == nullptr) detail::check(LXW_ERROR_MEMORY_MALLOC_FAILED);
  try {
    detail::Styles styles(wb);
    const detail::Lookup lookup(session, rec);
    detail::write_statement_sheet(wb, styles, session, lookup);
    detail::write_unpaid_sheet(wb, styles, rec, lookup);
    detail::write_summary_sheet(wb, styles, session, rec, local_now);
  } catch (...) {
    lxw_workbook_free(wb);
    throw;
  }
  detail::check(workbook_close(wb));  // frees the workbook whatever happens
  temp.commit(path);
}

void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  export_workbook(path, session, rec, local);
}

}  // namespace tallo::xlsx_export
