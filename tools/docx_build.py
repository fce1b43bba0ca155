"""Shared pieces of the scripts that generate the packaged Word templates."""

import datetime
import io
import zipfile

from docx.oxml import OxmlElement
from docx.oxml.ns import qn

# Fixed member times make each file a function of its script alone.
ZIP_TIME = (2024, 1, 1, 0, 0, 0)


def element(tag, **attributes):
    """A WordprocessingML element with w:-namespaced attributes."""
    node = OxmlElement(tag)
    for name, value in attributes.items():
        node.set(qn("w:" + name), value)
    return node


def save_reproducibly(document, path):
    """Save a python-docx document with fixed member times and properties of its own
    (python-docx's blank document says it was written by python-docx in 2013)."""
    properties = document.core_properties
    properties.author = properties.last_modified_by = "velmo_brevant"
    properties.comments = ""
    properties.title = ""
    properties.created = properties.modified = datetime.datetime(*ZIP_TIME)
    buffer = io.BytesIO()
    document.save(buffer)
    with zipfile.ZipFile(buffer) as source, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info in source.infolist():
            fixed = zipfile.ZipInfo(info.filename, date_time=ZIP_TIME)
            fixed.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(fixed, source.read(info.filename))


BORDER_COLOR = "8EAADB"


def report_table_look(table):
    """The look of every table of a report: thin blue borders, full width, small cell margins
    (direct formatting, so the table needs no named style in the template it lands in)."""
    # Children in the order the schema requires: width, borders, layout,
    # cell margins, look.
    properties = table._tbl.tblPr
    for old in list(properties):
        properties.remove(old)
    properties.append(element("w:tblW", w="5000", type="pct"))
    borders = element("w:tblBorders")
    for side in ("top", "left", "bottom", "right", "insideH", "insideV"):
        borders.append(element("w:" + side, val="single", sz="4", space="0", color=BORDER_COLOR))
    properties.append(borders)
    properties.append(element("w:tblLayout", type="autofit"))
    margins = element("w:tblCellMar")
    for side, width in (("top", "40"), ("left", "80"), ("bottom", "40"), ("right", "80")):
        margins.append(element("w:" + side, w=width, type="dxa"))
    properties.append(margins)
    properties.append(element("w:tblLook", val="04A0", firstRow="1", lastRow="0",
                              firstColumn="0", lastColumn="0", noHBand="0", noVBand="1"))
