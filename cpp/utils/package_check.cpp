// The check of a Word package before it is written: a report that Word would
// refuse (an element whose namespace was lost, a relationship id that leads
// nowhere or to the wrong kind of part) is an error, never a file.
#include "areas.hpp"
#include "vb/docx_templates.hpp"

namespace vb::utils {
namespace {

// The XML of a part: its element, or its bytes parsed when the part is kept
// as bytes (parts copied from another package are).
py::object part_xml(const py::handle &part) {
    if (py::hasattr(part, "_element")) return part.attr("_element");
    py::str content_type(part.attr("content_type"));
    if (!py::bool_(content_type.attr("endswith")("xml"))) return py::none();
    return import_attr("lxml.etree", "fromstring")(part.attr("blob"));
}

// The kind of relationship an element's reference must lead to, by the
// element's local name; empty where any kind may do.
std::string expected_kind(const py::handle &element, const std::string &attribute) {
    py::str local(import_attr("lxml.etree", "QName")(element).attr("localname"));
    std::string name = local.cast<std::string>();
    if (name == "blip" || name == "imagedata") return attribute == "link" ? "" : "/image";
    if (name == "hyperlink" || name == "hlinkClick") return "/hyperlink";
    if (name == "headerReference") return "/header";
    if (name == "footerReference") return "/footer";
    return "";
}

[[noreturn]] void broken(const py::handle &part, const py::str &problem) {
    raise(PyExc_ValueError,
          py::str("The report is not a sound Word package: {} {}").format(part.attr("partname"),
                                                                          problem));
}

void check_references(const py::handle &part, const py::object &root, const py::set &parts) {
    py::object rels = part.attr("rels");
    for (py::handle reference : lxml_xpath(root, "//@r:*")) {
        py::str id(reference);
        py::object element = reference.attr("getparent")();
        std::string attribute =
            py::str(import_attr("lxml.etree", "QName")(reference.attr("attrname")).attr("localname"));
        if (!rels.contains(id))
            broken(part, py::str("refers to the relationship {}, which it does not have").format(id));
        py::object rel = rels[id];
        std::string kind = expected_kind(element, attribute);
        if (!kind.empty() && !py::bool_(py::str(rel.attr("reltype")).attr("endswith")(kind)))
            broken(part, py::str("uses the relationship {} ({}) where a {} relationship belongs")
                             .format(id, rel.attr("reltype"), kind.substr(1)));
        if (!py::bool_(rel.attr("is_external")) && !parts.contains(rel.attr("target_part")))
            broken(part, py::str("refers through {} to a part that is not in the package").format(id));
    }
}

void check_docx_package(const py::object &document) {
    py::object package = document.attr("part").attr("package");
    py::set parts;
    py::list all_parts(package.attr("iter_parts")());
    for (py::handle part : all_parts) parts.add(part);
    for (py::handle part : all_parts) {
        py::object root = part_xml(part);
        if (root.is_none()) continue;
        // Elements without a namespace are found by lxml's own walk ("{}*"),
        // without a string made per element as an XPath test makes it.
        for (py::handle element : root.attr("iter")("{}*")) {
            py::object tag = element.attr("tag");
            if (py::isinstance<py::str>(tag) && tag.contains(py::str(":")))
                broken(part, py::str("holds the element {}, whose namespace prefix is not declared")
                                 .format(tag));
        }
        check_references(part, root, parts);
    }
}

}  // namespace

void register_package_check(py::module_ &m) {
    m.def("check_docx_package", &check_docx_package, py::arg("document"),
          "check_docx_package(document)\n--\n\n"
          "Check the package of a python-docx Document before it is written: every XML part "
          "well-formed (no element whose namespace prefix is undeclared) and every relationship "
          "reference of every part resolving to a relationship of the right kind with an "
          "existing target. Raises ValueError naming the part and the reference otherwise.");
}

}  // namespace vb::utils
