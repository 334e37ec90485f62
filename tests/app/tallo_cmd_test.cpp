// The test driver, run as a separate process: one call per line in, one
// answer per line out.
#include <gtest/gtest.h>

#include "driver_run.hpp"
#include "support.hpp"

namespace tallo::app::testing {
namespace {

// Feeds the driver several calls at once and compares its answers by position, with the exit code
// expected to be 0 even when calls are rejected. Two runs share one data folder but not a process,
// so what the second one reads can only have come through the folder.
std::vector<std::string> answers_of(const TempDir& dir, std::string_view input) {
  DriverRun run = run_driver(dir / "data", input);
  EXPECT_EQ(run.exit_code, 0);
  return run.answers;
}

TEST(TalloCmd, OneAnswerLinePerCallLine) {
  ASSERT_TRUE(fs::exists(driver_path())) << driver_path();
  TempDir dir;
  // Eight lines go in and seven answers come out: the blank line gets none, while the line that is
  // not JSON gets an error and the calls after it are still served.
  const std::vector<std::string> lines = answers_of(dir,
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
  // rfind from position 0 is a starts-with test; the parser's own wording after the prefix is left
  // free.
  EXPECT_EQ(lines[3].rfind(R"({"err":"invalid args `id` for command `open_session`: )", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind(R"({"err":"invalid request: )", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], R"({"ok":null})");
  json::Value info = json::parse_value(lines[6]);
  // Sent as the string "true", answered as a JSON boolean.
  EXPECT_EQ(info["ok"]["sidebarCollapsed"], true);

  // The data folder keeps what the calls stored.
  const std::vector<std::string> again = answers_of(dir, "{\"cmd\":\"app_info\",\"args\":{}}\n");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(json::parse_value(again[0])["ok"]["sidebarCollapsed"], true);
}

}  // namespace
}  // namespace tallo::app::testing
