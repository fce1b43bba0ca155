"""Data frames as Markdown pipe tables and Word table values, float patterns, CSV artifacts,
splitting wide frames and reading Word table values back.

The native layout and cell conversions are checked against the designed steps written with
pandas and tabulate (below), on the documented examples and on thousands of generated frames."""

import collections
import io
import math
import os
import re
import sys
import types

import numpy as np
import pandas as pd
import pytest
import tabulate

from velmo_brevant.base.enums import OutputType
from velmo_brevant.utils import utils

HEX32 = "[0-9a-f]{32}"


# ---------------------------------------------------------------- the designed steps

# The straightforward pandas and tabulate implementation of the designed steps, which the
# benchmarks also measure against.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from bench_tables import pandas_docx as designed_docx  # noqa: E402
from bench_tables import pandas_float_format as designed_float_format  # noqa: E402
from bench_tables import pandas_markdown as designed_markdown  # noqa: E402


def outcome(call, *args):
    try:
        return call(*args)
    except Exception as error:  # the same failure is the same outcome
        return type(error)


# ---------------------------------------------------------------- generated frames

TEXTS = [
    "a", "bb", "my_word", "two words", "line\nbreak", " pad ", "  1235", "   0.1", "1,234",
    "1,234.5", "12", "-3", "+4", "1e5", "1E-3", ".5", "5.", "nan", "NaN", "inf", "-inf", "+inf",
    " inf", "Infinity", "1_000", "1__0", "True", "False", "", " ", "\t", "1,0000", "12,345,678",
    "\u0661\u0662", "\uff11\uff12", "\xa01", "1\xa0", "\xe9", "\u65e5\u672c", "x\u3000", "\x85y",
    "0x10", "1e400", "-1e-400", "9" * 30, "9" * 700, "a\\b", "|", "1,234\n", "5\n", "0.0625",
    "-0", "00012", "1.", "+.5", "\x1c1", "\xe9_\xe9", "\U0001d7d9", "x\ud800",
]
# Text that makes tabulate leave its plain single-line layout.
UNUSUAL_TEXTS = ["cr\rx", "\x01", "\x1b[31mred\x1b[0m"]
FLOATS = [0.0, -0.0, 1.5, 1234.56789, 1e16, 1e-5, 123456789.123, math.nan, math.inf, -math.inf,
          0.0625, 2.5, 1e300, 5e-324, 0.1, 0.00005, 1.00005]
INTS = [0, 1, -1, 999, 1000, -1234567, 2**62, 12]
LABELS = ["a", "b_c", "my_col", "\xe9", "\u65e5\u672c", "", " x ", "n", "_", "Gr\xf6\xdfe"]
# Text of other scripts, whose display widths differ from their lengths: wide, combining,
# joined and zero-width characters.
WIDE_TEXTS = [
    "Z\xfcrich", "S\xe3o Paulo", "Krak\xf3w", "\u6771\u4eac", "\uc11c\uc6b8", "\uff76\uff80\uff76\uff85",
    "e\u0301t\xe9", "\U0001f44d\U0001f3fd", "\U0001f1e9\U0001f1ea", "\U0001f468\u200d\U0001f469",
    "a\u200bb", "\u2764\ufe0f", "\u0915\u094d\u0937", "\u0661\u0662", "\uff11.\uff15", "\xad",
]
ZONES = ["UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata", "Europe/Amsterdam"]
TIME_UNITS = ["s", "ms", "us", "ns"]


class Frames:
    """Seeded frames of the kinds a report shows, and of others."""

    REPORT_KINDS = ["int64", "int32", "float64", "float32", "bool", "str", "object", "float64"]
    # Kinds of real frames beyond plain numbers and text.
    RICH_KINDS = ["wide text", "datetime64", "zoned datetime64", "timedelta64", "category",
                  "number category", "Int64", "UInt8", "Float64", "boolean", "string"]
    ALL_KINDS = REPORT_KINDS + RICH_KINDS + ["int8", "uint8", "uint64"]

    def __init__(self, seed, texts=TEXTS + UNUSUAL_TEXTS, labels=LABELS + ["a\nb"]):
        self.rng = np.random.default_rng(seed)
        self.texts = texts
        self.labels = labels

    def pick(self, pool):
        return pool[self.rng.integers(len(pool))]

    def floats(self, n):
        return [
            self.pick(FLOATS) if self.rng.random() < 0.5
            else float(self.rng.normal() * 10.0 ** int(self.rng.integers(-3, 9)))
            for _ in range(n)
        ]

    def texts_or_none(self, n):
        return [None if self.rng.random() < 0.1 else self.pick(self.texts) for _ in range(n)]

    def objects(self, n, plain):
        makers = [
            lambda: self.pick(self.texts), lambda: self.floats(1)[0], lambda: self.pick(INTS),
            lambda: bool(self.rng.random() < 0.5), lambda: None, lambda: math.nan,
        ]
        if not plain:
            makers += [lambda: 10**30, lambda: np.float64(1.5)]
        return pd.Series([self.pick(makers)() for _ in range(n)], dtype=object)

    def ticks(self, n, kind):
        unit = self.pick(TIME_UNITS)
        per_second = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}[unit]
        seconds = self.rng.integers(-(2**31), 2**32, n) if kind != "timedelta64" else (
            self.rng.integers(-(10**8), 10**8, n))
        fractions = self.rng.choice([0, 0, 1, per_second // 2, per_second - 1], n)
        values = (seconds * per_second + fractions).astype("int64")
        values[self.rng.random(n) < 0.2] = np.iinfo("int64").min  # NaT
        dtype = ("timedelta64[%s]" if kind == "timedelta64" else "datetime64[%s]") % unit
        return pd.Series(values.view(dtype))

    def masked(self, n, kind):
        values = {
            "Int64": lambda: int(self.rng.integers(-(10**6), 10**6)),
            "UInt8": lambda: int(self.rng.integers(0, 256)),
            "Float64": lambda: self.floats(1)[0],
            "boolean": lambda: bool(self.rng.random() < 0.5),
        }[kind]
        missing = self.rng.random() < 0.7
        cells = [None if missing and self.rng.random() < 0.3 else values() for _ in range(n)]
        return pd.Series(cells, dtype=kind)

    def column(self, n, kind, plain):
        rng = self.rng
        if kind == "wide text":
            return pd.Series([None if rng.random() < 0.1 else self.pick(WIDE_TEXTS + self.texts[:9])
                              for _ in range(n)])
        if kind in ("datetime64", "timedelta64"):
            return self.ticks(n, kind)
        if kind == "zoned datetime64":
            return self.ticks(n, kind).dt.tz_localize("UTC").dt.tz_convert(self.pick(ZONES))
        if kind == "number category":
            return pd.Series([self.pick([1.5, 2.0, 1e6, None, 7]) for _ in range(n)], dtype="category")
        if kind in ("Int64", "UInt8", "Float64", "boolean"):
            return self.masked(n, kind)
        if kind == "int64":
            return pd.Series(rng.choice(INTS + list(rng.integers(-(10**7), 10**7, 4)), n))
        if kind in ("int32", "int8", "uint8"):
            return pd.Series(rng.integers(-100 if kind[0] == "i" else 0, 100, n), dtype=kind)
        if kind == "uint64":
            return pd.Series(rng.integers(0, 2**63, n, dtype="uint64"))
        if kind in ("float64", "float32"):
            with np.errstate(over="ignore"):
                return pd.Series(np.array(self.floats(n)).astype(kind))
        if kind == "bool":
            return pd.Series(rng.random(n) < 0.5)
        if kind == "str":
            return pd.Series(self.texts_or_none(n))
        if kind == "object":
            return self.objects(n, plain)
        if kind == "string":
            return pd.Series(self.texts_or_none(n), dtype="string")
        assert kind == "category"
        # pandas cannot hash categories holding a lone surrogate
        texts = [t for t in self.texts if "\ud800" not in t]
        return pd.Series([None if rng.random() < 0.2 else self.pick(texts) for _ in range(n)],
                         dtype="category")

    def frame(self, kinds=None, plain=False):
        kinds = kinds or (self.REPORT_KINDS if self.rng.random() < 0.5 else self.ALL_KINDS)
        rows, width = int(self.rng.integers(1, 6)), int(self.rng.integers(1, 5))
        columns = [self.column(rows, self.pick(kinds), plain) for _ in range(width)]
        df = pd.concat(columns, axis=1)
        df.columns = [self.pick(self.labels) for _ in range(width)]
        shape = self.rng.random()
        if shape < 0.2:
            df.index = pd.RangeIndex(5, 5 + 2 * rows, 2)
        elif shape < 0.35:
            df.index = pd.Index(self.rng.integers(-1000, 100000, rows))
        elif shape < 0.45:
            df.index = pd.Index(self.floats(rows))
        elif shape < 0.6:
            # index text is shown as it is: a line break in it is unusual text
            texts = [t for t in self.texts if "\n" not in t] if plain else self.texts
            df.index = pd.Index([self.pick(texts) for _ in range(rows)])
        elif shape < 0.7:
            kinds = ["datetime64", "zoned datetime64", "timedelta64", "number category", "Int64",
                     "UInt8", "Float64", "boolean"]
            df.index = pd.Index(self.column(rows, self.pick(kinds), plain))
        if self.rng.random() < 0.3:
            df.index.name = self.pick(["idx", "my_idx", 3, "\xe9"])
        return df


def same(a, b):
    """Equal values of equal types (floats bit for bit, nan equal to nan)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (
            a == b and math.copysign(1, a) == math.copysign(1, b)
        )
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, pd.Index):
        return a.equals(b)
    return a is b or bool(a == b)


def unchanged(before, after):
    return before.equals(after) and list(before.columns) == list(after.columns) and list(
        before.dtypes
    ) == list(after.dtypes)


# ---------------------------------------------------------------- markdown_table

# Python 3.8 and 3.9 install an older tabulate: the tables are then its own layout.
PINNED_TABULATE = pytest.mark.skipif(tabulate.__version__ != "0.10.0",
                                     reason="the layout of the tabulate release pinned")

DESIGN_FRAME = pd.DataFrame(
    {"my_col": ["a_b", "c\nd"], "n": [1234567, 2], "f": [1234.56789, 0.5]}
)


def test_markdown_table_of_the_design_example():
    for showindex in ("always", ["r1", "r2"], None, False, True):
        assert utils.markdown_table(DESIGN_FRAME, showindex) == designed_markdown(
            DESIGN_FRAME, showindex
        )


@PINNED_TABULATE
def test_markdown_table_text_of_the_design_example():
    assert utils.markdown_table(DESIGN_FRAME) == (
        "| my\\_col   |         n |         f |\n"
        "|:----------|----------:|----------:|\n"
        "| a\\_b      | 1,234,567 | 1,234.568 |\n"
        "| c d       |         2 |     0.500 |"
    )
    assert utils.markdown_table(DESIGN_FRAME, showindex=True) == (
        "|    | my\\_col   |         n |         f |\n"
        "|---:|:----------|----------:|----------:|\n"
        "|  0 | a\\_b      | 1,234,567 | 1,234.568 |\n"
        "|  1 | c d       |         2 |     0.500 |"
    )


@pytest.mark.parametrize(
    "column",
    [
        pd.Categorical(["a_b", "c"]),  # pandas refuses the escape: new categories
        pd.arrays.SparseArray([1.0, np.nan]),  # pandas refuses any replacement
        ["a_b", "c\nd"],
    ],
    ids=["categorical", "sparse", "text"],
)
def test_markdown_table_never_changes_the_callers_frame(column):
    df = pd.DataFrame({"my_col": column, "count_n": [1234, 5]})
    before = df.copy(deep=True)
    assert utils.markdown_table(df) == designed_markdown(before)
    assert unchanged(before, df)


def test_markdown_table_keeps_its_shape_whatever_the_labels_and_cells():
    """Labels of any kind, and cells or labels holding "|" or line breaks, never shift a row."""
    df = pd.DataFrame([["a|b", "x\r\ny", 1.5]], columns=[0, "l|r", 2.5])
    lines = utils.markdown_table(df).splitlines()
    assert lines[0] == "| 0    | l\\|r   |   2.5 |"
    assert lines[2] == "| a\\|b | x  y   | 1.500 |"
    assert all(line.count("|") - line.count("\\|") == 4 for line in lines)
    grouped = pd.DataFrame({"split": ["train", "train", "test"], "auc": [0.7, 0.8, 0.6]}).groupby(
        "split").agg(["mean", "max"])
    assert utils.markdown_table(grouped).splitlines()[0] == "|   auc / mean |   auc / max |"
    word = utils.docx_table(grouped, showindex=True)
    assert word["col_labels"] == ["", "auc / mean", "auc / max"]


def test_a_shown_multiindex_takes_one_column_per_level():
    df = pd.DataFrame({"v": [1.0, 2.0]}, index=pd.MultiIndex.from_tuples(
        [("a", 1), ("b", 2)], names=["group", None]))
    assert utils.markdown_table(df, True).splitlines()[0] == "| group   |    |     v |"
    word = utils.docx_table(df, showindex=True)
    assert word["col_labels"] == ["group", "", "v"]
    assert [row["cols"] for row in word["tbl_contents"]] == [["a", 1, 1.0], ["b", 2, 2.0]]


@pytest.fixture(params=["code points", "display widths"])
def widths(request, monkeypatch):
    """tabulate measuring text by its code points, or with wcwidth by its display width."""
    wide = request.param == "display widths"
    if wide:
        monkeypatch.setattr(tabulate, "wcwidth", pytest.importorskip("wcwidth"))
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", wide)
    return request.param


@pytest.mark.parametrize("seed", range(6))
def test_markdown_table_matches_the_designed_steps(seed, widths):
    frames = Frames(seed)
    for _ in range(500):
        df = frames.frame()
        before = df.copy(deep=True)
        for showindex in (False, True):
            assert outcome(utils.markdown_table, df, showindex) == outcome(
                designed_markdown, before, showindex
            ), (df.to_dict("list"), df.index, showindex)
        assert unchanged(before, df)


@pytest.mark.parametrize("release, native",
                         [pytest.param("0.10.0", True, marks=PINNED_TABULATE), ("0.9.0", False)])
def test_report_frames_are_laid_out_without_tabulate(monkeypatch, widths, release, native):
    monkeypatch.setattr(tabulate, "__version__", release)
    # Control characters have no display width: tabulate lays those tables out itself.
    texts = [t for t in TEXTS if t.isprintable()] if widths == "display widths" else TEXTS
    frames = Frames(7, texts=texts, labels=LABELS)
    kinds = ["int64", "int32", "float64", "float32", "str", "object"] + Frames.RICH_KINDS
    cases = []
    for _ in range(300):
        df = frames.frame(kinds, plain=True)
        # A report's table: a column of labels, then columns of any kind. (Frames of one kind
        # of dates or nullable numbers reach tabulate as numpy values, and an index of a
        # nullable kind as numpy scalars: those tables are tabulate's own.)
        df.insert(0, "name", frames.column(len(df), "str", plain=True))
        if not isinstance(df.index.dtype, np.dtype) and df.index.dtype.kind in "iufb":
            df = df.reset_index(drop=True)
        cases += [(df, showindex, designed_markdown(df, showindex)) for showindex in (0, 1)]

    def refused(*args, **kwargs):
        raise AssertionError("tabulate was called")

    monkeypatch.setattr(tabulate, "tabulate", refused)
    for df, showindex, text in cases if native else cases[:2]:
        if native:
            assert utils.markdown_table(df, bool(showindex)) == text
        else:  # another release lays out its own tables
            with pytest.raises(AssertionError, match="tabulate was called"):
                utils.markdown_table(df, bool(showindex))


@pytest.mark.parametrize("unit", TIME_UNITS)
def test_dates_times_and_durations_read_as_pandas_shows_them(unit):
    rng = np.random.default_rng(5)
    per_second = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}[unit]
    ticks = np.concatenate([
        rng.integers(-(2**35), 2**37, 3000) * per_second + rng.integers(0, per_second, 3000),
        [0, -1, 1, per_second - 1, -per_second, 86400 * per_second - 1, np.iinfo("int64").min],
    ]).astype("int64")
    moments = pd.Series(ticks.view("datetime64[%s]" % unit))
    # years 1 to 9999 only, as far as the unit reaches
    moments = moments[moments.isna() | moments.dt.year.between(1, 9999)]
    df = pd.DataFrame({
        "moment": moments.reset_index(drop=True),
        "span": pd.Series(ticks.view("timedelta64[%s]" % unit))[: len(moments)],
        "zoned": moments.reset_index(drop=True).dt.tz_localize("UTC").dt.tz_convert(
            "Europe/Amsterdam") if unit != "s" else None,
        "n": range(len(moments)),
    })
    assert utils.markdown_table(df) == designed_markdown(df)
    assert same(utils.docx_table(df), designed_docx(df))


def test_repeated_dates_give_the_word_values_of_the_designed_steps():
    """Each distinct date is made a pandas object once: the values are still the same."""
    days = pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(3000) % 7, unit="D"))
    days[::5] = pd.NaT
    df = pd.DataFrame({"day": days, "zoned": days.dt.tz_localize("Europe/Berlin"),
                       "lag": days - days.min()})
    assert same(utils.docx_table(df, showindex=True), designed_docx(df, showindex=True))


def fake_wcswidth(text):
    widths = [-1 if ord(c) < 32 else 2 if ord(c) >= 0x1100 else 1 for c in text]
    return -1 if -1 in widths else sum(widths)


@pytest.mark.parametrize(
    "settings",
    [{"WIDE_CHARS_MODE": True, "wcwidth": types.SimpleNamespace(wcswidth=fake_wcswidth)},
     {"MIN_PADDING": 0}, {"MIN_PADDING": 5}],
    ids=["wide characters", "no padding", "wide padding"],
)
def test_markdown_table_follows_tabulates_settings(monkeypatch, settings):
    for name, value in settings.items():
        monkeypatch.setattr(tabulate, name, value)
    frames = Frames(3, texts=TEXTS, labels=LABELS)
    for _ in range(100):
        df = frames.frame(plain=True)
        for showindex in (False, True):
            assert outcome(utils.markdown_table, df, showindex) == outcome(
                designed_markdown, df, showindex
            )


# ---------------------------------------------------------------- docx_table


def test_docx_table_of_the_design_example():
    value = utils.docx_table(DESIGN_FRAME)
    assert list(value) == ["col_labels", "tbl_contents"]
    assert value["col_labels"] is DESIGN_FRAME.columns
    assert value["tbl_contents"] == [
        {"cols": ["a_b", "1,234,567", 1234.5679]},
        {"cols": ["c\nd", "2", 0.5]},
    ]
    indexed = utils.docx_table(DESIGN_FRAME.set_axis(["r1", "r2"]), showindex=True)
    assert indexed["col_labels"] == ["", "my_col", "n", "f"]
    assert [row["cols"][0] for row in indexed["tbl_contents"]] == ["r1", "r2"]


@pytest.mark.parametrize("seed", range(3))
def test_docx_table_matches_the_designed_steps(seed):
    frames = Frames(seed)
    for _ in range(500):
        df = frames.frame()
        for showindex in (False, True):
            assert same(
                outcome(utils.docx_table, df, showindex), outcome(designed_docx, df, showindex)
            ), (df.to_dict("list"), df.index, showindex)


def test_docx_table_rounds_like_numpy():
    rng = np.random.default_rng(11)
    halves = (rng.integers(-(10**6), 10**6, 2000) + 0.5) / 10**4
    values = np.concatenate([halves, rng.normal(size=2000) * 10.0 ** rng.integers(-6, 12, 2000)])
    df = pd.DataFrame({"f64": values, "f32": values.astype("float32")})
    rows = [row["cols"] for row in utils.docx_table(df)["tbl_contents"]]
    assert [row[0] for row in rows] == np.round(df["f64"], 4).tolist()
    assert [row[1] for row in rows] == np.round(df["f32"], 4).tolist()


# ---------------------------------------------------------------- format_table


def parked_frame(df, **kwargs):
    """The value format_table hands to encode_to_template, for a main format that is neither
    Word nor Markdown (which then refuses to encode it as a table)."""
    config = types.SimpleNamespace(
        main_template_type="pdf", sub_template_type="pdf", current_template_types=["pdf"],
        tables_dir=os.path.join(os.sep, "nonexistent"), runtime={"context": {}},
    )
    with pytest.raises(AssertionError):
        utils.format_table(df, config, **kwargs)
    (value,) = config.runtime["context"].values()
    return value


def test_float_format_of_the_design_example():
    df = pd.DataFrame({"x": [1234.5678, 0.1], "name": ["a", "1"], "n": [3, 40000]})
    formatted = parked_frame(df, float_format="{:6.4g}")
    assert formatted.to_dict("list") == {
        "x": ["  1235", "   0.1"], "name": ["a", "1"], "n": ["     3", " 4e+04"],
    }
    assert parked_frame(df) is df


@pytest.mark.skipif(sys.version_info < (3, 9),
                    reason="Python 3.8's 'g' format keeps a trailing zero after some ties")
@pytest.mark.parametrize("seed", range(3))
def test_float_format_matches_the_designed_steps(seed):
    patterns = ["{:6.4g}", "{:.2f}", "{:,.1f}", "{:10.3e}", "{:g}", "{:.0f}", "{0:.3g} %",
                "{:8,.2f}", "{:.2%}", "{}", "x{:5.1f}y", "{:.17g}", "{:.0g}", "{:+.2f}"]
    frames = Frames(seed)
    for _ in range(400):
        df = frames.frame()
        pattern = frames.pick(patterns)
        got = outcome(lambda: parked_frame(df, float_format=pattern))
        want = outcome(designed_float_format, df, pattern)
        if isinstance(want, type):
            assert got is want
            continue
        assert list(got.dtypes) == list(want.dtypes), (pattern, df.to_dict("list"))
        assert same(got.astype(object).values.tolist(), want.astype(object).values.tolist())


def number_texts(rng, count):
    """Text that float() may or may not read: signs, digits, underscores, points, exponents,
    words, spaces."""
    pieces = ["", "+", "-", "0", "1", "7", "12", "_", "__", ".", "e", "E", "e-", "e+", "inf",
              "iNfInItY", "nan", " ", "\t", "9" * 25, "0" * 5, "x", "1_0", "e400", "e-400", ","]
    return ["".join(rng.choice(pieces, int(rng.integers(1, 6)))) for _ in range(count)]


def test_float_format_reads_and_writes_numbers_as_python_does():
    rng = np.random.default_rng(5)
    doubles = np.concatenate([
        rng.normal(size=500) * 10.0 ** rng.integers(-30, 30, 500),
        [0.125, 2.5, -0.0, 0.0625, 1e22, 5e-324, 1.7976931348623157e308, 9.995, 0.5, 1.5],
    ])
    # Halves at every decimal place, which fixed notation rounds to even on the exact value.
    ties = (rng.integers(-(10**6), 10**6, 3000) + 0.5) / 10.0 ** rng.integers(0, 10, 3000)
    doubles = np.concatenate([doubles, ties, rng.random(500) * 2.0**53, [2.0**53 - 1, 2.0**53 + 2]])
    patterns = ["{:.%df}" % precision for precision in range(11)]
    for pattern in patterns + ["{:.17g}", "{:6.4g}", "{:,.2f}", "{:.0e}", "{:12.5e}", "{:g}"]:
        df = pd.DataFrame({"x": doubles})
        assert parked_frame(df, float_format=pattern)["x"].tolist() == [
            pattern.format(x) for x in doubles
        ]
    for text in number_texts(rng, 3000):
        df = pd.DataFrame({"t": pd.Series([text], dtype=object)})
        assert parked_frame(df, float_format="{:.17g}").equals(
            designed_float_format(df, "{:.17g}")
        ), text


class Unconvertible:
    def __float__(self):
        raise RuntimeError("no number here")


def test_float_format_leaves_columns_it_cannot_convert():
    df = pd.DataFrame(
        {"missing": pd.Series([1.5, None], dtype=object), "text": ["1.5", "x"], "x": [1.0, 2.0]}
    )
    formatted = parked_frame(df, float_format="{:.1f}")
    assert formatted["missing"].tolist() == [1.5, None]
    assert formatted["text"].tolist() == ["1.5", "x"]
    assert formatted["x"].tolist() == ["1.0", "2.0"]
    with pytest.raises(RuntimeError, match="no number here"):
        parked_frame(pd.DataFrame({"o": [Unconvertible()]}), float_format="{:.1f}")


@pytest.mark.parametrize("pattern, problem", [
    ("%.2f", "exactly one replacement field"),
    (".2f", "exactly one replacement field"),
    ("{:.2f} to {:.2f}", "exactly one replacement field"),
    ("{:d}", "cannot format a number"),
    ("{x:.2f}", "cannot format a number"),
    ("{:.2f", "cannot format a number"),
])
def test_a_float_format_that_is_not_a_pattern_is_an_error(report_config, pattern, problem):
    """Such a pattern would put its own text in every cell, or leave every column unformatted."""
    with pytest.raises(ValueError, match=re.escape(repr(pattern)) + ".*" + problem + ".*'{:.2f}'"):
        utils.format_table(pd.DataFrame({"x": [0.12]}), report_config("md"), float_format=pattern)


def test_format_table_gives_the_value_of_the_main_format(report_config):
    df = pd.DataFrame({"x": [1234.5678, 0.1], "n": [1234567, 2]})
    markdown = report_config("md")
    assert utils.format_table(df, markdown, float_format="{:6.4g}") == designed_markdown(
        designed_float_format(df, "{:6.4g}"), verbatim=[0, 1]
    )
    word = report_config("docx")
    table = utils.format_table(df, word, showindex=True)
    (key, value), = word.runtime["context"].items()
    assert re.fullmatch("table" + HEX32, key)
    assert value == utils.docx_table(df, showindex=True)
    assert isinstance(table, utils.TextWithTableValues)
    assert (table.col_labels, table.tbl_contents) == (value["col_labels"], value["tbl_contents"])
    assert table.subdocx.paragraphs[0].text == utils.LEFT_BRACKET + "p " + key + utils.RIGHT_BRACKET


@pytest.mark.parametrize("main", ["md", "docx"])
def test_format_table_matches_the_designed_steps_in_both_formats(report_config, main):
    """Frames of every kind, with and without a float pattern, and split into groups."""
    frames = Frames(9)
    config = report_config(main)
    for _ in range(150):
        df = frames.frame()
        pattern = frames.pick([None, "{:.2f}", "{:6.4g}", "{:,.1f}"])
        showindex = bool(frames.rng.random() < 0.5)
        formatted = []
        frame = designed_float_format(df, pattern, formatted) if pattern else df
        config.runtime["context"] = {}
        table = utils.format_table(df, config, showindex=showindex, float_format=pattern)
        if main == "md":
            assert table == designed_markdown(frame, showindex, verbatim=formatted)
            groups = utils.create_multiple_tables(df, 2, config=config)
            assert list(groups.values()) == [
                designed_markdown(df.iloc[:, start:start + 2]) for start in range(0, df.shape[1], 2)
            ]
        else:
            assert same({"col_labels": table.col_labels, "tbl_contents": table.tbl_contents},
                        designed_docx(frame, showindex))


def test_format_table_writes_csv_only_into_an_existing_tables_directory(report_config):
    df = pd.DataFrame({"x": [1234.5678, 0.1]}, index=["a", "b"])
    config = report_config("md")
    config.runtime["table_counter"] = 5
    utils.format_table(df, config)
    assert not os.path.exists(config.tables_dir) and config.runtime["table_counter"] == 5

    os.makedirs(config.tables_dir)
    utils.format_table(df, config, showindex=True, float_format="{:6.4g}", table_name="roc")
    with open(os.path.join(config.tables_dir, "roc.csv")) as csv:
        assert csv.read() == ",x\na,  1235\nb,   0.1\n"
    assert config.runtime["table_counter"] == 5
    utils.format_table(df, config)
    with open(os.path.join(config.tables_dir, "table_key_5.csv")) as csv:
        assert csv.read() == "x\n1234.5678\n0.1\n"
    assert config.runtime["table_counter"] == 6


# ---------------------------------------------------------------- names and groups


@pytest.mark.parametrize("counter, name, after", [(5, "table_key_5", 6), (0, "table_key_0", 0)])
def test_table_filename_creator_counts(tmp_path, counter, name, after):
    config = types.SimpleNamespace(runtime={"table_counter": counter})
    assert utils.table_filename_creator(str(tmp_path), config) == name
    assert config.runtime == {"table_counter": after}


def test_table_filename_creator_without_a_counter(tmp_path):
    (tmp_path / "table_key_x.csv").write_text("")
    config = types.SimpleNamespace(runtime={})
    name = utils.table_filename_creator(dirname=str(tmp_path), config=config)
    assert re.fullmatch("table_key_table_key_" + HEX32, name)
    assert name[len("table_key_"):] not in os.listdir(tmp_path) and config.runtime == {}
    with pytest.raises(FileNotFoundError):
        utils.table_filename_creator(str(tmp_path / "missing"), config)


@pytest.mark.parametrize("width, per_table, widths", [(10, 4, [4, 4, 2]), (3, 4, [3]), (4, 4, [4])])
def test_create_multiple_tables_splits_columns(width, per_table, widths):
    df = pd.DataFrame([list(range(width))], columns=["c%d" % i for i in range(width)])
    groups = utils.create_multiple_tables(df, per_table, template_formatted=False)
    assert isinstance(groups, collections.OrderedDict)
    assert list(groups) == list(range(len(widths)))
    assert [group.shape[1] for group in groups.values()] == widths
    assert list(pd.concat(groups.values(), axis=1).columns) == list(df.columns)


def test_create_multiple_tables_formats_each_group(report_config):
    df = pd.DataFrame([[1.5, 2, "a_b"]], columns=["a", "b", "c"])
    groups = utils.create_multiple_tables(df, 2, config=report_config("md"))
    assert list(groups.values()) == [
        utils.markdown_table(df[["a", "b"]]), utils.markdown_table(df[["c"]])
    ]
    with pytest.raises(ZeroDivisionError):
        utils.create_multiple_tables(df, 0)
    with pytest.raises(AttributeError):
        utils.create_multiple_tables(df, 2)


# ---------------------------------------------------------------- inverse_format_table


def test_inverse_format_table_of_a_table_object(report_config):
    config = report_config("docx")
    table = utils.TextWithTableValues(
        config.template, "x", ["n", "t", "f", "half"],
        [{"cols": ["1,234", "x", "0.5", "0.5"]}, {"cols": ["5", "y", "nan", "1,000.5"]}],
    )
    frame = utils.inverse_format_table(table)
    assert list(frame.columns) == ["n", "t", "f", "half"]
    assert frame["n"].dtype == np.int64 and frame["n"].tolist() == [1234, 5]
    assert frame["t"].tolist() == ["x", "y"]
    assert frame["f"].dtype == np.float64 and frame["f"].iloc[0] == 0.5
    assert math.isnan(frame["f"].iloc[1])
    assert frame["half"].tolist() == [0, 1000]  # truncated toward zero


def test_inverse_format_table_needs_table_attributes():
    with pytest.raises(AttributeError):
        utils.inverse_format_table({"col_labels": ["a"], "tbl_contents": []})
    with pytest.raises(KeyError):
        utils.inverse_format_table(types.SimpleNamespace(col_labels=["a"], tbl_contents=[{}]))
    mixed = types.SimpleNamespace(col_labels=["a"], tbl_contents=[{"cols": [1]}, {"cols": ["2"]}])
    assert utils.inverse_format_table(mixed)["a"].tolist() == [1, "2"]


def markdown_cells(text):
    """The cell texts of a pipe table's body rows (escapes undone)."""
    rows = []
    for line in text.splitlines()[2:]:
        cells = re.split(r"(?<!\\)\|", line)[1:-1]
        rows.append([cell.strip().replace("\\|", "|").replace("\\_", "_") for cell in cells])
    return rows


@pytest.mark.parametrize("pattern", ["{:.2f}", "{:.2e}", "{:,.1f}", "{:6.4g}"])
def test_real_frames_show_the_same_numbers_in_both_formats(report_config, pattern):
    """Bundled data sets and a frame read from CSV: every formatted number appears exactly as the
    pattern wrote it, the same in the Markdown and the Word table."""
    datasets = pytest.importorskip("sklearn.datasets")
    frames = [
        datasets.load_diabetes(as_frame=True).frame.head(40),
        datasets.load_wine(as_frame=True).frame.head(40),
        pd.read_csv(io.StringIO(datasets.load_iris(as_frame=True).frame.head(30).to_csv(
            index=False, header=False)), header=None),
    ]
    for df in frames:
        markdown = utils.format_table(df, report_config("md"), float_format=pattern)
        word_config = report_config("docx")
        utils.format_table(df, word_config, float_format=pattern)
        (word,) = word_config.runtime["context"].values()
        expected = [[pattern.format(float(x)).strip() for x in row] for row in df.values.tolist()]
        assert markdown_cells(markdown) == expected
        assert [[c.strip() for c in row["cols"]] for row in word["tbl_contents"]] == expected
        assert [str(label) for label in word["col_labels"]] == [str(c) for c in df.columns]
