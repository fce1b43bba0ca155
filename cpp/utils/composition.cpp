// Sub-documents placed into another Word document with everything they refer
// to. A rendered section is a document of its own package: its pictures,
// hyperlinks, embedded objects, footnotes, numbering and styles live there.
// When its XML is placed into a template, the parts it refers to are copied
// into that template's package and its relationship ids renumbered (docxtpl's
// sub-document composer does this), so nothing it shows is left behind.
#include "areas.hpp"
#include "vb/docx_templates.hpp"

namespace vb::utils {
namespace {

bool is_section_properties(const py::handle &element) {
    static const std::string tag = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}sectPr";
    return py::isinstance<py::str>(element.attr("tag")) && py::str(element.attr("tag")).cast<std::string>() == tag;
}

}  // namespace

// Each block serialised on its own carries the namespace declarations it
// uses: the body's declarations do not travel with the blocks.
py::str blocks_xml(const py::object &body) {
    py::object tostring = import_attr("lxml.etree", "tostring");
    py::list pieces;
    for (py::handle child : body) {
        if (is_section_properties(child)) continue;
        pieces.append(tostring(child, "encoding"_a = "unicode"));
    }
    return py::str("").attr("join")(pieces);
}

// A document of `part` whose body holds the blocks in `xml` (each block
// declares the namespaces it uses).
py::object blocks_document(const py::str &xml, const py::object &part) {
    py::str document = py::str(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>{}</w:body></w:document>").format(xml);
    return import_attr("docx.document", "Document")(import_attr("docx.oxml", "parse_xml")(document), part);
}

namespace {

// The DocxTemplates being rendered through render_section, innermost last: a
// sub-document shown while one of them renders is placed into it; otherwise
// into the template the sub-document was made for. Never freed: it must
// outlive the interpreter's own clean-up of the module.
py::list &composition_targets() {
    static py::list *targets = new py::list();
    return *targets;
}

py::object composition_target(const py::object &owner) {
    py::list &targets = composition_targets();
    if (py::len(targets) == 0) return owner;
    return targets[py::int_(-1)];
}

// The body XML of `document`, its referenced parts copied into `target` (a
// python-docx Document) and its ids renumbered there. The renumbering works on
// a copy parsed from the document's text, a tree of its own: the document
// itself is left as it was, so it can be placed again, into the same or
// another target. (Moving a copied body into the document instead costs
// lxml time that grows with the square of its size.)
py::str composed_xml(const py::object &target, const py::object &document) {
    py::object text = import_attr("lxml.etree", "tostring")(document.attr("element"));
    py::object copy = import_attr("docx.document", "Document")(
        import_attr("docx.oxml", "parse_xml")(text), document.attr("part"));
    py::object composing = utils_attr("_ComposingDocument")(target.attr("element"), target.attr("part"));
    py::object composer = import_attr("docxtpl.subdoc", "SubdocComposer")(composing);
    composer.attr("attach_parts")(copy);
    return blocks_xml(copy.attr("element").attr("body"));
}

const char *const kSectionSubdocDoc =
    "A rendered Word section (a python-docx Document of its own) as a docxtpl sub-document "
    "of a main template.\n\n"
    "When it is placed (str(), as docxtpl's '{{p name}}' does), the parts its content refers "
    "to (pictures, hyperlinks, embedded objects, footnotes, numbering, styles) are copied into "
    "the document it is placed into and its relationship ids renumbered there: the template "
    "being rendered by render_section, or else the template it was made for. The section's "
    "own document is not changed, so it may be placed more than once.";

void register_section_subdoc(py::module_ &m) {
    PyClass(m, "SectionSubdoc", kSectionSubdocDoc, py::make_tuple(import_attr("docxtpl", "Subdoc")))
        .init(
            [](const py::object &self, const py::object &tpl, const py::object &document) {
                // The attributes a Subdoc has, without loading a blank document.
                self.attr("tpl") = tpl;
                self.attr("docx") = template_document(tpl);
                self.attr("subdocx") = document;
            },
            py::arg("template"), py::arg("document"),
            "__init__(self, template, document)\n--\n\n"
            "A sub-document of template (a DocxTemplate) showing document (a python-docx "
            "Document).")
        .method(
            "_get_xml",
            [](const py::object &self) {
                py::object target = template_document(composition_target(self.attr("tpl")));
                return composed_xml(target, self.attr("subdocx"));
            },
            "_get_xml(self)\n--\n\n"
            "The XML of the section's blocks, composed into the document it is placed into.");
}

// A rendered table refers to no part and uses no style: composing it only
// renumbers what composing any sub-document renumbers in the document it is
// placed into, its bookmarks and drawing ids.
void renumber_composed_ids(const py::object &target) {
    py::object composer = import_attr("docxtpl.subdoc", "SubdocComposer")(target);
    composer.attr("renumber_bookmarks")();
    composer.attr("renumber_docpr_ids")();
    composer.attr("renumber_nvpicpr_ids")();
}

const char *const kTableBlocksDoc =
    "A rendered Word table as a docxtpl sub-document of a main template: the XML of its "
    "blocks (the table and the paragraph that keeps it apart from what follows), which "
    "refers to no part and uses no style.";

void register_table_blocks(py::module_ &m) {
    PyClass(m, "_TableBlocks", kTableBlocksDoc, py::make_tuple(import_attr("docxtpl", "Subdoc")))
        .init(
            [](const py::object &self, const py::object &tpl, const py::str &xml) {
                // Set before anything reaches the attribute delegation to subdocx.
                self.attr("_xml") = xml;
                self.attr("_subdocx") = py::none();
                self.attr("tpl") = tpl;
                self.attr("docx") = template_document(tpl);
            },
            py::arg("template"), py::arg("xml"),
            "__init__(self, template, xml)\n--\n\n"
            "The blocks xml of a rendered table as a sub-document of template (a DocxTemplate).")
        .method(
            "_get_xml",
            [](const py::object &self) {
                renumber_composed_ids(template_document(composition_target(self.attr("tpl"))));
                return self.attr("_xml");
            },
            "_get_xml(self)\n--\n\n"
            "The XML of the table's blocks, composed into the document it is placed into.")
        .property(
            "subdocx",
            [](const py::object &self) {
                if (self.attr("_subdocx").is_none())
                    self.attr("_subdocx") = blocks_document(self.attr("_xml"), self.attr("docx").attr("part"));
                return self.attr("_subdocx");
            },
            "The table's blocks as a python-docx Document sharing the template's part, made "
            "when first asked for.");
}

void render_section(const py::object &tpl, const py::object &context) {
    py::list &targets = composition_targets();
    targets.append(tpl);
    try {
        tpl.attr("render")("context"_a = context, "autoescape"_a = true);
    } catch (...) {
        targets.attr("pop")();
        throw;
    }
    targets.attr("pop")();
}

}  // namespace

py::str compose_document(const py::object &tpl, const py::object &document) {
    return composed_xml(template_document(tpl), document);
}

// docxcompose lists the target's styles once per block it composes and once
// more per style the block uses, to read their ids and names. Listed as plain
// styles, without each one's type looked up, they cost a small part of
// python-docx's own listing; everything else is the document's own.
void register_composing_document(py::module_ &m) {
    py::object listed_styles =
        PyClass(m, "_ListedStyles",
                "A document's styles, listed as plain python-docx BaseStyle objects.",
                py::make_tuple(import_attr("docx.styles.styles", "Styles")))
            .method(
                "__iter__",
                [](const py::object &self) {
                    py::object base_style = import_attr("docx.styles.style", "BaseStyle");
                    py::list styles;
                    for (py::handle style : self.attr("_element").attr("style_lst"))
                        styles.append(base_style(style));
                    return py::iter(styles);
                },
                "__iter__(self)\n--\n\nEach style of the document, as a BaseStyle.")
            .type();
    PyClass(m, "_ComposingDocument",
            "A python-docx Document as the sub-document composer uses it: the same element and "
            "part, its styles listed as plain styles.",
            py::make_tuple(import_attr("docx.document", "Document")))
        .property(
            "styles",
            [listed_styles](const py::object &self) {
                return listed_styles(self.attr("part").attr("styles").attr("element"));
            },
            "The document's styles, listed as plain styles.");
}

void register_composition(py::module_ &m) {
    register_composing_document(m);
    register_section_subdoc(m);
    register_table_blocks(m);
    m.def("render_section", &render_section, py::arg("template"), py::arg("context"),
          "render_section(template, context)\n--\n\n"
          "Render the section template (a DocxTemplate) with context, autoescaped; the "
          "sub-documents it shows are composed into it, with their pictures, links and "
          "objects.");
}

}  // namespace vb::utils
