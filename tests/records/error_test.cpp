// CoreError display texts, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tallo/error.hpp"

using tallo::CoreError;

namespace {

// Each CoreError factory is paired with the French sentence shown to users and the shorter debug
// form, and both are compared byte for byte. The sentence is a prefix chosen by the error followed
// by the payload, so the later tests vary one part at a time: fixed texts, empty payloads, kinds
// and copies. The last test covers describe_errno, whose result serves as the payload of a file
// error.
struct Row {
  CoreError error;
  const char* display;
  const char* debug;
};

}  // namespace

TEST(CoreError, DisplayTable) {
  // io, io_write and io_refused all print as Io(...) in the debug form and differ only in display:
  // a reading prefix, a writing prefix, or the payload alone. Changing one prefix must therefore
  // leave the debug column as it is.
  const Row rows[] = {
      {CoreError::io("No such file or directory"), "Fichier illisible : No such file or directory",
       "Io(No such file or directory)"},
      {CoreError::io_write("plus de place sur le disque"), "\u00c9criture impossible : plus de place sur le disque",
       "Io(plus de place sur le disque)"},
      {CoreError::io_refused("\u00ab lien \u00bb n'est pas suivi"), "\u00ab lien \u00bb n'est pas suivi",
       "Io(\u00ab lien \u00bb n'est pas suivi)"},
      {CoreError::excel("aucune feuille"), "Classeur Excel illisible : aucune feuille", "Excel(aucune feuille)"},
      {CoreError::csv("ligne 3"), "Fichier CSV illisible : ligne 3", "Csv(ligne 3)"},
      {CoreError::unsupported_format(".pdf"), "Format de fichier non pris en charge : .pdf",
       "UnsupportedFormat(.pdf)"},
      {CoreError::detection("Aucune colonne de date trouv\u00e9e."), "Aucune colonne de date trouv\u00e9e.",
       "Detection(Aucune colonne de date trouv\u00e9e.)"},
      {CoreError::db("database is locked"), "Base de donn\u00e9es : database is locked", "Db(database is locked)"},
      {CoreError::json("line 1 column 2"), "Donn\u00e9es : line 1 column 2", "Json(line 1 column 2)"},
      {CoreError::xlsx("disque plein"), "Export Excel : disque plein", "Xlsx(disque plein)"},
      {CoreError::shared_locked(),
       "Dossier partag\u00e9 occup\u00e9 : un autre poste enregistre ses r\u00e8gles. R\u00e9essayez dans un "
       "instant.",
       "SharedLocked"},
      {CoreError::not_found("dossier partag\u00e9 \\\\srv\\compta"),
       "Introuvable : dossier partag\u00e9 \\\\srv\\compta", "NotFound(dossier partag\u00e9 \\\\srv\\compta)"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.display(), r.display);
    // what() has to carry the same text as display(), because a handler that catches
    // std::exception sees nothing else.
    EXPECT_STREQ(r.error.what(), r.display);
    EXPECT_EQ(r.error.debug(), r.debug);
  }
}

TEST(CoreError, BytesOfTheFixedTexts) {
  // The accents are precomposed U+00E9 / U+00E8 and every blank is U+0020.
  const std::string locked = CoreError::shared_locked().display();
  // Size in bytes, not characters: 89 characters, four of which (three é and one è) take two bytes
  // in UTF-8, make 93.
  EXPECT_EQ(locked.size(), 93u);
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the bytes that do not match it
  // counts the characters.
  for (unsigned char c : locked) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 89u);
  EXPECT_EQ(locked.back(), '.');
  // The literal is cut after \xA9 because a hex escape takes in every hex digit that follows, and
  // the "e" of "essayez" would become part of it.
  EXPECT_EQ(locked,
            "Dossier partag\xC3\xA9 occup\xC3\xA9 : un autre poste enregistre ses r\xC3\xA8gles. "
            "R\xC3\xA9" "essayez dans un instant.");
  EXPECT_EQ(CoreError::db("x").display(), "Base de donn\xC3\xA9" "es : x");
  EXPECT_EQ(CoreError::json("x").display(), "Donn\xC3\xA9" "es : x");
  // U+00A0 is encoded C2 A0, while é ends in A9 and è in A8. A text containing à (C3 A0) would
  // trip this byte check, so it suits only this sentence.
  for (unsigned char c : locked) EXPECT_NE(c, 0xA0);  // no no-break space anywhere
}

// An empty payload still leaves the prefix with its colon and trailing blank; nothing is trimmed.
TEST(CoreError, EmptyPayloadKeepsThePrefix) {
  EXPECT_EQ(CoreError::not_found("").display(), "Introuvable : ");
  EXPECT_EQ(CoreError::io("").display(), "Fichier illisible : ");
  EXPECT_EQ(CoreError::io_write("").display(), "\u00c9criture impossible : ");
  EXPECT_EQ(CoreError::excel("").display(), "Classeur Excel illisible : ");
  EXPECT_EQ(CoreError::csv("").display(), "Fichier CSV illisible : ");
  EXPECT_EQ(CoreError::unsupported_format("").display(), "Format de fichier non pris en charge : ");
  EXPECT_EQ(CoreError::db("").display(), "Base de donn\u00e9es : ");
  EXPECT_EQ(CoreError::json("").display(), "Donn\u00e9es : ");
  EXPECT_EQ(CoreError::xlsx("").display(), "Export Excel : ");
  // Detection has no prefix, so an empty payload gives an empty text.
  EXPECT_EQ(CoreError::detection("").display(), "");
}

TEST(CoreError, DetectionIsTheTextAlone) {
  const std::string t = "Le fichier ne ressemble ni \u00e0 un relev\u00e9 ni \u00e0 une liste de factures.";
  EXPECT_EQ(CoreError::detection(t).display(), t);
}

TEST(CoreError, KindsAndPayloads) {
  CoreError e(CoreError::Kind::Excel, "aucune feuille");
  EXPECT_EQ(e.kind(), CoreError::Kind::Excel);
  EXPECT_EQ(e.payload(), "aucune feuille");
  EXPECT_EQ(CoreError::shared_locked().kind(), CoreError::Kind::SharedLocked);
  EXPECT_EQ(CoreError::shared_locked().payload(), "");
  // The SharedLocked sentence is fixed: a payload passed to the constructor does not show up in
  // it.
  EXPECT_EQ(CoreError(CoreError::Kind::SharedLocked, "ignored").display(), CoreError::shared_locked().display());
  // The payload argument may be omitted, which displays like an empty one.
  EXPECT_EQ(CoreError(CoreError::Kind::NotFound).display(), "Introuvable : ");
  EXPECT_EQ(CoreError::io_write("x").kind(), CoreError::Kind::Io);  // callers keyed on the kind see a file error
  EXPECT_EQ(CoreError::io_write("x").payload(), "x");
}

TEST(CoreError, IsAStdExceptionAndAPlainValue) {
  try {
    throw CoreError::json("fin inattendue");
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "Donn\u00e9es : fin inattendue");
  }
  // b is copied before a is overwritten, so a text shared between the two would show "b" in both.
  CoreError a = CoreError::xlsx("a");
  CoreError b = a;  // copies own their text
  a = CoreError::db("b");
  EXPECT_EQ(b.display(), "Export Excel : a");
  EXPECT_EQ(a.display(), "Base de donn\u00e9es : b");
}

// The errors users meet with files read in French; the rest keep the C
// library's text rather than a vague French one.
TEST(CoreError, DescribeErrno) {
  // The last two rows ask strerror for the expected text at run time, which keeps the test free of
  // the C library's wording. EHOSTUNREACH and ENOTCONN share one sentence on purpose of the table,
  // so the mapping cannot be reversed from text to code.
  const struct {
    int err;
    const char* text;
  } rows[] = {
      {ENOENT, "fichier ou dossier introuvable"},
      {EACCES, "permission refus\u00e9e"},
      {EPERM, "op\u00e9ration non permise"},
      {EISDIR, "c'est un dossier, pas un fichier"},
      {ENOTDIR, "un \u00e9l\u00e9ment du chemin n'est pas un dossier"},
      {ENOSPC, "plus de place sur le disque"},
      {EDQUOT, "quota de disque d\u00e9pass\u00e9"},
      {EROFS, "disque en lecture seule"},
      {EMFILE, "trop de fichiers ouverts"},
      {ENFILE, "trop de fichiers ouverts sur le syst\u00e8me"},
      {EFBIG, "fichier trop volumineux"},
      {ENAMETOOLONG, "nom de fichier trop long"},
      {ELOOP, "trop de liens symboliques dans le chemin"},
      {EIO, "erreur d'entr\u00e9e-sortie sur le disque"},
      {EBUSY, "fichier ou p\u00e9riph\u00e9rique occup\u00e9"},
      {ETXTBSY, "fichier en cours d'utilisation"},
      {EEXIST, "le fichier existe d\u00e9j\u00e0"},
      {ENOTEMPTY, "le dossier n'est pas vide"},
      {EXDEV, "d\u00e9placement impossible d'un disque \u00e0 un autre"},
      {ENOMEM, "m\u00e9moire insuffisante"},
      {EAGAIN, "ressource momentan\u00e9ment indisponible, r\u00e9essayez"},
      {ETIMEDOUT, "d\u00e9lai d'attente d\u00e9pass\u00e9"},
      {ESTALE, "fichier r\u00e9seau devenu inaccessible"},
      {EHOSTUNREACH, "partage r\u00e9seau injoignable"},
      {ENOTCONN, "partage r\u00e9seau injoignable"},
      // Rare ones: the C library's (English) text, never empty.
      {ENOEXEC, std::strerror(ENOEXEC)},
      {EPIPE, std::strerror(EPIPE)},
  };
  for (const auto& r : rows) EXPECT_EQ(tallo::describe_errno(r.err), r.text) << r.err;
  // On Linux the two names are one number, but POSIX lets them differ, and the user should read
  // the same advice either way.
  EXPECT_EQ(tallo::describe_errno(EWOULDBLOCK), tallo::describe_errno(EAGAIN));
  // A number that matches no known error, and 0, which means no error, still give some text, so a
  // message never ends right after its prefix.
  EXPECT_FALSE(tallo::describe_errno(123456).empty());
  EXPECT_FALSE(tallo::describe_errno(0).empty());
  EXPECT_EQ(CoreError::io(tallo::describe_errno(ENOENT)).display(),
            "Fichier illisible : fichier ou dossier introuvable");
}
