// The test driver, run as a separate process: one call per line in, one
// answer per line out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

fs::path driver_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "tallo-cmd"; }

std::vector<std::string> run_driver(const TempDir& dir, std::string_view input) {
  write_file(dir / "in.jsonl", input);
  const std::string command = driver_path().string() + " --data-dir '" + (dir / "data").string() + "' < '" +
                              (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> lines;
  std::istringstream out(read_file(dir / "out.jsonl"));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

TEST(TalloCmd, OneAnswerLinePerCallLine) {
  ASSERT_TRUE(fs::exists(driver_path())) << driver_path();
  TempDir dir;
  const std::vector<std::string> lines = run_driver(dir,
                                                    "{\"cmd\":\"list_sessions\",\"args\":{}}\n"
                                                    "\n"
                                                    "{\"cmd\":\"set_pref\",\"args\":{\"key\":\"theme\",\"value\":\"x\"}}\n"
                                                    "{\"cmd\":\"nope\"}\n"
                                                    "{\"cmd\":\"open_session\",\"args\":{\"id\":1}}\n"
                                                    "pas du json\n"
                                                    "{\"cmd\":\"set_pref\",\"args\":{\"key\":\"sidebar_collapsed\",\"value\":\"true\"}}\n"
                                                    "{\"cmd\":\"app_info\"}\n");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"({"ok":[]})");
  EXPECT_EQ(lines[1], R"({"err":"réglage inconnu"})");
  EXPECT_EQ(lines[2], R"({"err":"command nope not found"})");
  EXPECT_EQ(lines[3].rfind(R"({"err":"invalid args `id` for command `open_session`: )", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind(R"({"err":"invalid request: )", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], R"({"ok":null})");
  json::Value info = json::parse_value(lines[6]);
  EXPECT_EQ(info["ok"]["sidebarCollapsed"], true);

  // The data folder keeps what the calls stored.
  const std::vector<std::string> again = run_driver(dir, "{\"cmd\":\"app_info\",\"args\":{}}\n");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(json::parse_value(again[0])["ok"]["sidebarCollapsed"], true);
}

}  // namespace
}  // namespace tallo::app::testing
