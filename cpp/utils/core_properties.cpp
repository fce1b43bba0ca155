// The properties a saved Word report carries: what made it, when, and its
// title, instead of those of the file its main template was made from.
#include "areas.hpp"

namespace vb::utils {

void stamp_core_properties(const py::object &document, const py::object &config) {
    py::object properties = document.attr("core_properties");
    py::str maker = py::str("velmo_brevant {}").format(import_attr("velmo_brevant", "__version__"));
    // python-docx writes the time as given, followed by "Z": a naive UTC time.
    py::module_ datetime = py::module_::import("datetime");
    py::object now = datetime.attr("datetime")
                         .attr("now")(datetime.attr("timezone").attr("utc"))
                         .attr("replace")("tzinfo"_a = py::none(), "microsecond"_a = 0);
    properties.attr("author") = maker;
    properties.attr("last_modified_by") = maker;
    properties.attr("created") = now;
    properties.attr("modified") = now;
    py::object context = config.attr("runtime").attr("get")("context");
    if (!py::isinstance<py::dict>(context)) return;
    py::object title = py::reinterpret_borrow<py::dict>(context).attr("get")("title");
    if (py::isinstance<py::str>(title) && py::bool_(title)) properties.attr("title") = title;
}

}  // namespace vb::utils
