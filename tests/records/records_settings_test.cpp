// Settings, column mappings, period, session-creation specs and FileKind.
#include <gtest/gtest.h>

#include "records/from_value.hpp"
#include "records/write.hpp"
#include "tallo/records.hpp"

using namespace tallo;
using namespace std::chrono;

namespace {

using test::to_json;
using test::D;

// Separates text that is not JSON from JSON of the wrong shape, so a caller can pass only
// well-formed trees on to a reader that works on nodes.
std::optional<json::Node> try_parse(const char* text) {
  try {
    return json::parse(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace

TEST(SettingsJson, DefaultsWrite) {
  EXPECT_EQ(Settings::defaults().serialize(), R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})");
  // INT64_MAX must keep all its digits. A detour through a double would round it, since doubles
  // hold integers exactly only up to 2^53. The whole tolerance 1 is still written with a decimal
  // part, as 1.0.
  Settings s{-3, INT64_MAX, D("1"), false};
  EXPECT_EQ(s.serialize(), R"({"before":-3,"after":9223372036854775807,"tolerance":1.0,"useRules":false})");
  std::string out = "{";
  bool first = true;
  // Because first is true, no comma is put before the field. The closing brace is left to the
  // caller, which is why the expected text has none.
  write_settings_field(out, s, first);
  EXPECT_EQ(out, "{\"settings\":" + s.serialize());
}

TEST(SettingsJson, Reads) {
  struct Case {
    const char* text;
    Settings expected;
  } cases[] = {
      {R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})", Settings::defaults()},
      {R"( {"useRules":false,"tolerance":"0.05","after":10,"before":-3,"alias":[1,{"x":2}]} )",
       {-3, 10, D("0.05"), false}},
      {R"([1,2,"1.5e1",true])", {1, 2, D("15"), true}},
      {R"({"before":0,"after":4,"tolerance":1,"useRules":true})", {0, 4, D("1"), true}},
      {R"({"before":0,"after":4,"tolerance":0.1,"useRules":true})", {0, 4, D("0.1"), true}},
  };
  // Each text goes through both the direct reader and the value tree, and the two must agree. The
  // cases show that key order is free, unknown keys such as alias are skipped, an array fills the
  // fields by position, and a tolerance may be a string: "1.5e1" reads as 15.
  for (const auto& c : cases) {
    EXPECT_EQ(Settings::deserialize(c.text), c.expected) << c.text;
    EXPECT_EQ(test::from_value<Settings>(json::parse_value(c.text)), c.expected) << c.text;
  }
  // Exact decimal from the shortest text of the double.
  EXPECT_EQ(Settings::deserialize(R"({"before":0,"after":4,"tolerance":0.05,"useRules":true})").tolerance.to_string(),
            "0.05");
}

TEST(SettingsJson, Refusals) {
  const char* cases[] = {
      R"({"before":0,"after":4,"tolerance":0.01})",                          // missing useRules
      R"({"before":0,"before":0,"after":4,"tolerance":0.01,"useRules":true})",  // duplicate, equal values
      R"({"before":0.5,"after":4,"tolerance":0.01,"useRules":true})",
      R"({"before":1e0,"after":4,"tolerance":0.01,"useRules":true})",
      R"({"before":"0","after":4,"tolerance":0.01,"useRules":true})",
      R"({"before":0,"after":4,"tolerance":null,"useRules":true})",
      R"({"before":0,"after":4,"tolerance":true,"useRules":true})",
      R"({"before":0,"after":4,"tolerance":"abc","useRules":true})",
      R"({"before":0,"after":4,"tolerance":0.01,"useRules":1})",
      R"({"before":0,"after":4,"tolerance":0.01,"useRules":"true"})",
      R"({"before":9223372036854775808,"after":4,"tolerance":0.01,"useRules":true})",
      R"({"Before":0,"after":4,"tolerance":0.01,"useRules":true})",
      R"([0,4,0.01])",
      R"([0,4,0.01,true,1])",
      R"({"before":0,"after":4,"tolerance":0.01,"useRules":true} x)",
      "null",
      "\"settings\"",
  };
  // The integer fields look at how a number is written, not just its value: 1e0 is refused
  // although it equals 1. 9223372036854775808 is one above INT64_MAX. A repeated key fails even
  // when both values match, key names are case-sensitive, and an array needs exactly four items.
  // Only tolerance may come as a string, and it must then hold a number.
  for (const char* t : cases) EXPECT_THROW(Settings::deserialize(t), json::Error) << t;
}

TEST(SettingsJson, RoundTrip) {
  // The tolerance 0.10 is written as 0.1, so this passes only because decimals compare by value
  // and not by scale. 123456789012.345 has 15 significant digits, which a double can still carry
  // without loss.
  for (const char* tol : {"0.01", "0.05", "1", "50", "0.10", "123456789012.345"}) {
    Settings s{0, 4, D(tol), true};
    EXPECT_EQ(Settings::deserialize(s.serialize()), s) << tol;
  }
}

TEST(StatementMappingJson, Reads) {
  // The values stand in the order headerRow, date, label, debit, credit, amount, which is also the
  // order of the array form. Column indexes start at 0, so 0 is a real column and nullopt means
  // none.
  const StatementMapping header_only{3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const StatementMapping full{3, 0, 1, std::nullopt, std::nullopt, 4};
  struct Case {
    const char* text;
    StatementMapping expected;
  } cases[] = {
      {R"({"headerRow":3})", header_only},
      {R"({"headerRow":3,"date":null})", header_only},
      {"[3,0,1,null,null,4]", full},
      {R"({"amount":4,"credit":null,"date":0,"debit":null,"headerRow":3,"label":1})", full},
      {R"({"headerRow":3,"date":0,"label":1,"amount":4,"extra":"x"})", full},
      {R"({"headerRow":18446744073709551615,"date":18446744073709551615})",
       {UINT64_MAX, UINT64_MAX, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  // A column that is missing and one that is null read the same, but headerRow is required. In the
  // array form nothing may be left out: [3,0,1,null,4] is refused below because it has five items
  // instead of six. Indexes cover the full unsigned 64-bit range.
  for (const auto& c : cases) {
    EXPECT_EQ(StatementMapping::deserialize(std::string(c.text)), c.expected) << c.text;
    EXPECT_EQ(StatementMapping::from_value(json::parse_value(c.text)), c.expected) << c.text;
  }
  const char* refused[] = {"[3,0,1,null,4]",       R"({"date":0})",          R"({"headerRow":2.0})",
                           R"({"headerRow":-1})",  R"({"headerRow":"2"})",   R"({"headerRow":null})",
                           R"({"headerRow":3,"date":-1})", R"({"headerRow":3,"date":1,"date":1})",
                           "null",                 "not json"};
  for (const char* t : refused) {
    EXPECT_FALSE(StatementMapping::deserialize(std::string(t))) << t;
    // The text reader reports a bad mapping as an empty result, while from_node throws. The text
    // "not json" never becomes a node, so it is checked against the first reader only.
    if (auto n = try_parse(t)) {
      EXPECT_THROW(StatementMapping::from_node(*n), json::Error) << t;
    }
  }
  EXPECT_FALSE(StatementMapping::deserialize(std::nullopt));
}

TEST(StatementMappingJson, Writes) {
  StatementMapping m{3, 0, 1, std::nullopt, std::nullopt, 4};
  EXPECT_EQ(m.serialize(), R"({"headerRow":3,"date":0,"label":1,"debit":null,"credit":null,"amount":4})");
  std::string v;
  // The value tree writes its keys sorted, unlike the field order of serialize. Reading goes by
  // name, so both forms give back the same mapping.
  json::write_value(v, m.to_value());
  EXPECT_EQ(v, R"({"amount":4,"credit":null,"date":0,"debit":null,"headerRow":3,"label":1})");
  EXPECT_EQ(StatementMapping::from_value(m.to_value()), m);
  std::string out;
  // Starting with first as false stands for a field already written, so a comma comes before this
  // one.
  bool first = false;
  write_statement_mapping_field(out, std::nullopt, first);
  EXPECT_EQ(out, R"(,"statementMapping":null)");
}

TEST(InvoiceMappingJson, ReadsAndWrites) {
  InvoiceMapping m{1, 0, 2, 5, std::nullopt};
  EXPECT_EQ(to_json(m), R"({"headerRow":1,"date":0,"supplier":2,"amount":5,"num":null})");
  std::string v;
  // Here serialize returns a value tree, whereas StatementMapping::serialize returns text. The
  // field-order text of this type comes from to_json.
  json::write_value(v, m.serialize());
  EXPECT_EQ(v, R"({"amount":5,"date":0,"headerRow":1,"num":null,"supplier":2})");
  EXPECT_EQ(InvoiceMapping::deserialize(m.serialize()), m);
  EXPECT_EQ(InvoiceMapping::deserialize(json::parse_value("[1,0,2,5,null]")), m);
  // The array form needs exactly five items, so a trailing num must be given as null and cannot be
  // dropped. Failures throw here instead of giving an empty result.
  for (const char* t : {"[1,0,2,5,null,null]", "[1,0,2,5]", R"({"date":0})", R"({"headerRow":1.0})", "3"})
    EXPECT_THROW(InvoiceMapping::deserialize(json::parse_value(t)), json::Error) << t;
  std::string out = "{";
  bool first = true;
  write_invoice_mapping_field(out, m, first);
  // The first call clears first, so this one adds the comma itself. Writing the key twice just
  // shows the filled and the null form in one string.
  write_invoice_mapping_field(out, std::nullopt, first);
  EXPECT_EQ(out, "{\"invoiceMapping\":" + to_json(m) + ",\"invoiceMapping\":null");
}

TEST(PeriodJson, ReadsAndWrites) {
  Period p{year{2026} / 10 / 1, year{2026} / 10 / 31, "octobre 2026"};
  EXPECT_EQ(p.serialize(), R"({"from":"2026-10-01","to":"2026-10-31","label":"octobre 2026"})");
  EXPECT_EQ(Period::deserialize(p.serialize()), p);
  EXPECT_EQ(Period::deserialize(std::string(R"(["2026-10-01","2026-10-31","octobre 2026"])")), p);
  // A single bad part loses the whole period: 2026-02-30 has the right shape but is no real day,
  // dates must be strings, and the label may be neither missing nor null.
  for (const char* t : {"null", R"({"from":"2026-02-30","to":"2026-10-31","label":"x"})",
                        R"({"from":"2026-10-01","to":"2026-10-31"})", R"({"from":"2026-10-01","to":"2026-10-31","label":null})",
                        R"({"from":20261001,"to":"2026-10-31","label":"x"})", R"(["2026-10-01","2026-10-31"])"})
    EXPECT_FALSE(Period::deserialize(std::string(t))) << t;
  EXPECT_FALSE(Period::deserialize(std::nullopt));
  std::string out = "{";
  bool first = true;
  write_period_field(out, std::nullopt, first);
  // A missing period is still written, as null, so the key is present either way.
  EXPECT_EQ(out, R"({"period":null)");
}

TEST(SpecsJson, Read) {
  StatementSpec s = test::from_value<StatementSpec>(json::parse_value(R"({"path":"/a/b.xlsx","mapping":{"headerRow":0}})"));
  EXPECT_EQ(s.path, "/a/b.xlsx");
  EXPECT_EQ(s.mapping.headerRow, 0u);
  // The array form nests: the outer array gives path and mapping, and the inner one gives the
  // mapping's fields by position.
  InvoicesSpec i = test::from_value<InvoicesSpec>(json::parse_value(R"(["f.csv",[2,0,1,3,null]])"));
  EXPECT_EQ(i.path, "f.csv");
  EXPECT_EQ(i.mapping, (InvoiceMapping{2, 0, 1, 3, std::nullopt}));
  // Both parts are required, and an error inside the nested mapping, such as headerRow -1, fails
  // the whole spec.
  for (const char* t : {R"({"path":"a"})", R"({"mapping":{"headerRow":0}})", R"({"path":1,"mapping":{"headerRow":0}})",
                        R"(["a"])", R"({"path":"a","mapping":{"headerRow":-1}})"})
    EXPECT_THROW(test::from_value<StatementSpec>(json::parse_value(t)), json::Error) << t;
  EXPECT_THROW(test::from_value<InvoicesSpec>(json::parse_value(R"({"path":"a","mapping":[0,1,2,3,4,5]})")), json::Error);
}

TEST(FileKindJson, Read) {
  EXPECT_EQ(file_kind_from_value(json::parse_value("\"statement\"")), FileKind::Statement);
  EXPECT_EQ(file_kind_from_value(json::parse_value("\"invoices\"")), FileKind::Invoices);
  // As with OpKind, a single-key object with a null value is accepted in place of the plain
  // string.
  EXPECT_EQ(file_kind_from_value(json::parse_value(R"({"invoices":null})")), FileKind::Invoices);
  for (const char* t : {"\"Statement\"", "\"\"", R"({"invoices":1})", R"({"invoices":null,"statement":null})", "{}",
                        "null", "0", "[\"statement\"]"})
    EXPECT_THROW(file_kind_from_value(json::parse_value(t)), json::Error) << t;
  try {
    file_kind_from_value(json::parse_value("\"x\""));
  } catch (const json::Error& e) {
    std::string m = e.what();
    // The error for an unknown word must name both accepted ones. Searching for each word leaves
    // the rest of the message free to change.
    EXPECT_NE(m.find("statement"), std::string::npos);
    EXPECT_NE(m.find("invoices"), std::string::npos);
  }
  // These must stay the exact lower-case words the reader accepts, since "Statement" is refused
  // above.
  EXPECT_EQ(to_string(FileKind::Statement), "statement");
  EXPECT_EQ(to_string(FileKind::Invoices), "invoices");
}
