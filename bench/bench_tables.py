"""Table formatting against the straightforward pandas and tabulate steps it
replaces, measured in the same run, with the outputs compared.

Run: PYTHONPATH=src python bench/bench_tables.py [markdown_rows] [word_rows]
     PYTHONPATH=src python bench/bench_tables.py kinds [rows]

The second form prints, for every column kind real frames hold (three numeric
columns plus one of the kind), both writers and format_table with a float
pattern against the designed steps, with the outputs compared and the peak
memory of both.

Memory is the peak resident size reached during one call beyond the size
before it (the input frame already built), next to the size of the result.
"""

import ctypes
import gc
import os
import re
import subprocess
import sys
import types
import warnings

import docxtpl
import numpy as np
import pandas as pd
import tabulate

from velmo_brevant.base.enums import OutputType
from velmo_brevant.utils import utils

from timing import best_of


# ---------------------------------------------------------------- baselines


def integer_positions(frame):
    probe = frame.iloc[:0].set_axis(range(frame.shape[1]), axis=1)
    return list(probe.select_dtypes(include="int").columns)


def categorical_positions(frame):
    probe = frame.iloc[:0].set_axis(range(frame.shape[1]), axis=1)
    return list(probe.select_dtypes(include="category").columns)


# Escapes that keep a pipe table's shape: "_" and "|" after a backslash, line breaks as spaces.
ESCAPED = "([_|])"
LINE_BREAKS = "[\r\n\x0b\x0c\x1c-\x1e\x85\u2028\u2029]"


def label_text(label):
    if isinstance(label, tuple):
        return " / ".join(str(level) for level in label)
    return str(label)


def escaped(text):
    return re.sub(ESCAPED, r"\\\1", re.sub(LINE_BREAKS, " ", text))


def index_levels(df):
    names = ["" if name is None else str(name) for name in df.index.names]
    return df.reset_index(names=names, allow_duplicates=True)


def pandas_markdown(df, showindex=False, verbatim=()):
    if showindex and isinstance(df.index, pd.MultiIndex):
        df, showindex = index_levels(df), False
        verbatim = [position + df.shape[1] - len(verbatim) for position in verbatim]
    frame = df.copy()
    for position in categorical_positions(frame):  # escaped like other text
        frame.isetitem(position, frame.iloc[:, position].astype(object))
    try:
        frame = frame.replace(LINE_BREAKS, " ", regex=True)
    except Exception:
        pass
    try:
        frame = frame.replace(ESCAPED, r"\\\1", regex=True)
    except Exception:
        pass
    frame.columns = [escaped(label_text(label)) for label in frame.columns]
    for position in integer_positions(frame):
        frame.isetitem(position, frame.iloc[:, position].map("{:,}".format))
    offset = 1 if showindex else 0
    unparsed = [position + offset for position in verbatim]
    aligns = ["right" if position in unparsed else "global" for position in range(frame.shape[1] + offset)]
    return tabulate.tabulate(
        frame, headers="keys", showindex=showindex, tablefmt="pipe", floatfmt=",.3f",
        disable_numparse=unparsed or False, colalign=aligns if unparsed else None,
    )


def word_column_labels(df):
    if isinstance(df.columns, pd.MultiIndex):
        return [label_text(label) for label in df.columns]
    return df.columns


def pandas_docx(df, showindex=False):
    frame = df.copy()
    for position in integer_positions(frame):
        frame.isetitem(position, frame.iloc[:, position].map("{:,}".format))
    with warnings.catch_warnings():  # round() leaves dates and durations, and says so
        warnings.simplefilter("ignore", UserWarning)
        frame = np.round(frame, 4)
    labels = word_column_labels(df)
    if showindex:
        multi = isinstance(df.index, pd.MultiIndex)
        frame = index_levels(frame) if multi else frame.reset_index()
        heads = ["" if n is None else str(n) for n in df.index.names] if multi else [""]
        labels = heads + list(word_column_labels(df))
    rows = frame.astype(object).values.tolist()
    return {"col_labels": labels, "tbl_contents": [{"cols": row} for row in rows]}


def pandas_float_format(df, pattern, formatted=None):
    frame = df.copy()
    for position in range(frame.shape[1]):
        try:
            column = frame.iloc[:, position].apply(lambda x: pattern.format(float(x)))
        except (ValueError, TypeError):
            continue
        frame.isetitem(position, column)
        if formatted is not None:
            formatted.append(position)
    return frame


def pandas_format_table(df, config, pattern):
    formatted = []
    frame = pandas_float_format(df, pattern, formatted)
    if config.main_template_type == OutputType.MD:
        value = pandas_markdown(frame, verbatim=formatted)
    else:
        value = pandas_docx(frame)
    return utils.encode_to_template(value, config, type="table")


# ---------------------------------------------------------------- inputs


def mixed_frame(rows):
    rng = np.random.default_rng(0)
    return pd.DataFrame(
        {
            "count_a": rng.integers(-(10**6), 10**6, rows),
            "score": rng.normal(size=rows) * 1000,
            "feature_name": ["feature_%d" % i for i in range(rows)],
            "flag": rng.random(rows) > 0.5,
            "share": rng.random(rows),
            "level": rng.choice(["low", "mid high", "n/a", None], rows),
            "count_b": rng.integers(0, 100, rows),
            "gain": np.where(rng.random(rows) < 0.05, np.nan, rng.normal(size=rows)),
            "group": rng.choice(["x", "y_z"], rows),
            "amount": rng.random(rows) * 1e6,
        }
    )


def numeric_frame(rows):
    rng = np.random.default_rng(1)
    columns = {}
    for k in range(5):
        columns["n%d" % k] = rng.integers(-(10**7), 10**7, rows)
        columns["x%d" % k] = rng.normal(size=rows) * 10.0 ** (k - 1)
    return pd.DataFrame(columns)


CITIES = ["Zürich", "São Paulo", "Kraków", "Malmö", "Besançon", "Ålesund", "Łódź", "Reykjavík"]
CJK = ["東京", "北京市", "서울특별시", "大阪", "上海", "台北", "横浜", "부산"]


def kind_frames(rows):
    """Three numeric columns plus one column of each kind, by kind."""
    rng = np.random.default_rng(2)
    missing = rng.random(rows) < 0.1
    numbers = {
        "count": rng.integers(-(10**6), 10**6, rows),
        "score": rng.normal(size=rows) * 1000,
        "share": rng.random(rows),
    }
    numbered = lambda words: ["%s %d" % (w, i) for i, w in enumerate(rng.choice(words, rows))]
    stamps = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10**9, rows), unit="s")
    kinds = {
        "ASCII text": ["feature_%d" % i for i in range(rows)],
        "bool": rng.random(rows) > 0.5,
        "float with NaN": np.where(missing, np.nan, rng.normal(size=rows)),
        "string dtype": pd.array(np.where(missing, None, numbered(["alpha", "beta_x"])), dtype="string"),
        "mixed objects": pd.Series(rng.choice(["text", 7, 2.5, None, True], rows), dtype=object),
        "accented text": numbered(CITIES),
        "CJK text": numbered(CJK),
        "datetime64": pd.Series(stamps).where(~missing),
        "daily dates": pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(
            rng.integers(0, 365, rows), unit="D")),
        "datetime64 with zone": pd.Series(stamps.tz_localize("UTC").tz_convert("Europe/Berlin")),
        "timedelta64": pd.Series(pd.to_timedelta(rng.integers(-(10**12), 10**12, rows), unit="us")),
        "category": pd.Categorical(rng.choice(["low", "mid_high", "n/a", None], rows)),
        "nullable Int64": pd.array(np.where(missing, None, rng.integers(0, 10**5, rows)), dtype="Int64"),
        "nullable Float64": pd.array(np.where(missing, None, rng.normal(size=rows)), dtype="Float64"),
        "nullable boolean": pd.array(np.where(missing, None, rng.random(rows) > 0.5), dtype="boolean"),
    }
    frames = {}
    for kind, values in kinds.items():
        frame = pd.DataFrame(numbers)
        frame[kind] = values
        frames[kind] = frame
    return frames


def comparable(value):
    """A Word table value with NaN, NA and numpy scalars comparable: each cell's type and repr."""
    rows = [[(type(c), repr(c)) for c in row["cols"]] for row in value["tbl_contents"]]
    return [repr(label) for label in value["col_labels"]], rows


def format_config(kind):
    """A Markdown or Word report's configuration for format_table."""
    config = word_config()
    if kind == "md":
        config.main_template_type = config.sub_template_type = OutputType.MD
        config.current_template_types = [OutputType.MD]
    return config


def word_config():
    template = docxtpl.DocxTemplate(utils.get_default_template_path())
    return types.SimpleNamespace(
        main_template_type=OutputType.DOC,
        sub_template_type=OutputType.DOC,
        current_template_types=[OutputType.DOC],
        template=template,
        runtime={"context": {}},
        tables_dir=os.path.join(os.sep, "nonexistent", "tables"),
    )


# ---------------------------------------------------------------- memory


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    raise RuntimeError(field)


def deep_size(value, seen=None):
    seen = set() if seen is None else seen
    if id(value) in seen:
        return 0
    seen.add(id(value))
    size = sys.getsizeof(value)
    if isinstance(value, dict):
        size += sum(deep_size(k, seen) + deep_size(v, seen) for k, v in value.items())
    elif isinstance(value, (list, tuple)):
        size += sum(deep_size(item, seen) for item in value)
    return size


def memory_child(kind, rows):
    """Run in a fresh interpreter: peak growth of one call against its result."""
    frame = mixed_frame(rows) if kind == "markdown" else numeric_frame(rows)
    call = {
        "markdown": lambda: utils.markdown_table(frame),
        "docx": lambda: utils.docx_table(frame),
        "format": lambda: utils.format_table(frame, word_config(), float_format="{:6.4g}"),
    }[kind]
    call()  # imports and first-use caches settle
    gc.collect()
    peak, result = peak_growth(call, resident_kib("VmRSS:"))
    if kind == "format":
        result = {"col_labels": result.col_labels, "tbl_contents": result.tbl_contents}
    size = deep_size(result) // 1024
    print("{} {} {}".format(peak, size, peak / max(size, 1)))


def peak_growth(call, before):
    """(peak resident size beyond `before` in KiB, result) of one call."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # reset the peak resident size
    result = call()
    return resident_kib("VmHWM:") - before, result


def run_child(code, *options):
    """The standard output of `code` run in a fresh interpreter that imports this file."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__)] + sys.path))
    command = [sys.executable] + list(options) + ["-c", code]
    return subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout


def memory(kind, rows):
    out = run_child("import bench_tables as b; b.memory_child({!r}, {})".format(kind, rows))
    peak, size, ratio = out.split()
    return int(peak), int(size), float(ratio)


def kind_calls(kind, rows):
    """(native, designed) calls for each measured road of one column kind."""
    frame = kind_frames(rows)[kind]
    configs = {"md": format_config("md"), "doc": format_config("doc")}

    def formatted(road, fmt):
        def call():
            configs[fmt].runtime["context"] = {}
            if road == "native":
                value = utils.format_table(frame, configs[fmt], float_format="{:.2f}")
            else:
                value = pandas_format_table(frame, configs[fmt], "{:.2f}")
            return value if fmt == "md" else {"col_labels": value.col_labels, "tbl_contents": value.tbl_contents}
        return call

    return {
        "markdown_table": (lambda: utils.markdown_table(frame), lambda: pandas_markdown(frame)),
        "docx_table": (lambda: utils.docx_table(frame), lambda: pandas_docx(frame)),
        "format_table md": (formatted("native", "md"), formatted("designed", "md")),
        "format_table doc": (formatted("native", "doc"), formatted("designed", "doc")),
    }


def settled_resident_kib():
    """The resident size once freed memory is given back, so that what a call allocates next
    shows as growth rather than reusing pages freed earlier."""
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return resident_kib("VmRSS:")


def kind_memory_child(kind, rows, road, writer):
    """Run in a fresh interpreter: the peak resident growth of one call, after a call on a
    ten-row frame of the same kind has settled imports and caches."""
    for warm_up in (10, rows):
        call = kind_calls(kind, warm_up)[writer][0 if road == "native" else 1]
        if warm_up == 10:
            call()
    peak, result = peak_growth(call, settled_resident_kib())
    print(peak)
    return result


def kind_memory(kind, rows, writer):
    """(native, designed) peak growth in KiB."""
    peaks = []
    for road in ("native", "designed"):
        code = "import bench_tables as b; b.kind_memory_child({!r}, {}, {!r}, {!r})".format(
            kind, rows, road, writer)
        peaks.append(int(run_child(code, "-W", "ignore").split()[-1]))
    return peaks


def kinds_table(rows):
    """Every column kind, both writers and format_table, against the designed steps."""
    print("{:,} rows: three numeric columns plus one of the kind; speed-up = designed / native "
          "(targets: markdown >= 20, Word >= 3); memory = native peak / designed peak".format(rows))
    print("Word bound: designed docx_table / making one pandas object per distinct value of the "
          "column, for the kinds whose Word values are pandas objects (Timestamp, Timedelta): no "
          "writer can beat it")
    heads = ["markdown_table", "docx_table", "format_table md", "format_table doc"]
    print("| column kind | " + " | ".join(heads) + " | Word bound | memory md | memory doc | same |")
    print("|---|" + "---:|" * (len(heads) + 3) + ":-:|")
    frames = kind_frames(rows)
    for kind in frames:
        ratios, same = [], True
        for road, (native, designed) in kind_calls(kind, rows).items():
            mine, theirs = native(), designed()
            if road in ("docx_table", "format_table doc"):
                mine, theirs = comparable(mine), comparable(theirs)
            same = same and mine == theirs
            designed_time = best_of(5, designed)
            ratios.append(designed_time / best_of(9, native))
            if road == "docx_table":
                word_time = designed_time
        column = frames[kind][kind]
        bound = ""
        if pd.api.types.is_datetime64_any_dtype(column) or pd.api.types.is_timedelta64_dtype(column):
            distinct = column.drop_duplicates()
            bound = "{:.1f}x".format(word_time / best_of(5, lambda: distinct.astype(object)))
        memory = ["{:.2f}".format(n / max(d, 1)) for n, d in (
            kind_memory(kind, rows, "markdown_table"), kind_memory(kind, rows, "docx_table"))]
        print("| {} | {} | {} | {} | {} |".format(
            kind, " | ".join("{:.1f}x".format(r) for r in ratios), bound, " | ".join(memory),
            "yes" if same else "NO"))


def report_memory(kind, rows):
    peak, size, ratio = memory(kind, rows)
    print(
        "  memory: peak growth {:,} KiB for a result of {:,} KiB, {:.2f} times "
        "(target <= 2)".format(peak, size, ratio)
    )


# ---------------------------------------------------------------- main


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "kinds":
        kinds_table(int(sys.argv[2]) if len(sys.argv) > 2 else 10_000)
        return
    markdown_rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    word_rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000

    frame = mixed_frame(markdown_rows)
    assert utils.markdown_table(frame) == pandas_markdown(frame)
    assert utils.markdown_table(frame, True) == pandas_markdown(frame, True)
    native = best_of(5, lambda: utils.markdown_table(frame))
    baseline = best_of(2, lambda: pandas_markdown(frame))
    print(
        "markdown_table, {:,} rows x 10 mixed columns: {:.4f} s, pandas + tabulate {:.3f} s, "
        "speed-up {:.1f}x (target >= 20)".format(markdown_rows, native, baseline, baseline / native)
    )
    report_memory("markdown", markdown_rows)

    numbers = numeric_frame(word_rows)
    assert utils.docx_table(numbers) == pandas_docx(numbers)
    native = best_of(5, lambda: utils.docx_table(numbers))
    baseline = best_of(3, lambda: pandas_docx(numbers))
    print(
        "docx_table, {:,} rows x 10 numeric columns: {:.3f} s, pandas {:.3f} s, "
        "speed-up {:.1f}x (target >= 3)".format(word_rows, native, baseline, baseline / native)
    )
    report_memory("docx", word_rows)

    config = word_config()

    def ours():
        config.runtime["context"] = {}  # parked tables of earlier runs would burden the collector
        return utils.format_table(numbers, config, float_format="{:6.4g}")

    def theirs():
        config.runtime["context"] = {}
        return pandas_format_table(numbers, config, "{:6.4g}")

    mine, reference = ours(), theirs()
    assert mine.tbl_contents == reference.tbl_contents
    assert list(mine.col_labels) == list(reference.col_labels)
    native = best_of(5, ours)
    baseline = best_of(3, theirs)
    print(
        "format_table '{{:6.4g}}' to a Word table, {:,} rows x 10 numeric columns: {:.3f} s, "
        "pandas {:.3f} s, speed-up {:.1f}x (target >= 3)".format(
            word_rows, native, baseline, baseline / native
        )
    )
    report_memory("format", word_rows)


if __name__ == "__main__":
    main()
