// Paths as callers hand them over: str, or any os.PathLike (pathlib.Path).
#pragma once

#include "vb/common.hpp"

namespace vb {

// The str of an os.PathLike value; any other value is returned as it is, so the
// checks that follow still see (and name) what the caller gave.
inline py::object path_text(const py::object &value) {
    if (py::isinstance(value, import_attr("os", "PathLike"))) return import_attr("os", "fspath")(value);
    return value;
}

}  // namespace vb
