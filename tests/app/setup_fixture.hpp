#pragma once
// The start run in a test: a data folder under a temporary profile, and the
// store the start fills.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "support.hpp"
#include "tallo/app/setup.hpp"

namespace tallo::app::testing {

// Another account, for the files a test gives away (as root only).
constexpr uid_t kNobody = 65534;
constexpr const char* kNeedsRoot = "il faut \u00eatre superutilisateur pour donner un fichier \u00e0 un autre compte";

// What a stopped start says, and how it quotes a path.
inline std::string launch_failure(const std::string& text) { return "erreur au lancement de Tallimo: " + text; }
inline std::string quoted(const fs::path& p) { return "\u00ab " + p.string() + " \u00bb"; }

class Setup : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "profil" / "com.zor.tallimo"; }
  // Setup as the program runs it: a fatal stop ends the process.
  void start_as_the_program() {
    try {
      open_data_and_sync(store_, data());
    } catch (const FatalStop& e) {
      fatal_stop(e.what());
    }
  }
  // The start as a test runs it: what it says when it stops, or nothing
  // when it goes through.
  std::string start_refusal() {
    try {
      open_data_and_sync(store_, data());
      return "";
    } catch (const FatalStop& e) {
      return e.what();
    }
  }
  TempDir dir_;
  StateStore store_;
};

}  // namespace tallo::app::testing
