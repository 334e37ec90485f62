// Generated statements and invoice lists of any size, for the session page's journeys and its
// benchmark: debits paid by card, direct debit or transfer to a few hundred suppliers, most with
// their invoice a few days earlier, some without, some credits.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const WORDS = ['ALPHA', 'BOREAL', 'CASCADE', 'DUNE', 'ECLAT', 'FJORD', 'GALET', 'HORIZON', 'IRIS', 'JADE', 'KAOLIN', 'LAGUNE', 'MISTRAL', 'NACRE', 'OPALE', 'PRAIRIE', 'QUARTZ', 'RIVAGE', 'SAULE', 'TOUNDRA'];
const FORMS = ['SARL', 'SAS', 'Services', 'Conseil', 'Distribution', 'Atelier', 'Studio', 'Fournitures'];

// A small deterministic generator, so that every run sees the same statement.
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
}

const pad = (n) => String(n).padStart(2, '0');
const frDate = (d) => `${pad(d.getUTCDate())}/${pad(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}`;
const frAmount = (x) => x.toFixed(2).replace('.', ',');

/** Makes a session of a statement file and an invoice file through the back end, with the columns
 * it reads in them and the import's default settings; answers of create_session's answer the
 * session's id, title and settings and its operations' ids and labels. */
export async function createSession(app, statement, invoices) {
  const st = await app.invoke('preview_file', { path: statement });
  const inv = await app.invoke('preview_file', { path: invoices });
  return app.invoke('create_session', {
    statement: { path: statement, mapping: st.statementMapping },
    invoices: { path: invoices, mapping: inv.invoiceMapping },
    settings: { before: 0, after: 4, tolerance: 0.01, useRules: true },
  }, { session: { id: true, title: true, settings: true, operations: { id: true, label: true } } });
}

export function writeSession(dir, n, seed = 7) {
  const rand = rng(seed);
  const suppliers = [];
  for (let i = 0; i < 300; i++) suppliers.push(`${WORDS[i % 20]} ${WORDS[Math.floor(i / 20) % 20]} ${FORMS[i % 8]}`);
  const start = Date.UTC(2026, 0, 1);
  const statement = ['Date opération;Libellé;Débit;Crédit'];
  const invoices = ['N° facture;Date facture;Fournisseur;Montant TTC'];
  let inv = 1;
  for (let i = 0; i < n; i++) {
    const day = new Date(start + Math.floor((i / n) * 360) * 86400000);
    const r = rand();
    if (r < 0.08) {
      statement.push(`${frDate(day)};VIR SEPA RECU /DE CLIENT ${WORDS[i % 20]} /MOTIF FACT ${2026000 + i};;${frAmount(200 + Math.floor(rand() * 500000) / 100)}`);
      continue;
    }
    const sup = suppliers[Math.floor(rand() * suppliers.length)];
    const amount = 5 + Math.floor(rand() * 250000) / 100;
    const how = rand();
    const label = how < 0.5 ? `FACTURE CARTE DU ${frDate(day).slice(0, 5)} ${sup.toUpperCase()}` : how < 0.8 ? `PRLV SEPA ${sup.toUpperCase()} ECH/${i}` : `VIR SEPA EMIS /A ${sup.toUpperCase()} /MOTIF FAC ${inv}`;
    statement.push(`${frDate(day)};${label};${frAmount(amount)};`);
    if (rand() < 0.85) {
      const invDay = new Date(day.getTime() - Math.floor(rand() * 6) * 86400000);
      invoices.push(`FA-${String(inv).padStart(6, '0')};${frDate(invDay)};${sup};${frAmount(amount)}`);
      inv++;
    }
  }
  // A few invoices that no debit pays.
  for (let i = 0; i < Math.max(3, n / 50); i++) {
    invoices.push(`FA-${String(inv++).padStart(6, '0')};${frDate(new Date(start + i * 86400000))};${suppliers[i % 300]};${frAmount(1000 + i)}`);
  }
  const st = join(dir, `releve_${n}.csv`);
  const iv = join(dir, `factures_${n}.csv`);
  writeFileSync(st, statement.join('\n') + '\n');
  writeFileSync(iv, invoices.join('\n') + '\n');
  return { statement: st, invoices: iv };
}
