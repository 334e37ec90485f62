#!/usr/bin/python3
"""Writes the statement and invoice files the end-to-end tests import.

Reads one JSON object on standard input: {"files": [{"path", "rows"}]}, each
row a list of cells; a cell is a number, a text, null, or {"date": "YYYY-MM-DD"}.
The extension of each path chooses the writer: xlsx (openpyxl), xls (xlwt),
ods (odfpy), csv (French style: semicolons, decimal commas, dd/mm/yyyy).
"""
import csv
import datetime
import json
import sys


def cell_value(cell):
    if isinstance(cell, dict) and "date" in cell:
        return datetime.date.fromisoformat(cell["date"])
    return cell


def write_xlsx(path, rows):
    from openpyxl import Workbook
    book = Workbook(write_only=True)
    sheet = book.create_sheet("Feuil1")
    for row in rows:
        out = []
        for cell in row:
            value = cell_value(cell)
            if isinstance(value, datetime.date):
                from openpyxl.cell import WriteOnlyCell
                c = WriteOnlyCell(sheet, value=value)
                c.number_format = "DD/MM/YYYY"
                out.append(c)
            else:
                out.append(value)
        sheet.append(out)
    book.save(path)


def write_xls(path, rows):
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Feuil1")
    date_style = xlwt.easyxf(num_format_str="DD/MM/YYYY")
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            value = cell_value(cell)
            if value is None:
                continue
            if isinstance(value, datetime.date):
                sheet.write(r, c, value, date_style)
            else:
                sheet.write(r, c, value)
    book.save(path)


def write_ods(path, rows):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    table = Table(name="Feuille1")
    for row in rows:
        tr = TableRow()
        for cell in row:
            value = cell_value(cell)
            if value is None:
                tc = TableCell()
            elif isinstance(value, datetime.date):
                tc = TableCell(valuetype="date", datevalue=value.isoformat())
                tc.addElement(P(text=value.strftime("%d/%m/%Y")))
            elif isinstance(value, (int, float)):
                tc = TableCell(valuetype="float", value=value)
                tc.addElement(P(text=str(value)))
            else:
                tc = TableCell(valuetype="string")
                tc.addElement(P(text=str(value)))
            tr.addElement(tc)
        table.addElement(tr)
    doc.spreadsheet.addElement(table)
    doc.save(path)


def csv_text(cell):
    value = cell_value(cell)
    if value is None:
        return ""
    if isinstance(value, datetime.date):
        return value.strftime("%d/%m/%Y")
    if isinstance(value, float) or isinstance(value, int):
        return f"{value:.2f}".replace(".", ",")
    return str(value)


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, delimiter=";")
        for row in rows:
            writer.writerow([csv_text(c) for c in row])


WRITERS = {"xlsx": write_xlsx, "xls": write_xls, "ods": write_ods, "csv": write_csv}


def main():
    request = json.load(sys.stdin)
    for item in request["files"]:
        WRITERS[item["path"].rsplit(".", 1)[-1]](item["path"], item["rows"])


if __name__ == "__main__":
    main()
