#pragma once
// Owner of everything a MatchInput borrows, for the matcher tests and the
// benchmarks.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tallo/matcher.hpp"
#include "tallo/records.hpp"

namespace tallo::test {

struct MatchData {
  std::vector<Operation> ops;
  std::vector<Invoice> invs;
  Settings settings;
  std::vector<Rule> rules;
  std::map<std::string, Decision> decisions;

  matcher::MatchInput input() const { return {ops, invs, settings, rules, decisions}; }
  Reconciliation run() const { return matcher::run(input()); }
  void link(const Operation& op, std::vector<std::string> invoice_keys) {
    decisions[op.key] = Decision{Decision::Type::Link, std::move(invoice_keys)};
  }
};

}  // namespace tallo::test
