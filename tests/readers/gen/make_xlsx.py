#!/usr/bin/env python3
"""Writes the same first sheet twice with XlsxWriter, into the given folder:

  shared_1900.xlsx  shared strings, 1900 date system (XlsxWriter's defaults)
  inline_1904.xlsx  inline strings (constant_memory mode), 1904 date system

Dates are given as Python dates, so XlsxWriter stores the serial of each
file's own date system; a reader must show the same calendar dates for both.
generated_test.cpp holds the cells a reader must return.
"""
import datetime as dt
import os
import sys

import xlsxwriter
from xlsxwriter.utility import datetime_to_excel_datetime


def write(path, options):
    wb = xlsxwriter.Workbook(path, options)
    ws = wb.add_worksheet("Relevé")
    date1904 = options.get("date_1904", False)
    fmt = wb.add_format
    builtin_date = fmt({"num_format": 14})  # m/d/yyyy, a built-in format id
    dmy_hm = fmt({"num_format": "dd/mm/yyyy hh:mm"})
    long_date = fmt({"num_format": "[$-40C]dddd d mmmm yyyy"})
    time_of_day = fmt({"num_format": "hh:mm"})
    elapsed = fmt({"num_format": "[h]:mm"})
    # Excel's French accounting format: letters only behind _ * \ or quotes.
    accounting = fmt({"num_format": '_-* #,##0.00\\ "€"_-;\\-* #,##0.00\\ "€"_-;_-* "-"??\\ "€"_-;_-@_-'})
    percent = fmt({"num_format": "0.00%"})
    bold = fmt({"bold": True})
    shaded = fmt({"bg_color": "#DDDDDD"})

    # Row 1: texts. constant_memory mode needs the rows in order.
    ws.write_string(0, 0, "Libellé")
    ws.write_string(0, 1, "  Virement SEPA & <frais>  ")
    ws.write_rich_string(0, 2, bold, "Gras", " puis normal")
    ws.write_string(0, 3, "_x0041_ reste littéral")
    ws.write_string(0, 4, "ligne 1\nligne 2")
    ws.write_string(0, 5, "Пример €")

    # Row 2: numbers, whatever their (non-date) format.
    ws.write_number(1, 0, 1234.5)
    ws.write_number(1, 1, -0.1)
    ws.write_number(1, 2, 45306)  # a 2024 serial, but no date format
    ws.write_number(1, 3, 1e-7)
    ws.write_number(1, 4, -1234.56, accounting)
    ws.write_number(1, 5, 0.25, percent)

    # Row 3: dates, then a time of day and an elapsed time (no dates).
    ws.write_datetime(2, 0, dt.date(2024, 1, 15), builtin_date)
    ws.write_datetime(2, 1, dt.datetime(2024, 2, 29, 18, 45), dmy_hm)
    ws.write_datetime(2, 2, dt.date(1999, 12, 31), long_date)
    ws.write_datetime(2, 3, dt.time(10, 30), time_of_day)
    ws.write_datetime(2, 4, dt.timedelta(hours=36, minutes=15), elapsed)

    # Row 4: booleans and formulas with their cached values.
    ws.write_boolean(3, 0, True)
    ws.write_boolean(3, 1, False)
    ws.write_formula(3, 2, "=1=1", None, True)
    ws.write_formula(3, 3, '="a"&"b"', None, "ab")
    ws.write_formula(3, 4, "=2*21", None, 42)
    ws.write_formula(3, 5, "=1/0", None, "#DIV/0!")
    march = datetime_to_excel_datetime(dt.date(2024, 3, 1), date1904, False)
    ws.write_formula(3, 6, "=DATE(2024,3,1)", builtin_date, march)

    # Row 6 (row 5 left out): a lone value in B; a formatted blank far to the
    # right holds no value and must not widen the sheet.
    ws.write_string(5, 1, "fin")
    ws.write_blank(5, 9, None, shaded)

    # A second sheet, the one shown on opening: the first sheet is still the
    # one read.
    other = wb.add_worksheet("Autre")
    other.write_string(0, 0, "autre feuille")
    other.activate()
    wb.close()


def main():
    out = sys.argv[1]
    write(os.path.join(out, "shared_1900.xlsx"), {})
    write(os.path.join(out, "inline_1904.xlsx"), {"constant_memory": True, "date_1904": True})


if __name__ == "__main__":
    main()
