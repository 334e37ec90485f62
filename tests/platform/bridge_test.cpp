// The bridge between the page and the commands: answers on the main loop, one command at a time
// in arrival order, the grant, large answers by script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../app/support.hpp"
#include "platform/bridge.hpp"
#include "tallo/app/state.hpp"

namespace tallo::platform {
namespace {

using app::testing::TempDir;

// A stand-in for the window's main loop: posted functions wait here until
// the test runs them, on the test's own thread.
class MainLoop {
 public:
  Bridge::Post poster() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(f));
    };
  }
  // Runs what was posted until `done` holds or the time is up.
  // The limit only guards against a hang.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
      }
      for (auto& f : batch) f();
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::thread::id id = std::this_thread::get_id();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.manage(app::open_app_state(dir_ / "data")); }
  Bridge make(bool automation = false) {
    return Bridge(app::main_window_grant(), "main", store_, worker_, loop_.poster(), automation);
  }
  // Sends one message and runs the loop until its answer arrives.
  std::string call(Bridge& bridge, std::string_view message, app::Origin origin = app::Origin::Local) {
    std::optional<std::string> answer;
    bridge.handle(message, origin, [&](std::string a) {
      EXPECT_EQ(std::this_thread::get_id(), loop_.id);
      answer = std::move(a);
    });
    EXPECT_TRUE(loop_.run_until([&] { return answer.has_value(); }));
    return answer.value_or("(no answer)");
  }

  TempDir dir_;
  app::StateStore store_;
  CommandWorker worker_;
  MainLoop loop_;
};

TEST_F(BridgeTest, CommandsAnswerOnTheMainLoop) {
  Bridge bridge = make();
  EXPECT_EQ(call(bridge, R"({"cmd":"set_pref","args":{"key":"sidebar_collapsed","value":"true"}})"), R"({"ok":null})");
  EXPECT_EQ(call(bridge, R"({"cmd":"list_views"})"), R"({"ok":[]})");  // args may be left out
  EXPECT_EQ(call(bridge, R"({"cmd":"open_session","args":{}})"),
            R"({"err":"invalid args `id` for command `open_session`: command open_session missing required key id","untouched":true})");
  // Refused before any write: the page has nothing to read again.
  EXPECT_EQ(call(bridge, R"({"cmd":"rerun","args":{"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}}})"),
            R"({"err":"Aucun rapprochement ouvert.","untouched":true})");
}

TEST_F(BridgeTest, MalformedMessagesAndUnknownNames) {
  Bridge bridge = make();
  EXPECT_EQ(call(bridge, "not json").rfind(R"({"err":"invalid message: )", 0), 0u);
  EXPECT_EQ(call(bridge, R"({"args":{}})"), R"({"err":"invalid message: \"cmd\" must be a string"})");
  EXPECT_EQ(call(bridge, R"({"cmd":7})"), R"({"err":"invalid message: \"cmd\" must be a string"})");
  EXPECT_EQ(call(bridge, R"({"cmd":"drop_tables"})"), R"({"err":"command drop_tables not found"})");
  // A key given twice makes the message ambiguous, at its top as within its
  // arguments: refused whole, whichever copy the page meant.
  EXPECT_EQ(call(bridge, R"({"cmd":"drop_tables","cmd":"list_sessions"})"),
            R"({"err":"message refusé : la clé « cmd » y figure deux fois."})");
  EXPECT_EQ(call(bridge, R"({"cmd":"list_sessions","args":{"id":"a","id":"b"}})"),
            R"({"err":"message refusé : la clé « id » y figure deux fois."})");
}

// Commands run one at a time in arrival order, on one thread that is not the
// main loop's, and a slow one does not hold the loop.
TEST_F(BridgeTest, CommandsRunOneAtATimeInArrivalOrderOffTheMainLoop) {
  Bridge bridge = make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id worker_thread;
  worker_.submit([&, released] {
    worker_thread = std::this_thread::get_id();
    released.wait();  // a slow command ahead of the others
  });
  std::vector<std::string> order;
  const char* names[] = {"list_views", "list_sessions", "app_info", "list_views"};
  for (const char* name : names) {
    bridge.handle(std::string(R"({"cmd":")") + name + "\"}", app::Origin::Local,
                  [&order, name](std::string a) { order.push_back(std::string(name) + (a.starts_with("{\"ok\"") ? "" : "!")); });
  }
  // The main loop is free while the worker is busy: a service answer gets through.
  bridge.set_services({{"plugin:window|is_maximized", [](const json::Node&, app::Reply r) { r.resolve("false"); }}});
  EXPECT_EQ(call(bridge, R"({"cmd":"plugin:window|is_maximized"})"), R"({"ok":false})");
  EXPECT_TRUE(order.empty());
  release.set_value();
  ASSERT_TRUE(loop_.run_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"list_views", "list_sessions", "app_info", "list_views"}));
  EXPECT_NE(worker_thread, loop_.id);
}

TEST_F(BridgeTest, ServiceOperationsAreCheckedAgainstTheGrant) {
  Bridge bridge = make();
  int closes = 0;
  bridge.set_services({{"plugin:window|close", [&](const json::Node&, app::Reply r) {
                          ++closes;
                          r.resolve("null");
                        }}});
  EXPECT_EQ(call(bridge, R"({"cmd":"plugin:window|close"})"), R"({"ok":null})");
  EXPECT_EQ(call(bridge, R"({"cmd":"plugin:process|exit","args":{"code":0}})"),
            R"({"err":"plugin:process|exit not allowed: no permission of this window and origin grants it"})");
  EXPECT_EQ(call(bridge, R"({"cmd":"plugin:window|set_size"})"),
            R"({"err":"plugin:window|set_size not allowed: no permission of this window and origin grants it"})");
  // A page of another origin is not answered at all: no service operation,
  // no command, no test hook.
  for (const char* message : {R"({"cmd":"plugin:window|close"})", R"({"cmd":"app_info"})",
                              R"({"cmd":"add_rule","args":{"rule":{}}})", "not json"}) {
    EXPECT_EQ(call(bridge, message, app::Origin::Remote), R"({"err":"the bridge answers only Tallimo's own page"})")
        << message;
  }
  EXPECT_EQ(closes, 1);
  // Inside the grant but not offered: a clear answer, nothing runs.
  EXPECT_EQ(call(bridge, R"({"cmd":"plugin:menu|new"})"), R"({"err":"plugin:menu|new is not offered by Tallimo"})");
}

TEST_F(BridgeTest, TestHooksOnlyWithAutomation) {
  Bridge plain = make(false);
  EXPECT_EQ(call(plain, R"({"cmd":"test:fail","args":{"cmd":"app_info","text":"x"}})"),
            R"({"err":"test:fail not allowed: no permission of this window and origin grants it"})");
  EXPECT_EQ(call(plain, R"({"cmd":"app_info"})").rfind(R"({"ok":{"version":"0.1.0")", 0), 0u);

  Bridge driven = make(true);
  EXPECT_EQ(call(driven, R"({"cmd":"test:fail","args":{"cmd":"app_info","text":"Base de données : panne"}})"),
            R"({"ok":null})");
  EXPECT_EQ(call(driven, R"({"cmd":"list_views"})"), R"({"ok":[]})");
  EXPECT_EQ(call(driven, R"({"cmd":"app_info"})"), R"({"err":"Base de données : panne"})");
  EXPECT_EQ(call(driven, R"({"cmd":"app_info"})").rfind(R"({"ok":{"version":"0.1.0")", 0), 0u);  // only the next call
  EXPECT_EQ(call(driven, R"({"cmd":"test:fail","args":{"cmd":"nope","text":"x"}})").rfind(R"({"err":)", 0), 0u);
  EXPECT_EQ(call(driven, R"({"cmd":"test:drop"})"), R"({"err":"test:drop is not offered by Tallimo"})");
}

// With a deliverer, a large answer reaches the page as a script run before the
// call's reply, which names it; a small one comes as ever. A session view's
// session goes ahead of the rest, by a script of its own, and the results'
// reasons follow the answer, by scripts that hold them as texts, then one that
// ends them: put back together, the page has the answer a caller without
// scripts gets whole.
TEST_F(BridgeTest, LargeAnswersComeAsAScriptBeforeTheirReply) {
  Bridge bridge = make();
  std::vector<std::string> events;
  bridge.set_deliverer([&](std::string script, std::function<void()> evaluated) {
    events.push_back("script " + script);
    if (evaluated) evaluated();
  });
  std::string statement = "Date;Libellé;Débit;Crédit\n";
  std::string invoices = "N° facture;Date;Fournisseur;Montant\n";
  for (int i = 0; i < 1500; ++i) {
    statement += "03/10/2026;PRLV SEPA FOURNISSEUR " + std::to_string(i) + " ÉCHÉANCE;" + std::to_string(10 + i) + ",00;\n";
    invoices += "FA-" + std::to_string(i) + ";01/10/2026;Fournisseur " + std::to_string(i) + ";" + std::to_string(10 + i) + ",00\n";
  }
  app::testing::write_file(dir_ / "releve.csv", statement);
  app::testing::write_file(dir_ / "factures.csv", invoices);
  const json::Value args = {
      {"statement",
       {{"path", (dir_ / "releve.csv").string()},
        {"mapping", {{"headerRow", 0}, {"date", 0}, {"label", 1}, {"debit", 2}, {"credit", 3}, {"amount", nullptr}}}}},
      {"invoices",
       {{"path", (dir_ / "factures.csv").string()},
        {"mapping", {{"headerRow", 0}, {"date", 1}, {"supplier", 2}, {"amount", 3}, {"num", 0}}}}},
      {"settings", {{"before", 0}, {"after", 4}, {"tolerance", 0.01}, {"useRules", true}}}};
  bridge.handle(R"({"cmd":"create_session","args":)" + args.dump() + "}", app::Origin::Local,
                [&](std::string reply) { events.push_back("reply " + reply); });
  // The reasons of 1 500 results come in three parts.
  ASSERT_TRUE(loop_.run_until([&] { return events.size() == 7; }));
  // The argument of a script `script __tallimoAnswer(…)`.
  auto argument = [](const std::string& event) {
    const std::string head = "script __tallimoAnswer(";
    EXPECT_EQ(event.rfind(head, 0), 0u) << event.substr(0, 80);
    EXPECT_EQ(event.substr(event.size() - 1), ")");
    return json::parse_value(event.substr(head.size(), event.size() - head.size() - 1));
  };
  ASSERT_EQ(events[0].rfind(R"(script __tallimoAnswer({"id":1,"ahead":"session","value":)", 0), 0u);
  ASSERT_EQ(events[1].rfind(R"(script __tallimoAnswer({"id":1,"ok":)", 0), 0u);
  ASSERT_EQ(events[2], R"(reply {"via":1})");
  for (size_t part = 0; part < 3; ++part) {
    const std::string head = R"(script __tallimoAnswer({"id":1,"behind":"reasons","from":)" + std::to_string(part * 500) + R"(,"text":")";
    ASSERT_EQ(events[3 + part].rfind(head, 0), 0u) << events[3 + part].substr(0, 80);
    for (unsigned char c : events[3 + part]) ASSERT_LT(c, 0x80);
  }
  ASSERT_EQ(events[6], R"(script __tallimoAnswer({"id":1,"behindEnd":true}))");
  const json::Value ahead = argument(events[0]);
  json::Value answer = argument(events[1]);
  EXPECT_EQ(ahead["value"]["operations"].size(), 1500u);
  EXPECT_EQ(ahead["value"]["operations"][0]["label"], "PRLV SEPA FOURNISSEUR 0 ÉCHÉANCE");
  EXPECT_FALSE(answer["ok"].contains("session"));
  ASSERT_EQ(answer["ok"]["rec"]["results"].size(), 1500u);
  for (const json::Value& r : answer["ok"]["rec"]["results"]) ASSERT_FALSE(r.contains("reasons"));
  answer["ok"]["session"] = ahead["value"];
  for (size_t part = 0; part < 3; ++part) {
    const json::Value reasons = json::parse_value(argument(events[3 + part])["text"].get<std::string>());
    ASSERT_EQ(reasons.size(), 500u);
    for (size_t i = 0; i < reasons.size(); ++i) answer["ok"]["rec"]["results"][part * 500 + i]["reasons"] = reasons[i];
  }

  // The same session opened by a caller that takes no member ahead.
  app::Call whole;
  whole.name = "open_session";
  whole.args = json::parse(R"({"id":)" + ahead["value"]["id"].dump() + "}");
  std::string text;
  whole.reply = app::Reply([&](std::string json) { text = std::move(json); }, [&](std::string json) { text = json; });
  ASSERT_TRUE(app::invoke_dispatcher(whole, store_));
  json::Value expected = json::parse_value(text);
  ASSERT_TRUE(expected.contains("session")) << text.substr(0, 200);
  answer["ok"]["rec"].erase("serial");
  expected["rec"].erase("serial");
  EXPECT_EQ(answer["ok"], expected);

  // French reasons survived the two escapes.
  EXPECT_NE(expected["rec"].dump().find("é"), std::string::npos);

  // A small answer is the reply itself.
  EXPECT_EQ(call(bridge, R"({"cmd":"list_views"})"), R"({"ok":[]})");
  EXPECT_EQ(events.size(), 7u);
}

// A member ahead or an answer with a list larger than a slice sends that list
// first, a slice a script, then the rest with the list left empty; the page,
// playing here, puts them back together. Nothing waits for the slices: they
// are in the page before what they belong to, in order.
TEST_F(BridgeTest, LargeListsGoAheadOfTheirTextInSlices) {
  std::vector<std::string> scripts;
  auto delivered = std::make_shared<std::atomic<uint64_t>>(0);
  app::Reply reply = page_reply(
      loop_.poster(), [&](std::string s, std::function<void()> evaluated) {
        scripts.push_back(std::move(s));
        if (evaluated) evaluated();
      },
      delivered, [&](std::string r) { scripts.push_back("reply " + r); });
  // A session of 80 000 operations (about 6 Mo) and a result of as many (about 3 Mo).
  json::Value session = {{"id", "s1"}, {"operations", json::Value::array()}};
  json::Value answer = {{"rec", {{"results", json::Value::array()}, {"serial", 1}}}, {"rules", json::Value::array()}};
  for (int i = 0; i < 80000; ++i) {
    session["operations"].push_back(
        {{"id", "o" + std::to_string(i)}, {"label", "PRLV SEPA \u00c9CH\u00c9ANCE FOURNISSEUR " + std::to_string(i)}});
    answer["rec"]["results"].push_back({{"opId", "o" + std::to_string(i)}, {"status", "ok"}});
  }
  reply.send_ahead("session", session.dump());
  reply.resolve(answer.dump());
  ASSERT_TRUE(loop_.run_until([&] { return !scripts.empty() && scripts.back().starts_with("reply "); }));
  EXPECT_EQ(scripts.back(), R"(reply {"via":1})");
  scripts.pop_back();

  // The page's half: each slice added to its list, then the text it belongs to.
  const std::string head = "__tallimoAnswer(";
  std::map<std::string, json::Value> lists;
  json::Value ahead_value, ok_value;
  size_t slices = 0;
  auto put_back = [&](json::Value value) {
    for (auto& [at_text, items] : lists) {
      const json::Value at = json::parse_value(at_text);
      json::Value* holder = &value;
      for (size_t k = 0; k + 1 < at.size(); ++k) holder = &(*holder)[at[k].get<std::string>()];
      (*holder)[at.back().get<std::string>()] = std::move(items);
    }
    lists.clear();
    return value;
  };
  for (const std::string& script : scripts) {
    ASSERT_EQ(script.rfind(head, 0), 0u);
    for (unsigned char c : script) ASSERT_LT(c, 0x80);
    EXPECT_LE(script.size(), 2 * Bridge::kSliceBytes) << "a script holds one slice, escapes included";
    const json::Value envelope = json::parse_value(script.substr(head.size(), script.size() - head.size() - 1));
    EXPECT_EQ(envelope["id"], 1);
    for (const char* key : {"items", "okItems"}) {
      if (!envelope.contains(key)) continue;
      ++slices;
      EXPECT_TRUE(ok_value.is_null()) << "a slice after its text";
      json::Value& list = lists[envelope["at"].dump()];
      for (const json::Value& item : envelope[key]) list.push_back(item);
    }
    if (envelope.contains("value")) ahead_value = put_back(envelope["value"]);
    if (envelope.contains("ok")) ok_value = put_back(envelope["ok"]);
  }
  EXPECT_GE(slices, 2u);
  EXPECT_EQ(ahead_value, session);
  EXPECT_EQ(ok_value, answer);
}

// Once a member went ahead, the call's answer goes by script whatever its size,
// and so does its rejection: the page takes the two together, or lets the
// member go. A call that sent nothing ahead is answered as ever.
TEST_F(BridgeTest, TheAnswerOfACallThatSentAMemberAheadFollowsItByScript) {
  std::vector<std::string> events;
  auto delivered = std::make_shared<std::atomic<uint64_t>>(4);
  std::vector<std::function<void()>> unrun;  // what waits for the page to run a script
  auto reply_with = [&](bool deliver) {
    return page_reply(loop_.poster(),
                      deliver ? Bridge::Deliver([&](std::string s, std::function<void()> evaluated) {
                        events.push_back("script " + s);
                        if (evaluated) unrun.push_back(std::move(evaluated));
                      })
                              : Bridge::Deliver(),
                      delivered, [&](std::string r) { events.push_back("reply " + r); });
  };
  auto run = [&](size_t n) { ASSERT_TRUE(loop_.run_until([&] { return events.size() == n; })); };
  auto page_runs = [&] {
    auto batch = std::move(unrun);
    unrun.clear();
    for (auto& f : batch) f();
  };
  auto drain = [&] { loop_.run_until([] { return false; }, std::chrono::milliseconds(20)); };

  app::Reply failed = reply_with(true);
  ASSERT_TRUE(failed.takes_ahead());
  failed.send_ahead("session", R"({"id":"s1","title":"Été"})");
  failed.reject("Aucun rapprochement ouvert.", app::StoreAfter::Untouched);
  run(3);
  EXPECT_EQ(events[0], R"(script __tallimoAnswer({"id":5,"ahead":"session","value":{"id":"s1","title":"\u00c9t\u00e9"}}))");
  EXPECT_EQ(events[1], R"(script __tallimoAnswer({"id":5,"err":"Aucun rapprochement ouvert.","untouched":true}))");
  EXPECT_EQ(events[2], R"(reply {"via":5})");

  events.clear();
  app::Reply small = reply_with(true);
  small.send_ahead("session", "{}");
  small.resolve(R"({"rec":null})");
  run(3);
  EXPECT_EQ(events[1], R"(script __tallimoAnswer({"id":6,"ok":{"rec":null}}))");
  EXPECT_EQ(events[2], R"(reply {"via":6})");

  // What a call leaves for after its answer follows it, once the page has
  // run the answer's script, a script at a time; its end follows that work
  // even when it fails, and even once the call is over. A rejected call
  // sends nothing behind.
  events.clear();
  {
    app::Reply followed = reply_with(true);
    ASSERT_TRUE(followed.takes_behind());
    followed.send_ahead("session", "{}");
    followed.after_answer([&followed] {
      followed.send_behind("reasons", 0, R"([[{"title":"Écart"}]])");
      followed.send_behind("reasons", 1, "[[]]");
      throw std::runtime_error("full");
    });
    followed.resolve(R"({"rec":null})");
    followed.finish();
  }
  run(3);
  EXPECT_EQ(events[1], R"(script __tallimoAnswer({"id":7,"ok":{"rec":null}}))");
  EXPECT_EQ(events[2], R"(reply {"via":7})");
  drain();
  EXPECT_EQ(events.size(), 3u) << "a part went before the page had run the answer";
  page_runs();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], R"(script __tallimoAnswer({"id":7,"behind":"reasons","from":0,"text":"[[{\"title\":\"\\u00c9cart\"}]]"}))");
  drain();
  EXPECT_EQ(events.size(), 4u) << "a part went before the page had run the one before";
  page_runs();
  page_runs();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4], R"(script __tallimoAnswer({"id":7,"behind":"reasons","from":1,"text":"[[]]"}))");
  EXPECT_EQ(events[5], R"(script __tallimoAnswer({"id":7,"behindEnd":true}))");
  page_runs();
  drain();
  EXPECT_EQ(events.size(), 6u);

  events.clear();
  app::Reply refused = reply_with(true);
  refused.send_ahead("session", "{}");
  bool ran = false;
  refused.after_answer([&ran] { ran = true; });
  refused.reject("Rapprochement introuvable");
  refused.finish();
  run(3);
  EXPECT_FALSE(ran);
  EXPECT_EQ(events[1], R"(script __tallimoAnswer({"id":8,"err":"Rapprochement introuvable"}))");

  events.clear();
  app::Reply plain = reply_with(true);
  plain.reject("opération introuvable");
  run(1);
  EXPECT_EQ(events[0], R"(reply {"err":"opération introuvable"})");

  // Without a deliverer, nothing goes ahead or behind: the command writes the whole answer.
  EXPECT_FALSE(reply_with(false).takes_ahead());
  EXPECT_FALSE(reply_with(false).takes_behind());
}

}  // namespace
}  // namespace tallo::platform
