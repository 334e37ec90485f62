#!/usr/bin/python3
"""Peer of BM_Export: writes the same workbook as bench/bench_export.cpp (the
same session of N operations, the same cells, kinds, formats, widths, panes
and filters) with python3-xlsxwriter, and prints the median time of a write.

Usage: /usr/bin/python3 bench/peers/export_peer.py [N] [REPETITIONS]
"""
import datetime
import os
import statistics
import sys
import tempfile
import time

import xlsxwriter

STATUS_LABEL = ["Rapproché", "À vérifier", "Sans facture", "Ignoré"]
STATUS_FILL = ["#E2F6EE", "#FCF0DC", "#FCE6E2", "#E8EEF3"]
STATUS_FONT = ["#1D7357", "#8A560B", "#A62E1C", "#3E5D78"]
REASONS = [["Montant exact", "Fournisseur reconnu"], ["Paiement groupé", "Écart de date"],
           ["Aucune facture"], ["Règle : ECHEANCE PRET"]]
EPOCH = datetime.date(1899, 12, 30)


def cents_of(i):
    return 1000 + (i * 3737) % 100000


def french_amount(cents):
    whole = str(cents // 100)
    grouped = ""
    for k, ch in enumerate(whole):
        if k != 0 and (len(whole) - k) % 3 == 0:
            grouped += " "
        grouped += ch
    return "%s,%02d" % (grouped, cents % 100)


def day_of(i):
    return datetime.date(2026, 10, 1) + datetime.timedelta(days=i % 28)


def make_session(n):
    invoices = []
    for j in range(n + n // 5):
        invoices.append({"id": "f%d" % j, "num": "F-%05d" % j, "date": day_of(j),
                         "supplier": "Fournisseur %d" % (j % 500), "amount": cents_of(j) / 100})
    ops, results = [], {}
    for i in range(n):
        d = day_of(i)
        label = "PRLV SEPA FOURNISSEUR %d" % (i % 500)
        credit = i % 10 == 9
        amount = french_amount(cents_of(i))
        op = {"id": "o%d" % i, "row": i + 2, "date": d, "label": label,
              "raw": [d.strftime("%d/%m/%Y"), label, "" if credit else amount, amount if credit else "", "REF%d" % i]}
        ops.append(op)
        if not credit:
            st = i % 4
            pairs = []
            if st <= 1:
                pairs.append(("f%d" % i, i % 5 - 2))
                if st == 1:
                    pairs.append(("f%d" % (n + i % (n // 5 + 1)), i % 5 - 2))
            results[op["id"]] = {"status": st, "pairs": pairs, "reasons": REASONS[st]}
    unpaid = ["f%d" % j for j in range(n, n + n // 5)]
    return ops, invoices, results, unpaid


def parse_amount(text):
    t = text.replace(" ", "").replace("\u202f", "").replace("\u00a0", "").replace("€", "")
    if not t:
        return None
    try:
        return round(float(t.replace(",", ".")), 2)
    except ValueError:
        return None


def day_offset(d):
    return "J" if d == 0 else ("J+%d" % d if d > 0 else "J\u2212%d" % -d)


def euros(v):
    whole, frac = ("%.2f" % abs(v)).split(".")
    g = ""
    for k, ch in enumerate(whole):
        if k != 0 and (len(whole) - k) % 3 == 0:
            g += "\u202f"
        g += ch
    return ("\u2212" if v < 0 else "") + g + "," + frac + " €"


def export(path, ops, invoices, results, unpaid):
    wb = xlsxwriter.Workbook(path)
    cache = {}

    def fmt(fill=None, bold=False, font=None, num=None):
        key = (fill, bold, font, num)
        f = cache.get(key)
        if f is None:
            props = {"bottom": 1, "bottom_color": "#E3E8ED"}
            if fill:
                props.update(pattern=1, bg_color=fill)
            if bold:
                props["bold"] = True
            if font:
                props["font_color"] = font
            if num:
                props["num_format"] = num
            f = cache[key] = wb.add_format(props)
        return f

    header = wb.add_format({"bold": True, "font_color": "#FFFFFF", "pattern": 1, "bg_color": "#26445F",
                            "valign": "vcenter"})

    def header_row(ws, cols):
        for i, (title, width) in enumerate(cols):
            ws.write_string(0, i, title, header)
            ws.set_column(i, i, width)
        ws.set_row(0, 21.75)
        ws.freeze_panes(1, 0)

    def text(ws, r, c, s, f):
        if s:
            ws.write_string(r, c, s, f)
        else:
            ws.write_blank(r, c, None, f)

    inv_by_id = {inv["id"]: inv for inv in invoices}
    ws = wb.add_worksheet("Relevé rapproché")
    titles = ["Date opération", "Libellé", "Débit", "Crédit", "Référence"]
    widths = [12, 52, 13, 13, min(max(4 + len(titles[4]), 10), 30)]
    header_row(ws, list(zip(titles, widths)) + [("Rapprochement", 16), ("Facture", 32), ("N° facture", 16),
                                                ("Date facture", 13), ("Écart", 8), ("Contrôles", 70)])
    n = len(titles)
    for r, op in enumerate(sorted(ops, key=lambda o: o["row"]), start=1):
        res = results.get(op["id"])
        fill = STATUS_FILL[res["status"]] if res else None
        tf, nf, df = fmt(fill), fmt(fill, num="#,##0.00"), fmt(fill, num="dd/mm/yyyy")
        raw = op["raw"]
        for k in range(n):
            cell = raw[k] if k < len(raw) else ""
            if k == 0:
                ws.write_number(r, k, (op["date"] - EPOCH).days, df)
            elif k in (2, 3):
                v = parse_amount(cell)
                if v is not None:
                    ws.write_number(r, k, v, nf)
                else:
                    text(ws, r, k, cell, tf)
            else:
                text(ws, r, k, cell, tf)
        if res:
            st = res["status"]
            ws.write_string(r, n, STATUS_LABEL[st], fmt(fill, True, STATUS_FONT[st]))
            linked = [inv_by_id[i] for i, _ in res["pairs"] if i in inv_by_id]
        else:
            ws.write_string(r, n, "Crédit", tf)
            linked = []
        text(ws, r, n + 1, " + ".join(i["supplier"] for i in linked), tf)
        text(ws, r, n + 2, " + ".join(i["num"] for i in linked), tf)
        if len(linked) == 1:
            ws.write_number(r, n + 3, (linked[0]["date"] - EPOCH).days, df)
        else:
            text(ws, r, n + 3, " + ".join(i["date"].strftime("%d/%m/%Y") for i in linked), tf)
        text(ws, r, n + 4, day_offset(res["pairs"][0][1]) if res and res["pairs"] else "", tf)
        text(ws, r, n + 5, " · ".join(res["reasons"]) if res else "", tf)
    ws.autofilter(0, 0, len(ops), n + 5)

    ws = wb.add_worksheet("Factures sans paiement")
    header_row(ws, [("Date facture", 13), ("N°", 16), ("Fournisseur", 36), ("Montant TTC", 14)])
    bad = STATUS_FILL[2]
    rows = [inv_by_id[i] for i in unpaid if i in inv_by_id]
    for r, inv in enumerate(rows, start=1):
        ws.write_number(r, 0, (inv["date"] - EPOCH).days, fmt(bad, num="dd/mm/yyyy"))
        text(ws, r, 1, inv["num"], fmt(bad))
        text(ws, r, 2, inv["supplier"], fmt(bad))
        ws.write_number(r, 3, inv["amount"], fmt(bad, num='#,##0.00 "€"'))
    if rows:
        ws.autofilter(0, 0, len(rows), 3)

    ws = wb.add_worksheet("Synthèse")
    for c, w in enumerate((34, 16, 18)):
        ws.set_column(c, c, w)
    ws.write_string(0, 0, "Rapprochement · Banque Populaire · Octobre 2026",
                    wb.add_format({"bold": True, "font_size": 14, "font_color": "#26445F"}))
    ws.write_string(1, 0, "Relevé : releve-octobre.xlsx")
    ws.write_string(2, 0, "Factures : factures-octobre.xlsx")
    ws.write_string(3, 0, "Fenêtre de dates : J à J+4 · tolérance 0,01 €")
    th = wb.add_format({"bold": True})
    for c, t in enumerate(("État", "Débits", "Montant")):
        ws.write_string(5, c, t, th)
    debits = len(results)
    lines = [("Rapprochés", debits // 4, "", 0), ("À vérifier", 0, euros(1234567.89), 1),
             ("Sans facture", 0, euros(987.65), 2), ("Pas de facture attendue", 0, "", 3)]
    for r, (label, count, amount, st) in enumerate(lines, start=6):
        ws.write_string(r, 0, label, fmt(STATUS_FILL[st], True, STATUS_FONT[st]))
        text(ws, r, 1, str(count), fmt(STATUS_FILL[st]))
        text(ws, r, 2, amount, fmt(STATUS_FILL[st]))
    ws.write_string(11, 0, "Débits justifiés : 50 %")
    ws.write_string(12, 0, "Factures sans paiement : %d (%s)" % (len(unpaid), euros(55500.00)))
    ws.write_string(13, 0, "Exporté le 03/11/2026 à 00:00")
    wb.close()


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    data = make_session(n)
    fd, path = tempfile.mkstemp(suffix=".xlsx")
    os.close(fd)
    times = []
    try:
        for _ in range(reps):
            start = time.perf_counter()
            export(path, *data)
            times.append((time.perf_counter() - start) * 1000)
    finally:
        os.unlink(path)
    print("export_peer/%d: median %.1f ms over %d runs (min %.1f ms)" % (n, statistics.median(times), reps, min(times)))


if __name__ == "__main__":
    main()
