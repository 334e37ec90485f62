// Bank of a statement and period of a file's dates.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "tallo/import.hpp"
#include "tallo/normalize.hpp"

namespace tallo::import {

const std::array<KnownBank, 12> KNOWN_BANKS = {{
    {"BNP", "BNP Paribas"},
    {"CIC", "CIC"},
    {"AMERICAN EXPRESS", "American Express"},
    {"AMEX", "American Express"},
    {"CREDIT AGRICOLE", "Crédit Agricole"},
    {"SOCIETE GENERALE", "Société Générale"},
    {"LCL", "LCL"},
    {"CREDIT MUTUEL", "Crédit Mutuel"},
    {"BANQUE POPULAIRE", "Banque Populaire"},
    {"CAISSE D EPARGNE", "Caisse d'Épargne"},
    {"QONTO", "Qonto"},
    {"SHINE", "Shine"},
}};

const std::array<std::string_view, 12> MONTH_NAMES = {
    "Janvier", "Février", "Mars",      "Avril",   "Mai",      "Juin",
    "Juillet", "Août",    "Septembre", "Octobre", "Novembre", "Décembre",
};

// Only the preamble is searched: bank name, account title and similar lines.
static constexpr size_t kBankSearchRows = 8;

std::string detect_bank(std::string_view file_name, const Rows& rows) {
  // Each cell adds one blank and its words, so words of adjacent cells meet
  // ("Crédit" | "Agricole") while an empty cell between them breaks the run.
  std::string text(1, ' ');
  text += normalize_text(file_name);
  for (size_t r = 0; r < std::min(rows.size(), kBankSearchRows); ++r)
    for (const Cell& c : rows[r]) {
      text.push_back(' ');
      text += normalize_text(cell_text(c));
    }
  text.push_back(' ');
  for (const KnownBank& bank : KNOWN_BANKS) {
    std::string needle(1, ' ');
    needle.append(bank.pattern).push_back(' ');
    if (text.find(needle) != std::string::npos) return std::string(bank.name);
  }
  return std::string(kDefaultBank);
}

std::optional<Period> period_of_dates(const std::vector<Date>& dates) {
  if (dates.empty()) return std::nullopt;
  Period p;
  p.from = *std::min_element(dates.begin(), dates.end());
  p.to = *std::max_element(dates.begin(), dates.end());
  std::map<std::pair<int, unsigned>, size_t> per_month;  // ascending: earliest month first
  // Dates come mostly in runs of one month: remember the last month's counter.
  std::pair<int, unsigned> last_month{0, 0};
  size_t* last_count = nullptr;
  for (const Date& d : dates) {
    std::pair<int, unsigned> month{static_cast<int>(d.year()), static_cast<unsigned>(d.month())};
    if (!last_count || month != last_month) {
      last_month = month;
      last_count = &per_month[month];
    }
    ++*last_count;
  }
  auto best = per_month.begin();
  for (auto it = per_month.begin(); it != per_month.end(); ++it)
    if (it->second > best->second) best = it;
  unsigned month = best->first.second;
  std::string_view name = month >= 1 && month <= 12 ? MONTH_NAMES[month - 1] : std::string_view{};
  p.label = std::string(name) + " " + std::to_string(best->first.first);
  return p;
}

}  // namespace tallo::import
