// The matching run: its state, and its stages in their order (the user's
// decisions and the "none" rules, the one-to-one matches, grouped payments,
// then the tally), each in a source of its own.
#include "matcher/run_state.hpp"

namespace tallo::matcher {

namespace detail {

// own_scorer_ is declared before scorer, so it is initialised first and the reference can bind to
// it; swapping the two members would dereference an empty pointer.
RunState::RunState(const MatchInput& input)
    : in(input),
      own_scorer_(std::make_unique<Scorer>(input.operations, input.invoices, input.settings, input.rules)),
      scorer(*own_scorer_),
      window(window_text(input.settings)) {
  init();
}

// own_scorer_ stays empty here: the caller owns `prepared` and must keep it alive as long as this
// state.
RunState::RunState(const MatchInput& input, Scorer& prepared)
    : in(input), scorer(prepared), window(window_text(input.settings)) {
  init();
}

void RunState::init() {
  const auto& invs = in.invoices;
  id_class.resize(invs.size());
  // The keys are views into the input's ids, so nothing is copied.
  std::unordered_map<std::string_view, uint32_t> first_of_id;
  first_of_id.reserve(invs.size());
  for (size_t j = 0; j < invs.size(); ++j) {
    // try_emplace keeps the first index of a repeated id: ids A, B, A give classes 0, 1, 0.
    id_class[j] = first_of_id.try_emplace(invs[j].id, static_cast<uint32_t>(j)).first->second;
  }
  std::vector<uint32_t> last_of_class(invs.size(), 0);
  // Later indices overwrite earlier ones: with A, B, A, class 0 ends at 2, so id_target becomes 2,
  // 1, 2.
  for (size_t j = 0; j < invs.size(); ++j) last_of_class[id_class[j]] = static_cast<uint32_t>(j);
  id_target.resize(invs.size());
  for (size_t j = 0; j < invs.size(); ++j) id_target[j] = last_of_class[id_class[j]];
  class_taken.assign(invs.size(), 0);
  taken.reserve(invs.size());
  decided.assign(in.operations.size(), 0);
  slot_of.assign(in.operations.size(), 0);
  pair_first.assign(in.operations.size(), 0);
  for (size_t i = 0; i < in.operations.size(); ++i) {
    if (!in.operations[i].debit) continue;
    // Operations that are not debits keep slot 0, which belongs to the first debit, so set_result
    // must be called for debits only.
    slot_of[i] = static_cast<uint32_t>(debits.size());
    debits.push_back(i);
  }
  slots.resize(debits.size());
}

}  // namespace detail

namespace {

// The order matters: apply_manual fills `remaining`, which the one-to-one stage reads, and
// invoices taken by one stage are no longer free for the next.
Reconciliation run_stages(detail::RunState& st) {
  detail::apply_manual(st);
  detail::match_one_to_one(st);
  detail::find_grouped_payment(st);
  return detail::tally(st);
}

}  // namespace

Reconciliation run(const MatchInput& input, RunStats* stats) {
  detail::RunState st(input);
  Reconciliation rec = run_stages(st);
  if (stats) {
    *stats = st.stats;
    // The scorer keeps these two counts itself; they are set after the copy, which would overwrite
    // them.
    stats->pairs_scored = st.scorer.pairs_scored();
    stats->similarities = st.scorer.similarities();
  }
  return rec;
}

Reconciliation run(const MatchInput& input) { return run(input, nullptr); }

Prepared::Prepared() = default;
Prepared::~Prepared() = default;
Prepared::Prepared(Prepared&&) noexcept = default;
Prepared& Prepared::operator=(Prepared&&) noexcept = default;

Reconciliation run(const MatchInput& input, Prepared& prepared) {
  std::vector<detail::AliasRule> aliases = detail::prepare_alias_rules(input.rules);
  if (!prepared.scorer_ ||
      !prepared.scorer_->serves(input.operations, input.invoices, input.settings, aliases)) {
    // The old scorer goes first, so a constructor that throws leaves `prepared` empty rather than
    // holding one that does not serve this input.
    prepared.scorer_.reset();
    prepared.scorer_ = std::make_unique<detail::Scorer>(input.operations, input.invoices, input.settings,
                                                        std::move(aliases));
  }
  prepared.scorer_->new_run();
  try {
    detail::RunState st(input, *prepared.scorer_);
    return run_stages(st);
  } catch (...) {
    // A run cut short may leave its memo half made: the next starts afresh.
    prepared.scorer_.reset();
    throw;
  }
}

}  // namespace tallo::matcher
