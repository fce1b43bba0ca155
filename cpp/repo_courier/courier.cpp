// Publishing a report file into a directory of a GitHub repository branch
// through PyGithub: the location checker, the access token and RepoCourier.
#include "areas.hpp"

#include "storage_url.hpp"
#include "vb/courier.hpp"
#include "vb/pyfunction.hpp"
#include "vb/pytext.hpp"

#include <string>
#include <vector>

namespace vb::repo_courier {
namespace {

// The module's defaults and URL pattern are read from this module's attributes at each call.
// Changing REQUEST_TIMEOUT there from Python changes later clients.
const char *const kModule = "velmo_brevant.utils.repo_courier";
// Shown in the checker's log line and in every bad-URL ValueError.
const char *const kUrlForm =
    "https://github.com/<organization or username>/<repo name>/tree/<branch name>/"
    "<directory name>";

py::object os_path(const char *name) { return import_attr("os.path", name); }

// get_git_personal_access_token() -------------------------------------------

py::object get_git_personal_access_token() {
    // When the credentials file is found its key is used, even if GITHUB_PAT is set. The
    // environment variable is read only when no file was found.
    py::object parser = courier::read_home_credentials(".git_brevant/credentials");
    py::object token = parser.is_none()
                           ? courier::environment_variable("GITHUB_PAT")
                           : parser.attr("get")("default", "git_personal_access_token");
    // No token from either source is logged and answered with None, not raised. The RepoCourier
    // init docstring allows a None token for anonymous access.
    if (token.is_none()) {
        courier::log_missing_key("GITHUB_PAT is missing in your environment.");
        return py::none();
    }
    return token;
}

// git_url_checker(output_path) ------------------------------------------------

py::tuple git_url_checker(const py::object &output_path) {
    // TypeError for anything but str or None. None returns courier::no_output_path() before the
    // pattern is touched.
    require_str_or_none(output_path, "git_url_checker", "output_path");
    if (output_path.is_none()) return courier::no_output_path();
    py::object match = import_attr(kModule, "GIT_URL_PATTERN").attr("match")(output_path);
    if (!match.is_none()) {
        default_logger().attr("info")(
            std::string("Given output_path is a git URL matches pattern") + std::string(17, ' ') +
            "'" + kUrlForm + "'");
        return py::make_tuple(true, output_path);
    }
    default_logger().attr("info")("Given output_path not a GIT URL. ");
    return py::make_tuple(false, output_path);
}

// URL cutting -------------------------------------------------------------------

[[noreturn]] void raise_bad_url(const py::str &git_url, const char *missing) {
    raise(PyExc_ValueError,
          py::str("The git URL {} names no {}: expected {}.").format(git_url, missing, kUrlForm));
}

py::str get_repo_name(const py::str &git_url) {
    // The URL is cut as UTF-32 text by core::repo_full_name; an empty result means the
    // owner/repository part is missing.
    std::optional<std::u32string> name = core::repo_full_name(to_u32(git_url));
    if (!name) raise_bad_url(git_url, "repository");
    return from_u32(*name);
}

py::str get_branch_name(const py::object &repo, const py::str &git_url) {
    std::vector<std::u32string> branches;
    // Every remote branch is listed first. Branch names may contain "/", so the text after /tree/
    // cannot simply be split; core::find_branch matches it against the real names.
    for (py::handle branch : repo.attr("get_branches")())
        branches.push_back(to_u32(branch.attr("name")));
    std::optional<std::u32string> text = core::branch_text(to_u32(git_url));
    // No /tree/ part gives ValueError. A /tree/ part that matches no remote branch gives KeyError
    // below.
    if (!text) raise_bad_url(git_url, "branch");
    std::optional<core::BranchMatch> match = core::find_branch(*text, branches);
    if (!match)
        raise(PyExc_KeyError,
              py::str("Could not find branch name specified by url in remote repo {}.")
                  .format(repo.attr("full_name")));
    // This one case prints to standard output rather than the logger.
    if (match->from_left) import_attr("builtins", "print")("found match");
    return from_u32(match->name);
}

py::str get_directory_name(const py::str &git_url, const py::str &branch_name) {
    const std::u32string url = to_u32(git_url);
    std::optional<std::u32string> directory = core::branch_directory(url, to_u32(branch_name));
    // When no directory is found, the two causes are told apart: no /tree/ at all, or a branch
    // name that does not directly follow it.
    if (directory) return from_u32(*directory);
    if (!core::branch_text(url)) raise_bad_url(git_url, "branch");
    raise(PyExc_ValueError, py::str("The branch {} does not follow /tree/ in the git URL {}.")
                                .format(branch_name, git_url));
}

// A directory listing, or the one entry that a path of a file gives.
py::list content_entries(const py::object &contents) {
    // PyGithub's get_contents gives a list for a directory and a single ContentFile for a file
    // path. Both become a list here.
    if (py::isinstance<py::list>(contents)) return contents;
    py::list entries;
    entries.append(contents);
    return entries;
}

py::list get_all_file_paths(const py::object &repo, const py::object &dir_name,
                            const py::object &branch_name) {
    py::object get_contents = repo.attr("get_contents");
    py::list work = content_entries(get_contents("path"_a = dir_name, "ref"_a = branch_name));
    py::list paths;
    // Breadth first: entries of a subdirectory join the end of the work list.
    for (size_t at = 0; at < py::len(work); ++at) {
        py::object entry = work[at];
        py::object path = entry.attr("path");
        // Only "dir" entries are expanded. Every other type is kept as a path.
        if (py::str(entry.attr("type")).equal(py::str("dir"))) {
            for (py::handle child : content_entries(get_contents(path, "ref"_a = branch_name)))
                work.append(child);
        } else {
            paths.append(path);
        }
    }
    return paths;
}

// RepoCourier ---------------------------------------------------------------------

void dynamic_imports(const py::object &self) {
    // The classes are stored under the names Python mangles __Github and __UnknownObjectException
    // to inside class RepoCourier, so the class's methods can reach them as self.__Github.
    auto load = [&self]() {
        py::object import_module = import_attr("importlib", "import_module");
        self.attr("_RepoCourier__Github") =
            import_module("github", "package"_a = "PyGithub").attr("Github");
        self.attr("_RepoCourier__UnknownObjectException") =
            import_module("github.GithubException", "package"_a = "PyGithub")
                .attr("UnknownObjectException");
    };
    try {
        load();
        return;
    } catch (py::error_already_set &error) {
        // Only a missing module leads to the install. Any other import failure propagates.
        if (!error.matches(PyExc_ModuleNotFoundError)) throw;
    }
    py::list arguments;
    arguments.append("install");
    arguments.append("PyGithub==1.55");
    // After pip installs the pinned version, the caches are invalidated and load runs once more.
    // Its errors then propagate.
    import_attr("pip", "main")(arguments);
    // The import system caches directory listings; the new package must be seen.
    import_attr("importlib", "invalidate_caches")();
    load();
}

[[noreturn]] void raise_bad_limit(const char *what, const char *expected,
                                  const py::object &value) {
    raise(PyExc_ValueError,
          py::str("The GitHub {} must be {}, not {!r}.").format(what, expected, value));
}

bool is_integer(const py::object &value) {
    // bool is a subclass of int, so it is excluded: True would otherwise pass as a timeout of 1.
    return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
}

// The seconds a caller gave, or the module's default; PyGithub takes whole
// seconds only.
py::object request_timeout(const py::object &given) {
    py::object value = given.is_none() ? import_attr(kModule, "REQUEST_TIMEOUT") : given;
    // 0, a negative number or 1.5 seconds is rejected. A None argument takes the module default,
    // which is checked the same way.
    if (!is_integer(value) || value < py::int_(1))
        raise_bad_limit("request timeout", "a whole number of seconds from 1 up", value);
    return value;
}

py::object request_retries(const py::object &given) {
    py::object value = given.is_none() ? import_attr(kModule, "REQUEST_RETRIES") : given;
    // Zero retries is allowed and means a single attempt per request.
    if (!is_integer(value) || value < py::int_(0))
        raise_bad_limit("number of retries", "a whole number from 0 up", value);
    return value;
}

// Every request is bounded: `timeout` seconds per attempt, `retries` more
// attempts after a lost connection, a timeout or a server error, with short
// pauses between them. A server's Retry-After is not waited for, and rate
// limits are not slept out: either could stall a push for an hour.
py::object retry_policy(const py::object &retries) {
    py::list server_errors;
    for (int status : {500, 502, 503, 504}) server_errors.append(status);
    // total counts connection errors, read timeouts and the listed statuses together. With
    // raise_on_status false, the last 5xx response is returned once retries run out, so PyGithub
    // raises its own error rather than urllib3's MaxRetryError.
    return import_attr("urllib3.util.retry", "Retry")(
        "total"_a = retries, "backoff_factor"_a = 0.5, "status_forcelist"_a = server_errors,
        "raise_on_status"_a = false, "respect_retry_after_header"_a = false);
}

void init(const py::object &self, const py::object &personal_access_token,
          const py::object &timeout, const py::object &retries) {
    // Both limits are checked before anything is stored or imported, so a bad value leaves no
    // half-built client. Defaults give 60 seconds × (2 retries + 1) = 180 seconds, the "about 3
    // minutes" of the docstring.
    py::object seconds = request_timeout(timeout);
    py::object attempts = request_retries(retries);
    self.attr("_personal_access_token") = personal_access_token;
    // Called through the attribute, so a subclass's __dynamic_imports is the one used.
    self.attr("_RepoCourier__dynamic_imports")();
    self.attr("github") = self.attr("_RepoCourier__Github")(
        self.attr("_personal_access_token"), "timeout"_a = seconds,
        "retry"_a = retry_policy(attempts));
}

py::object get_git_repo(const py::object &self, const py::object &git_url) {
    py::object full_name = self.attr("get_repo_name")(git_url);
    try {
        return self.attr("github").attr("get_repo")(full_name);
    } catch (py::error_already_set &error) {
        // Only PyGithub's UnknownObjectException becomes the False result. Authentication, network
        // and other errors propagate.
        if (!error.matches(self.attr("_RepoCourier__UnknownObjectException"))) throw;
        default_logger().attr("error")(
            py::str("Repository {} does not exists \\\n{}or not accessible using given personal "
                    "access token.")
                .format(full_name, std::string(16, ' ')));
        // False rather than None, which check_storage_access tests for truth.
        return py::bool_(false);
    }
}

py::bytes read_bytes(const py::object &path) {
    py::object file = import_attr("builtins", "open")(path, "rb");
    py::object content;
    // The file is closed on both paths before the bytes are returned or the error rethrown.
    try {
        content = file.attr("read")();
    } catch (py::error_already_set &) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return content;
}

void write_file(const py::object &repo, const py::object &target, const py::object &branch,
                const py::bytes &content, bool exists) {
    // The caller decides create versus update from the listing taken just before.
    if (!exists) {
        repo.attr("create_file")("path"_a = target, "message"_a = py::str("Adding ") + target,
                                 "content"_a = content, "branch"_a = branch);
        return;
    }
    // update_file needs the current blob sha of the target, so it is fetched right before the
    // update.
    py::object existing = repo.attr("get_contents")("path"_a = target, "ref"_a = branch);
    repo.attr("update_file")("path"_a = target, "message"_a = py::str("Updating ") + target,
                             "content"_a = content, "sha"_a = existing.attr("sha"),
                             "branch"_a = branch);
}

// Git's name of a file's content: sha1 of "blob <size>\0" and the bytes.
py::object blob_sha(const py::bytes &content) {
    // For content b"abc" the hashed bytes are "blob 3", a NUL, then "abc". The NUL is appended as
    // a char and py::bytes keeps the string's full length, so it stays in the hash. This is the
    // sha that get_contents reports for a file.
    std::string header = "blob " + std::to_string(py::len(content));
    header.push_back('\0');
    return import_attr("hashlib", "sha1")(py::bytes(header) + content).attr("hexdigest")();
}

// A write whose answer was lost may have been committed: its retry then finds
// a different file than it expected and fails. Whether the branch now holds
// exactly these bytes decides; a failure to look counts as no.
bool holds_content(const py::object &repo, const py::object &target, const py::object &branch,
                   const py::bytes &content) {
    try {
        py::object entry = repo.attr("get_contents")("path"_a = target, "ref"_a = branch);
        // A list means the target path is a directory now, which never holds these bytes.
        if (py::isinstance<py::list>(entry)) return false;
        py::object sha = entry.attr("sha");
        return sha.equal(blob_sha(content));
    } catch (py::error_already_set &error) {
        // Only errors is_exception accepts count as "no". Others still propagate from inside the
        // outer handler.
        if (!is_exception(error)) throw;
        return false;
    }
}

// A generated report name ("Experiment_Report_<UTC time>", maybe "-<n>").
bool is_generated_name(const py::object &file_name) {
    // Matches a stamp of a four-digit group and five two-digit groups joined by "-", an optional
    // "-<n>", and a .docx, .md or .zip extension, all of it with nothing before or after.
    return !import_attr("re", "fullmatch")(
                R"(Experiment_Report_\d{4}(-\d\d){5}(-\d+)?\.(docx|md|zip))", file_name)
                .is_none();
}

// A generated name that another report already took in the directory gets
// the next free "-<n>": reports never overwrite each other. A name the caller
// chose updates its file, as a push always has.
py::object free_name(const py::object &directory, const py::object &file_name, const py::object &paths) {
    // Only a generated name already present in the listing is changed; a free or caller-chosen
    // name is returned as is.
    if (!is_generated_name(file_name) || !paths.contains(os_path("join")(directory, file_name))) return file_name;
    py::tuple parts = os_path("splitext")(file_name);
    // The stem drops any "-<n>", so numbering always restarts at 2. If "<stem>-2.md" is taken, the
    // loop tries "<stem>-2.md", finds it taken, then returns "<stem>-3.md" when that is free.
    py::object stem = import_attr("re", "match")(R"(Experiment_Report_\d{4}(-\d\d){5})", parts[0]).attr("group")(0);
    for (int number = 2;; ++number) {
        py::object name = py::str("{}-{}{}").format(stem, number, parts[1]);
        if (!paths.contains(os_path("join")(directory, name))) return name;
    }
}

py::object push_file(const py::object &self, const py::object &file_path,
                     const py::object &git_url) {
    py::object file_name = os_path("basename")(file_path);
    // Repo, branch and directory are looked up through self, so overrides apply. Their errors
    // propagate because these calls come before the try.
    py::object repo = self.attr("get_git_repo")(git_url);
    py::object branch = self.attr("get_branch_name")(repo, git_url);
    py::object directory = self.attr("get_directory_name")(git_url, branch);
    // Failures from here on are logged and answered with None; the local file
    // stays, so nothing is lost.
    try {
        // The identity is taken before reading and handed to courier::remove_uploaded after a
        // successful write.
        const py::tuple uploaded = courier::file_identity(file_path);
        py::bytes content = read_bytes(file_path);
        // One listing serves both the free-name choice and the create-or-update decision for the
        // target.
        py::object paths = self.attr("get_all_file_paths")(repo, directory, branch);
        file_name = free_name(directory, file_name, paths);
        py::object target = os_path("join")(directory, file_name);
        try {
            write_file(repo, target, branch, content, paths.contains(target));
        } catch (py::error_already_set &error) {
            // A failed write is forgiven only when the branch already holds exactly these bytes.
            // Otherwise it goes to the outer handler, which logs it and returns None.
            if (!is_exception(error) || !holds_content(repo, target, branch, content)) throw;
            default_logger().attr("info")(
                py::str("{} on {} already holds the uploaded content: the write was committed "
                        "though its answer was lost ({}).")
                    .format(target, branch, error.value()));
        }
        default_logger().attr("info")("Upload to Github Successful!!!");
        courier::remove_uploaded(file_path, uploaded);
        // When the URL itself names the report file, delivered_name forms the answer. Otherwise
        // the file name, renumbered if needed, is joined onto git_url.
        if (core::names_report_file(to_u32(git_url))) return delivered_name(git_url, file_path);
        return os_path("join")(git_url, file_name);
    } catch (py::error_already_set &error) {
        // Errors that is_exception rejects propagate. Every other failure after the lookups
        // becomes a logged None, and the local file is not removed.
        if (!is_exception(error)) throw;
        default_logger().attr("error")(py::str(error.value()));
        return py::none();
    }
}

void check_storage_access(const py::object &self, const py::object &storage_output_path) {
    // Relies on get_git_repo answering False for a repository that is missing or hidden from the
    // token.
    if (!py::bool_(self.attr("get_git_repo")(storage_output_path)))
        courier::raise_inaccessible("git repo", storage_output_path);
}

void push(const py::object &self, const py::object &report_path,
          const py::object &remote_output_path) {
    // push_file answers None for a logged upload failure; push turns that into
    // courier::raise_push_failed.
    if (self.attr("push_file")(report_path, remote_output_path).is_none())
        courier::raise_push_failed(report_path, remote_output_path);
}

}  // namespace

void register_courier(py::module_ &m) {
    // Defaults that request_timeout and request_retries read from the module whenever a client is
    // made without explicit limits.
    m.attr("REQUEST_TIMEOUT") = 60;
    m.attr("REQUEST_RETRIES") = 2;
    m.attr("GIT_URL_PATTERN") =
        import_attr("re", "compile")(R"(http(s)?:\/{2}github.com\/[a-z|A-Z|0-9|\-|\_|\/]*)");

    m.def("get_git_personal_access_token", &get_git_personal_access_token,
          "get_git_personal_access_token()\n--\n\n"
          "The GitHub personal access token: the key git_personal_access_token of the section "
          "[default] of ~/.git_brevant/credentials when that file exists, else the environment "
          "variable GITHUB_PAT.\n\nNone, with the missing key logged at error level, when neither "
          "holds one.");
    py::dict annotations;
    annotations["output_path"] = import_attr("builtins", "str");
    annotations["return"] = import_attr("builtins", "tuple");
    annotated_function(
        m, "git_url_checker",
        py::cpp_function(
            &git_url_checker, py::name("git_url_checker"), py::arg("output_path"),
            "git_url_checker(output_path)\n--\n\n"
            "(True, output_path) when output_path begins with http(s)://github.com/, else "
            "(False, output_path); (None, None), with a warning, for None.\n\nThe accepted form "
            "is https://github.com/<organization or username>/<repo name>/tree/<branch name>/"
            "<directory name or a path ending in a .docx or .md file>.\n\nTypeError unless "
            "output_path is str or None."),
        annotations);

    // The method name "_RepoCourier__dynamic_imports" is the mangled form of __dynamic_imports,
    // the attribute init calls.
    vb::PyClass(m, "RepoCourier",
                "Publishes report files into a directory of a branch of a GitHub repository.\n\n"
                "The client (attribute github) is PyGithub's Github made from the personal access "
                "token; PyGithub is installed at run time when it is missing.")
        .init(&init, py::arg("personal_access_token"), py::arg("timeout") = py::none(),
              py::arg("retries") = py::none(),
              "__init__(self, personal_access_token, timeout=None, retries=None)\n--\n\n"
              "Import PyGithub and create the client from the token (a str, or None for "
              "anonymous access).\n\nEach request may take timeout seconds (whole seconds) "
              "and is tried again up to retries times after a timeout, a lost connection or a "
              "server error (5xx); "
              "None takes the module's REQUEST_TIMEOUT (60) and REQUEST_RETRIES (2), so a "
              "server that never answers fails a push in about 3 minutes.")
        .method("_RepoCourier__dynamic_imports", &dynamic_imports,
                "__dynamic_imports(self)\n--\n\n"
                "Store PyGithub's Github and UnknownObjectException classes, installing "
                "PyGithub==1.55 with pip when it is missing.")
        .method("push_file", &push_file, py::arg("file_path"), py::arg("git_url"),
                "push_file(self, file_path, git_url)\n--\n\n"
                "Create or update the file named like file_path in the branch directory that "
                "git_url names, with the commit message 'Adding <path>' or 'Updating <path>', "
                "then delete the local file.\n\nReturns the pushed file's URL (a .md ending reads .zip when the file is the "
                "archive), or None when the "
                "upload failed (the error is logged and the local file kept). Errors in finding "
                "the repository, branch or directory propagate.")
        .method("get_git_repo", &get_git_repo, py::arg("git_url"),
                "get_git_repo(self, git_url)\n--\n\n"
                "The repository that git_url names, or False (with an error logged) when it "
                "does not exist or the token cannot see it.")
        .static_method("get_all_file_paths", &get_all_file_paths, py::arg("repo"),
                       py::arg("dir_name"), py::arg("branch_name"),
                       "get_all_file_paths(repo, dir_name, branch_name)\n--\n\n"
                       "Paths from the repository root of every file below dir_name on the "
                       "branch, at any depth, breadth first.")
        .static_method("get_directory_name", &get_directory_name, py::arg("git_url"),
                       py::arg("branch_name"),
                       "get_directory_name(git_url, branch_name)\n--\n\n"
                       "The directory inside the branch: the text after /tree/<branch_name>/, "
                       "without a final .docx or .md file name and without trailing '/'; '' for "
                       "the top of the branch.\n\nValueError when git_url has no /tree/ or the "
                       "branch does not follow it.")
        .static_method("get_repo_name", &get_repo_name, py::arg("git_url"),
                       "get_repo_name(git_url)\n--\n\n"
                       "'<organization or username>/<repo name>' of git_url (ValueError when "
                       "it has no such part).")
        .static_method("get_branch_name", &get_branch_name, py::arg("repo"), py::arg("git_url"),
                       "get_branch_name(repo, git_url)\n--\n\n"
                       "The branch of repo that the text after /tree/ in git_url names: its "
                       "longest prefix that is a branch, else its longest suffix that is "
                       "one.\n\nKeyError when no branch matches; ValueError when git_url has no "
                       "/tree/.")
        .method("check_storage_access", &check_storage_access, py::arg("storage_output_path"),
                "check_storage_access(self, storage_output_path)\n--\n\n"
                "ValueError unless the repository of storage_output_path can be reached.")
        .method("push", &push, py::arg("report_path"), py::arg("remote_output_path"),
                "push(self, report_path, remote_output_path)\n--\n\n"
                "Upload report_path with push_file and delete it.\n\nRuntimeError naming the "
                "destination when the upload failed; the local file is then kept.");
}

}  // namespace vb::repo_courier
