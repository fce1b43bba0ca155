// Saving the rendered report: the Word file, the artifact archive, the bytes on
// standard output, and the copy on HDFS.
#include "areas.hpp"
#include "vb/docx_templates.hpp"

#include "vb/atomic_file.hpp"

namespace vb::utils {

// Python buffers text in sys.stdout and sys.stderr, so both are flushed before raw bytes go out
// underneath them; a stream that is None is skipped.
void flush_text_streams() {
    py::module_ sys = py::module_::import("sys");
    for (const char *name : {"stdout", "stderr"}) {
        py::object stream = sys.attr(name);
        if (!stream.is_none()) stream.attr("flush")();
    }
}

// Text already printed comes before the report's bytes; going through
// sys.stdout lets callers that replace it still receive them.
py::object binary_stdout() {
    // The flush comes after the reservation and before the buffer is handed out, so any text
    // already written lands ahead of the report's bytes.
    reserve_stdout_for_report();
    flush_text_streams();
    return import_attr("sys", "stdout").attr("buffer");
}

py::bytes get_docx_file_stream(const py::object &config) {
    // save leaves the position at the end of what it wrote; without the seek(0), read would return
    // empty bytes.
    py::object stream = import_attr("io", "BytesIO")();
    config.attr("template").attr("save")(stream);
    stream.attr("seek")(0);
    return stream.attr("read")();
}

namespace {

bool is_markdown(const py::object &template_type) {
    // The comparison uses Python equality against OutputType.MD, so any value that compares equal
    // to it counts as Markdown.
    return template_type.equal(import_attr("velmo_brevant.base.enums", "OutputType").attr("MD"));
}

// str(value) as UTF-8; code points UTF-8 cannot hold (lone surrogates) are escaped.
std::string text_of(const py::handle &value) {
    // backslashreplace keeps encode from raising, so this can build error messages from any path
    // or value.
    return py::str(value).attr("encode")("utf-8", "backslashreplace").cast<std::string>();
}

// hadoop is a launcher: the copy may run in its grandchildren. The child gets
// a process group of its own, so that stopping it stops all of them.
void stop_process_group(const py::object &process) {
    py::module_ os = py::module_::import("os");
    try {
        // The child's pid doubles as its process group id because Popen ran it with
        // start_new_session=True. ProcessLookupError means the group is already gone and is
        // ignored. wait then reaps the child, and the pipe is closed.
        os.attr("killpg")(process.attr("pid"), import_attr("signal", "SIGKILL"));
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_ProcessLookupError)) throw;
    }
    process.attr("wait")();
    process.attr("stdout").attr("close")();
}

py::object hdfs_time_limit(const py::object &timeout) {
    // HDFS_PUT_TIMEOUT is read from the module on each call, so changing the attribute takes
    // effect. bool is refused even though it is an int. For example, None gives 600; True, 0, -5
    // and nan raise ValueError, since nan > 0 is false.
    py::object limit = timeout.is_none() ? utils_attr("HDFS_PUT_TIMEOUT") : timeout;
    const bool number = py::isinstance<py::int_>(limit) || py::isinstance<py::float_>(limit);
    // Compared in Python: an int too large for a double is still a valid limit.
    if (!number || py::isinstance<py::bool_>(limit) || !(limit > py::int_(0)))
        raise(PyExc_ValueError,
              py::str("The HDFS copy's time limit must be a positive number of seconds, not "
                      "{!r}.")
                  .format(limit));
    return limit;
}

// The local file is removed only once hadoop reports a successful copy, so a
// failed or stopped copy never loses the report.
void save_on_hdfs(const py::object &base_name, const py::object &config,
                  const py::object &logger, const py::object &timeout) {
    // The limit is checked first, so a bad timeout raises before hadoop starts or the local file
    // is touched.
    py::object limit = hdfs_time_limit(timeout);
    py::object local = base_name;
    py::object hdfs_path = config.attr("output_path");
    // Both names get the same .md to .zip change, so the local archive and the HDFS name agree.
    if (is_markdown(config.attr("main_template_type"))) {
        hdfs_path = md_suffix_to_zip(hdfs_path);
        local = md_suffix_to_zip(local);
    }
    logger.attr("info")(py::str("Trying to write to hdfs path {}").format(hdfs_path));
    py::list cmd;
    // The command runs as an argument list, without a shell. shlex.join needs str items, so each
    // word goes through str first. The joined string is used only in messages.
    for (const char *word : {"hadoop", "fs", "-put", "-f"}) cmd.append(word);
    cmd.append(local);
    cmd.append(hdfs_path);
    py::object as_text = import_attr("builtins", "map")(import_attr("builtins", "str"), cmd);
    std::string command = text_of(import_attr("shlex", "join")(as_text));
    const std::string kept = "; the local file " + text_of(local) + " was kept.";
    py::module_ subprocess = py::module_::import("subprocess");
    py::object process;
    try {
        // stdout is piped and decoded as text, with undecodable bytes replaced. stderr is not
        // piped, so hadoop writes its errors to this process's stderr. start_new_session lets
        // stop_process_group kill every descendant.
        process = subprocess.attr("Popen")(cmd, "stdout"_a = subprocess.attr("PIPE"),
                                           "universal_newlines"_a = true, "errors"_a = "replace",
                                           "start_new_session"_a = true);
    } catch (py::error_already_set &error) {
        // Only OSError, such as a missing hadoop or a denied execution, becomes a RuntimeError,
        // chained to the original. raise_from sets the Python error, and the throw carries it out.
        if (!error.matches(PyExc_OSError)) throw;
        py::raise_from(error, PyExc_RuntimeError,
                       ("Copy to HDFS failed: could not run '" + command + "': " +
                        text_of(error.value()) + kept)
                           .c_str());
        throw py::error_already_set();
    }
    py::object output;
    try {
        // communicate returns (stdout, stderr), and only stdout was piped. Any error here, not
        // just the timeout, stops the whole group before propagating, so no copy is left running.
        output = process.attr("communicate")("timeout"_a = limit)[py::int_(0)];
    } catch (py::error_already_set &error) {
        stop_process_group(process);
        if (!error.matches(subprocess.attr("TimeoutExpired"))) throw;
        py::raise_from(error, PyExc_RuntimeError,
                       ("Copy to HDFS failed: '" + command + "' did not finish within its time " +
                        "limit of " + text_of(limit) + " seconds and was stopped" + kept)
                           .c_str());
        throw py::error_already_set();
    }
    // Empty output is not logged.
    if (py::bool_(output)) logger.attr("info")(output);
    py::object status = process.attr("returncode");
    // A process killed by a signal gets a negative returncode, which also lands here. The local
    // file stays in place.
    if (!status.equal(py::int_(0)))
        raise(PyExc_RuntimeError,
              "Copy to HDFS failed: '" + command + "' exited with status " + text_of(status) + kept);
    // The local file is deleted only after a zero exit status.
    import_attr("os", "remove")(local);
}

// OutputRouter claims a generated report name by creating the file empty; a
// report that travels as its archive gives the claim up.
void release_claimed_name(const py::object &report_path) {
    // Only a str path naming an existing regular file of size zero is removed, so a non-empty file
    // at the configured path is never deleted.
    py::module_ os_path = py::module_::import("os.path");
    if (!py::isinstance<py::str>(report_path) || !py::bool_(os_path.attr("isfile")(report_path)))
        return;
    if (os_path.attr("getsize")(report_path).equal(py::int_(0)))
        import_attr("os", "remove")(report_path);
}

py::object save_rendered_template(const py::object &config, const py::object &rendered,
                                  const py::object &logger) {
    py::object output_path = config.attr("output_path");
    // HDFS is used only when an output path is configured, however use_hdfs is set.
    const bool hdfs = !output_path.is_none() && py::bool_(config.attr("use_hdfs"));
    py::object output_type = config.attr("main_template_type");
    const bool docx =
        output_type.equal(import_attr("velmo_brevant.base.enums", "OutputType").attr("DOC"));
    py::object include_artifacts = config.attr("export_artifacts");
    // With no output path, the report goes to standard output.
    const bool using_tavrel = output_path.is_none();

    // With HDFS the local copy is made in the working directory; the HDFS
    // destination stays the configured path.
    if (hdfs) output_path = import_attr("os.path", "basename")(output_path);
    if (docx) {
        // The tables, images, package check and core properties all come before any branch writes,
        // so a failed check leaves no partial file.
        utils_attr("render_images_and_tables")(config);
        // A package Word would refuse is an error before anything is written.
        py::object document = loaded_docx(config.attr("template"));
        utils_attr("check_docx_package")(document);
        stamp_core_properties(document, config);
    }
    if (docx && !py::bool_(include_artifacts) && using_tavrel) {
        // output_path becomes the binary stdout buffer, and that buffer object is returned. hdfs
        // is false on this branch because it needs an output path.
        output_path = binary_stdout();
        config.attr("template").attr("save")(output_path);
        output_path.attr("flush")();
    } else if (docx && !py::bool_(include_artifacts)) {
        // Built in memory, so the earlier report is replaced only by a complete one.
        write_bytes_atomically(output_path, get_docx_file_stream(config));
    } else {
        // The Markdown report and any report with artifacts go through the archive. Its path, or
        // None for standard output, replaces output_path.
        output_path = create_artifact_zip(rendered, output_path, output_type,
                                          py::bool_(using_tavrel), config, logger,
                                          include_artifacts);
        // The configured path, not the archive path, is passed, so an empty placeholder left under
        // the report's own name is removed.
        release_claimed_name(config.attr("output_path"));
    }
    // The local name (or archive path) is copied with the default time limit, then deleted
    // locally.
    if (hdfs) save_on_hdfs(output_path, config, logger, py::none());
    return output_path;
}

py::object get_full_report_path(const py::object &path, const py::object &config) {
    // With HDFS the local file has already been deleted after the copy, so there is no local path
    // to report.
    if (!py::bool_(path) || py::bool_(config.attr("use_hdfs"))) return py::none();
    py::module_ os_path = py::module_::import("os.path");
    // abspath joins the path onto the working directory and normalises it without resolving links,
    // e.g. 'out/r.docx' becomes '<cwd>/out/r.docx'.
    py::object full_path = os_path.attr("abspath")(path);
    if (!py::bool_(os_path.attr("exists")(full_path)))
        raise(PyExc_ValueError,
              py::str("Report failed to generate and was not found at '") + full_path + py::str("'."));
    return full_path;
}

}  // namespace

void register_saving(py::module_ &m) {
    m.def("save_rendered_template", &save_rendered_template, py::arg("config"),
          py::arg("rendered"), py::arg("logger"),
          "save_rendered_template(config, rendered, logger)\n--\n\n"
          "Write the rendered report and return where it went.\n\n"
          "A Word report without exported artifacts is saved by config.template at "
          "config.output_path (returned), or to sys.stdout.buffer (returned) when there is no "
          "output path. Otherwise (a Markdown report, whose text is rendered, or a Word report "
          "with artifacts) the report is zipped with its images (and, with artifacts, its "
          "tables) by create_artifact_zip, and the archive's path is returned, or None when it "
          "went to standard output. Word tables and images are put in place by "
          "render_images_and_tables first, and its core properties say what it is: author and "
          "last modified by 'velmo_brevant <version>', created and modified now, and the title "
          "when the main context has a text 'title'. With config.use_hdfs the file is written in the "
          "working directory, copied to config.output_path on HDFS and deleted locally.");
    m.def("get_full_report_path", &get_full_report_path, py::arg("path"), py::arg("config"),
          "get_full_report_path(path, config)\n--\n\n"
          "The absolute path (links not resolved) of the written report, or None when path is "
          "empty or config.use_hdfs is true.\n\nRaises ValueError when the file does not "
          "exist.");
    m.def("get_docx_file_stream", &get_docx_file_stream, py::arg("config"),
          "get_docx_file_stream(config)\n--\n\n"
          "The bytes of the Word file that config.template.save writes.");
    // save_on_hdfs reads this attribute at call time when timeout is None, so assigning a new
    // value changes later copies.
    m.attr("HDFS_PUT_TIMEOUT") = 600;
    m.def("save_on_hdfs", &save_on_hdfs, py::arg("base_name"), py::arg("config"),
          py::arg("logger"), py::arg("timeout") = py::none(),
          "save_on_hdfs(base_name, config, logger, timeout=None)\n--\n\n"
          "Copy the local file base_name to config.output_path on HDFS with "
          "'hadoop fs -put -f', then delete it locally.\n\n"
          "For a Markdown report a '.md' ending of either path becomes '.zip'. The command's "
          "output is logged at info level. The copy may take timeout seconds; None means "
          "HDFS_PUT_TIMEOUT (600 seconds unless a caller changes it; save_rendered_template "
          "uses it). A copy still running then is stopped, with every process it started. "
          "When hadoop cannot be started, exits with a non-zero status or is stopped, "
          "RuntimeError is raised and the local file is kept.");
}

}  // namespace vb::utils
