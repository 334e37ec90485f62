// Rules, views, profiles, shared data and sync report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "records/from_value.hpp"
#include "records/write.hpp"
#include "tallo/records.hpp"
#include "tallo/utf8.hpp"

using namespace tallo;

namespace {

using test::to_json;

// Parses the text and builds the record from the resulting node. Both steps run inside the call,
// so a syntax error and a refused field can be expected in the same way.
template <class T>
T read(const char* text) {
  return T::from_node(json::parse(text));
}

// Leaves out `supplier` and `deleted`, the two fields the reader fills in by itself, with "" and
// false. The shared data tests also embed this text as a record.
const char* kRuleMin = R"({"id":"r1","kind":"alias","pattern":"EDF","createdAt":"c","updatedAt":"u"})";

}  // namespace

TEST(RuleKindJson, Reads) {
  // A kind is read either as a plain string or as an object with that name as its single key and
  // null as its value. An object with no key, two keys or another value is refused below.
  EXPECT_EQ(rule_kind_from_node(json::parse("\"alias\"")), RuleKind::Alias);
  EXPECT_EQ(rule_kind_from_node(json::parse("\"none\"")), RuleKind::None);
  EXPECT_EQ(rule_kind_from_node(json::parse(R"({"alias":null})")), RuleKind::Alias);
  EXPECT_EQ(rule_kind_deserialize(json::parse_value(R"({"none":null})")), RuleKind::None);
  for (const char* t : {"\"Alias\"", "\"\"", "1", "null", R"({"alias":1})", R"({"alias":null,"none":null})", "{}",
                        R"(["alias"])"})
    EXPECT_THROW(rule_kind_from_node(json::parse(t)), json::Error) << t;
  EXPECT_EQ(to_string(RuleKind::Alias), "alias");
  EXPECT_EQ(to_string(RuleKind::None), "none");
}

// An unknown kind is named in the refusal, cut short: never inside a character, or the French
// message shown to the user would carry broken UTF-8.
TEST(RuleKindJson, AnUnknownKindIsCutShortAtACharacter) {
  const std::string name = std::string(59, 'x') + "\u00e9\u00e9";  // the first é spans bytes 59 and 60
  try {
    rule_kind_from_node(json::parse("\"" + name + "\""));
    // Without this line a reader that accepted the name would throw nothing, and the test would
    // pass without checking anything.
    FAIL() << "an unknown kind was read";
  } catch (const json::Error& e) {
    EXPECT_TRUE(utf8::is_valid(e.what())) << e.what();
    EXPECT_TRUE(utf8::is_valid(e.parts.found)) << e.parts.found;
    // Only the 59 letters remain between the quotation marks. Keeping 60 bytes would have taken
    // the first half of the é, so the cut has to step back to the start of that character.
    EXPECT_EQ(e.parts.found, "\u00ab " + std::string(59, 'x') + " \u00bb");
  }
}

TEST(RuleJson, ReadsWithDefaultsAndWritesEveryKey) {
  Rule r = read<Rule>(kRuleMin);
  EXPECT_EQ(r, (Rule{"r1", RuleKind::Alias, "EDF", "", "c", "u", false}));
  // Fields that were absent from the input are written out with their defaults, so the text read
  // back on the next line is complete.
  EXPECT_EQ(to_json(r),
            R"({"id":"r1","kind":"alias","pattern":"EDF","supplier":"","createdAt":"c","updatedAt":"u","deleted":false})");
  EXPECT_EQ(read<Rule>(to_json(r).c_str()), r);
  // In the array form only the end may be left out: six items leave `deleted` at false, and the
  // seventh sets it. The kind inside may use its object form.
  EXPECT_EQ(read<Rule>(R"(["r1",{"alias":null},"EDF","","c","u"])"), r);
  EXPECT_EQ(read<Rule>(R"(["r1","none","P","S","c","u",true])"), (Rule{"r1", RuleKind::None, "P", "S", "c", "u", true}));
  // An unknown key is skipped whatever its value, even when it comes before the known ones.
  EXPECT_EQ(read<Rule>(R"({"unknown":[1],"id":"r1","kind":"alias","pattern":"EDF","createdAt":"c","updatedAt":"u"})"), r);
}

TEST(RuleJson, Refusals) {
  const char* cases[] = {
      R"({"id":"r1","kind":"Alias","pattern":"EDF","createdAt":"c","updatedAt":"u"})",
      R"({"id":"r1","kind":"alias","pattern":"EDF","supplier":null,"createdAt":"c","updatedAt":"u"})",
      R"({"id":"r1","kind":"alias","pattern":"EDF","deleted":null,"createdAt":"c","updatedAt":"u"})",
      R"({"id":"r1","kind":"alias","pattern":"EDF","createdAt":"c"})",
      R"({"id":"r1","id":"r1","kind":"alias","pattern":"EDF","createdAt":"c","updatedAt":"u"})",
      R"({"id":1,"kind":"alias","pattern":"EDF","createdAt":"c","updatedAt":"u"})",
      R"(["r1","none","P","c","u"])",
      R"(["r1","none","P","S","c","u",false,1])",
      R"("r1")",
  };
  // Null does not count as absent: a missing `supplier` gives "", but a null one is refused. The
  // array of five also shows that a middle item cannot be skipped, since positions alone tell the
  // fields apart.
  for (const char* t : cases) EXPECT_THROW(read<Rule>(t), json::Error) << t;
}

TEST(ViewJson, ReadsAndWrites) {
  View v = read<View>(R"({"id":"v-u1","name":"Mes vues","filters":null,"sort":{"key":"date","dir":"asc"},"updatedAt":"u"})");
  // Here null is a value the view holds, not a missing field. Leaving `filters` out altogether is
  // refused further down.
  EXPECT_TRUE(v.filters.is_null());
  EXPECT_FALSE(v.deleted);
  // The sort value was given as `key` then `dir` and comes out as `dir` then `key`: objects held
  // as raw JSON are written with their keys sorted.
  EXPECT_EQ(to_json(v),
            R"({"id":"v-u1","name":"Mes vues","filters":null,"sort":{"dir":"asc","key":"date"},"updatedAt":"u","deleted":false})");
  EXPECT_EQ(read<View>(R"(["v-u1","Mes vues",null,{"key":"date","dir":"asc"},"u"])"), v);
  // The written text is read again through the parsed-value reader, which must agree with the node
  // reader used above.
  EXPECT_EQ(test::from_value<View>(json::parse_value(to_json(v))), v);
  // In turn: no filters, a null name, a key given twice, an array too short to reach `updatedAt`,
  // and an array one item too long.
  for (const char* t : {R"({"id":"v","name":"n","sort":1,"updatedAt":"u"})",
                        R"({"id":"v","name":null,"filters":1,"sort":1,"updatedAt":"u"})",
                        R"({"id":"v","name":"n","filters":1,"filters":1,"sort":1,"updatedAt":"u"})",
                        R"(["v","n",1,1])", R"(["v","n",1,1,"u",false,1])"})
    EXPECT_THROW(read<View>(t), json::Error) << t;
}

TEST(ViewJson, WritesLists) {
  View v = read<View>(R"(["v","n",[1.0,2],{},"u",true])");
  // Numbers inside held values keep the form they came in: 1.0 is not shortened to 1, and 2 does
  // not become 2.0.
  EXPECT_EQ(to_json(std::vector<View>{v}), R"([{"id":"v","name":"n","filters":[1.0,2],"sort":{},"updatedAt":"u","deleted":true}])");
  EXPECT_EQ(to_json(std::vector<View>{}), "[]");
  // The page's list marks the rule every database starts with; the rule's own form stays as files hold it.
  Rule r = read<Rule>(kRuleMin);
  Rule s = r;
  s.id = "seed";
  std::string out = "{";
  bool first = true;
  // Only the field is written: the caller has already opened the object, and the expected text
  // below has no closing brace. The function passed last decides the `seed` mark of each rule.
  serialize_rules_field(out, {r, s}, first, [](const Rule& x) { return x.id == "seed"; });
  // The expected form is derived from the rule's own text by inserting the mark just before the
  // closing brace, the last character. A new rule field therefore needs no change here.
  const auto page_form = [](const Rule& x, const char* seed) {
    std::string text = to_json(x);
    text.insert(text.size() - 1, std::string(",\"seed\":") + seed);
    return text;
  };
  EXPECT_EQ(out, "{\"rules\":[" + page_form(r, "false") + "," + page_form(s, "true") + "]");
  // The search includes the closing quote and the colon because this rule's id is also "seed": the
  // bare word would be found there as a value.
  EXPECT_EQ(to_json(s).find("seed\":"), std::string::npos);
}

TEST(RecordsEquality, JsonValuesCompareAsJson) {
  // The two sort objects differ only in key order, which plays no part in equality. The `deleted`
  // flag does, as the change to b shows.
  View a = read<View>(R"(["v","n",[],{"key":"date","dir":"asc"},"u"])");
  View b = read<View>(R"(["v","n",[],{"dir":"asc","key":"date"},"u"])");
  EXPECT_EQ(a, b);
  b.deleted = true;
  EXPECT_FALSE(a == b);
  Profile p1 = read<Profile>(R"({"fingerprint":"fp","bank":"LCL","mapping":{"date":1},"updatedAt":"u"})");
  Profile p2 = read<Profile>(R"({"fingerprint":"fp","bank":"LCL","mapping":{"date":1.0},"updatedAt":"u"})");
  // 1 and 1.0 are different values in a held mapping, so profiles that differ only in this are not
  // equal, just as their written texts differ.
  EXPECT_FALSE(p1 == p2);
  EXPECT_EQ(p1, read<Profile>(R"(["fp","LCL",{"date":1},"u",false])"));
}

TEST(ProfileJson, ReadsAndWrites) {
  Profile p = read<Profile>(R"({"bank":"Factures","fingerprint":"fp","mapping":{"headerRow":0,"date":1,"label":2},"updatedAt":"u","x":null})");
  // The unknown `x` is dropped on writing, and the mapping keys come out sorted, so `headerRow`
  // moves between `date` and `label`.
  EXPECT_EQ(to_json(p),
            R"({"fingerprint":"fp","bank":"Factures","mapping":{"date":1,"headerRow":0,"label":2},"updatedAt":"u","deleted":false})");
  // The mapping is required, arrays take four or five items, and `deleted` must be a boolean: 0 is
  // not read as false.
  for (const char* t : {R"({"fingerprint":"fp","bank":"b","updatedAt":"u"})", R"(["fp","b",null])",
                        R"(["fp","b",null,"u",false,1])", R"({"fingerprint":"fp","bank":"b","mapping":1,"updatedAt":"u","deleted":0})"})
    EXPECT_THROW(read<Profile>(t), json::Error) << t;
}

TEST(SharedDataJson, Reads) {
  // Only the version and the date are required; the three lists are empty when absent. A list
  // given as null, however, is refused below.
  SharedData d = SharedData::deserialize(R"({"version":1,"updatedAt":"t"})");
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.updatedAt, "t");
  EXPECT_TRUE(d.rules.empty() && d.views.empty() && d.profiles.empty());
  EXPECT_EQ(SharedData::deserialize(R"({"version":7,"updatedAt":"t","other":{"a":[1]}})").version, 7u);
  // The largest 32-bit unsigned value is still read, while one more is refused below. Versions
  // other than 1 are read without complaint.
  EXPECT_EQ(SharedData::deserialize(R"({"version":4294967295,"updatedAt":"t"})").version, 4294967295u);
  // The array form gives version, date, rules, views and profiles in that order, and lists missing
  // at the end stay empty. Six items are refused.
  SharedData a = SharedData::deserialize(std::string(R"([1,"t",[)") + kRuleMin + "]]");
  ASSERT_EQ(a.rules.size(), 1u);
  EXPECT_EQ(a.rules[0].id, "r1");
  const std::string refused[] = {
      R"({"version":1})",
      R"({"version":1.0,"updatedAt":"t"})",
      R"({"version":-1,"updatedAt":"t"})",
      R"({"version":4294967296,"updatedAt":"t"})",
      R"({"version":"1","updatedAt":"t"})",
      R"({"version":1,"updatedAt":null})",
      R"({"version":1,"updatedAt":"t","rules":[],"rules":[]})",
      R"({"version":1,"updatedAt":"t","rules":null})",
      R"({"version":1,"updatedAt":"t","views":[{"id":"v"}]})",
      "\xEF\xBB\xBF{\"version\":1,\"updatedAt\":\"t\"}",
      "",
      R"([1])",
      R"([1,"t",[],[],[],[]])",
      R"({"version":1,"updatedAt":"t"} [])",
  };
  // The version must be written as a plain integer: 1.0 and "1" are both refused. So are a byte
  // order mark at the start and a second JSON value after the document.
  for (const auto& t : refused) EXPECT_THROW(SharedData::deserialize(t), json::Error) << t;
}

TEST(SharedDataJson, ListsAreReadByTheirFieldAndFaultsToldInFieldOrder) {
  const std::string rule = kRuleMin;
  // Records under another key, or past the five positions, are no rules.
  EXPECT_TRUE(SharedData::deserialize(R"({"version":1,"updatedAt":"t","2":[)" + rule + "]}").rules.empty());
  // The rules may come before the version. The same rule given twice is kept twice: reading does
  // not merge records with the same id.
  EXPECT_EQ(SharedData::deserialize(R"({"rules":[)" + rule + "," + rule + R"(],"version":1,"updatedAt":"t"})")
                .rules.size(),
            2u);
  // Gives the text of the refusal, or "(lu)" when the document is read, so that the order of
  // faults can be checked by comparing messages.
  auto message = [](const std::string& text) {
    try {
      SharedData::deserialize(text);
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
    return std::string("(lu)");
  };
  // A bad record comes after the document's own fields, rules before views.
  EXPECT_EQ(message(R"({"rules":[{"id":1}],"updatedAt":"t"})"), message(R"({"updatedAt":"t"})"));
  // The bad view stands before the bad rule in the text, but the rule's fault is the one told.
  EXPECT_EQ(message(R"({"version":1,"updatedAt":"t","views":[{"id":"v"}],"rules":[{"id":1}]})"),
            message(R"({"version":1,"updatedAt":"t","rules":[{"id":1}]})"));
  // Pins what that message is about, as the comparisons above only show that two messages are
  // equal.
  EXPECT_NE(message(R"({"version":1,"updatedAt":"t","rules":[{"id":1}]})").find("`id`"), std::string::npos);
}

// A key given twice inside the values the records hold without reading them
// (a view's filters and sort, a profile's mapping) is refused like a key
// given twice anywhere else in a rules file, in French, whether the file is
// read whole (an import) or piece by piece (the shared file).
TEST(SharedDataJson, AKeyGivenTwiceInsideAHeldValueIsRefusedInFrench) {
  // These three pieces are left open and end with a comma. Each case adds the held value and then
  // closes the value, the record, the list and the document itself.
  const std::string head = R"({"version":1,"updatedAt":"t",)";
  const std::string view = R"({"id":"v","name":"n","updatedAt":"u",)";
  const std::string profile = R"({"fingerprint":"fp","bank":"b","updatedAt":"u",)";
  const struct {
    const char* where;
    std::string text;
    const char* refusal;
  } cases[] = {
      {"filters", head + R"("views":[)" + view + R"("sort":null,"filters":{"f":1,"f":2}}]})",
       "Données : le champ « f » figure deux fois dans la vue n° 1 du fichier de règles."},
      {"filters, deep in a list", head + R"("views":[)" + view + R"("sort":null,"filters":[]},)" + view +
           R"("sort":null,"filters":[{"f":"s","v":[{"x":1,"y":2,"x":3}]}]}]})",
       "Données : le champ « x » figure deux fois dans la vue n° 2 du fichier de règles."},
      {"sort", head + R"("views":[)" + view + R"("filters":[],"sort":{"key":"date","dir":"asc","key":"amount"}}]})",
       "Données : le champ « key » figure deux fois dans la vue n° 1 du fichier de règles."},
      {"view as an array", head + R"("views":[["v","n",[],{"k":1,"k":1},"u"]]})",
       "Données : le champ « k » figure deux fois dans la vue n° 1 du fichier de règles."},
      {"mapping", head + R"("profiles":[)" + profile + R"("mapping":{"headerRow":0,"date":1,"date":2}}]})",
       "Données : le champ « date » figure deux fois dans le profil n° 1 du fichier de règles."},
      {"document as an array", R"([1,"t",[],[],[["fp","b",{"amount":3,"amount":3},"u"]]])",
       "Données : le champ « amount » figure deux fois dans le profil n° 1 du fichier de règles."},
  };
  // Passes the error through rules_file_error before taking its text, because that step gives the
  // French sentence expected in the table. Records are numbered from 1 there: the fault in the
  // second view says n° 2.
  auto refusal = [](const std::function<SharedData()>& read) {
    try {
      read();
    } catch (const json::Error& e) {
      return std::string(rules_file_error(e).what());
    }
    return std::string("(lu)");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(refusal([&] { return SharedData::deserialize(c.text); }), c.refusal);
    // The position is shared with the source by reference and moves forward with each call, so
    // every case has to start again from zero.
    size_t at = 0;
    const json::TextSource source = [&](char* buffer, size_t size) {
      // Gives at most five bytes at a time, so a key such as "filters" never arrives in one piece.
      // Once the text is used up the result is 0, which marks the end.
      const size_t n = std::min({size, size_t{5}, c.text.size() - at});
      std::memcpy(buffer, c.text.data() + at, n);
      at += n;
      return n;
    };
    EXPECT_EQ(refusal([&] { return SharedData::deserialize(source); }), c.refusal);
  }
  // The same values with each key once are read.
  const SharedData d = SharedData::deserialize(head + R"("views":[)" + view +
                                               R"("filters":{"f":1},"sort":{"key":"date"}}],"profiles":[)" + profile +
                                               R"("mapping":{"date":1}}]})");
  EXPECT_EQ(d.views.size(), 1u);
  EXPECT_EQ(d.profiles.size(), 1u);
}

TEST(SharedDataJson, WritesTheIndentedForm) {
  SharedData empty;
  empty.updatedAt = "2026-11-01T10:00:00.000Z";
  std::string out;
  empty.serialize(out);
  // Empty lists stay on one line as [], and no line break follows the last brace. The version was
  // not set, so the 1 is its default.
  EXPECT_EQ(out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"updatedAt\": \"2026-11-01T10:00:00.000Z\",\n"
            "  \"rules\": [],\n"
            "  \"views\": [],\n"
            "  \"profiles\": []\n"
            "}");

  SharedData d = empty;
  d.rules = {Rule{"r1", RuleKind::None, "ECHEANCE \"PRET\"", "", "c", "u", false}};
  d.views = {read<View>(R"(["v","Réglées",[{"f":"status","v":1.5}],{},"u",true])")};
  d.profiles = {read<Profile>(R"({"fingerprint":"fp","bank":"b","mapping":{"headerRow":0,"date":1,"label":2},"updatedAt":"u"})")};
  // The string still holds the first document and is used again for the second.
  out.clear();
  d.serialize(out);
  // Held values are indented like the rest, two spaces a level, with their keys sorted; an empty
  // object stays {} on its line.
  EXPECT_EQ(out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"updatedAt\": \"2026-11-01T10:00:00.000Z\",\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"r1\",\n"
            "      \"kind\": \"none\",\n"
            "      \"pattern\": \"ECHEANCE \\\"PRET\\\"\",\n"
            "      \"supplier\": \"\",\n"
            "      \"createdAt\": \"c\",\n"
            "      \"updatedAt\": \"u\",\n"
            "      \"deleted\": false\n"
            "    }\n"
            "  ],\n"
            "  \"views\": [\n"
            "    {\n"
            "      \"id\": \"v\",\n"
            "      \"name\": \"Réglées\",\n"
            "      \"filters\": [\n"
            "        {\n"
            "          \"f\": \"status\",\n"
            "          \"v\": 1.5\n"
            "        }\n"
            "      ],\n"
            "      \"sort\": {},\n"
            "      \"updatedAt\": \"u\",\n"
            "      \"deleted\": true\n"
            "    }\n"
            "  ],\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"fingerprint\": \"fp\",\n"
            "      \"bank\": \"b\",\n"
            "      \"mapping\": {\n"
            "        \"date\": 1,\n"
            "        \"headerRow\": 0,\n"
            "        \"label\": 2\n"
            "      },\n"
            "      \"updatedAt\": \"u\",\n"
            "      \"deleted\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  // The mapping was reordered on writing, and the profiles are still equal because key order does
  // not count.
  SharedData back = SharedData::deserialize(out);
  EXPECT_EQ(back.rules, d.rules);
  EXPECT_EQ(back.views, d.views);
  EXPECT_EQ(back.profiles, d.profiles);
}

// A document read back as its indented text, or the text of its refusal.
std::string outcome(const std::function<SharedData()>& read) {
  try {
    std::string out;
    read().serialize(out);
    return out;
  } catch (const json::Error& e) {
    return std::string("refusé : ") + e.what();
  }
}

TEST(SharedDataJson, ReadOrWrittenPieceByPieceItIsTheSameText) {
  SharedData d;
  d.updatedAt = "2026-11-01T10:00:00.000Z";
  for (int i = 0; i < 3; ++i)
    d.rules.push_back(Rule{"r" + std::to_string(i), RuleKind::Alias, "PRLV " + std::to_string(i), "EDF", "c", "u", false});
  d.views = {read<View>(R"(["v","Réglées",[{"f":"status","v":1.5}],{},"u",true])")};
  std::string whole;
  d.serialize(whole);
  std::string pieces, rest;
  // The function takes the text written so far and empties the string. Whatever the writer adds
  // after the last call stays in `rest`, so the whole is the pieces followed by the rest.
  d.serialize(rest, [&](std::string& text) {
    pieces += text;
    text.clear();
  });
  EXPECT_EQ(pieces + rest, whole);

  std::string nul_inside = whole;
  // Overwrites the P inside a rule's pattern with a zero byte, keeping the length. A reader that
  // treated zero as the end of the text would give a different outcome.
  nul_inside[whole.find("PRLV 1")] = '\0';
  const std::string texts[] = {
      whole,
      nul_inside,
      "\xEF\xBB\xBF" + whole,
      std::string(R"({"version":1,"updatedAt":"t"})") + '\0',
      R"({"version":1,"updatedAt":"t","rules":[{"id":1}]})",
      R"({"version":1,"updatedAt":"t","rules":[)",
      "",
  };
  for (const std::string& text : texts) {
    const std::string expected = outcome([&] { return SharedData::deserialize(text); });
    // One byte at a time splits every name and every accented letter; seven bytes cut at shifting
    // places; the last size offers all that the buffer can hold. For the empty text the source
    // returns 0 at once.
    for (size_t piece : {size_t{1}, size_t{7}, text.size() + 1}) {
      size_t at = 0;
      const json::TextSource source = [&](char* buffer, size_t size) {
        const size_t n = std::min({size, piece, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
      };
      EXPECT_EQ(outcome([&] { return SharedData::deserialize(source); }), expected)
          << "pieces of " << piece << " bytes: " << text.substr(0, 40);
    }
  }
  // The loop only shows that both ways agree, which two refusals would also do. This line makes
  // sure the full document is really read and written back unchanged.
  EXPECT_EQ(outcome([&] { return SharedData::deserialize(whole); }), whole);
}

TEST(SyncReportJson, Write) {
  // The values are given by position: 3 rules, 1 view, 2 profiles and 4 received, all different so
  // that a swap would show.
  SyncReport r{"/partage/regles-zor.json", 3, 1, 2, 4, "2026-11-01T10:00:00.000Z"};
  EXPECT_EQ(to_json(r),
            R"({"file":"/partage/regles-zor.json","rules":3,"views":1,"profiles":2,"received":4,)"
            R"("syncedAt":"2026-11-01T10:00:00.000Z"})");
}
