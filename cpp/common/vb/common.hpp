// Included first by every extension module: the pybind11 alias, the builder of
// genuine Python classes whose methods are C++ functions, and the helpers for
// raising and reporting Python exceptions exactly.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace py = pybind11;
using namespace pybind11::literals;

namespace vb {

// Where native code stands, for tracebacks: the source file from "cpp/" on,
// the line, and the function qualified by its module's name, as Cython-built
// modules show theirs.
// As a default argument, NativeSite::here() is the caller's site.
struct NativeSite {
    const char *file;
    int line;
    const char *function;

    static NativeSite here(const char *file = __builtin_FILE(), int line = __builtin_LINE(),
                           const char *function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

namespace native_detail {

inline std::string source_path(const char *file) {
    const std::string path(file);
    const std::size_t at = path.rfind("cpp/");
    return at == std::string::npos ? path : path.substr(at);
}

// cpp/utils/... is velmo_brevant.utils.utils, cpp/config/... is
// velmo_brevant.config.config, cpp/<name>/... is velmo_brevant.utils.<name>.
inline std::string module_of(const std::string &source) {
    const std::size_t start = source.find('/') + 1;
    const std::string folder = source.substr(start, source.find('/', start) - start);
    if (folder == "config") return "velmo_brevant.config.config";
    return "velmo_brevant.utils." + folder;
}

}  // namespace native_detail

// Adds a traceback entry for `site` to the Python error being raised, so that
// a failure of native code shows where it came from wherever it is logged.
inline void add_native_frame(const NativeSite &site) {
    const std::string file = native_detail::source_path(site.file);
    const std::string function = native_detail::module_of(file) + "." + site.function;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyCodeObject *code = PyCode_NewEmpty(file.c_str(), function.c_str(), site.line);
    PyObject *globals = PyDict_New();
    PyFrameObject *frame = code != nullptr && globals != nullptr
                               ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr)
                               : nullptr;
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    if (frame != nullptr) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(reinterpret_cast<PyObject *>(code));
}

// Raises the Python exception `type` with exactly the text `message`.
[[noreturn]] inline void raise(PyObject *type, const std::string &message,
                               const NativeSite &site = NativeSite::here()) {
    PyErr_SetString(type, message.c_str());
    add_native_frame(site);
    throw py::error_already_set();
}

// The same with a Python text as the message (any code point, no encoding).
[[noreturn]] inline void raise(PyObject *type, const py::object &message,
                               const NativeSite &site = NativeSite::here()) {
    PyErr_SetObject(type, message.ptr());
    add_native_frame(site);
    throw py::error_already_set();
}

// True for errors derived from Exception: KeyboardInterrupt and SystemExit are
// never absorbed.
inline bool is_exception(const py::error_already_set &error) {
    return error.matches(PyExc_Exception);
}

// `first, second = value`, with Python's errors for a value of another length.
inline std::pair<py::object, py::object> unpack_pair(const py::handle &value) {
    py::tuple items = py::tuple(py::reinterpret_borrow<py::object>(value));
    const size_t count = py::len(items);
    if (count < 2)
        raise(PyExc_ValueError,
              "not enough values to unpack (expected 2, got " + std::to_string(count) + ")");
    if (count > 2) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {items[0], items[1]};
}

inline py::object import_attr(const char *module, const char *name) {
    return py::module_::import(module).attr(name);
}

// The system's other modules reach `utils` through Python, as an import.
inline py::object utils_attr(const char *name) {
    return import_attr("velmo_brevant.utils.utils", name);
}

inline py::object default_logger() { return utils_attr("DEFAULT_LOGGER"); }

// A Markdown report travels as its archive, so a ".md" ending names the ".zip"
// beside it; ".md" elsewhere in the path (a folder "dir.md") is left alone.
inline py::object md_suffix_to_zip(const py::object &path) {
    if (!py::isinstance<py::str>(path) || !py::bool_(path.attr("endswith")(".md"))) return path;
    py::str text(path);
    return py::object(text[py::slice(0, -3, 1)]) + py::str(".zip");
}

// The destination of a delivered file: one named "….md" that receives the
// archive (a local file "….zip") is named "….zip".
inline py::object delivered_name(const py::object &destination, const py::object &local_file) {
    py::object name = import_attr("os.path", "basename")(local_file);
    if (!py::isinstance<py::str>(name) || !py::bool_(name.attr("endswith")(".zip")))
        return destination;
    return md_suffix_to_zip(destination);
}

// open(path, "w", encoding=encoding).write(text), closing the file also when
// the write fails; None as encoding is the locale's.
inline void write_text_file(const py::object &path, const py::object &text,
                            const py::object &encoding = py::none()) {
    py::object file = import_attr("builtins", "open")(path, "w", "encoding"_a = encoding);
    try {
        file.attr("write")(text);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

// open(path, encoding=encoding).read(), closing the file also when the read fails.
inline py::str read_text_file(const py::object &path, const char *encoding = "utf-8") {
    py::object file = import_attr("builtins", "open")(path, "encoding"_a = encoding);
    py::object text;
    try {
        text = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return text;
}

// While alive, the caught error is the exception being handled as far as
// sys.exc_info() and traceback are concerned, as inside a Python `except`.
// The traceback gets the entry of the native code that handles the error, as
// an `except` in a Python function would show that function.
class HandlingScope {
  public:
    explicit HandlingScope(const py::error_already_set &error, const NativeSite &site = NativeSite::here()) {
        PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_trace_);
        PyObject *type = error.type().ptr();
        PyObject *value = error.value().ptr();
        PyObject *trace = error.trace().ptr();
        Py_XINCREF(type);
        Py_XINCREF(value);
        Py_XINCREF(trace);
        PyErr_Restore(type, value, trace);
        add_native_frame(site);
        PyErr_Fetch(&type, &value, &trace);
        // sys.exc_info() reads the traceback from the exception itself, which a
        // fetched error does not carry yet.
        if (value != nullptr && trace != nullptr) PyException_SetTraceback(value, trace);
        PyErr_SetExcInfo(type, value, trace);
    }
    ~HandlingScope() { PyErr_SetExcInfo(saved_type_, saved_value_, saved_trace_); }
    HandlingScope(const HandlingScope &) = delete;
    HandlingScope &operator=(const HandlingScope &) = delete;

  private:
    PyObject *saved_type_ = nullptr;
    PyObject *saved_value_ = nullptr;
    PyObject *saved_trace_ = nullptr;
};

// Reports a caught error through utils.handle_exception with the error as the
// exception being handled.
inline void report_exception(const py::error_already_set &error, const py::object &message,
                             const py::object &logger, const NativeSite &site = NativeSite::here()) {
    HandlingScope scope(error, site);
    utils_attr("handle_exception")(message, logger);
}

// Builds a genuine Python class, type(name, bases, namespace), registered in
// the module, whose methods are C++ functions. Docstrings of methods start with
// a text signature line ("name(self, a, b=1)\n--\n\n") so inspect.signature
// reads them.
class PyClass {
  public:
    PyClass(py::module_ &module, const char *name, const char *doc,
            const py::tuple &bases = py::tuple()) {
        py::dict ns;
        ns["__module__"] = module.attr("__name__");
        ns["__qualname__"] = name;
        ns["__doc__"] = doc;
        type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type))(
            name, bases, ns);
        module.attr(name) = type_;
    }

    // pybind11 treats a function named "__init__" as the constructor of a C++
    // type, so the initialiser carries the dotted name "<Class>.__init__".
    template <typename F, typename... Extra> PyClass &init(F &&f, const Extra &...extra) {
        std::string name = qualname() + ".__init__";
        py::cpp_function function(std::forward<F>(f), py::name(name.c_str()),
                                  py::is_method(type_), extra...);
        type_.attr("__init__") = function;
        return *this;
    }

    template <typename F, typename... Extra>
    PyClass &method(const char *name, F &&f, const Extra &...extra) {
        type_.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name),
                                            py::is_method(type_), extra...);
        return *this;
    }

    template <typename F, typename... Extra>
    PyClass &static_method(const char *name, F &&f, const Extra &...extra) {
        type_.attr(name) = py::staticmethod(
            py::cpp_function(std::forward<F>(f), py::name(name), py::scope(type_), extra...));
        return *this;
    }

    // A read-only property computed by `getter(self)`.
    template <typename F> PyClass &property(const char *name, F &&getter, const char *doc) {
        py::cpp_function fget(std::forward<F>(getter), py::name(name), py::scope(type_));
        type_.attr(name) = import_attr("builtins", "property")(fget, py::none(), py::none(), doc);
        return *this;
    }

    PyClass &attr(const char *name, const py::object &value) {
        type_.attr(name) = value;
        return *this;
    }

    const py::object &type() const { return type_; }

  private:
    std::string qualname() const { return py::str(type_.attr("__qualname__")); }

    py::object type_;
};

// enum.Enum(name, members, module=..., qualname=...): with the module given,
// members pickle and repr as the module's own.
inline py::object make_enum(py::module_ &module, const char *name,
                            std::initializer_list<std::pair<const char *, const char *>> members) {
    py::list pairs;
    for (const auto &member : members) pairs.append(py::make_tuple(member.first, member.second));
    py::object type = import_attr("enum", "Enum")(name, pairs, "module"_a = module.attr("__name__"),
                                                  "qualname"_a = name);
    module.attr(name) = type;
    return type;
}

}  // namespace vb

namespace vb {

// A Python `assert`: AssertionError with `message` (none when it is null),
// skipped like the statement when the interpreter runs optimised (-O).
inline void python_assert(bool condition, const char *message = nullptr) {
    if (condition) return;
    if (py::int_(import_attr("sys", "flags").attr("optimize")).cast<long>() > 0) return;
    if (message == nullptr) PyErr_SetNone(PyExc_AssertionError);
    else PyErr_SetString(PyExc_AssertionError, message);
    throw py::error_already_set();
}

}  // namespace vb
