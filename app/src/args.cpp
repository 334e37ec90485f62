/*
 * Turns a command's JSON arguments into typed values, one key at a time. A reader first looks its
 * key up through required, which refuses an absent key, or optional, which treats null as absent.
 * It then runs the JSON conversion inside convert, so a failure there surfaces as an ArgumentError
 * carrying that key. File paths take one more step, file_path, after the conversion.
 */
#include "args.hpp"

#include <exception>

#include "tallo/app/dispatch.hpp"
#include "tallo/error.hpp"
#include "tallo/path_text.hpp"

namespace tallo::app {

const json::Node* Args::find(std::string_view key) const {
  try {
    return json::find_member(args_, key);
  } catch (const json::Error& e) {
    throw ArgumentError{std::string(key), e.what()};
  }
}

const json::Node& Args::required(std::string_view key) const {
  const json::Node* n = find(key);
  // Only an absent key is refused here; a null value is returned and left to the reader's
  // conversion.
  if (n == nullptr) throw ArgumentError{std::string(key), missing_key_fault(command_, key)};
  return *n;
}

const json::Node* Args::optional(std::string_view key) const {
  const json::Node* n = find(key);
  return (n == nullptr || n->is_null()) ? nullptr : n;
}

template <class F>
auto Args::convert(std::string_view key, F&& f) const -> decltype(f()) {
  try {
    return f();
  } catch (const json::Error& e) {
    throw ArgumentError{std::string(key), e.what()};
  } catch (const ArgumentError&) {
    // An ArgumentError thrown inside f passes through with its own key and fault.
    throw;
  } catch (const std::exception&) {
    // Whatever a generic JSON conversion throws stays out of the page.
    throw ArgumentError{std::string(key), "invalid value"};
  }
}

template <class T, class F>
std::optional<T> Args::convert_optional(std::string_view key, F&& read) const {
  const json::Node* n = optional(key);
  if (n == nullptr) return std::nullopt;
  // The lambda wraps the value in an optional so that convert's deduced return type matches this
  // function's; read runs only on a non-null node.
  return convert(key, [&] { return std::optional<T>(read(*n)); });
}

std::string Args::text(std::string_view key) const {
  const json::Node& n = required(key);
  return convert(key, [&] { return json::read_string(n, key); });
}

namespace {

// The path a text names (path_text.hpp: bytes that are not UTF-8 come
// escaped). Any other NUL is refused: the system calls would see only the
// part before it, another file.
std::string file_path(std::string_view text) {
  std::optional<std::string> raw = path_text::unescape(text);
  if (!raw) throw CoreError::io("le chemin du fichier contient un caract\u00e8re nul");
  return std::move(*raw);
}

}  // namespace

std::string Args::path(std::string_view key) const {
  // text() has already left convert when file_path runs, so the CoreError for a NUL goes out with
  // its French text instead of passing convert's handlers.
  return file_path(text(key));
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  return convert_optional<std::string>(key, [&](const json::Node& n) { return json::read_string(n, key); });
}

std::optional<FileKind> Args::optional_file_kind(std::string_view key) const {
  return convert_optional<FileKind>(key, [](const json::Node& n) { return file_kind_from_value(json::to_value(n)); });
}

std::optional<StatementMapping> Args::optional_statement_mapping(std::string_view key) const {
  return convert_optional<StatementMapping>(key, StatementMapping::from_node);
}

std::optional<InvoiceMapping> Args::optional_invoice_mapping(std::string_view key) const {
  return convert_optional<InvoiceMapping>(key, InvoiceMapping::from_node);
}

StatementSpec Args::statement_spec(std::string_view key) const {
  const json::Node& n = required(key);
  StatementSpec statement = convert(key, [&] { return StatementSpec::from_node(n); });
  // Done outside convert, as in path(): the spec leaves here holding the path's raw bytes, no
  // longer the escaped text.
  statement.path = file_path(statement.path);
  return statement;
}

InvoicesSpec Args::invoices_spec(std::string_view key) const {
  const json::Node& n = required(key);
  InvoicesSpec invoices = convert(key, [&] { return InvoicesSpec::from_node(n); });
  invoices.path = file_path(invoices.path);
  return invoices;
}

Settings Args::settings(std::string_view key) const {
  const json::Node& n = required(key);
  return convert(key, [&] { return Settings::from_node(n); });
}

std::optional<Decision> Args::optional_decision(std::string_view key) const {
  return convert_optional<Decision>(key, Decision::from_node);
}

uint64_t Args::since() const {
  // Absent or null gives 0, and 12 gives 12; a value that read_u64 throws on becomes an
  // ArgumentError for "since", not 0.
  return convert_optional<uint64_t>("since", [](const json::Node& n) { return json::read_u64(n, "since"); }).value_or(0);
}

RuleKind Args::rule_kind(std::string_view key) const {
  const json::Node& n = required(key);
  return convert(key, [&] { return rule_kind_from_node(n); });
}

View Args::view(std::string_view key) const {
  const json::Node& n = required(key);
  return convert(key, [&] { return View::from_node(n); });
}

}  // namespace tallo::app
