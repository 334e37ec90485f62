// Dates, keys, OpKind, Operation, Invoice and Session records.
#include <gtest/gtest.h>

#include "records/write.hpp"
#include "support/dates.hpp"
#include "tallo/records.hpp"

using namespace tallo;
using namespace std::chrono;

namespace {

using test::to_json;
using test::D;

using test::ymd;

// The kind, label_norm and key are filled in by hand instead of being computed, so the JSON tests
// that use this record depend on the writers alone. The quotes inside raw make the writers escape
// a string, and its empty last cell must come out as "" instead of being dropped. OperationJson
// and SampleValues spell out these values, so a change here must be repeated there.
Operation sample_operation() {
  Operation op;
  op.id = "o0";
  op.row = 2;
  op.date = ymd(2026, 10, 3);
  op.label = "PRLV SEPA EDF";
  op.label_norm = "PRLV SEPA EDF";
  op.clean = "EDF";
  op.kind = OpKind::Prelevement;
  op.debit = D("100.00");
  op.key = "2026-10-03|PRLV SEPA EDF|100|";
  op.raw = {"03/10/2026", "PRLV \"SEPA\" EDF", ""};
  return op;
}

// With num empty, the key has the date, supplier and amount form, the same text that the
// InvoiceKey test expects for these inputs.
Invoice sample_invoice() {
  Invoice inv;
  inv.id = "f0";
  inv.row = 5;
  inv.num = "";
  inv.date = ymd(2026, 10, 2);
  inv.supplier = "Orange";
  inv.supplier_norm = "ORANGE";
  inv.amount = D("89.90");
  inv.key = "2026-10-02|ORANGE|89.9";
  return inv;
}

}  // namespace

TEST(Dates, FormatAndParse) {
  EXPECT_EQ(format_iso_date(ymd(2026, 10, 3)), "2026-10-03");
  EXPECT_EQ(format_iso_date(ymd(7, 1, 9)), "0007-01-09");
  // Years within 0 to 9999 are padded to four digits with no sign. Outside that range a sign is
  // added, so 12345 gives +12345 and -1 gives -0001.
  EXPECT_EQ(format_iso_date(ymd(12345, 1, 1)), "+12345-01-01");
  EXPECT_EQ(format_iso_date(ymd(-1, 1, 1)), "-0001-01-01");
  EXPECT_EQ(parse_iso_date("2024-02-29"), ymd(2024, 2, 29));
  EXPECT_EQ(parse_iso_date("0000-01-01"), ymd(0, 1, 1));
  // Parsing takes exactly four, two and two digits and then checks the calendar: 2023-02-29 has
  // the right shape but no such day exists. Spaces, a time part or a leading plus are refused, so
  // the signed years that format_iso_date writes do not all read back.
  for (const char* t : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024-04-31", "2024-2-01",
                        "20240101", " 2024-02-01", "2024-02-01 ", "2024/02/01", "2024-02-01T00:00", "", "+2024-02-01"})
    EXPECT_FALSE(parse_iso_date(t)) << t;
}

TEST(Dates, DaysBetween) {
  EXPECT_EQ(days_between(ymd(2026, 10, 3), ymd(2026, 10, 1)), 2);
  EXPECT_EQ(days_between(ymd(2026, 10, 1), ymd(2026, 10, 3)), -2);
  // The result is the first date minus the second. Here it is 2 because 29 February 2024 lies in
  // between.
  EXPECT_EQ(days_between(ymd(2024, 3, 1), ymd(2024, 2, 28)), 2);
  EXPECT_EQ(days_between(ymd(2027, 1, 1), ymd(2026, 1, 1)), 365);
}

TEST(Keys, AmountText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"12.50", "12.5"}, {"100.00", "100"}, {"0.05", "0.05"}, {"1234.56", "1234.56"},
               {"-45.20", "45.2"}, {"0.000", "0"},   {"10", "10"},     {"1e3", "1000"}};
  // Trailing zeros and the sign are dropped and exponents are expanded: -45.20 becomes 45.2 and
  // 1e3 becomes 1000. Amounts that differ only in sign therefore give the same text.
  for (const auto& c : cases) EXPECT_EQ(key_amount_text(D(c.in)), c.out) << c.in;
}

TEST(Keys, OperationKey) {
  const Date d = ymd(2026, 10, 3);
  EXPECT_EQ(operation_key(d, "CB CARREFOUR", D("12.50"), std::nullopt), "2026-10-03|CB CARREFOUR|12.5|");
  // Debit and credit each have their own slot, so a missing debit leaves an empty one. A credit of
  // 1200 ends in ||1200, while a debit of 1200 would end in |1200| and stay distinct.
  EXPECT_EQ(operation_key(d, "CB CARREFOUR", std::nullopt, D("1200.00")), "2026-10-03|CB CARREFOUR||1200");
  EXPECT_EQ(operation_key(d, "X", D("10"), D("5")), "2026-10-03|X|10|5");
  EXPECT_EQ(operation_key(d, "", std::nullopt, std::nullopt), "2026-10-03|||");
  // Scale must not reach the key, or the same operation read as 1.0 and then as 1.00 would count
  // as two.
  EXPECT_EQ(operation_key(d, "A", D("1.0"), std::nullopt), operation_key(d, "A", D("1.00"), std::nullopt));
}

TEST(Keys, InvoiceKey) {
  const Date d = ymd(2026, 10, 2);
  // When a number is present, the date, supplier and amount stay out of the key, and punctuation
  // in the number turns into spaces.
  EXPECT_EQ(invoice_key("FA-2026/0412", d, "ORANGE", D("89.90")), "N:FA 2026 0412");
  EXPECT_EQ(invoice_key("", d, "ORANGE", D("89.90")), "2026-10-02|ORANGE|89.9");
  EXPECT_EQ(invoice_key("", d, "", D("89.90")), "2026-10-02||89.9");
  EXPECT_EQ(invoice_key("-", d, "ORANGE", D("89.90")), "N:");
}

TEST(OpKindJson, ReadAndWrite) {
  // This list is kept by hand, so a new OpKind is covered only once it is added here.
  const OpKind all[] = {OpKind::Carte, OpKind::Prelevement, OpKind::Virement,
                        OpKind::Pret,  OpKind::Frais,       OpKind::Operation};
  for (OpKind k : all) {
    std::string text = to_json(k);
    EXPECT_EQ(text, "\"" + std::string(to_string(k)) + "\"");
    EXPECT_EQ(op_kind_deserialize(text), k);
  }
  EXPECT_EQ(op_kind_deserialize(" \t\"Prelevement\"\r\n"), OpKind::Prelevement);
  // A kind may also be an object whose single key is the name and whose value is null. The
  // refusals below show that the name is case-sensitive, and that a second key or a non-null value
  // is an error.
  EXPECT_EQ(op_kind_deserialize(R"({"Pret":null})"), OpKind::Pret);
  for (const char* t : {"\"prelevement\"", "Prelevement", "", "null", "1", "[\"Carte\"]", R"({"Pret":1})",
                        R"({"Pret":null,"Carte":null})", "{}", "\"Carte\" x", R"({"pret":null})"})
    EXPECT_THROW(op_kind_deserialize(t), json::Error) << t;
}

TEST(ReadJsonList, Cases) {
  using L = std::vector<std::string>;
  EXPECT_EQ(read_json_list(std::string("[]")), L{});
  EXPECT_EQ(read_json_list(std::string(" [\"a\", \"b\\n\"] ")), (L{"a", "b\n"}));
  // Lists of plain strings, as the store writes them, and their near misses.
  EXPECT_EQ(read_json_list(std::string("[\"\",\"a b\",\"\xC3\xA9\",\",\",\"]\",\"[\"]")), (L{"", "a b", "\xC3\xA9", ",", "]", "["}));
  EXPECT_EQ(read_json_list(std::string(R"(["a\"b","c\\","\u00e9"])")), (L{"a\"b", "c\\", "\xC3\xA9"}));
  // Refusal is an empty result, not an exception. Besides broken syntax and non-string items, the
  // list holds a raw tab inside a string, the byte FF, which UTF-8 never uses, and ED A0 80, an
  // encoded surrogate.
  for (const char* t : {"[\"a\",1]", "null", "", "\"a\"", "[\"a\"] x", "{}", "[[\"a\"]]", "[null]", "[\"a\",]", "[,\"a\"]",
                        "[\"a\"\"b\"]", "[\"a\"", "[\"a]", "[\"a\"]]", "[\"a\tb\"]", "[\"\xFF\"]", "[\"\xED\xA0\x80\"]", "[\"a\",\"]"})
    EXPECT_FALSE(read_json_list(std::string(t))) << t;
  EXPECT_FALSE(read_json_list(std::nullopt));
}

TEST(OperationJson, Write) {
  Operation op = sample_operation();
  // The debit 100.00 is written as the JSON number 100.0, whereas the key text uses 100.
  EXPECT_EQ(to_json(op),
            R"({"id":"o0","row":2,"date":"2026-10-03","label":"PRLV SEPA EDF","label_norm":"PRLV SEPA EDF",)"
            R"("clean":"EDF","kind":"Prelevement","debit":100.0,"credit":null,)"
            R"("key":"2026-10-03|PRLV SEPA EDF|100|","raw":["03/10/2026","PRLV \"SEPA\" EDF",""]})");
  op.debit.reset();
  op.credit = D("0.05");
  op.raw.clear();
  std::string text = to_json(op);
  EXPECT_NE(text.find(R"("debit":null,"credit":0.05,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("raw":[])"), std::string::npos) << text;
}

TEST(InvoiceJson, Write) {
  EXPECT_EQ(to_json(sample_invoice()),
            R"({"id":"f0","row":5,"num":"","date":"2026-10-02","supplier":"Orange","supplier_norm":"ORANGE",)"
            R"("amount":89.9,"key":"2026-10-02|ORANGE|89.9"})");
}

TEST(SampleValues, KeysInByteOrder) {
  std::string out = "{";
  bool first = true;
  // The caller writes the braces, and first tells the function whether a comma must precede its
  // field.
  serialize_sample_field(out, {sample_value(sample_operation()), sample_value(sample_invoice())}, first);
  out += '}';
  // Value trees are written with sorted keys, so clean comes first here, while to_json on the same
  // record starts with id.
  EXPECT_EQ(out,
            R"({"sample":[{"clean":"EDF","credit":null,"date":"2026-10-03","debit":100.0,"id":"o0",)"
            R"("key":"2026-10-03|PRLV SEPA EDF|100|","kind":"Prelevement","label":"PRLV SEPA EDF",)"
            R"("label_norm":"PRLV SEPA EDF","raw":["03/10/2026","PRLV \"SEPA\" EDF",""],"row":2},)"
            R"({"amount":89.9,"date":"2026-10-02","id":"f0","key":"2026-10-02|ORANGE|89.9","num":"","row":5,)"
            R"("supplier":"Orange","supplier_norm":"ORANGE"}]})");
}

TEST(SessionJson, WritesKeysInFieldOrder) {
  Session s;
  s.id = "exemple";
  s.title = "Octobre 2026";
  s.bank = "Crédit Agricole";
  s.createdAt = "2026-11-01T10:00:00.000Z";
  s.statementName = "releve.xlsx";
  s.invoicesName = "factures.csv";
  s.sample = true;
  s.headers = {"Date", "Libellé"};
  // Settings were never assigned, so the defaults appear. A missing period or mapping is written
  // as null instead of being left out, and the headers and mapping members appear as
  // statementHeaders and statementMapping.
  EXPECT_EQ(to_json(s),
            R"({"id":"exemple","title":"Octobre 2026","bank":"Crédit Agricole",)"
            R"("createdAt":"2026-11-01T10:00:00.000Z","statementName":"releve.xlsx","invoicesName":"factures.csv",)"
            R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true},"period":null,"sample":true,)"
            R"("statementHeaders":["Date","Libellé"],"statementMapping":null,"operations":[],"invoices":[]})");
  s.period = Period{ymd(2026, 10, 1), ymd(2026, 10, 31), "octobre 2026"};
  s.mapping = StatementMapping{3, 0, 1, std::nullopt, std::nullopt, 4};
  s.operations = {sample_operation()};
  s.invoices = {sample_invoice()};
  // The copy is taken after the period, mapping and both lists are filled, so the comparison below
  // fails if clone leaves one of them behind.
  Session copy = s.clone();
  EXPECT_EQ(to_json(copy),
            R"({"id":"exemple","title":"Octobre 2026","bank":"Crédit Agricole",)"
            R"("createdAt":"2026-11-01T10:00:00.000Z","statementName":"releve.xlsx","invoicesName":"factures.csv",)"
            R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true},)"
            R"("period":{"from":"2026-10-01","to":"2026-10-31","label":"octobre 2026"},"sample":true,)"
            R"("statementHeaders":["Date","Libellé"],)"
            R"("statementMapping":{"headerRow":3,"date":0,"label":1,"debit":null,"credit":null,"amount":4},)"
            R"("operations":[)" + to_json(sample_operation()) + R"(],"invoices":[)" + to_json(sample_invoice()) +
                "]}");
}
