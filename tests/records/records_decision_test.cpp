// Decisions.
#include <gtest/gtest.h>

#include "records/from_value.hpp"
#include "tallo/records.hpp"

using namespace tallo;

namespace {

// The helper fills only the list of keys, so each expected link in the tables reads like the text
// it stands beside.
Decision link(std::vector<std::string> keys) { return {Decision::Type::Link, std::move(keys)}; }
const Decision kNone{Decision::Type::None, {}};
const Decision kUnlink{Decision::Type::Unlink, {}};

}  // namespace

TEST(DecisionJson, Reads) {
  struct Case {
    const char* text;
    Decision expected;
  } cases[] = {
      {R"({"invoices":["a"],"type":"link"})", link({"a"})},
      {R"({"type":"link","invoices":[]})", link({})},
      {R"({"type":"link","invoices":["a"],"x":1,"x":2})", link({"a"})},
      {R"({"type":"none","invoices":["a"]})", kNone},
      {R"({"type":"none","invoices":1,"invoices":2})", kNone},
      {R"( {"type":"unlink"} )", kUnlink},
      {R"(["link",["a","b"]])", link({"a", "b"})},
      {R"(["none"])", kNone},
      {R"(["unlink"])", kUnlink},
  };
  // The type decides which keys matter: `none` ignores `invoices` even when it is a number given
  // twice, and an unknown key may repeat. In the array form the type comes first, then the list
  // for a link.
  for (const auto& c : cases) {
    EXPECT_EQ(Decision::deserialize(c.text), c.expected) << c.text;
    // The same text goes through the parsed-value reader too, so both ways of reading must give
    // equal decisions.
    EXPECT_EQ(test::from_value<Decision>(json::parse_value(c.text)), c.expected) << c.text;
  }
}

TEST(DecisionJson, Refusals) {
  const char* cases[] = {
      R"({"type":"link"})",
      R"({"type":"LINK"})",
      R"({"type":"Unlink"})",
      R"({"type":1})",
      R"({"invoices":["a"]})",
      R"({"type":"none","type":"none"})",
      R"({"type":"link","invoices":["a"],"invoices":["a"]})",
      R"({"type":"link","invoices":["a",1]})",
      R"({"type":"link","invoices":null})",
      R"({"type":"link","invoices":"a"})",
      R"(["none",1])",
      R"(["link"])",
      R"(["link",["a"],1])",
      R"([])",
      R"([1])",
      R"("none")",
      "null",
      "1",
      R"({"type":"none"} x)",
  };
  // Type names match exactly, case included. A link needs its list, given once and made of strings
  // only; as an array it takes exactly two items, and `none` exactly one.
  for (const char* t : cases) EXPECT_THROW(Decision::deserialize(t), json::Error) << t;
}

TEST(DecisionJson, Writes) {
  EXPECT_EQ(kNone.serialize(), R"({"type":"none"})");
  EXPECT_EQ(kUnlink.serialize(), R"({"type":"unlink"})");
  EXPECT_EQ(link({"N:FA 1", "2026-10-02|\"X\"|1"}).serialize(),
            R"({"type":"link","invoices":["N:FA 1","2026-10-02|\"X\"|1"]})");
  // An empty list is still written, because a link without `invoices` is refused on reading.
  EXPECT_EQ(link({}).serialize(), R"({"type":"link","invoices":[]})");
  // Keys come out in a fixed order, `type` first, whatever order they were read in.
  EXPECT_EQ(Decision::deserialize(R"({"invoices":["a"],"type":"link"})").serialize(),
            R"({"type":"link","invoices":["a"]})");
}
