// CoreError: the French display texts shown to the user, byte for byte.
#include "tallo/error.hpp"

#include <cstring>

namespace tallo {
namespace {

std::string make_display(CoreError::Kind kind, const std::string& payload) {
  using K = CoreError::Kind;
  switch (kind) {
    case K::Io: return "Fichier illisible : " + payload;
    case K::Excel: return "Classeur Excel illisible : " + payload;
    case K::Csv: return "Fichier CSV illisible : " + payload;
    case K::UnsupportedFormat: return "Format de fichier non pris en charge : " + payload;
    case K::Detection: return payload;
    case K::Db: return "Base de donn\u00e9es : " + payload;
    case K::Json: return "Donn\u00e9es : " + payload;
    case K::Xlsx: return "Export Excel : " + payload;
    case K::SharedLocked:
      return "Dossier partag\u00e9 occup\u00e9 : un autre poste enregistre ses r\u00e8gles. "
             "R\u00e9essayez dans un instant.";
    case K::NotFound: return "Introuvable : " + payload;
  }
  return payload;  // unreachable: every kind is listed above
}

const char* kind_name(CoreError::Kind kind) {
  using K = CoreError::Kind;
  switch (kind) {
    case K::Io: return "Io";
    case K::Excel: return "Excel";
    case K::Csv: return "Csv";
    case K::UnsupportedFormat: return "UnsupportedFormat";
    case K::Detection: return "Detection";
    case K::Db: return "Db";
    case K::Json: return "Json";
    case K::Xlsx: return "Xlsx";
    case K::SharedLocked: return "SharedLocked";
    case K::NotFound: return "NotFound";
  }
  return "Unknown";
}

// strerror_r comes in two flavours: XSI (returns int, fills buf) and GNU
// (returns char*, which may or may not point into buf).
[[maybe_unused]] std::string strerror_result(int rc, const char* buf, int err) {
  if (rc == 0) return buf;
  return "Unknown error " + std::to_string(err);
}
[[maybe_unused]] std::string strerror_result(const char* msg, const char*, int err) {
  if (msg != nullptr) return msg;
  return "Unknown error " + std::to_string(err);
}

}  // namespace

CoreError::CoreError(Kind kind, std::string payload)
    : kind_(kind),
      payload_(kind == Kind::SharedLocked ? std::string{} : std::move(payload)),
      display_(make_display(kind_, payload_)) {}

std::string CoreError::debug() const {
  std::string out = kind_name(kind_);
  if (kind_ != Kind::SharedLocked) {
    out += '(';
    out += payload_;
    out += ')';
  }
  return out;
}

std::string describe_errno(int err) {
  char buf[256];
  buf[0] = '\0';
  return strerror_result(strerror_r(err, buf, sizeof buf), buf, err);
}

}  // namespace tallo
