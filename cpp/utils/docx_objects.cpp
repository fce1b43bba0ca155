// Word-side building blocks: the table sub-document, the packaged table
// skeleton, the walk over a document's body and the rewriting of its runs,
// and numbered paragraphs turned into bullet lists.
#include "areas.hpp"
#include "vb/docx_templates.hpp"
#include "vb/generator.hpp"
#include "vb/str_units.hpp"
#include "number_text.hpp"
#include "table_widths.hpp"
#include "table_xml.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unordered_set>

namespace vb::utils {
namespace {

const char *const kTableVariable = "TABLE_VARIABLE";

// The top-level blocks of a document body in order: a python-docx Table or
// Paragraph for each table or paragraph element, nothing for the others
// (section properties). Paragraphs inside cells are reached through their
// table.
class BodyBlocks {
  public:
    explicit BodyBlocks(py::object document)
        : document_(std::move(document)),
          children_(document_.attr("element").attr("body").attr("iterchildren")()),
          table_element_(import_attr("docx.oxml.table", "CT_Tbl")),
          paragraph_element_(import_attr("docx.oxml.text.paragraph", "CT_P")),
          table_(import_attr("docx.table", "Table")),
          paragraph_(import_attr("docx.text.paragraph", "Paragraph")) {}

    // The next block, or None after the last one.
    py::object next() {
        while (PyObject *item = PyIter_Next(children_.ptr())) {
            py::object child = py::reinterpret_steal<py::object>(item);
            if (py::isinstance(child, table_element_)) return table_(child, document_);
            if (py::isinstance(child, paragraph_element_)) return paragraph_(child, document_);
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }

    py::object python_next() {
        py::object block = next();
        if (block.is_none()) throw py::stop_iteration();
        return block;
    }

    bool is_table(const py::object &block) const { return py::isinstance(block, table_); }

  private:
    py::object document_;
    py::object children_;
    py::object table_element_;
    py::object paragraph_element_;
    py::object table_;
    py::object paragraph_;
};

// Sets the text of every run of the document's body paragraphs and of the
// paragraphs of its top-level tables' cells to handle_fn(text). A cell that
// spans several grid positions (python-docx lists it once per position) is
// rewritten once.
template <typename F> void rewrite_runs(const py::object &document, F &&handle_fn) {
    auto rewrite = [&handle_fn](const py::handle &paragraph) {
        for (py::handle run : paragraph.attr("runs"))
            run.attr("text") = handle_fn(py::object(run.attr("text")));
    };
    BodyBlocks blocks(document);
    for (py::object block = blocks.next(); !block.is_none(); block = blocks.next()) {
        if (!blocks.is_table(block)) {
            rewrite(block);
            continue;
        }
        py::list cell_elements;  // keeps each element's proxy, hence its identity, alive
        std::unordered_set<PyObject *> seen;
        for (py::handle row : block.attr("rows")) {
            for (py::handle cell : row.attr("cells")) {
                py::object element = cell.attr("_tc");
                if (!seen.insert(element.ptr()).second) continue;
                cell_elements.append(element);
                for (py::handle paragraph : cell.attr("paragraphs")) rewrite(paragraph);
            }
        }
    }
}

void handle_runs(const py::object &tpl, const py::object &handle_fn) {
    rewrite_runs(loaded_docx(tpl), [&handle_fn](const py::object &text) { return handle_fn(text); });
}

void numbering_to_list(const py::object &doc) {
    py::object styles = doc.attr("styles");
    for (py::handle paragraph : doc.attr("paragraphs")) {
        py::object properties = paragraph.attr("_p").attr("pPr");
        if (properties.is_none()) continue;
        py::object numbering = properties.attr("numPr");
        if (numbering.is_none()) continue;
        py::int_ level(numbering.attr("ilvl").attr("val"));
        py::object style = styles[py::str("List Bullet {}").format(level + py::int_(2))];
        paragraph.attr("style") = style;
        py::object numbering_id =
            style.attr("element").attr("get_or_add_pPr")().attr("numPr").attr("numId").attr("val");
        numbering.attr("numId").attr("val") = numbering_id;
    }
}

const char *const kTextWithTableValuesDoc =
    "A docxtpl sub-document that carries a table into a main Word template: its column "
    "headers (col_labels) and rows (tbl_contents, each {'cols': [cell values]}).\n\n"
    "For a context variable named TABLE it is used in one of two ways:\n\n"
    "1. As one paragraph: the tag \"{{p TABLE}}\" inserts the sub-document, the one paragraph "
    "holding the given text.\n"
    "2. As a Word table built by docxtpl's table-cell and table-row loops over the attributes: "
    "a header row whose cells hold, in order, \"{%tc for col in TABLE.col_labels %}\", "
    "\"{{ col|e}}\" and \"{%tc endfor %}\"; then a row \"{%tr for item in TABLE.tbl_contents "
    "%}\"; a body row whose cells hold, in order, \"{%tc for col in item.cols %}\", "
    "\"{{col|e}}\" and \"{%tc endfor %}\"; then a row \"{%tr endfor %}\".\n\n"
    "len() is the number of columns, so a table without columns is false. Other attributes "
    "are those of the sub-document (subdocx), and str() is its XML, as for any Subdoc.";

void register_text_with_table_values(py::module_ &m) {
    py::object subdoc = import_attr("docxtpl", "Subdoc");
    PyClass(m, "TextWithTableValues", kTextWithTableValuesDoc, py::make_tuple(subdoc))
        .init(
            [](const py::object &self, const py::object &tpl, const py::object &text,
               const py::object &col_labels, const py::object &tbl_contents) {
                // What the base sets, before anything reaches its attribute delegation.
                self.attr("tpl") = tpl;
                self.attr("docx") = template_document(tpl);
                // An empty body sharing the main document's part, as a Subdoc without a file has.
                self.attr("subdocx") = blocks_document(py::str(""), self.attr("docx").attr("_part"));
                self.attr("col_labels") = col_labels;
                self.attr("tbl_contents") = tbl_contents;
                self.attr("subdocx").attr("add_paragraph")(text);
            },
            py::arg("template"), py::arg("text"), py::arg("col_labels"), py::arg("tbl_contents"),
            "__init__(self, template, text, col_labels, tbl_contents)\n--\n\n"
            "A new sub-document of template (the main DocxTemplate) holding one paragraph "
            "with text, and the table's col_labels and tbl_contents.")
        .method(
            "__len__", [](const py::object &self) { return py::len(self.attr("col_labels")); },
            "__len__(self)\n--\n\nThe number of columns (len(col_labels)).");
}

}  // namespace

py::list body_paragraphs(const py::object &document) {
    py::list paragraphs;
    BodyBlocks blocks(document);
    for (py::object block = blocks.next(); !block.is_none(); block = blocks.next())
        if (!blocks.is_table(block)) paragraphs.append(block);
    return paragraphs;
}

namespace {

// The packaged table skeleton as a DocxTemplate whose loops refer to `key`.
py::object table_skeleton(const py::object &key) {
    py::module_ os_path = py::module_::import("os.path");
    py::object act_dir = os_path.attr("dirname")(os_path.attr("abspath")(utils_attr("__file__")));
    py::object template_file =
        os_path.attr("join")(act_dir, "..", "templates", "templates", "table.docx");
    py::object tbl_doc = import_attr("docxtpl", "DocxTemplate")(template_file);
    py::str token(kTableVariable);
    rewrite_runs(loaded_docx(tbl_doc),
                 [&](const py::object &text) { return text.attr("replace")(token, key); });
    return tbl_doc;
}

}  // namespace

py::object create_docx_table(const py::object &key) { return table_skeleton(key).attr("docx"); }

namespace {

// The width a table may take: 170 mm, inside the text width of A4 and Letter pages.
constexpr long kTableTwips = 9638;

// What one column of a table shows: whether every cell that is not empty is a
// number (plain, grouped with ",", or a percentage), and the characters its
// longest cell and its longest word take.
struct ColumnText {
    bool numeric = true;
    bool any_number = false;
    std::size_t longest = 0;
    std::size_t longest_word = 0;

    void add(const py::handle &cell) {
        if (PyFloat_Check(cell.ptr()) || (PyLong_Check(cell.ptr()) && !PyBool_Check(cell.ptr()))) {
            any_number = true;
            note(py::str(cell));
            return;
        }
        py::str text(cell);
        note(text);
        py::str stripped(text.attr("strip")());
        if (py::len(stripped) == 0) return;  // an empty cell says nothing
        if (is_number_text(stripped))
            any_number = true;
        else
            numeric = false;
    }

    bool is_numeric() const { return numeric && any_number; }

  private:
    void note(const py::str &text) {
        const std::size_t length = py::len(text);
        longest = std::max(longest, length);
        with_code_units(text, [&](auto units) {
            std::size_t word = 0;
            for (std::size_t i = 0; i < units.size(); ++i) {
                const bool space = units[i] == ' ' || units[i] == '\t' || units[i] == '\n';
                word = space ? 0 : word + 1;
                longest_word = std::max(longest_word, word);
            }
            return 0;
        });
    }

    // An ASCII number, grouped or not, or a percentage: "1,234.5", "12%", "-3e+06".
    static bool is_number_text(const py::str &text) {
        if (!PyUnicode_IS_ASCII(text.ptr())) return false;
        std::string ascii;
        for (char c : text.cast<std::string>())
            if (c != ',') ascii.push_back(c);
        if (!ascii.empty() && ascii.back() == '%') ascii.pop_back();
        double value = 0;
        return core::read_python_float(ascii, value) == core::Verdict::yes;
    }
};

// Header text is bold: a fifth wider than the cells' characters.
std::size_t bold_chars(std::size_t chars) { return (chars * 6 + 4) / 5; }

// The header's longest word must stay whole; the header may wrap between words.
void add_header(ColumnText &column, const py::handle &label) {
    py::str text(label);
    std::size_t word = 0;
    for (py::handle part : text.attr("split")()) word = std::max<std::size_t>(word, py::len(part));
    column.longest_word = std::max(column.longest_word, bold_chars(word));
}

// Alignments ("right" for number columns) and widths in twips of the table's
// columns, for the skeleton's cells.
py::dict table_layout(const py::object &value) {
    py::object labels = value[py::str("col_labels")];
    std::vector<ColumnText> columns(py::len(labels));
    for (py::handle row : value[py::str("tbl_contents")]) {
        py::object cells = row[py::str("cols")];
        std::size_t position = 0;
        for (py::handle cell : cells) {
            if (position >= columns.size()) break;
            columns[position++].add(cell);
        }
    }
    std::vector<core::ColumnNeed> needs;
    std::size_t position = 0;
    for (py::handle label : labels) {
        ColumnText &column = columns[position++];
        add_header(column, label);
        const std::size_t least = column.is_numeric() ? column.longest : std::min<std::size_t>(column.longest_word, 20);
        const std::size_t header = bold_chars(py::len(py::str(label)));
        needs.push_back({std::max(column.longest, header), std::max(least, column.longest_word)});
    }
    py::list aligns, widths;
    for (const ColumnText &column : columns) aligns.append(column.is_numeric() ? "right" : "left");
    for (long width : core::column_widths(needs, kTableTwips)) widths.append(width);
    py::dict layout;
    layout["aligns"] = aligns;
    layout["widths"] = widths;
    return layout;
}

// docxtpl spreads the grid of a table made by cell loops evenly; the grid
// follows the computed widths instead.
void set_grid(const py::object &element, const py::list &widths) {
    py::object grid_columns = lxml_xpath(element, "//w:tbl[1]/w:tblGrid/w:gridCol");
    std::size_t position = 0;
    for (py::handle column : grid_columns) {
        if (position >= py::len(widths)) break;
        column.attr("set")(import_attr("docx.oxml.ns", "qn")("w:w"), py::str(widths[position++]));
    }
}

// The name the prepared skeleton's loops use; it never reaches the output.
const char *const kPreparedVariable = "table_value";

// The packaged skeleton's body as docxtpl renders it, prepared once: its XML
// patched for Jinja with the table variable bound to kPreparedVariable, and
// compiled in the environment docxtpl makes for an autoescaped render. Every
// table then takes docxtpl's own steps from the rendered text on, without a
// document of its own: no skeleton loaded per table, and no rendered body
// moved into one (lxml's move costs time growing with the square of the
// table's runs) only to be serialised again when the table is placed.
struct PreparedSkeleton {
    py::object tpl;
    py::object jinja_template;
    py::object paragraph_starts;
};

const PreparedSkeleton &prepared_skeleton() {
    // Made under the GIL and never freed: it must outlive the interpreter's
    // own clean-up of the module.
    static const PreparedSkeleton *prepared = nullptr;
    if (prepared != nullptr) return *prepared;
    py::object tpl = table_skeleton(py::str(kPreparedVariable));
    py::module_ re = py::module_::import("re");
    py::object source = tpl.attr("patch_xml")(tpl.attr("get_xml")());
    source = re.attr("sub")("<w:p([ >])", "\n<w:p\\1", source);
    py::object environment = import_attr("jinja2", "Environment")("autoescape"_a = true);
    prepared = new PreparedSkeleton{tpl, environment.attr("from_string")(source),
                                    re.attr("compile")("\n<w:p([ >])")};
    return *prepared;
}

// The rendered skeleton's body as docxtpl's render leaves it, with the grid
// set to the layout's widths.
py::object rendered_body(const py::object &value, const py::dict &layout) {
    const PreparedSkeleton &skeleton = prepared_skeleton();
    py::dict context;
    context[kPreparedVariable] = value;
    context["table_layout"] = layout;
    py::object xml = skeleton.jinja_template.attr("render")(context);
    xml = skeleton.paragraph_starts.attr("sub")("<w:p\\1", xml);
    for (auto [escaped, tag] : {std::pair{"{_{", "{{"}, {"}_}", "}}"}, {"{_%", "{%"}, {"%_}", "%}"}})
        xml = xml.attr("replace")(escaped, tag);
    xml = skeleton.tpl.attr("resolve_listing")(xml);
    py::object body = skeleton.tpl.attr("fix_tables")(xml);
    set_grid(body, layout["widths"]);
    return body;
}

// The pieces of a table's XML, cut once from the skeleton's render of the
// probe table; none when that render does not have the expected shape.
const core::TableXml *table_pieces() {
    // Made under the GIL and never freed, like the prepared skeleton.
    static const core::TableXml *pieces = nullptr;
    static bool cut = false;
    if (cut) return pieces;
    py::list labels, aligns, widths, rows;
    for (int column = 0; column < 2; ++column) {
        labels.append(core::kProbeLabels[column]);
        aligns.append(core::kProbeAligns[column]);
        widths.append(py::int_(std::stol(core::kProbeWidths[column])));
    }
    for (int row = 0; row < 2; ++row) {
        py::dict cells;
        cells["cols"] = py::make_tuple(core::kProbeCells[2 * row], core::kProbeCells[2 * row + 1]);
        rows.append(cells);
    }
    py::dict probe, layout;
    probe["col_labels"] = labels;
    probe["tbl_contents"] = rows;
    layout["aligns"] = aligns;
    layout["widths"] = widths;
    auto written = core::TableXml::cut(blocks_xml(rendered_body(probe, layout)).cast<std::string>());
    if (written) pieces = new core::TableXml(std::move(*written));
    cut = true;
    return pieces;
}

// The items of a row as the skeleton's loop takes them.
py::object row_items(const py::handle &items) {
    if (PyList_CheckExact(items.ptr()) || PyTuple_CheckExact(items.ptr()))
        return py::reinterpret_borrow<py::object>(items);
    return py::list(py::reinterpret_borrow<py::object>(items));
}

// Appends what the skeleton shows for a value as XML text: the text itself,
// or str() of any other value; false for a value with markup of its own
// (__html__), or text the writer leaves to the render.
bool append_value_text(std::string &out, const py::handle &value) {
    py::str text;
    if (PyUnicode_CheckExact(value.ptr())) {
        text = py::reinterpret_borrow<py::str>(value);
    } else {
        if (PyObject_HasAttrString(value.ptr(), "__html__")) return false;
        text = py::str(value);
    }
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // lone surrogates: left to the render
        return false;
    }
    return core::append_cell_text(out, std::string_view(utf8, static_cast<std::size_t>(size)));
}

// Writes the tables of plain text (a dict of labels and rows, each row a dict
// whose "cols" hold as many cells as there are labels) from the pieces;
// nothing for others, which the skeleton renders.
class TableWriter {
  public:
    TableWriter(const core::TableXml &pieces, const py::dict &layout) : pieces_(pieces) {
        for (py::handle width : layout["widths"]) widths_.push_back(py::str(width).cast<std::string>());
        for (py::handle align : layout["aligns"]) aligns_.push_back(py::str(align).cast<std::string>());
        fills_.resize(widths_.size());
    }

    std::optional<py::str> write(const py::object &value) {
        if (!PyDict_CheckExact(value.ptr())) return std::nullopt;
        py::object labels = value[py::str("col_labels")], rows = value[py::str("tbl_contents")];
        if (widths_.empty() || aligns_.size() != widths_.size()) return std::nullopt;
        pieces_.append_head(out_, widths_);
        if (!add_row(labels, true)) return std::nullopt;
        for (py::handle row : rows) {
            if (!PyDict_CheckExact(row.ptr())) return std::nullopt;
            PyObject *cells = PyDict_GetItemString(row.ptr(), "cols");
            if (cells == nullptr || !add_row(cells, false)) return std::nullopt;
        }
        pieces_.append_tail(out_);
        return py::str(out_);
    }

  private:
    bool add_row(const py::handle &row, bool header) {
        py::object cells = row_items(row);
        if (static_cast<std::size_t>(py::len(cells)) != widths_.size()) return false;
        texts_.clear();
        ends_.clear();
        for (py::handle cell : cells) {
            if (!append_value_text(texts_, cell)) return false;
            ends_.push_back(texts_.size());
        }
        std::size_t begin = 0;
        for (std::size_t column = 0; column < fills_.size(); ++column) {
            const std::string_view text = std::string_view(texts_).substr(begin, ends_[column] - begin);
            fills_[column] = {widths_[column], aligns_[column], text};
            begin = ends_[column];
        }
        if (header)
            pieces_.append_header_row(out_, fills_);
        else
            pieces_.append_body_row(out_, fills_);
        return true;
    }

    const core::TableXml &pieces_;
    std::vector<std::string> widths_, aligns_;
    std::vector<core::CellFill> fills_;
    std::string texts_, out_;
    std::vector<std::size_t> ends_;
};

}  // namespace

py::str rendered_table(const py::object &value) {
    py::dict layout = table_layout(value);
    if (const core::TableXml *pieces = table_pieces())
        if (auto written = TableWriter(*pieces, layout).write(value)) return *written;
    // As a placed sub-document gives its blocks. (The rendered text holds no
    // blank text between elements for python-docx's parser to drop: cell text
    // is in runs that preserve their spaces.)
    return blocks_xml(rendered_body(value, layout));
}

void register_docx_objects(py::module_ &m) {
    register_text_with_table_values(m);
    m.def("create_docx_table", &create_docx_table, py::arg("key"),
          "create_docx_table(key)\n--\n\n"
          "The packaged Word table skeleton (templates/templates/table.docx) as a python-docx "
          "Document whose loops refer to the context variable key: every 'TABLE_VARIABLE' in "
          "the text of its runs is replaced by key.");

    py::class_<BodyBlocks>(m, "_BodyBlocks", "Iterator over the blocks of a document body.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &BodyBlocks::python_next);
    make_generator(m, "docx_iterator", {"document"},
                   py::cpp_function([](py::object document) { return BodyBlocks(document); }),
                   "Yield the blocks of a python-docx Document's body lazily, in document "
                   "order: a docx.table.Table for each table and a docx.text.paragraph.Paragraph "
                   "for each paragraph at the top level, with the document as their parent. "
                   "Section properties and other elements yield nothing; paragraphs inside "
                   "table cells are reached through their table.");
    m.def("handle_runs", &handle_runs, py::arg("template"), py::arg("handle_fn"),
          "handle_runs(template, handle_fn)\n--\n\n"
          "Set the text of every run to handle_fn(text), in place, in the body paragraphs and "
          "in the cell paragraphs of the body tables of template.docx (a DocxTemplate, or "
          "anything with a docx attribute holding a python-docx Document).\n\n"
          "A merged cell is rewritten once; headers, footers and tables nested in cells are "
          "left alone.");
    m.def("numbering_to_list", &numbering_to_list, py::arg("doc"),
          "numbering_to_list(doc)\n--\n\n"
          "Turn the numbered paragraphs of the python-docx Document doc into bullet-list "
          "paragraphs, in place: a paragraph at numbering level n gets the style "
          "'List Bullet {n + 2}' and that style's numbering id; its level stays.\n\n"
          "A missing style raises KeyError; the paragraphs before it are already changed.");
}

}  // namespace vb::utils
