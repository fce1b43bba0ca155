"""The pandoc-backed converter that cross-format sections go through."""

import docx
import pytest

from velmo_brevant.utils import utils
from velmo_brevant.utils.converter import PandocError, PandocExecutor

PLACEHOLDER = "XXXLLLLXXXp table0123XXXRRRRXXX"


def paragraph_runs(path):
    return [[run.text for run in p.runs] for p in docx.Document(path).paragraphs]


def test_markdown_to_word_keeps_placeholders_and_tags_as_text(tmp_path):
    md = tmp_path / "s.md"
    md.write_text("# Title\n\n" + PLACEHOLDER + "\n\nValue {{ x }} here\n\n- item\n", encoding="utf-8")
    out = tmp_path / "s.docx"
    PandocExecutor().convert_md_to_docx(str(md), str(out), utils.get_default_template_path())
    runs = paragraph_runs(str(out))
    assert [PLACEHOLDER] in runs
    texts = ["".join(r) for r in runs]
    assert "Value {{ x }} here" in texts and "item" in texts
    styles = {p.style.name for p in docx.Document(str(out)).paragraphs}
    assert "Heading 1" in styles


def test_word_to_markdown_keeps_placeholders_and_tags_as_text(tmp_path):
    source = tmp_path / "s.docx"
    document = docx.Document()
    document.add_paragraph(PLACEHOLDER)
    document.add_paragraph("Value {{ x }} here")
    document.save(str(source))
    out = tmp_path / "s.md"
    PandocExecutor().convert_docx_to_md(str(source), str(out))
    lines = out.read_text(encoding="utf-8").splitlines()
    assert PLACEHOLDER in lines and "Value {{ x }} here" in lines


def test_failure_raises_with_pandocs_message(tmp_path):
    with pytest.raises(PandocError) as raised:
        PandocExecutor().convert_docx_to_md(str(tmp_path / "missing.docx"), str(tmp_path / "o.md"))
    assert "missing.docx" in str(raised.value)


def test_the_reference_document_is_pruned_once_with_the_same_result(tmp_path):
    """pandoc reads every style of its reference document: the table styles no conversion uses
    are left out of a copy made once per template content, and the output does not change."""
    import subprocess
    import zipfile

    from velmo_brevant.utils import converter

    md = tmp_path / "s.md"
    md.write_text("# Title\n\nText [link](https://x.org)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. one\n",
                  encoding="utf-8")
    reference = tmp_path / "main.docx"
    docx.Document().save(reference)
    pruned = converter.REFERENCE_DOCUMENTS.pruned(str(reference))
    assert converter.REFERENCE_DOCUMENTS.pruned(str(reference)) == pruned  # made once
    styles = docx.Document(pruned).styles
    assert "Light Shading" not in [s.name for s in styles] and "Normal" in [s.name for s in styles]

    outputs = []
    for ref in (str(reference), pruned):
        out = tmp_path / ("out%d.docx" % len(outputs))
        subprocess.run([converter.pandoc_path(), "-f", converter.MARKDOWN_FORMAT, "-t", "docx",
                        "--reference-doc", ref, "-o", str(out), str(md)], check=True)
        with zipfile.ZipFile(out) as archive:
            outputs.append(archive.read("word/document.xml"))
    assert outputs[0] == outputs[1]

    document = docx.Document(reference)
    document.add_paragraph("changed")
    document.save(reference)
    assert converter.REFERENCE_DOCUMENTS.pruned(str(reference)) != pruned  # a new copy for new content
