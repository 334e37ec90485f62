// Saving: the target is replaced only by a complete workbook; a failed export
// leaves whatever was at the target byte-identical and no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/test_session.hpp"
#include "support/folder_entries.hpp"
#include "support/temp_dir.hpp"
#include "tallo/error.hpp"
#include "tallo/export.hpp"
#include "tallo/import/read.hpp"
#include "tallo/import.hpp"
#include "support/file_bytes.hpp"

namespace fs = std::filesystem;
using namespace tallo;

namespace {

using test::read_file;
using test::write_file;

// Exports a small session onto different kinds of target and then looks at what is left on disk:
// content, mode and folder entries. Each test works in its own temporary folder, apart from the
// ones that need a system file or a device. Where a failure is expected, failed_export turns the
// exception into a value, so that the test can go on to check both the message and the untouched
// target.
class SaveTest : public ::testing::Test {
 protected:
  // Runs the export and returns its error.
  static CoreError failed_export(const std::string& path, const Session& s, const Reconciliation& r) {
    // Only CoreError is caught; an exception of another type escapes and fails the test.
    try {
      xlsx_export::export_workbook(path, s, r);
    } catch (const CoreError& e) {
      return e;
    }
    ADD_FAILURE() << "export succeeded";
    // ADD_FAILURE records the failure without leaving the function, so a value is still needed
    // here.
    return CoreError::xlsx("");
  }

  // Must stay declared before dir_, which is initialised from its path: members are built in
  // declaration order.
  const test::TempDir tmp_{"tallo-save"};
  const fs::path dir_ = tmp_.path();
  const std::string previous_ = "the user's previous workbook\n";
};

TEST_F(SaveTest, SuccessReplacesTheTargetAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "export.xlsx";
  write_file(target, previous_);
  // Mode 0640 differs from a private 0600 and from the 0644 a new file gets under the common mask
  // 022, so finding it again means it was carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto [session, rec] = test::make_session();
  xlsx_export::export_workbook(target.string(), session, rec);

  // A workbook is a ZIP archive, which begins with these two letters; the previous text does not.
  EXPECT_EQ(read_file(target).substr(0, 2), "PK");
  EXPECT_EQ(test::entries_of(dir_), std::vector<std::string>{"export.xlsx"});
  // The replaced file keeps its mode, not the private mode of a temporary file.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SaveTest, NewFileGetsTheUsualModeOfANewFile) {
  fs::path target = dir_ / "nouveau.xlsx";
  auto [session, rec] = test::make_session();
  xlsx_export::export_workbook(target.string(), session, rec);
  // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process: a file created in between would get too wide a mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // With a mask of 022 this expects 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SaveTest, SymbolicLinkAtTheTargetIsWrittenThrough) {
  // The file and its link live in separate folders, so a temporary file left beside either one
  // would show in the listings below.
  fs::create_directory(dir_ / "real");
  fs::path file = dir_ / "real" / "classeur.xlsx";
  write_file(file, previous_);
  fs::path link = dir_ / "lien.xlsx";
  fs::create_symlink(file, link);
  auto [session, rec] = test::make_session();
  xlsx_export::export_workbook(link.string(), session, rec);

  // Renaming a finished file onto the link's own path would have turned the link into a regular
  // file and left the real one old.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(file).substr(0, 2), "PK");
  EXPECT_EQ(test::entries_of(dir_ / "real"), std::vector<std::string>{"classeur.xlsx"});
  EXPECT_EQ(test::entries_of(dir_), (std::vector<std::string>{"lien.xlsx", "real"}));
}

TEST_F(SaveTest, WriterFailureHalfwayKeepsThePreviousFile) {
  fs::path target = dir_ / "export.xlsx";
  write_file(target, previous_);
  auto [session, rec] = test::make_session();
  // A cell text longer than a workbook cell can hold stops the export after
  // the temporary file was created.
  session.operations[0].raw[4] = std::string(40000, 'x');

  CoreError e = failed_export(target.string(), session, rec);
  EXPECT_EQ(e.kind(), CoreError::Kind::Xlsx);
  EXPECT_EQ(e.display(), "Export Excel : un texte dépasse la longueur maximale d'une cellule (32 767 caractères)");
  EXPECT_EQ(read_file(target), previous_);
  EXPECT_EQ(test::entries_of(dir_), std::vector<std::string>{"export.xlsx"});
}

TEST_F(SaveTest, TooManyColumnsIsAWriterError) {
  fs::path target = dir_ / "export.xlsx";
  auto [session, rec] = test::make_session();
  // The export adds six columns after the statement's own, from Rapprochement to Contrôles: 16380
  // + 6 = 16386, just past the 16 384 a sheet can hold.
  session.headers.resize(16380, "Colonne");
  CoreError e = failed_export(target.string(), session, rec);
  EXPECT_EQ(e.kind(), CoreError::Kind::Xlsx);
  EXPECT_NE(e.display().find("16 384 colonnes"), std::string::npos) << e.display();
  // There was no file at the target before, so the folder must end up empty, without a partial
  // workbook.
  EXPECT_TRUE(test::entries_of(dir_).empty());
}

TEST_F(SaveTest, FileThatCannotBeWrittenKeepsItsContent) {
  // A folder where nobody may create files, holding a file nobody may write
  // (a folder the user cannot write but a file it can is written in place).
  auto [session, rec] = test::make_session();
  // Permissions on a temporary folder would not stop a test run as root; this file refuses
  // writing, and its folder new files, for root too.
  const fs::path target = "/proc/version";
  const std::string before = read_file(target);
  CoreError e = failed_export(target.string(), session, rec);
  EXPECT_EQ(e.kind(), CoreError::Kind::Xlsx);
  // Only the start is compared, since the rest depends on the step that failed and on the system's
  // message.
  EXPECT_EQ(e.display().rfind("Export Excel : impossible d", 0), 0u) << e.display();
  EXPECT_EQ(read_file(target), before);
}

TEST_F(SaveTest, DeviceAtTheTargetIsWrittenAsByAPlainWrite) {
  auto [session, rec] = test::make_session();
  // A device has to be opened and written to; replacing it by a rename would put a regular file in
  // its place.
  xlsx_export::export_workbook("/dev/null", session, rec);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // This device accepts being opened but fails writes as a full disk does, so the error has to be
  // noticed while writing or closing.
  CoreError e = failed_export("/dev/full", session, rec);
  EXPECT_EQ(e.display().rfind("Export Excel : impossible d'enregistrer « /dev/full » : ", 0), 0u) << e.display();
}

TEST_F(SaveTest, TargetThatIsAFolderIsLeftAlone) {
  fs::path target = dir_ / "dossier.xlsx";
  fs::create_directory(target);
  // The file inside shows that the folder was neither emptied nor replaced.
  write_file(target / "inside.txt", previous_);
  auto [session, rec] = test::make_session();
  CoreError e = failed_export(target.string(), session, rec);
  EXPECT_EQ(e.kind(), CoreError::Kind::Xlsx);
  EXPECT_EQ(e.display().rfind("Export Excel : impossible d'enregistrer « " + target.string() + " » : ", 0), 0u)
      << e.display();
  EXPECT_EQ(read_file(target / "inside.txt"), previous_);
  EXPECT_EQ(test::entries_of(dir_), std::vector<std::string>{"dossier.xlsx"});
}

TEST_F(SaveTest, MissingFolderFailsWithoutCreatingIt) {
  fs::path target = dir_ / "absent" / "export.xlsx";
  auto [session, rec] = test::make_session();
  CoreError e = failed_export(target.string(), session, rec);
  EXPECT_EQ(e.kind(), CoreError::Kind::Xlsx);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

// The workbook read back by the application's own reader.
TEST_F(SaveTest, ReadsBackThroughTheImportReader) {
  fs::path target = dir_ / "relu.xlsx";
  auto [session, rec] = test::make_session();
  xlsx_export::export_workbook(target.string(), session, rec);

  import::Rows rows = import::read_rows(target);
  // An assertion that stops the test, because rows up to index 6 are read below.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(import::row_texts(rows[0]),
            (std::vector<std::string>{"Date opé", "Libellé", "Débit", "Crédit", "Référence opération", "Rapprochement",
                                      "Facture", "N° facture", "Date facture", "Écart", "Contrôles"}));
  // Row of the grouped payment.
  const import::Row& g = rows[1];
  ASSERT_GE(g.size(), 11u);
  EXPECT_EQ(import::cell_date(g[0]), test::ymd(2026, 10, 9));
  EXPECT_EQ(import::cell_amount(g[2]), test::dec("1234.50"));
  // A debit leaves its credit cell empty rather than holding a zero.
  EXPECT_TRUE(g[3].is_empty());
  EXPECT_EQ(import::cell_text(g[5]), "À vérifier");
  EXPECT_EQ(import::cell_text(g[6]), "Bureau Vallée + Métro");
  // Two invoices share the row, so their dates are joined as text; the row with a single date,
  // checked at the end, reads back as a date.
  EXPECT_EQ(import::cell_text(g[8]), "05/10/2026 + 07/10/2026");
  // The credit, and the 1850 operation whose date stays text.
  EXPECT_EQ(import::cell_amount(rows[5][3]), test::dec("1500"));
  EXPECT_EQ(import::cell_text(rows[5][5]), "Crédit");
  // A day before 1900 has no serial in the workbook calendar, so the cell can only hold text.
  EXPECT_EQ(rows[6][0].kind, import::Cell::Kind::Text);
  EXPECT_EQ(rows[6][0].text, "01/03/1850");
  EXPECT_EQ(import::cell_date(rows[4][8]), test::ymd(2026, 10, 1));
}

}  // namespace
