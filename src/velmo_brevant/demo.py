"""The sample report driver: a real model, documented end to end.

``generate_sample_report(output)`` trains the sample credit-default model
(:mod:`velmo_brevant.sample_model`) and writes its report with a ``Report``: the
packaged main template, one section per part of the report, each given its plain
values (data frames, a matplotlib figure, a link, chart text), and ``publish()``
to the local file, GitHub or S3. It is the worked example of the facade.
"""

import datetime
import enum
import json
import os

import numpy as np
import pandas as pd

import velmo_brevant
from velmo_brevant.base.enums import OutputType
from velmo_brevant.report import Image, Link, Report, Table
from velmo_brevant.sample_model import FEATURES, TARGET, roc_points, train_sample_model
from velmo_brevant.utils import utils

LOGGER = utils.DEFAULT_LOGGER

#: The sections of the sample report, in report order.
SECTIONS = ["executive_summary", "data_summary", "feature_importance", "model_performance", "appendix"]

ROC_LINK = "https://en.wikipedia.org/wiki/Receiver_operating_characteristic"


class ReportStatus(enum.Enum):
    """Status written to the progress file."""

    RUNNING = "running"
    DONE = "done"
    FAILED = "failed"


class Progress:
    """Progress of one report: the progress file and a line on the terminal per step."""

    def __init__(self, progress_file, steps, stream=None):
        self.progress_file = progress_file
        self.steps = steps
        self.done = 0
        self.stream = stream

    def step(self, message):
        self.done += 1
        fraction = round(self.done / self.steps, 3)
        utils.write_progress(self.progress_file, fraction, ReportStatus.RUNNING)
        if self.stream is not None:
            self.stream.write("[%3d%%] %s\n" % (round(100 * fraction), message))
            self.stream.flush()

    def finish(self, status):
        utils.write_progress(self.progress_file, 1 if status is ReportStatus.DONE else self.done / self.steps, status)


def section_file(output_format, name):
    """The packaged section file for this report's format: a Word data summary in a Word report."""
    directory = utils.get_template_sections_path()
    if name == "data_summary" and output_format == OutputType.DOC:
        return os.path.join(directory, "data_summary.docx")
    return os.path.join(directory, name + ".md")


def importance_plot(importance):
    """A horizontal bar plot of the standardised coefficients (a matplotlib Figure)."""
    utils.matplotlib_import()
    import matplotlib.pyplot as plt

    ordered = importance.sort_values("coefficient")
    colours = ["#b2443a" if value > 0 else "#2f6b9a" for value in ordered["coefficient"]]
    figure, axes = plt.subplots(figsize=(7.5, 4.2), dpi=150)
    axes.barh(ordered.index, ordered["coefficient"], color=colours)
    axes.axvline(0, color="#555555", linewidth=0.8)
    axes.set_xlabel("standardised coefficient (change in log odds per standard deviation)")
    axes.set_title("Feature importance")
    axes.spines[["top", "right"]].set_visible(False)
    figure.tight_layout()
    return figure


def roc_chart(y_true, scores):
    """A Vega-Lite ROC curve with the diagonal of a random ranking."""
    points = [{"fpr": round(x, 4), "tpr": round(y, 4)} for x, y in roc_points(y_true, scores)]
    return json.dumps(
        {
            "$schema": "https://vega.github.io/schema/vega-lite/v5.json",
            "width": 420,
            "height": 300,
            "layer": [
                {
                    "data": {"values": points},
                    "mark": {"type": "line", "color": "#1f3a5f", "strokeWidth": 2.5},
                    "encoding": {
                        "x": {"field": "fpr", "type": "quantitative", "title": "False positive rate"},
                        "y": {"field": "tpr", "type": "quantitative", "title": "True positive rate"},
                    },
                },
                {
                    "data": {"values": [{"fpr": 0, "tpr": 0}, {"fpr": 1, "tpr": 1}]},
                    "mark": {"type": "line", "strokeDash": [4, 4], "color": "#999999"},
                    "encoding": {"x": {"field": "fpr", "type": "quantitative"}, "y": {"field": "tpr", "type": "quantitative"}},
                },
            ],
        },
        indent=1,
    )


def response_rates(y_true, scores, n_bins):
    """Default rate by band of equal height of the predicted probability."""
    bounds = utils.get_bins(scores, n_bins)
    bands = pd.cut(scores, bins=np.asarray(bounds, dtype=float), include_lowest=True)
    frame = pd.DataFrame({"band": bands, "default": np.asarray(y_true)})
    grouped = frame.groupby("band", observed=True)["default"]
    table = pd.DataFrame(
        {
            "score_band": [str(interval) for interval in grouped.size().index],
            "applications": grouped.size().to_numpy(),
            "defaults": grouped.sum().to_numpy().astype(int),
            "default_rate": np.round(grouped.mean().to_numpy(), 3),
        }
    )
    table["score_band"] = table["score_band"].str.replace("inf", "∞")
    return table


def data_summary_table(train):
    features = [name for name, _ in FEATURES]
    summary = train[features].describe().T[["mean", "std", "min", "max"]]
    summary.insert(0, "description", [description for _, description in FEATURES])
    summary.index = utils.sanitize_string_list(summary.index, LOGGER)
    summary.index.name = "feature"
    return summary.reset_index()


#: Float cells of the sample report's tables.
FLOAT_FORMATS = {"data summary": "{:,.2f}", "importance and performance": "{:.3f}"}
IMAGE_WIDTH_MM = 160


def report_settings(report, rows, n_bands, top_n):
    """The settings that shaped the report, for its appendix: packaged files by their
    place in the package, nothing of the machine it was made on."""
    package = os.path.dirname(os.path.abspath(velmo_brevant.__file__))

    def packaged(path):
        return os.path.relpath(os.path.realpath(path), os.path.realpath(package)).replace(os.sep, "/")

    config = report.config
    return {
        "format": str(report.format.value),
        "main_template": packaged(config.template_path),
        "sections": {name: packaged(section_file(report.format, name)) for name in SECTIONS},
        "export_artifacts": bool(config.export_artifacts),
        "float_formats": FLOAT_FORMATS,
        "image_width_mm": IMAGE_WIDTH_MM,
        "sample_rows": rows,
        "score_bands": n_bands,
        "importance_rows": top_n,
    }


def sample_context(result, n_bands=10):
    """Section contexts of the sample report as plain values, keyed by section name."""
    model, valid = result["model"], result["valid"]
    performance = result["performance"]
    auc = utils.lookup_val_score(performance, "AUC")
    gini = utils.lookup_val_score(performance, "GINI")
    logloss = utils.lookup_val_score(performance, "LOGLOSS")
    importance = model.importance()
    ranked = importance.reindex(importance["coefficient"].abs().sort_values(ascending=False).index)
    top_n = min(8, len(importance))

    common = {
        "model_name": "Credit default scorecard",
        "model_type": "logistic regression",
        "target_description": "an applicant defaults on the loan within 12 months",
        "train_rows": "{:,}".format(len(result["train"])),
        "valid_rows": "{:,}".format(len(valid)),
        "feature_count": len(FEATURES),
        "auc": "%.3f" % auc,
        "gini": "%.3f" % gini,
        "logloss": "%.3f" % logloss,
        "default_rate": "%.1f%%" % (100 * result["data"][TARGET].mean()),
    }
    condensed = utils.condense_table(importance, top_n, "coefficient", differ_sign=True, sort_by_abs=True)
    performance_view = performance.copy()
    performance_view.loc["GINI"] = [2 * performance.loc["AUC", column] - 1 for column in performance.columns]
    performance_view.index.name = "metric"
    three_places = FLOAT_FORMATS["importance and performance"]
    return {
        "executive_summary": dict(
            common,
            top_features=", ".join(ranked.index[:3]),
            verdict=(
                "The model separates defaulting from repaying applicants well and is fit for use "
                "as a ranking score." if auc >= 0.75 else "The model ranks applicants only moderately well."
            ),
        ),
        "data_summary": dict(
            common, data_table=Table(data_summary_table(result["train"]), float_format=FLOAT_FORMATS["data summary"])
        ),
        "feature_importance": dict(
            common,
            top_n=top_n,
            importance_table=Table(condensed.reset_index(), float_format=three_places),
            importance_plot=Image(importance_plot(importance), width=IMAGE_WIDTH_MM),
        ),
        "model_performance": dict(
            common,
            performance_table=Table(performance_view.reset_index(), float_format=three_places),
            # Text: the section writes it into a ```vega block of its own.
            roc_chart=roc_chart(valid[TARGET], result["valid_predictions"]),
            roc_link=Link(ROC_LINK, "ROC analysis"),
            n_bands=n_bands,
            response_table=response_rates(valid[TARGET], result["valid_predictions"], n_bands),
        ),
        "appendix": dict(common, version=velmo_brevant.__version__),
    }, top_n


def close_figures(contexts):
    import matplotlib.pyplot as plt

    for context in contexts.values():
        for value in context.values():
            if isinstance(value, Image) and hasattr(value.source, "savefig"):
                plt.close(value.source)


def generate_sample_report(
    output_path,
    main_template_type=None,
    export_artifacts=False,
    progress_file=None,
    rows=4000,
    progress_stream=None,
    author="velmo_brevant sample driver",
):
    """Train the sample model, render the sample report and deliver it to output_path.

    output_path is a .docx or .md file, a GitHub directory URL or an S3 location
    (str or os.PathLike); the format follows its suffix unless main_template_type
    is given. Returns where the report went: the local file or archive, or the
    remote file (S3 object, file in the branch directory).
    """
    steps = len(SECTIONS) + 3
    progress = Progress(progress_file, steps, progress_stream)
    n_bands = 10
    try:
        with Report(
            output_path,
            format=main_template_type,
            title="Credit default scorecard",
            export_artifacts=export_artifacts,
            float_format=FLOAT_FORMATS["importance and performance"],
            image_width=IMAGE_WIDTH_MM,
            progress_file_path=progress_file,
        ) as report:
            report.check_destination()
            progress.step("training the sample model")
            result = train_sample_model(rows=rows)
            contexts, top_n = sample_context(result, n_bands)
            contexts["appendix"]["settings_json"] = json.dumps(
                report_settings(report, rows, n_bands, top_n), indent=2, ensure_ascii=False
            )
            summary = contexts["executive_summary"]
            report.set(
                model_name=summary["model_name"],
                model_type=summary["model_type"],
                auc=summary["auc"],
                author=author,
                report_date=datetime.date.today().isoformat(),
                target="default within 12 months",
            )
            try:
                for name in SECTIONS:
                    progress.step("rendering section %s" % name)
                    report.add_section(name, section_file(report.format, name), contexts[name])
            finally:
                close_figures(contexts)
            progress.step("rendering and saving the report")
            destination = report.publish()
        progress.step("report written to %s" % destination)
        progress.finish(ReportStatus.DONE)
        return destination
    except BaseException:
        progress.finish(ReportStatus.FAILED)
        raise
