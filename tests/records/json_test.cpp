// JSON layer: parsing, typed readers, the record reader and the writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tallo/json.hpp"

using namespace tallo;
using json::Node;

namespace {

// JSON text is parsed either into a Node tree, which keeps member order, repeated keys and the
// spelling of floats, or into a json::Value, which holds one member per key. The typed readers,
// find_member and RecordReader work on Nodes and throw json::Error on a bad type, range or shape,
// while the writers append text to a string the caller owns. The tests follow that path from
// parsing to writing to reading, and the small helpers here build nested input or collect a
// writer's output.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

// The writers append and do not clear, so this helper and the two below start from an empty
// string.
std::string dbl(double d) {
  std::string out;
  json::write_double(out, d);
  return out;
}

std::string str(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string compact(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

}  // namespace

TEST(JsonParse, AcceptsWhiteSpaceAroundTheValue) {
  for (const char* text : {"{}", " \t\r\n{} \t\r\n", "null", "[1,2]", "\"a\"", "-1", "1.5"})
    EXPECT_NO_THROW(json::parse(text)) << text;
}

TEST(JsonParse, Refusals) {
  // The rows with an embedded NUL give their length explicitly. Built from a plain literal, "1\0"
  // would stop at the NUL and become the valid text "1".
  const std::string cases[] = {
      "",                       // zero bytes
      "   ",                    // white space only
      "\xEF\xBB\xBF{}",         // byte-order mark
      "{} x",                   // characters after the value
      "{}{}",                   // two values
      "{} \x0B",                // vertical tab is not JSON white space
      "/* c */ 1",              // comments
      "\"\xFF\"",               // invalid UTF-8 in a string
      "\"\\ud800\"",            // lone surrogate escape
      "1e400",                  // out of range number
      "[1,]",                   // trailing comma
      "{'a':1}",                // single quotes
      std::string("1\0", 2),    // NUL after the value (nlohmann stops reading there)
      std::string("[1]\0x", 5),
      std::string("\"a\0\"", 4),
      nested(json::kMaxDepth + 1),
  };
  for (const auto& text : cases) EXPECT_THROW(json::parse(text), json::Error) << text;
  // The limit itself is accepted; the last refused case above is one level deeper.
  EXPECT_NO_THROW(json::parse(nested(json::kMaxDepth)));
}

TEST(JsonParse, ErrorMessagesAreShort) {
  try {
    // The bad byte comes after 5000 good ones, so a message that quoted the whole string would
    // exceed the 300 characters allowed below.
    json::parse("\"" + std::string(5000, 'a') + "\xFF\"");
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_LT(std::strlen(e.what()), 300u) << e.what();
  }
}

TEST(JsonParse, KeepsDuplicatesAndNumberTexts) {
  // The kind follows from the spelling: a plain 1 is UInt, -2 is Int, and anything with a fraction
  // is Float. The last number is 2^64, one more than a uint64_t can hold, so it becomes a Float
  // whose text still has every digit.
  Node n = json::parse(R"({"a":1,"b":-2,"a":1.50,"c":[true,null,"x"],"d":-0,"e":18446744073709551616})");
  ASSERT_TRUE(n.is_object());
  ASSERT_EQ(n.members.size(), 6u);
  EXPECT_EQ(n.members[0].first, "a");
  EXPECT_EQ(n.members[0].second.kind, Node::Kind::UInt);
  EXPECT_EQ(n.members[1].second.kind, Node::Kind::Int);
  EXPECT_EQ(n.members[1].second.int_value, -2);
  EXPECT_EQ(n.members[2].first, "a");
  EXPECT_EQ(n.members[2].second.kind, Node::Kind::Float);
  // The double 1.5 cannot show the trailing zero; only the kept text can.
  EXPECT_EQ(n.members[2].second.text, "1.50");
  EXPECT_EQ(n.members[3].second.items.size(), 3u);
  EXPECT_EQ(n.members[4].second.kind, Node::Kind::Float);  // -0 is no integer
  EXPECT_TRUE(std::signbit(n.members[4].second.float_value));
  EXPECT_EQ(n.members[5].second.kind, Node::Kind::Float);  // past 64 bits
  EXPECT_EQ(n.members[5].second.text, "18446744073709551616");
}

TEST(JsonValue, LastRepeatedKeyWinsAndKindsAreKept) {
  json::Value v = json::parse_value(R"({"b":1,"a":2,"b":3.0})");
  // Keys come out sorted, and 3.0 stays a float instead of shrinking to 3.
  EXPECT_EQ(compact(v), R"({"a":2,"b":3.0})");
  // Going to a Node and back must lose neither the order nor the float kind.
  EXPECT_EQ(compact(json::to_value(json::to_node(v))), R"({"a":2,"b":3.0})");
}

// Equality looks at kind as well as value, so 1 and 1.0 differ. Member order is ignored but array
// order counts, and a null member is not the same as a missing one.
TEST(JsonValue, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"1.0", "1.0", true},
      {"-1", "-1", true},
      {R"({"x":1,"y":[1,2]})", R"({"y":[1,2],"x":1})", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {R"({"x":null})", "{}", false},
      {"null", "null", true},
      {"\"1\"", "1", false},
      {"true", "true", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::equal(json::parse_value(c.a), json::parse_value(c.b)), c.equal) << c.a << " vs " << c.b;
  // Signed and unsigned integers of one value are one JSON value.
  EXPECT_TRUE(json::equal(json::Value(int64_t{5}), json::Value(uint64_t{5})));
  // Converted to unsigned, -5 would wrap to a huge number, so mixed signs need care in the
  // comparison.
  EXPECT_FALSE(json::equal(json::Value(int64_t{-5}), json::Value(uint64_t{5})));
}

// Finite doubles always show a point or an exponent, so that they read back as floats. Plain
// notation covers the table from 1e-5 up to 1234567890123456.0; 1e16 and 1e-6 already use an
// exponent. JSON has no NaN or infinity, hence null.
TEST(JsonWrite, Doubles) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {100, "100.0"},
      {12.5, "12.5"},
      {0.05, "0.05"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1, "1.0"},
      {-45.2, "-45.2"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbl(c.d), c.text);
}

TEST(JsonWrite, DoublesReadBackExactlyAsFloats) {
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    // Copying random bits spreads the samples over all exponents, including very small and very
    // large values that a uniform range would hardly reach.
    std::memcpy(&d, &bits, sizeof d);
    // These are written as null and could not be read back as numbers.
    if (!std::isfinite(d)) continue;
    std::string text = dbl(d);
    Node n = json::parse(text);
    ASSERT_EQ(n.kind, Node::Kind::Float) << text;
    ASSERT_EQ(n.float_value, d) << text;
  }
}

// Only the quote, the backslash and control characters below 0x20 are escaped; the slash, 0x7F and
// valid UTF-8 pass through. Invalid bytes become U+FFFD, so the output is valid UTF-8 whatever
// came in. E2 82 is a proper start of a sequence and yields one mark, but A0 cannot follow ED, so
// ED A0 80 yields three.
TEST(JsonWrite, Strings) {
  struct Case {
    // A std::string, because one row contains a NUL that a C string would cut off.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀", "\"é€😀\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                   // truncated sequence
      {"\xE2\x82" "x", "\"\xEF\xBF\xBD" "x\""},                       // one U+FFFD for a maximal subpart
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                   // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},   // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

TEST(JsonWrite, GenericValues) {
  json::Value v = json::parse_value(R"({"z":[1,-2,2.5,true,null],"a":{"é":"x","b":{}},"m":[]})");
  // Keys are sorted by byte, which puts "é" (C3 A9) after "b". Empty objects and arrays stay on
  // one line, in the indented form below as well.
  EXPECT_EQ(compact(v), R"({"a":{"b":{},"é":"x"},"m":[],"z":[1,-2,2.5,true,null]})");
  std::string out;
  json::write_value_indented(out, v, 0);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": {\n"
            "    \"b\": {},\n"
            "    \"é\": \"x\"\n"
            "  },\n"
            "  \"m\": [],\n"
            "  \"z\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
  EXPECT_EQ(compact(json::Value(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(compact(json::Value(std::string("\xFF"))), "\"\xEF\xBF\xBD\"");
}

TEST(JsonWrite, Keys) {
  std::string out = "{";
  // The caller owns this flag. The first write_key sees true and writes no comma, then clears it,
  // so the second key is preceded by one. A new object needs a fresh flag.
  bool first = true;
  json::write_key(out, "a", first);
  out += '1';
  json::write_key(out, "b", first);
  out += '2';
  EXPECT_EQ(out, R"({"a":1,"b":2)");
}

TEST(JsonRead, Integers) {
  EXPECT_EQ(json::read_u64(json::parse("18446744073709551615"), "x"), UINT64_MAX);
  EXPECT_EQ(json::read_i64(json::parse("-9223372036854775808"), "x"), INT64_MIN);
  EXPECT_EQ(json::read_i64(json::parse("9223372036854775807"), "x"), INT64_MAX);
  EXPECT_EQ(json::read_u32(json::parse("4294967295"), "x"), UINT32_MAX);
  // No conversion takes place: 2.0 and 2e0 are refused although their value is whole, and so is
  // -0, which parses as a Float.
  for (const char* t : {"-1", "2.0", "2e0", "\"2\"", "null", "true", "18446744073709551616", "-0"})
    EXPECT_THROW(json::read_u64(json::parse(t), "x"), json::Error) << t;
  for (const char* t : {"4294967296", "-1", "1.0"}) EXPECT_THROW(json::read_u32(json::parse(t), "x"), json::Error) << t;
  // The first and last texts are one step outside the int64_t range on either side.
  for (const char* t : {"9223372036854775808", "1.5", "\"1\"", "-9223372036854775809"})
    EXPECT_THROW(json::read_i64(json::parse(t), "x"), json::Error) << t;
}

// A float goes through the shortest text of its double, so 1.50 loses its zero, while the quoted
// "12.50" is read as written and keeps it. For -9.007199254740993e15 the nearest double ends in
// 992, and that is the result. The last row has more digits than a double can hold, so it has to
// be read from the node's text.
TEST(JsonRead, Decimals) {
  struct Case {
    const char* json;
    const char* text;  // Decimal::to_string of the result
  } cases[] = {
      {"12", "12"},
      {"-3", "-3"},
      {"12.3", "12.3"},
      {"0.01", "0.01"},
      {"0.05", "0.05"},
      {"1.50", "1.5"},    // through the double's shortest text
      {"1e2", "100"},
      // Above 2^53 the shortest text too, not the double's exact binary value
      // (99999999999999991611392, 12345678901234567741440).
      {"1e23", "100000000000000000000000"},
      {"1.2345678901234567e22", "12345678901234568000000"},
      {"-9.007199254740993e15", "-9007199254740992"},
      {"1.5e-7", "0.00000015"},
      {"2.675", "2.675"},
      {"\"0.05\"", "0.05"},
      {"\"12.50\"", "12.50"},
      {"\"1.5e3\"", "1500"},
      {"\"-2E-2\"", "-0.02"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},  // integer read exactly
  };
  for (const auto& c : cases) {
    Decimal d = json::read_decimal(json::parse(c.json), "x");
    EXPECT_EQ(d.to_string(), c.text) << c.json;
  }
  // The last number is 2^96, one more than the largest value accepted above. A quoted number must
  // have no blank before it.
  for (const char* t : {"null", "true", "[]", "{}", "\"abc\"", "\"\"", "\" 1\"", "1e40", "79228162514264337593543950336"})
    EXPECT_THROW(json::read_decimal(json::parse(t), "x"), json::Error) << t;
}

TEST(JsonRead, ScalarTypes) {
  EXPECT_TRUE(json::read_bool(json::parse("true"), "x"));
  // Neither 1 nor the string "true" passes for a boolean.
  for (const char* t : {"1", "\"true\"", "null"}) EXPECT_THROW(json::read_bool(json::parse(t), "x"), json::Error);
  EXPECT_EQ(json::read_string(json::parse("\"a\\u00e9\""), "x"), "aé");
  for (const char* t : {"1", "null", "[]"}) EXPECT_THROW(json::read_string(json::parse(t), "x"), json::Error);
  EXPECT_STREQ(json::type_name(json::parse("1.5")), "number");
  EXPECT_STREQ(json::type_name(json::parse("-1")), "integer");
}

// One lookup for every reader of a message: a key given twice is refused,
// whichever copy a reader would have taken.
TEST(JsonMember, FindsTheOneMemberAndRefusesARepeatedKey) {
  const Node obj = json::parse(R"({"a":1,"b":{"a":2,"a":3},"c":[{"x":1},{"x":1,"x":2}]})");
  ASSERT_NE(json::find_member(obj, "a"), nullptr);
  EXPECT_EQ(json::find_member(obj, "a")->uint_value, 1u);
  EXPECT_EQ(json::find_member(obj, "z"), nullptr);
  // A node that is not an object has no members, so the lookup gives null and does not throw.
  EXPECT_EQ(json::find_member(json::parse("[1]"), "a"), nullptr);
  // The check runs when the key is looked up: parsing accepted this object, and only asking for
  // "a" refuses it.
  EXPECT_THROW(json::find_member(*json::find_member(obj, "b"), "a"), json::Error);
  // A repeat of a key not looked up does not refuse the others.
  EXPECT_NO_THROW(json::find_member(*json::find_member(obj, "b"), "z"));

  const struct {
    const char* text;
    const char* twice;  // null: none
  } cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"([{"a":1},{"a":1}])", nullptr},
      {R"({"cmd":"x","cmd":"y"})", "cmd"},
      {R"({"z":1,"a":1,"m":1,"a":2})", "a"},
      {R"({"args":{"k":{"deep":[{"q":1,"q":2}]}}})", "q"},
      {R"({"":1,"":2})", ""},
  };
  for (const auto& c : cases) {
    const Node node = json::parse(c.text);
    // The search covers the whole tree, however deep, and repeats need not be adjacent. A pointer
    // is returned because an empty string is itself a possible repeated key, so null has to stand
    // for none.
    const std::string* twice = json::repeated_key(node);
    if (c.twice == nullptr) {
      EXPECT_EQ(twice, nullptr) << c.text;
    } else {
      ASSERT_NE(twice, nullptr) << c.text;
      EXPECT_EQ(*twice, c.twice) << c.text;
    }
  }
}

TEST(JsonRecordReader, ObjectsAndArrays) {
  Node obj = json::parse(R"({"b":2,"zz":{"a":[1]},"a":null})");
  // Fields are addressed by their place in the name list, not in the text: "b" comes first in the
  // input but is field 1. The unknown "zz" is skipped.
  json::RecordReader r(obj, "R", {"a", "b", "c"}, 2, 3);
  ASSERT_NE(r.get(0), nullptr);
  // get tells an explicit null from a missing field, while optional treats both as absent;
  // required throws when the field is missing.
  EXPECT_TRUE(r.get(0)->is_null());
  EXPECT_EQ(r.optional(0), nullptr);
  EXPECT_EQ(r.required(1).uint_value, 2u);
  EXPECT_EQ(r.get(2), nullptr);
  EXPECT_THROW(r.required(2), json::Error);

  Node arr = json::parse("[1,2]");
  // An array is read by position. Here 2 and 3 bound its length: two elements leave field 2
  // missing, while one or four are refused below.
  json::RecordReader ra(arr, "R", {"a", "b", "c"}, 2, 3);
  EXPECT_EQ(ra.required(1).uint_value, 2u);
  EXPECT_EQ(ra.get(2), nullptr);

  const char* refused[] = {R"({"a":1,"a":1})", "[1]", "[1,2,3,4]", "1", "\"a\"", "null"};
  for (const char* t : refused) {
    Node n = json::parse(t);
    // A repeated known key is refused on construction, before any field is read.
    EXPECT_THROW(json::RecordReader(n, "R", {"a", "b", "c"}, 2, 3), json::Error) << t;
  }
  // Unknown keys may repeat.
  Node dup_unknown = json::parse(R"({"x":1,"x":2,"a":1})");
  EXPECT_NO_THROW(json::RecordReader(dup_unknown, "R", {"a"}, 1, 1));
  // The message names the field.
  try {
    Node d = json::parse(R"({"a":1,"a":2})");
    json::RecordReader(d, "R", {"a"}, 1, 1);
  } catch (const json::Error& e) {
    // The key appears between backquotes, so a user can find the field at fault.
    EXPECT_NE(std::string(e.what()).find("`a`"), std::string::npos) << e.what();
  }
}
