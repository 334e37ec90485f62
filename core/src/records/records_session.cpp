// Dates, keys, OpKind, Operation, Invoice and Session.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "tallo/normalize.hpp"
#include "tallo/records.hpp"
#include "tallo/utf8.hpp"

namespace tallo {

// ---------------------------------------------------------------- dates

std::string format_iso_date(Date d) {
  // "%Y": four digits, zero-padded; years outside 0..9999 carry a sign.
  int y = static_cast<int>(d.year());
  unsigned m = static_cast<unsigned>(d.month()), day = static_cast<unsigned>(d.day());
  std::string out;
  // Sixteen characters hold any 32-bit unsigned year, which needs at most ten digits, so to_chars
  // has room.
  char buf[16];
  // Year 12345 gives "+12345-01-02" and year -5 gives "-0005-01-02": the sign comes before the
  // padding.
  if (y < 0 || y > 9999) out += y < 0 ? '-' : '+';
  // Widened to 64 bits before the minus, because negating the smallest int would overflow.
  unsigned ay = static_cast<unsigned>(y < 0 ? -static_cast<int64_t>(y) : y);
  auto r = std::to_chars(buf, buf + sizeof buf, ay);
  // Pads by what is missing from four digits: year 87 has two, so two zeros make "0087". The min
  // keeps the count at zero for five digits or more, where the subtraction would otherwise go
  // negative and become a huge size.
  out.append(static_cast<size_t>(4 - std::min<ptrdiff_t>(4, r.ptr - buf)), '0');
  out.append(buf, r.ptr);
  out += '-';
  out += static_cast<char>('0' + m / 10 % 10);
  out += static_cast<char>('0' + m % 10);
  out += '-';
  out += static_cast<char>('0' + day / 10 % 10);
  out += static_cast<char>('0' + day % 10);
  return out;
}

// Takes exactly ten bytes, YYYY-MM-DD, with no blanks and no sign, so the signed years
// format_iso_date can write are refused. The length test comes first, so that the fixed positions
// read after it exist.
std::optional<Date> parse_iso_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  // Every position num will read is tested here, since num subtracts '0' without looking at the
  // character.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  const auto num = [&](size_t from, size_t len) {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  Date d{std::chrono::year{num(0, 4)}, std::chrono::month{static_cast<unsigned>(num(5, 2))},
         std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  // The digits may still name no real day: 2023-02-29 and 2024-13-01 both get this far and are
  // refused here, while 2024-02-29 passes.
  if (!d.ok()) return std::nullopt;
  return d;
}

// Counts through day numbers, so month lengths and leap years are included: from 2024-02-28 to
// 2024-03-01 is 2 days. The result is negative when the first argument is the earlier date.
int64_t days_between(Date later, Date earlier) {
  return static_cast<int64_t>((std::chrono::sys_days(later) - std::chrono::sys_days(earlier)).count());
}

void write_date(std::string& out, Date d) { json::write_string(out, format_iso_date(d)); }

// ---------------------------------------------------------------- OpKind

namespace {

// Serves both directions, name to kind and kind to name, so a new kind needs one entry here. The
// error text in op_kind_from_name lists the names separately and must follow.
constexpr std::array<std::pair<std::string_view, OpKind>, 6> kOpKinds{{
    {"Carte", OpKind::Carte},
    {"Prelevement", OpKind::Prelevement},
    {"Virement", OpKind::Virement},
    {"Pret", OpKind::Pret},
    {"Frais", OpKind::Frais},
    {"Operation", OpKind::Operation},
}};

OpKind op_kind_from_name(std::string_view name) {
  for (const auto& [n, k] : kOpKinds)
    if (n == name) return k;
  throw json::Error("unknown variant `" + std::string(name.substr(0, 60)) +
                    "`, expected one of `Carte`, `Prelevement`, `Virement`, `Pret`, `Frais`, `Operation`");
}

}  // namespace

std::string_view to_string(OpKind k) {
  for (const auto& [n, kind] : kOpKinds)
    if (kind == k) return n;
  // Reached only for a kind that is not in the table.
  return "Operation";
}

// The text is JSON, so a bare Carte is not enough: it takes "Carte" with its quotes, or
// {"Carte":null}. An object with several members, or with a value other than null, is refused.
OpKind op_kind_deserialize(std::string_view text) {
  json::Node n = json::parse(text);
  if (n.is_string()) return op_kind_from_name(n.text);
  if (n.is_object()) {
    if (n.members.size() != 1) throw json::Error("invalid type: map, expected a single variant name of OpKind");
    const auto& [name, value] = n.members.front();
    OpKind k = op_kind_from_name(name);
    if (!value.is_null())
      throw json::Error(std::string("invalid type: ") + json::type_name(value) + ", expected unit variant");
    return k;
  }
  throw json::Error(std::string("invalid type: ") + json::type_name(n) + ", expected OpKind");
}

void write_json(std::string& out, OpKind k) { json::write_string(out, to_string(k)); }

// ---------------------------------------------------------------- keys

std::string key_amount_text(const Decimal& d) { return d.abs().normalized().to_string(); }

// All three bars are written even when an amount is absent, so a debit and a credit of the same
// sum differ: "2024-01-05|CAFE|12|" against "2024-01-05|CAFE||12". The amounts lose their sign.
// Two operations with the same date, label and amounts get the same key, so the key alone does not
// tell them apart.
std::string operation_key(Date date, std::string_view label_norm, const std::optional<Decimal>& debit,
                          const std::optional<Decimal>& credit) {
  std::string key = format_iso_date(date);
  key += '|';
  key += label_norm;
  key += '|';
  if (debit) key += key_amount_text(*debit);
  key += '|';
  if (credit) key += key_amount_text(*credit);
  return key;
}

std::string invoice_key(std::string_view num, Date date, std::string_view supplier_norm, const Decimal& amount) {
  // A number, when there is one, decides the key alone; date, supplier and amount are then
  // ignored. "fa-12/b" gives "N:FA 12 B", the same as "FA 12 B". The "N:" prefix keeps these keys
  // apart from the others, which start with a date.
  if (!num.empty()) return "N:" + normalize_text(num);
  std::string key = format_iso_date(date);
  key += '|';
  // The supplier text is used as given and not normalised here, so the caller has to pass the same
  // form each time to get the same key.
  key += supplier_norm;
  key += '|';
  key += key_amount_text(amount);
  return key;
}

// ---------------------------------------------------------------- writers

namespace {

// null stands for an absent amount, which is not the same as a zero.
void write_optional_decimal(std::string& out, const std::optional<Decimal>& d) {
  if (d)
    json::write_decimal(out, *d);
  else
    out += "null";
}

void write_u64(std::string& out, uint64_t v) { out += std::to_string(v); }

void write_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, list[i]);
  }
  out += ']';
}

// Sample values are generic JSON trees, so the decimal becomes a double here; the direct writers
// use write_decimal instead.
json::Value decimal_value(const Decimal& d) { return json::Value(d.to_double()); }

}  // namespace

// sample_value(const Operation&) builds the same members under the same names, so a change to one
// calls for the same change in the other. The invoice pair below works the same way.
void write_json(std::string& out, const Operation& op) {
  bool first = true;
  out += '{';
  json::write_key(out, "id", first);
  json::write_string(out, op.id);
  json::write_key(out, "row", first);
  write_u64(out, op.row);
  json::write_key(out, "date", first);
  write_date(out, op.date);
  json::write_key(out, "label", first);
  json::write_string(out, op.label);
  json::write_key(out, "label_norm", first);
  json::write_string(out, op.label_norm);
  json::write_key(out, "clean", first);
  json::write_string(out, op.clean);
  json::write_key(out, "kind", first);
  write_json(out, op.kind);
  json::write_key(out, "debit", first);
  write_optional_decimal(out, op.debit);
  json::write_key(out, "credit", first);
  write_optional_decimal(out, op.credit);
  json::write_key(out, "key", first);
  json::write_string(out, op.key);
  json::write_key(out, "raw", first);
  write_string_list(out, op.raw);
  out += '}';
}

void write_json(std::string& out, const Invoice& inv) {
  bool first = true;
  out += '{';
  json::write_key(out, "id", first);
  json::write_string(out, inv.id);
  json::write_key(out, "row", first);
  write_u64(out, inv.row);
  json::write_key(out, "num", first);
  json::write_string(out, inv.num);
  json::write_key(out, "date", first);
  write_date(out, inv.date);
  json::write_key(out, "supplier", first);
  json::write_string(out, inv.supplier);
  json::write_key(out, "supplier_norm", first);
  json::write_string(out, inv.supplier_norm);
  json::write_key(out, "amount", first);
  json::write_decimal(out, inv.amount);
  json::write_key(out, "key", first);
  json::write_string(out, inv.key);
  out += '}';
}

// Adds one member to an object the caller opened and will close; first is shared so that the comma
// before the key comes out right.
void serialize_operations_field(std::string& out, const std::vector<Operation>& ops, bool& first) {
  json::write_key(out, "operations", first);
  out += '[';
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    write_json(out, ops[i]);
  }
  out += ']';
}

void serialize_invoices_field(std::string& out, const std::vector<Invoice>& invs, bool& first) {
  json::write_key(out, "invoices", first);
  out += '[';
  for (size_t i = 0; i < invs.size(); ++i) {
    if (i) out += ',';
    write_json(out, invs[i]);
  }
  out += ']';
}

json::Value sample_value(const Operation& op) {
  json::Value v = json::Value::object();
  v["id"] = op.id;
  // The cast picks the JSON type: the row is stored as an unsigned integer.
  v["row"] = static_cast<json::Value::number_unsigned_t>(op.row);
  v["date"] = format_iso_date(op.date);
  v["label"] = op.label;
  v["label_norm"] = op.label_norm;
  v["clean"] = op.clean;
  v["kind"] = std::string(to_string(op.kind));
  // An absent amount is stored as an explicit null, so the member is there in every sample, as in
  // write_json.
  v["debit"] = op.debit ? decimal_value(*op.debit) : json::Value(nullptr);
  v["credit"] = op.credit ? decimal_value(*op.credit) : json::Value(nullptr);
  v["key"] = op.key;
  // Created as an array from the start, so an operation with no cells gives [] and not null.
  json::Value raw = json::Value::array();
  for (const auto& cell : op.raw) raw.push_back(cell);
  v["raw"] = std::move(raw);
  return v;
}

json::Value sample_value(const Invoice& inv) {
  json::Value v = json::Value::object();
  v["id"] = inv.id;
  v["row"] = static_cast<json::Value::number_unsigned_t>(inv.row);
  v["num"] = inv.num;
  v["date"] = format_iso_date(inv.date);
  v["supplier"] = inv.supplier;
  v["supplier_norm"] = inv.supplier_norm;
  v["amount"] = decimal_value(inv.amount);
  v["key"] = inv.key;
  return v;
}

// An array of prepared values, usually from sample_value. Session writes a boolean under this same
// key, so the two do not belong in one object.
void serialize_sample_field(std::string& out, const std::vector<json::Value>& sample, bool& first) {
  json::write_key(out, "sample", first);
  out += '[';
  for (size_t i = 0; i < sample.size(); ++i) {
    if (i) out += ',';
    json::write_value(out, sample[i]);
  }
  out += ']';
}

namespace {

// A list of plain strings, as the store writes a statement line's cells:
// each between quotes, with no escape and no control character in it, the
// whole valid UTF-8. The JSON reader would give these very bytes; read as
// they stand, without its tree, since an opening reads one such list per
// operation. nullopt for anything else, which the JSON reader then reads.
std::optional<std::vector<std::string>> read_plain_list(std::string_view t) {
  // The size test keeps a lone "[" from being looked at as both ends. Blanks around the brackets
  // also lead to nullopt, and so to the JSON reader.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']' || !utf8::is_valid(t)) return std::nullopt;
  std::vector<std::string> list;
  const size_t end = t.size() - 1;  // the closing bracket
  size_t i = 1;
  if (i == end) return list;
  for (;;) {
    // At each turn i must stand on an opening quote. After a trailing comma, as in ["a",], it
    // stands on the closing bracket instead, which is refused here without reading past the end.
    if (t[i] != '"') return std::nullopt;
    const size_t start = ++i;
    while (i < end && t[i] != '"') {
      // Read as unsigned, because where char is signed the bytes of accented letters would be
      // negative and pass for control characters. Going byte by byte is enough: in valid UTF-8 a
      // quote or backslash byte is never part of a longer character.
      const auto c = static_cast<unsigned char>(t[i]);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++i;
    }
    // The closing bracket was reached with the string still open, as in ["a].
    if (i == end) return std::nullopt;
    list.emplace_back(t.substr(start, i - start));
    // Steps over the closing quote. In ["a","b"] the bracket is at 8: after "a" i is 4, a comma,
    // and the next string starts at 5; after "b" i is 8 and the list is complete.
    if (++i == end) return list;
    if (t[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

// Absent text, broken JSON, something other than an array and an array with a non-string item all
// give nullopt, with no way to tell which. An empty array gives an empty list, so callers must
// test the optional and not only the size.
std::optional<std::vector<std::string>> read_json_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto plain = read_plain_list(*text)) return plain;
  try {
    json::Node n = json::parse(*text);
    if (!n.is_array()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(n.items.size());
    for (auto& item : n.items) {
      // One item of another type discards the whole list; a partial one would shift the cells that
      // follow.
      if (!item.is_string()) return std::nullopt;
      // The text can be moved out because the tree is local and dropped on return.
      list.push_back(std::move(item.text));
    }
    return list;
  } catch (const json::Error&) {
    // Only JSON errors are turned into nullopt; other exceptions, such as running out of memory,
    // go on to the caller.
    return std::nullopt;
  }
}

void write_json(std::string& out, const Session& s) {
  bool first = true;
  out += '{';
  json::write_key(out, "id", first);
  json::write_string(out, s.id);
  json::write_key(out, "title", first);
  json::write_string(out, s.title);
  json::write_key(out, "bank", first);
  json::write_string(out, s.bank);
  json::write_key(out, "createdAt", first);
  json::write_string(out, s.createdAt);
  json::write_key(out, "statementName", first);
  json::write_string(out, s.statementName);
  json::write_key(out, "invoicesName", first);
  json::write_string(out, s.invoicesName);
  // The field helpers called here and below write their own key, so they take the same first flag
  // as write_key.
  write_settings_field(out, s.settings, first);
  write_period_field(out, s.period, first);
  json::write_key(out, "sample", first);
  json::write_bool(out, s.sample);
  // The member names differ from the fields here: headers is written as "statementHeaders".
  json::write_key(out, "statementHeaders", first);
  write_string_list(out, s.headers);
  write_statement_mapping_field(out, s.mapping, first);
  serialize_operations_field(out, s.operations, first);
  serialize_invoices_field(out, s.invoices, first);
  out += '}';
}

}  // namespace tallo
