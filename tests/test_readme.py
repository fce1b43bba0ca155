"""The README's first example and its command line, run where the README says to run them."""

import os
import re
import shutil
import subprocess
import sys

import docx

import velmo_brevant

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(velmo_brevant.__file__)), MPLBACKEND="agg")


def readme_block(language, index=0):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        return re.findall(r"```%s\n(.*?)```" % language, readme.read(), re.S)[index]


def quickstart(tmp_path):
    folder = tmp_path / "quickstart"
    shutil.copytree(os.path.join(ROOT, "examples", "quickstart"), str(folder))
    return folder


def test_first_example_is_ten_lines_and_makes_the_report(tmp_path):
    code = readme_block("python")
    assert len(code.strip().splitlines()) <= 10
    folder = quickstart(tmp_path)
    result = subprocess.run([sys.executable, "-c", code], cwd=str(folder), capture_output=True, text=True,
                            env=SOURCE_ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "churn_report.docx\n"
    document = docx.Document(str(folder / "churn_report.docx"))
    assert document.paragraphs[0].text == "Churn model" and len(document.tables) == 1
    assert len(document.inline_shapes) == 1
    assert sorted(os.listdir(str(folder))) == sorted(os.listdir(os.path.join(ROOT, "examples", "quickstart"))
                                                      + ["churn_report.docx"])


def test_command_line_example_renders_the_quickstart(tmp_path):
    command = readme_block("sh").splitlines()[1].split()
    assert command[:4] == ["python", "-m", "velmo_brevant", "render"]
    folder = quickstart(tmp_path)
    result = subprocess.run([sys.executable] + command[1:], cwd=str(folder), capture_output=True, text=True,
                            env=SOURCE_ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "Report written to churn_report.docx"
    document = docx.Document(str(folder / "churn_report.docx"))
    assert len(document.tables) == 1 and len(document.inline_shapes) == 1
