"""Context files of the command line: a report's values in JSON or YAML.

A context file is a mapping with three optional keys::

    title: Churn model                  # the report's title
    values:                             # values of the main template
      author: Data science team
    sections:                           # one entry per section, in report order
      body:
        template: sections/body.md      # or given with --section body=FILE
        values:
          note: plain text stays text
          scores: {table: scores.csv, float_format: "{:.3f}"}
          importance: {image: importance.png, width: 120}
          roc: {chart: roc.vl.json}
          method: {link: "https://example.org/method", text: permutation importance}

A value that is a mapping with one of the keys ``table`` (a .csv or .parquet
file), ``image`` (.png or .jpg), ``chart`` (a Vega or Vega-Lite .json spec) or
``link`` (a URL) becomes that kind of value; its other keys are the options of
``Table``, ``Image``, ``Chart`` or ``Link``. File names are relative to the
context file's folder. Everything else is placed as written.
"""

import json
import os
from typing import Any, Dict, List, Mapping, NamedTuple, Optional

from velmo_brevant.report import Chart, Image, Link, Table

#: The value kinds a context file can point at, with the options each takes.
VALUE_OPTIONS = {
    "table": ("float_format", "showindex", "name"),
    "image": ("width",),
    "chart": ("width",),
    "link": ("text",),
}
TOP_LEVEL_KEYS = ("title", "values", "sections")
SECTION_KEYS = ("template", "values")


class ContextError(ValueError):
    """A context file that cannot be used; the message names the file and the entry."""


class SectionEntry(NamedTuple):
    """A section of a context file: its template (None when not given) and its values."""

    template: Optional[str]
    values: Dict[str, Any]


class ReportContext(NamedTuple):
    """What a context file describes."""

    title: Optional[str]
    values: Dict[str, Any]
    sections: Dict[str, SectionEntry]


def read_mapping(path: str) -> Dict[str, Any]:
    """The mapping a .json, .yaml or .yml file holds; ContextError naming the problem otherwise."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in (".json", ".yaml", ".yml"):
        raise ContextError("context file %r: expected a .json, .yaml or .yml file" % path)
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except OSError as error:
        raise ContextError("context file %r: %s" % (path, error.strerror or error)) from None
    if suffix == ".json":
        try:
            data = json.loads(text)
        except ValueError as error:
            raise ContextError("context file %r is not valid JSON: %s" % (path, error)) from None
    else:
        try:
            import yaml
        except ImportError:
            raise ContextError("context file %r: reading YAML needs PyYAML (pip install 'velmo_brevant[yaml]')"
                               % path) from None
        try:
            data = yaml.safe_load(text)
        except yaml.YAMLError as error:
            raise ContextError("context file %r is not valid YAML: %s" % (path, " ".join(str(error).split()))) from None
    if data is None:
        data = {}
    if not isinstance(data, dict):
        raise ContextError("context file %r: expected a mapping at the top, not %s" % (path, type(data).__name__))
    return data


def load_context(path: str) -> ReportContext:
    """Read a context file and turn its pointers into report values (tables are read now)."""
    data = read_mapping(path)
    folder = os.path.dirname(os.path.abspath(path))
    where = "context file %r" % path
    _only_keys(data, TOP_LEVEL_KEYS, where)
    title = data.get("title")
    if title is not None and not isinstance(title, str):
        raise ContextError("%s: 'title' must be text, not %s" % (where, type(title).__name__))
    values = _values(data.get("values"), folder, "%s, values" % where)
    sections_data = data.get("sections") or {}
    if not isinstance(sections_data, dict):
        raise ContextError("%s: 'sections' must be a mapping of section names" % where)
    sections = {}
    for name, entry in sections_data.items():
        here = "%s, section %r" % (where, name)
        entry = {} if entry is None else entry
        if not isinstance(entry, dict):
            raise ContextError("%s: expected a mapping with 'template' and 'values'" % here)
        _only_keys(entry, SECTION_KEYS, here)
        template = entry.get("template")
        if template is not None:
            template = _file(template, folder, here + ", template")
        sections[str(name)] = SectionEntry(template, _values(entry.get("values"), folder, here))
    return ReportContext(title, values, sections)


def _only_keys(mapping: Mapping[str, Any], allowed: tuple, where: str) -> None:
    unknown = [key for key in mapping if key not in allowed]
    if unknown:
        raise ContextError("%s: unknown key %r (expected %s)" % (where, unknown[0], ", ".join(allowed)))


def _values(values: Any, folder: str, where: str) -> Dict[str, Any]:
    if values is None:
        return {}
    if not isinstance(values, dict):
        raise ContextError("%s: expected a mapping of names to values" % where)
    return {str(name): _value(value, folder, "%s, value %r" % (where, name)) for name, value in values.items()}


def _value(value: Any, folder: str, where: str) -> Any:
    if isinstance(value, list):
        return [_value(item, folder, where) for item in value]
    if not isinstance(value, dict):
        return value
    kinds = [kind for kind in VALUE_OPTIONS if kind in value]
    if not kinds:
        return {key: _value(item, folder, where) for key, item in value.items()}
    if len(kinds) > 1:
        raise ContextError("%s: give one of %s, not %s" % (where, ", ".join(VALUE_OPTIONS), " and ".join(kinds)))
    kind = kinds[0]
    options = {key: item for key, item in value.items() if key != kind}
    unknown = [key for key in options if key not in VALUE_OPTIONS[kind]]
    if unknown:
        raise ContextError("%s: %s takes %s, not %r" % (where, kind, ", ".join(VALUE_OPTIONS[kind]), unknown[0]))
    target = value[kind]
    if kind == "link":
        if not isinstance(target, str):
            raise ContextError("%s: link must be a URL text" % where)
        return Link(target, **options)
    path = _file(target, folder, where)
    if kind == "table":
        return Table(_read_table(path, where), **options)
    if kind == "image":
        if not path.lower().endswith((".png", ".jpg", ".jpeg")):
            raise ContextError("%s: image %r: expected a .png or .jpg file" % (where, path))
        return Image(path, **options)
    return Chart(_read_chart(path, where), **options)


def _file(name: Any, folder: str, where: str) -> str:
    if not isinstance(name, str) or not name:
        raise ContextError("%s: expected a file name, not %r" % (where, name))
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        raise ContextError("%s: file not found: %s" % (where, path))
    return path


def _read_table(path: str, where: str) -> Any:
    import pandas as pd

    suffix = os.path.splitext(path)[1].lower()
    try:
        if suffix == ".csv":
            return pd.read_csv(path)
        if suffix == ".parquet":
            return pd.read_parquet(path)
    except ImportError as error:
        raise ContextError("%s: reading %s needs pyarrow (pip install 'velmo_brevant[parquet]'): %s"
                           % (where, path, error)) from None
    except (ValueError, OSError) as error:
        raise ContextError("%s: cannot read table %s: %s" % (where, path, " ".join(str(error).split()))) from None
    raise ContextError("%s: table %r: expected a .csv or .parquet file" % (where, path))


def _read_chart(path: str, where: str) -> Dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as source:
            spec = json.load(source)
    except ValueError as error:
        raise ContextError("%s: chart %s is not valid JSON: %s" % (where, path, error)) from None
    if not isinstance(spec, dict):
        raise ContextError("%s: chart %s must hold a Vega or Vega-Lite spec (a JSON object)" % (where, path))
    return spec


def section_order(context: ReportContext, given: List[str]) -> List[str]:
    """Sections in report order: those of the context file, then those only given on the command line."""
    return list(context.sections) + [name for name in given if name not in context.sections]
