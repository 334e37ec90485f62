// clean_label and classify_kind.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tallo/label.hpp"
#include "tallo/normalize.hpp"
#include "tallo/unicode_text.hpp"

using namespace tallo;

TEST(CleanLabel, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      // Card payments: prefix and "dd/mm" date go only with a slash at byte 19.
      {"FACTURE CARTE DU 021026 FNAC PARIS", "FACTURE CARTE DU 021026 FNAC PARIS"},
      {"FACTURE  CARTE DU 02/10 X", "FACTURE CARTE DU 02/10 X"},
      {"FACTURE CARTE DU 02/10 FNAC PARIS 12", "FNAC PARIS 12"},
      {"facture carte du 02/10 fnac", "fnac"},
      {"  FACTURE CARTE DU 02/10    FNAC\u00a0\u00a0PARIS  ", "FNAC PARIS"},
      {"FACTURE CARTE DU 02/10", "FACTURE CARTE DU 02/10"},  // nothing left: the label
      {"FACTURE CARTE DU 02/1", "FACTURE CARTE DU 02/1"},    // shorter than 22 bytes
      {"FACTURE CARTE DU 02/10FNAC", "FNAC"},
      // The 22nd byte ends inside "é" (2 bytes): nothing left, the label stays.
      {"FACTURE CARTE DU 02/1\u00e9 FNAC", "FACTURE CARTE DU 02/1\u00e9 FNAC"},
      // ... or inside the upper-case form "FI" of one character.
      {"FACTURE CARTE DU 02/1\uFB01 FNAC", "FACTURE CARTE DU 02/1\uFB01 FNAC"},
      // "ß" upper-cases to two bytes "SS": the date part ends on a boundary.
      {"FACTURE CARTE DU 02/\u00df FNAC", "FNAC"},
      // Direct debits and their tails.
      {"PRLV SEPA TELECOM OUEST SA ECH/021026 ID EMETTEUR/FR12ZZZ MDT/123", "TELECOM OUEST SA"},
      {"PRLV SEPA", "PRLV SEPA"},
      {"prlv sepa Free Mobile", "Free Mobile"},
      {"PRLV SEPA X mdt/123", "X"},
      {"PRLV SEPAURSSAF", "URSSAF"},
      {"PRLV SEPA EDF /MOTIF facture", "EDF"},
      // The prefix ends inside the upper-case form "A\u02be" of U+1E9A: that
      // character goes with the prefix.
      {"PRLV SEP\u1e9a Orange", "Orange"},
      {"PRLV SEPA ECH/01", "ECH/01"},  // a marker needs its leading blank, trimmed here
      // Transfers: prefix, slashes, one lead.
      {"VIR SEPA EMIS / A ATELIER NORD SARL /MOTIF FACTURE 12", "ATELIER NORD SARL"},
      {"VIREMENT SEPA RECU /DE CLIENT X", "CLIENT X"},
      {"VIR SEPA RECU ADRESSE", "ADRESSE"},
      {"VIR SEPA RECU DE A B", "A B"},  // at most one lead removed
      {"VIR SEPA EMIS A DE X", "DE X"},
      {"VIR SEPA EMIS //// a  Plombier", "Plombier"},
      {"vir sepa emis de l\u2019\u00e9cole", "l\u2019\u00e9cole"},
      {"VIREMENT SEPA EMIS A", "A"},  // no blank after the A: not a lead
      {"VIR SEPA EMIS", "VIR SEPA EMIS"},
      {"VIR INSTANTANE A X", "VIR INSTANTANE A X"},
      // Tails alone, in order, case ignored.
      {"LOYER BUREAU ECH/12 MDT/5", "LOYER BUREAU"},
      {"X ID EMETTEUR Y", "X"},
      {"X /motif Y ECH/3", "X"},
      {"ECH/3", "ECH/3"},  // a marker needs its leading blank
      // Upper-case forms longer or shorter than the character before a marker.
      {"PRLV SEPA \uFB01nance mdt/1", "\uFB01nance"},
      {"PRLV SEPA Stra\u00dfe\u00df mdt/1", "Stra\u00dfe\u00df"},
      {"PRLV SEPA \u0131\u0131\u0131 ECH/1", "\u0131\u0131\u0131"},
      {"PRLV SEPA \u1f80\u1f80 /MOTIF x", "\u1f80\u1f80"},
      {"PRLV SEPA caf\u00e9 \u00e9ch/1", "caf\u00e9 \u00e9ch/1"},  // "ÉCH/" is not "ECH/"
      // White space.
      {"  Caf\u00e9\u202f\u202fdu   Port\t", "Caf\u00e9 du Port"},
      {"", ""},
      {"   ", ""},
      {"\u00a0", ""},
      // Ill-formed bytes are kept as they are, never cut into.
      {"PRLV SEPA \xff\xfe X", "\xff\xfe X"},
  };
  for (const Row& r : rows) EXPECT_EQ(clean_label(r.in), r.out) << r.in;
}

TEST(CleanLabel, NeverCutsInsideACharacter) {
  // Labels built from fragments whose upper-case forms change length; the result
  // is always a text made of whole characters of the label.
  const char* fragments[] = {"PRLV SEPA ", "VIR SEPA EMIS ", "FACTURE CARTE DU ", "02/10 ", "\uFB01", "\u00df",
                          "\u0131", "\u0149", "\u1f80", "\u0390", " MDT/", " ECH/", " ID EMETTEUR", " /MOTIF",
                          "a", "A ", "DE ", "/", "\u00e9", "\u00a0", " "};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) s += fragments[rng() % (sizeof fragments / sizeof *fragments)];
    std::string c = clean_label(s);
    // Valid UTF-8 in, valid UTF-8 out.
    for (size_t j = 0; j < c.size();) {
      unsigned char b = static_cast<unsigned char>(c[j]);
      size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      ASSERT_TRUE(b < 0x80 || b >= 0xC2) << s;
      ASSERT_LE(j + len, c.size()) << s;
      for (size_t q = 1; q < len; ++q) ASSERT_EQ(static_cast<unsigned char>(c[j + q]) & 0xC0, 0x80) << s;
      j += len;
    }
    EXPECT_EQ(c, std::string(trim_white_space(c)));
  }
}

TEST(ClassifyKind, Table) {
  struct Row {
    const char* in;
    OpKind kind;
  };
  const Row rows[] = {
      {"FACTURE CARTE DU 021026 FNAC PARIS", OpKind::Carte},
      {"CB CARREFOUR 02 10", OpKind::Carte},
      {"CARTE X1234 AMAZON", OpKind::Carte},
      {"PAIEMENT CB SNCF", OpKind::Carte},
      {"PAIEMENT CBX", OpKind::Carte},  // plain prefix test
      {"CB", OpKind::Operation},
      {"CARTE", OpKind::Operation},
      {"CBX PRLV", OpKind::Operation},
      {"PRLV SEPA URSSAF", OpKind::Prelevement},
      {"AVIS DE PRELEVEMENT", OpKind::Prelevement},
      {"PRLVX", OpKind::Prelevement},
      {"CB PRELEVEMENT", OpKind::Carte},  // the earlier rule wins
      {"VIR SEPA EMIS LOYER", OpKind::Virement},
      {"VIR SEPA EMIS ECHEANCE PRET", OpKind::Virement},
      {"VIREMENT RECU", OpKind::Virement},
      {"VIRGIN MOBILE", OpKind::Virement},  // plain prefix test
      {"ECHEANCE PRET 12345", OpKind::Pret},
      {"REMBOURSEMENT PRET", OpKind::Pret},
      {"INTERPRETE", OpKind::Pret},  // substring
      {"COMMISSION INTERVENTION", OpKind::Frais},
      {"FRAIS TENUE DE COMPTE", OpKind::Frais},
      {"AGIOS", OpKind::Frais},
      {"PRET FRAIS", OpKind::Pret},
      {"REMISE CHEQUE", OpKind::Operation},
      {"", OpKind::Operation},
  };
  for (const Row& r : rows) EXPECT_EQ(classify_kind(r.in), r.kind) << r.in;
  // Through the normaliser, as the import does.
  EXPECT_EQ(classify_kind(normalize_text("Pr\u00e9l\u00e8vement EDF")), OpKind::Prelevement);
  EXPECT_EQ(classify_kind(normalize_text("cb*carrefour")), OpKind::Carte);
  EXPECT_EQ(classify_kind(normalize_text("\u00c9ch\u00e9ance pr\u00eat")), OpKind::Pret);
}
