// Session commands: previewing a file, creating, listing, opening and
// deleting sessions, and the built-in example session.
#include <filesystem>

#include "commands.hpp"
#include "tallo/app/ids.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/session_opening.hpp"
#include "tallo/error.hpp"
#include "tallo/import.hpp"
#include "tallo/import/read.hpp"
#include "tallo/path_text.hpp"
#include "tallo/stamp.hpp"
#include "tallo/utf8.hpp"
#include "files.hpp"

namespace tallo::app {

namespace {

std::string preview_json(const import::FilePreview& p) {
  std::string out;
  import::write_json(out, p);
  return out;
}

// The preview of the file at `path` as the page gets it: the path in the text
// form it hands back to create_session, the name as a person reads it.
std::string preview_json(import::FilePreview p, const std::string& path) {
  if (!utf8::is_valid(path)) {
    p.path = path_text::escape(path);
    p.fileName = display_file_name(path);
  }
  return preview_json(p);
}

// Title and period of a session: the month holding most operations.
std::optional<Period> period_of(const std::vector<Operation>& operations) {
  std::vector<Date> dates;
  dates.reserve(operations.size());
  for (const Operation& op : operations) dates.push_back(op.date);
  return import::period_of_dates(dates);
}


}  // namespace

std::string preview_file(AppState& state, const std::string& path, std::optional<FileKind> kind,
                         std::optional<StatementMapping> statement_mapping,
                         std::optional<InvoiceMapping> invoice_mapping) {
  const bool mapping_given = statement_mapping.has_value() || invoice_mapping.has_value();
  import::FilePreview first = import::preview(path, kind, std::move(statement_mapping), std::move(invoice_mapping));
  if (mapping_given) return preview_json(std::move(first), path);

  // No mapping asked for: a mapping remembered for the same header wins.
  return with_db(state, [&](store::Connection& c) {
    std::optional<Profile> profile = store::find_profile(c, first.fingerprint);
    if (!profile) return preview_json(std::move(first), path);
    std::optional<StatementMapping> sm;
    std::optional<InvoiceMapping> im;
    try {
      if (first.kind == FileKind::Invoices) {
        im = InvoiceMapping::deserialize(profile->mapping);
      } else {
        sm = StatementMapping::from_value(profile->mapping);
      }
    } catch (const std::exception&) {
      return preview_json(std::move(first), path);  // a stored mapping that no longer reads is simply not reused
    }
    return preview_json(import::preview(path, first.kind, std::move(sm), std::move(im)), path);
  });
}

namespace {

// The two files of a new session, read, and their records.
struct ImportedFiles {
  import::Rows statement_rows;
  import::Rows invoice_rows;
  std::vector<Operation> operations;
  std::vector<Invoice> invoices;
};

// Too large a file is refused once read, before its records are made (and a
// statement before the invoice list is even read); so is a file without one
// record. Nothing is stored yet.
ImportedFiles read_imported_files(const StatementSpec& statement, const InvoicesSpec& invoices) {
  ImportedFiles files;
  files.statement_rows = import::read_rows(statement.path);
  if (import::count_operations(files.statement_rows, statement.mapping) > kMaxSessionRecords)
    throw Rejection::untouched(kTooManyOperationsText);
  files.invoice_rows = import::read_rows(invoices.path);
  if (import::count_invoices(files.invoice_rows, invoices.mapping) > kMaxSessionRecords)
    throw Rejection::untouched(kTooManyInvoicesText);
  files.operations = import::parse_operations(files.statement_rows, statement.mapping);
  files.invoices = import::parse_invoices(files.invoice_rows, invoices.mapping);
  if (files.operations.empty()) throw Rejection::untouched(kNoOperationText);
  if (files.invoices.empty()) throw Rejection::untouched(kNoInvoiceText);
  return files;
}

// The new session made of the files' records, which it takes.
Session new_session(ImportedFiles& files, const StatementSpec& statement, const InvoicesSpec& invoices,
                    const Settings& settings) {
  Session session;
  session.period = period_of(files.operations);
  session.title = session.period ? session.period->label : std::string();
  session.statementName = display_file_name(statement.path);
  session.invoicesName = display_file_name(invoices.path);
  session.bank = import::detect_bank(session.statementName, files.statement_rows);
  session.id = new_id("s");
  session.createdAt = now_rfc3339();
  session.settings = settings;
  session.sample = false;
  session.headers = import::header_texts(files.statement_rows, statement.mapping.headerRow);
  session.mapping = statement.mapping;
  session.operations = std::move(files.operations);
  session.invoices = std::move(files.invoices);
  return session;
}

// The new session stored, with the settings it was made with and the files'
// column choices (one profile per file's header), then the shared folder
// synchronised when one is set.
void store_new_session(AppState& state, Session& session, const ImportedFiles& files,
                       const StatementSpec& statement, const InvoicesSpec& invoices) {
  with_db(state, [&](store::Connection& c) {
    // Another window or process on this data folder may have made the same
    // id in the same millisecond: the session then takes the next free one.
    session.id = store::insert_new_session(c, session);
    store::save_matching_settings(c, session.settings);
    // Each profile is stamped after the one it replaces.
    const std::string statement_fp = import::header_fingerprint(files.statement_rows, statement.mapping.headerRow);
    store::upsert_profile(c, Profile{statement_fp, session.bank, statement.mapping.to_value(),
                                     store::profile_change_stamp(c, statement_fp), false});
    const std::string invoices_fp = import::header_fingerprint(files.invoice_rows, invoices.mapping.headerRow);
    store::upsert_profile(c, Profile{invoices_fp, "Factures", invoices.mapping.serialize(),
                                     store::profile_change_stamp(c, invoices_fp), false});
    if (std::optional<std::string> folder = store::get_setting(c, "shared_folder")) {
      try {
        // Rules received from the folder mark every session's counts.
        sync_folder(state, c, *folder);
      } catch (const CoreError&) {
        // The new profiles reach the folder at the next synchronisation.
      }
    }
  });
}

}  // namespace

std::string create_session(AppState& state, const StatementSpec& statement, const InvoicesSpec& invoices,
                           const Settings& settings, Reply* reply) {
  forget_answered(state);
  forget_prepared(state);
  forget_read_ahead(state);
  Session session;
  {
    // The rows read (some 100 Mo for 100 000 lines) go before the session is
    // matched and answered.
    ImportedFiles files = read_imported_files(statement, invoices);
    session = new_session(files, statement, invoices, settings);
    store_new_session(state, session, files, statement, invoices);
  }
  return open_session_answer(state, std::move(session), reply);
}

std::string create_sample_session(AppState& state, Reply* reply) {
  forget_read_ahead(state);
  const import::Rows statement_rows = import::sample_statement_rows();
  const import::Rows invoice_rows = import::sample_invoice_rows();
  std::optional<StatementMapping> sm = import::detect_statement_mapping(statement_rows);
  if (!sm) throw Rejection::untouched(kSampleUnreadableText);
  std::optional<InvoiceMapping> im = import::detect_invoice_mapping(invoice_rows);
  if (!im) throw Rejection::untouched(kSampleUnreadableText);

  Session session;
  session.operations = import::parse_operations(statement_rows, *sm);
  session.period = period_of(session.operations);
  session.title = session.period ? session.period->label : std::string();
  session.id = "exemple";
  session.bank = "BNP Paribas";
  session.createdAt = now_rfc3339();
  session.statementName = "BNP_releve_octobre_2026.xlsx";
  session.invoicesName = "factures_achats_octobre.csv";
  session.settings = Settings::defaults();
  session.sample = true;
  session.headers = import::header_texts(statement_rows, sm->headerRow);
  session.mapping = sm;
  session.invoices = import::parse_invoices(invoice_rows, *im);

  with_db(state, [&](store::Connection& c) { store::save_session(c, session); });
  return open_session_answer(state, std::move(session), reply);
}

std::string list_sessions(AppState& state) {
  return with_db(state, [](store::Connection& c) {
    std::string out;
    store::write_json(out, store::list_sessions(c));
    return out;
  });
}

std::string open_session(AppState& state, const std::string& id, Reply* reply) {
  forget_answered(state);
  forget_prepared(state);
  OpeningRead read = with_db(state, [&](store::Connection& c) { return load_session_for_opening(state, c, id); });
  return open_session_answer(state, std::move(read.session), reply, std::move(read.json));
}

std::string delete_session(AppState& state, const std::string& id) {
  with_db(state, [&](store::Connection& c) { store::delete_session(c, id); });
  const bool was_open = with_current(state, [&](std::shared_ptr<const Session>& cur) {
    if (!cur || cur->id != id) return false;
    cur.reset();
    return true;
  });
  if (was_open) forget_prepared(state);
  return "null";
}

}  // namespace tallo::app
