"""Document conversion between Markdown and Word through pandoc.

The pandoc binary is the one shipped by the ``pypandoc-binary`` wheel, so no
system installation is needed.
"""

import atexit
import hashlib
import io
import logging
import os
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
        self._run(args)

    def convert_docx_to_md(self, docx_path, md_path):
        """Convert the Word file ``docx_path`` to the UTF-8 Markdown file ``md_path``."""
        self._run(["-f", "docx", "-t", MARKDOWN_FORMAT, "--wrap=none", "-o", md_path, docx_path])

    @staticmethod
    def _run(args):
        command = [pandoc_path()] + [str(arg) for arg in args]
        logger.debug("running %s", command)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            message = result.stderr.decode("utf-8", "replace").strip()
            raise PandocError(message or "pandoc exited with status %d" % result.returncode)
