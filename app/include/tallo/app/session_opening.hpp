#pragma once
// The opening of a session: the newest one read ahead, and its answer.
#include <string>

#include "tallo/app/state.hpp"

namespace tallo::app {

// Reads the newest stored session ahead of its opening (AppState::read_ahead).
// Takes `db`; never throws: a failure leaves the opening to read it and say why.
void read_newest_session_ahead(AppState& state) noexcept;
// Session `id` as stored, to be opened: the one read ahead, with its JSON
// form, when it is that one and its row is unchanged since; else read now,
// `json` empty. The caller holds `db`. Whatever was read ahead goes. Throws
// as store::load_session.
struct OpeningRead {
  Session session;
  std::string json;
};
OpeningRead load_session_for_opening(AppState& state, store::Connection& connection, const std::string& id);
// Lets go the session read ahead. Takes `db`.
void forget_read_ahead(AppState& state);
// Makes `session` the open one and answers its SessionView (session, result,
// rules). The session's half of the answer is written while it is matched;
// when `reply` takes members ahead, that half goes to it as soon as written
// (the page reads it meanwhile) and the answer leaves it out. When `reply`
// also takes members behind, the results' reasons are left out of the answer
// and sent after it, in parts ("reasons", from the index of a part's first
// result: a list of each result's reasons). `session_json`, when not empty,
// is the session's JSON form, already written.
std::string open_session_answer(AppState& state, Session session, Reply* reply = nullptr,
                                std::string session_json = {});

}  // namespace tallo::app
