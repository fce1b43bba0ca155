"""python -m velmo_brevant render: a user's own templates and a context file, from the terminal."""

import json
import os
import subprocess
import sys

import docx
import pandas as pd
import pytest

import velmo_brevant

# Child interpreters import the package under test, not an installed one.
SOURCE_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(velmo_brevant.__file__)))
VEGA_LITE = {
    "$schema": "https://vega.github.io/schema/vega-lite/v5.json",
    "data": {"values": [{"x": 0, "y": 1}, {"x": 1, "y": 3}]},
    "mark": "line",
    "encoding": {"x": {"field": "x", "type": "quantitative"}, "y": {"field": "y", "type": "quantitative"}},
}
CONTEXT = """\
title: Churn model
values:
  owner: Data team
sections:
  body:
    template: section.md
    values:
      table: {table: scores.csv, float_format: "{:.2f}"}
      chart: {chart: chart.json}
      method: {link: "https://example.org/method", text: permutation importance}
  words:
    values:
      who: me
"""


def run(folder, *arguments):
    return subprocess.run([sys.executable, "-m", "velmo_brevant"] + list(arguments), cwd=str(folder),
                          capture_output=True, text=True, env=SOURCE_ENV)


@pytest.fixture
def project(tmp_path):
    """A user's folder: a main template, two sections, a table, a chart spec and a context file."""
    main = docx.Document()
    main.add_heading("{{ title }}", level=0)
    main.add_paragraph("Owner: {{ owner }}")
    main.add_paragraph("{{p body }}")
    main.add_paragraph("{{p words }}")
    main.save(str(tmp_path / "main.docx"))
    (tmp_path / "section.md").write_text("# Importance\n\n{{ table }}\n\nMethod: {{ method }}.\n\n{{ chart }}\n")
    words = docx.Document()
    words.add_paragraph("Written by {{ who }}")
    words.save(str(tmp_path / "words.docx"))
    pd.DataFrame({"feature": ["age", "income"], "importance": [0.6123, 0.32]}).to_csv(tmp_path / "scores.csv", index=False)
    (tmp_path / "chart.json").write_text(json.dumps(VEGA_LITE))
    (tmp_path / "context.yaml").write_text(CONTEXT)
    (tmp_path / "out").mkdir()
    return tmp_path


def test_render_writes_the_report_and_names_it_last(project):
    result = run(project, "render", "out/r.docx", "-t", "main.docx", "-s", "words=words.docx", "-c", "context.yaml")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "Report written to out/r.docx\n"
    assert "[1/3] rendering section body" in result.stderr and "[3/3] saving the report" in result.stderr
    assert os.listdir(str(project / "out")) == ["r.docx"]
    document = docx.Document(str(project / "out" / "r.docx"))
    text = "\n".join(p.text for p in document.paragraphs)
    assert "Churn model" in text and "Owner: Data team" in text and "Written by me" in text
    cells = [cell.text for table in document.tables for row in table.rows for cell in row.cells]
    assert cells == ["feature", "importance", "age", "0.61", "income", "0.32"]
    assert len(document.inline_shapes) == 1
    assert document.core_properties.title == "Churn model"


def test_render_to_standard_output_keeps_messages_off_it(project):
    result = subprocess.run(
        [sys.executable, "-m", "velmo_brevant", "render", "-", "-t", "main.docx", "-s", "words=words.docx",
         "-c", "context.yaml", "--title", "Other"],
        cwd=str(project), capture_output=True, env=SOURCE_ENV,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout[:2] == b"PK" and b"Report written to standard output" in result.stderr
    (project / "std.docx").write_bytes(result.stdout)
    assert docx.Document(str(project / "std.docx")).core_properties.title == "Other"


def test_a_failing_section_stops_with_one_line_or_is_listed_with_keep_going(project):
    (project / "broken.md").write_text("{{ 1 / 0 }}\n")
    stopped = run(project, "render", "out/r.docx", "-t", "main.docx", "-s", "body=broken.md", "-s", "words=words.docx")
    assert stopped.returncode == 1
    assert stopped.stderr.splitlines()[-1].startswith("velmo_brevant: error: section 'body' (broken.md) failed: "
                                                      "ZeroDivisionError")
    assert os.listdir(str(project / "out")) == []
    kept = run(project, "render", "out/r.docx", "-t", "main.docx", "-s", "body=broken.md", "-s", "words=words.docx",
               "--keep-going", "--quiet")
    assert kept.returncode == 0
    assert "velmo_brevant: section body failed and is empty: division by zero" in kept.stderr
    assert kept.stdout == "Report written to out/r.docx\n"


@pytest.mark.parametrize(
    "arguments, context, message",
    [
        (["-t", "absent.docx"], None, "--template: file not found: absent.docx"),
        (["-t", "main.docx", "-s", "body"], None, "--section expects NAME=FILE (got 'body')"),
        (["-t", "main.docx", "-s", "my body=section.md"], None, "NAME must be a template variable name"),
        (["-t", "main.docx", "-s", "body=absent.md"], None, "--section body: file not found: absent.md"),
        (["-t", "main.docx", "-c", "absent.yaml"], None, "--context: file not found: absent.yaml"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: [unclosed", "is not valid YAML"),
        (["-t", "main.docx", "-c", "bad.json"], "{", "is not valid JSON"),
        (["-t", "main.docx", "-c", "bad.yaml"], "- a list", "expected a mapping at the top, not list"),
        (["-t", "main.docx", "-c", "bad.yaml"], "sectons: {}", "unknown key 'sectons' (expected title, values, sections)"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: {t: {table: absent.csv}}", "value 't': file not found:"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: {t: {table: chart.json}}", "expected a .csv or .parquet file"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: {t: {table: scores.csv, width: 3}}",
         "table takes float_format, showindex, name, not 'width'"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: {t: {image: scores.csv}}", "expected a .png or .jpg file"),
        (["-t", "main.docx", "-c", "bad.yaml"], "values: {t: {image: a.png, link: b}}", "not image and link"),
        (["-t", "main.docx", "-c", "bad.yaml"], "sections: {body: {values: {}}}", "section body has no template"),
        (["-t", "main.docx", "-c", "bad.txt"], "", "expected a .json, .yaml or .yml file"),
        (["-t", "section.md"], None, "is a .md template but the report is .docx"),
        (["--template"], None, "argument -t/--template: expected one argument"),
    ],
)
def test_bad_arguments_give_one_line(project, arguments, context, message):
    if context is not None:
        (project / arguments[-1]).write_text(context)
    result = run(project, "render", "out/r.docx", *arguments)
    assert result.returncode == 2, result.stderr
    assert result.stderr.count("\n") == 1 and message in result.stderr, result.stderr
    assert os.listdir(str(project / "out")) == []


def test_parquet_needs_its_reader_or_is_read(project):
    frame = pd.DataFrame({"feature": ["age"], "importance": [0.5]})
    try:
        frame.to_parquet(project / "scores.parquet")
    except ImportError:
        (project / "scores.parquet").write_bytes(b"PAR1")
        (project / "c.yaml").write_text("values: {t: {table: scores.parquet}}")
        result = run(project, "render", "out/r.docx", "-t", "main.docx", "-c", "c.yaml")
        assert result.returncode == 2 and "pip install 'velmo_brevant[parquet]'" in result.stderr
        return
    (project / "c.yaml").write_text("values: {owner: {table: scores.parquet}}")
    result = run(project, "render", "out/r.docx", "-t", "main.docx", "-c", "c.yaml")
    assert result.returncode == 0, result.stderr


def test_version():
    result = run(".", "--version")
    assert result.stdout == "velmo_brevant %s\n" % velmo_brevant.__version__
