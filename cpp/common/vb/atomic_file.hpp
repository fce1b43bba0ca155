// Result files replace their earlier version in one step: the content is
// written to a hidden file in the same folder and renamed over the target
// once complete. A full disk, a crash or Ctrl-C in the middle leaves the
// earlier file as it was and no partial file behind.
#pragma once

#include "vb/common.hpp"
#include "vb/context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace vb {
namespace atomic_detail {

// The path's bytes as the file system sees them. Only C code runs here, so a
// pending Ctrl-C cannot interrupt the clean-up that uses it.
inline std::string fs_bytes(const py::object &path) {
    PyObject *converted = nullptr;
    if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(converted);
    return std::string(PyBytes_AS_STRING(converted), PyBytes_GET_SIZE(converted));
}

[[noreturn]] inline void raise_errno(int error, const std::string &path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// ".<name>.<16 hex digits>.tmp" beside the target: hidden, so listings of
// artifact folders pass it by; the name is cut so the result fits NAME_MAX.
inline std::string temporary_name(const std::string &target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size()).substr(0, 64);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return folder + "." + name + "." + digits + ".tmp";
}

// Creates the temporary file with the mode a new file would get (0666 less
// the umask), or the earlier target's mode when there is one.
inline std::string create_temporary(const std::string &target) {
    for (;;) {
        std::string temporary = temporary_name(target);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) raise_errno(errno, temporary);
        struct stat earlier;
        if (::stat(target.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
            ::fchmod(fd, earlier.st_mode & 07777);
        ::close(fd);
        return temporary;
    }
}

}  // namespace atomic_detail

// Calls write(temporary_path) and renames the written file to `target`. On any
// failure, KeyboardInterrupt included, the temporary file is removed and the
// error propagates; the target is then untouched.
template <typename Write> void replace_atomically(const py::object &target, Write &&write) {
    const std::string destination = atomic_detail::fs_bytes(target);
    const std::string temporary = atomic_detail::create_temporary(destination);
    try {
        py::object path = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(temporary.data(), temporary.size()));
        if (!path) throw py::error_already_set();
        write(path);
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            atomic_detail::raise_errno(errno, destination);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// open(target, "wb").write(data), replacing the target in one step.
inline void write_bytes_atomically(const py::object &target, const py::object &data) {
    replace_atomically(target, [&](const py::object &path) {
        with_context(import_attr("builtins", "open")(path, "wb"),
                     [&](const py::object &file) { file.attr("write")(data); });
    });
}

}  // namespace vb
