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

// A file created next to the target; removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    fs::path t(target);
    fs::path dir = t.parent_path();
    // mkstemp's name: hidden, in the target's own folder so that the final
    // rename stays on one file system and replaces the target atomically.
    path_ = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      int err = errno;
      std::string where = dir.empty() ? std::string(".") : dir.string();
      throw CoreError::xlsx("impossible d'écrire dans le dossier « " + where + " » : " + describe_errno(err));
    }
    // mkstemp creates the file private (0600); give it the usual mode of a new file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    live_ = true;
  }
  ~TempFile() {
    if (live_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

  void rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      int err = errno;
      throw CoreError::xlsx("impossible d'enregistrer « " + target + " » : " + describe_errno(err));
    }
    live_ = false;
  }

 private:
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
  temp.rename_to(path);
}

void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  export_workbook(path, session, rec, local);
}

}  // namespace tallo::xlsx_export
