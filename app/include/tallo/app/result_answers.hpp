#pragma once
// The open session's results as answers (compact JSON appended to `out`).
#include <cstdint>
#include <string>

#include "tallo/app/state.hpp"

namespace tallo::app {

// Every result answered carries a serial and becomes the last one answered
// (AppState::answered). The serials are one count for every session, in the
// order the commands ran, so the larger of two serials is the newer result;
// with it goes the id of the session the result is for, which the page needs
// when another session was opened after the command was sent. Given the
// serial of the last one answered for the same session (`since`; 0 for none),
// a result is written as what changed since:
//   {"since": S, "serial": N, "sessionId": id, "results": [the results that
//    changed], "unpaid": [...], "taken": {the entries of the results that
//    changed}, "untaken": [the invoices no longer taken], "counts": {...}}
// otherwise whole: the Reconciliation's JSON form with "serial" and
// "sessionId" after "counts".
void write_result(std::string& out, AppState& state, const std::string& session_id, Reconciliation rec,
                  uint64_t since);
// The open session matched afresh (as current_result), written as write_result.
std::string current_result_answer(AppState& state, uint64_t since);
// Frees the result answered before the last one (see AnsweredResult).
void release_retired(AppState& state);
// Lets the last result answered go before another session is read: at
// 100 000 operations it is some 100 Mo, and the next answer is whole anyway.
void forget_answered(AppState& state);
void write_rules_update(std::string& out, AppState& state, RulesUpdate update, uint64_t since);

}  // namespace tallo::app
