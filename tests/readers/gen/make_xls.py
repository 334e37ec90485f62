#!/usr/bin/env python3
"""Writes the same first sheet twice with xlwt (BIFF8), into the given folder:

  biff8_1900.xls  1900 date system
  biff8_1904.xls  1904 date system (DATEMODE record)

Dates are given as Python dates, so xlwt stores the serial of each file's own
date system; a reader must show the same calendar dates for both.
generated_test.cpp holds the cells a reader must return.
"""
import datetime as dt
import os
import sys

import xlwt


def write(path, dates_1904):
    wb = xlwt.Workbook(encoding="utf-8")
    wb.dates_1904 = dates_1904
    ws = wb.add_sheet("Relevé")
    style = xlwt.easyxf
    builtin_date = style(num_format_str="D-MMM-YY")  # a built-in format id, no FORMAT record
    dmy_hm = style(num_format_str="DD/MM/YYYY HH:MM")
    time_of_day = style(num_format_str="HH:MM")
    accounting = style(num_format_str='_-* #,##0.00\\ "€"_-;\\-* #,##0.00\\ "€"_-;_-* "-"??\\ "€"_-;_-@_-')
    shaded = style("pattern: pattern solid, fore_colour gray25")

    # Row 1: texts: Latin-1 (stored 8-bit), other scripts (UTF-16), and a
    # UTF-16 one long enough to be split over the SST's CONTINUE records.
    ws.write(0, 0, "Libellé")
    ws.write(0, 1, "Пример €")
    ws.write(0, 2, "ab€" * 3000)
    ws.write(0, 3, "ligne 1\nligne 2")

    # Row 2: numbers (xlwt stores some as RK, some as IEEE doubles).
    ws.write(1, 0, 42)
    ws.write(1, 1, 12.34)
    ws.write(1, 2, -0.1)
    ws.write(1, 3, 45306)  # a 2024 serial, but no date format
    ws.write(1, 4, -1234.56, accounting)

    # Row 3: dates, then a time of day (no date).
    ws.write(2, 0, dt.date(2024, 1, 15), builtin_date)
    ws.write(2, 1, dt.datetime(2024, 2, 29, 18, 45), dmy_hm)
    ws.write(2, 2, dt.time(10, 30), time_of_day)

    # Row 4: booleans, and a formula: xlwt caches no result (it marks it as
    # an empty string and leaves the computing to the spreadsheet).
    ws.write(3, 0, True)
    ws.write(3, 1, False)
    ws.write(3, 2, xlwt.Formula("A2*2"))

    # Row 6 (row 5 left out): a lone value in B; a formatted blank far to the
    # right holds no value and must not widen the sheet.
    ws.write(5, 1, "fin")
    ws.write(5, 9, None, shaded)

    # A second sheet, the one shown on opening: the first sheet is still the
    # one read.
    other = wb.add_sheet("Autre")
    other.write(0, 0, "autre feuille")
    wb.active_sheet = 1
    wb.save(path)


def main():
    out = sys.argv[1]
    write(os.path.join(out, "biff8_1900.xls"), False)
    write(os.path.join(out, "biff8_1904.xls"), True)


if __name__ == "__main__":
    main()
