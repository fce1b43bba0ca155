"""Document conversion between Markdown and Word through pandoc.

The pandoc binary is the one shipped by the ``pypandoc-binary`` wheel, so no
system installation is needed.
"""

import atexit
import errno
import hashlib
import io
import logging
import os
import re
import shutil
import subprocess
import tempfile
import threading
import zipfile

from lxml import etree

logger = logging.getLogger(__name__)

# Markdown as it is written in templates: raw HTML or XML fragments are dropped
# from Word output while their text is kept. Quotes and dashes stay as typed
# (no typographic replacement), so values reach the report as they were given.
MARKDOWN_FORMAT = "markdown-smart"


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
# The table style the docx writer itself gives tables.
WRITER_TABLE_STYLES = {"Table"}


def _kept_styles(root):
    """Ids of the styles a conversion can use: every paragraph, character and numbering style,
    the default and the writer's table styles, and what they are based on."""
    styles = {style.get(W + "styleId"): style for style in root.findall(W + "style")}

    def used(style):
        name = style.find(W + "name")
        return (style.get(W + "type") != "table" or style.get(W + "default") == "1"
                or style.get(W + "styleId") in WRITER_TABLE_STYLES
                or (name is not None and name.get(W + "val") in WRITER_TABLE_STYLES))

    kept = {style_id for style_id, style in styles.items() if used(style)}
    pending = list(kept)
    while pending:
        base = styles[pending.pop()].find(W + "basedOn")
        if base is not None and base.get(W + "val") in styles and base.get(W + "val") not in kept:
            kept.add(base.get(W + "val"))
            pending.append(base.get(W + "val"))
    return kept


def write_pruned_reference(data, target):
    """The Word package `data` written to `target` without the table styles no conversion uses:
    pandoc reads every style of its reference document, and a template's hundred table styles
    are most of a conversion's time."""
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
        for info in source.infolist():
            member = source.read(info)
            if info.filename == "word/styles.xml":
                root = etree.fromstring(member)
                kept = _kept_styles(root)
                for style in root.findall(W + "style"):
                    if style.get(W + "styleId") not in kept:
                        root.remove(style)
                member = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
            out.writestr(info, member)


# pandoc's warning for a picture it could not read: "Could not fetch resource <path>: <reason>".
MISSING_RESOURCE = re.compile(r"Could not fetch resource ([^\n]+?)(?::\s|\n|$)")


class ReferenceDocuments:
    """Pruned copies of reference documents, kept for the process and found again by content:
    a template that changes gets a new copy."""

    def __init__(self):
        self._folder = None
        self._copies = {}
        self._lock = threading.Lock()

    def pruned(self, path):
        """The pruned copy of the Word file at path, or path itself when it cannot be read as
        a Word package (pandoc then reports the problem)."""
        with open(path, "rb") as handle:
            data = handle.read()
        key = hashlib.sha1(data).hexdigest()
        with self._lock:
            copy = self._copies.get(key)
            if copy is not None and os.path.exists(copy):
                return copy
            if self._folder is None:
                self._folder = tempfile.mkdtemp(prefix="velmo_brevant-reference-")
                atexit.register(shutil.rmtree, self._folder, True)
            copy = os.path.join(self._folder, key + ".docx")
            try:
                write_pruned_reference(data, copy)
            except (zipfile.BadZipFile, KeyError, etree.XMLSyntaxError):
                return path
            self._copies[key] = copy
            return copy


REFERENCE_DOCUMENTS = ReferenceDocuments()


class PandocError(RuntimeError):
    """pandoc failed; the message is pandoc's own error output."""


def pandoc_path():
    """Path of the pandoc executable shipped with pypandoc-binary."""
    import pypandoc

    return pypandoc.get_pandoc_path()


class PandocExecutor:
    """Runs pandoc to convert report sections between Markdown and Word."""

    def convert_md_to_docx(self, md_path, docx_path, reference_docx):
        """Convert the UTF-8 Markdown file ``md_path`` to the Word file ``docx_path``.

        ``reference_docx`` (the main Word template) supplies the styles, so the
        converted section looks like the rest of the report.
        """
        args = ["-f", MARKDOWN_FORMAT, "-t", "docx", "-o", docx_path, md_path]
        if reference_docx:
            args[4:4] = ["--reference-doc", REFERENCE_DOCUMENTS.pruned(reference_docx)]
        warnings = self._run(args)
        # pandoc shows a picture it cannot read as its description, and only warns.
        missing = [path for path in MISSING_RESOURCE.findall(warnings or "")
                   if not path.lower().startswith(("http://", "https://"))]
        if missing:
            raise FileNotFoundError(errno.ENOENT, "Image file not found: %s" % ", ".join(missing), missing[0])
        if warnings and warnings.strip():
            logger.info("pandoc: %s", warnings.strip())

    def convert_docx_to_md(self, docx_path, md_path):
        """Convert the Word file ``docx_path`` to the UTF-8 Markdown file ``md_path``."""
        self._run(["-f", "docx", "-t", MARKDOWN_FORMAT, "--wrap=none", "-o", md_path, docx_path])

    @staticmethod
    def _run(args):
        """Run pandoc with args; return its warnings (standard error), PandocError when it fails."""
        command = [pandoc_path()] + [str(arg) for arg in args]
        logger.debug("running %s", command)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            message = result.stderr.decode("utf-8", "replace").strip()
            raise PandocError(message or "pandoc exited with status %d" % result.returncode)
        return result.stderr.decode("utf-8", "replace")


# -- delivered documents: PDF and standalone HTML -----------------------------

#: Suffixes of the documents a saved report can be converted to.
CONVERTED_SUFFIXES = (".pdf", ".html")

#: The extra that installs the PDF compiler.
PDF_EXTRA = "velmo_brevant[pdf]"

# Printed pages: A4 with the Word template's margins, so images placed at the
# text width of the Word report fit the page as they are.
TYPST_PAGE = ["-V", "papersize=a4", "-V", "margin.x=2.5cm", "-V", "margin.y=2.2cm", "-V", "page-numbering=1"]

# pandoc's Typst template keeps tables in unbreakable figures and draws them
# without lines; a report's tables may run over pages (the header row repeats)
# and read better with a styled header.
TYPST_STYLE = r"""
#set text(size: 10.5pt)
#set par(justify: false)
#show heading: set block(above: 1.4em, below: 0.8em)
#show heading.where(level: 1): set text(size: 15pt, fill: rgb("#1f3a5f"))
#show heading.where(level: 2): set text(size: 12.5pt, fill: rgb("#1f3a5f"))
#show figure: set block(breakable: true)
#show figure.where(kind: table): set block(above: 1em, below: 1.2em)
#show table: set text(size: 9pt)
#show table: set par(justify: false)
#show table: it => { show "_": "_" + sym.zws; it }
#show table.cell.where(y: 0): set text(weight: "bold")
#set table(
  inset: (x: 5pt, y: 4pt),
  fill: (_, y) => if y == 0 { rgb("#e8edf3") },
  stroke: (_, y) => if y == 0 { (bottom: 0.8pt + rgb("#1f3a5f")) } else { (bottom: 0.4pt + luma(215)) },
)
#show link: set text(fill: rgb("#1f4e9a"))
#show link: underline
#show raw.where(block: true): set text(size: 8.5pt)
#show raw.where(block: true): block.with(fill: luma(246), inset: 8pt, radius: 2pt, width: 100%)
"""

# One file to mail: a readable page on screen that also prints well.
HTML_STYLE = """
html { color: #1d2330; background: #fff; font: 16px/1.55 system-ui, -apple-system, "Segoe UI", Roboto,
  "Helvetica Neue", Arial, sans-serif; }
body { max-width: 52em; margin: 0 auto; padding: 2.5em 1.5em 4em; }
h1, h2, h3, h4 { color: #1f3a5f; line-height: 1.25; margin: 1.6em 0 .6em; }
h1 { font-size: 1.6em; border-bottom: 2px solid #1f3a5f; padding-bottom: .25em; }
h2 { font-size: 1.3em; }
header#title-block-header { margin-bottom: 2em; }
header#title-block-header h1.title { font-size: 2.1em; border: none; margin-top: 0; }
a { color: #1f4e9a; }
table { border-collapse: collapse; margin: 1.2em auto; font-size: .9em; font-variant-numeric: tabular-nums;
  max-width: 100%; }
col { width: auto !important; }
th, td { padding: .35em .75em; border-bottom: 1px solid #d7dce3; vertical-align: top; overflow-wrap: break-word; }
th[style*="right"], td[style*="right"] { white-space: nowrap; }
thead th { background: #e8edf3; border-bottom: 2px solid #1f3a5f; }
tbody tr:nth-child(even) { background: #f7f9fb; }
img { max-width: 100%; height: auto !important; }
p > img:only-child, figure { display: block; margin: 1.2em auto; text-align: center; }
pre { background: #f5f6f8; padding: .8em 1em; overflow-x: auto; border-radius: 3px; font-size: .85em; }
code { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; }
@media print {
  html { font-size: 10.5pt; }
  body { max-width: none; padding: 0; }
  @page { size: A4; margin: 2cm 2.2cm; }
  thead { display: table-header-group; }
  tr, img, pre, figure { break-inside: avoid; }
  h1, h2, h3, h4 { break-after: avoid; }
  tbody tr:nth-child(even) { background: none; }
  a { color: inherit; }
}
"""


EMBEDDED_FONT_TEXT = re.compile("[\\u0000-\\u052f\\u2000-\\u22ff\\u25a0-\\u25ff]*")


class ConversionError(RuntimeError):
    """A saved report could not be converted; the message names the report and the reason."""


def convert_report(source, destination, title=None):
    """Convert the saved report ``source`` to ``destination`` and return its path.

    source is a Word report (.docx), a Markdown report (.md, its images where its
    links say) or the .zip archive a Markdown report is delivered as. destination
    ends in .html (one standalone file, images and style sheet embedded) or .pdf
    (typeset by the Typst compiler of the ``typst`` wheel: ``pip install
    'velmo_brevant[pdf]'``). title is the document title (the page title of the
    HTML, the title in the PDF's properties); None keeps the one the report has.
    The destination is replaced only by a complete file; source is left as it is.

    Raises ValueError for an unknown suffix, FileNotFoundError for a missing
    source or destination folder, ImportError naming the extra when the Typst
    compiler is missing, and ``ConversionError`` or ``PandocError`` when the
    conversion fails.
    """
    import os
    import tempfile

    source, destination = os.fspath(source), os.fspath(destination)
    source_suffix = os.path.splitext(source)[1].lower()
    suffix = os.path.splitext(destination)[1].lower()
    if source_suffix not in (".docx", ".md", ".zip"):
        raise ValueError("report %r: expected a saved .docx, .md or .zip report" % source)
    if suffix not in CONVERTED_SUFFIXES:
        raise ValueError("destination %r: expected a path ending in .pdf or .html" % destination)
    if suffix == ".pdf":
        typst = typst_compiler()
    if not os.path.isfile(source):
        raise FileNotFoundError(2, "report to convert not found", source)
    folder = os.path.dirname(os.path.abspath(destination))
    if not os.path.isdir(folder):
        raise FileNotFoundError(2, "destination folder does not exist", folder)
    with tempfile.TemporaryDirectory(prefix="velmo_brevant-convert-") as work:
        document = source
        if source_suffix == ".zip":
            document = _markdown_of_archive(source, os.path.join(work, "archive"))
        reader = ["-f", "docx"] if source_suffix == ".docx" else ["-f", MARKDOWN_FORMAT]
        # Images go where the compiler and the embedding step find them.
        media = ["--extract-media", os.path.join(work, "media"),
                 "--resource-path", os.path.dirname(os.path.abspath(document))]
        partial = os.path.join(folder, ".%s.partial%s" % (os.path.basename(destination), suffix))
        try:
            if suffix == ".html":
                _write_html(reader + media, document, partial, title, work, source)
            else:
                _write_pdf(typst, reader + media, document, partial, title, work, source)
            os.replace(partial, destination)
        finally:
            if os.path.exists(partial):
                os.remove(partial)
    logger.info("Converted %s to %s", source, destination)
    return destination


def typst_compiler():
    """The ``typst`` module; ImportError naming the extra that installs it when it is missing."""
    try:
        import typst
    except ImportError as error:
        raise ImportError("PDF reports need the Typst compiler: pip install '%s' (Python 3.9 or newer)"
                          % PDF_EXTRA, name="typst") from error
    return typst


def _markdown_of_archive(archive, folder):
    """Unpack a Markdown report's archive into folder and return its Markdown file."""
    import os
    import zipfile

    try:
        with zipfile.ZipFile(archive) as package:
            reports = [name for name in package.namelist() if name.lower().endswith(".md") and "/" not in name]
            if len(reports) != 1:
                raise ConversionError("archive %r: expected one Markdown report at its top level, found %d"
                                      % (archive, len(reports)))
            package.extractall(folder)
    except zipfile.BadZipFile as error:
        raise ConversionError("archive %r is not a zip archive: %s" % (archive, error)) from None
    return os.path.join(folder, reports[0])


def _pandoc(arguments, document, name):
    """Run pandoc on document (the report name); a resource it could not fetch (an image of
    the report) fails the conversion."""
    warnings = PandocExecutor._run(arguments + [document])
    missing = [line for line in warnings.splitlines() if "Could not fetch resource" in line]
    if missing:
        raise ConversionError("report %r refers to files that are missing: %s" % (name, "; ".join(missing)))
    if warnings.strip():
        logger.info("pandoc: %s", warnings.strip())


def _write_html(arguments, source, destination, title, work, name):
    import os

    style = os.path.join(work, "report.css")
    with open(style, "w", encoding="utf-8") as sheet:
        sheet.write(HTML_STYLE)
    metadata = ["--metadata", "pagetitle=" + (title or os.path.splitext(os.path.basename(source))[0])]
    _pandoc(arguments + metadata + ["-t", "html5", "-s", "--embed-resources", "--css", style, "-o", destination],
            source, name)


def _write_pdf(typst, arguments, source, destination, title, work, name):
    import os

    style = os.path.join(work, "style.typ")
    with open(style, "w", encoding="utf-8") as include:
        include.write(TYPST_STYLE)
    # Last, so that it wins over the title pandoc's template sets from the report.
    ending = []
    if title is not None:
        ending = ["-A", os.path.join(work, "title.typ")]
        with open(ending[1], "w", encoding="utf-8") as include:
            include.write("#set document(title: %s)\n" % _typst_string(title))
    markup = os.path.join(work, "report.typ")
    _pandoc(arguments + TYPST_PAGE + ending + ["-t", "typst", "-s", "-H", style, "-o", markup], source, name)
    with open(markup, encoding="utf-8") as typed:
        # The fonts built into the compiler cover Latin, Greek and Cyrillic text;
        # looking through the system's fonts only for other scripts saves time.
        own_fonts = EMBEDDED_FONT_TEXT.fullmatch(typed.read()) is not None
    try:
        typst.compile(markup, output=destination, root=os.path.abspath(os.sep), ignore_system_fonts=own_fonts)
    except Exception as error:
        raise ConversionError("report %r could not be typeset as PDF: %s" % (name, error)) from error


def _typst_string(text):
    """text as a Typst string literal."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")
    return '"%s"' % escaped
