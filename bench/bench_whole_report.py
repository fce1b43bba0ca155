"""A whole Word report through the public API, against two baselines measured in the same run;
and how the time per table row and the memory grow.

    python bench/bench_whole_report.py                      # 5 sections of 200 rows
    python bench/bench_whole_report.py --sections 5 --rows 200 --runs 3
    python bench/bench_whole_report.py --scaling 10000 25000 50000 100000
    python bench/bench_whole_report.py --sample             # the sample Word report (the demo)
    python bench/bench_whole_report.py --stages --runs 7    # the time of each stage

Each section is a Markdown section of the Word report holding a table (format_table with a
float pattern), a Vega-Lite chart and links; the main template is python-docx's blank one with a
title and one placeholder paragraph per section. The baselines:

- speedups off: the same road with the package's switchable speedups turned off (the full
  main template as the reference document of every conversion; each chart drawn at its call
  rather than while its section converts);
- straightforward: speedups off, and also what the plain build of the same design does on top:
  python-docx's default template read for every table placeholder (a docxtpl Subdoc without a
  file), and each chart exported twice (first at its own size to learn it, then at the density
  of its placed size).

The reports of all roads are compared: the same text, tables and pictures.
Scaling runs each size in a process of its own: the time of the report, untraced, and the
process's peak resident memory (imports included).
"""

import argparse
import contextlib
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import docx
import docxtpl
import numpy as np
import pandas as pd
import vl_convert

from velmo_brevant.base.enums import OutputType
from velmo_brevant.config.config import Config
from velmo_brevant.utils import converter, page_forge, utils

SECTION = """## Section {{ n }}

The table holds {{ rows }} rows; see [the method](https://example.org/method) and {{ link }}.

{{ table }}

```vega
{{ chart }}
```
"""


def frame(rows, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "feature": ["feature_%d" % i for i in range(rows)],
        "importance": rng.normal(size=rows),
        "count": rng.integers(0, 10**6, rows),
    })


def chart(seed):
    points = [{"x": i, "y": (i * 37 + seed) % 101} for i in range(50)]
    return ('{"$schema": "https://vega.github.io/schema/vega-lite/v5.json", "data": {"values": %s}, '
            '"mark": "line", "encoding": {"x": {"field": "x", "type": "quantitative"}, '
            '"y": {"field": "y", "type": "quantitative"}}}' % str(points).replace("'", '"'))


def make_report(work, sections, rows):
    """One report: the road a driver takes with the low-level API. Returns its path."""
    os.chdir(work)
    section_file = os.path.join(work, "section.md")
    with open(section_file, "w") as handle:
        handle.write(SECTION)
    main = docx.Document()
    main.add_heading("{{ title }}", level=0)
    for n in range(sections):
        main.add_paragraph("{{p section_%d }}" % n)
    main.save(os.path.join(work, "main.docx"))
    config = Config(os.path.join(work, "report.docx"), template_path=os.path.join(work, "main.docx"),
                    sub_template_type=OutputType.MD)
    os.makedirs(config.images_dir)
    config.load_template()
    config.hard_asserts = True
    context = config.runtime["context"]
    context["title"] = "Benchmark report"
    for n in range(sections):
        config.current_template_types.append(OutputType.MD)  # values made for a Markdown section
        values = {
            "n": n, "rows": rows, "chart": chart(n),
            "table": utils.format_table(frame(rows, n), config, float_format="{:.3f}"),
            "link": utils.url_to_template_var(config, "https://example.org/%d" % n, "link %d" % n),
        }
        config.current_template_types.pop()
        context["section_%d" % n] = page_forge.render_template(section_file, values, config, utils.DEFAULT_LOGGER)
    config.template.render(context, autoescape=True)
    return utils.save_rendered_template(config, None, utils.DEFAULT_LOGGER)


def summary(path):
    document = docx.Document(path)
    text = [p.text for p in document.paragraphs]
    tables = [[[c.text for c in row.cells] for row in table.rows[:3]] for table in document.tables]
    return text, tables, len(document.inline_shapes)


def timed_report(sections, rows, road, read_back=True):
    work = tempfile.mkdtemp(prefix="bench-report-")
    start = time.perf_counter()
    try:
        path = make_report(work, sections, rows)
        elapsed = time.perf_counter() - start
        return elapsed, summary(path) if read_back else None
    finally:
        os.chdir(tempfile.gettempdir())
        shutil.rmtree(work, ignore_errors=True)


class SpeedupsOff:
    """The road without the speedups that can be switched off: every conversion reads the full
    main template as its reference document, and each chart is drawn at its call."""

    def __enter__(self):
        self.pruned = converter.REFERENCE_DOCUMENTS.pruned
        converter.REFERENCE_DOCUMENTS.pruned = lambda path: path
        utils.DRAW_CHARTS_ASIDE = False

    def __exit__(self, *exc_info):
        converter.REFERENCE_DOCUMENTS.pruned = self.pruned
        utils.DRAW_CHARTS_ASIDE = True


class Straightforward(SpeedupsOff):
    """Speedups off, plus the work the plain build does: a table placeholder's sub-document read
    from python-docx's default template, and a chart exported at its own size before the export
    that is placed."""

    def __enter__(self):
        super().__enter__()
        self.placeholder = utils.TextWithTableValues
        self.chart = utils.vega_to_template_var
        placeholder = self.placeholder

        class BlankTemplatePlaceholder(placeholder):
            def __init__(self, template, text, col_labels, tbl_contents):
                docx.Document()
                placeholder.__init__(self, template, text, col_labels, tbl_contents)

        def chart_exported_twice(config, vega_chart, *args, **kwargs):
            vl_convert.vegalite_to_png(json.loads(vega_chart))
            return self.chart(config, vega_chart, *args, **kwargs)

        utils.TextWithTableValues = BlankTemplatePlaceholder
        utils.vega_to_template_var = chart_exported_twice

    def __exit__(self, *exc_info):
        utils.TextWithTableValues = self.placeholder
        utils.vega_to_template_var = self.chart
        super().__exit__(*exc_info)


ROADS = [("package", contextlib.nullcontext), ("speedups off", SpeedupsOff),
         ("straightforward", Straightforward)]


def times_on_roads(measure, runs):
    """{road: [seconds of measure(road), runs times]}, the roads taken in turn."""
    times = {name: [] for name, _ in ROADS}
    for _ in range(runs):
        for name, road in ROADS:
            with road():
                times[name].append(measure(name))
    return times


def print_times(title, times):
    """The best time of each road and the package's ratio to the others."""
    package = min(times["package"])
    print(title)
    for name, _ in ROADS:
        print("  %-20s %.3f s" % (name + ":", min(times[name])))
    for name, _ in ROADS[1:]:
        print("  ratio to %-16s %.2f" % (name + ":", package / min(times[name])))


def compare(sections, rows, runs):
    timed_report(1, 10, "warm-up")
    summaries = {}

    def measure(road):
        seconds, summaries[road] = timed_report(sections, rows, road)
        return seconds

    times = times_on_roads(measure, runs)
    print_times("%d Markdown sections of %d rows in a Word report (best of %d)" % (sections, rows, runs),
                times)
    same = all(summary == summaries["package"] for summary in summaries.values())
    print("  same report:        %s" % same)


def sample_report(runs):
    """The package's sample Word report (the demo) on each road, in this process."""
    from velmo_brevant.demo import generate_sample_report

    def timed(road=None):
        work = tempfile.mkdtemp(prefix="bench-sample-")
        try:
            with open(os.devnull, "w") as quiet:
                start = time.perf_counter()
                generate_sample_report(os.path.join(work, "sample.docx"), progress_stream=quiet)
                return time.perf_counter() - start
        finally:
            shutil.rmtree(work, ignore_errors=True)

    timed()
    print_times("the sample Word report (best of %d)" % runs, times_on_roads(timed, runs))


STAGES = [
    ("format_table", lambda: (utils, "format_table")),
    ("sections (render_template)", lambda: (page_forge, "render_template")),
    ("main template render", lambda: (docxtpl.DocxTemplate, "render")),
    ("save", lambda: (utils, "save_rendered_template")),
    ("  placing tables and values", lambda: (utils, "render_images_and_tables")),
    ("  package check", lambda: (utils, "check_docx_package")),
    ("  Word file written", lambda: (docxtpl.DocxTemplate, "save")),
]


def stage_timer(function, label, spent):
    """function, adding the wall time of each call to spent[label]."""
    def timed(*args, **kwargs):
        start = time.perf_counter()
        try:
            return function(*args, **kwargs)
        finally:
            spent[label] = spent.get(label, 0.0) + time.perf_counter() - start
    return timed


def stages(sections, rows, runs):
    """Where the package's report spends its time: the wall time of each stage, in the best of
    `runs` reports."""
    spent = {}
    originals = []
    for label, where in STAGES:
        owner, name = where()
        original = getattr(owner, name)
        originals.append((owner, name, original))

        setattr(owner, name, stage_timer(original, label, spent))
    try:
        timed_report(1, 10, "warm-up")
        best = None
        for _ in range(runs):
            spent.clear()
            seconds, _ = timed_report(sections, rows, "package", read_back=False)
            if best is None or seconds < best[0]:
                best = (seconds, dict(spent))
    finally:
        for owner, name, original in originals:
            setattr(owner, name, original)
    print("%d Markdown sections of %d rows in a Word report, ms (best of %d)" % (sections, rows, runs))
    print("  %-30s %6.0f" % ("whole report", 1000 * best[0]))
    for label, _ in STAGES:
        print("  %-30s %6.0f" % (label, 1000 * best[1].get(label, 0.0)))


def one_size(rows):
    """The report of one section of `rows` rows in this process: its seconds and the process's
    peak resident memory in MB, as JSON on standard output."""
    timed_report(1, 10, "warm-up")
    seconds, _ = timed_report(1, rows, "package", read_back=False)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"seconds": seconds, "peak_mb": peak}))


def scaling(sizes):
    print("%10s %10s %14s %12s" % ("rows", "seconds", "us per row", "peak RSS MB"))
    per_row = {}
    for rows in sizes:
        output = subprocess.run([sys.executable, __file__, "--one-size", str(rows)], check=True,
                                stdout=subprocess.PIPE, universal_newlines=True).stdout
        measured = json.loads(output.strip().splitlines()[-1])
        per_row[rows] = measured["seconds"] / rows
        print("%10d %10.2f %14.1f %12.1f" % (rows, measured["seconds"], 1e6 * per_row[rows],
                                              measured["peak_mb"]))
    first, last = min(per_row), max(per_row)
    print("time per row at %d rows / at %d rows: %.2f" % (last, first, per_row[last] / per_row[first]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sections", type=int, default=5)
    parser.add_argument("--rows", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scaling", type=int, nargs="*", help="row counts for the growth table")
    parser.add_argument("--sample", action="store_true", help="time the sample Word report instead")
    parser.add_argument("--stages", action="store_true", help="the time of each stage of the report")
    parser.add_argument("--one-size", type=int, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.one_size:
        one_size(arguments.one_size)
    elif arguments.stages:
        stages(arguments.sections, arguments.rows, arguments.runs)
    elif arguments.sample:
        sample_report(arguments.runs)
    elif arguments.scaling:
        scaling(arguments.scaling)
    else:
        compare(arguments.sections, arguments.rows, arguments.runs)


if __name__ == "__main__":
    sys.exit(main())
