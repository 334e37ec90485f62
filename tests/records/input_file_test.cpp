// Files read from outside: only regular files, never a wait on a FIFO, and
// the size checked before reading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tallo/input_file.hpp"

namespace {

namespace fs = std::filesystem;
using tallo::CoreError;
using tallo::InputFile;

// A temporary folder is filled with plain files, a FIFO and symbolic links, then InputFile is
// tried on each for its content or its exact refusal text. This helper turns the outcome into a
// string; a file that opens against expectation reports its size, so the failed comparison
// explains itself.
std::string refusal(const fs::path& p, uint64_t max) {
  try {
    InputFile f(p, max, CoreError::Kind::Io);
    return "(ouvert : " + std::to_string(f.size()) + " octets)";
  } catch (const CoreError& e) {
    return e.what();
  }
}

TEST(InputFile, ReadsRegularFilesAndRefusesTheRest) {
  const tallo::test::TempDir dir("tallo-input");
  std::ofstream(dir / "ok.csv") << "a;b\n";
  std::ofstream(dir / "big.csv") << std::string(3000, 'x');
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.csv");
  fs::create_symlink(dir / "ok.csv", dir / "link.csv");

  // The file holds exactly 4 bytes, so the limit is inclusive.
  EXPECT_EQ(InputFile(dir / "ok.csv", 4, CoreError::Kind::Io).read_all(), "a;b\n");
  // A link is judged by its target: this one reads normally, while zero.csv is refused as a
  // device.
  EXPECT_EQ(InputFile(dir / "link.csv", 4, CoreError::Kind::Io).read_all(), "a;b\n");
  InputFile pieces(dir / "big.csv", 4096, CoreError::Kind::Io);
  std::string read;
  // Smaller than the file, so reading takes several calls; a return of 0 ends the loop.
  char buffer[700];
  while (const size_t n = pieces.read_next(buffer, sizeof buffer)) read.append(buffer, n);
  EXPECT_EQ(read, std::string(3000, 'x'));
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"fifo.csv", "Fichier illisible : ce n'est pas un fichier ordinaire mais un tube nommé"},
      {"zero.csv", "Fichier illisible : ce n'est pas un fichier ordinaire mais un périphérique"},
      {".", "Fichier illisible : ce n'est pas un fichier ordinaire mais un dossier"},
      {"big.csv", "Fichier illisible : fichier trop volumineux (3 Ko), au-delà de la limite de 2 Ko"},
      {"absent.csv", "Fichier illisible : fichier ou dossier introuvable"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(dir / c.name, 2048), c.text) << c.name;

  // Only absence gives an empty result; a file that exists but is refused throws.
  EXPECT_FALSE(InputFile::open_existing(dir / "absent.csv", 10, CoreError::Kind::Io));
  EXPECT_THROW(InputFile::open_existing(dir / "fifo.csv", 10, CoreError::Kind::Io), CoreError);
  try {
    InputFile(dir / "fifo.csv", 10, CoreError::Kind::Excel);
    ADD_FAILURE() << "a FIFO opened";
  } catch (const CoreError& e) {
    // The error carries the kind given by the caller.
    EXPECT_EQ(e.kind(), CoreError::Kind::Excel);
  }
}

}  // namespace
