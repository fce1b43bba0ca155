// Config: the description of one report (destination, templates, format,
// artifact directories and the settings the report code reads), its main
// template, its runtime context and its export.
#include "areas.hpp"
#include "vb/paths.hpp"

#include <array>
#include <string>
#include <utility>

namespace vb::config {
namespace {

// The OutputType member named `member`, fetched on every call. The code compares types against it
// with equal(), which is Python ==.
py::object output_type(const char *member) {
    return import_attr("velmo_brevant.base.enums", "OutputType").attr(member);
}

// The os.path function of that name, such as dirname or basename, fetched on every call.
py::object os_path(const char *name) { return import_attr("os.path", name); }

// Left out of the export: they only make sense while rendering.
constexpr std::array<const char *, 8> kRenderingOnly = {
    "images_dir", "tables_dir", "current_template_types", "hard_asserts", "template",
    "runtime",    "converter",  "output_router"};

// Exported under their constructor parameter names, in this order, at the end.
constexpr std::array<std::pair<const char *, const char *>, 5> kRenamed = {{
    {"brevant_prediction_stats_n_quantiles", "stats_quantiles"},
    {"brevant_population_stability_index_n_quantiles", "psi_quantiles"},
    {"brevant_response_rate_n_quantiles", "response_rate_quantiles"},
    {"brevant_pdp_feature_list", "pdp_feature_list"},
    {"brevant_data_summary_col_num", "data_summary_feat_num"},
}};

// The directory under which the artifact directories are named.
py::object artifact_parent(const py::object &output_path, const py::object &use_hdfs) {
    // The cases are tried in this order: no output path (the report goes to standard output, after
    // a warning), then a truthy use_hdfs, then the directory part of the path. Any case without a
    // usable directory falls back to the current working directory.
    py::object getcwd = import_attr("os", "getcwd");
    if (output_path.is_none()) {
        utils_attr("_reserve_stdout_for_report")();
        default_logger().attr("warning")(
            "Config does not contain *output_path*. Report will be returned by the standard "
            "output.");
        return getcwd();
    }
    // Any truthy use_hdfs wins over the path: the working directory is used whatever output_path
    // says.
    if (py::bool_(use_hdfs)) return getcwd();
    py::object directory = os_path("dirname")(output_path);
    // The dirname of a bare file name is empty. "report.docx" gives "" and so the working
    // directory, while "out/report.docx" gives "out".
    return py::bool_(directory) ? directory : getcwd();
}

// The order matters. Paths become str first, then the router swaps output_path for its temporary
// file, and only then are the artifact directories named, so they sit beside that temporary file.
// Attributes are set only after every default is settled.
void init(const py::object &self, py::object output_path, const py::object &tmp_dir,
          py::object template_path, py::object template_sections_path,
          const py::object &template_dirs, py::object sub_template_type,
          const py::object &main_template_type, const py::object &float_format,
          const py::object &data_summary_feat_num, const py::object &num_features,
          const py::object &plot_num_features, const py::object &min_relative_importance,
          const py::object &stats_quantiles, const py::object &psi_quantiles,
          const py::object &response_rate_quantiles, const py::object &pdp_feature_list,
          const py::object &mli_frame, const py::object &ice_frame, const py::object &num_ice_rows,
          const py::object &cardinality_limit, const py::object &use_hdfs,
          const py::object &pdp_out_of_range, const py::object &pdp_num_bins,
          const py::object &warning_shift_auc_threshold, const py::object &include_hist,
          const py::object &use_shapley, const py::object &document_reproducibility,
          const py::object &progress_file_path, const py::object &hist_features,
          const py::object &export_artifacts) {
    // Converting first lets the later checks treat a pathlib.Path like its str. For example, the
    // comparison with "" below is one that a Path never equals.
    output_path = path_text(output_path);
    template_path = path_text(template_path);
    template_sections_path = path_text(template_sections_path);
    if (!output_path.is_none()) {
        // This runs only when a path is given. The router gets the caller's path and the main
        // type, and from here on output_path is the router's temp_filename, which is the value
        // stored below.
        py::object router = import_attr("velmo_brevant.utils.output_router", "OutputRouter")(
            output_path, main_template_type);
        self.attr("output_router") = router;
        output_path = router.attr("temp_filename");
    }
    // The pair is unpacked as the image directory, then the table directory. With no output path,
    // artifact_parent also reserves standard output and logs the warning here.
    auto [images_dir, tables_dir] = unpack_pair(utils_attr("artifact_directory_paths")(
        "dirname"_a = artifact_parent(output_path, use_hdfs)));
    // An empty template_path counts as none. The default follows the main type only: "md" for
    // OutputType.MD and "docx" for any other value, unsupported ones included, which load_template
    // later rejects.
    if (template_path.is_none() || template_path.equal(py::str(""))) {
        const bool markdown = main_template_type.equal(output_type("MD"));
        template_path = utils_attr("get_default_template_path")(markdown ? "md" : "docx");
    }
    // The sub-template type follows the main type unless one is given.
    if (sub_template_type.is_none()) sub_template_type = main_template_type;
    if (template_sections_path.is_none())
        template_sections_path = utils_attr("get_default_template_section_path")();

    // The sections path goes after the caller's template_dirs, so it is always the last of the
    // stored directories.
    py::list sections;
    sections.append(template_sections_path);
    py::list current_types;
    current_types.append(main_template_type);
    py::dict runtime;
    runtime["context"] = py::dict();

    // The + builds a new list, so the conversion below changes neither the caller's list nor the
    // single default list that every call shares. template_dirs must support + with a list; a
    // tuple raises TypeError.
    py::list directories(template_dirs + sections);
    // Each directory, the sections path included, is turned into a str when it is os.PathLike;
    // other values stay as given.
    for (py::size_t i = 0; i < directories.size(); ++i) directories[i] = path_text(directories[i]);

    // This insertion order is the order of __dict__, and so the order of get_dict's export.
    // output_router, set earlier, comes first in __dict__ but is never exported.
    self.attr("tmp_dir") = path_text(tmp_dir);
    self.attr("images_dir") = images_dir;
    self.attr("template_path") = template_path;
    self.attr("template_sections_path") = template_sections_path;
    self.attr("template_dirs") = directories;
    self.attr("output_path") = output_path;
    self.attr("sub_template_type") = sub_template_type;
    self.attr("main_template_type") = main_template_type;
    self.attr("current_template_types") = current_types;
    self.attr("float_format") = float_format;
    self.attr("brevant_data_summary_col_num") = data_summary_feat_num;
    self.attr("num_features") = num_features;
    self.attr("plot_num_features") = plot_num_features;
    self.attr("min_relative_importance") = min_relative_importance;
    // Rendering state starts empty: hard asserts off, no template until load_template, and a
    // runtime whose context is an empty dict.
    self.attr("hard_asserts") = false;
    self.attr("template") = py::none();
    self.attr("runtime") = runtime;
    // These four brevant_ names, and the column count stored above, are exported by get_dict under
    // the constructor's parameter names rather than these.
    self.attr("brevant_prediction_stats_n_quantiles") = stats_quantiles;
    self.attr("brevant_population_stability_index_n_quantiles") = psi_quantiles;
    self.attr("brevant_response_rate_n_quantiles") = response_rate_quantiles;
    self.attr("brevant_pdp_feature_list") = pdp_feature_list;
    self.attr("mli_frame") = mli_frame;
    self.attr("ice_frame") = ice_frame;
    self.attr("num_ice_rows") = num_ice_rows;
    self.attr("cardinality_limit") = cardinality_limit;
    self.attr("use_hdfs") = use_hdfs;
    self.attr("pdp_out_of_range") = pdp_out_of_range;
    self.attr("pdp_num_bins") = pdp_num_bins;
    self.attr("warning_shift_auc_threshold") = warning_shift_auc_threshold;
    self.attr("include_hist") = include_hist;
    self.attr("use_shapley") = use_shapley;
    self.attr("document_reproducibility") = document_reproducibility;
    // Each Config gets a PandocExecutor of its own.
    self.attr("converter") = import_attr("velmo_brevant.utils.converter", "PandocExecutor")();
    self.attr("progress_file_path") = path_text(progress_file_path);
    self.attr("hist_features") = hist_features;
    self.attr("export_artifacts") = export_artifacts;
    self.attr("tables_dir") = tables_dir;
}

// Reached only when the arguments do not fit the signature: the error Python
// gives for a function of its own, with the closest name for a misspelt keyword.
void reject_arguments(const py::object &self, const py::args &args, const py::kwargs &kwargs) {
    // Binding the same arguments to the signature of Config.__init__ reproduces the TypeError
    // Python itself would raise, for example for a missing output_path or an unexpected keyword.
    // Its text is then prefixed with the function name.
    py::object config_init = import_attr("velmo_brevant.config.config", "Config").attr("__init__");
    py::object signature = import_attr("inspect", "signature")(config_init);
    try {
        signature.attr("bind")(self, *args, **kwargs);
    } catch (py::error_already_set &error) {
        // Any error from the binding other than TypeError passes through unchanged.
        if (!error.matches(PyExc_TypeError)) throw;
        py::str message = py::str("Config.__init__() ") + py::str(error.value());
        // Only the first keyword that is not a parameter is looked at; the loop ends after it,
        // with or without a suggestion. For num_featurs=5, get_close_matches returns
        // ["num_features"] and the message ends with "did you mean 'num_features'?".
        for (auto item : kwargs) {
            if (signature.attr("parameters").contains(item.first)) continue;
            py::list close = import_attr("difflib", "get_close_matches")(
                item.first, py::list(signature.attr("parameters")), 1);
            if (py::len(close) > 0) message = py::str("{}; did you mean {!r}?").format(message, close[0]);
            break;
        }
        raise(PyExc_TypeError, message);
    }
    // This is reached when the binding succeeds even though the initialiser did not accept the
    // call.
    raise(PyExc_TypeError, "Config.__init__() arguments do not match its signature");
}

// The template kind is chosen by main_template_type alone. For Markdown the loader is rooted at
// the template's own directory and reads UTF-8, and the template is fetched by its base name, so
// templates it names relatively resolve from that directory.
void load_template(const py::object &self) {
    py::object template_type = self.attr("main_template_type");
    py::object template_path = self.attr("template_path");
    if (template_type.equal(output_type("MD"))) {
        py::module_ jinja2 = py::module_::import("jinja2");
        py::object loader = jinja2.attr("FileSystemLoader")(os_path("dirname")(template_path),
                                                            "encoding"_a = "utf-8");
        py::object environment = jinja2.attr("Environment")("loader"_a = loader);
        self.attr("template") =
            environment.attr("get_template")(os_path("basename")(template_path));
    } else if (template_type.equal(output_type("DOC"))) {
        self.attr("template") = import_attr("docxtpl", "DocxTemplate")(template_path);
    } else {
        // The message names the rejected type and the two supported members.
        raise(PyExc_ValueError,
              py::str("Unsupported output type {}, only supported types are '{}' and '{}'")
                  .format(template_type, output_type("DOC"), output_type("MD")));
    }
}

// builtins.dict makes a shallow copy: the stored dict object is replaced, not changed, but nested
// values such as the context dict are shared with the old one. A keyword matching an existing key
// overwrites it, so context=... replaces the whole context.
void set_runtime_parameters(const py::object &self, const py::kwargs &kwargs) {
    py::dict runtime = import_attr("builtins", "dict")(self.attr("runtime"));
    for (auto item : kwargs) runtime[item.first] = item.second;
    self.attr("runtime") = runtime;
}

// Attributes keep their __dict__ order, minus the rendering-only names and the five brevant_
// names. Those five are then appended under their parameter names in kRenamed order.
py::dict get_dict(const py::object &self) {
    py::dict exported;
    for (auto item : py::dict(self.attr("__dict__"))) {
        py::str name(item.first);
        bool left_out = false;
        for (const char *rendering : kRenderingOnly) left_out |= name.equal(py::str(rendering));
        for (const auto &renamed : kRenamed) left_out |= name.equal(py::str(renamed.first));
        if (!left_out) exported[item.first] = item.second;
    }
    // The renamed values are read with self.attr, so each of the five attributes must still exist;
    // a missing one raises AttributeError.
    for (const auto &renamed : kRenamed) exported[renamed.second] = self.attr(renamed.first);
    // A frame is exported by its identifier; a plain str already is one.
    for (const char *frame_key : {"mli_frame", "ice_frame"}) {
        if (!exported.contains(frame_key)) continue;
        py::object frame = exported[frame_key];
        // Only an exact str is kept as it is. A str subclass, like any other value that is not
        // None, is replaced by its frame_id attribute.
        if (!frame.is_none() && !PyUnicode_CheckExact(frame.ptr()))
            exported[frame_key] = frame.attr("frame_id");
    }
    return exported;
}

py::str serialize(const py::object &self) {
    return import_attr("json", "dumps")(self.attr("get_dict")());
}

}  // namespace

// The parameter text is written once and shared by both docstrings, but it is not derived from the
// py::arg defaults below, so the two must be changed together. The "name(...)\n--\n\n" head of
// each docstring is the form CPython reads as a text signature.
void register_config(py::module_ &m) {
    const std::string parameters =
        "output_path, tmp_dir=None, template_path=None, template_sections_path=None, "
        "template_dirs=[], sub_template_type=None, main_template_type=OutputType.DOC, "
        "float_format='{:6.4g}', data_summary_feat_num=-1, num_features=20, "
        "plot_num_features=20, min_relative_importance=0, stats_quantiles=20, psi_quantiles=10, "
        "response_rate_quantiles=10, pdp_feature_list=None, mli_frame=None, ice_frame=None, "
        "num_ice_rows=0, cardinality_limit=25, use_hdfs=False, pdp_out_of_range=3, "
        "pdp_num_bins=10, warning_shift_auc_threshold=0.8, include_hist=True, use_shapley=True, "
        "document_reproducibility=True, progress_file_path=None, hist_features=10, "
        "export_artifacts=False";
    const std::string class_doc =
        "The description of one report: where it goes (a local path, a GitHub branch directory "
        "URL or an S3 location), its templates and format, where its image and table artifacts "
        "are collected, and the settings its tables and plots read.\n\nConfig(" +
        parameters + ")";
    const std::string init_doc =
        "__init__(self, " + parameters +
        ")\n--\n\n"
        "Classify output_path through an OutputRouter (kept as output_router; none when "
        "output_path is None) and write the report to its temp_filename; name the image and "
        "table directories beside it; pick the default main template of main_template_type and "
        "the packaged sections directory when none are given; store the other settings.";
    vb::PyClass config(m, "Config", class_doc.c_str());
    config
        .init(&init, py::arg("output_path"), py::arg("tmp_dir") = py::none(),
              py::arg("template_path") = py::none(), py::arg("template_sections_path") = py::none(),
              py::arg("template_dirs") = py::list(), py::arg("sub_template_type") = py::none(),
              py::arg("main_template_type") = output_type("DOC"),
              py::arg("float_format") = "{:6.4g}", py::arg("data_summary_feat_num") = -1,
              py::arg("num_features") = 20, py::arg("plot_num_features") = 20,
              py::arg("min_relative_importance") = 0, py::arg("stats_quantiles") = 20,
              py::arg("psi_quantiles") = 10, py::arg("response_rate_quantiles") = 10,
              py::arg("pdp_feature_list") = py::none(), py::arg("mli_frame") = py::none(),
              py::arg("ice_frame") = py::none(), py::arg("num_ice_rows") = 0,
              py::arg("cardinality_limit") = 25, py::arg("use_hdfs") = false,
              py::arg("pdp_out_of_range") = 3, py::arg("pdp_num_bins") = 10,
              py::arg("warning_shift_auc_threshold") = 0.8, py::arg("include_hist") = true,
              py::arg("use_shapley") = true, py::arg("document_reproducibility") = true,
              py::arg("progress_file_path") = py::none(), py::arg("hist_features") = 10,
              py::arg("export_artifacts") = false, init_doc.c_str())
        .method("load_template", &load_template,
                "load_template(self)\n--\n\n"
                "Load the main template into template: a Jinja2 Template (its directory as the "
                "loader's search path) for OutputType.MD, a DocxTemplate for OutputType.DOC; "
                "ValueError for any other main_template_type.")
        .method("set_runtime_parameters", &set_runtime_parameters,
                "set_runtime_parameters(self, **kwargs)\n--\n\n"
                "Replace runtime by a new dict: its entries followed by the keywords (a keyword "
                "replaces an entry of the same name). The old dict is left as it was.")
        .method("get_dict", &get_dict,
                "get_dict(self)\n--\n\n"
                "The configuration as a dict in attribute order, without the rendering state "
                "(images_dir, tables_dir, current_template_types, hard_asserts, template, "
                "runtime, converter, output_router), with the five brevant_ settings under "
                "their parameter names at the end and frames by their frame_id.")
        .method("serialize", &serialize,
                "serialize(self)\n--\n\n"
                "json.dumps(self.get_dict()).");
    // Tried when the arguments do not fit (pybind11's own message lists the whole
    // signature); without a docstring of its own, the initialiser's stays.
    py::object type = config.type();
    // With py::sibling the new overload is appended after the existing __init__, so the real
    // initialiser is tried first. This catch-all for any *args and **kwargs runs only when that
    // initialiser does not match.
    type.attr("__init__") = py::cpp_function(&reject_arguments, py::name("Config.__init__"),
                                             py::is_method(type), py::sibling(type.attr("__init__")));
}

}  // namespace vb::config
