// The answer text of every answer shape, once: the other command tests parse
// answers into generic values, whose objects sort their keys, so a swap of
// two keys would pass them all. Here the keys of each answer are read in the
// order the text gives them, at every depth.
#include <gtest/gtest.h>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

// The answer's shape: objects with their keys in text order, arrays by their
// first element, and values by their JSON type (s text, i integer, f number
// with a fraction, b boolean, null).
std::string shape(const json::Node& n) {
  using K = json::Node::Kind;
  switch (n.kind) {
    case K::Null: return "null";
    case K::Bool: return "b";
    case K::Int:
    case K::UInt: return "i";
    case K::Float: return "f";
    case K::String: return "s";
    case K::Array: return n.items.empty() ? "[]" : "[" + shape(n.items.front()) + "]";
    case K::Object: {
      std::string out = "{";
      for (const auto& [key, value] : n.members) {
        if (out.size() > 1) out += ',';
        out += key + ':' + shape(value);
      }
      return out + "}";
    }
  }
  return "?";
}

class AnswerShapes : public AppTest {
 protected:
  std::string shape_of(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.ok) << name << " rejected: " << a.json;
    return shape(json::parse(a.json));
  }
};

const std::string kSettings = "{before:i,after:i,tolerance:f,useRules:b}";
const std::string kPeriod = "{from:s,to:s,label:s}";
const std::string kCandidate =
    "{invoiceId:s,delta:i,inWindow:b,similarity:f,simWord:s,byAlias:b,diff:f,amountOk:b,score:f}";
const std::string kRule = "{id:s,kind:s,pattern:s,supplier:s,createdAt:s,updatedAt:s,deleted:b,seed:b}";
const std::string kCounts =
    "{debits:i,credits:i,ok:i,warn:i,bad:i,none:i,warnAmount:f,badAmount:f,unpaid:i,unpaidAmount:f,justifiedRate:i}";
// The October session: its first result, o0 paid by f0; four invoices taken.
const std::string kReconciliation =
    "{results:[{opId:s,status:s,pairs:[" + kCandidate +
    "],group:b,manual:b,ruleId:null,rulePattern:null,unlinked:b,reasons:[{kind:s,title:s,detail:s}]}],"
    "unpaid:[s],taken:{f0:s,f1:s,f2:s,f3:s},counts:" + kCounts + ",serial:i,sessionId:s}";

TEST_F(AnswerShapes, EveryAnswerKeepsItsKeyOrder) {
  EXPECT_EQ(shape_of("app_info"), "{version:s,dataDir:s,sharedFolder:null,sidebarCollapsed:b,settings:" + kSettings + "}");

  write_file(dir_ / "releve.csv", kStatementCsv);
  write_file(dir_ / "factures.csv", kInvoicesCsv);
  const std::string preview_head = "{path:s,fileName:s,size:i,kind:s,";
  EXPECT_EQ(shape_of("preview_file", text_arg("path", (dir_ / "releve.csv").string())),
            preview_head +
                "bank:s,headers:[s],fingerprint:s,"
                "statementMapping:{headerRow:i,date:i,label:i,debit:i,credit:i,amount:null},invoiceMapping:null,"
                "count:i,period:" +
                kPeriod +
                // Samples are generic values: their keys in byte order.
                ",sample:[{clean:s,credit:null,date:s,debit:f,id:s,key:s,kind:s,label:s,label_norm:s,raw:[s],row:i}],"
                "warning:null}");
  EXPECT_EQ(shape_of("preview_file", text_arg("path", (dir_ / "factures.csv").string())),
            preview_head +
                "bank:null,headers:[s],fingerprint:s,statementMapping:null,"
                "invoiceMapping:{headerRow:i,date:i,supplier:i,amount:i,num:i},count:i,period:" +
                kPeriod +
                ",sample:[{amount:f,date:s,id:s,key:s,num:s,row:i,supplier:s,supplier_norm:s}],warning:null}");

  Answer created = call("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_EQ(shape(json::parse(created.json)),
            "{session:{id:s,title:s,bank:s,createdAt:s,statementName:s,invoicesName:s,settings:" + kSettings +
                ",period:" + kPeriod +
                ",sample:b,statementHeaders:[s],"
                "statementMapping:{headerRow:i,date:i,label:i,debit:i,credit:i,amount:null},"
                "operations:[{id:s,row:i,date:s,label:s,label_norm:s,clean:s,kind:s,debit:f,credit:null,key:s,raw:[s]}],"
                "invoices:[{id:s,row:i,num:s,date:s,supplier:s,supplier_norm:s,amount:f,key:s}]},"
                "rec:" +
                kReconciliation + ",rules:[" + kRule + "]}");

  EXPECT_EQ(shape_of("list_sessions"), "[{id:s,title:s,bank:s,createdAt:s,sample:b,debits:i,justifiedRate:i}]");
  EXPECT_EQ(shape_of("rerun", R"({"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})"),
            kReconciliation);
  EXPECT_EQ(shape_of("candidates_operation", text_arg("opId", "o0")), "[{pair:" + kCandidate + ",linkedHere:b,takenBy:null}]");
  EXPECT_EQ(shape_of("candidates_invoice", text_arg("invoiceId", "f0")), "[{opId:s,pair:" + kCandidate + "}]");
  Answer added = call("add_rule", R"({"kind":"none","pattern":"agios"})");
  ASSERT_TRUE(added.ok) << added.json;
  EXPECT_EQ(shape(json::parse(added.json)), "{rules:[" + kRule + "],rec:" + kReconciliation + "}");
  // Each result names the session it is for.
  EXPECT_EQ(added.value()["rec"]["sessionId"], json::parse_value(created.json)["session"]["id"]);
  // Asked with the serial of that result: what changed since (o0 no longer pays f0).
  const uint64_t serial = added.value()["rec"]["serial"].get<uint64_t>();
  const std::string o0_key = json::parse_value(created.json)["session"]["operations"][0]["key"];
  std::string none_args = R"({"decision":{"type":"none"},"since":)" + std::to_string(serial) + ",\"opKey\":";
  json::write_string(none_args, o0_key);
  none_args += '}';
  EXPECT_EQ(shape_of("set_decision", none_args),
            "{since:i,serial:i,sessionId:s,results:[{opId:s,status:s,pairs:[],group:b,manual:b,ruleId:null,rulePattern:null,"
            "unlinked:b,reasons:[{kind:s,title:s,detail:s}]}],unpaid:[s],taken:{},untaken:[s],counts:" + kCounts + "}");
  EXPECT_EQ(shape_of("save_view", R"({"view":{"id":"v1","name":"A","filters":[],"sort":null,"updatedAt":""}})"),
            "[{id:s,name:s,filters:[],sort:null,updatedAt:s,deleted:b}]");
  fs::create_directory(dir_ / "partage");
  EXPECT_EQ(shape_of("set_shared_folder", text_arg("path", (dir_ / "partage").string())),
            "{file:s,rules:i,views:i,profiles:i,received:i,syncedAt:s}");
  EXPECT_EQ(shape_of("clear_decisions"), "i");
  EXPECT_EQ(shape_of("export_xlsx", text_arg("path", (dir_ / "x.xlsx").string())), "s");
  EXPECT_EQ(shape_of("delete_session", text_arg("id", "absent")), "null");
}

}  // namespace
}  // namespace tallo::app::testing
