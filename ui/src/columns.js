// The statement's columns as the session page knows them: each header's name, the role the
// statement's mapping gives it and its index. Pure: it reads the session given, nothing else.

// Statement columns: name, role and index of every header of the statement.
export function columnModel(session) {
  const headers = session.statementHeaders && session.statementHeaders.length ? session.statementHeaders : ['Date', 'Libellé', 'Débit', 'Crédit'];
  const m = session.statementMapping;
  const byPosition = ['date', 'label', 'debit', 'credit'];
  return headers.map((h, index) => {
    let role = 'other';
    if (m) role = ['date', 'label', 'debit', 'credit', 'amount'].find((k) => m[k] === index) || 'other';
    else role = byPosition[index] || 'other';
    return { name: h === '' || h == null ? `Colonne ${index + 1}` : String(h), role, index };
  });
}
