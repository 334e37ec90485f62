// The updater's and the process service's operations as the bridge calls
// them: answers come from the update thread, arguments are checked, and a
// restart closes the window the ordinary way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/process.hpp"
#include "platform/update_services.hpp"
#include "updater/release_env.hpp"

namespace tallo::platform {
namespace {

using testing::ReleaseEnv;

// In both cases json holds JSON text, so a test can parse a rejection the same way as an answer.
struct Outcome {
  bool ok;
  std::string json;  // the answer, or the rejection as a JSON string
};

// Calls one operation of the table and waits for its answer.
Outcome call(ServiceTable& table, const std::string& op, std::string_view args = "{}") {
  // Both callbacks share the promise, so it outlives this function if the answer comes after the
  // wait below has given up. A promise takes one value only: a second reply would throw.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  table.at(op)(json::parse(args), app::Reply([promise](std::string j) { promise->set_value({true, std::move(j)}); },
                                             [promise](std::string j) { promise->set_value({false, std::move(j)}); }));
  // The time limit turns a lost reply into a failed outcome instead of a hung test; the text is
  // quoted to stay valid JSON.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "\"no answer\""};
  return future.get();
}

TEST(UpdateServices, CheckThenInstallByNumberAndRestart) {
  ReleaseEnv env;
  testing::fs::path program = env.dir() / "programme" / "tallimo";
  testing::write_file(program, "old");
  testing::fs::path bin = env.publish("tallimo", "new program");
  // The signature is made over the published file with the same release key whose public half goes
  // into the config below.
  env.publish("latest.json", ReleaseEnv::manifest("0.2.0", env.https_url("tallimo"), testing::sign(bin, env.release_key())));

  UpdaterConfig config;
  config.endpoint = env.https_url("latest.json");
  config.pubkey = env.release_key().pubkey;
  config.current_version = "0.1.0";
  config.install_path = program.string();
  // Asked for once the old program stands at that path, and before the install replaces it.
  config.program_id = file_id_at(AT_FDCWD, program.c_str());
  config.ca_file = env.ca_file();
  int closes = 0;
  UpdateServices services(config, [&closes] { ++closes; });
  ServiceTable table;
  services.add_to(table);

  Outcome found = call(table, "plugin:updater|check");
  ASSERT_TRUE(found.ok) << found.json;
  auto update = json::parse_value(found.json);
  EXPECT_EQ(update.at("version"), "0.2.0");
  // The number comes from this check's answer and is passed back below, as the install goes by
  // number and not by version.
  std::string rid = std::to_string(update.at("rid").get<uint64_t>());

  // A version without a rid must be refused by all three operations, and the read after the loop
  // shows that none of them touched the program.
  for (const char* op : {"plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"}) {
    Outcome missing = call(table, op, R"({"version":"0.2.0"})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(json::parse_value(missing.json), std::string(op) + " needs {rid: the number a check answered}");
  }
  EXPECT_EQ(testing::read_file(program), "old");

  Outcome installed = call(table, "plugin:updater|download_and_install", "{\"rid\":" + rid + "}");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(testing::read_file(program), "new program");

  // The flag is read through a free function, not through services, so it is checked before the
  // restart too; otherwise a flag already set would pass for the restart's work.
  EXPECT_FALSE(restart_requested());
  Outcome restart = call(table, "plugin:process|restart");
  EXPECT_TRUE(restart.ok);
  EXPECT_EQ(restart.json, "null");
  EXPECT_TRUE(restart_requested());
  EXPECT_EQ(closes, 1) << "the window is asked to close, so the close-time backup runs";
}

TEST(UpdateServices, FailureTextReachesThePage) {
  UpdaterConfig config;
  // The expected message is about the plain http scheme, so the test needs no server at this
  // address.
  config.endpoint = "http://127.0.0.1:1/latest.json";
  config.current_version = "0.1.0";
  UpdateServices services(config, [] {});
  ServiceTable table;
  services.add_to(table);
  Outcome refused = call(table, "plugin:updater|check");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(json::parse_value(refused.json), "The configured updater endpoint must use a secure protocol like `https`.");
}

}  // namespace
}  // namespace tallo::platform
