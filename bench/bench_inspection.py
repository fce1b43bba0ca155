"""Report text search on long paragraphs: repetitive ones and ordinary prose.

Prints the time of get_floats_in_str and assert_text_present against the same search written
in Python (python-docx paragraphs, re.sub normalisation, the `in` operator), measured in the
same run on the same documents, and checks that both give the same answers. A long repetitive
paragraph is where a search that restarts its comparison at each position turns quadratic.
Run: python bench/bench_inspection.py
"""

import os
import re
import tempfile

import docx

from velmo_brevant.utils import utils

from timing import best_of

SIZE = 200_000


def trim(text):
    return re.sub(r"\s+", " ", text).replace("\u2019", "'").replace("\u2018", "'")


def python_floats(path, sentence):
    wanted = trim(sentence)
    texts = [trim(p.text) for p in docx.Document(path).paragraphs]
    numbers = []
    for piece in " ".join(t for t in texts if wanted in t).split():
        try:
            numbers.append(float(piece))
        except ValueError:
            pass
    return numbers


def python_present(path, sentence):
    return trim(sentence) in trim(" ".join(p.text for p in docx.Document(path).paragraphs))


def native_present(path, sentence):
    try:
        utils.assert_text_present(path, sentence, "absent")
        return True
    except AssertionError:
        return False


def write_report(folder, name, paragraphs):
    document = docx.Document()
    for text in paragraphs:
        document.add_paragraph(text)
    path = os.path.join(folder, name)
    document.save(path)
    return path


def cases(folder):
    """(label, document, sentence): one found, one absent, for each kind of text."""
    repetitive = write_report(folder, "repetitive.docx", ["ab" * (SIZE // 2) + "b 7", "ab 1"])
    prose_line = "The model reached AUC: 0.87 with 12 features and a stable lift. "
    prose = write_report(
        folder, "prose.docx", [prose_line * (SIZE // len(prose_line)) + "Final score 42"] * 2
    )
    return [
        ("repetitive, found", repetitive, "ab" * (SIZE // 4) + "b"),
        ("repetitive, absent", repetitive, "ab" * (SIZE // 4) + "bb"),
        ("prose, found", prose, "Final score"),
        ("prose, absent", prose, "AUC: 0.88"),
    ]


def main():
    with tempfile.TemporaryDirectory() as folder:
        print("paragraphs of %d characters" % SIZE)
        print("%-28s %12s %12s %8s" % ("case", "native ms", "python ms", "ratio"))
        for label, path, sentence in cases(folder):
            for name, native, python in (
                ("floats", utils.get_floats_in_str, python_floats),
                ("present", native_present, python_present),
            ):
                assert native(path, sentence) == python(path, sentence), (label, name)
                native_time = best_of(3, lambda: native(path, sentence))
                python_time = best_of(3, lambda: python(path, sentence))
                print(
                    "%-28s %12.2f %12.2f %7.2fx"
                    % (label + " " + name, native_time * 1e3, python_time * 1e3,
                       native_time / python_time)
                )
        print("ratio: native time / Python time (below 1 is faster)")


if __name__ == "__main__":
    main()
