#pragma once
// Reading a command's arguments by key. Every reader throws ArgumentError
// naming the key; the dispatcher turns it into the invalid-arguments rejection
// before the command's body runs. File paths are the exception: one holding a
// NUL byte is refused with a French CoreError text, also before the body runs.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tallo/json.hpp"
#include "tallo/records.hpp"

namespace tallo::app {

struct ArgumentError {
  std::string key;
  std::string fault;  // short English description; never a JSON library's own text
};

class Args {
 public:
  Args(std::string_view command, const json::Node& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  // A file path: a text in the form of path_text.hpp, given back as the
  // path's bytes; refused with CoreError::Io when it holds a NUL byte that is
  // not an escape (the system calls would see only the part before it,
  // another file). The same holds for the paths of the two specs.
  std::string path(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<FileKind> optional_file_kind(std::string_view key) const;
  std::optional<StatementMapping> optional_statement_mapping(std::string_view key) const;
  std::optional<InvoiceMapping> optional_invoice_mapping(std::string_view key) const;
  StatementSpec statement_spec(std::string_view key) const;
  InvoicesSpec invoices_spec(std::string_view key) const;
  Settings settings(std::string_view key) const;
  std::optional<Decision> optional_decision(std::string_view key) const;
  RuleKind rule_kind(std::string_view key) const;
  // "since", the serial of the result the caller holds: 0 when absent or null.
  uint64_t since() const;
  View view(std::string_view key) const;

 private:
  // The value under `key` (the last one when the key is repeated), or nullptr.
  const json::Node* find(std::string_view key) const;
  const json::Node& required(std::string_view key) const;
  // nullptr when absent or null.
  const json::Node* optional(std::string_view key) const;
  template <class F>
  auto convert(std::string_view key, F&& f) const -> decltype(f());
  // none when absent or null, else read(node) converted like any value.
  template <class T, class F>
  std::optional<T> convert_optional(std::string_view key, F&& read) const;

  std::string_view command_;
  const json::Node& args_;
};

}  // namespace tallo::app
