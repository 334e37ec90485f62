#pragma once
// Shared fixture of the command-layer tests: a fresh data folder with a real
// database, and calls through the command handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/state.hpp"
#include "tallo/json.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace tallo::app::testing {

namespace fs = std::filesystem;

using test::TempDir;

using test::read_file;
using test::write_file;

struct Answer {
  bool handled = false;
  bool ok = false;
  int answers = 0;      // how many times the reply channel was answered
  std::string json;     // the answer's JSON text, or the rejection's JSON value
  StoreAfter after = StoreAfter::MayHaveChanged;  // with a rejection: what it says of the store

  json::Value value() const { return json::parse_value(json); }
  // The rejection text (or a text answer).
  std::string text() const { return value().get<std::string>(); }
};

inline Answer invoke(StateStore& store, std::string_view name, std::string_view args_json = "{}") {
  Answer a;
  Call call;
  call.name = std::string(name);
  call.args = json::parse(args_json);
  call.reply = Reply(
      [&](std::string j) {
        ++a.answers;
        a.ok = true;
        a.json = std::move(j);
      },
      [&](std::string j, StoreAfter after) {
        ++a.answers;
        a.ok = false;
        a.json = std::move(j);
        a.after = after;
      });
  a.handled = invoke_dispatcher(call, store);
  return a;
}

// A result as a command answered it, without the serial it was answered under
// and the session it names: two answers of the same result differ only there,
// and a result matched afresh names neither.
inline json::Value without_serial(json::Value rec) {
  rec.erase("serial");
  rec.erase("sessionId");
  return rec;
}

// A call's JSON arguments: {"key": "value"} with the value escaped.
inline std::string text_arg(std::string_view key, std::string_view value) {
  std::string out = "{";
  json::write_string(out, key);
  out += ':';
  json::write_string(out, value);
  out += '}';
  return out;
}

// A statement of October 2026 and its invoice list, as CSV.
inline constexpr std::string_view kStatementCsv =
    "Date;Libellé;Débit;Crédit\n"
    "02/10/2026;PRLV SEPA EDF ELECTRICITE;84,20;\n"
    "05/10/2026;CB ORANGE FACTURE 0410;39,99;\n"
    "07/10/2026;VIR RECU CLIENT DUPONT;;1200,00\n"
    "12/10/2026;ECHEANCE PRET 0001234;450,00;\n"
    "15/10/2026;CB BUREAU VALLEE PAPETERIE;23,50;\n"
    "20/10/2026;PRLV SEPA LOYER SCI DU PARC;900,00;\n";

inline constexpr std::string_view kInvoicesCsv =
    "N° facture;Date facture;Fournisseur;Montant TTC\n"
    "F-101;01/10/2026;EDF;84,20\n"
    "F-102;04/10/2026;Orange;39,99\n"
    "F-103;14/10/2026;Bureau Vallée;23,50\n"
    "F-104;18/10/2026;SCI du Parc;900,00\n"
    "F-105;22/10/2026;Amazon;64,90\n";

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.manage(open_app_state(dir_ / "data")); }

  AppState& state() { return *store_.try_get(); }
  Answer call(std::string_view name, std::string_view args_json = "{}") { return invoke(store_, name, args_json); }
  // A call that must succeed; its answer as a JSON value.
  json::Value ok(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_TRUE(a.ok) << name << " rejected: " << a.json;
    EXPECT_EQ(a.answers, 1) << name;
    return a.ok ? a.value() : json::Value();
  }
  // A call that must be rejected; the rejection text.
  std::string err(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_FALSE(a.ok) << name << " answered: " << a.json;
    EXPECT_EQ(a.answers, 1) << name;
    return a.ok ? std::string() : a.text();
  }

  // Writes the October statement and invoices into the temporary folder and
  // creates a session from them with the detected mappings.
  json::Value create_october_session() {
    write_file(dir_ / "releve.csv", kStatementCsv);
    write_file(dir_ / "factures.csv", kInvoicesCsv);
    return ok("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
  }

  std::string create_args(const fs::path& statement, const fs::path& invoices,
                          std::string_view settings = R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})") {
    json::Value s = ok("preview_file", text_arg("path", statement.string()));
    json::Value i = ok("preview_file", text_arg("path", invoices.string()));
    json::Value args = {{"statement", {{"path", statement.string()}, {"mapping", s["statementMapping"]}}},
                        {"invoices", {{"path", invoices.string()}, {"mapping", i["invoiceMapping"]}}},
                        {"settings", json::parse_value(settings)}};
    return args.dump();
  }

  TempDir dir_;
  StateStore store_;
};

}  // namespace tallo::app::testing
