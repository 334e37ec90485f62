// The built-in example: October 2026 of a small business's statement and of
// its purchase invoices, as if read from two files (text cells only).
#include <initializer_list>
#include <string_view>

#include "tallo/import.hpp"

namespace tallo::import {

namespace {

// Empty strings stand for empty cells.
Row text_row(std::initializer_list<std::string_view> values) {
  // An empty value still takes up a cell, so later values keep their column: {"a", "", "b"} gives
  // three cells with the middle one empty. Dropping it would move a credit into the debit column.
  Row row;
  row.reserve(values.size());
  // The views are only read during the call. The explicit std::string makes an owned copy of each
  // text, so a cell does not depend on the list passed in.
  for (std::string_view v : values) row.push_back(v.empty() ? Cell::empty() : Cell::of_text(std::string(v)));
  return row;
}

}  // namespace

// Builds the statement as a bank export lays it out: title lines, a blank row, the column header,
// then one row per operation. Rows differ in width on purpose (one, two, zero or four cells), so a
// reader must find the header rather than assume it comes first. Each call returns a fresh table
// that the caller owns.
Rows sample_statement_rows() {
  Rows rows;
  // Five rows before the operations plus 28 operations make 33. This is only a capacity: adding a
  // line without changing it costs a reallocation, not a row.
  rows.reserve(33);
  rows.push_back(text_row({"BNP PARIBAS \u00B7 Relevé de compte"}));
  rows.push_back(text_row({"Compte courant professionnel"}));
  rows.push_back(text_row({"Période", "01/10/2026 au 31/10/2026"}));
  // A row with no cells at all, unlike text_row({""}), which would hold one empty cell.
  rows.push_back(Row{});
  rows.push_back(text_row({"Date opération", "Libellé", "Débit", "Crédit"}));
  // Columns follow the header above: date, label, debit, credit. Each line fills exactly one of
  // the two amounts, without a sign, and leaves the other empty. Amounts stay as French text, with
  // a decimal comma and a space between thousands, as in "1 250,00". Lines run in ascending date
  // order.
  static constexpr std::string_view kLines[][4] = {
      {"01/10/2026", "PRLV SEPA OVH SAS ECH/011026 ID EMETTEUR/FR22ZZZ", "41,99", ""},
      {"02/10/2026", "FACTURE CARTE DU 02/10 ADOBE *CREATIVE CLD", "71,99", ""},
      {"03/10/2026", "FACTURE CARTE DU 03/10 GOOGLE *ADS4471", "500,00", ""},
      {"05/10/2026", "PRLV SEPA FREE PRO ECH/051026", "59,98", ""},
      {"05/10/2026", "ECHEANCE PRET N°00412", "1 250,00", ""},
      {"06/10/2026", "VIR SEPA RECU /DE BRASSERIE DES QUAIS /MOTIF FACT 2026-031", "", "4 800,00"},
      {"07/10/2026", "FACTURE CARTE DU 07/10 SQ *LCDC NANTES", "126,40", ""},
      {"08/10/2026", "VIR SEPA EMIS /A IMPRIMERIE LORRAINE /MOTIF FAC 2026-118", "864,00", ""},
      {"08/10/2026", "FACTURE CARTE DU 08/10 MICROSOFT*365 MSBILL.INFO", "26,40", ""},
      {"10/10/2026", "FACTURE CARTE DU 10/10 GOOGLE *ADS4471", "500,00", ""},
      {"12/10/2026", "FACTURE CARTE DU 12/10 FACEBK *ADS 7HJ2", "350,00", ""},
      {"13/10/2026", "FACTURE CARTE DU 13/10 SNCF INTERNET", "148,00", ""},
      {"14/10/2026", "PRLV SEPA ORANGE SA ECH/141026", "96,00", ""},
      {"15/10/2026", "PRLV SEPA URSSAF PAYS DE LA LOIRE", "2 874,00", ""},
      {"16/10/2026", "FACTURE CARTE DU 16/10 NOTION LABS", "19,20", ""},
      {"17/10/2026", "FACTURE CARTE DU 17/10 GOOGLE *ADS4471", "500,00", ""},
      {"19/10/2026", "VIR SEPA RECU /DE NAVALIS CONSEIL /MOTIF ACOMPTE", "", "2 160,00"},
      {"20/10/2026", "VIR SEPA EMIS /A ATELIER KREA /MOTIF F-0921", "1 440,00", ""},
      {"20/10/2026", "FACTURE CARTE DU 20/10 SLACK T0123ABC", "38,40", ""},
      {"21/10/2026", "FACTURE CARTE DU 21/10 BUREAU VALLEE REZE", "89,90", ""},
      {"21/10/2026", "FACTURE CARTE DU 21/10 TOTALENERGIES NANTES", "82,35", ""},
      {"23/10/2026", "FACTURE CARTE DU 23/10 AMAZON PAYMENTS", "214,68", ""},
      {"24/10/2026", "FACTURE CARTE DU 24/10 GOOGLE *ADS4471", "500,00", ""},
      {"25/10/2026", "FACTURE CARTE DU 25/10 LE LIEU UNIQUE NANTES", "66,50", ""},
      {"27/10/2026", "FACTURE CARTE DU 27/10 CANVA* 04512", "11,99", ""},
      {"28/10/2026", "PRLV SEPA DGFIP IMPOT TVA", "1 932,00", ""},
      {"30/10/2026", "PRLV SEPA HISCOX ECH/301026", "312,50", ""},
      {"31/10/2026", "COMMISSIONS ET FRAIS", "18,60", ""},
  };
  for (const auto& l : kLines) rows.push_back(text_row({l[0], l[1], l[2], l[3]}));
  return rows;
}

// The header comes first here, with no title lines above it, and both a net and a gross amount
// column follow the supplier. A reader that takes the wrong one would compare 34,99 with a debit
// of 41,99.
Rows sample_invoice_rows() {
  Rows rows;
  // One header and 23 invoices.
  rows.reserve(24);
  rows.push_back(text_row({"N\u00B0 facture", "Date facture", "Fournisseur", "Montant HT", "Montant TTC"}));
  // The last column agrees with a debit of the statement except in three invoices: 0426 (67,50
  // against a debit of 66,50), 0431 (2 160,00 appears only as a credit) and 0434 (23,10 appears
  // nowhere). The statement also has four debits of 500,00 for three invoices of that amount.
  // Editing a figure in either table can remove one of these cases.
  static constexpr std::string_view kInvoices[][5] = {
      {"FA-2026-0412", "01/10/2026", "OVHcloud", "34,99", "41,99"},
      {"FA-2026-0413", "02/10/2026", "Adobe Systems Software Ireland", "59,99", "71,99"},
      {"FA-2026-0414", "03/10/2026", "Google Ireland Ltd", "500,00", "500,00"},
      {"FA-2026-0415", "05/10/2026", "Free Pro", "49,98", "59,98"},
      {"FA-2026-0416", "06/10/2026", "Imprimerie Lorraine", "720,00", "864,00"},
      {"FA-2026-0417", "07/10/2026", "Cave du Commerce", "105,33", "126,40"},
      {"FA-2026-0418", "08/10/2026", "Microsoft Ireland", "22,00", "26,40"},
      {"FA-2026-0419", "09/10/2026", "Meta Platforms Ireland", "350,00", "350,00"},
      {"FA-2026-0420", "10/10/2026", "Google Ireland Ltd", "500,00", "500,00"},
      {"FA-2026-0421", "12/10/2026", "Bureau Vallée", "74,92", "89,90"},
      {"FA-2026-0422", "14/10/2026", "Orange Business", "80,00", "96,00"},
      {"FA-2026-0423", "15/10/2026", "SNCF Voyageurs", "134,55", "148,00"},
      {"FA-2026-0424", "16/10/2026", "Notion Labs Inc", "16,00", "19,20"},
      {"FA-2026-0425", "17/10/2026", "Atelier Kréa", "1 200,00", "1 440,00"},
      {"FA-2026-0426", "18/10/2026", "Le Lieu Unique", "61,36", "67,50"},
      {"FA-2026-0427", "20/10/2026", "Slack Technologies", "32,00", "38,40"},
      {"FA-2026-0428", "21/10/2026", "TotalEnergies Marketing France", "68,63", "82,35"},
      {"FA-2026-0429", "22/10/2026", "Amazon Business EU", "178,90", "214,68"},
      {"FA-2026-0430", "24/10/2026", "Google Ireland Ltd", "500,00", "500,00"},
      {"FA-2026-0431", "25/10/2026", "Studio Pixel", "1 800,00", "2 160,00"},
      {"FA-2026-0432", "27/10/2026", "Canva Pty", "9,99", "11,99"},
      {"FA-2026-0433", "28/10/2026", "Hiscox Assurances", "312,50", "312,50"},
      {"FA-2026-0434", "30/10/2026", "La Poste", "19,25", "23,10"},
  };
  for (const auto& l : kInvoices) rows.push_back(text_row({l[0], l[1], l[2], l[3], l[4]}));
  return rows;
}

}  // namespace tallo::import
