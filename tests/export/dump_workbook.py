#!/usr/bin/python3
"""Reads an .xlsx workbook with openpyxl (an independent reader) and prints
what a user would see of it as JSON: sheet names and order, the active
sheet, and for each sheet its frozen pane, autofilter range, row heights,
column widths in character units and every stored cell (value, kind,
number format, fill, font, bottom border).

Usage: dump_workbook.py WORKBOOK.xlsx
"""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def rgb(colour):
    """'E2F6EE' for an ARGB colour, None when unset or not an RGB value."""
    if colour is None or colour.type != "rgb" or not isinstance(colour.rgb, str):
        return None
    return colour.rgb[-6:].upper()


def shown_width(stored):
    """The width in characters that a spreadsheet shows for a stored width
    (default font, maximum digit width of 7 pixels, 5 pixels of padding)."""
    pixels = int(stored * 7 + 0.5)
    return round((pixels - 5) / 7, 2)


def cell_value(value):
    if isinstance(value, datetime.datetime):
        return value.date().isoformat() if value.time() == datetime.time(0) else value.isoformat()
    if isinstance(value, datetime.date):
        return value.isoformat()
    return value


def dump_sheet(ws):
    cells = {}
    # _cells holds exactly the cells stored in the file, styled blanks included.
    for (row, col), cell in sorted(ws._cells.items()):
        fill = None
        if cell.fill is not None and cell.fill.fill_type == "solid":
            fill = rgb(cell.fill.fgColor)
        bottom = cell.border.bottom if cell.border is not None else None
        others = [s.style for s in (cell.border.left, cell.border.right, cell.border.top) if s is not None]
        cells[cell.coordinate] = {
            "v": cell_value(cell.value),
            "t": cell.data_type,
            "fmt": cell.number_format,
            "fill": fill,
            "bold": bool(cell.font.b),
            "color": rgb(cell.font.color),
            "size": float(cell.font.sz) if cell.font.sz is not None else None,
            "bottom": bottom.style if bottom is not None else None,
            "bottom_color": rgb(bottom.color) if bottom is not None else None,
            "other_borders": [s for s in others if s is not None],
            "valign": cell.alignment.vertical,
        }
    widths = {}
    for key, dim in ws.column_dimensions.items():
        if dim.width is None or not dim.customWidth:
            continue
        for col in range(dim.min or 1, (dim.max or dim.min or 1) + 1):
            widths[get_column_letter(col)] = shown_width(dim.width)
    heights = {str(r): d.height for r, d in ws.row_dimensions.items() if d.height is not None}
    return {
        "freeze": ws.freeze_panes,
        "autofilter": ws.auto_filter.ref,
        "heights": heights,
        "widths": widths,
        "max_row": ws.max_row,
        "cells": cells,
    }


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {
        "sheets": wb.sheetnames,
        "active": wb.sheetnames.index(wb.active.title),
        "sheet": {ws.title: dump_sheet(ws) for ws in wb.worksheets},
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
