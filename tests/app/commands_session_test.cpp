// The session commands (commands_session.cpp): file previews and their remembered mappings;
// sessions created, titled, opened and deleted.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tallo/app/session_opening.hpp"
#include "tallo/path_text.hpp"
#include "tallo/utf8.hpp"

namespace tallo::app::testing {
namespace {

using SessionCommands = AppTest;

// Optional arguments sent as null must count as absent. Both calls parse to values that are
// compared whole, so a difference in any field of the answer fails here.
TEST_F(SessionCommands, PreviewWithNullOptionalsEqualsPreviewWithout) {
  write_file(dir_ / "releve.csv", kStatementCsv);
  const std::string path = (dir_ / "releve.csv").string();
  json::Value plain = ok("preview_file", text_arg("path", path));
  // The path is pasted into the JSON text unescaped, which works only while the test folder's path
  // holds no quote or backslash.
  json::Value nulls = ok("preview_file", R"({"path":")" + path + R"(","kind":null,"statementMapping":null,"invoiceMapping":null})");
  EXPECT_EQ(plain, nulls);
  EXPECT_EQ(plain["kind"], "statement");
  EXPECT_EQ(plain["fileName"], "releve.csv");
  EXPECT_EQ(plain["count"], 6);
  EXPECT_TRUE(plain["invoiceMapping"].is_null());
  // Keys in the order the front end expects.
  Answer raw = call("preview_file", text_arg("path", path));
  // Key order is checked on the raw answer text. A search with rfind limited to position 0 can
  // match only at the start, so a result of 0 means the text begins with the path key.
  EXPECT_EQ(raw.json.rfind("{\"path\":", 0), 0u);
}

TEST_F(SessionCommands, PreviewReusesTheMappingRememberedForTheHeader) {
  write_file(dir_ / "releve.csv", kStatementCsv);
  // Two columns can serve as the amount, so a remembered choice can differ from the detected one.
  // Columns count from 0: "Montant TTC" is 2 and "Autre montant" is 3.
  write_file(dir_ / "factures.csv", "Date;Fournisseur;Montant TTC;Autre montant\n"
                                    "01/10/2026;EDF;84,20;70,00\n"
                                    "04/10/2026;Orange;39,99;33,00\n");
  const std::string invoices = (dir_ / "factures.csv").string();
  json::Value detected = ok("preview_file", text_arg("path", invoices));
  // The rest of the test relies on detection choosing 2. If it chose 3 by itself, finding 3 later
  // would not show that anything was remembered.
  ASSERT_EQ(detected["invoiceMapping"]["amount"], 2);

  // The user maps the amount to the other column when creating the session.
  json::Value args = json::parse_value(create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
  args["invoices"]["mapping"]["amount"] = 3;
  ok("create_session", args.dump());

  json::Value remembered = ok("preview_file", text_arg("path", invoices));
  EXPECT_EQ(remembered["invoiceMapping"]["amount"], 3);
  // The remembered mapping also drives the sample rows: column 3 of the first invoice holds 70,00,
  // while the detected column would give 84,20.
  EXPECT_EQ(remembered["sample"][0]["amount"], 70.0);
  // A mapping given in the call is used as it is.
  json::Value given = ok("preview_file", R"({"path":")" + invoices +
                                             R"(","invoiceMapping":{"headerRow":0,"date":0,"supplier":1,"amount":2}})");
  // Column 3 is still the remembered one at this point, so this fails if the stored mapping takes
  // precedence over the one in the call.
  EXPECT_EQ(given["invoiceMapping"]["amount"], 2);
}

TEST_F(SessionCommands, PreviewIgnoresAStoredMappingThatNoLongerReads) {
  write_file(dir_ / "releve.csv", kStatementCsv);
  const std::string path = (dir_ / "releve.csv").string();
  json::Value first = ok("preview_file", text_arg("path", path));
  with_db(state(), [&](store::Connection& c) {
    // The profile is stored under the fingerprint that the first preview returned, so the next
    // preview of the same file finds it. Its mapping is a plain string where a set of columns is
    // needed.
    store::upsert_profile(c, Profile{first["fingerprint"].get<std::string>(), "Banque", json::Value("pas une table"),
                                     "2026-01-01T00:00:00.000Z", false});
  });
  // The whole answer must equal the first one: an unusable stored mapping falls back to detection
  // and neither raises an error nor leaves a trace in the preview.
  EXPECT_EQ(ok("preview_file", text_arg("path", path)), first);
}

TEST_F(SessionCommands, PreviewRejectsWithTheReadingError) {
  // The file exists, so the refusal comes from its extension and not from a failure to find it.
  write_file(dir_ / "releve.pdf", "x");
  EXPECT_EQ(err("preview_file", text_arg("path", (dir_ / "releve.pdf").string())).rfind("Format de fichier non pris en charge : ", 0), 0u);
  // The system's reason in French, whichever reader the extension names.
  EXPECT_EQ(err("preview_file", text_arg("path", (dir_ / "absent.csv").string())),
            "Fichier illisible : fichier ou dossier introuvable");
  EXPECT_EQ(err("preview_file", text_arg("path", (dir_ / "absent.xlsx").string())),
            "Classeur Excel illisible : fichier ou dossier introuvable");
}

TEST_F(SessionCommands, AFileNameThatIsNotUtf8IsImportedByItsBytesAndShownReadably) {
  // A name from a share mounted as Latin-1: "relevé décembre.csv" with é as 0xE9.
  const fs::path statement = dir_ / "relev\xE9 d\xE9" "cembre.csv";
  write_file(statement, kStatementCsv);
  write_file(dir_ / "factures.csv", kInvoicesCsv);
  // The byte 0xE9 followed by a space or a "c" is not valid UTF-8 and cannot travel in JSON as it
  // is. The escaped text stands for the exact bytes, so the file can still be found from it.
  const std::string as_text = path_text::escape(statement.string());

  json::Value preview = ok("preview_file", text_arg("path", as_text));
  EXPECT_EQ(preview["path"], as_text) << "the page hands back what it was given";
  // For display, each unreadable byte becomes one U+FFFD. This form loses the original byte, so it
  // cannot serve as a path, unlike the escaped text in "path".
  EXPECT_EQ(preview["fileName"], "relev\uFFFD d\uFFFDcembre.csv");
  EXPECT_EQ(preview["count"], 6);

  json::Value invoices = ok("preview_file", text_arg("path", (dir_ / "factures.csv").string()));
  // The path comes from the preview's answer and not from the local variable, so creation is
  // tested with exactly what a page would hand back.
  json::Value args = {{"statement", {{"path", preview["path"]}, {"mapping", preview["statementMapping"]}}},
                      {"invoices", {{"path", invoices["path"]}, {"mapping", invoices["invoiceMapping"]}}},
                      {"settings", json::parse_value(R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})")}};
  json::Value view = ok("create_session", args.dump());
  EXPECT_EQ(view["session"]["statementName"], "relev\uFFFD d\uFFFDcembre.csv");
  EXPECT_EQ(view["session"]["operations"].size(), 6u);

  // The lossy form the page used to get names another file, which is absent.
  EXPECT_EQ(err("preview_file", text_arg("path", utf8::to_valid(statement.string()))).rfind("Fichier illisible : ", 0), 0u);
  // A NUL that is no escape stays refused.
  EXPECT_EQ(err("preview_file", text_arg("path", (dir_ / "releve.csv").string() + std::string("\0", 1))),
            "Fichier illisible : le chemin du fichier contient un caract\u00e8re nul");
}

TEST_F(SessionCommands, CreateStoresOpensAndRemembers) {
  json::Value view = create_october_session();
  // This is a reference into view, which has to stay alive and unchanged while session is read.
  const json::Value& session = view["session"];
  EXPECT_EQ(session["title"], "Octobre 2026");
  EXPECT_EQ(session["statementName"], "releve.csv");
  EXPECT_EQ(session["invoicesName"], "factures.csv");
  EXPECT_EQ(session["sample"], false);
  EXPECT_EQ(session["period"]["from"], "2026-10-02");
  EXPECT_EQ(session["period"]["to"], "2026-10-20");
  EXPECT_EQ(session["statementHeaders"][1], "Libellé");
  EXPECT_EQ(session["operations"].size(), 6u);
  EXPECT_EQ(session["invoices"].size(), 5u);
  EXPECT_EQ(view["rec"]["counts"]["debits"], 5);
  // The list already holds the loan rule that a new database starts with.
  EXPECT_EQ(view["rules"][0]["id"], "r-pret");
  const std::string id = session["id"].get<std::string>();
  EXPECT_EQ(id[0], 's');

  json::Value list = ok("list_sessions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["debits"], 5);
  EXPECT_TRUE(list[0]["justifiedRate"].is_number());

  // The open session is the new one, and the answer's keys come in order.
  Answer raw = call("rerun", R"({"settings":{"before":1,"after":5,"tolerance":0.5,"useRules":false}})");
  EXPECT_TRUE(raw.ok) << raw.json;
  // The settings passed to rerun also become the ones the application reports: app_info, a
  // separate call, returns all four values.
  EXPECT_EQ(ok("app_info")["settings"], json::parse_value(R"({"before":1,"after":5,"tolerance":0.5,"useRules":false})"));
}

// The same two files imported again make a second session with its own id; nothing is merged or
// replaced by file name or content.
TEST_F(SessionCommands, CreateTwiceGivesTwoSessions) {
  std::string first = create_october_session()["session"]["id"];
  std::string second = create_october_session()["session"]["id"];
  EXPECT_NE(first, second);
  EXPECT_EQ(ok("list_sessions").size(), 2u);
}

TEST_F(SessionCommands, CreateRefusesMappingsThatReadNothing) {
  write_file(dir_ / "releve.csv", kStatementCsv);
  write_file(dir_ / "factures.csv", kInvoicesCsv);
  json::Value args = json::parse_value(create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
  json::Value no_invoice = args;
  // A null column means that the field is not mapped. Without an amount no invoice row can be
  // read, and creation is refused instead of storing an empty list.
  no_invoice["invoices"]["mapping"]["amount"] = nullptr;
  EXPECT_EQ(err("create_session", no_invoice.dump()), "Aucune facture lisible avec ces colonnes.");
  // Both mappings are now unusable, and the statement's message is the one expected: its problem
  // is reported ahead of the invoices'.
  json::Value neither = no_invoice;
  neither["statement"]["mapping"]["date"] = nullptr;
  EXPECT_EQ(err("create_session", neither.dump()), "Aucune opération lisible dans le relevé avec ces colonnes.");
  // The two broken variants were copies, so args still has its full mappings and only the missing
  // file can cause this refusal.
  args["statement"]["path"] = (dir_ / "absent.csv").string();
  EXPECT_EQ(err("create_session", args.dump()).rfind("Fichier illisible : ", 0), 0u);
  // After three refusals nothing may be stored, and the export below must find no session open
  // either.
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
  EXPECT_EQ(err("export_xlsx", text_arg("path", (dir_ / "x.xlsx").string())), "Aucun rapprochement ouvert.");
}

// The cases cover a majority and two ties. September has 2 rows and October 3, so October wins.
// April and March have 2 each, and March wins although April comes first in the file. January 2026
// and December 2025 have 1 each, and December wins, so the earlier month is chosen with its year
// taken into account.
TEST_F(SessionCommands, TitleIsTheMonthWithMostOperations) {
  struct Case {
    std::string_view rows;
    std::string_view title;
  } cases[] = {
      {"01/09/2026;A;1,00;\n02/09/2026;B;1,00;\n01/10/2026;C;1,00;\n02/10/2026;D;1,00;\n03/10/2026;E;1,00;\n",
       "Octobre 2026"},
      {"01/04/2026;A;1,00;\n02/04/2026;B;1,00;\n28/03/2026;C;1,00;\n29/03/2026;D;1,00;\n", "Mars 2026"},
      {"05/01/2026;A;1,00;\n30/12/2025;B;1,00;\n", "Décembre 2025"},
  };
  write_file(dir_ / "factures.csv", kInvoicesCsv);
  for (const Case& c : cases) {
    // The statement is overwritten under the same name on each turn, so it must be written before
    // the create call that reads it.
    write_file(dir_ / "releve.csv", "Date;Libellé;Débit;Crédit\n" + std::string(c.rows));
    json::Value view = ok("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
    EXPECT_EQ(view["session"]["title"], c.title);
    EXPECT_EQ(view["session"]["period"]["label"], c.title);
  }
}

TEST_F(SessionCommands, SampleSessionIsReplacedNotDuplicated) {
  json::Value view = ok("create_sample_session");
  EXPECT_EQ(view["session"]["id"], "exemple");
  EXPECT_EQ(view["session"]["bank"], "BNP Paribas");
  EXPECT_EQ(view["session"]["statementName"], "BNP_releve_octobre_2026.xlsx");
  EXPECT_EQ(view["session"]["invoicesName"], "factures_achats_octobre.csv");
  EXPECT_EQ(view["session"]["sample"], true);
  EXPECT_EQ(view["session"]["title"], "Octobre 2026");
  // The example has a fixed id, so creating it again takes the place of the stored one, and the
  // list below still has one entry.
  ok("create_sample_session");
  json::Value list = ok("list_sessions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["sample"], true);
}

TEST_F(SessionCommands, OpenAndDelete) {
  const std::string id = create_october_session()["session"]["id"];
  // Creating the example makes it the open session, so the next call really has to switch back to
  // the first one.
  ok("create_sample_session");
  json::Value opened = ok("open_session", text_arg("id", id));
  EXPECT_EQ(opened["session"]["id"], id);

  // An unknown id leaves the open session as it was.
  EXPECT_EQ(err("open_session", text_arg("id", "s0")), "Base de données : Query returned no rows");
  // This command names no session and works on the open one, so an answer here shows that the
  // failed opening did not close it.
  EXPECT_TRUE(ok("candidates_operation", text_arg("opId", "o1")).is_array());

  // Deleting another session keeps this one open; deleting it closes it.
  EXPECT_TRUE(ok("delete_session", text_arg("id", "exemple")).is_null());
  // Deleting an id that does not exist succeeds with null, just like a real deletion.
  EXPECT_TRUE(ok("delete_session", text_arg("id", "nothing")).is_null());
  EXPECT_TRUE(ok("candidates_operation", text_arg("opId", "o1")).is_array());
  EXPECT_TRUE(ok("delete_session", text_arg("id", id)).is_null());
  EXPECT_EQ(err("rerun", R"({"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})"),
            "Aucun rapprochement ouvert.");
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
  EXPECT_EQ(err("open_session", text_arg("id", id)), "Base de données : Query returned no rows");
}

// At start the newest session is read ahead of the page's first opening. The
// opening takes it only while it is that session and its stored row reads as
// then: another window may have changed or deleted it meanwhile.
TEST_F(SessionCommands, AnOpeningTakesTheSessionReadAheadOnlyWhileItIsUnchanged) {
  const std::string older = create_october_session()["session"]["id"];
  ok("create_sample_session");  // the newest
  // Both sessions are opened once before any explicit read ahead, to keep plain readings that the
  // later openings are compared with.
  const json::Value sample = ok("open_session", text_arg("id", "exemple"))["session"];
  const json::Value october = ok("open_session", text_arg("id", older))["session"];
  // A second state on the same data folder shares the stored sessions but not what the first state
  // holds in memory, so its changes reach the first only through the database.
  std::unique_ptr<AppState> other_window = open_app_state(dir_ / "data");
  Settings wider = Settings::defaults();
  wider.after = 9;

  // Nothing changed: the same session as read now.
  read_newest_session_ahead(state());
  EXPECT_EQ(ok("open_session", text_arg("id", "exemple"))["session"], sample);

  // Another session asked for: that one.
  read_newest_session_ahead(state());
  EXPECT_EQ(ok("open_session", text_arg("id", older))["session"], october);

  // Its settings changed by another window: the new ones.
  read_newest_session_ahead(state());
  with_db(*other_window, [&](store::Connection& c) { store::save_session_settings(c, "exemple", wider); });
  EXPECT_EQ(ok("open_session", text_arg("id", "exemple"))["session"]["settings"]["after"], 9);

  // Deleted by another window: as for any unknown id.
  read_newest_session_ahead(state());
  // The copy read ahead still exists in memory. Handing it out without looking at the stored row
  // would open a session that is gone.
  with_db(*other_window, [&](store::Connection& c) { store::delete_session(c, "exemple"); });
  EXPECT_EQ(err("open_session", text_arg("id", "exemple")), "Base de données : Query returned no rows");

  // Made again by another window (the example keeps its id): the one made last.
  StateStore other(std::move(other_window));
  // The example is made here, read ahead, then made again below. Both have the same id, so
  // comparing ids alone would wrongly accept the first one.
  invoke(other, "create_sample_session");
  read_newest_session_ahead(state());
  const json::Value remade = invoke(other, "create_sample_session").value()["session"];
  EXPECT_EQ(ok("open_session", text_arg("id", "exemple"))["session"], remade);
}

}  // namespace
}  // namespace tallo::app::testing
