// Entry of the workbook export: builds the three sheets in a temporary file
// that replaces the target once it is complete, so that a failed export never
// damages the file the user already had there.
#include <ctime>

#include "export/sheet_writer.hpp"
#include "tallo/error.hpp"
#include "tallo/export.hpp"
#include "tallo/replace_file.hpp"

namespace tallo::xlsx_export {

void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec,
                     const std::tm& local_now) {
  try {
    files::replace_file(path, [&](const std::string& file) {
      lxw_workbook* wb = workbook_new(file.c_str());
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
    });
  } catch (const files::ReplaceError& e) {
    if (e.step == files::ReplaceError::Step::Folder)
      throw CoreError::xlsx("impossible d'écrire dans le dossier « " + e.folder + " » : " + e.what());
    throw CoreError::xlsx("impossible d'enregistrer « " + path + " » : " + e.what());
  }
}

void export_workbook(const std::string& path, const Session& session, const Reconciliation& rec) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  export_workbook(path, session, rec, local);
}

}  // namespace tallo::xlsx_export
