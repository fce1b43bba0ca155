// Packaged templates, found from this module's own file at call time, and
// fresh names for context keys, files and artifact directories.
#include "areas.hpp"
#include "vb/paths.hpp"

namespace vb::utils {
namespace {

// M/../templates/templates/<parts...>, resolved with realpath, where M is the
// directory of this module's file.
template <typename... Parts> py::object packaged_template_path(const Parts &...parts) {
    // The location follows the loaded utils module. If __file__ is /site/pkg/utils/utils.so, the
    // result is /site/pkg/templates/templates/<parts>, with realpath resolving the "..".
    py::module_ path = py::module_::import("os.path");
    py::object module_file = utils_attr("__file__");
    py::object module_dir = path.attr("dirname")(path.attr("abspath")(module_file));
    // os.path.join drops everything before an absolute component, which is why an absolute
    // template_path passes through unchanged.
    return path.attr("realpath")(
        path.attr("join")(module_dir, "..", "templates", "templates", parts...));
}

py::object get_template_path(const py::object &template_path) {
    py::object real_path = packaged_template_path(template_path);
    if (!py::bool_(import_attr("os.path", "isfile")(real_path)))
        raise(PyExc_Exception, py::str("File not found ") + real_path);
    return real_path;
}

py::object get_template_sections_path() { return packaged_template_path("sections"); }

py::object get_default_template_path(const py::object &ext) {
    // Plain string equality: "DOCX" or ".docx" gives None.
    if (py::bool_(ext.equal(py::str("docx"))))
        return get_template_path(py::str("report_template_VELMO3.docx"));
    if (py::bool_(ext.equal(py::str("md"))))
        return get_template_path(py::str("report_template_VELMO3.md"));
    return py::none();
}

py::list artifact_directory_paths(const py::object &given_dirname) {
    py::object dirname = path_text(given_dirname);
    // After path_text, anything other than str raises TypeError naming its type.
    if (!py::isinstance<py::str>(dirname))
        raise(PyExc_TypeError, py::str("artifact_directory_paths() argument 'dirname' must be str or "
                                       "os.PathLike, not {}").format(py::type::of(dirname).attr("__name__")));
    // The directory is listed once and both names are checked against that listing. The two
    // prefixes differ, so the names cannot clash with each other. A missing directory raises from
    // os.listdir.
    py::object entries = import_attr("os", "listdir")(dirname);
    py::object join = import_attr("os.path", "join");
    py::list paths;
    for (const char *base : {"images_key_", "tables_key_"})
        paths.append(join(dirname, get_unseen_key(entries, py::str(base), py::str(""))));
    return paths;
}

}  // namespace

py::str get_unseen_key(const py::object &keys, const py::object &base_str,
                       const py::object &suffix) {
    // uuid4 carries 122 random bits, so the loop almost always ends on its first draw. For
    // example, "images_key_" gives "images_key_" followed by 32 hex digits.
    py::object uuid4 = import_attr("uuid", "uuid4");
    while (true) {
        py::str candidate = py::str("{}{}{}").format(base_str, uuid4().attr("hex"), suffix);
        // Python's "in" decides membership: a dict's keys, a list's items or a set's members.
        if (!keys.contains(candidate)) return candidate;
    }
}

void register_locations(py::module_ &m) {
    m.def("get_template_path", &get_template_path, py::arg("template_path"),
          "get_template_path(template_path)\n--\n\n"
          "Real path of a packaged template file (a name relative to the packaged templates "
          "directory, or an absolute path).\n\nRaises Exception('File not found <path>') when "
          "the path is not an existing file.");
    m.def("get_template_sections_path", &get_template_sections_path,
          "get_template_sections_path()\n--\n\n"
          "Real path of the packaged directory of template sections (not checked to exist).");
    // ext defaults to "docx".
    m.def("get_default_template_path", &get_default_template_path, py::arg("ext") = "docx",
          "get_default_template_path(ext='docx')\n--\n\n"
          "Real path of the default main template for ext 'docx' or 'md'; None for any other "
          "ext.");
    // Both names are bound to the same function.
    m.def("get_default_template_section_path", &get_template_sections_path,
          "get_default_template_section_path()\n--\n\n"
          "The same as get_template_sections_path().");
    m.def("get_unseen_key", &get_unseen_key, py::arg("keys"), py::arg("base_str"),
          py::arg("suffix") = "",
          "get_unseen_key(keys, base_str, suffix='')\n--\n\n"
          "base_str + 32 hexadecimal digits of a random UUID + suffix, drawn again until the "
          "name is not in keys.");
    m.def("artifact_directory_paths", &artifact_directory_paths, py::arg("dirname"),
          "artifact_directory_paths(dirname)\n--\n\n"
          "Name fresh images and tables directories inside dirname (a str): "
          "[dirname/images_key_<hex>, dirname/tables_key_<hex>], not among its entries.\n\n"
          "Nothing is created on disk.");
}

}  // namespace vb::utils
