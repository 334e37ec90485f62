// Publishing the shared file: through a temporary of its own, replaced in
// one step, and nothing left behind when writing fails.
#include "store/shared_support.hpp"

namespace tallo::store_test {
namespace {

// The temporaries of the shared file in `folder`.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("regles-zor.json.") && name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

TEST(WriteSharedFile, ReplacesThroughATemporaryFileAndCleansUpOnFailure) {
  TempDir dir;
  SharedData doc;
  doc.updatedAt = "2026-10-31T00:00:00.000Z";
  doc.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z")};
  std::vector<std::string> seen;
  SharedFolderHooks hooks;
  hooks.probe = [&](Point p) {
    if (p == Point::TempWritten || p == Point::BeforeRename) {
      const std::vector<std::string> temps = temporaries(dir.path());
      EXPECT_EQ(temps.size(), 1u);
      // Six characters nobody can guess between the name and ".tmp".
      for (const std::string& t : temps) EXPECT_EQ(t.size(), std::string("regles-zor.json.XXXXXX.tmp").size()) << t;
      seen.push_back(p == Point::TempWritten ? "written" : "rename");
    }
  };
  fs::path target = write_shared_file(dir.path(), doc, hooks);
  EXPECT_EQ(target, dir / "regles-zor.json");
  EXPECT_EQ(seen, (std::vector<std::string>{"written", "rename"}));
  std::string bytes;
  doc.serialize(bytes);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_TRUE(temporaries(dir.path()).empty());

  fs::remove(target);
  fs::create_directories(target / "x");  // the rename cannot replace it
  try {
    write_shared_file(dir.path(), doc);
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    EXPECT_EQ(std::string(e.what()),
              "\u00c9criture impossible : \u00ab " + target.string() + " \u00bb : c'est un dossier, pas un fichier");
  }
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

}  // namespace
}  // namespace tallo::store_test
