#!/usr/bin/env python3
"""Writes values.ods with odfpy into the given folder: every office:value-type,
text markup (text:s, tabs, line breaks, paragraphs, spans), an annotation,
repeated and spanned cells, and the endless empty rows spreadsheets append.
generated_test.cpp holds the cells a reader must return.
"""
import os
import sys

from odf.dc import Creator
from odf.office import Annotation
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import CoveredTableCell, Table, TableCell, TableColumn, TableRow
from odf.text import LineBreak, P, S, Span, Tab


def cell(shown=None, **attrs):
    c = TableCell(**attrs)
    if shown is not None:
        c.addElement(P(text=shown))
    return c


def row(*cells, **attrs):
    r = TableRow(**attrs)
    for c in cells:
        r.addElement(c)
    return r


def main():
    doc = OpenDocumentSpreadsheet()
    table = Table(name="Relevé")
    table.addElement(TableColumn(numbercolumnsrepeated=1024))

    # Row 1: the value types; the shown text differs from the value on purpose.
    table.addElement(row(
        cell("1 234,50", valuetype="float", value="1234.5"),
        cell("25 %", valuetype="percentage", value="0.25"),
        cell("-10,50 €", valuetype="currency", currency="EUR", value="-10.5"),
        cell("15/01/2024", valuetype="date", datevalue="2024-01-15"),
        cell("29/02/2024 18:45", valuetype="date", datevalue="2024-02-29T18:45:00"),
        cell("10:30", valuetype="time", timevalue="PT10H30M00S"),
        cell("VRAI", valuetype="boolean", booleanvalue="true"),
        cell("FAUX", valuetype="boolean", booleanvalue="false"),
    ))

    # Row 2: text markup, and a note on a cell that is no part of its text.
    markup = TableCell(valuetype="string")
    p = P(text="a")
    p.addElement(S(c=3))
    p.addText("b")
    p.addElement(Tab())
    p.addText("c")
    p.addElement(LineBreak())
    p.addText("d")
    markup.addElement(p)
    second = P()
    second.addElement(Span(text="deux"))
    second.addElement(S())
    second.addText("lignes")
    markup.addElement(second)

    noted = TableCell(valuetype="string")
    note = Annotation()
    note.addElement(Creator(text="Compta"))
    note.addElement(P(text="à vérifier"))
    noted.addElement(note)
    noted.addElement(P(text="Loyer"))

    leading = TableCell(valuetype="string")
    p = P()
    p.addElement(S(c=2))
    p.addText("x")
    leading.addElement(p)
    table.addElement(row(markup, noted, leading))

    # Row 3: a value repeated over three columns, then a wide empty repeat
    # that must not widen the sheet.
    table.addElement(row(
        cell("7", valuetype="float", value="7", numbercolumnsrepeated=3),
        TableCell(numbercolumnsrepeated=1000),
    ))

    # Rows 4-5: one row element repeated twice, holding a value.
    table.addElement(row(cell("répété", valuetype="string"), numberrowsrepeated=2))

    # Rows 6-8: empty, written as one repeat.
    table.addElement(row(TableCell(numbercolumnsrepeated=1024), numberrowsrepeated=3))

    # Row 9: a cell merged over two columns; the covered cell's stale value
    # is hidden, so it is no value.
    merged = cell("fusion", valuetype="string", numbercolumnsspanned=2)
    table.addElement(row(
        merged,
        CoveredTableCell(valuetype="float", value="99"),
        cell("1", valuetype="float", value="1"),
    ))

    # The rest of the sheet, as spreadsheets write it.
    table.addElement(row(TableCell(numbercolumnsrepeated=1024), numberrowsrepeated=1048567))
    doc.spreadsheet.addElement(table)

    # A second sheet: only the first one is read.
    other = Table(name="Autre")
    other.addElement(row(cell("9", valuetype="float", value="9")))
    doc.spreadsheet.addElement(other)
    doc.save(os.path.join(sys.argv[1], "values.ods"))


if __name__ == "__main__":
    main()
