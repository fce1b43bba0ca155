// Deferred substitution of Word values: a value that a section cannot show
// (a Word table, an image, a hyperlink) is parked in the main template's
// context behind a plain-text placeholder; once the sections are in the main
// Word template the placeholders become docxtpl tags and the template is
// rendered again.
#include "areas.hpp"
#include "placeholders.hpp"
#include "vb/docx_templates.hpp"
#include "vb/str_units.hpp"

#include <vector>

namespace vb::utils {
namespace {

// The markers, LEFT_BRACKET and RIGHT_BRACKET of this module.
py::object left_bracket() { return utils_attr("LEFT_BRACKET"); }
py::object right_bracket() { return utils_attr("RIGHT_BRACKET"); }

py::object output_type(const char *member) {
    return import_attr("velmo_brevant.base.enums", "OutputType").attr(member);
}

// The format of the template being rendered: the top of the template type
// stack, or the sections' format while no section is being rendered.
py::object current_template_type(const py::object &config) {
    py::object stack = config.attr("current_template_types");
    if (py::len(stack) < 2) return config.attr("sub_template_type");
    return stack[py::int_(-1)];
}

// TextWithTableValues(template, text, **value), with the checks of a Python
// `**` call: value must be a mapping.
py::object table_placeholder(const py::object &config, const py::str &text,
                             const py::object &value) {
    py::object cls = utils_attr("TextWithTableValues");
    if (!py::hasattr(value, "keys"))
        raise(PyExc_TypeError,
              "TextWithTableValues() argument after ** must be a mapping, not " +
                  py::str(py::type::of(value).attr("__name__")).cast<std::string>());
    py::dict keywords;
    if (PyDict_Merge(keywords.ptr(), value.ptr(), 1) != 0) throw py::error_already_set();
    py::tuple args = py::make_tuple(config.attr("template"), text);
    PyObject *result = PyObject_Call(cls.ptr(), args.ptr(), keywords.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace

py::object encode_to_template(const py::object &value, const py::object &config,
                              const py::object &type) {
    py::object current = current_template_type(config);
    py::object main_type = config.attr("main_template_type");
    bool is_table = type.equal(py::str("table"));
    if (main_type.equal(current)) {
        bool word_object = is_table || type.equal(py::str("image"));
        if (current.equal(output_type("MD")) || !word_object) return value;
    }
    py::object context = config.attr("runtime")[py::str("context")];
    py::str key = get_unseen_key(context.attr("keys")(), type, py::str(""));
    context[key] = value;
    if (type.equal(py::str("url")))
        return py::str("{}r {}{}").format(left_bracket(), key, right_bracket());
    if (is_table) {
        python_assert(py::bool_(main_type.equal(output_type("DOC"))));
        py::str text = py::str("{}p {}{}").format(left_bracket(), key, right_bracket());
        return table_placeholder(config, text, value);
    }
    return py::str("{}{}{}").format(left_bracket(), key, right_bracket());
}

namespace {

const char *const kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

py::object word_tag(const char *name) { return py::str("{{{}}}{}").format(kWordNamespace, name); }

bool has_tag(const py::handle &element, const py::object &tag) {
    return py::bool_(py::object(element.attr("tag")).equal(tag));
}

// The elements of a WordprocessingML fragment, as python-docx elements. The
// wrapper declares python-docx's namespace prefixes; it is made once.
py::list parse_fragment(const py::str &xml) {
    static const std::string opening = [] {
        std::string tag = "<vb:fragment xmlns:vb=\"urn:velmo-brevant:fragment\"";
        for (auto item : py::dict(import_attr("docx.oxml.ns", "nsmap")))
            tag += " xmlns:" + py::str(item.first).cast<std::string>() + "=\"" +
                   py::str(item.second).cast<std::string>() + "\"";
        return tag + ">";
    }();
    py::object root = import_attr("docx.oxml", "parse_xml")(py::str(opening) + xml +
                                                             py::str("</vb:fragment>"));
    return py::list(root);
}

py::str xml_text(const py::object &text) {
    return import_attr("xml.sax.saxutils", "escape")(py::str(text));
}

py::str text_run_xml(const py::str &properties_xml, const py::object &text) {
    return py::str("<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r>").format(properties_xml,
                                                                                xml_text(text));
}

bool is_subdocument(const py::object &value) {
    return py::isinstance(value, import_attr("docxtpl", "Subdoc"));
}

// A parked value as runs: rich text as its own runs, other docxtpl values
// (an inline image) as the runs they close and open around themselves, and
// anything else as text, shown literally.
py::str value_runs_xml(const py::object &value, const py::str &properties_xml,
                       const py::object &tpl, const py::object &main_part) {
    if (py::isinstance(value, import_attr("docxtpl", "RichText"))) return py::str(value);
    if (py::hasattr(value, "__html__")) {
        tpl.attr("current_rendering_part") = main_part;
        return py::str("<w:r><w:t xml:space=\"preserve\">{}</w:t></w:r>").format(py::str(value));
    }
    return text_run_xml(properties_xml, value);
}

bool is_empty_run(const py::handle &element, const py::object &run_tag, const py::object &text_tag,
                  const py::object &properties_tag) {
    if (!has_tag(element, run_tag)) return false;
    for (py::handle child : element) {
        if (has_tag(child, properties_tag)) continue;
        if (!has_tag(child, text_tag) || py::bool_(child.attr("text"))) return false;
    }
    return true;
}

// Values are made against the main document part; placed into a header or
// footer, their relationships are added to that part.
void relate_to_part(const py::list &elements, const py::object &main_part, const py::object &part) {
    if (part.is(main_part)) return;
    py::object main_rels = main_part.attr("rels");
    for (py::handle element : elements) {
        for (py::handle reference : lxml_xpath(element, "descendant-or-self::*/@r:*")) {
            py::object rel = main_rels[reference];
            py::object id = py::bool_(rel.attr("is_external"))
                                ? part.attr("relate_to")(rel.attr("target_ref"), rel.attr("reltype"),
                                                         "is_external"_a = true)
                                : part.attr("relate_to")(rel.attr("target_part"), rel.attr("reltype"));
            reference.attr("getparent")().attr("set")(reference.attr("attrname"), id);
        }
    }
}

const char *const kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";

// lxml gives every moved attribute of the XML namespace (xml:space) a lookup
// in a cache that grows by one entry per such attribute, so moving a table of
// many runs into another document costs time growing with the square of its
// size. Those attributes are taken off before the move and set again after it.
// Only where xml:space is an element's last attribute, so that setting it
// again keeps the attributes' order. (The last attribute and xml:space are
// one node when their union counts one: no name is made per attribute.)
class XmlSpaceKept {
  public:
    explicit XmlSpaceKept(const py::handle &element)
        : elements_(lxml_xpath(element, "descendant-or-self::*[@xml:space][count(@*[last()] | @xml:space) = 1]")),
          values_(py::len(elements_)) {
        std::size_t position = 0;
        for (py::handle kept : elements_) values_[position++] = kept.attr("attrib").attr("pop")(kXmlSpace);
    }

    void restore() const {
        std::size_t position = 0;
        for (py::handle kept : elements_) kept.attr("set")(kXmlSpace, values_[position++]);
    }

  private:
    py::list elements_;
    std::vector<py::object> values_;
};

void insert_after(py::object anchor, const py::list &elements) {
    for (py::handle element : elements) {
        XmlSpaceKept kept(element);
        try {
            anchor.attr("addnext")(element);
        } catch (...) {
            kept.restore();
            throw;
        }
        kept.restore();
        anchor = py::reinterpret_borrow<py::object>(element);
    }
}

struct Found {
    core::Placeholder span;
    py::object value;
};

struct Placing {
    py::object tpl;
    py::object context;
    py::object main_part;
    py::object part;
};

// A paragraph whose placeholder stands for a sub-document (a table, a
// section) is replaced by the sub-document's blocks, as docxtpl's "{{p}}"
// does. A table cell must still end with a paragraph.
void replace_paragraph(const py::object &paragraph, const std::vector<Found> &found,
                       const Placing &placing) {
    py::list pieces;
    for (const Found &item : found)
        if (is_subdocument(item.value)) pieces.append(py::str(item.value));
    py::list blocks = parse_fragment(py::str("").attr("join")(pieces));
    relate_to_part(blocks, placing.main_part, placing.part);
    py::object parent = paragraph.attr("getparent")();
    insert_after(paragraph, blocks);
    parent.attr("remove")(paragraph);
    py::object paragraph_tag = word_tag("p");
    if (!has_tag(parent, word_tag("tc"))) return;
    py::object last = parent[py::int_(-1)];
    if (!has_tag(last, paragraph_tag)) parent.attr("append")(parent.attr("makeelement")(paragraph_tag));
}

// The run holding `text` (a w:t element) is split around the placeholders of
// that text: text pieces keep the run's formatting, each value becomes its runs.
void place_in_run(const py::object &text, const std::vector<Found> &found, const Placing &placing) {
    py::object run = text.attr("getparent")();
    py::object run_tag = word_tag("r"), properties_tag = word_tag("rPr"), text_tag = word_tag("t");
    if (!has_tag(run, run_tag)) return;
    py::object properties = run.attr("find")(properties_tag);
    py::str properties_xml("");
    if (!properties.is_none())
        properties_xml = import_attr("lxml.etree", "tostring")(properties, "encoding"_a = "unicode");
    py::str content(text.attr("text"));
    py::list pieces;
    std::size_t position = 0;
    for (const Found &item : found) {
        if (item.span.begin > position)
            pieces.append(text_run_xml(properties_xml, substring(content, position, item.span.begin)));
        pieces.append(value_runs_xml(item.value, properties_xml, placing.tpl, placing.main_part));
        position = item.span.end;
    }
    const std::size_t length = static_cast<std::size_t>(py::len(content));
    if (position < length) pieces.append(text_run_xml(properties_xml, substring(content, position, length)));

    py::list placed;
    for (py::handle element : parse_fragment(py::str("").attr("join")(pieces)))
        if (!is_empty_run(element, run_tag, text_tag, properties_tag)) placed.append(element);
    relate_to_part(placed, placing.main_part, placing.part);

    // What followed the text in its run goes to a run of its own after the values.
    py::list children(run.attr("getchildren")());
    py::list following;
    bool after = false;
    for (py::handle child : children) {
        if (after) following.append(child);
        if (child.is(text)) after = true;
    }
    if (py::len(following) > 0) {
        py::object tail = run.attr("makeelement")(run_tag);
        if (!properties.is_none()) tail.attr("append")(import_attr("copy", "deepcopy")(properties));
        for (py::handle child : following) tail.attr("append")(child);
        placed.append(tail);
    }
    run.attr("remove")(text);
    insert_after(run, placed);
    if (py::len(run) == 0 || (py::len(run) == 1 && !properties.is_none()))
        run.attr("getparent")().attr("remove")(run);
}

// The paragraph's own text elements (not those of a text box inside it).
py::list paragraph_texts(const py::object &paragraph) {
    py::dict variables;
    variables["depth"] = lxml_xpath(paragraph, "count(ancestor-or-self::w:p)");
    return py::list(lxml_xpath(paragraph, ".//w:t[count(ancestor::w:p) = $depth]", variables));
}

std::vector<std::size_t> text_starts(const py::list &texts) {
    std::vector<std::size_t> starts;
    std::size_t start = 0;
    for (py::handle text : texts) {
        starts.push_back(start);
        py::object content = text.attr("text");
        if (!content.is_none()) start += static_cast<std::size_t>(py::len(content));
    }
    starts.push_back(start);
    return starts;
}

std::size_t text_index(const std::vector<std::size_t> &starts, std::size_t position) {
    std::size_t index = 0;
    while (index + 2 < starts.size() && starts[index + 1] <= position) ++index;
    return index;
}

py::str joined_text(const py::list &texts) {
    py::list pieces;
    for (py::handle text : texts) {
        py::object content = text.attr("text");
        pieces.append(content.is_none() ? py::str("") : py::str(content));
    }
    return py::str("").attr("join")(pieces);
}

// A placeholder spread over several text elements (runs that Word split) is
// gathered into the first of them.
void gather_into_first(const py::list &texts, std::size_t first, std::size_t last) {
    py::list pieces;
    for (std::size_t i = first; i <= last; ++i) {
        py::object content = texts[i].attr("text");
        if (!content.is_none()) pieces.append(content);
        if (i > first) texts[i].attr("text") = "";
    }
    texts[first].attr("text") = py::str("").attr("join")(pieces);
}

void place_in_paragraph(const py::object &paragraph, const Placing &placing) {
    py::list texts = paragraph_texts(paragraph);
    py::str full = joined_text(texts);
    std::vector<Found> found;
    for (const core::Placeholder &span :
         with_code_units(full, [](auto units) { return core::find_placeholders(units); })) {
        py::str key = substring(full, span.key_begin, span.key_end);
        if (placing.context.contains(key)) found.push_back({span, placing.context[key]});
    }
    if (found.empty()) return;
    for (const Found &item : found) {
        if (!is_subdocument(item.value)) continue;
        replace_paragraph(paragraph, found, placing);
        return;
    }
    std::vector<std::vector<Found>> by_text(static_cast<std::size_t>(py::len(texts)));
    for (Found item : found) {
        std::vector<std::size_t> starts = text_starts(texts);
        std::size_t first = text_index(starts, item.span.begin);
        std::size_t last = text_index(starts, item.span.end - 1);
        if (last > first) gather_into_first(texts, first, last);
        item.span.begin -= starts[first];
        item.span.end -= starts[first];
        by_text[first].push_back(item);
    }
    for (std::size_t i = 0; i < by_text.size(); ++i)
        if (!by_text[i].empty()) place_in_run(texts[i], by_text[i], placing);
}

// The parts whose text a value can stand in: the body, headers and footers.
py::list text_parts(const py::object &main_part) {
    py::list parts;
    parts.append(main_part);
    for (py::handle rel : main_part.attr("rels").attr("values")()) {
        if (py::bool_(rel.attr("is_external"))) continue;
        py::str type(rel.attr("reltype"));
        if (py::bool_(type.attr("endswith")(py::make_tuple("/header", "/footer"))))
            parts.append(rel.attr("target_part"));
    }
    return parts;
}

// Only the placeholders of values parked in `context` are replaced, each by
// its value's own content: nothing else of the document is read as a template.
void place_parked_values(const py::object &tpl, const py::object &context) {
    py::object main_part = loaded_docx(tpl).attr("part");
    for (py::handle part : text_parts(main_part)) {
        Placing placing{tpl, context, main_part, py::reinterpret_borrow<py::object>(part)};
        py::list paragraphs(
            lxml_xpath(part.attr("element"), "//w:t[contains(., 'XXXLLLLXXX')]/ancestor::w:p[1]"));
        for (py::handle paragraph : paragraphs)
            place_in_paragraph(py::reinterpret_borrow<py::object>(paragraph), placing);
    }
}

// Each parked Word table value (a key starting with "table") becomes a
// sub-document holding the table skeleton rendered with it, bound to
// "content" + key, where the value is stored again.
void tables_to_subdocs(const py::object &tpl, const py::object &context) {
    py::list keys(context.attr("keys")());
    py::object table_blocks = utils_attr("_TableBlocks");
    for (py::handle key : keys) {
        if (!py::isinstance<py::str>(key) || !py::bool_(key.attr("startswith")("table"))) continue;
        py::object table_content = context[key];
        if (is_subdocument(table_content)) continue;
        py::str new_key = py::str("content{}").format(key);
        context[new_key] = table_content;
        context[key] = table_blocks(tpl, rendered_table(table_content));
    }
}

// A main template the caller has not rendered is rendered once here, with
// the report's context, as saving would otherwise reload it from its file.
void render_if_unrendered(const py::object &tpl, const py::object &context) {
    if (!py::hasattr(tpl, "is_rendered") || py::bool_(tpl.attr("is_rendered"))) return;
    on_current_document(
        tpl, [&] { return tpl.attr("render")(context, "autoescape"_a = true); },
        /*keeps_flag=*/true);
    forget_cached_body(tpl.attr("docx"));
}

void render_images_and_tables(const py::object &config) {
    py::object tpl = config.attr("template");
    py::object context = config.attr("runtime")[py::str("context")];
    render_if_unrendered(tpl, context);
    tables_to_subdocs(tpl, context);
    place_parked_values(tpl, context);
}

}  // namespace

void register_encoding(py::module_ &m) {
    m.def("encode_to_template", &encode_to_template, py::arg("value"), py::arg("config"),
          py::arg("type") = "key",
          "encode_to_template(value, config, type='key')\n--\n\n"
          "value as the template being rendered can carry it: value itself, or a placeholder "
          "for a value parked in config.runtime['context'] under a fresh key "
          "(type + 32 hexadecimal digits).\n\n"
          "The placeholder is LEFT_BRACKET + 'r ' + key + RIGHT_BRACKET for type 'url', a "
          "TextWithTableValues holding LEFT_BRACKET + 'p ' + key + RIGHT_BRACKET for type "
          "'table' (value is a Word table value; the main template must be Word), and "
          "LEFT_BRACKET + key + RIGHT_BRACKET otherwise. value comes back unchanged when the "
          "main format equals the current one (the top of config.current_template_types, or "
          "config.sub_template_type outside section rendering), except for tables and images "
          "in Word.");
    m.def("render_images_and_tables", &render_images_and_tables, py::arg("config"),
          "render_images_and_tables(config)\n--\n\n"
          "Put the parked values into the main Word template config.template, in place. Each "
          "parked table (context key starting with 'table') becomes a sub-document of the table "
          "skeleton rendered with it (bound to 'content' + key); then every placeholder of a "
          "value parked in config.runtime['context'] (in body paragraphs, table cells at any "
          "depth, text boxes, headers and footers) is replaced by its value: a sub-document's "
          "blocks replace the paragraph, an image or rich text takes the placeholder's place, "
          "any other value is shown as text.\n\n"
          "Nothing else of the document is rendered again: text that looks like a template tag "
          "stays as it is. A template the caller has not rendered yet is rendered once with "
          "the context first.");
}

}  // namespace vb::utils
