"""Reports delivered as PDF or as one standalone HTML file: real pandoc and Typst conversions,
read back with pypdf and Python's HTML parser."""

import io
import os
import subprocess
import sys
import zipfile
from html.parser import HTMLParser

import docx
import pandas as pd
import pytest

import velmo_brevant
from velmo_brevant import Link, Report, ReportError
from velmo_brevant.demo import generate_sample_report
from velmo_brevant.utils.converter import ConversionError, PandocError, convert_report

pypdf = pytest.importorskip("pypdf")
pytest.importorskip("typst")

SOURCE_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(velmo_brevant.__file__)), MPLBACKEND="agg")
MM = 72 / 25.4
FRAME = pd.DataFrame({"feature": ["age", "income"], "importance": [0.612345, 0.32]})


class Page(HTMLParser):
    """Tags of an HTML page: every tag with its attributes, and the text of the title."""

    def __init__(self, text):
        super().__init__()
        self.tags, self.title, self._in_title = [], "", False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        self._in_title = tag == "title"

    def handle_endtag(self, tag):
        self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data

    def all(self, tag):
        return [attrs for name, attrs in self.tags if name == tag]


def pdf_text(path):
    return [page.extract_text() for page in pypdf.PdfReader(str(path)).pages]


def placed_image_widths(path):
    """Widths in points at which the pages draw their images."""
    widths = []
    for page in pypdf.PdfReader(str(path)).pages:
        def visit(operator, operands, cm, tm):
            if operator == b"Do":
                widths.append(round(cm[0], 1))
        page.extract_text(visitor_operand_before=visit)
    return widths


def links(path):
    return [annotation.get_object()["/A"]["/URI"] for page in pypdf.PdfReader(str(path)).pages
            for annotation in page.get("/Annots", []) if "/A" in annotation.get_object()]


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """The sample report delivered as PDF and as HTML: {suffix: path}."""
    folder = tmp_path_factory.mktemp("sample")
    return {suffix: generate_sample_report(str(folder / ("report" + suffix)), rows=600)
            for suffix in (".pdf", ".html")}


@pytest.fixture
def templates(tmp_path):
    folder = tmp_path / "templates"
    folder.mkdir()
    (folder / "main.md").write_text("# {{ title }}\n\n{{ body }}\n", encoding="utf-8")
    main = docx.Document()
    main.add_heading("{{ title }}", level=0)
    main.add_paragraph("{{p body }}")
    main.save(str(folder / "main.docx"))
    (folder / "section.md").write_text("## Importance\n\n{{ table }}\n\nMethod: {{ method }}.\n", encoding="utf-8")
    (folder / "plain.md").write_text("## Plain\n\nNo values here.\n", encoding="utf-8")
    (folder / "raw.md").write_text("Typeset this:\n\n```{=typst}\n#undefined-function()\n```\n", encoding="utf-8")
    return folder


def make(output, template, section="section.md", **options):
    with Report(output, template=template.parent / template.name if template else None, title="Churn model",
                **options) as report:
        report.add_section("body", template.parent / section, table=FRAME,
                           method=Link("https://example.org/method", "the method"))
        return report.publish()


def test_sample_pdf_reads_as_the_report(sample):
    path = sample[".pdf"]
    reader = pypdf.PdfReader(path)
    text = pdf_text(path)
    assert 3 <= len(text) <= 8 and reader.metadata.title == "Credit default scorecard"
    whole = "\n".join(text)
    for heading in ("Executive summary", "Data summary", "Feature importance", "Model performance", "Appendix"):
        assert heading in whole
    assert "debt_to_income" in whole.replace("\u200b", "") and "Others (Positive)" in whole
    # Page numbers at the foot of every page.
    assert [page.strip().splitlines()[-1] for page in text] == [str(n) for n in range(1, len(text) + 1)]
    # The importance plot and the ROC chart, the plot at the 160 mm the report places it at.
    widths = placed_image_widths(path)
    assert len(widths) == 2 and widths[0] == pytest.approx(160 * MM, abs=1)
    assert links(path) == ["https://en.wikipedia.org/wiki/Receiver_operating_characteristic"]


def test_sample_html_is_one_self_contained_file(sample):
    with open(sample[".html"], encoding="utf-8") as page_file:
        page = Page(page_file.read())
    images = page.all("img")
    assert len(images) == 2 and all(image["src"].startswith("data:image/png;base64,") for image in images)
    # Nothing is fetched from elsewhere: no style sheet, script or frame by reference.
    assert not [attrs for _, attrs in page.tags if attrs.get("src", "data:").split(":")[0] != "data"]
    assert not page.all("link") and not [s for s in page.all("script") if "src" in s]
    # cover, data summary, importance, performance, score bands; each with a header row.
    assert len(page.all("table")) == 5 and len(page.all("thead")) == 4
    assert page.title == "Credit default scorecard" and page.all("style")
    assert {"href": "https://en.wikipedia.org/wiki/Receiver_operating_characteristic"} in page.all("a")


@pytest.mark.parametrize("main", ["main.md", "main.docx"])
@pytest.mark.parametrize("suffix", [".pdf", ".html"])
def test_either_main_template_is_converted(tmp_path, templates, main, suffix):
    output = tmp_path / ("churn" + suffix)
    assert make(output, templates / main) == str(output)
    assert sorted(os.listdir(str(tmp_path))) == ["churn" + suffix, "templates"]
    if suffix == ".pdf":
        assert "Churn model" in pdf_text(output)[0] and "0.612" in pdf_text(output)[0]
        assert links(output) == ["https://example.org/method"]
    else:
        page = Page(output.read_text(encoding="utf-8"))
        assert page.title == "Churn model" and len(page.all("table")) == 1


def test_a_long_table_runs_over_pages_with_its_header_repeated(tmp_path, templates):
    frame = pd.DataFrame({"feature_name": ["feature_%03d" % n for n in range(150)], "weight": range(150)})
    output = tmp_path / "long.pdf"
    with Report(output, template=templates / "main.md") as report:
        report.add_section("body", templates / "section.md", table=frame, method="none")
        report.save()
    pages = [text.replace("\u200b", "") for text in pdf_text(output)]
    assert len(pages) >= 3
    assert all("feature_name" in page and "weight" in page for page in pages)
    assert "feature_149" in pages[-1]


def test_standard_output_carries_the_pdf_alone(tmp_path, templates):
    (templates / "context.json").write_text('{"title": "On the pipe"}', encoding="utf-8")
    result = subprocess.run(
        [sys.executable, "-m", "velmo_brevant", "render", "-", "--format", "pdf", "--quiet",
         "-t", str(templates / "main.docx"), "-s", "body=" + str(templates / "plain.md"),
         "-c", str(templates / "context.json")],
        cwd=str(tmp_path), capture_output=True, env=SOURCE_ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"%PDF-")
    assert pypdf.PdfReader(io.BytesIO(result.stdout)).metadata.title == "On the pipe"
    assert sorted(os.listdir(str(tmp_path))) == ["templates"]


def test_demo_command_writes_html(tmp_path):
    result = subprocess.run([sys.executable, "-m", "velmo_brevant", "demo", "report.html", "--rows", "300",
                             "--quiet"], cwd=str(tmp_path), capture_output=True, text=True, env=SOURCE_ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "Report written to report.html"
    assert sorted(os.listdir(str(tmp_path))) == ["report.html"]


@pytest.mark.parametrize("destination, key", [
    ("s3://reports/q1/churn.pdf", "q1/churn.pdf"),
    ("s3://reports/q1/", None),
])
def test_s3_receives_the_converted_report(local_s3, monkeypatch, tmp_path, templates, destination, key):
    import boto3

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "a")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "s")
    client = boto3.client("s3")
    client.create_bucket(Bucket="reports")
    location = make(destination, templates / "main.docx", format=None if key else "pdf")
    [stored] = [item["Key"] for item in client.list_objects_v2(Bucket="reports")["Contents"]]
    if key is None:
        assert stored.startswith("q1/Experiment_Report_") and stored.endswith(".pdf")
    else:
        assert stored == key
    assert location == "s3://reports/" + stored
    body = client.get_object(Bucket="reports", Key=stored)["Body"].read()
    assert pypdf.PdfReader(io.BytesIO(body)).metadata.title == "Churn model"
    assert sorted(os.listdir(str(tmp_path))) == ["home", "templates"]


def test_a_generated_name_never_replaces_a_converted_report_in_s3(local_s3, monkeypatch, tmp_path, templates):
    import time

    import boto3

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "a")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "s")
    monkeypatch.setattr(time, "gmtime", lambda *args: time.struct_time((2024, 5, 6, 7, 8, 9, 0, 127, 0)))
    client = boto3.client("s3")
    client.create_bucket(Bucket="reports")
    client.put_object(Bucket="reports", Key="q1/Experiment_Report_2024-05-06-07-08-09.pdf", Body=b"earlier")
    location = make("s3://reports/q1/", templates / "main.docx", format="pdf")
    assert location == "s3://reports/q1/Experiment_Report_2024-05-06-07-08-09-2.pdf"
    earlier = client.get_object(Bucket="reports", Key="q1/Experiment_Report_2024-05-06-07-08-09.pdf")
    assert earlier["Body"].read() == b"earlier"


def test_github_receives_the_converted_report(home, monkeypatch, fake_github, tmp_path, templates):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GITHUB_PAT", fake_github.token)
    fake_github.add_repo("acme/reports", {"main": {"docs/old.md": b""}})
    url = "https://github.com/acme/reports/tree/main/docs/churn.html"
    with Report(url, template=templates / "main.md", title="Churn model") as report:
        report.config.output_router.storage.github = fake_github.client(fake_github.token)
        report.add_section("body", templates / "section.md", table=FRAME, method="none")
        location = report.publish()
    [commit] = fake_github.commits
    assert commit["path"] == "docs/churn.html" and location == url
    assert Page(commit["content"].decode("utf-8")).title == "Churn model"
    assert sorted(os.listdir(str(tmp_path))) == ["home", "templates"]


def test_hdfs_receives_the_converted_report(hadoop, monkeypatch, tmp_path, templates):
    monkeypatch.chdir(tmp_path)
    assert make("/hdfs/reports/churn.pdf", templates / "main.md", use_hdfs=True) == "/hdfs/reports/churn.pdf"
    assert hadoop.calls[-1] == "/hdfs/reports/churn.pdf" and hadoop.calls[-2].endswith("churn.pdf")
    assert hadoop.copied.startswith(b"%PDF-")
    assert sorted(os.listdir(str(tmp_path))) == ["hadoop_args", "hadoop_args.data", "hadoop_bin", "templates"]


def test_a_failing_conversion_keeps_the_report_it_was_made_from(tmp_path, templates):
    (tmp_path / "churn.zip").write_text("an earlier file", encoding="utf-8")
    with pytest.raises(ReportError, match="could not be converted: ConversionError: .*the md report is kept at "
                       + str(tmp_path / "churn-2.zip")) as raised:
        make(tmp_path / "churn.pdf", templates / "main.md", section="raw.md")
    assert "could not be typeset as PDF: unknown variable: undefined-function" in str(raised.value)
    assert "#undefined-function()" in zipfile.ZipFile(str(tmp_path / "churn-2.zip")).read("churn.md").decode()
    assert (tmp_path / "churn.zip").read_text(encoding="utf-8") == "an earlier file"
    assert not (tmp_path / "churn.pdf").exists()


@pytest.mark.parametrize("arguments, error, message", [
    (dict(output="missing/churn.pdf"), ValueError, "the folder 'missing' does not exist"),
    (dict(output="churn.pdf", export_artifacts=True), ValueError, "export_artifacts delivers a .zip"),
    (dict(output="churn.docx", format="pdf"), ValueError, "is a .docx file but format is 'pdf'"),
])
def test_bad_delivered_kinds_are_named(tmp_path, monkeypatch, arguments, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=message):
        Report(**arguments)
    assert os.listdir(str(tmp_path)) == []


def test_a_missing_compiler_names_the_extra(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "typst", None)
    with pytest.raises(ImportError, match=r"pip install 'velmo_brevant\[pdf\]'"):
        Report(tmp_path / "churn.pdf")
    with pytest.raises(ImportError, match=r"velmo_brevant\[pdf\]"):
        convert_report(tmp_path / "any.docx", tmp_path / "any.pdf")
    Report(tmp_path / "churn.html").close()


def test_command_line_names_a_missing_folder(tmp_path):
    result = subprocess.run([sys.executable, "-m", "velmo_brevant", "demo", "nowhere/report.pdf"],
                            cwd=str(tmp_path), capture_output=True, text=True, env=SOURCE_ENV)
    assert result.returncode == 2 and "directory of OUTPUT does not exist: nowhere" in result.stderr


class TestConvertReport:
    @pytest.fixture
    def saved(self, tmp_path, templates):
        """A saved Markdown report archive and Word report of the same content."""
        return {suffix: make(tmp_path / ("saved" + suffix), templates / ("main" + suffix))
                for suffix in (".md", ".docx")}

    @pytest.mark.parametrize("source", [".md", ".docx"])
    @pytest.mark.parametrize("suffix", [".pdf", ".html"])
    def test_a_saved_report_is_converted_beside_it(self, tmp_path, saved, source, suffix):
        destination = str(tmp_path / ("out" + suffix))
        before = open(saved[source], "rb").read()
        assert convert_report(saved[source], destination, title="Given title") == destination
        if suffix == ".pdf":
            assert pypdf.PdfReader(destination).metadata.title == "Given title"
            assert "0.612" in pdf_text(destination)[0]
        else:
            assert Page(open(destination, encoding="utf-8").read()).title == "Given title"
        assert open(saved[source], "rb").read() == before

    def test_an_unpacked_markdown_report_finds_its_images(self, tmp_path, templates, figure_png):
        (tmp_path / "images").mkdir()
        figure_png(tmp_path / "images" / "plot.png")
        (tmp_path / "report.md").write_text("# Plot\n\n![](images/plot.png)\n", encoding="utf-8")
        html = convert_report(tmp_path / "report.md", tmp_path / "report.html")
        [image] = Page(open(html, encoding="utf-8").read()).all("img")
        assert image["src"].startswith("data:image/png;base64,")
        os.remove(str(tmp_path / "images" / "plot.png"))
        for suffix in (".html", ".pdf"):
            with pytest.raises(ConversionError, match="missing: .*images/plot.png"):
                convert_report(tmp_path / "report.md", tmp_path / ("again" + suffix))
            assert not os.path.exists(str(tmp_path / ("again" + suffix)))

    @pytest.mark.parametrize("source, destination, error, message", [
        ("report.txt", "out.pdf", ValueError, "expected a saved .docx, .md or .zip report"),
        ("report.docx", "out.odt", ValueError, "expected a path ending in .pdf or .html"),
        ("absent.docx", "out.pdf", FileNotFoundError, "report to convert not found"),
        ("report.docx", "nowhere/out.html", FileNotFoundError, "destination folder does not exist"),
        ("report.docx", "out.pdf", PandocError, "."),
        ("report.zip", "out.html", ConversionError, "is not a zip archive"),
    ])
    def test_bad_inputs_are_named_and_write_nothing(self, tmp_path, monkeypatch, source, destination, error,
                                                    message):
        monkeypatch.chdir(tmp_path)
        for name in ("report.txt", "report.docx", "report.zip"):
            (tmp_path / name).write_bytes(b"not a report")
        with pytest.raises(error, match=message):
            convert_report(source, destination)
        assert sorted(os.listdir(str(tmp_path))) == ["report.docx", "report.txt", "report.zip"]


@pytest.fixture
def figure_png():
    def write(path):
        import matplotlib

        matplotlib.use("agg")
        import matplotlib.pyplot as plt

        figure, axes = plt.subplots(figsize=(3, 2))
        axes.plot([0, 1], [0, 1])
        figure.savefig(str(path))
        plt.close(figure)

    return write
