"""Report: one model report from a main template, its sections and plain Python values.

A ``Report`` owns everything a report needs while it is made: its ``Config``, the
loaded main template and a private work folder for images, tables and the file
before it is delivered. Section values are plain Python values; each becomes the
right template value for the section's format (``Table``, ``Image``, ``Chart``,
``Link``). Everything that renders, composes or saves runs in the system's modules.

    with Report("churn.docx", template="main.docx", title="Churn model") as report:
        report.add_section("body", "section.md", table=frame, method=Link(url, "method"))
        report.save()
"""

import collections
import contextlib
import errno
import json
import logging
import os
import posixpath
import shutil
import sys
import tempfile
import weakref
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional, Union

from velmo_brevant.base.enums import OutputType

PathLike = Union[str, "os.PathLike[str]"]

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg")

#: Float cells of tables: four significant digits, no padding.
DEFAULT_FLOAT_FORMAT = "{:.4g}"

#: Keywords of ``Config`` that the report sets itself.
MANAGED_OPTIONS = ("output_path", "template_path", "main_template_type", "sub_template_type", "export_artifacts")



def _release_claim(path: str) -> None:
    """Remove the empty file that claimed a generated report name, if it is still empty."""
    try:
        if os.path.getsize(path) == 0:
            os.remove(path)
    except OSError:
        pass

class ReportError(Exception):
    """A report that cannot be made as asked: a failing main template, a finished report."""


class SectionError(ReportError):
    """A section that failed to render; ``section`` and ``template`` name it, ``__cause__`` is the error."""

    def __init__(self, section: str, template: str, error: BaseException) -> None:
        super().__init__("section %r (%s) failed: %s: %s" % (section, template, type(error).__name__, error))
        self.section = section
        self.template = template


class SectionFailure(NamedTuple):
    """A section left empty by a report made with ``strict=False``."""

    section: str
    template: str
    error: BaseException


class Table:
    """A data frame placed as a table, with its own table options.

    float_format is a ``str.format`` pattern for the cells of float columns
    ("{:.3f}"; integer and text columns are left as they are); None takes the
    report's. showindex places the frame's index as the first column; name is
    the CSV file name of the table among exported artifacts.
    """

    def __init__(self, frame: Any, float_format: Optional[str] = None, showindex: bool = False,
                 name: Optional[str] = None) -> None:
        self.frame = frame
        self.float_format = float_format
        self.showindex = showindex
        self.name = name

    def _template_value(self, report: "Report") -> Any:
        from velmo_brevant.utils import utils

        float_format = self.float_format if self.float_format is not None else report.float_format
        return utils.format_table(_floats_formatted(self.frame, float_format), report.config,
                                  showindex=self.showindex, table_name=self.name)


def _floats_formatted(frame: Any, float_format: Optional[str]) -> Any:
    """The frame with its float columns as text in float_format, as pandas' own float_format does."""
    from pandas.api.types import is_float_dtype

    if float_format is None:
        return frame
    formatted = frame.copy()
    for position in range(formatted.shape[1]):
        column = formatted.iloc[:, position]
        if is_float_dtype(column.dtype):
            formatted.isetitem(position, column.map(float_format.format))
    return formatted


class Image:
    """An image file (a path) or a matplotlib ``Figure``, placed width millimetres wide (None: the report's)."""

    def __init__(self, source: Any, width: Optional[float] = None, dpi: int = 150) -> None:
        self.source = source
        self.width = width
        self.dpi = dpi

    def _template_value(self, report: "Report") -> Any:
        from velmo_brevant.utils import utils

        width = self.width if self.width is not None else report.image_width
        if _is_figure(self.source):
            path = report._new_image_path("figure_")
            self.source.savefig(path, dpi=self.dpi, bbox_inches="tight")
        else:
            path = _fspath(self.source, "image")
            if not path.lower().endswith(IMAGE_SUFFIXES):
                raise ValueError("image %r: expected a .png or .jpg file" % path)
        return utils.image_path_to_template_var(path, report.config, width=width)


class Chart:
    """A Vega or Vega-Lite chart: a spec dict, its JSON text, or an object with ``to_dict()`` (an Altair chart).

    width is in millimetres; None keeps the size the chart gives itself.
    """

    def __init__(self, spec: Any, width: Optional[float] = None) -> None:
        self.spec = spec
        self.width = width

    def _template_value(self, report: "Report") -> Any:
        from velmo_brevant.utils import utils

        spec = self.spec.to_dict() if hasattr(self.spec, "to_dict") else self.spec
        text = spec if isinstance(spec, str) else json.dumps(spec)
        return utils.vega_to_template_var(report.config, text, width=self.width)


class Link:
    """A hyperlink to url showing text (the url itself when text is None)."""

    def __init__(self, url: str, text: Optional[str] = None) -> None:
        self.url = url
        self.text = text

    def _template_value(self, report: "Report") -> Any:
        from velmo_brevant.utils import utils

        return utils.url_to_template_var(report.config, self.url, self.url if self.text is None else self.text)


TemplateValue = (Table, Image, Chart, Link)


class OutputKind(NamedTuple):
    """What a file suffix of the output delivers: the format the report is rendered
    in, and the step that turns the saved file into the delivered one (None: the
    saved file is delivered as it is)."""

    format: OutputType
    finish: Optional[Callable[["Report", str], str]] = None


def _converted(report: "Report", saved: str, suffix: str) -> str:
    """The saved report converted to suffix beside it in the work folder."""
    from velmo_brevant.utils import converter

    destination = os.path.splitext(saved)[0] + suffix
    return converter.convert_report(saved, destination, title=report.title)


def _to_pdf(report: "Report", saved: str) -> str:
    return _converted(report, saved, ".pdf")


def _to_html(report: "Report", saved: str) -> str:
    return _converted(report, saved, ".html")


#: Output suffixes the report knows; a new delivered kind is one more entry. A PDF
#: is typeset from the Word report, which places images at their given widths and
#: sizes table columns for the page; the standalone HTML page is made from the
#: Markdown report, whose tables and lists pandoc reads exactly as written. A main
#: template of the other format is converted as well.
OUTPUT_KINDS: Dict[str, OutputKind] = {
    ".docx": OutputKind(OutputType.DOC),
    ".md": OutputKind(OutputType.MD),
    ".pdf": OutputKind(OutputType.DOC, _to_pdf),
    ".html": OutputKind(OutputType.MD, _to_html),
}

#: Delivered kinds that are made from a report of another format.
CONVERTED_FORMATS = {".pdf": "pdf", ".html": "html"}

TEMPLATE_FORMATS = {".docx": OutputType.DOC, ".md": OutputType.MD}


def _fspath(value: Any, what: str) -> str:
    """A str path from str or os.PathLike; TypeError naming what otherwise."""
    try:
        path = os.fspath(value)
    except TypeError:
        raise TypeError("%s must be a str or os.PathLike path, not %s" % (what, type(value).__name__)) from None
    if not isinstance(path, str):
        raise TypeError("%s must be a text path, not %s" % (what, type(path).__name__))
    return path


def _suffix(path: str) -> str:
    return os.path.splitext(path)[1].lower()


def _is_remote(output: str) -> bool:
    return output.startswith(("https://", "http://", "s3://"))


def _is_figure(value: Any) -> bool:
    figure = sys.modules.get("matplotlib.figure")
    return figure is not None and isinstance(value, figure.Figure)


def _is_frame(value: Any) -> bool:
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(value, pandas.DataFrame)


def _is_series(value: Any) -> bool:
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(value, pandas.Series)


def _is_vega_spec(value: Any) -> bool:
    """A dict whose "$schema" is a Vega or Vega-Lite schema."""
    schema = value.get("$schema") if isinstance(value, dict) else None
    return isinstance(schema, str) and "vega" in schema.lower()


def as_template_value(value: Any) -> Any:
    """The value class a plain value stands for, or the value itself.

    A DataFrame (or Series) is a ``Table``, a matplotlib Figure or an image path
    (``os.PathLike`` ending in .png or .jpg) an ``Image``, a Vega or Vega-Lite spec
    (a dict whose "$schema" is Vega's, or an object whose ``to_dict()`` gives one)
    a ``Chart``. Text stays text, also the JSON text of a spec (it may be meant for
    a ```vega block of a Markdown section): ``Chart(text)`` makes it a chart.
    Anything else (numbers, lists, other dicts) is returned as it is; a report
    looks into lists, tuples and dicts itself.
    """
    if isinstance(value, TemplateValue):
        return value
    if _is_frame(value):
        return Table(value)
    if _is_series(value):
        return Table(value.to_frame(), showindex=True)
    if _is_figure(value):
        return Image(value)
    if isinstance(value, os.PathLike):
        path = _fspath(value, "path value")
        if not path.lower().endswith(IMAGE_SUFFIXES):
            raise ValueError("path value %r: only image files (.png, .jpg) can be placed; "
                             "read other files first (a table with pandas)" % path)
        return Image(path)
    if _is_vega_spec(value):
        return Chart(value)
    if isinstance(value, (dict, list, tuple, type)):
        return value
    to_dict = getattr(value, "to_dict", None)
    if callable(to_dict):
        try:
            spec = to_dict()
        except TypeError:  # a to_dict that needs arguments is not a chart's
            return value
        if _is_vega_spec(spec):
            return Chart(spec)
    return value


class Report:
    """One report: its main template, its sections and its delivery.

    output is where the report goes: a .docx or .md path (a Markdown report
    arrives as a .zip with its images), a .pdf or .html path (a PDF typeset from
    the Word report, one standalone HTML file from the Markdown report; see
    ``OUTPUT_KINDS``), a GitHub directory URL, an S3 location, or None for standard
    output; str or os.PathLike. format ("docx", "md", "pdf" or "html") names the
    kind when output does not. template is the main template (.docx or .md; the
    packaged sample template when None); its format must be the output's, except
    for PDF and HTML, which are converted from a report in the template's format. title goes to the main template as ``title`` and into the Word
    file's properties.

    strict (default) makes a failing section raise ``SectionError``; with
    strict=False the section is left empty, logged, and listed in ``failures``.
    float_format is the ``str.format`` pattern for float table cells ("{:.4g}"
    when None); image_width the width of images in millimetres (charts keep the
    size their spec gives them unless a ``Chart`` says otherwise).
    export_artifacts delivers a zip with the report, its PNG images and CSV tables.
    Other keywords go to ``Config`` (use_hdfs, progress_file_path, ...).

    The report works in a private temporary folder, removed when the report is
    delivered or closed (also after a failure, and when the object is collected).
    Use it as a context manager, or call ``close()``.
    """

    def __init__(
        self,
        output: Optional[PathLike] = None,
        template: Optional[PathLike] = None,
        *,
        title: Optional[str] = None,
        format: Optional[Union[OutputType, str]] = None,
        sections_dir: Optional[PathLike] = None,
        strict: bool = True,
        float_format: Optional[str] = None,
        image_width: float = 160,
        export_artifacts: bool = False,
        logger: Optional[logging.Logger] = None,
        **options: Any,
    ) -> None:
        from velmo_brevant.config.config import Config
        from velmo_brevant.utils import utils

        managed = sorted(set(options) & set(MANAGED_OPTIONS))
        if managed:
            raise TypeError("Report() sets %s itself: give output, template, format or export_artifacts instead"
                            % ", ".join(repr(name) for name in managed))
        self.output = None if output is None else _fspath(output, "output")
        self.template = None if template is None else _fspath(template, "template")
        self.sections_dir = None if sections_dir is None else _fspath(sections_dir, "sections_dir")
        if title is not None and not isinstance(title, str):
            raise TypeError("title must be a str, not %s" % type(title).__name__)
        self.title = title
        self.strict = strict
        self.image_width = image_width
        self.float_format = float_format if float_format is not None else DEFAULT_FLOAT_FORMAT
        self.logger = logger if logger is not None else utils.DEFAULT_LOGGER
        self.failures: List[SectionFailure] = []
        self._kind = self._output_kind(format)
        self._check_template()
        self._check_folder(options.get("use_hdfs"))
        converted = self._kind.finish is not None
        if converted and export_artifacts:
            raise ValueError("export_artifacts delivers a .zip archive of the report: use a .docx or .md output, "
                             "not %r" % (self.output or format))
        # A converted report is rendered as a file of its own format first; one for
        # standard output or HDFS is made in the work folder and copied from there.
        self._hdfs = converted and bool(options.get("use_hdfs"))
        if self._hdfs:
            options["use_hdfs"] = False
        self._saved: Optional[str] = None
        self._location: Optional[str] = None
        self._delivered = False
        self._closed = False
        self._release: Optional[Any] = None
        self._work = tempfile.mkdtemp(prefix="velmo_brevant-")
        self._cleanup = weakref.finalize(self, shutil.rmtree, self._work, True)
        try:
            for name in ("progress_file_path", "tmp_dir", "template_sections_path"):
                if options.get(name) is not None:
                    options[name] = _fspath(options[name], name)
            self.config = Config(
                self._source_output(),
                template_path=self.template,
                main_template_type=self._kind.format,
                sub_template_type=self._kind.format,
                export_artifacts=export_artifacts,
                **options,
            )
            self._move_work_files_into(self._work)
            self.config.set_runtime_parameters(table_counter=1)
            self.config.hard_asserts = True
            self.config.load_template()
            if title is not None:
                self.context["title"] = title
        except BaseException:
            self.close()
            raise

    # -- construction -------------------------------------------------------

    def _output_kind(self, format: Optional[Union[OutputType, str]]) -> OutputKind:
        kind = self._chosen_kind(format)
        if kind.finish is None:
            return kind
        if _suffix(self.output or "") == ".pdf" or format == "pdf":
            from velmo_brevant.utils import converter

            converter.typst_compiler()
        # A converted kind is made from a report in the main template's format.
        if self.template is not None and _suffix(self.template) in TEMPLATE_FORMATS:
            return OutputKind(TEMPLATE_FORMATS[_suffix(self.template)], kind.finish)
        return kind

    def _chosen_kind(self, format: Optional[Union[OutputType, str]]) -> OutputKind:
        if format is not None:
            if isinstance(format, str) and "." + format in CONVERTED_FORMATS:
                named = _suffix(self.output or "")
                if named in OUTPUT_KINDS and named != "." + format:
                    raise ValueError("output %r is a %s file but format is %r" % (self.output, named, format))
                return OUTPUT_KINDS["." + format]
            try:
                return OutputKind(OutputType(format))
            except ValueError:
                raise ValueError("format %r: expected 'docx', 'md', 'pdf' or 'html'" % (format,)) from None
        output = self.output
        if output is not None:
            kind = OUTPUT_KINDS.get(_suffix(output))
            if kind is not None:
                return kind
            if not _is_remote(output):
                raise ValueError("output %r: expected a path ending in %s, a GitHub directory URL, "
                                 "an S3 location or None" % (output, ", ".join(sorted(OUTPUT_KINDS))))
        if self.template is not None and _suffix(self.template) in TEMPLATE_FORMATS:
            return OutputKind(TEMPLATE_FORMATS[_suffix(self.template)])
        return OUTPUT_KINDS[".docx"]

    def _check_folder(self, use_hdfs: Any) -> None:
        output = self.output
        if output is None or use_hdfs or _is_remote(output):
            return
        folder = os.path.dirname(output)
        if folder and not os.path.isdir(folder):
            raise ValueError("output %r: the folder %r does not exist" % (output, folder))

    def _check_template(self) -> None:
        if self.template is None:
            return
        if not os.path.isfile(self.template):
            raise FileNotFoundError(errno.ENOENT, "main template not found", self.template)
        template_format = TEMPLATE_FORMATS.get(_suffix(self.template))
        if template_format is None:
            raise ValueError("template %r: expected a .docx or .md file" % self.template)
        if template_format != self._kind.format:
            raise ValueError("template %r is a .%s template but the report is .%s: use a main template of "
                             "the report's format" % (self.template, template_format.value, self._kind.format.value))

    def _source_output(self) -> Optional[str]:
        """The output Config routes: for a converted kind, the report in its own format under the
        delivered name (in the work folder when it goes to standard output or HDFS)."""
        output = self.output
        if self._kind.finish is None:
            return output
        suffix = ".docx" if self._kind.format == OutputType.DOC else ".md"
        if output is None or self._hdfs:
            stem = "report" if output is None else os.path.splitext(posixpath.basename(output))[0]
            return os.path.join(self._work, stem + suffix)
        if _suffix(output) in CONVERTED_FORMATS:
            return os.path.splitext(output)[0] + suffix
        return output

    def _move_work_files_into(self, work: str) -> None:
        """Artifacts, and the file before delivery, live in the work folder."""
        config = self.config
        config.images_dir = os.path.join(work, os.path.basename(config.images_dir))
        config.tables_dir = os.path.join(work, os.path.basename(config.tables_dir))
        os.mkdir(config.images_dir)
        if config.export_artifacts:
            os.mkdir(config.tables_dir)
        # HDFS copies from the working directory to the configured path.
        if config.output_path is not None and not config.use_hdfs:
            claimed = config.output_path
            config.output_path = os.path.join(work, os.path.basename(claimed))
            # A generated name is claimed by an empty file in the working folder, so that
            # reports started in the same second get distinct names; the report holds the
            # claim until it is closed.
            if os.path.isfile(claimed) and os.path.getsize(claimed) == 0:
                self._release = weakref.finalize(self, _release_claim, os.path.abspath(claimed))

    # -- content ------------------------------------------------------------

    @property
    def context(self) -> Dict[str, Any]:
        """The main template's context: sections by name, values given with ``set``."""
        return self.config.runtime["context"]

    @property
    def format(self) -> OutputType:
        """The format the report is rendered in."""
        return self._kind.format

    def set(self, **values: Any) -> None:
        """Place values in the main template, converted like section values."""
        self._check_open()
        with self._rendering_as(self.format):
            converted = {name: self._template_value(value) for name, value in values.items()}
        self.context.update(converted)

    def add_section(self, name: str, template: PathLike, context: Optional[Mapping[str, Any]] = None,
                    **values: Any) -> None:
        """Render the section template with context and values, placed in the main template as name.

        template is a .docx or .md file (relative names are also looked for in
        sections_dir). Values are converted for the section's format (see
        ``as_template_value``). A failure raises ``SectionError`` naming the section,
        or, with strict=False, leaves it empty and is listed in ``failures``.
        """
        self._check_open()
        if not isinstance(name, str) or not name.isidentifier():
            raise ValueError("section name %r: expected a template variable name (letters, digits, _)" % (name,))
        path = self._section_path(template)
        section_format = TEMPLATE_FORMATS.get(_suffix(path))
        if section_format is None:
            raise ValueError("section template %r: expected a .docx or .md file" % path)
        from velmo_brevant.utils import page_forge

        merged = dict(context or {}, **values)
        try:
            if not os.path.isfile(path):
                raise FileNotFoundError(errno.ENOENT, "section template not found", path)
            with self._quiet_stdout(), self._charts_drawn_aside(section_format):
                with self._rendering_as(section_format):
                    converted = {key: self._template_value(value) for key, value in merged.items()}
                rendered = page_forge.render_template(path, converted, self.config, self.logger)
        except Exception as error:
            if self.strict:
                raise SectionError(name, path, error) from error
            self.logger.error("section %r (%s) left empty: %s: %s", name, path, type(error).__name__, error)
            self.failures.append(SectionFailure(name, path, error))
            rendered = ""
        self.context[name] = rendered

    def _section_path(self, template: PathLike) -> str:
        path = _fspath(template, "section template")
        if self.sections_dir is not None and not os.path.isabs(path) and not os.path.exists(path):
            return os.path.join(self.sections_dir, path)
        return path

    def _template_value(self, value: Any) -> Any:
        value = as_template_value(value)
        if isinstance(value, TemplateValue):
            return value._template_value(self)
        if isinstance(value, dict):
            return {key: self._template_value(item) for key, item in value.items()}
        if type(value) in (list, tuple):
            return type(value)(self._template_value(item) for item in value)
        return value

    def _new_image_path(self, base: str) -> str:
        from velmo_brevant.utils import utils

        images_dir = self.config.images_dir
        return os.path.join(images_dir, utils.get_unseen_key(os.listdir(images_dir), base, ".png"))

    @contextlib.contextmanager
    def _rendering_as(self, template_format: OutputType):
        """Values made now are encoded for a template of this format."""
        stack = self.config.current_template_types
        stack.append(template_format)
        try:
            yield
        finally:
            stack.pop()

    @staticmethod
    def _charts_drawn_aside(template_format: OutputType):
        """Charts made for a Markdown section are drawn while the section renders and
        converts: it shows them as text or placeholders, never as pictures drawn before the
        section ends (a Word section does)."""
        if template_format != OutputType.MD:
            return contextlib.nullcontext()
        from velmo_brevant.utils import utils

        return utils._SectionCharts()

    @staticmethod
    def _quiet_stdout():
        """Messages printed while rendering (a failing section's) go to standard error:
        standard output may carry the report, or a program's own output."""
        return contextlib.redirect_stdout(sys.stderr)

    # -- delivery -----------------------------------------------------------

    def save(self) -> Optional[str]:
        """Render the main template and write the report; return the written file's path.

        A local output is written at its path (a Markdown report, or one with
        exported artifacts, as the .zip beside it). For a GitHub or S3 output the
        file ``publish()`` uploads is written in the work folder (it lives until
        the report is closed). With use_hdfs the file is copied to HDFS; its HDFS
        path is returned. With no output the report goes to standard output and
        None is returned. Saving again returns the same path.
        """
        if self._saved is not None or self._delivered:
            return self._saved
        self._check_open()
        try:
            self._saved = self._write()
            if self.output is None or self.config.use_hdfs or not self._is_remote_output():
                self._delivered = True
                self.close()
        except BaseException:
            self.close()
            raise
        return self._saved

    def publish(self) -> Optional[str]:
        """Deliver the report to its output and return where it went.

        A local output is saved (``save()``); a GitHub or S3 output is checked,
        saved and uploaded through the configuration's router, and its location
        returned (the S3 object, the file in the branch directory); standard
        output gives None. The work folder is removed afterwards.
        """
        if not self._is_remote_output():
            return self.save()
        if self._delivered:
            return self._location
        self._check_open()
        try:
            router = self.config.output_router
            router.check_access()
            saved = self.save()
            if self._kind.finish is None:
                router.push(saved)
            else:
                router.storage.push(saved, self._push_target())
            self._location = self._remote_location(saved)
            self._delivered = True
        finally:
            self.close()
        self.logger.info("Report delivered to %s", self._location)
        return self._location

    def check_destination(self) -> None:
        """For a GitHub or S3 output, check now that it can be written (``publish()`` checks too)."""
        if self._is_remote_output():
            self.config.output_router.check_access()

    def _is_remote_output(self) -> bool:
        if self.output is None or self.config.use_hdfs:
            return False
        return getattr(self.config.output_router, "storage", None) is not None

    def _write(self) -> Optional[str]:
        from velmo_brevant.utils import utils

        self._warn_failures()
        rendered = self._render_main()
        saved = utils.save_rendered_template(self.config, rendered, self.logger)
        if self._kind.finish is not None:
            saved = self._finished(saved)
            if self.output is None:
                self._to_standard_output(saved)
                return None
            if self._hdfs:
                return self._copied_to_hdfs(saved)
        elif self.output is None:
            return None
        elif self.config.use_hdfs:
            return self._hdfs_location()
        if self._is_remote_output():
            return saved
        destination = os.path.join(os.path.dirname(self.output), os.path.basename(saved))
        shutil.move(saved, destination)
        return destination

    def _finished(self, saved: str) -> str:
        """The delivered file made from the saved report; a failure keeps the saved report."""
        try:
            return self._kind.finish(self, saved)
        except Exception as error:
            kept = self._keep(saved)
            raise ReportError("the report could not be converted: %s: %s; the %s report is kept at %s"
                              % (type(error).__name__, error, self.format.value, kept)) from error

    def _keep(self, path: str) -> str:
        """Move a file out of the work folder, beside a local output or into the working folder,
        under a name no other file has; return where it went."""
        local = self.output is not None and not self._hdfs and not self._is_remote_output()
        folder = os.path.dirname(os.path.abspath(self.output)) if local else os.getcwd()
        stem, suffix = os.path.splitext(os.path.basename(path))
        kept = os.path.join(folder, stem + suffix)
        number = 1
        while os.path.lexists(kept):
            number += 1
            kept = os.path.join(folder, "%s-%d%s" % (stem, number, suffix))
        shutil.move(path, kept)
        return kept

    def _to_standard_output(self, path: str) -> None:
        from velmo_brevant.utils import utils

        utils._reserve_stdout_for_report()
        sys.stderr.flush()
        sys.stdout.flush()
        with open(path, "rb") as delivered:
            shutil.copyfileobj(delivered, sys.stdout.buffer)
        sys.stdout.buffer.flush()

    def _copied_to_hdfs(self, path: str) -> str:
        from velmo_brevant.utils import utils

        self.config.output_path = self.output
        try:
            utils.save_on_hdfs(path, self.config, self.logger)
        except Exception as error:
            kept = self._keep(path)
            raise ReportError("%s; it is kept at %s" % (error, kept)) from error
        return self.output

    def _render_main(self) -> Optional[str]:
        template = self.config.template
        try:
            with self._quiet_stdout():
                if self.format == OutputType.DOC:
                    template.render(self.context, autoescape=True)
                    return None
                return template.render(self.context)
        except Exception as error:
            raise ReportError("main template %s failed: %s: %s"
                              % (self.config.template_path, type(error).__name__, error)) from error

    def _warn_failures(self) -> None:
        if self.failures:
            self.logger.warning("%d section(s) failed and are empty in the report: %s", len(self.failures),
                                "; ".join("%s (%s): %s" % (f.section, f.template, f.error) for f in self.failures))

    def _hdfs_location(self) -> str:
        path = self.config.output_path
        if self.format == OutputType.MD and path.endswith(".md"):
            path = path[: -len(".md")] + ".zip"
        return path

    def _remote_location(self, saved: str) -> str:
        destination = self._push_target()
        if destination.endswith((".docx", ".md")):
            return destination
        return posixpath.join(destination.rstrip("/"), os.path.basename(saved))

    def _push_target(self) -> str:
        """Where the router's courier delivers to: a converted report goes into the folder its
        name was given for, under the converted file's own name."""
        destination = self.config.output_router.storage_output_path
        if self._kind.finish is not None and destination.endswith((".docx", ".md")):
            return destination[: len(destination) - len(posixpath.basename(destination))]
        return destination

    # -- lifetime -----------------------------------------------------------

    def _check_open(self) -> None:
        if self._delivered:
            raise ReportError("the report was already delivered (%s); make a new Report" % (self._saved or self.output))
        if self._closed:
            raise ReportError("the report is closed; make a new Report")

    def close(self) -> None:
        """Remove the work folder; the report can no longer be changed or saved."""
        self._closed = True
        self._cleanup()
        if self._release is not None:
            self._release()

    def __enter__(self) -> "Report":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "delivered" if self._delivered else "closed" if self._closed else "open"
        return "<Report %s -> %s (%s, %s)>" % (self.template or "packaged template", self.output or "<stdout>",
                                              self.format.value, state)
