// The artifact archive: the report with its image and table files, built in
// memory and written beside the artifact directories or to standard output.
#include "areas.hpp"

#include "vb/atomic_file.hpp"
#include "vb/context.hpp"

#include <utility>

namespace vb::utils {
namespace {

// The directory's entries as glob("*") lists them (hidden names left out, in
// listing order), with the directory's own path taken literally: a folder
// named "runs [2024]" is not a pattern.
py::list directory_entries(const py::object &directory) {
    py::module_ glob = py::module_::import("glob");
    py::object pattern =
        import_attr("os.path", "join")(glob.attr("escape")(directory), py::str("*"));
    return glob.attr("glob")(pattern);
}

void log_missing(const py::object &logger, const py::handle &file) {
    logger.attr("error")(py::str(" {} file is expected but does not exist").format(file));
}

void log_skipped(const py::object &logger, const py::handle &file, const py::str &why) {
    logger.attr("warning")(
        py::str("{} is left out of the archive: {}; only regular files are archived.")
            .format(file, why));
}

// What an entry that is not a regular file or a directory is, for the warning.
py::str kind_of(const py::object &mode) {
    py::module_ stat = py::module_::import("stat");
    for (const auto &[test, kind] : {std::pair{"S_ISFIFO", "a named pipe"},
                                     std::pair{"S_ISCHR", "a character device"},
                                     std::pair{"S_ISBLK", "a block device"},
                                     std::pair{"S_ISSOCK", "a socket"},
                                     std::pair{"S_ISDIR", "a directory"}})
        if (py::bool_(stat.attr(test)(mode))) return py::str(kind);
    return py::str("not a regular file");
}

// The path to read `file` from: the file itself, or for a symbolic link its
// target when that lies inside the file's own folder; None (with a warning)
// for a link that leaves it.
py::object readable_source(const py::object &file, const py::object &logger) {
    py::module_ os_path = py::module_::import("os.path");
    py::object real_path = os_path.attr("realpath");
    py::object target = real_path(file);
    py::object folder = real_path(os_path.attr("dirname")(file));
    py::list both;
    both.append(target);
    both.append(folder);
    // Both paths come from realpath, so both are absolute and free of links, which commonpath
    // needs. The target is taken only when the folder is a prefix of it and it is not the folder
    // itself. For example, /runs/images/x linking to /runs/images/sub/y gives commonpath
    // /runs/images, so it is kept; linking to /runs/tables/y gives /runs, so it is skipped.
    if (os_path.attr("commonpath")(both).equal(folder) && !target.equal(folder)) return target;
    log_skipped(logger, file,
                py::str("it is a symbolic link to {}, outside {}").format(target, folder));
    return py::none();
}

// The entry's content goes through the descriptor opened here: checked as a
// regular file after opening, so nothing put in its place meanwhile (a named
// pipe, whose reading would wait for a writer forever) is ever read.
void add_regular_file(const py::object &zipfile, const py::object &arcname,
                      const py::object &source, const py::object &descriptor) {
    // The file object from os.fdopen takes over the descriptor, so the descriptor is closed
    // together with it and must not be closed again here.
    py::object opened = import_attr("os", "fdopen")(descriptor, "rb");
    with_context(opened, [&](const py::object &src) {
        // The member's name, date and mode come from a stat of the source path, while its bytes
        // come from the descriptor that was already checked. The archive's compression is copied
        // over because a fresh ZipInfo would otherwise carry its own compression setting into
        // ZipFile.open.
        py::object info = import_attr("zipfile", "ZipInfo").attr("from_file")(source, arcname);
        info.attr("compress_type") = zipfile.attr("compression");
        with_context(zipfile.attr("open")(info, "w"), [&](const py::object &dest) {
            // The copy runs in 8192-byte chunks, so a large image is never held whole in memory.
            import_attr("shutil", "copyfileobj")(src, dest, 1024 * 8);
        });
    });
}

void add_entry(const py::object &zipfile, const py::object &arcname, const py::object &file,
               const py::object &logger) {
    py::module_ os = py::module_::import("os");
    py::module_ stat = py::module_::import("stat");
    py::object status;
    try {
        // lstat looks at the entry itself, so a symbolic link is seen as a link rather than as its
        // target.
        status = os.attr("lstat")(file);
    } catch (py::error_already_set &error) {
        // Only a vanished or absent file becomes an error-level log entry; any other failure
        // propagates to the caller.
        if (!error.matches(PyExc_FileNotFoundError)) throw;
        return log_missing(logger, file);
    }
    const bool link = py::bool_(stat.attr("S_ISLNK")(status.attr("st_mode")));
    py::object source = link ? readable_source(file, logger) : file;
    // None means readable_source has already warned about a link leaving its folder.
    if (source.is_none()) return;
    py::object descriptor;
    try {
        // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. O_NOFOLLOW makes
        // the open fail if the final path component has become a link since it was checked.
        descriptor = os.attr("open")(source, os.attr("O_RDONLY") | os.attr("O_NONBLOCK") |
                                                 os.attr("O_NOFOLLOW"));
    } catch (py::error_already_set &error) {
        // The entry can disappear between the lstat and this open; that case is logged like a file
        // that was missing from the start.
        if (error.matches(PyExc_FileNotFoundError)) return log_missing(logger, file);
        // Any other OSError skips the entry with a warning; exceptions that are not OSErrors still
        // propagate.
        if (!error.matches(PyExc_OSError)) throw;
        return log_skipped(logger, file, py::str("it cannot be opened without following a link"));
    }
    // fstat examines what the descriptor actually opened, not what the path names now.
    py::object mode = os.attr("fstat")(descriptor).attr("st_mode");
    if (py::bool_(stat.attr("S_ISREG")(mode)))
        return add_regular_file(zipfile, arcname, source, descriptor);
    // Every branch that does not hand the descriptor to add_regular_file closes it here.
    os.attr("close")(descriptor);
    // A subfolder becomes a directory member without its contents.
    if (!link && py::bool_(stat.attr("S_ISDIR")(mode))) {
        // ZipFile.write of a directory adds only a directory member. It is written from the path,
        // and only for an entry that was not reached through a link.
        zipfile.attr("write")(file, arcname);
        return;
    }
    log_skipped(logger, file, py::str("it is {}").format(kind_of(mode)));
}

void write_to_zip(const py::object &zipfile, const py::object &dir_name,
                  const py::object &file_list, const py::object &logger) {
    py::object join = import_attr("os.path", "join");
    py::object get_file_name = utils_attr("get_file_name");
    for (const auto &item : file_list) {
        py::object file = py::reinterpret_borrow<py::object>(item);
        // Each member is named dir_name joined with get_file_name of the path, for example
        // "images/" followed by that name.
        add_entry(zipfile, join(dir_name, get_file_name(file)), file, logger);
    }
}

py::object get_zipped_data(const py::object &filename, const py::object &rendered_report,
                           const py::object &artifact_list, const py::object &logger) {
    py::object stream = import_attr("io", "BytesIO")();
    py::module_ os_path = py::module_::import("os.path");
    with_context(import_attr("zipfile", "ZipFile")(stream, "w"), [&](const py::object &archive) {
        // The report is written before any artifact, so it is always the archive's first member.
        archive.attr("writestr")(filename, rendered_report);
        for (const auto &item : artifact_list) {
            py::object group = py::reinterpret_borrow<py::object>(item);
            // An empty group comes from a folder with no entries. It adds nothing, and skipping it
            // also avoids indexing an empty list.
            if (!py::bool_(group)) continue;
            py::object first = group[py::int_(0)];
            // All paths in a group come from one directory listing, so the first path's folder
            // names the whole group. For example, /out/run/images/a.png gives dirname
            // /out/run/images and then basename images.
            write_to_zip(archive, os_path.attr("basename")(os_path.attr("dirname")(first)), group,
                         logger);
        }
    });
    // Writing leaves the stream positioned at its end; rewinding lets readers such as
    // remaining_bytes start at the archive's first byte.
    stream.attr("seek")(0);
    return stream;
}

// What zip_data.read() returns, without copying the archive when it is an
// in-memory stream: a view of its bytes from the current position, which is
// moved to the end as reading would.
py::object remaining_bytes(const py::object &zip_data) {
    // Streams that are not a BytesIO are read in the ordinary way.
    if (!py::isinstance(zip_data, import_attr("io", "BytesIO"))) return zip_data.attr("read")();
    py::object start = zip_data.attr("tell")();
    // The stream is moved to its end, as read() would leave it. With start at 0, the slice below
    // covers the whole archive. While the returned view is alive, the BytesIO cannot be resized.
    zip_data.attr("seek")(0, 2);
    return zip_data.attr("getbuffer")()[py::slice(start, py::none(), py::none())];
}

py::str final_zip_path(const py::object &report_path, const py::object &zip_data,
                       const py::object &config) {
    py::module_ os_path = py::module_::import("os.path");
    py::object name = py::str("{}.zip").format(utils_attr("get_file_name")(report_path, false));
    // The archive goes in the parent of images_dir. For example, images_dir /out/run/images puts
    // <name>.zip in /out/run.
    py::str zip_path = os_path.attr("join")(os_path.attr("dirname")(config.attr("images_dir")),
                                            name);
    write_bytes_atomically(zip_path, remaining_bytes(zip_data));
    return zip_path;
}

void copy_dir(const py::object &src, const py::object &dst) {
    py::object join = import_attr("os.path", "join");
    py::object copy = import_attr("shutil", "copy");
    // os.listdir, unlike the glob used for the archive, also returns hidden names. Each entry is
    // copied into dst under its own name.
    for (const auto &name : import_attr("os", "listdir")(src)) copy(join(src, name), dst);
}

}  // namespace

py::object create_artifact_zip(py::object rendered_report, const py::object &report_path,
                               const py::object &output_type, const py::object &using_tavrel,
                               const py::object &config, const py::object &logger,
                               const py::object &include_artifacts) {
    // The text streams are flushed before any archive bytes may go to the binary standard output
    // below.
    flush_text_streams();
    py::list artifact_list;
    // The images group is always listed first; the tables group follows only when
    // include_artifacts is true.
    artifact_list.append(directory_entries(config.attr("images_dir")));
    if (py::bool_(include_artifacts))
        artifact_list.append(directory_entries(config.attr("tables_dir")));
    const bool to_stdout = py::bool_(using_tavrel);
    // Writing to standard output has no report path, so the member gets the fixed name
    // report.<output_type>.
    py::object filename = to_stdout ? py::object(py::str("report.{}").format(output_type))
                                    : utils_attr("get_file_name")(report_path);
    if (output_type.equal(import_attr("velmo_brevant.base.enums", "OutputType").attr("DOC")))
        rendered_report = get_docx_file_stream(config);
    py::object zip_data = get_zipped_data(filename, rendered_report, artifact_list, logger);
    // A path is returned only when the archive is written to a file; the stdout branch returns
    // None.
    if (!to_stdout) return final_zip_path(report_path, zip_data, config);
    py::object standard_output = binary_stdout();
    // getvalue returns the whole buffer regardless of the stream's position.
    standard_output.attr("write")(zip_data.attr("getvalue")());
    standard_output.attr("flush")();
    return py::none();
}

void register_archives(py::module_ &m) {
    // Each docstring starts with "name(signature)\n--\n\n", the CPython convention from which the
    // function's __text_signature__ is read for help() and inspect.signature.
    m.def("create_artifact_zip", &create_artifact_zip, py::arg("rendered_report"),
          py::arg("report_path"), py::arg("output_type"), py::arg("using_tavrel"),
          py::arg("config"), py::arg("logger"), py::arg("include_artifacts") = false,
          "create_artifact_zip(rendered_report, report_path, output_type, using_tavrel, "
          "config, logger, include_artifacts=False)\n--\n\n"
          "Zip the report with the files of config.images_dir (and, with include_artifacts, "
          "of config.tables_dir) and return the archive's path.\n\n"
          "The report member comes first: the Markdown text rendered_report, or for a Word "
          "output_type the bytes of config.template. The archive <report name>.zip is written "
          "in the folder that holds config.images_dir, or, when using_tavrel is true (no "
          "output path), its bytes go to sys.stdout.buffer, the member is named "
          "report.<output_type>, and None is returned.");
    m.def("get_zipped_data", &get_zipped_data, py::arg("filename"), py::arg("rendered_report"),
          py::arg("artifact_list"), py::arg("logger"),
          "get_zipped_data(filename, rendered_report, artifact_list, logger)\n--\n\n"
          "An io.BytesIO at position 0 holding a zip archive (members stored): rendered_report "
          "as the member filename, then each non-empty group of artifact_list under the name of "
          "the folder of its first file.");
    m.def("write_to_zip", &write_to_zip, py::arg("zipfile"), py::arg("dir_name"),
          py::arg("file_list"), py::arg("logger"),
          "write_to_zip(zipfile, dir_name, file_list, logger)\n--\n\n"
          "Add each existing path of file_list to the open ZipFile as dir_name/<file name>; a "
          "missing one is logged at error level and skipped.\n\n"
          "Only regular files are archived (a folder becomes a directory member without its "
          "contents): a symbolic link is followed only to a file inside its own folder, and "
          "links leaving it, named pipes, devices and sockets are left out with a warning "
          "naming them.");
    m.def("final_zip_path", &final_zip_path, py::arg("report_path"), py::arg("zip_data"),
          py::arg("config"),
          "final_zip_path(report_path, zip_data, config)\n--\n\n"
          "Write what zip_data holds from its current position to <report name without "
          "extension>.zip in the folder that holds config.images_dir, and return that path.");
    m.def("copy_dir", &copy_dir, py::arg("src"), py::arg("dst"),
          "copy_dir(src, dst)\n--\n\n"
          "Copy every entry of the directory src (hidden ones included) into the directory "
          "dst with shutil.copy (contents and permission bits).");
}

}  // namespace vb::utils
