// Reading the text of finished Word reports: whether a sentence occurs in it
// and the numbers written in the paragraphs that contain one, comparing text
// with whitespace runs and typographic single quotes normalised.
#include "areas.hpp"

#include "number_text.hpp"
#include "text_scan.hpp"
#include "vb/pytext.hpp"

#include <vector>

namespace vb::utils {
namespace {

// The one normalisation used for every comparison in this file, so the sentence and the paragraph
// text always meet in the same form. A non-str raises TypeError naming the actual type, for
// example "expected str text, got bytes".
std::u32string normalised(const py::handle &text) {
    if (!PyUnicode_Check(text.ptr())) {
        std::string type = py::str(py::type::handle_of(text).attr("__name__"));
        raise(PyExc_TypeError, "expected str text, got " + type);
    }
    return core::trim_whitespaces<PyCharClasses>(to_u32(text));
}

// The Python-facing form: the text goes to UTF-32, is normalised, and comes back as a str.
py::str trim_whitespaces(const py::str &x) { return from_u32(normalised(x)); }

// The text of each body paragraph of the Word file (tables, headers and
// footers are not read).
std::vector<std::u32string> paragraph_texts(const py::object &path) {
    // python-docx is imported only at call time; an unreadable or missing file raises from here.
    py::object document = import_attr("docx", "Document")(path);
    std::vector<std::u32string> texts;
    for (py::handle paragraph : document.attr("paragraphs"))
        texts.push_back(to_u32(paragraph.attr("text")));
    return texts;
}

void assert_text_present(const py::object &path, const py::object &txt, const py::object &err) {
    // The file is read before the optimise check, so a bad path still raises under -O.
    std::vector<std::u32string> texts = paragraph_texts(path);
    // An assertion: skipped when the interpreter runs optimised.
    if (import_attr("sys", "flags").attr("optimize").cast<long>() > 0) return;
    std::u32string all_text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A single space joins the paragraphs, so a sentence may span a paragraph break. For
        // example, "Total" and "cost 5" become "Total cost 5". The whole text is normalised again
        // below, so doubled spaces at the joins collapse.
        if (i > 0) all_text.push_back(U' ');
        all_text += texts[i];
    }
    const core::TextSearcher sentence(normalised(txt));
    if (sentence.found_in(core::trim_whitespaces<PyCharClasses>(all_text))) return;
    // The AssertionError(err) instance itself is made pending, so Python sees err as its argument
    // and not a wrapped message.
    py::object error = import_attr("builtins", "AssertionError")(err);
    PyErr_SetObject(PyExc_AssertionError, error.ptr());
    throw py::error_already_set();
}

// float(piece), natively for ASCII; false when float() raises ValueError.
bool piece_value(std::u32string_view piece, double &value) {
    std::string ascii;
    for (char32_t c : piece) {
        // Any non-ASCII character empties ascii, so the size test below fails and Python's own
        // float() decides.
        if (c >= 0x80) {
            ascii.clear();
            break;
        }
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.size() == piece.size()) {
        // The native reader may answer yes, no or undecided; only undecided falls through to
        // float().
        const core::Verdict verdict = core::read_python_float(ascii, value);
        if (verdict != core::Verdict::undecided) return verdict == core::Verdict::yes;
    }
    try {
        value = import_attr("builtins", "float")(from_u32(std::u32string(piece))).cast<double>();
        return true;
    } catch (py::error_already_set &error) {
        // Only ValueError means "not a number"; any other error propagates to the caller.
        if (error.matches(PyExc_ValueError)) return false;
        throw;
    }
}

py::list get_floats_in_str(const py::object &path, const py::object &txt) {
    std::vector<std::u32string> texts = paragraph_texts(path);
    const core::TextSearcher sentence(normalised(txt));
    py::list numbers;
    for (const std::u32string &text : texts) {
        const std::u32string paragraph = core::trim_whitespaces<PyCharClasses>(text);
        // Unlike assert_text_present, each paragraph is searched on its own, so a sentence split
        // across two paragraphs yields no numbers.
        if (!sentence.found_in(paragraph)) continue;
        for (std::u32string_view piece : core::split_whitespace<PyCharClasses>(paragraph)) {
            double value = 0;
            // For example, in "Mean 3.5 over 10 runs" the values 3.5 and 10.0 are appended, in
            // order. "3.5%" is skipped because float() rejects it.
            if (piece_value(piece, value)) numbers.append(py::float_(value));
        }
    }
    return numbers;
}

}  // namespace

void register_inspection(py::module_ &m) {
    m.def("trim_whitespaces", &trim_whitespaces, py::arg("x"),
          "trim_whitespaces(x)\n--\n\n"
          "x with every run of whitespace (Unicode, line breaks and tabs included) replaced by "
          "one space, then the typographic single quotes U+2019 and U+2018 by \"'\".");
    m.def("assert_text_present", &assert_text_present, py::arg("path"), py::arg("txt"),
          py::arg("err"),
          "assert_text_present(path, txt, err)\n--\n\n"
          "Assert that the sentence txt occurs in the body paragraphs of the Word file at path "
          "(joined with spaces), both compared after trim_whitespaces; AssertionError(err) "
          "otherwise.\n\nAn assertion: nothing is tested when Python runs with -O.");
    m.def("get_floats_in_str", &get_floats_in_str, py::arg("path"), py::arg("txt"),
          "get_floats_in_str(path, txt)\n--\n\n"
          "The numbers written in the body paragraphs of the Word file at path that contain "
          "the sentence txt (compared after trim_whitespaces), in text order: every "
          "whitespace-separated piece that float() accepts.");
}

}  // namespace vb::utils
