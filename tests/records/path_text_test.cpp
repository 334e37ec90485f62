// Path texts: bytes that are not UTF-8 come back exactly, and each path is read in one form only.
#include "tallo/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tallo;
using namespace std::string_literals;

TEST(PathText, BytesThatAreNotUtf8ComeBackExactly) {
  const struct {
    std::string raw, text;
  } cases[] = {
      {"/home/ana/relevé.csv", "/home/ana/relevé.csv"},                    // UTF-8 crosses unchanged
      {"/mnt/partage/relev\xE9.csv", "/mnt/partage/relev\0e9.csv"s},        // Latin-1 é
      {"/a/\xC3", "/a/\0c3"s},                                              // a cut sequence
      {"/a/\xED\xA0\x80", "/a/\0ed\0a0\080"s},                              // an encoded surrogate
      {"/a/\xFF\xFE x", "/a/\0ff\0fe x"s},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_text::escape(c.raw), c.text) << c.raw;
    EXPECT_EQ(path_text::unescape(c.text), c.raw) << c.raw;
  }
}

TEST(PathText, OnlyTheOneFormOfEachPathIsRead) {
  for (const std::string& text : {"/a/\0"s, "/a/\0e"s, "/a/\0E9"s,  // cut short, upper case
                                  "/a/\0zz"s, "/a/\0" "41"s,         // not hex; "A" spelled another way
                                  "/a/\0c3\0a9"s}) {                 // é spelled as two escapes
    EXPECT_EQ(path_text::unescape(text), std::nullopt) << text.size();
  }
}

}  // namespace
