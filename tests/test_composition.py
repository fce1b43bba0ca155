"""Composing a Word report from sections made elsewhere: every picture, link, footnote and list
arrives and points where it pointed, and no value is ever run as template code.

tests/data holds sections made by other tools: lo_section.docx by LibreOffice (from a flat ODT
with a link, a footnote, a list, an inline and a floating picture) and pandoc_section.docx by
pandoc (from pandoc_section.md); plot.png is a matplotlib figure.
"""

import io
import os
import shutil
import zipfile
from pathlib import Path

import docx
import pandas as pd
import pytest
from docxtpl import DocxTemplate
from lxml import etree

from docx_package import assert_sound_docx, package_problems
from velmo_brevant.base.enums import OutputType
from velmo_brevant.config.config import Config
from velmo_brevant.utils import page_forge, utils

DATA = Path(__file__).parent / "data"
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
# Values holding every Jinja delimiter, and a template-injection attempt.
HOSTILE = [
    "{{ 7*7 }}",
    "model {% if",
    "{# comment",
    "{{ cycler.__init__.__globals__.os.system('touch pwned') }}",
    "ratio }} %} #}",
]


def main_template(path, paragraphs, header=None, build=None):
    document = docx.Document()
    for text in paragraphs:
        document.add_paragraph(text)
    if header:
        document.sections[0].header.paragraphs[0].text = header
    if build:
        build(document)
    document.save(path)
    return str(path)


@pytest.fixture
def word_report(tmp_path, monkeypatch):
    """make(paragraphs, sub="md"): a Word report in tmp_path from a main template holding
    paragraphs, its image directory created and its template loaded."""
    monkeypatch.chdir(tmp_path)

    def make(paragraphs, sub="md", header=None, build=None):
        template = main_template(tmp_path / "main.docx", paragraphs, header, build)
        config = Config(str(tmp_path / "report.docx"), template_path=template,
                        sub_template_type=OutputType(sub))
        os.makedirs(config.images_dir)
        config.load_template()
        config.hard_asserts = True
        return config

    return make


def save(config, context):
    config.template.render(context, autoescape=True)
    path = utils.save_rendered_template(config, None, utils.DEFAULT_LOGGER)
    assert_sound_docx(path)
    return path


def hyperlinks(path):
    """(text, URL) of every hyperlink of the saved report's body."""
    document = docx.Document(path)
    rels = document.part.rels
    found = []
    for link in document.element.body.iter(W + "hyperlink"):
        rid = link.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
        text = "".join(t.text or "" for t in link.iter(W + "t"))
        found.append((text, rels[rid].target_ref))
    return found


def pictures(path):
    """The bytes of every picture the saved report's body shows, in order."""
    document = docx.Document(path)
    blips = document.element.body.xpath(".//a:blip/@r:embed")
    return [document.part.related_parts[rid].blob for rid in blips]


def text_of(path):
    document = docx.Document(path)
    return "\n".join(t.text or "" for t in document.element.body.iter(W + "t"))


def test_markdown_section_keeps_plain_pictures_and_links(word_report, tmp_path):
    shutil.copy(DATA / "plot.png", tmp_path / "plot.png")
    (tmp_path / "section.md").write_text(
        "# Results\n\n![a plot](plot.png)\n\nSee [the paper](https://example.org/paper) and "
        "{{ method }}.\n")
    config = word_report(["{{p body }}"])
    method = utils.url_to_template_var(config, "https://example.org/method", "the method")
    body = page_forge.render_template("section.md", {"method": method}, config)
    path = save(config, {"body": body})
    assert hyperlinks(path) == [("the paper", "https://example.org/paper"),
                                ("the method", "https://example.org/method")]
    assert pictures(path) == [(DATA / "plot.png").read_bytes()]


@pytest.mark.parametrize("section", ["lo_section.docx", "pandoc_section.docx"])
def test_word_section_made_elsewhere_arrives_whole(word_report, tmp_path, section):
    """Pictures (inline and floating), links, footnotes and numbered lists of a section written
    by LibreOffice or pandoc reach the report, rendered exactly as docxtpl renders the section."""
    config = word_report(["Title", "{{p section }}", "after"])
    link = utils.url_to_template_var(config, "https://example.org/main-link", "main link")
    rendered = page_forge.render_template(str(DATA / section), {"model": "churn"}, config)
    path = save(config, {"section": rendered, "link": link})

    alone = DocxTemplate(DATA / section)
    alone.render({"model": "churn"}, autoescape=True)
    alone.save(tmp_path / "alone.docx")
    assert text_of(tmp_path / "alone.docx") in text_of(path)
    assert pictures(path) == pictures(tmp_path / "alone.docx") != []
    assert hyperlinks(path) == hyperlinks(tmp_path / "alone.docx") != []

    report = docx.Document(path)
    footnotes = report.part.rels.part_with_reltype(
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes")
    assert b"A footnote from" in footnotes.blob
    numbered = report.element.body.xpath(".//w:numPr/w:numId/@w:val")
    numbering = report.part.numbering_part.element
    assert numbered and all(numbering.xpath("w:num[@w:numId='%s']" % n) for n in numbered)


def test_nested_word_sections_keep_their_pictures(word_report, tmp_path):
    """A section shown inside another section is composed into it, then into the report."""
    inner = docx.Document()
    inner.add_paragraph("inner {{ who }}")
    inner.add_picture(str(DATA / "plot.png"))
    inner.save(tmp_path / "inner.docx")
    outer = docx.Document()
    outer.add_paragraph("outer")
    outer.add_paragraph("{{p inner }}")
    outer.save(tmp_path / "outer.docx")
    config = word_report(["{{p outer }}"], sub="docx")
    inner_section = page_forge.render_template(str(tmp_path / "inner.docx"), {"who": "A"}, config)
    outer_section = page_forge.render_template(str(tmp_path / "outer.docx"), {"inner": inner_section}, config)
    path = save(config, {"outer": outer_section})
    assert "outer\ninner A" in text_of(path)
    assert pictures(path) == [(DATA / "plot.png").read_bytes()]


@pytest.mark.parametrize("value", HOSTILE)
def test_values_are_never_run_as_template_code(word_report, tmp_path, value):
    """A value in the title, in a Markdown and a Word section, in a link text and in a table
    cell comes out as it was given."""
    (tmp_path / "section.md").write_text("Value: {{ v }} and {{ link }}\n\n{{ table }}\n")
    word = docx.Document()
    word.add_paragraph("Word: {{ v }}")
    word.save(tmp_path / "word.docx")
    config = word_report(["{{ title }}", "{{p md }}", "{{p word }}", "{_{ kept }_}"])
    context = {
        "v": value,
        "link": utils.url_to_template_var(config, "https://example.org", value),
        "table": utils.format_table(pd.DataFrame({"c": [value]}), config),
    }
    md = page_forge.render_template("section.md", context, config)
    word_section = page_forge.render_template(str(tmp_path / "word.docx"), {"v": value}, config)
    path = save(config, {"title": value, "md": md, "word": word_section})

    report = docx.Document(path)
    texts = [p.text for p in report.paragraphs]
    assert texts[0] == value
    assert "Value: %s and %s" % (value, value) in texts
    assert "Word: " + value in texts
    assert "{{ kept }}" in texts
    assert report.tables[0].cell(1, 0).text == value
    assert not (tmp_path / "pwned").exists()


TEXT_BOX = (
    '<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
    'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
    '<w:drawing><wp:inline><wp:extent cx="1800000" cy="900000"/><wp:docPr id="90" name="box"/>'
    '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">'
    '<wps:wsp><wps:spPr/><wps:txbx><w:txbxContent><w:p><w:r><w:t>Box {{ box_link }}</w:t></w:r></w:p>'
    '</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline>'
    '</w:drawing></w:r>')


def with_cells_and_a_text_box(document):
    cell = document.add_table(rows=1, cols=1).cell(0, 0)
    cell.paragraphs[0].text = "{{ cell_image }}"
    cell.add_table(rows=1, cols=1).cell(0, 0).paragraphs[0].text = "{{ cell_table }}"
    document.add_paragraph()._p.append(etree.fromstring(TEXT_BOX))


def test_placeholders_in_cells_text_boxes_and_headers(word_report, tmp_path):
    config = word_report(["{{ body_image }}"], header="Header {{ head_link }}",
                         build=with_cells_and_a_text_box)
    config.current_template_types.append("md")  # values made for a Markdown section
    context = {
        "body_image": utils.image_path_to_template_var(str(DATA / "plot.png"), config, width=40),
        "cell_image": utils.image_path_to_template_var(str(DATA / "plot.png"), config, width=20),
        "cell_table": utils.format_table(pd.DataFrame({"a": [1], "b": ["x"]}), config),
        "head_link": utils.url_to_template_var(config, "https://example.org/h", "home"),
        "box_link": utils.url_to_template_var(config, "https://example.org/box", "boxed"),
    }
    config.current_template_types.pop()
    context["cell_table"] = context["cell_table"].paragraphs[0].text
    path = save(config, context)
    assert utils.LEFT_BRACKET not in text_of(path)
    assert len(pictures(path)) == 2
    assert ("boxed", "https://example.org/box") in hyperlinks(path)
    report = docx.Document(path)
    nested = report.tables[0].cell(0, 0).tables[0].cell(0, 0)
    assert [[c.text for c in row.cells] for row in nested.tables[0].rows] == [["a", "b"], ["1", "x"]]
    assert nested._tc[-1].tag == W + "p"  # a cell still ends with a paragraph
    with zipfile.ZipFile(path) as archive:
        header = archive.read("word/header1.xml").decode()
        rels = archive.read("word/_rels/header1.xml.rels").decode()
    assert "home" in header and "https://example.org/h" in rels


def test_a_broken_package_is_an_error_before_any_file(word_report, tmp_path):
    config = word_report(["text"])
    config.template.render({})
    run = config.template.docx.paragraphs[0].runs[0]._r
    run.append(etree.fromstring(
        '<w:drawing xmlns:w="%s" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships"><w:r r:id="rId999"/></w:drawing>' % W[1:-1]))
    with pytest.raises(ValueError, match="rId999"):
        utils.save_rendered_template(config, None, utils.DEFAULT_LOGGER)
    assert not os.path.exists(config.output_path)


def test_package_check_finds_what_word_refuses(tmp_path):
    document = docx.Document()
    document.add_paragraph("x")
    buffer = io.BytesIO()
    document.save(buffer)
    with zipfile.ZipFile(buffer) as archive, zipfile.ZipFile(tmp_path / "bad.docx", "w") as bad:
        for item in archive.infolist():
            data = archive.read(item)
            if item.filename == "word/document.xml":
                data = data.replace(b"<w:t>x</w:t>", b'<w:t>x</w:t><w:hyperlink r:id="rId77"/><a:g/>')
            bad.writestr(item, data)
    problems = "\n".join(package_problems(tmp_path / "bad.docx"))
    assert "not well-formed" in problems


def section_with_embedded_object(path):
    """A Word section holding an embedded object (an OLE package) and its preview picture."""
    from docx.opc.constants import RELATIONSHIP_TYPE as RT
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part

    document = docx.Document()
    document.add_paragraph("Object of {{ who }}:")
    part = document.part
    preview_id, _ = part.get_or_add_image(str(DATA / "plot.png"))
    embedding = Part(PackURI("/word/embeddings/oleObject1.bin"),
                     "application/vnd.openxmlformats-officedocument.oleObject",
                     b"\xd0\xcf\x11\xe0 embedded workbook bytes", part.package)
    object_id = part.relate_to(embedding, RT.OLE_OBJECT)
    run = document.add_paragraph()._p.add_r()
    run.append(etree.fromstring(
        '<w:object xmlns:w="%s" xmlns:v="urn:schemas-microsoft-com:vml" '
        'xmlns:o="urn:schemas-microsoft-com:office:office" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<v:shape id="ole1" style="width:120pt;height:90pt"><v:imagedata r:id="%s"/></v:shape>'
        '<o:OLEObject Type="Embed" ProgID="Package" ShapeID="ole1" DrawAspect="Content" '
        'ObjectID="_1" r:id="%s"/></w:object>' % (W[1:-1], preview_id, object_id)))
    document.save(path)


def test_embedded_object_and_its_preview_arrive(word_report, tmp_path):
    section_with_embedded_object(tmp_path / "object.docx")
    config = word_report(["{{p section }}"], sub="docx")
    link = utils.url_to_template_var(config, "https://example.org", "a link first")
    section = page_forge.render_template(str(tmp_path / "object.docx"), {"who": "B"}, config)
    path = save(config, {"section": section, "link": link})
    report = docx.Document(path)
    rels = report.part.rels
    (ole_id,) = report.element.body.xpath(".//o:OLEObject/@r:id")
    (preview_id,) = report.element.body.xpath(".//v:imagedata/@r:id")
    assert rels[ole_id].target_part.blob == b"\xd0\xcf\x11\xe0 embedded workbook bytes"
    assert rels[preview_id].target_part.blob == (DATA / "plot.png").read_bytes()
    assert "Object of B:" in text_of(path)


def test_word_section_of_a_markdown_report_keeps_its_links(report_config, tmp_path):
    config = report_config("md")
    config.template = DocxTemplate(main_template(tmp_path / "main.docx", ["x"]))
    section = docx.Document()
    section.add_paragraph("Read {{ link }} for {{ v }}.")
    section.save(tmp_path / "s.docx")
    config.current_template_types.append("docx")  # the Word section is being rendered
    link = utils.url_to_template_var(config, "https://example.org/m", "the method")
    config.current_template_types.pop()
    text = page_forge.render_template(str(tmp_path / "s.docx"), {"link": link, "v": "{{ x }}"}, config)
    assert "Read [the method](https://example.org/m) for" in text
    assert utils.LEFT_BRACKET not in text


def test_a_missing_picture_of_a_markdown_section_names_its_path(word_report, tmp_path):
    """pandoc would show the picture's description and only warn: the section fails instead."""
    (tmp_path / "section.md").write_text("Before\n\n![a plot](nowhere/plot.png)\n")
    config = word_report(["{{p body }}"])
    with pytest.raises(FileNotFoundError, match="nowhere/plot.png"):
        page_forge.render_template("section.md", {}, config)
