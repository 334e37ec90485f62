// Statement and invoice files made at test time, in every format the import
// reads: the rows are built here, written by make_books.py (openpyxl, xlwt,
// odfpy, or plain French CSV).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const SUPPLIERS = ['Orange', 'EDF', 'Bureau Vallée', 'Amazon', 'Total Energies', 'Leroy Merlin', 'OVH', 'Metro'];

const day = (first, n) => {
  const d = new Date(Date.UTC(...first.split('-').map((v, i) => Number(v) - (i === 1 ? 1 : 0))));
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
};

// `lines` statement lines from `from`: mostly debits, one credit in seven.
// Every debit but one in five has its invoice in the list, dated up to two
// days earlier, so a run finds matches, warnings and debits without invoice.
// `invoiceCount` makes the invoice list that long, going on past the
// statement with the invoices of the debits that would follow.
export function statementAndInvoices(lines, { from = '2026-10-01', title = true, invoiceCount } = {}) {
  const statement = [];
  if (title) statement.push(['BNP PARIBAS'], ['Relevé de compte courant']);
  statement.push(['Date', 'Libellé', 'Débit', 'Crédit']);
  const invoices = [['N° facture', 'Date facture', 'Fournisseur', 'Montant TTC']];
  const wanted = () => (invoiceCount === undefined ? false : invoices.length - 1 < invoiceCount);
  for (let i = 0; i < lines || wanted(); i++) {
    const date = day(from, i % 28);
    const supplier = SUPPLIERS[i % SUPPLIERS.length];
    if (i % 7 === 6) {
      if (i < lines) statement.push([{ date }, `VIR SEPA CLIENT ${1000 + i}`, null, 100 + (i % 50)]);
      continue;
    }
    const cents = 1000 + ((i * 7919) % 90000);
    if (i < lines) statement.push([{ date }, `PRLV SEPA ${supplier.toUpperCase()} REF${i}`, cents / 100, null]);
    if (i % 5 !== 4 && (invoiceCount === undefined ? true : wanted())) {
      invoices.push([`F-${String(i).padStart(5, '0')}`, { date: day(from, Math.max(0, (i % 28) - (i % 3))) }, supplier, cents / 100]);
    }
  }
  return { statement, invoices };
}

// Writes the given files: [{path, rows}].
export function writeBooks(files) {
  execFileSync('/usr/bin/python3', [path.join(here, 'make_books.py')], { input: JSON.stringify({ files }) });
}
