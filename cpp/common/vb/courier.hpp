// What the two couriers (GitHub and S3) share: credentials files under the
// home directory, the messages of their location checkers and access checks,
// and the consumption of the local report file.
#pragma once

#include "vb/common.hpp"

#include <string>

namespace vb::courier {

// configparser's parsing errors quote the offending line, which in a
// credentials file may be the secret itself: the ParsingError raised instead
// names only the file and the line number.
[[noreturn]] inline void raise_unparsable(const py::object &file, const py::object &error) {
    py::object line = py::hasattr(error, "lineno")
                          ? py::object(error.attr("lineno"))
                          : py::object(error.attr("errors")[py::int_(0)][py::int_(0)]);
    py::str message = py::str("The credentials file {} cannot be parsed at line {}: expected "
                              "'[section]' or 'key = value' (the line is not shown: it may hold "
                              "a secret).")
                          .format(file, line);
    py::object parsing_error = import_attr("configparser", "ParsingError")(file);
    parsing_error.attr("message") = message;
    parsing_error.attr("args") = py::make_tuple(message);
    parsing_error.attr("errors") = py::list();
    parsing_error.attr("__suppress_context__") = true;
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(parsing_error.ptr())), parsing_error.ptr());
    throw py::error_already_set();
}

// A new ConfigParser holding the INI file `relative` under the user's home
// directory ("~" expanded), or None when that is not an existing file.
inline py::object read_home_credentials(const char *relative) {
    py::module_ path = py::module_::import("os.path");
    py::object file = path.attr("join")(path.attr("expanduser")("~"), relative);
    if (!py::bool_(path.attr("isfile")(file))) return py::none();
    py::object parser = import_attr("configparser", "ConfigParser")();
    try {
        parser.attr("read")(file);
    } catch (py::error_already_set &error) {
        if (!error.matches(import_attr("configparser", "ParsingError"))) throw;
        raise_unparsable(file, error.value());
    }
    return parser;
}

inline py::object environment_variable(const char *name) {
    return import_attr("os", "environ").attr("get")(name);
}

// A missing credential is logged as the string form of a KeyError: the
// message inside single quotes.
inline void log_missing_key(const char *message) {
    py::object error = py::reinterpret_borrow<py::object>(PyExc_KeyError)(message);
    default_logger().attr("error")(py::str(error));
}

// What a location checker answers for None: (None, None), with the warning.
inline py::tuple no_output_path() {
    default_logger().attr("warning")("Config does not contain *output_path*.");
    return py::make_tuple(py::none(), py::none());
}

// The ValueError of an access check: `what` is "git repo" or "s3 bucket".
[[noreturn]] inline void raise_inaccessible(const char *what, const py::object &location) {
    raise(PyExc_ValueError,
          py::str("The {} specified with the {} does not exist or inaccessible. \\\n{}\n Also "
                  "please check whether your internet connection is stable.")
              .format(what, location, std::string(20, ' ')));
}

// A push whose upload failed must not look like a success: the upload already
// logged why and left the report in place.
[[noreturn]] inline void raise_push_failed(const py::object &report_path,
                                           const py::object &destination) {
    const bool kept = py::bool_(import_attr("os.path", "isfile")(report_path));
    raise(PyExc_RuntimeError,
          py::str("Pushing {0} to {1} failed (the error is logged above); the local file {0} {2}.")
              .format(report_path, destination, kept ? "is kept" : "is no longer there"));
}

// What tells one version of a local file from another: device, inode, size
// and modification time.
inline py::tuple file_identity(const py::object &path) {
    py::object status = import_attr("os", "stat")(path);
    return py::make_tuple(status.attr("st_dev"), status.attr("st_ino"), status.attr("st_size"),
                          status.attr("st_mtime_ns"));
}

// Deletes the local file after its upload only when it is still the version
// that was uploaded: a file put under the same name meanwhile is not ours.
inline void remove_uploaded(const py::object &path, const py::tuple &uploaded) {
    if (!py::bool_(import_attr("os.path", "isfile")(path))) return;
    if (file_identity(path).equal(uploaded)) import_attr("os", "remove")(path);
    else default_logger().attr("warning")(
        py::str("{} changed while it was uploaded; it is kept.").format(path));
}

}  // namespace vb::courier
