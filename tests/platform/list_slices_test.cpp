// A JSON object's large lists taken out to go a slice at a time: where each
// stood, slices cut between items, and the rest with those lists left empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/list_slices.hpp"
#include "tallo/json.hpp"

namespace tallo::platform {
namespace {

// A list taken out, gathered from its slices.
struct LiftedList {
  std::string at;
  std::vector<std::string_view> slices;
};

// Takes the large lists out of `json`, gathering them by where they stand.
std::string lift(std::string_view json, size_t slice_bytes, std::vector<LiftedList>& lifted) {
  return lift_large_lists(json, slice_bytes, [&](std::string_view at, std::string_view items) {
    if (lifted.empty() || lifted.back().at != at) lifted.push_back({std::string(at), {}});
    lifted.back().slices.push_back(items);
  });
}

// The value the page rebuilds: the rest, each list put back from its slices.
json::Value put_back(const std::string& rest, const std::vector<LiftedList>& lifted) {
  json::Value value = json::parse_value(rest);
  for (const LiftedList& list : lifted) {
    json::Value items = json::Value::array();
    for (std::string_view slice : list.slices) {
      for (json::Value& item : json::parse_value("[" + std::string(slice) + "]")) items.push_back(std::move(item));
    }
    json::Value* holder = &value;
    const json::Value at = json::parse_value(list.at);
    for (size_t k = 0; k + 1 < at.size(); ++k) holder = &(*holder)[at[k].get<std::string>()];
    (*holder)[at.back().get<std::string>()] = std::move(items);
  }
  return value;
}

TEST(ListSlices, LargeListsGoInSlicesAndComeBackWhole) {
  const struct {
    const char* name;
    std::string json;
    std::vector<std::string> at;  // the lists taken out, in order
  } cases[] = {
      {"a list at the top", R"({"id":"s1","operations":[{"id":"o1","label":"A"},{"id":"o2","label":"B"},{"id":"o3","label":"C"}],"n":3})",
       {R"(["operations"])"}},
      {"lists within objects, and a small one left",
       R"({"rec":{"results":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"small":[1]},"rules":[{"p":"x"},{"p":"y"},{"p":"zzzzzz"}]})",
       {R"(["rec","results"])", R"(["rules"])"}},
      {"strings that hold brackets, commas and quotes",
       R"({"l":["a],[b","c\"],\"d","\\",{"k":"}{"},[["x,y"]],null,true,-1.5e3]})", {R"(["l"])"}},
      {"spaced text", "{ \"l\" : [ {\"a\" : 1} , {\"a\" : 2} , {\"a\" : 3} , {\"a\" : 4} ] , \"b\" : null }", {R"(["l"])"}},
      {"lists within a list stay whole", R"({"l":[[1,2,3,4,5,6,7,8,9],[10,11,12,13,14,15,16,17,18]]})", {R"(["l"])"}},
      {"nothing large", R"({"a":[1],"b":"x"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LiftedList> lifted;
    const std::string rest = lift(c.json, 16, lifted);
    ASSERT_EQ(lifted.size(), c.at.size());
    for (size_t k = 0; k < lifted.size(); ++k) {
      EXPECT_EQ(lifted[k].at, c.at[k]);
      EXPECT_GT(lifted[k].slices.size(), 1u) << "a list larger than a slice comes in several";
      for (std::string_view slice : lifted[k].slices) {
        EXPECT_TRUE(json::parse_value("[" + std::string(slice) + "]").is_array()) << slice;
      }
    }
    if (!c.at.empty()) {
      EXPECT_LT(rest.size(), c.json.size());
    }
    EXPECT_EQ(put_back(rest, lifted), json::parse_value(c.json));
  }
}

TEST(ListSlices, SlicesKeepToTheirSizeButForOneItem) {
  std::string json = R"({"l":[)";
  for (int i = 0; i < 100; ++i) json += std::string(i ? "," : "") + R"({"i":)" + std::to_string(i) + "}";
  json += "]}";
  std::vector<LiftedList> lifted;
  lift(json, 50, lifted);
  ASSERT_EQ(lifted.size(), 1u);
  for (std::string_view slice : lifted[0].slices) EXPECT_LT(slice.size(), 50u + 10u) << slice;
  // One item larger than a slice is a slice of its own.
  std::vector<LiftedList> big;
  const std::string text = R"({"l":[")" + std::string(200, 'x') + R"(",1,2]})";
  lift(text, 50, big);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].slices.front(), "\"" + std::string(200, 'x') + "\"");
}

TEST(ListSlices, WhatIsNoObjectIsLeftAsItIs) {
  for (const char* text : {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", "\"aaaaaaaaaaaaaaaaaaaaaaaaa\"", "null"}) {
    std::vector<LiftedList> lifted;
    EXPECT_EQ(lift(text, 4, lifted), text);
    EXPECT_TRUE(lifted.empty());
  }
}

}  // namespace
}  // namespace tallo::platform
