// Images, hyperlinks and Vega charts as template values of the main
// template's format: Markdown text, or a docxtpl InlineImage or RichText sized
// and registered in the main Word template.
#include "areas.hpp"
#include "vb/paths.hpp"
#include "vb/docx_templates.hpp"
#include "images.hpp"
#include "vb/pytext.hpp"
#include "vb/context.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vb::utils {
namespace {

constexpr int kDefaultImageWidthMm = 180;
constexpr int kMaxImageHeightMm = 240;
constexpr int kDefaultCollectedWidthMm = 80;
// A chart whose placed size is not known (the SVG gave none) is exported at 300 ppi.
constexpr double kChartPpi = 300;
// A Markdown report shows a chart at its own size: twice its pixels are sharp on any screen.
constexpr double kMarkdownChartPpi = 2 * 72;

bool is_main_type(const py::object &config, const char *member) {
    py::object type = import_attr("velmo_brevant.base.enums", "OutputType").attr(member);
    py::object main_type = config.attr("main_template_type");
    return py::bool_(main_type.equal(type));
}

[[noreturn]] void unsupported_format() {
    raise(PyExc_ValueError, "template format type not supported");
}

py::object mm(const py::object &millimetres) {
    return import_attr("docx.shared", "Mm")(millimetres);
}

double as_double(const py::handle &number) {
    double value = PyFloat_AsDouble(number.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// The image as a Markdown report refers to it: from the image directory's
// own name on (the report lies beside that directory).
void require_text_path(const py::object &path) {
    if (!py::isinstance<py::str>(path))
        raise(PyExc_TypeError, "image path must be a str, not " +
                                   py::str(py::type::of(path).attr("__name__")).cast<std::string>());
}

py::object image_reference(const py::object &path) {
    require_text_path(path);
    std::size_t start = core::image_reference_start(to_u32(path));
    return path[py::slice(static_cast<py::ssize_t>(start), py::len(path), 1)];
}

bool is_image_file(const py::object &filename) {
    return py::bool_(filename.attr("endswith")(py::make_tuple(".png", ".jpg")));
}

py::object get_nested_dict(const py::object &nested_dict, const py::object &first_key,
                           const py::object &nested_key, const py::object &default_value) {
    return nested_dict.attr("get")(first_key, py::dict()).attr("get")(nested_key, default_value);
}

py::tuple actual_sizes(const py::object &tpl, const py::object &image_file,
                       const py::object &width, const py::object &height) {
    py::object emus_per_mm = import_attr("docx.shared", "Mm").attr("_EMUS_PER_MM");
    bool has_width = py::bool_(width), has_height = py::bool_(height);
    python_assert(has_width != has_height, "Specify either height or width");
    py::tuple added = loaded_docx(tpl).attr("_part").attr("get_or_add_image")(image_file);
    py::tuple scaled = added[1].attr("scaled_dimensions")(width, height);
    py::object new_width = scaled[0], new_height = scaled[1];
    return py::make_tuple(new_width / emus_per_mm, new_height / emus_per_mm);
}

py::tuple find_optimal_size(const py::object &new_width, const py::object &new_height,
                            const py::object &max_width, const py::object &max_height) {
    switch (core::page_fit(as_double(new_width), as_double(new_height), as_double(max_width),
                           as_double(max_height))) {
        case core::PageFit::keep_width:
            return py::make_tuple(mm(new_width), py::none());
        case core::PageFit::cap_width:
            return py::make_tuple(mm(max_width), py::none());
        case core::PageFit::cap_height:
            break;
    }
    return py::make_tuple(py::none(), mm(max_height));
}

// The size at which a Word report places an image width millimetres wide,
// fitted to the page: (Mm(width), None) or (None, Mm(height)); (None, None),
// its native size, for a width of None.
py::tuple placed_size(const py::object &tpl, const py::object &path, const py::object &width) {
    if (width.is_none()) return py::make_tuple(py::none(), py::none());
    // Only a number: Mm would repeat a text 36000 times (a TypeError instead).
    as_double(width);
    py::tuple actual = actual_sizes(tpl, path, mm(width), py::none());
    return find_optimal_size(actual[0], actual[1], py::int_(kDefaultImageWidthMm),
                             py::int_(kMaxImageHeightMm));
}

[[noreturn]] void missing_image(const py::object &path) {
    py::object error = import_attr("builtins", "FileNotFoundError")(
        py::int_(2), py::str("Image file not found: {}").format(path), path);
    PyErr_SetObject(PyExc_FileNotFoundError, error.ptr());
    throw py::error_already_set();
}

// A Markdown report refers to its images inside its image directory, which
// travels with it: an image from elsewhere is copied in under a fresh name.
py::object image_in_images_dir(const py::object &path, const py::object &config) {
    py::module_ os_path = py::module_::import("os.path");
    py::object images_dir = config.attr("images_dir");
    py::object real = os_path.attr("realpath");
    py::object folder = real(images_dir);
    py::object common = os_path.attr("commonpath")(py::make_tuple(real(path), folder));
    if (py::bool_(common.equal(folder))) return path;
    import_attr("os", "makedirs")(images_dir, "exist_ok"_a = true);
    py::object extension = os_path.attr("splitext")(path)[py::int_(1)];
    py::object name = get_unseen_key(import_attr("os", "listdir")(images_dir), py::str("image_"),
                                     extension);
    py::object copy = os_path.attr("join")(images_dir, name);
    import_attr("shutil", "copyfile")(path, copy);
    return copy;
}

py::object image_path_to_template_var(const py::object &given_path, const py::object &config,
                                      const py::object &width, const py::object &image_meta_data,
                                      const py::object &html) {
    py::object path = path_text(given_path);
    py::object value;
    const bool markdown = is_main_type(config, "MD");
    if (!markdown && !is_main_type(config, "DOC")) unsupported_format();
    // A path must name a file; Word images may also be given as open binary files.
    bool is_path = py::isinstance<py::str>(path) || py::isinstance(path, import_attr("os", "PathLike"));
    if (is_path && !py::bool_(import_attr("os.path", "isfile")(path))) missing_image(path);
    if (markdown) {
        require_text_path(path);
        value = image_reference(image_in_images_dir(path, config));
        if (py::bool_(html) && py::bool_(image_meta_data)) {
            py::object image_name = py::reinterpret_borrow<py::object>(*py::iter(image_meta_data));
            py::object align = get_nested_dict(image_meta_data, image_name, py::str("align"),
                                                py::str("left"));
            value = py::str("<img src='{}' width='{}' align='{}'/>").format(value, width, align);
        } else {
            value = py::str("![]({})").format(value);
        }
    } else {
        py::object tpl = config.attr("template");
        py::tuple size = placed_size(tpl, path, width);
        value = import_attr("docxtpl", "InlineImage")(tpl, path, "width"_a = size[0],
                                                      "height"_a = size[1]);
    }
    return encode_to_template(value, config, py::str("image"));
}

py::object url_to_template_var(const py::object &config, const py::object &url,
                               const py::object &text) {
    py::object value;
    if (is_main_type(config, "MD")) {
        value = py::str("[{}]({})").format(text, url);
    } else if (is_main_type(config, "DOC")) {
        py::object tpl = config.attr("template");
        value = import_attr("docxtpl", "RichText")("");
        py::object url_id =
            on_current_document(tpl, [&] { return tpl.attr("build_url_id")(url); });
        value.attr("add")(text, "url_id"_a = url_id, "underline"_a = true);
    } else {
        unsupported_format();
    }
    return encode_to_template(value, config, py::str("url"));
}

// Vega-Lite or Vega, by the "$schema" URL, else by the top-level keys that
// only Vega-Lite has.
bool is_vega_lite(const py::dict &spec) {
    py::object schema = spec.attr("get")("$schema");
    if (py::isinstance<py::str>(schema)) {
        if (schema.contains(py::str("vega-lite"))) return true;
        if (schema.contains(py::str("vega"))) return false;
    }
    for (const char *key : {"mark", "layer", "facet", "repeat", "concat", "hconcat", "vconcat"})
        if (spec.contains(key)) return true;
    return false;
}

// A chart is rendered once: exported as SVG, whose size tells the density
// (300 pixels per inch where a Word report places it, width_mm wide or native,
// fitted to the page; twice its own size in a Markdown report), then drawn
// from that SVG.
py::str chart_svg(const py::module_ &vl_convert, const py::dict &spec) {
    return vl_convert.attr(is_vega_lite(spec) ? "vegalite_to_svg" : "vega_to_svg")(spec);
}

double chart_density(const py::str &svg, double width_mm, bool markdown) {
    if (markdown) return kMarkdownChartPpi;
    if (auto size = core::svg_size(svg.cast<std::string>()))
        return core::chart_ppi(size->first, size->second, width_mm);
    return kChartPpi;
}

py::bytes chart_png(const py::str &svg, double ppi) {
    return py::module_::import("vl_convert").attr("svg_to_png")(svg, "ppi"_a = ppi);
}

// ---------------------------------------------------------------- chart data files

bool is_remote_url(const py::str &url) {
    return py::bool_(url.attr("lower")().attr("startswith")(py::make_tuple("http://", "https://", "data:")));
}

// A relative data file, found in the section's folder first, then in the
// working folder.
py::object data_file(const py::str &url, const py::object &data_dir) {
    py::module_ os_path = py::module_::import("os.path");
    py::list places;
    if (!data_dir.is_none()) places.append(os_path.attr("join")(data_dir, url));
    places.append(os_path.attr("abspath")(url));
    for (py::handle place : places)
        if (py::bool_(os_path.attr("isfile")(place))) return py::reinterpret_borrow<py::object>(place);
    py::str message = py::str("Chart data file not found: {} (looked for {})")
                          .format(url, py::str(", ").attr("join")(places));
    py::object error = import_attr("builtins", "FileNotFoundError")(py::int_(2), message, url);
    PyErr_SetObject(PyExc_FileNotFoundError, error.ptr());
    throw py::error_already_set();
}

// The format type of a data file: the one given, else its extension's.
py::str data_format_type(const py::dict &format, const py::str &url) {
    if (format.contains("type")) return py::str(format["type"]);
    py::str extension(import_attr("os.path", "splitext")(url)[py::int_(1)].attr("lower")());
    for (const char *type : {"csv", "tsv", "dsv", "topojson"})
        if (extension.equal(py::str(std::string(".") + type))) return py::str(type);
    return py::str("json");
}

// A data object reading a local file gets the file's text as its values,
// which the exporter parses by the format type.
void inline_data(const py::dict &data, const py::object &data_dir) {
    py::object url = data.attr("get")("url");
    if (!py::isinstance<py::str>(url) || is_remote_url(url)) return;
    py::object path = data_file(url, data_dir);
    py::dict format = py::isinstance<py::dict>(data.attr("get")("format"))
                          ? py::dict(import_attr("builtins", "dict")(data["format"]))
                          : py::dict();
    format["type"] = data_format_type(format, url);
    data["values"] = read_text_file(path);
    data["format"] = format;
    data.attr("pop")("url");
}

// Every "data" entry of the chart, at any depth (layers, facets,
// concatenations): an object in Vega-Lite, a list of objects in Vega.
void inline_chart_data(const py::handle &node, const py::object &data_dir) {
    if (py::isinstance<py::list>(node)) {
        for (py::handle item : node) inline_chart_data(item, data_dir);
        return;
    }
    if (!py::isinstance<py::dict>(node)) return;
    py::dict object = py::reinterpret_borrow<py::dict>(node);
    for (auto item : object) {
        if (py::str(item.first).equal(py::str("data"))) {
            if (py::isinstance<py::dict>(item.second)) inline_data(py::reinterpret_borrow<py::dict>(item.second), data_dir);
            if (py::isinstance<py::list>(item.second))
                for (py::handle entry : item.second)
                    if (py::isinstance<py::dict>(entry)) inline_data(py::reinterpret_borrow<py::dict>(entry), data_dir);
            continue;
        }
        inline_chart_data(item.second, data_dir);
    }
}

// Writes data to a file that must not exist yet; a failed write leaves no file.
void write_new_file(const py::object &path, const py::bytes &data) {
    py::object file = import_attr("builtins", "open")(path, "xb");
    try {
        file.attr("write")(data);
        file.attr("close")();
    } catch (py::error_already_set &) {
        file.attr("close")();
        import_attr("os", "remove")(path);
        throw;
    }
}

void remove_quietly(const py::object &path) {
    try {
        import_attr("os", "remove")(path);
    } catch (py::error_already_set &error) {
        if (!is_exception(error)) throw;
    }
}

// ---------------------------------------------------------------- charts drawn aside

// A chart whose PNG is being drawn into the file reserved for it (created
// empty, so that no other image takes its name). A Word image value waits
// unsized, with the width it asked for, until the file is drawn. Read and
// written only with the GIL held.
struct PendingChart {
    py::str svg;
    double ppi;
    py::object path;
    py::object image;  // the InlineImage to size, or None
    py::object width;  // millimetres, or None
    std::shared_ptr<py::error_already_set> error;
};

// The process that draws charts beside this one: the same interpreter,
// isolated (no site or start-up code may write to its answers) and given this
// process's module path as its arguments. It greets once it is ready, then
// reads (density, SVG) requests on its standard input and answers (status,
// PNG) on its standard output. Started at the first chart drawn aside, when
// this process runs in a Python interpreter of its own (not a frozen or
// embedding program); one that does not greet in time, or fails, is not asked
// again, and its charts are drawn here. A forked child starts a worker of its
// own.
const char *const kChartWorkerProgram = R"(
import sys
sys.path[:0] = sys.argv[1:]
import os, signal, struct
signal.signal(signal.SIGINT, signal.SIG_IGN)
answers = os.fdopen(os.dup(1), "wb")
os.dup2(2, 1)
import vl_convert
answers.write(b"velmo_brevant chart worker\n")
answers.flush()
requests = sys.stdin.buffer
while True:
    head = requests.read(16)
    if len(head) < 16:
        break
    ppi, size = struct.unpack("=dQ", head)
    svg = requests.read(size).decode("utf-8")
    try:
        png, status = vl_convert.svg_to_png(svg, ppi=ppi), 0
    except Exception as error:
        png, status = repr(error).encode("utf-8", "replace"), 1
    answers.write(struct.pack("=BQ", status, len(png)))
    answers.write(png)
    answers.flush()
)";

constexpr const char *kChartWorkerGreeting = "velmo_brevant chart worker\n";
constexpr double kChartWorkerStartSeconds = 30;

// sys.executable, when it names a Python interpreter that may be started with
// a program of this module's own.
py::object python_interpreter() {
    py::module_ sys = py::module_::import("sys");
    py::object executable = sys.attr("executable");
    if (!py::isinstance<py::str>(executable) || !py::bool_(executable) ||
        py::bool_(import_attr("builtins", "getattr")(sys, "frozen", false)))
        return py::none();
    py::str name(import_attr("os.path", "basename")(executable).attr("lower")());
    return name.contains(py::str("python")) ? executable : py::none();
}

// Whether the process greets as the chart worker within its start time.
bool greets(const py::object &process) {
    py::object select = import_attr("select", "select"), read = import_attr("os", "read");
    py::object clock = import_attr("time", "monotonic");
    const std::string greeting = kChartWorkerGreeting;
    const double deadline = clock().cast<double>() + kChartWorkerStartSeconds;
    py::object fd = process.attr("stdout").attr("fileno")();
    std::string heard;
    while (heard.size() < greeting.size()) {
        const double left = deadline - clock().cast<double>();
        if (left <= 0 || py::len(select(py::make_tuple(fd), py::tuple(), py::tuple(), left)[py::int_(0)]) == 0)
            return false;
        std::string chunk = py::bytes(read(fd, greeting.size() - heard.size()));
        if (chunk.empty()) return false;
        heard += chunk;
    }
    return heard == greeting;
}

class ChartWorker {
  public:
    // The chart as PNG data, drawn by the worker when it can; else here,
    // where a failure raises the exporter's own error.
    static py::bytes draw(const py::str &svg, double ppi) {
        ChartWorker &worker = instance();
        py::object lock = worker.lock_;
        std::optional<py::bytes> png;
        with_context(lock, [&](const py::object &) { png = worker.ask(svg, ppi); });
        return png ? *png : chart_png(svg, ppi);
    }

  private:
    static ChartWorker &instance() {
        // Never freed: the worker must outlive the interpreter's clean-up.
        static ChartWorker *worker = new ChartWorker();
        return *worker;
    }

    ChartWorker() : lock_(import_attr("threading", "Lock")()) {}

    std::optional<py::bytes> ask(const py::str &svg, double ppi) {
        if (!started_in_this_process() && !start()) return std::nullopt;
        try {
            py::bytes data = py::str(svg).attr("encode")("utf-8");
            py::object input = process_.attr("stdin"), output = process_.attr("stdout");
            input.attr("write")(import_attr("struct", "pack")("=dQ", ppi, py::len(data)));
            input.attr("write")(data);
            input.attr("flush")();
            py::tuple head = import_attr("struct", "unpack")("=BQ", read_exactly(output, 9));
            py::bytes answer = read_exactly(output, head[1].cast<std::size_t>());
            const int status = head[0].cast<int>();
            if (status == 0) return answer;
            if (status != 1) failed_ = true;
            return std::nullopt;  // drawn here again, for the exporter's own error
        } catch (py::error_already_set &error) {
            if (!is_exception(error)) throw;
            failed_ = true;
            return std::nullopt;
        }
    }

    static py::bytes read_exactly(const py::object &stream, std::size_t size) {
        py::bytes data = stream.attr("read")(size);
        if (static_cast<std::size_t>(py::len(data)) != size)
            raise(PyExc_EOFError, "the chart worker ended");
        return data;
    }

    bool started_in_this_process() {
        return !process_.is_none() && py::int_(import_attr("os", "getpid")()).equal(owner_pid_);
    }

    bool start() {
        if (failed_ && owner_pid_.equal(import_attr("os", "getpid")())) return false;
        failed_ = false;
        owner_pid_ = import_attr("os", "getpid")();
        process_ = py::none();
        py::object executable = python_interpreter();
        if (executable.is_none()) return !(failed_ = true);
        try {
            py::list command;
            for (const char *word : {"-I", "-S", "-c"}) command.append(word);
            command.insert(0, executable);
            command.append(kChartWorkerProgram);
            for (py::handle entry : py::module_::import("sys").attr("path"))
                if (py::isinstance<py::str>(entry) && py::len(entry) > 0)
                    command.append(import_attr("os.path", "abspath")(entry));
            py::module_ subprocess = py::module_::import("subprocess");
            process_ = subprocess.attr("Popen")(command, "stdin"_a = subprocess.attr("PIPE"),
                                                "stdout"_a = subprocess.attr("PIPE"),
                                                "stderr"_a = subprocess.attr("DEVNULL"));
            if (greets(process_)) return true;
        } catch (py::error_already_set &error) {
            if (!is_exception(error)) throw;
        }
        stop_silent_process();
        failed_ = true;
        return false;
    }

    void stop_silent_process() {
        if (process_.is_none()) return;
        try {
            process_.attr("kill")();
            process_.attr("wait")();
        } catch (py::error_already_set &error) {
            if (!is_exception(error)) throw;
        }
        process_ = py::none();
    }

    py::object lock_;
    py::object process_ = py::none();
    py::object owner_pid_ = py::none();
    bool failed_ = false;
};

void draw_pending_chart(PendingChart &chart) {
    try {
        py::bytes png = ChartWorker::draw(chart.svg, chart.ppi);
        with_context(import_attr("builtins", "open")(chart.path, "wb"),
                     [&](const py::object &file) { file.attr("write")(png); });
    } catch (py::error_already_set &error) {
        chart.error = std::make_shared<py::error_already_set>(std::move(error));
    }
}

// The charts of a section being rendered, drawn one after another by the
// chart worker for a thread of their own, which mostly waits for the worker
// without the GIL: the section renders and converts meanwhile. Every file is
// drawn and every image sized when the section's rendering ends.
class SectionCharts {
  public:
    SectionCharts() = default;
    SectionCharts(const SectionCharts &) = delete;
    SectionCharts &operator=(const SectionCharts &) = delete;

    ~SectionCharts() {
        leave();
        if (thread_.is_none()) return;
        // Only when the section's rendering was cut short inside exit().
        try {
            stop_thread();
        } catch (py::error_already_set &) {
        }
    }

    static SectionCharts *active() {
        std::vector<SectionCharts *> &stack = open_sections();
        return stack.empty() ? nullptr : stack.back();
    }

    void enter() { open_sections().push_back(this); }

    void add(PendingChart chart) {
        charts_->push_back(std::make_shared<PendingChart>(std::move(chart)));
        if (thread_.is_none()) start_thread();
        queue_.attr("put")(py::int_(charts_->size() - 1));
    }

    // Waits for every drawing; sizes the drawn Word images. A failed drawing
    // leaves no file; its error is raised unless the section failed already.
    void exit(bool section_failed) {
        leave();
        if (!thread_.is_none()) stop_thread();
        std::shared_ptr<py::error_already_set> first_error;
        for (const auto &chart : *charts_)
            if (chart->error) {
                remove_quietly(chart->path);
                if (!first_error) first_error = chart->error;
            }
        if (section_failed) return;
        if (first_error) throw *first_error;
        for (const auto &chart : *charts_) size_image(*chart);
    }

  private:
    using Charts = std::vector<std::shared_ptr<PendingChart>>;

    static std::vector<SectionCharts *> &open_sections() {
        static std::vector<SectionCharts *> sections;
        return sections;
    }

    void leave() {
        std::vector<SectionCharts *> &stack = open_sections();
        stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    }

    static void size_image(const PendingChart &chart) {
        if (chart.image.is_none()) return;
        py::tuple size = placed_size(chart.image.attr("tpl"), chart.path, chart.width);
        chart.image.attr("width") = size[0];
        chart.image.attr("height") = size[1];
    }

    // The thread shares the list of charts, not this object.
    void start_thread() {
        queue_ = import_attr("queue", "SimpleQueue")();
        std::shared_ptr<Charts> charts = charts_;
        py::cpp_function draw_all([charts](const py::object &queue) {
            for (py::object index = queue.attr("get")(); !index.is_none(); index = queue.attr("get")()) {
                std::shared_ptr<PendingChart> chart = (*charts)[index.cast<std::size_t>()];
                draw_pending_chart(*chart);
            }
        });
        thread_ = import_attr("threading", "Thread")("target"_a = draw_all,
                                                     "args"_a = py::make_tuple(queue_),
                                                     "name"_a = "velmo_brevant charts",
                                                     "daemon"_a = true);
        thread_.attr("start")();
    }

    void stop_thread() {
        queue_.attr("put")(py::none());
        thread_.attr("join")();
        thread_ = py::none();
    }

    std::shared_ptr<Charts> charts_ = std::make_shared<Charts>();
    py::object queue_ = py::none(), thread_ = py::none();
};

const char *const kSectionChartsDoc =
    "The charts of a section being rendered, as a context manager: while it is open (the "
    "innermost one, and DRAW_CHARTS_ASIDE is true), vega_to_template_var reserves the chart's "
    "file and returns its value at once, and the PNG is drawn on a thread of its own while "
    "the section converts. On leaving, every file is drawn and every Word image sized; a "
    "failed drawing leaves no file and raises its error.";

py::object vega_to_template_var(const py::object &config, const py::object &vega_chart,
                                const py::object &width, const py::object &data_dir) {
    py::module_ vl_convert = py::module_::import("vl_convert");
    py::object images_dir = config.attr("images_dir");
    py::object name = get_unseen_key(import_attr("os", "listdir")(images_dir), py::str("image_"),
                                     py::str(".png"));
    py::object image_path = import_attr("os.path", "join")(images_dir, name);
    py::object spec = import_attr("json", "loads")(vega_chart);
    if (!py::isinstance<py::dict>(spec))
        raise(PyExc_ValueError,
              "vega_chart must be the JSON text of an object (a Vega or Vega-Lite "
              "specification), not of a " +
                  py::str(py::type::of(spec).attr("__name__")).cast<std::string>());
    inline_chart_data(spec, data_dir);
    double width_mm = width.is_none() ? 0 : as_double(width);
    const bool markdown = is_main_type(config, "MD");
    py::str svg = chart_svg(vl_convert, spec);
    const double ppi = chart_density(svg, width_mm, markdown);
    SectionCharts *section = SectionCharts::active();
    if (section == nullptr || !py::bool_(utils_attr("DRAW_CHARTS_ASIDE"))) {
        write_new_file(image_path, chart_png(svg, ppi));
        return image_path_to_template_var(image_path, config, width, py::dict(), py::bool_(false));
    }
    write_new_file(image_path, py::bytes());
    if (markdown) {
        section->add({svg, ppi, image_path, py::none(), py::none(), nullptr});
        return image_path_to_template_var(image_path, config, width, py::dict(), py::bool_(false));
    }
    if (!is_main_type(config, "DOC")) unsupported_format();
    py::object image = import_attr("docxtpl", "InlineImage")(config.attr("template"), image_path);
    section->add({svg, ppi, image_path, image, width, nullptr});
    return encode_to_template(image, config, py::str("image"));
}

py::dict collect_images(const py::object &config, const py::object &default_width,
                        const py::object &width_map) {
    py::dict images;
    py::object images_dir = config.attr("images_dir");
    py::module_ os_path = py::module_::import("os.path");
    for (py::handle entry : import_attr("os", "listdir")(images_dir)) {
        py::object image = py::reinterpret_borrow<py::object>(entry);
        if (!is_image_file(image)) continue;
        py::object image_name = os_path.attr("splitext")(image)[py::int_(0)];
        py::object path = os_path.attr("join")(images_dir, image);
        py::object width = get_nested_dict(width_map, image_name, py::str("width"), default_width);
        py::object html = get_nested_dict(width_map, image_name, py::str("html"), py::bool_(false));
        py::dict meta;
        if (width_map.contains(image_name)) meta[image_name] = width_map[image_name];
        images[image_name] = image_path_to_template_var(path, config, width, meta, html);
    }
    return images;
}

void register_has_template(py::module_ &m) {
    PyClass has_template(m, "HasTemplate",
                         "Base class for objects that draw images on demand and need the main "
                         "Word template to do so: _template holds it (None until "
                         "set_template). Its initialiser calls the next one in the class "
                         "hierarchy, so it combines with other bases.");
    py::object type = has_template.type();
    has_template
        .init(
            [type](const py::object &self) {
                import_attr("builtins", "super")(type, self).attr("__init__")();
                self.attr("_template") = py::none();
            },
            "__init__(self)\n--\n\nCall the next initialiser, then set _template to None.")
        .method(
            "set_template",
            [](const py::object &self, const py::object &tpl) { self.attr("_template") = tpl; },
            py::arg("template"),
            "set_template(self, template)\n--\n\nStore template (the main DocxTemplate) in "
            "_template.");
}

}  // namespace

void register_images(py::module_ &m) {
    m.def("image_path_to_template_var", &image_path_to_template_var, py::arg("path"),
          py::arg("config"), py::arg("width") = kDefaultImageWidthMm,
          py::arg("image_meta_data") = py::dict(), py::arg("html") = false,
          "image_path_to_template_var(path, config, width=180, image_meta_data={}, "
          "html=False)\n--\n\n"
          "The image file path as a template value, through encode_to_template(type='image').\n\n"
          "Markdown report: '![](<ref>)', or with html and image_meta_data (a width map) "
          "\"<img src='<ref>' width='<width>' align='<align>'/>\" with the alignment of its "
          "first entry ('left' by default); <ref> is the path from the image directory's name "
          "on (the last folder whose name begins with 'images'), or the path itself without "
          "such a folder. Word report: a docxtpl InlineImage width millimetres wide, fitted "
          "to a 180 x 240 mm page, or at its native size when width is None. Other formats "
          "raise ValueError.\n\nA path that is not a file raises FileNotFoundError naming it. "
          "In a Markdown report an image outside config.images_dir is copied into it under a "
          "fresh name ('image_<32 hex digits>' and its extension), so the archive holds it.");
    m.def("actual_sizes", &actual_sizes, py::arg("template"), py::arg("image_file"),
          py::arg("width") = py::none(), py::arg("height") = py::none(),
          "actual_sizes(template, image_file, width=None, height=None)\n--\n\n"
          "(width, height) in millimetres (floats) of image_file scaled to the one python-docx "
          "length given, keeping its aspect ratio.\n\nThe image is added to the package of "
          "template's document. Giving both or neither length raises "
          "AssertionError('Specify either height or width').");
    m.def("find_optimal_size", &find_optimal_size, py::arg("new_width"), py::arg("new_height"),
          py::arg("max_width") = kDefaultImageWidthMm, py::arg("max_height") = kMaxImageHeightMm,
          "find_optimal_size(new_width, new_height, max_width=180, max_height=240)\n--\n\n"
          "The size at which an image of new_width x new_height millimetres fits the page, as "
          "(Mm(width), None) or (None, Mm(height)): the other side follows the aspect ratio. "
          "The width is capped at max_width, or the height at max_height when the capped "
          "width would still leave the image too high.");
    m.def("url_to_template_var", &url_to_template_var, py::arg("config"), py::arg("url"),
          py::arg("text") = "here",
          "url_to_template_var(config, url, text='here')\n--\n\n"
          "A hyperlink to url labelled text as a template value, through "
          "encode_to_template(type='url'): '[text](url)' in a Markdown report, an underlined "
          "docxtpl RichText link registered in config.template in a Word report. Other "
          "formats raise ValueError.");
    m.def("vega_to_template_var", &vega_to_template_var, py::arg("config"),
          py::arg("vega_chart"), py::arg("width") = kDefaultImageWidthMm,
          py::arg("data_dir") = py::none(),
          "vega_to_template_var(config, vega_chart, width=180, data_dir=None)\n--\n\n"
          "Save the chart whose Vega or Vega-Lite specification is the JSON text vega_chart "
          "as a new PNG file 'image_<32 hex digits>.png' in config.images_dir, and return "
          "image_path_to_template_var(<file>, config, width).\n\nThe grammar follows the "
          "'$schema' URL, else the top-level keys. Data read from a relative 'url' (Vega-Lite "
          "data, Vega data entries, at any depth) is read from data_dir, then the working "
          "folder, and inlined (JSON, CSV, TSV by format.type or extension); a missing file "
          "raises FileNotFoundError naming it; http(s) URLs stay as they are. The chart is "
          "rendered once, at 300 pixels per inch of the size a Word report places it at "
          "(width millimetres wide, or its own size when None, fitted to a 180 x 240 mm page), "
          "or at twice its own size for a Markdown report. Existing files are never "
          "overwritten. Needs the vl-convert-python package (ImportError at the call).\n\n"
          "While a section renders (render_template) and DRAW_CHARTS_ASIDE is true, the file is "
          "reserved at once and drawn while the section converts, by a helper Python process "
          "when one can be started (else in this process); the file is complete, and a Word "
          "image sized, when the section's rendering returns.");
    m.def("collect_images", &collect_images, py::arg("config"),
          py::arg("default_width") = kDefaultCollectedWidthMm, py::arg("width_map") = py::dict(),
          "collect_images(config, default_width=80, width_map={})\n--\n\n"
          "{image name: template value} for every .png and .jpg file of config.images_dir. "
          "width_map maps an image name to {'width', 'align', 'html'} settings; images "
          "without a width are default_width millimetres wide.");
    m.def("is_image_file", &is_image_file, py::arg("filename"),
          "is_image_file(filename)\n--\n\nTrue when filename ends with '.png' or '.jpg'.");
    m.def("get_nested_dict", &get_nested_dict, py::arg("nested_dict"), py::arg("first_key"),
          py::arg("nested_key"), py::arg("default_value"),
          "get_nested_dict(nested_dict, first_key, nested_key, default_value)\n--\n\n"
          "nested_dict.get(first_key, {}).get(nested_key, default_value).");
    register_has_template(m);
    m.attr("DRAW_CHARTS_ASIDE") = true;
    py::class_<SectionCharts>(m, "_SectionCharts", kSectionChartsDoc)
        .def(py::init<>())
        .def(
            "__enter__",
            [](const py::object &self) {
                self.cast<SectionCharts &>().enter();
                return self;
            },
            "Open: charts made now are drawn aside, into this section's charts.")
        .def(
            "__exit__",
            [](SectionCharts &self, const py::object &type, const py::object &, const py::object &) {
                self.exit(!type.is_none());
                return false;
            },
            "Wait for every drawing and size the Word images; a failed drawing raises its "
            "error unless the section failed already.");
}

}  // namespace vb::utils
