"""Command line: ``python -m velmo_brevant render OUTPUT ...`` and ``... demo OUTPUT``.

``render`` makes a report from your own templates: a main template, sections
(``--section NAME=FILE``) and a context file (JSON or YAML, see
:mod:`velmo_brevant.context_file`) whose values may point at tables, images and
charts. ``demo`` writes the sample model report.

OUTPUT is a .docx or .md file (a Markdown report is delivered as a .zip archive
beside it), a .pdf or a standalone .html file, a GitHub directory URL (https://github.com/<owner>/<repo>/tree/<branch>/<dir>),
an S3 location (s3://<bucket>/<key>) or "-" for standard output. Credentials for
remote outputs come from GITHUB_PAT, or AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY,
or the credentials files. The last line names where the report went.
"""

import argparse
import logging
import os
import sys

import velmo_brevant


PROGRAM = "velmo_brevant"
OUTPUT_SUFFIXES = (".docx", ".md", ".pdf", ".html")


def fail(message):
    """One line on standard error and exit status 2, for any bad argument."""
    sys.stderr.write("%s: error: %s\n" % (PROGRAM, message))
    sys.exit(2)


class OneLineErrors(argparse.ArgumentParser):
    def error(self, message):
        fail(message)


def parser():
    main = OneLineErrors(prog="python -m velmo_brevant", description="Model documentation reports.")
    commands = main.add_subparsers(dest="command", metavar="COMMAND", parser_class=OneLineErrors)
    commands.required = True
    main.add_argument("--version", action="version", version="velmo_brevant %s" % velmo_brevant.__version__)
    render = commands.add_parser(
        "render",
        help="render your own main template and sections with the values of a context file",
        description="Render a report from your own templates: a main template, its sections and a "
        "context file (JSON or YAML) whose values may point at CSV or Parquet tables, images and "
        "Vega chart specs.",
    )
    render.add_argument(
        "output", metavar="OUTPUT", help="a .docx, .md, .pdf or .html file, a GitHub directory URL, an S3 location, "
        "or - for standard output"
    )
    render.add_argument("-t", "--template", required=True, metavar="FILE", help="the main template (.docx or .md)")
    render.add_argument(
        "-s", "--section", action="append", default=[], metavar="NAME=FILE",
        help="a section template, placed in the main template as NAME (repeat for each section; "
        "the context file may name the templates instead)",
    )
    render.add_argument("-c", "--context", metavar="FILE", help="values of the report: a .json, .yaml or .yml file")
    render.add_argument("--title", help="the report's title (placed as 'title'; overrides the context file's)")
    render.add_argument("--format", choices=("docx", "md", "pdf", "html"),
                        help="the report format when OUTPUT does not say")
    render.add_argument("--export-artifacts", action="store_true",
                        help="deliver a zip archive with the report, its PNG images and its CSV tables")
    render.add_argument("--keep-going", action="store_true",
                        help="leave a failing section empty instead of stopping (the failures are listed)")
    render.add_argument("--quiet", action="store_true", help="show no progress on the terminal")
    demo = commands.add_parser(
        "demo",
        help="train a small credit-default model and write its documentation report",
        description="Train a small credit-default model on synthetic data and write its documentation report.",
    )
    demo.add_argument("output", metavar="OUTPUT",
                      help="a .docx, .md, .pdf or .html file, a GitHub directory URL or an S3 location")
    demo.add_argument(
        "--export-artifacts",
        action="store_true",
        help="deliver a zip archive with the report, its PNG images and its CSV tables",
    )
    demo.add_argument("--progress-file", metavar="FILE", help="file to which the progress (0 to 1) is written")
    demo.add_argument("--rows", type=int, default=4000, help="rows of synthetic data (default 4000)")
    demo.add_argument("--quiet", action="store_true", help="show no progress on the terminal")
    return main


def is_remote(output):
    return output.startswith(("https://", "http://", "s3://"))


def check_output(output):
    """A one-line reason why OUTPUT cannot be used, or None."""
    if not output:
        return "OUTPUT must not be empty"
    if is_remote(output):
        return None
    if not output.endswith(OUTPUT_SUFFIXES):
        return "OUTPUT must end in .docx, .md, .pdf or .html (got %r)" % output
    directory = os.path.dirname(output)
    if directory and not os.path.isdir(directory):
        return "the directory of OUTPUT does not exist: %s" % directory
    return None


def section_arguments(given):
    """{name: file} from NAME=FILE arguments; a one-line reason for a bad one."""
    sections = {}
    for item in given:
        name, equals, path = item.partition("=")
        if not equals or not name or not path:
            fail("--section expects NAME=FILE (got %r)" % item)
        if not name.isidentifier():
            fail("--section %r: NAME must be a template variable name (letters, digits, _)" % item)
        if name in sections:
            fail("--section %s is given twice" % name)
        if not os.path.isfile(path):
            fail("--section %s: file not found: %s" % (name, path))
        sections[name] = path
    return sections


def check_render_arguments(arguments):
    if arguments.output != "-":
        problem = check_output(arguments.output)
        if problem:
            fail(problem)
    if not os.path.isfile(arguments.template):
        fail("--template: file not found: %s" % arguments.template)
    if arguments.context is not None and not os.path.isfile(arguments.context):
        fail("--context: file not found: %s" % arguments.context)


def render(arguments):
    """The render command; returns the exit status."""
    check_render_arguments(arguments)
    given = section_arguments(arguments.section)
    from velmo_brevant.context_file import ContextError, ReportContext, load_context, section_order
    from velmo_brevant.report import Report
    from velmo_brevant.utils import utils  # noqa: F401  (sets the root logger to INFO)

    # The terminal shows warnings and errors; the progress lines show the rest.
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(message)s")
    try:
        context = load_context(arguments.context) if arguments.context else ReportContext(None, {}, {})
    except ContextError as error:
        fail(str(error))
    names = section_order(context, list(given))
    for name in names:
        if given.get(name) is None and context.sections[name].template is None:
            fail("section %s has no template: give --section %s=FILE or 'template' in the context file" % (name, name))
    output = None if arguments.output == "-" else arguments.output
    progress = None if arguments.quiet else sys.stderr
    steps = len(names) + 1

    def step(number, message):
        if progress is not None:
            progress.write("[%d/%d] %s\n" % (number, steps, message))
            progress.flush()

    try:
        report = Report(output, arguments.template, title=arguments.title or context.title, format=arguments.format,
                        strict=not arguments.keep_going, export_artifacts=arguments.export_artifacts)
    except (ValueError, TypeError, OSError, ImportError) as error:
        fail(str(error))
    try:
        with report:
            report.check_destination()
            report.set(**context.values)
            for number, name in enumerate(names, 1):
                entry = context.sections.get(name)
                step(number, "rendering section %s" % name)
                report.add_section(name, given.get(name) or entry.template, entry.values if entry else {})
            step(steps, "saving the report" if output is None else "saving the report to %s" % arguments.output)
            destination = report.publish()
    except Exception as error:  # the traceback is in the log; the user gets one line
        sys.stderr.write("%s: error: %s\n" % (PROGRAM, " ".join(str(error).split())))
        return 1
    for failure in report.failures:
        sys.stderr.write("%s: section %s failed and is empty: %s\n" % (PROGRAM, failure.section, failure.error))
    if destination is None:
        sys.stderr.write("Report written to standard output\n")
    else:
        print("Report written to %s" % destination)
    return 0


def main(argv=None):
    """Entry point; returns the exit status."""
    arguments = parser().parse_args(argv)
    if arguments.command == "render":
        return render(arguments)
    problem = check_output(arguments.output)
    if problem is None and arguments.rows < 100:
        problem = "--rows must be at least 100 (got %d)" % arguments.rows
    if problem:
        fail(problem)
    from velmo_brevant.demo import generate_sample_report

    # After the import, which sets the root logger to INFO: the terminal shows
    # warnings and errors, the progress lines show the rest.
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(message)s")

    try:
        destination = generate_sample_report(
            arguments.output,
            export_artifacts=arguments.export_artifacts,
            progress_file=arguments.progress_file,
            rows=arguments.rows,
            progress_stream=None if arguments.quiet else sys.stderr,
        )
    except Exception as error:  # the traceback is in the log; the user gets one line
        sys.stderr.write("%s: error: %s\n" % (PROGRAM, error))
        return 1
    print("Report written to %s" % destination)
    return 0


if __name__ == "__main__":
    sys.exit(main())
