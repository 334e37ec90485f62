#pragma once
// The real workbooks written by Excel and LibreOffice, in the shared fixtures
// folder beside the checkout. Tests that read them skip when it is absent,
// and say so: a skip without its reason reads like a pass.
#include <gtest/gtest.h>

#include <filesystem>

namespace tallo::test {

inline const std::filesystem::path kRealFilesDir = TALLO_FIXTURES_DIR;

}  // namespace tallo::test

#define TALLO_SKIP_WITHOUT_REAL_FILES()                      \
  if (!std::filesystem::exists(::tallo::test::kRealFilesDir)) \
  GTEST_SKIP() << "dossier des fichiers réels absent : " << ::tallo::test::kRealFilesDir.string()
