"""Regenerate the packaged Word table skeleton templates/templates/table.docx.

Run from the repository root: ``python tools/make_table_skeleton.py``.

The skeleton is one table whose rows are docxtpl row and cell loops over the
context variable named by the token TABLE_VARIABLE (replaced by the real
variable name before rendering, run by run, so each tag is one run):

    header row   {%tc for col in TABLE_VARIABLE.col_labels %} | {{ col|e}} | {%tc endfor %}
    row          {%tr for item in TABLE_VARIABLE.tbl_contents %}
    body row     {%tc for col in item.cols %} | {{col|e}} | {%tc endfor %}
    row          {%tr endfor %}

followed by an empty paragraph, so that two tables placed one after the other
stay apart. The repeated cells take their width and alignment from the optional
context variable table_layout ({"widths": [twips per column], "aligns": ["left"
or "right" per column]}), which the package computes from the table's content;
without it the cells size themselves and align left. The look is direct formatting (borders, header shading, cell
margins), not a named table style: the table is inserted into report templates
that need not define any style of the skeleton.
"""

import os

import docx
from docx.oxml.ns import qn
from docx.shared import Pt

from docx_build import element, report_table_look, save_reproducibly

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "src", "velmo_brevant", "templates", "templates", "table.docx")

ROWS = [
    ["{%tc for col in TABLE_VARIABLE.col_labels %}", "{{ col|e}}", "{%tc endfor %}"],
    ["{%tr for item in TABLE_VARIABLE.tbl_contents %}", "", ""],
    ["{%tc for col in item.cols %}", "{{col|e}}", "{%tc endfor %}"],
    ["{%tr endfor %}", "", ""],
]
HEADER_FILL = "D9E2F3"
FONT_SIZE = Pt(9)

# Attribute values rendered by the cell loop: loop.index0 is the column.
LAYOUT_WIDTH = "{{ table_layout.widths[loop.index0] if table_layout is defined else 0 }}"
LAYOUT_WIDTH_TYPE = "{{ 'dxa' if table_layout is defined else 'auto' }}"
LAYOUT_ALIGN = "{{ table_layout.aligns[loop.index0] if table_layout is defined else 'left' }}"


def fill_cell(cell, text, header):
    repeated = text.startswith("{{")
    cell_properties = cell._tc.get_or_add_tcPr()
    for old in cell_properties.findall(qn("w:tcW")):
        cell_properties.remove(old)
    # The loops make as many cells as the table has columns, all copies of the
    # repeated one.
    if repeated:
        cell_properties.append(element("w:tcW", w=LAYOUT_WIDTH, type=LAYOUT_WIDTH_TYPE))
    else:
        cell_properties.append(element("w:tcW", w="0", type="auto"))
    if header:
        cell_properties.append(element("w:shd", val="clear", color="auto", fill=HEADER_FILL))
    paragraph = cell.paragraphs[0]
    paragraph.paragraph_format.space_before = Pt(0)
    paragraph.paragraph_format.space_after = Pt(0)
    if repeated:
        paragraph._p.get_or_add_pPr().append(element("w:jc", val=LAYOUT_ALIGN))
    if text:
        run = paragraph.add_run(text)
        run.font.size = FONT_SIZE
        if header:
            run.bold = True


def write_skeleton(path):
    document = docx.Document()
    table = document.add_table(rows=len(ROWS), cols=len(ROWS[0]))
    report_table_look(table)
    header_row = table.rows[0]._tr.get_or_add_trPr()
    header_row.append(element("w:tblHeader"))
    for index, (row, texts) in enumerate(zip(table.rows, ROWS)):
        for cell, text in zip(row.cells, texts):
            fill_cell(cell, text, header=index == 0)
    document.add_paragraph()
    save_reproducibly(document, path)


if __name__ == "__main__":
    write_skeleton(TARGET)
