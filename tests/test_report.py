"""The Report facade as a data scientist uses it: plain values in, a finished report out."""

import datetime
import glob
import io
import json
import logging
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import docx
import pandas as pd
import pytest

import velmo_brevant
from velmo_brevant import Chart, Image, Link, Report, ReportError, SectionError, Table
from velmo_brevant.report import as_template_value
from velmo_brevant.utils import utils

VEGA_LITE = {
    "$schema": "https://vega.github.io/schema/vega-lite/v5.json",
    "data": {"values": [{"x": 0, "y": 1}, {"x": 1, "y": 3}]},
    "mark": "line",
    "encoding": {"x": {"field": "x", "type": "quantitative"}, "y": {"field": "y", "type": "quantitative"}},
}
# Child interpreters import the package under test, not an installed one.
SOURCE_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(velmo_brevant.__file__)))
FRAME = pd.DataFrame({"feature": ["age", "income"], "importance": [0.612345, 0.32]})


@pytest.fixture
def templates(tmp_path):
    """A Word main template with a title and two sections, a Markdown and a Word section,
    and a Markdown main template; in tmp_path/templates."""
    folder = tmp_path / "templates"
    folder.mkdir()
    main = docx.Document()
    main.add_heading("{{ title }}", level=0)
    main.add_paragraph("{{p body }}")
    main.add_paragraph("{{p words }}")
    main.save(str(folder / "main.docx"))
    (folder / "section.md").write_text(
        "# Importance\n\n{{ table }}\n\nMethod: {{ method }}.\n\n{{ plot }}\n\n{{ chart }}\n", encoding="utf-8"
    )
    words = docx.Document()
    words.add_paragraph("Scores by {{ who }}")
    words.add_paragraph("{{p table }}")
    words.save(str(folder / "words.docx"))
    (folder / "main.md").write_text("# {{ title }}\n\n{{ body }}\n", encoding="utf-8")
    (folder / "broken.md").write_text("{{ 1 / 0 }}\n", encoding="utf-8")
    return folder


@pytest.fixture
def figure():
    import matplotlib

    matplotlib.use("agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(figsize=(3, 2))
    axes.bar(["a", "b"], [1, 2])
    yield fig
    plt.close(fig)


@pytest.fixture
def work_folders():
    """The report work folders that exist now (each test must leave none behind). The
    converter's folder of reference documents is kept for the process, by design."""
    pattern = os.path.join(tempfile.gettempdir(), "velmo_brevant-*")
    kept = os.path.join(tempfile.gettempdir(), "velmo_brevant-reference-*")
    before = set(glob.glob(pattern)) | set(glob.glob(kept))
    return lambda: set(glob.glob(pattern)) - before - set(glob.glob(kept))


def word_text(path):
    document = docx.Document(str(path))
    parts = [p.text for p in document.paragraphs]
    parts.extend(cell.text for table in document.tables for row in table.rows for cell in row.cells)
    return document, "\n".join(parts)


def test_word_report_from_plain_values(tmp_path, templates, figure, work_folders, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out").mkdir()
    started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    with Report(Path("out/churn.docx"), template=templates / "main.docx", title="Churn model",
                sections_dir=templates) as report:
        report.add_section("body", Path("section.md"), table=FRAME, plot=figure, chart=VEGA_LITE,
                           method=Link("https://example.org/method", "permutation importance"))
        report.add_section("words", "words.docx", {"who": "feature"}, table=Table(FRAME, float_format="{:.1f}"))
        assert report.save() == os.path.join("out", "churn.docx")
    assert os.listdir(str(tmp_path / "out")) == ["churn.docx"]
    assert sorted(os.listdir(str(tmp_path))) == ["out", "templates"]
    assert not work_folders()
    document, text = word_text(tmp_path / "out" / "churn.docx")
    assert "Churn model" in text and "Scores by feature" in text
    assert "0.6123" in text and "0.6" in text.split("Scores by feature")[1]
    assert len(document.tables) == 2 and len(document.inline_shapes) == 2  # the figure and the chart
    assert any("example.org/method" in rel.target_ref for rel in document.part.rels.values())
    properties = document.core_properties
    assert properties.title == "Churn model"
    assert properties.author == properties.last_modified_by == "velmo_brevant " + velmo_brevant.__version__
    assert properties.created == properties.modified and properties.created >= started


TALL_CHART = dict(VEGA_LITE, width=100, height=3000)


@pytest.mark.parametrize("aside", [True, False])
def test_chart_values_are_placed_at_the_size_they_ask_for(tmp_path, templates, monkeypatch, aside):
    """Charts of a Markdown section are drawn while it converts, those of a Word section before
    it renders: either way each picture has the size drawing it at its call gives."""
    monkeypatch.setattr(utils, "DRAW_CHARTS_ASIDE", aside)
    (templates / "words.docx").unlink()
    words = docx.Document()
    words.add_paragraph("{{ chart }}")
    words.save(str(templates / "words.docx"))
    output = tmp_path / ("aside.docx" if aside else "at_the_call.docx")
    with Report(output, template=templates / "main.docx") as report:
        report.add_section("body", templates / "section.md", table=FRAME, plot="", method="",
                           chart=Chart(TALL_CHART, width=120))
        report.add_section("words", templates / "words.docx", chart=Chart(VEGA_LITE, width=60))
        report.save()
    sizes = [(shape.width, shape.height) for shape in docx.Document(str(output)).inline_shapes]
    assert sizes[0][1] == docx.shared.Mm(240) and sizes[1][0] == docx.shared.Mm(60)


def test_markdown_report_arrives_as_an_archive_beside_the_output(tmp_path, templates, work_folders):
    chart_text = Chart(json.dumps(VEGA_LITE))
    with Report(str(tmp_path / "report.md"), template=str(templates / "main.md"), title="Churn") as report:
        report.add_section("body", templates / "section.md", table=FRAME, plot="", chart=chart_text,
                           method=Link("https://example.org/m"))
        archive = report.save()
    assert archive == str(tmp_path / "report.zip")
    assert sorted(os.listdir(str(tmp_path))) == ["report.zip", "templates"]
    assert not work_folders()
    with zipfile.ZipFile(archive) as zipped:
        names = zipped.namelist()
        markdown = zipped.read("report.md").decode("utf-8")
    [image] = [name for name in names if name.endswith(".png")]
    assert "![](%s)" % image in markdown
    assert "# Churn" in markdown and "| age " in markdown and "0.612 |" in markdown
    assert "[https://example.org/m](https://example.org/m)" in markdown


def test_a_failing_section_raises_naming_it_and_leaves_nothing(tmp_path, templates, work_folders):
    output = tmp_path / "r.docx"
    with pytest.raises(SectionError, match=r"^section 'body' \(.*broken\.md\) failed: ZeroDivisionError") as caught:
        with Report(output, template=templates / "main.docx") as report:
            report.add_section("body", templates / "broken.md")
    assert caught.value.section == "body" and isinstance(caught.value.__cause__, ZeroDivisionError)
    assert not output.exists() and not work_folders()


def test_a_failing_value_names_its_section(tmp_path, templates):
    with Report(tmp_path / "r.docx", template=templates / "main.docx") as report:
        with pytest.raises(SectionError, match="section 'body' .*Image file not found: .*missing.png"):
            report.add_section("body", templates / "section.md", plot=Image(tmp_path / "missing.png"))


def test_not_strict_keeps_going_and_says_which_sections_failed(tmp_path, templates, caplog, work_folders):
    caplog.set_level(logging.WARNING)
    with Report(tmp_path / "r.docx", template=templates / "main.docx", strict=False) as report:
        report.add_section("body", templates / "broken.md")
        report.add_section("words", templates / "words.docx", who="me", table=FRAME)
        report.add_section("extra", templates / "absent.md")
        path = report.save()
    assert [(f.section, type(f.error)) for f in report.failures] == [
        ("body", ZeroDivisionError), ("extra", FileNotFoundError)]
    assert "Scores by me" in word_text(path)[1]
    [summary] = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert summary.startswith("2 section(s) failed") and "body (" in summary and "extra (" in summary
    assert not work_folders()


@pytest.mark.parametrize(
    "value, expected",
    [
        (FRAME, Table),
        (FRAME["importance"], Table),
        (Path("plot.png"), Image),
        (VEGA_LITE, Chart),
        (json.dumps(VEGA_LITE), str),
        (type("AltairLike", (), {"to_dict": lambda self: VEGA_LITE})(), Chart),
        (type("NeedsArguments", (), {"to_dict": lambda self, orient: {}})(), None),
        ({"$schema": "https://json-schema.org/draft/2020-12/schema"}, dict),
        ({"a": 1}, dict),
        ([FRAME], list),
        (3.5, float),
    ],
)
def test_plain_values_become_the_value_they_stand_for(value, expected):
    converted = as_template_value(value)
    assert converted is value if expected is None else type(converted) is expected


def test_a_path_that_is_no_image_is_refused_by_name():
    with pytest.raises(ValueError, match=r"'data\.csv': only image files"):
        as_template_value(Path("data.csv"))


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(output="r.txt"), ValueError, r"output 'r\.txt': expected a path ending in \.docx, \.html, \.md, \.pdf"),
        (dict(output="r.docx", template="absent.docx"), FileNotFoundError, "main template not found: 'absent.docx'"),
        (dict(output="r.docx", template="{templates}/main.md"), ValueError, r"is a \.md template but the report is \.docx"),
        (dict(output="r.docx", format="svg"), ValueError, "format 'svg': expected 'docx', 'md', 'pdf' or 'html'"),
        (dict(output=3), TypeError, "output must be a str or os.PathLike path, not int"),
        (dict(output="r.docx", template_path="x.docx"), TypeError, "sets 'template_path' itself"),
        (dict(output="r.docx", floatformat="{:.2f}"), TypeError, "unexpected keyword argument 'floatformat'; did you mean 'float_format'"),
        (dict(output="missing/r.docx"), ValueError, "output 'missing/r.docx': the folder 'missing' does not exist"),
    ],
)
def test_bad_arguments_are_named(tmp_path, templates, monkeypatch, work_folders, arguments, error, message):
    monkeypatch.chdir(tmp_path)
    if "template" in arguments:
        arguments["template"] = arguments["template"].replace("{templates}", str(templates))
    with pytest.raises(error, match=message):
        Report(**arguments)
    assert not work_folders()


def test_section_names_and_templates_are_checked(tmp_path, templates):
    with Report(tmp_path / "r.docx", template=templates / "main.docx") as report:
        with pytest.raises(ValueError, match="section name 'my body': expected a template variable name"):
            report.add_section("my body", templates / "section.md")
        with pytest.raises(ValueError, match=r"section template '.*notes\.txt': expected a \.docx or \.md file"):
            report.add_section("body", templates / "notes.txt")


def test_a_delivered_report_is_finished(tmp_path, templates, work_folders):
    report = Report(tmp_path / "r.docx", template=templates / "main.docx")
    report.set(title="Once")
    path = report.save()
    assert report.save() == path and report.publish() == path
    with pytest.raises(ReportError, match="already delivered"):
        report.add_section("body", templates / "section.md")
    assert not work_folders()
    closed = Report(tmp_path / "s.docx", template=templates / "main.docx")
    closed.close()
    with pytest.raises(ReportError, match="closed"):
        closed.save()
    assert not work_folders()


def test_the_work_folder_goes_when_the_report_is_dropped(tmp_path, templates, work_folders):
    report = Report(tmp_path / "r.docx", template=templates / "main.docx")
    assert len(work_folders()) == 1
    del report
    assert not work_folders()


def test_standard_output_gets_only_the_report(tmp_path, templates):
    code = (
        "from velmo_brevant import Report\n"
        "r = Report(None, template=%r, strict=False)\n"
        "r.add_section('body', %r)\n"
        "r.save()\n" % (str(templates / "main.docx"), str(templates / "broken.md"))
    )
    result = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), capture_output=True, env=SOURCE_ENV)
    assert result.returncode == 0, result.stderr
    assert zipfile.ZipFile(io.BytesIO(result.stdout)).testzip() is None
    assert b"Exception occurred during rendering" in result.stderr
    assert os.listdir(str(tmp_path)) == ["templates"]


def test_publish_to_s3_names_the_object(local_s3, monkeypatch, tmp_path, templates, work_folders):
    import boto3

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "testing-key")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "testing-secret")
    client = boto3.client("s3")
    client.create_bucket(Bucket="reports")
    with Report("s3://reports/models/", template=templates / "main.docx", title="Remote") as report:
        report.check_destination()
        location = report.publish()
    [key] = [item["Key"] for item in client.list_objects_v2(Bucket="reports")["Contents"]]
    assert location == "s3://reports/" + key and key.startswith("models/Experiment_Report_")
    body = client.get_object(Bucket="reports", Key=key)["Body"].read()
    assert docx.Document(io.BytesIO(body)).core_properties.title == "Remote"
    assert sorted(os.listdir(str(tmp_path))) == ["home", "templates"]
    assert not work_folders()
