#pragma once
// The bodies of the 23 commands. Each takes the state and its arguments,
// already read, and gives its answer as compact JSON text, or throws
// Rejection (a French text) or CoreError (its French display text).
#include <cstddef>
#include <optional>
#include <string>

#include "tallo/app/config.hpp"
#include "tallo/app/state.hpp"
#include "tallo/records.hpp"

namespace tallo::app {


inline constexpr std::string_view kNoOperationText = "Aucune opération lisible dans le relevé avec ces colonnes.";
inline constexpr std::string_view kNoInvoiceText = "Aucune facture lisible avec ces colonnes.";
// Operations, and invoices, one session may hold: far more than a year of a
// small business, and few enough that matching, storing and answering a
// session stays within seconds and a few hundred Mo.
inline constexpr size_t kMaxSessionRecords = 100'000;
inline constexpr std::string_view kTooManyOperationsText =
    "Le relevé compte plus de 100 000 opérations, au-delà de ce que Tallimo rapproche en une fois.";
inline constexpr std::string_view kTooManyInvoicesText =
    "La liste compte plus de 100 000 factures, au-delà de ce que Tallimo rapproche en une fois.";
inline constexpr std::string_view kSampleUnreadableText = "exemple illisible";
inline constexpr std::string_view kOperationNotFoundText = "opération introuvable";
inline constexpr std::string_view kInvoiceNotFoundText = "facture introuvable";
inline constexpr std::string_view kEmptyPatternText = "Indiquez le texte du libellé.";
inline constexpr std::string_view kNoSupplierText = "Indiquez le texte du libellé et le fournisseur.";
inline constexpr std::string_view kNoLetterPatternText =
    "Le texte du libellé doit contenir au moins une lettre ou un chiffre.";
inline constexpr std::string_view kUnknownPrefText = "réglage inconnu";
inline constexpr std::string_view kNoSharedFolderText = "Aucun dossier partagé choisi.";
// The refusals of a command pressed on a session that another opening has
// since replaced (see check_pressed_on in commands_decision.cpp), one per
// command, each saying what was not done.
inline constexpr std::string_view kOtherSessionOpenText =
    "Un autre rapprochement a été ouvert entre-temps : ces réglages ne lui ont pas été appliqués.";
inline constexpr std::string_view kOtherSessionDecisionText =
    "Un autre rapprochement a été ouvert entre-temps : cette décision n'a pas été enregistrée.";
inline constexpr std::string_view kOtherSessionCandidatesText =
    "Un autre rapprochement a été ouvert entre-temps : les rapprochements possibles de cette ligne n'ont pas été cherchés.";
inline constexpr std::string_view kOtherSessionExportText =
    "Un autre rapprochement a été ouvert entre-temps : le classeur Excel n'a pas été enregistré.";

// sessions
std::string preview_file(AppState& state, const std::string& path, std::optional<FileKind> kind,
                         std::optional<StatementMapping> statement_mapping,
                         std::optional<InvoiceMapping> invoice_mapping);
// The three that answer a SessionView send its session ahead through `reply`
// when it takes it so (open_session_answer).
std::string create_session(AppState& state, const StatementSpec& statement, const InvoicesSpec& invoices,
                           const Settings& settings, Reply* reply = nullptr);
std::string create_sample_session(AppState& state, Reply* reply = nullptr);
std::string list_sessions(AppState& state);
std::string open_session(AppState& state, const std::string& id, Reply* reply = nullptr);
std::string delete_session(AppState& state, const std::string& id);

// decisions, candidates, export
// `since`: the serial of the result the caller holds (0: none), see write_result.
// `session_id`, when given: the session the command was pressed on; refused,
// nothing read or changed, when it is not the open one (check_pressed_on).
// None given (a tallo-cmd line): the command acts on whichever is open.
std::string rerun(AppState& state, const Settings& settings, uint64_t since = 0,
                  const std::optional<std::string>& session_id = std::nullopt);
std::string set_decision(AppState& state, const std::string& op_key, const std::optional<Decision>& decision,
                         uint64_t since = 0, const std::optional<std::string>& session_id = std::nullopt);
std::string clear_decisions(AppState& state);
std::string candidates_operation(AppState& state, const std::string& op_id,
                                 const std::optional<std::string>& session_id = std::nullopt);
std::string candidates_invoice(AppState& state, const std::string& invoice_id,
                               const std::optional<std::string>& session_id = std::nullopt);
std::string export_xlsx(AppState& state, const std::string& path,
                        const std::optional<std::string>& session_id = std::nullopt);

// rules, views, preferences
std::string app_info(AppState& state);
std::string add_rule(AppState& state, RuleKind kind, const std::string& pattern,
                     const std::optional<std::string>& supplier, uint64_t since = 0);
std::string delete_rule(AppState& state, const std::string& id, uint64_t since = 0);
std::string list_views(AppState& state);
std::string save_view(AppState& state, View view);
std::string delete_view(AppState& state, const std::string& id);
std::string set_pref(AppState& state, const std::string& key, const std::string& value);

// shared folder and rules files
std::string set_shared_folder(AppState& state, const std::optional<std::string>& path);
std::string sync_shared(AppState& state);
std::string export_rules(AppState& state, const std::string& path);
std::string import_rules(AppState& state, const std::string& path);

}  // namespace tallo::app
