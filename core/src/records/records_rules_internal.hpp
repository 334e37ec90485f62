#pragma once
// What the rules' source shares with the shared rules document's: one JSON
// object written compactly or indented, and the rule, view and profile
// writers built on it.
#include <cstddef>
#include <string>
#include <string_view>

#include "tallo/records.hpp"

namespace tallo::detail {

// Writes one object compactly or in the indented layout of the shared rules file.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int level, bool pretty) : out_(out), level_(level), pretty_(pretty) { out_ += '{'; }
  // Separator, key and colon; returns the output for the value.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<size_t>(level_ + 1) * 2, ' ');
    }
    json::write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    return out_;
  }
  int child_level() const { return level_ + 1; }
  bool pretty() const { return pretty_; }
  void end() {
    if (pretty_ && !first_) {
      out_ += '\n';
      out_.append(static_cast<size_t>(level_) * 2, ' ');
    }
    out_ += '}';
  }

 private:
  std::string& out_;
  int level_;
  bool pretty_;
  bool first_ = true;
};

void write_rule(std::string& out, const Rule& r, int level, bool pretty);
void write_view(std::string& out, const View& v, int level, bool pretty);
void write_profile(std::string& out, const Profile& p, int level, bool pretty);

}  // namespace tallo::detail
