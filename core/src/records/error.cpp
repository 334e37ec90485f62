// CoreError: the French display texts shown to the user, byte for byte.
#include "tallo/error.hpp"

#include <cerrno>
#include <cstring>

namespace tallo {
namespace {

// Puts a prefix naming the failing area before the payload. Two kinds differ: Detection returns
// the payload alone, so that payload has to read as a full message, and SharedLocked returns a
// fixed sentence and ignores the payload.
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
  // XSI flavour: only a zero return means that buf holds the text. On failure the number is
  // reported instead, so the errno value is not lost.
  if (rc == 0) return buf;
  return "Unknown error " + std::to_string(err);
}
// GNU flavour: the text is read through the returned pointer and the buffer argument is ignored,
// because this variant may return a static string and leave the buffer untouched. The return type
// of the platform's strerror_r selects the overload at compile time; the other one stays unused,
// hence maybe_unused.
[[maybe_unused]] std::string strerror_result(const char* msg, const char*, int err) {
  if (msg != nullptr) return msg;
  return "Unknown error " + std::to_string(err);
}

// The errors a user meets with files on a workstation or a network share,
// in French: the C library speaks the C locale's English, and the program
// never switches locale. Others keep the C library's own text.
const char* french_errno_text(int err) {
  // A null result tells describe_errno to fall back on the C library, so translating one more code
  // takes only one more case here.
  switch (err) {
    case ENOENT: return "fichier ou dossier introuvable";
    case EACCES: return "permission refus\u00e9e";
    case EPERM: return "op\u00e9ration non permise";
    case EISDIR: return "c'est un dossier, pas un fichier";
    case ENOTDIR: return "un \u00e9l\u00e9ment du chemin n'est pas un dossier";
    case ENOSPC: return "plus de place sur le disque";
    case EDQUOT: return "quota de disque d\u00e9pass\u00e9";
    case EROFS: return "disque en lecture seule";
    case EMFILE: return "trop de fichiers ouverts";
    case ENFILE: return "trop de fichiers ouverts sur le syst\u00e8me";
    case EFBIG: return "fichier trop volumineux";
    case ENAMETOOLONG: return "nom de fichier trop long";
    case ELOOP: return "trop de liens symboliques dans le chemin";
    case EIO: return "erreur d'entr\u00e9e-sortie sur le disque";
    case EBUSY: return "fichier ou p\u00e9riph\u00e9rique occup\u00e9";
    case ETXTBSY: return "fichier en cours d'utilisation";
    case EEXIST: return "le fichier existe d\u00e9j\u00e0";
    case ENOTEMPTY: return "le dossier n'est pas vide";
    case EXDEV: return "d\u00e9placement impossible d'un disque \u00e0 un autre";
    case ENOMEM: return "m\u00e9moire insuffisante";
    // On Linux EWOULDBLOCK has the same value as EAGAIN and gets this text too; a separate case
    // for it would be a duplicate label.
    case EAGAIN: return "ressource momentan\u00e9ment indisponible, r\u00e9essayez";
    case ETIMEDOUT: return "d\u00e9lai d'attente d\u00e9pass\u00e9";
    case ESTALE: return "fichier r\u00e9seau devenu inaccessible";
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH: return "partage r\u00e9seau injoignable";
    default: return nullptr;
  }
}

}  // namespace

// display_ is computed from kind_ and payload_, and members are initialised in declaration order,
// so the class must declare those two before it. For SharedLocked the payload is dropped, in line
// with its fixed text and with debug(), which prints none.
CoreError::CoreError(Kind kind, std::string payload)
    : kind_(kind),
      payload_(kind == Kind::SharedLocked ? std::string{} : std::move(payload)),
      display_(make_display(kind_, payload_)) {}

CoreError CoreError::io_write(std::string msg) {
  // Built before msg is moved from on the next line. The kind stays Io, so only the displayed
  // prefix sets this error apart from a failed read.
  std::string display = "\u00c9criture impossible : " + msg;
  return CoreError(Kind::Io, std::move(msg), std::move(display));
}

CoreError CoreError::io_refused(std::string msg) {
  // Shown bare, without any prefix; the copy has to be taken before msg is moved.
  std::string display = msg;
  return CoreError(Kind::Io, std::move(msg), std::move(display));
}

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
  if (const char* french = french_errno_text(err)) return french;
  char buf[256];
  buf[0] = '\0';
  // The overload returns a std::string, so the text is copied out before buf goes out of scope.
  return strerror_result(strerror_r(err, buf, sizeof buf), buf, err);
}

}  // namespace tallo
