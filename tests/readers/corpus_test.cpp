// Replays the committed fuzzing seeds (and whatever scripts/fuzz found and
// was committed beside them): every file reads or fails with a CoreError.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.hpp"
#include "tallo/import/read.hpp"

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryInputReadsOrFailsCleanly) {
  fs::path root = fs::path(TALLO_SOURCE_DIR) / "tests/readers/fuzz/corpus";
  std::size_t replayed = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    std::string ext = dir.path().filename().string();
    for (const auto& f : fs::directory_iterator(dir.path())) {
      fs::path copy = tallo::test::temp_dir() / ("corpus-" + f.path().stem().string() + "." + ext);
      fs::copy_file(f.path(), copy, fs::copy_options::overwrite_existing);
      try {
        tallo::import::read_rows(copy);
      } catch (const tallo::CoreError&) {
      }
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 5u);
}
