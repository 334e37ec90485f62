#pragma once
// The error the core library tells the user: CoreError, whose what() is the
// French display text the command layer shows unchanged. Two narrower errors
// are put in words where they are caught: json::Error (json.hpp), JSON that
// did not read, which becomes a CoreError or a command argument's refusal,
// and files::ReplaceError (replace_file.hpp), a file that was not replaced.
#include <exception>
#include <string>
#include <string_view>

namespace tallo {

class CoreError : public std::exception {
 public:
  enum class Kind { Io, Excel, Csv, UnsupportedFormat, Detection, Db, Json, Xlsx, SharedLocked, NotFound };

  CoreError(Kind kind, std::string payload = {});

  static CoreError io(std::string msg) { return {Kind::Io, std::move(msg)}; }
  // A file that could not be written (created, filled, flushed or renamed):
  // of kind Io like a read failure, shown as "Écriture impossible : {}".
  static CoreError io_write(std::string msg);
  // A path refused for what it is, not for a failure to reach it (a shared
  // folder named relative to where the program runs, a link not followed):
  // of kind Io, shown as its text alone, which says the fault.
  static CoreError io_refused(std::string msg);
  static CoreError excel(std::string msg) { return {Kind::Excel, std::move(msg)}; }
  static CoreError csv(std::string msg) { return {Kind::Csv, std::move(msg)}; }
  static CoreError unsupported_format(std::string ext) { return {Kind::UnsupportedFormat, std::move(ext)}; }
  static CoreError detection(std::string msg) { return {Kind::Detection, std::move(msg)}; }
  static CoreError db(std::string msg) { return {Kind::Db, std::move(msg)}; }
  static CoreError json(std::string msg) { return {Kind::Json, std::move(msg)}; }
  static CoreError xlsx(std::string msg) { return {Kind::Xlsx, std::move(msg)}; }
  static CoreError shared_locked() { return {Kind::SharedLocked}; }
  static CoreError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  // French display text, e.g. "Fichier illisible : fichier ou dossier introuvable".
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // Variant name and payload, e.g. "Excel(aucune feuille)"; never shown to users.
  std::string debug() const;

 private:
  CoreError(Kind kind, std::string payload, std::string display)
      : kind_(kind), payload_(std::move(payload)), display_(std::move(display)) {}
  Kind kind_;
  std::string payload_;
  std::string display_;
};

// An errno value as the user reads it: the common file errors in French,
// any other as the C library describes it. Every OS error that reaches a
// CoreError text goes through here.
std::string describe_errno(int err);

}  // namespace tallo
