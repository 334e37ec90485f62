// The import dialog's rules that need no page: where a previewed file goes,
// how a column change and a typed tolerance are read, which days the date
// window marks. Kept apart from the dialog so node's test runner covers them.

// The file chooser's one filter: every format the back end reads, xlsb included.
export const IMPORT_FILTERS = [
  { name: 'Relevés et factures', extensions: ['xlsx', 'xls', 'xlsm', 'xlsb', 'ods', 'csv', 'txt'] },
];

// Day offsets shown on the date window's timeline.
export const WINDOW_FIRST = -5;
export const WINDOW_LAST = 10;

// Highest value of each stepper of the date window; both start at 0.
export const WINDOW_LIMITS = { before: 5, after: 10 };

// Highest tolerance, in euros, that the dialog accepts.
export const TOLERANCE_MAX = 50;

// Pause between two ticks of the progress list, in milliseconds.
export const RUN_TICK_MS = 320;

export const RUN_STEPS = [
  'Lecture du relevé',
  'Lecture des factures',
  'Application des règles retenues',
  'Rapprochement par montant, date et fournisseur',
];

// The slot a preview belongs in: the back end's detected kind decides,
// and anything that is not an invoice list is read as a statement.
export function slotOfKind(kind) {
  return kind === 'invoices' ? 'inv' : 'st';
}

// Puts a preview into its slot of the dialog's state, replacing what was
// there. Answers the placement notice when the user picked the file from the
// other card, else null.
export function placePreview(state, preview, askedSlot) {
  const slot = slotOfKind(preview.kind);
  state[slot] = preview;
  if (!askedSlot || askedSlot === slot) return null;
  return preview.fileName + ' ressemble à '
    + (slot === 'inv' ? 'une liste de factures' : 'un relevé')
    + ' : placé au bon endroit.';
}

// Whether "Continuer" may move on from the given step.
export function canContinue(state) {
  if (state.step === 1) return Boolean(state.st && state.inv);
  if (state.step === 2) return Boolean(state.st && state.inv && state.st.count > 0 && state.inv.count > 0);
  return false;
}

// The column fields of each slot, in the order of their selects.
export const MAP_FIELDS = {
  st: [
    { field: 'date', label: 'Date', required: true },
    { field: 'label', label: 'Libellé', required: true },
    { field: 'debit', label: 'Débit', required: false },
    { field: 'credit', label: 'Crédit', required: false },
    { field: 'amount', label: 'Montant signé', required: false },
  ],
  inv: [
    { field: 'date', label: 'Date facture', required: true },
    { field: 'supplier', label: 'Fournisseur', required: true },
    { field: 'amount', label: 'Montant TTC', required: true },
    { field: 'num', label: 'N° facture', required: false },
  ],
};

// The mapping a slot's preview carries.
export function mappingOf(slot, preview) {
  return (slot === 'inv' ? preview.invoiceMapping : preview.statementMapping) || {};
}

// The options of one column select: the "none" choice first, then one per
// header cell that has text. A column whose header is empty has no option,
// so the select then stands on the first one while the mapping keeps it.
export function columnOptions(headers, chosen, required) {
  const options = [{ value: -1, text: required ? 'À choisir' : 'Aucune', selected: false }];
  (headers || []).forEach((text, index) => {
    if (text === null || text === undefined || String(text) === '') return;
    options.push({ value: index, text: String(text), selected: chosen === index });
  });
  if (!options.some(o => o.selected)) options[0].selected = true;
  return options;
}

// The mapping after one select changed: a negative value clears the field,
// any other becomes the column index; the header row and the other fields stay.
export function changedMapping(mapping, field, value) {
  const column = Number(value);
  return { ...mapping, [field]: Number.isFinite(column) && column >= 0 ? column : null };
}

// Positional arguments of api.previewFile for a preview with an edited mapping.
export function remapArgs(slot, preview, mapping) {
  return slot === 'inv'
    ? [preview.path, 'invoices', undefined, mapping]
    : [preview.path, 'statement', mapping, undefined];
}

// The 16 cells of the date window's timeline, one per day offset.
export function windowDays(before, after) {
  const days = [];
  for (let offset = WINDOW_FIRST; offset <= WINDOW_LAST; offset++) {
    days.push({
      offset,
      in: -before <= offset && offset <= after,
      zero: offset === 0,
      label: offset === 0 ? 'J' : offset === -5 ? '-5' : offset === 5 ? '+5' : offset === 10 ? '+10' : '',
    });
  }
  return days;
}

// One click on a stepper: the value moves by delta and stays within its bounds.
export function stepWindow(value, field, delta) {
  const next = Number(value) + Number(delta);
  return Math.min(WINDOW_LIMITS[field], Math.max(0, next));
}

// The tolerance as the field shows it: a comma for the decimal point.
export function toleranceText(tolerance) {
  return String(tolerance).replace('.', ',');
}

// Reads the tolerance field: the first comma is a decimal point, the number is
// read from the start of the text (a trailing euro sign is ignored), and only
// 0 to 50 is taken. Anything else gives the current tolerance back.
export function readTolerance(text, current) {
  const value = parseFloat(String(text).replace(',', '.'));
  return Number.isFinite(value) && value >= 0 && value <= TOLERANCE_MAX ? value : current;
}

// Small line under "Règles retenues" of step 3.
export function rulesInMemory(count) {
  return count + ' règle' + (count > 1 ? 's' : '') + ' en mémoire';
}

// The toast that follows a successful run.
export function runSummary(counts) {
  return counts.debits + ' débits analysés · ' + counts.bad + ' sans facture · ' + counts.warn + ' à vérifier';
}
