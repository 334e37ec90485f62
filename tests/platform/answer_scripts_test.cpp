// The answer's envelope and the scripts that carry it to the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/answer_scripts.hpp"
#include "tallo/json.hpp"

namespace tallo::platform {
namespace {

// The page gets the answer's values; the text holds no character beyond ASCII.
TEST(Envelope, CharactersBeyondAsciiAreEscaped) {
  const std::string answer = "{\"a\":\"2\u202f135,35\u00a0\u20ac \u2212 \u00e9t\u00e9 \u00ab ok \u00bb \xf0\x9f\x98\x80\",\"\u20ac\":[1,\"\"]}";
  const std::string env = ok_envelope(answer);
  for (unsigned char c : env) EXPECT_LT(c, 0x80);
  EXPECT_EQ(env.rfind("{\"ok\":", 0), 0u);
  EXPECT_NE(env.find("\\ud83d\\ude00"), std::string::npos);  // a pair beyond U+FFFF
  EXPECT_EQ(json::parse_value(env)["ok"], json::parse_value(answer));
  EXPECT_EQ(ok_envelope("[1,\"abc\"]"), "{\"ok\":[1,\"abc\"]}");
  // The same text as a script's argument, made where the answer stands.
  const std::vector<std::string> scripts = answer_scripts(12, answer);
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  ASSERT_EQ(script.rfind("__tallimoAnswer({\"id\":12,\"ok\":", 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), "})");
  EXPECT_EQ(script.substr(std::string("__tallimoAnswer({\"id\":12,").size(), env.size() - 2),
            env.substr(1, env.size() - 2));
  for (const std::string& text : {std::string("\"\""), std::string("\"\u20ac\""), std::string("[\"\xf0\x9f\x98\x80\u20ac\",\"\u00e9\"]")}) {
    EXPECT_EQ(json::parse_value(ok_envelope(text))["ok"], json::parse_value(text)) << text;
  }
}

}  // namespace
}  // namespace tallo::platform
