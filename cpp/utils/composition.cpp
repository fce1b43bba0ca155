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

bool is_section_properties(const py::handle &element) {
    static const std::string tag = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}sectPr";
    return py::isinstance<py::str>(element.attr("tag")) && py::str(element.attr("tag")).cast<std::string>() == tag;
}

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
    py::object composer = import_attr("docxtpl.subdoc", "SubdocComposer")(target);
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

void register_composition(py::module_ &m) {
    register_section_subdoc(m);
    m.def("render_section", &render_section, py::arg("template"), py::arg("context"),
          "render_section(template, context)\n--\n\n"
          "Render the section template (a DocxTemplate) with context, autoescaped; the "
          "sub-documents it shows are composed into it, with their pictures, links and "
          "objects.");
}

}  // namespace vb::utils
