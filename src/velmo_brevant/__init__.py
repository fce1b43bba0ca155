"""velmo_brevant: documentation reports for trained machine-learning models.

``velmo_brevant.Report`` makes one report from a main template, its sections and
plain Python values (data frames, figures, charts, links); see its docstring.
``python -m velmo_brevant render`` does the same from the command line.

The system's modules are ``velmo_brevant.config.config`` (``Config``),
``velmo_brevant.utils.output_router``, ``velmo_brevant.utils.repo_courier``,
``velmo_brevant.utils.bucket_courier``, ``velmo_brevant.utils.page_forge`` and
``velmo_brevant.utils.utils``.
"""

__version__ = "0.1.0"

#: Public names of velmo_brevant.report, imported on first use so that
#: ``import velmo_brevant`` stays light.
_REPORT_NAMES = ("Report", "ReportError", "SectionError", "SectionFailure", "Table", "Image", "Chart", "Link")

__all__ = list(_REPORT_NAMES)


def __getattr__(name):
    if name in _REPORT_NAMES:
        from velmo_brevant import report

        return getattr(report, name)
    raise AttributeError("module 'velmo_brevant' has no attribute %r" % name)


def __dir__():
    return sorted(list(globals()) + list(_REPORT_NAMES))
