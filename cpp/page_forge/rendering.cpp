// Word sections through docxtpl, Markdown sections through Jinja2, and the
// Vega chart blocks of rendered Markdown turned into images.
#include "areas.hpp"
#include "vb/paths.hpp"

#include "vb/str_units.hpp"
#include "vega_blocks.hpp"

namespace vb::page_forge {

py::object section_subdoc(const py::object &document, const py::object &config) {
    // The document is wrapped with config.template so the result belongs to the template it is
    // placed into. Both render_docx and md_to_docx build their result this way.
    return utils_attr("SectionSubdoc")(config.attr("template"), document);
}

// Each name a section uses that its context does not give is told once: a
// warning naming it and the section (it renders as empty text), or with
// config.hard_asserts an UndefinedError before anything is rendered.
void report_undefined(const py::object &names, const py::object &context, const py::object &globals,
                      const py::object &file, const py::object &config) {
    // Names are sorted first, so warnings come in a stable order. A name counts as given when
    // either context or globals contains it.
    py::list missing;
    for (py::handle name : import_attr("builtins", "sorted")(names)) {
        if (context.contains(name) || globals.contains(name)) continue;
        missing.append(name);
    }
    const bool hard = py::bool_(config.attr("hard_asserts"));
    // With hard_asserts the first missing name in sorted order raises at once. No warning is
    // logged for it or for the rest.
    for (py::handle name : missing) {
        if (hard)
            raise(import_attr("jinja2", "UndefinedError").ptr(),
                  py::str("'{}' is undefined in template {}").format(name, file));
        default_logger().attr("warning")(
            py::str("Undefined variable '{}' in template {}: rendered as empty text").format(name, file));
    }
}

// The section is a document of its own: what it shows is composed into the
// template it is placed into, when it is placed.
py::object render_docx(const py::object &given_file, const py::object &context, const py::object &config) {
    py::object file = path_text(given_file);
    py::object page_doc = import_attr("docxtpl", "DocxTemplate")(file);
    // The check runs before render_section, so with hard_asserts a missing name raises before
    // anything is rendered. A Word section has no Jinja globals here, hence the empty dict.
    report_undefined(page_doc.attr("get_undeclared_template_variables")(), context, py::dict(), file,
                     config);
    utils_attr("render_section")(page_doc, context);
    // page_doc.docx is the rendered python-docx Document under the DocxTemplate.
    return section_subdoc(page_doc.attr("docx"), config);
}

namespace {

constexpr const char *kVegaOpener = "```vega";
constexpr const char *kFence = "```";

bool is_json(const py::str &content) {
    try {
        import_attr("json", "loads")(content);
        return true;
    } catch (py::error_already_set &error) {
        // json.JSONDecodeError derives from ValueError, so only a parse failure counts as "not
        // JSON"; any other error propagates.
        if (!error.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// A block runs to its last fence unless that swallows a later code block: a
// content that is not JSON ends at the block's first fence instead.
py::list parse_vega_charts(const py::str &text) {
    // Each block carries begin, the end of its last fence (end) and the end of its first closing
    // fence (first_end).
    const std::vector<core::TextSpan> blocks =
        with_code_units(text, [](auto units) { return core::find_vega_blocks(units); });
    py::list charts;
    for (const core::TextSpan &block : blocks) {
        std::size_t end = block.end;
        // A single fence needs no check. With more fences the long content is parsed. For
        // "```vega{...}``` text ```py x```" the long content includes the py block and is not
        // JSON, so the chart stops after its first fence.
        if (block.first_end < end) {
            py::str content = substring(text, block.begin + core::kVegaOpenerLength, end - core::kFenceLength);
            if (!is_json(content)) end = block.first_end;
        }
        charts.append(substring(text, block.begin, end));
    }
    return charts;
}

bool assertions_enabled() {
    // Like Python's own assert, the delimiter checks are skipped when the interpreter runs with -O
    // (sys.flags.optimize nonzero).
    py::object flags = import_attr("sys", "flags");
    return !py::bool_(flags.attr("optimize"));
}

void assert_chart_delimiters(const py::str &chart) {
    if (!assertions_enabled()) return;
    if (!py::bool_(chart.attr("startswith")(kVegaOpener)))
        raise(PyExc_AssertionError, std::string("vega charts should start with: ") + kVegaOpener);
    if (!py::bool_(chart.attr("endswith")(kFence)))
        raise(PyExc_AssertionError, std::string("vega charts should end with: ") + kFence);
}

}  // namespace

py::object render_vega(const py::str &text, const py::object &config, const py::object &data_dir) {
    py::object rendered = text;
    // Blocks are found in the original text, so replacements already made never change which
    // blocks are seen.
    for (const py::handle &chart_handle : parse_vega_charts(text)) {
        py::str chart = py::reinterpret_borrow<py::str>(chart_handle);
        assert_chart_delimiters(chart);
        const std::size_t length = static_cast<std::size_t>(py::len(chart));
        py::str content = substring(chart, core::kVegaOpenerLength, length - core::kFenceLength);
        py::object encoded = utils_attr("vega_to_template_var")(config, content, "data_dir"_a = data_dir);
        // Count 1 replaces only the first occurrence. Two identical blocks are therefore replaced
        // one per iteration, in order, not both on the first pass.
        rendered = rendered.attr("replace")(chart, encoded, 1);
    }
    return rendered;
}

py::object render_md(const py::object &given_file, const py::object &context, const py::object &config) {
    py::object file = path_text(given_file);
    py::module_ jinja2 = py::module_::import("jinja2");
    py::module_ os_path = py::module_::import("os.path");
    py::object loader = jinja2.attr("FileSystemLoader")(os_path.attr("dirname")(file));
    py::object environment = jinja2.attr("Environment")("loader"_a = loader);
    py::object name = os_path.attr("basename")(file);
    py::object template_ = environment.attr("get_template")(name);
    // get_source returns (source, filename, uptodate); the raw source is parsed for undeclared
    // names instead of the compiled template.
    py::object source = loader.attr("get_source")(environment, name)[py::int_(0)];
    py::object names = import_attr("jinja2.meta", "find_undeclared_variables")(environment.attr("parse")(source));
    report_undefined(names, context, environment.attr("globals"), file, config);
    // The Environment keeps Jinja2's default Undefined, so a missing name renders as empty text,
    // as the warning says.
    py::str rendered(template_.attr("render")(context));
    // A chart's data files are found beside the section first.
    return render_vega(rendered, config, os_path.attr("dirname")(os_path.attr("abspath")(file)));
}

void register_rendering(py::module_ &m) {
    m.def("render_docx", &render_docx, py::arg("file"), py::arg("context"), py::arg("config"),
          "render_docx(file, context, config)\n--\n\n"
          "Render the Word template file with context (autoescaped) and return it as a "
          "SectionSubdoc of config.template: its pictures, links and objects go with it "
          "wherever it is placed.\n\nA name the section uses that context lacks is logged as a "
          "warning naming it and the file; with config.hard_asserts it raises "
          "jinja2.UndefinedError before rendering.");
    m.def("render_md", &render_md, py::arg("file"), py::arg("context"), py::arg("config"),
          "render_md(file, context, config)\n--\n\n"
          "Render the Markdown template file with Jinja2 (loader on the file's directory) and "
          "replace its Vega chart blocks by images; returns the text.\n\nA name the template "
          "uses that context lacks is logged as a warning naming it and the file; with "
          "config.hard_asserts it raises jinja2.UndefinedError before rendering.");
    m.def("parse_vega_charts", &parse_vega_charts, py::arg("text"),
          "parse_vega_charts(text)\n--\n\n"
          "The Vega chart blocks of text, in order: each runs from '```vega' to the last '```' "
          "before the next '```vega' (or the end of the text), or to its first '```' when the "
          "longer content is not JSON (a later code block in the same text).");
    m.def("render_vega", &render_vega, py::arg("text"), py::arg("config"), py::arg("data_dir") = py::none(),
          "render_vega(text, config, data_dir=None)\n--\n\n"
          "text with each Vega chart block replaced (first occurrence, in order) by what "
          "vega_to_template_var(config, chart_json, data_dir=data_dir) returns; data_dir is "
          "where the charts' relative data files are looked for first.");
}

}  // namespace vb::page_forge
