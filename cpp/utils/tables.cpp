// Data frames as Markdown pipe tables and Word table values, their float
// formatting and CSV artifacts, splitting wide frames and reading Word table
// values back. The pipe layout, the cell conversions and the float patterns
// run natively for the frames a report shows; anything else takes the
// library calls the native code replaces.
#include "areas.hpp"
#include "vb/pyops.hpp"

#include "frame_columns.hpp"
#include "number_text.hpp"
#include "pipe_table.hpp"
#include "vb/atomic_file.hpp"
#include "vb/context.hpp"
#include "vb/gc_pause.hpp"
#include "vb/pytext.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vb::utils {
namespace {

constexpr int kWordDecimals = 4;
constexpr int kMarkdownFloatDecimals = 3;
// The tabulate release whose pipe layout the native writer reproduces; under
// any other the tables are tabulate's own.
constexpr const char *kTabulateRelease = "0.10.0";

bool python_equals(const py::handle &a, const py::handle &b) {
    return py::bool_(
        py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ)));
}

// Calls `call` and tells whether it raised one of the given error types (the
// error is then dropped); other errors propagate.
template <typename F>
bool raises(F &&call, std::initializer_list<PyObject *> types) {
    try {
        call();
        return false;
    } catch (py::error_already_set &error) {
        for (PyObject *type : types)
            if (error.matches(type)) return true;
        throw;
    }
}

std::size_t row_count(const py::object &df) { return py::len(df.attr("index")); }
std::size_t column_count(const py::object &df) { return py::len(df.attr("columns")); }

// The frame's columns as Series, in order (labels may repeat).
std::vector<py::object> frame_series(const py::object &df) {
    std::vector<py::object> series;
    for (py::handle item : df.attr("items")()) series.push_back(item[py::int_(1)]);
    return series;
}

py::object column_at(const py::object &df, std::size_t position) {
    return df.attr("iloc")[py::make_tuple(py::slice(), position)];
}

bool is_frame(const py::object &df) {
    return py::isinstance(df, FrameKinds::get().data_frame);
}

// An empty slice of the frame relabelled by position (labels may repeat),
// to ask pandas about the columns' kinds.
py::object empty_probe(const py::object &df) {
    py::object positions = import_attr("builtins", "range")(column_count(df));
    return df.attr("iloc")[py::slice(0, 0, 1)].attr("set_axis")(positions, "axis"_a = 1);
}

// Positions of the columns select_dtypes(include="int") picks, asked of the
// frame's empty probe.
std::vector<bool> integer_typed_probe(const py::object &probe) {
    std::vector<bool> selected(column_count(probe), false);
    py::object picked = probe.attr("select_dtypes")("include"_a = "int").attr("columns");
    for (py::handle position : picked) selected[position.cast<std::size_t>()] = true;
    return selected;
}

std::vector<bool> integer_typed(const py::object &df) {
    return integer_typed_probe(empty_probe(df));
}

// "{:,}" applied to every cell of the integer-typed columns of `frame`, in
// place (`frame` is the caller's own copy).
void group_integer_columns(py::object &frame) {
    const std::vector<bool> selected = integer_typed(frame);
    py::object group = py::str("{:,}").attr("format");
    for (std::size_t position = 0; position < selected.size(); ++position)
        if (selected[position])
            frame.attr("isetitem")(position, column_at(frame, position).attr("map")(group));
}

// A frame as the table writers see it: the caller's frame, or one whose
// columns a float pattern formatted. The texts formatted natively stay
// lists until a pandas frame is asked for (another layout, a CSV artifact).
class FormattedFrame {
  public:
    explicit FormattedFrame(py::object df)
        : base_(std::move(df)), texts_(column_count(base_)), formatted_(texts_.size(), false) {}

    // `base`: the frame with the columns pandas formatted; `texts`: the
    // columns formatted natively; `formatted`: both kinds.
    FormattedFrame(py::object base, std::vector<std::optional<py::list>> texts,
                   std::vector<bool> formatted)
        : base_(std::move(base)), texts_(std::move(texts)), formatted_(std::move(formatted)) {}

    const py::object &base() const { return base_; }
    const std::vector<bool> &formatted() const { return formatted_; }
    const std::optional<py::list> &texts(std::size_t position) const { return texts_[position]; }

    // The frame with every formatted column in place.
    const py::object &whole() const {
        if (whole_) return *whole_;
        bool native = false;
        for (const auto &texts : texts_) native = native || texts.has_value();
        if (!native) return base_;
        py::object frame = base_.attr("copy")();
        py::object index = frame.attr("index");
        for (std::size_t position = 0; position < texts_.size(); ++position)
            if (texts_[position])
                frame.attr("isetitem")(position, import_attr("pandas", "Series")(
                                                     *texts_[position], "index"_a = index));
        whole_ = frame;
        return *whole_;
    }

  private:
    py::object base_;
    std::vector<std::optional<py::list>> texts_;
    std::vector<bool> formatted_;
    mutable std::optional<py::object> whole_;
};

// ---------------------------------------------------------------- Markdown

// int() and float() turn Unicode digits and spaces into ASCII and refuse
// text with any other character beyond ASCII.
bool beyond_numbers(const std::u32string &text) {
    for (char32_t c : text) {
        const auto code = static_cast<Py_UCS4>(c);
        if (c >= 0x80 && !Py_UNICODE_ISSPACE(code) && Py_UNICODE_TODECIMAL(code) < 0) return true;
    }
    return false;
}

class PythonNumbers : public core::NumberReader {
  public:
    core::TextNumber read(const std::u32string &text) const override {
        if (beyond_numbers(text)) return core::TextNumber{};
        py::str value = from_u32(text);
        core::TextNumber number;
        number.is_int = !raises([&] { import_attr("builtins", "int")(value); },
                                {PyExc_ValueError, PyExc_TypeError});
        py::object parsed;
        number.is_float = !raises([&] { parsed = import_attr("builtins", "float")(value); },
                                  {PyExc_ValueError, PyExc_TypeError});
        if (number.is_float) {
            number.value = parsed.cast<double>();
            py::tuple special = py::make_tuple("inf", "-inf", "nan");
            number.is_number =
                std::isfinite(number.value) || special.contains(value.attr("lower")());
        }
        return number;
    }
};

// Display widths as the wcswidth function of tabulate's wcwidth module gives
// them. Text whose characters each take one or two columns on their own is
// as wide as their sum (each character measured once); text with zero-width,
// joining, modifier or regional-indicator characters, whose widths depend on
// their neighbours, is measured whole.
class WcswidthWidths : public core::WidthReader {
  public:
    explicit WcswidthWidths(const py::object &wcwidth) : wcswidth_(wcwidth.attr("wcswidth")) {}

    std::size_t width(const std::u32string &text) const override {
        std::size_t total = 0;
        for (char32_t c : text) {
            const int columns = character_width(c);
            if (columns < 1 || depends_on_neighbours(c)) return measured(text);
            total += static_cast<std::size_t>(columns);
        }
        return total;
    }

  private:
    static bool depends_on_neighbours(char32_t c) {
        const bool regional_indicator = c >= 0x1F1E6 && c <= 0x1F1FF;
        const bool skin_tone = c >= 0x1F3FB && c <= 0x1F3FF;
        return regional_indicator || skin_tone;
    }

    int character_width(char32_t c) const {
        if (c < kPlaneSize) {
            if (plane_.empty()) plane_.assign(kPlaneSize, kUnknown);
            if (plane_[c] == kUnknown) plane_[c] = static_cast<signed char>(measured_character(c));
            return plane_[c];
        }
        auto known = beyond_plane_.find(c);
        if (known != beyond_plane_.end()) return known->second;
        return beyond_plane_.emplace(c, measured_character(c)).first->second;
    }

    // wcswidth gives a character -1, 0, 1 or 2 columns.
    int measured_character(char32_t c) const {
        const int columns = wcswidth_(from_u32(std::u32string(1, c))).cast<int>();
        return columns < -1 || columns > 2 ? -1 : columns;
    }

    std::size_t measured(const std::u32string &text) const {
        const long long columns = wcswidth_(from_u32(text)).cast<long long>();
        if (columns < 0) throw core::UnsupportedTable{};
        return static_cast<std::size_t>(columns);
    }

    static constexpr char32_t kPlaneSize = 0x10000;
    static constexpr signed char kUnknown = -2;
    py::object wcswidth_;
    mutable std::vector<signed char> plane_;  // the basic plane's widths, kUnknown until asked
    mutable std::unordered_map<char32_t, int> beyond_plane_;
};

// A column label as table text: the levels of a MultiIndex label joined with
// " / ", any other label as str() gives it.
py::str label_text(const py::handle &label) {
    if (!py::isinstance<py::tuple>(label)) return py::str(label);
    py::list levels;
    for (py::handle level : label) levels.append(py::str(level));
    return py::str(" / ").attr("join")(levels);
}

// Markdown-escaped text: "_" and "|" after a backslash, line breaks as spaces.
const char *const kEscaped = "([_|])";
const char *const kLineBreaks = R"([\r\n\x0b\x0c\x1c-\x1e\x85\u2028\u2029])";

py::str escaped_text(const py::str &text) {
    py::object sub = import_attr("re", "sub");
    return sub(kEscaped, "\\\\\\1", sub(kLineBreaks, " ", text));
}

// frame = replace(frame), keeping the frame when pandas refuses.
template <typename F>
void keep_if_refused(py::object &frame, F &&replace) {
    try {
        frame = replace(frame);
    } catch (py::error_already_set &error) {
        if (!is_exception(error)) throw;
    }
}

// A shown MultiIndex of rows becomes one column per level, headed by the
// level's name.
py::object with_index_levels(const py::object &df) {
    py::list names;
    for (py::handle name : df.attr("index").attr("names")) names.append(name.is_none() ? py::str("") : py::str(name));
    return df.attr("reset_index")("names"_a = names, "allow_duplicates"_a = true);
}

bool has_multiindex_rows(const py::object &df) {
    return py::isinstance(df.attr("index"), FrameKinds::get().multi_index);
}

// The designed steps on a copy, with the escapes that keep the table's shape:
// escape "_" and "|" and turn line breaks into spaces in text cells (left as
// they are when pandas refuses the replacement) and in the labels, group the
// integer columns, lay out with tabulate. Verbatim columns are shown as given,
// right-aligned.
py::object tabulated_markdown(const py::object &df, const py::object &showindex,
                              const std::vector<bool> &verbatim) {
    py::object frame = df.attr("copy")();
    // Categories are shown escaped too: as objects, their text takes the replacements.
    py::object categorical =
        empty_probe(frame).attr("select_dtypes")("include"_a = "category").attr("columns");
    for (py::handle position : categorical) {
        py::object column = column_at(frame, position.cast<std::size_t>());
        frame.attr("isetitem")(position, column.attr("astype")(py::dtype("O")));
    }
    keep_if_refused(frame, [](const py::object &f) {
        return f.attr("replace")(kLineBreaks, " ", "regex"_a = true);
    });
    keep_if_refused(frame, [](const py::object &f) {
        return f.attr("replace")(kEscaped, "\\\\\\1", "regex"_a = true);
    });
    py::list labels;
    for (py::handle label : frame.attr("columns")) labels.append(escaped_text(label_text(label)));
    frame.attr("columns") = labels;
    group_integer_columns(frame);
    const std::size_t offset = py::bool_(showindex) ? 1 : 0;
    py::list unparsed, alignments;
    for (std::size_t i = 0; i < offset; ++i) alignments.append("global");
    for (std::size_t position = 0; position < verbatim.size(); ++position) {
        alignments.append(verbatim[position] ? "right" : "global");
        if (verbatim[position]) unparsed.append(position + offset);
    }
    return import_attr("tabulate", "tabulate")(
        frame, "headers"_a = "keys", "showindex"_a = showindex, "tablefmt"_a = "pipe",
        "floatfmt"_a = ",.3f", "disable_numparse"_a = py::len(unparsed) ? py::object(unparsed) : py::bool_(false),
        "colalign"_a = py::len(unparsed) ? py::object(alignments) : py::none());
}

py::str pipe_text(const core::PipeTable &table) {
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(table.length()),
                                   static_cast<Py_UCS4>(table.max_char()));
    if (text == nullptr) throw py::error_already_set();
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            table.write(PyUnicode_1BYTE_DATA(text));
            break;
        case PyUnicode_2BYTE_KIND:
            table.write(PyUnicode_2BYTE_DATA(text));
            break;
        default:
            table.write(reinterpret_cast<char32_t *>(PyUnicode_4BYTE_DATA(text)));
    }
    return py::reinterpret_steal<py::str>(text);
}

// The index column tabulate prepends, or nothing for kinds the writer does
// not read: a MultiIndex, and nullable kinds, whose labels come as numpy
// scalars that tabulate types apart.
std::unique_ptr<core::CellSource> index_cells(const py::object &index) {
    const FrameKinds &kinds = FrameKinds::get();
    if (py::isinstance(index, kinds.range_index))
        return std::make_unique<RangeCells>(index.attr("start").cast<long long>(),
                                            index.attr("step").cast<long long>());
    if (py::isinstance(index, kinds.multi_index) || kinds.is_masked(index.attr("dtype")))
        return nullptr;
    return table_cells(index, false);
}

// Whether tabulate reads the frame's values as an array of objects, where
// each cell keeps its column's own kind: when the columns have no common
// numeric type once the grouped integer columns, the formatted ones and the
// categories (escaped as objects) are text.
bool values_are_objects(const py::object &empty, const std::vector<bool> &as_text) {
    py::object probe = empty.attr("copy")();
    py::object text = import_attr("numpy", "empty")(0, "dtype"_a = py::dtype("O"));
    for (std::size_t position = 0; position < as_text.size(); ++position)
        if (as_text[position]) probe.attr("isetitem")(position, text);
    return py::object(probe.attr("values").attr("dtype")).equal(py::dtype("O"));
}

bool is_numpy_float(const py::object &values) {
    py::object dtype = values.attr("dtype");
    return FrameKinds::get().is_numpy(dtype) && py::cast<py::dtype>(dtype).kind() == 'f';
}

// The pipe table written natively, or nothing when the frame holds anything
// the writer cannot prove it lays out as tabulate does.
std::optional<py::str> native_markdown(const FormattedFrame &formatted,
                                       const py::object &showindex) {
    const py::object &df = formatted.base();
    if (!is_frame(df) || (!showindex.is(py::bool_(true)) && !showindex.is(py::bool_(false))))
        return std::nullopt;
    py::module_ tabulate = py::module_::import("tabulate");
    if (!py::str(py::getattr(tabulate, "__version__", py::none())).equal(py::str(kTabulateRelease)))
        return std::nullopt;
    py::object min_padding = tabulate.attr("MIN_PADDING");
    if (!PyLong_CheckExact(min_padding.ptr()) || min_padding.cast<long long>() < 0)
        return std::nullopt;
    const std::size_t rows = row_count(df);

    std::vector<py::object> keep;  // the strings viewed by the writer
    std::vector<std::unique_ptr<core::CellSource>> sources;
    std::vector<core::PipeColumn> layout;
    if (py::bool_(showindex)) {
        py::object index = df.attr("index");
        auto cells = index_cells(index);
        if (!cells) return std::nullopt;
        py::object name = index.attr("name");
        keep.push_back(name.is_none() ? py::str("") : py::str(name));
        layout.push_back(
            core::PipeColumn{text_view(keep.back().ptr()), false, false, false, cells.get()});
        sources.push_back(std::move(cells));
    }
    const py::object probe = empty_probe(df);
    std::vector<bool> grouped = integer_typed_probe(probe);
    std::vector<bool> as_text = grouped;
    const std::vector<py::object> series = frame_series(df);
    bool all_float = true;
    std::size_t position = 0;
    for (py::handle label : df.attr("columns")) {
        const auto &texts = formatted.texts(position);
        std::unique_ptr<core::CellSource> cells;
        if (texts) {
            as_text[position] = true;
            all_float = false;
            cells = std::make_unique<ColumnCells>(FrameColumn::of_list(*texts), false);
        } else {
            cells = table_cells(series[position], grouped[position]);
            if (!cells) return std::nullopt;
            all_float = all_float && is_numpy_float(series[position]);
            as_text[position] = as_text[position] ||
                py::isinstance(series[position].attr("dtype"), FrameKinds::get().categorical_dtype);
        }
        keep.push_back(label_text(label));
        layout.push_back(core::PipeColumn{text_view(keep.back().ptr()), true, true,
                                          formatted.formatted()[position], cells.get()});
        sources.push_back(std::move(cells));
        ++position;
    }
    // Otherwise tabulate reads numpy scalars, typed like the cells here only
    // when all columns are floats.
    if (!values_are_objects(probe, as_text) && !all_float) return std::nullopt;

    PythonNumbers numbers;
    std::optional<WcswidthWidths> widths;
    if (py::bool_(tabulate.attr("WIDE_CHARS_MODE")) && !tabulate.attr("wcwidth").is_none())
        widths.emplace(tabulate.attr("wcwidth"));
    core::PipeOptions options;
    options.float_precision = kMarkdownFloatDecimals;
    options.float_grouping = true;
    options.min_padding = min_padding.cast<std::size_t>();
    options.widths = widths ? &*widths : nullptr;
    options.is_space = &PyCharClasses::is_space;
    options.numbers = &numbers;
    try {
        core::PipeTable table(std::move(layout), rows, options);
        return pipe_text(table);
    } catch (const core::UnsupportedTable &) {
        return std::nullopt;
    }
}

// The pipe table of the frame; the formatted columns hold text the pattern
// made, shown as given.
py::object markdown_text(const FormattedFrame &formatted, const py::object &showindex) {
    const py::object &df = formatted.base();
    if (is_frame(df) && py::bool_(showindex) && has_multiindex_rows(df)) {
        py::object frame = with_index_levels(formatted.whole());
        std::vector<bool> verbatim = formatted.formatted();
        verbatim.insert(verbatim.begin(), py::len(frame.attr("columns")) - verbatim.size(), false);
        std::vector<std::optional<py::list>> none(verbatim.size());
        return markdown_text(FormattedFrame(frame, std::move(none), std::move(verbatim)),
                             py::bool_(false));
    }
    if (auto text = native_markdown(formatted, showindex)) return *text;
    return tabulated_markdown(formatted.whole(), showindex, formatted.formatted());
}

py::object markdown_table(const py::object &df, const py::object &showindex) {
    return markdown_text(FormattedFrame(df), showindex);
}

// ---------------------------------------------------------------- Word

py::object ascii_text(const char *text, std::size_t length) {
    py::object value = steal_or_throw(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
    std::memcpy(PyUnicode_1BYTE_DATA(value.ptr()), text, length);
    return value;
}

py::object word_cell(const FrameColumn &column, std::size_t row, bool grouped) {
    switch (column.storage()) {
        case Storage::f32:
            return steal_or_throw(
                PyFloat_FromDouble(core::numpy_round(column.at<float>(row), kWordDecimals)));
        case Storage::f64:
            return steal_or_throw(
                PyFloat_FromDouble(core::numpy_round(column.at<double>(row), kWordDecimals)));
        default:
            break;
    }
    if (grouped && column.is_integer()) {
        long long value = 0;
        column.integer(row, value);
        char text[core::kIntegerRoom];
        return ascii_text(text, core::write_integer(text, value, true));
    }
    return column.python(row);
}

// One column of a Word table value as the designed steps give its cells:
// numbers rounded, integer columns grouped as text, the objects
// astype(object) makes for dates, times, durations and categories, and
// pandas.NA for the missing values of nullable kinds ("<NA>" once grouped).
class WordColumn {
  public:
    static std::optional<WordColumn> read(const py::object &values, bool grouped) {
        const FrameKinds &kinds = FrameKinds::get();
        py::object dtype = values.attr("dtype");
        const bool times = kinds.is_time(dtype);
        if (times && values_repeat(*FrameColumn::from_array(values.attr("array").attr("asi8")))) {
            // Making the Timestamps (or Timedeltas) is most of the work: where dates
            // repeat, each distinct one is made once.
            py::tuple factorized = import_attr("pandas", "factorize")(values);
            WordColumn column(boxed(factorized[1]), std::nullopt, grouped);
            column.codes_ = FrameColumn::from_array(factorized[0]);
            return column;
        }
        if (times || py::isinstance(dtype, kinds.categorical_dtype))
            return WordColumn(boxed(values), std::nullopt, grouped);
        if (kinds.is_masked(dtype)) {
            auto parts = masked_parts(values);
            return WordColumn(std::move(parts.first), std::move(parts.second), grouped);
        }
        auto column = FrameColumn::read(values);
        if (!column) return std::nullopt;
        return WordColumn(std::move(*column), std::nullopt, grouped);
    }

    // Texts a float pattern made.
    static WordColumn of_texts(const py::list &texts) {
        return WordColumn(FrameColumn::of_list(texts), std::nullopt, false);
    }

    py::object cell(std::size_t row) const {
        if (mask_ && mask_->flag(row))
            return grouped_ ? py::object(py::str("<NA>")) : FrameKinds::get().na;
        if (codes_) {
            long long code = 0;
            codes_->integer(row, code);
            return code < 0 ? FrameKinds::get().nat : values_.python(static_cast<std::size_t>(code));
        }
        return word_cell(values_, row, grouped_);
    }

  private:
    // Whether the first thousand ticks repeat enough (half of them or more) for
    // making each distinct value once to pay its lookups.
    static bool values_repeat(const FrameColumn &ticks) {
        const std::size_t sample = std::min<std::size_t>(ticks.size(), 1000);
        std::unordered_set<long long> seen;
        for (std::size_t row = 0; row < sample; ++row) seen.insert(ticks.at<long long>(row));
        return 2 * seen.size() <= sample;
    }

    // The values as the objects astype(object) makes.
    static FrameColumn boxed(const py::object &values) {
        return *FrameColumn::from_array(values.attr("astype")(py::dtype("O")).attr("to_numpy")());
    }

    WordColumn(FrameColumn values, std::optional<FrameColumn> mask, bool grouped)
        : values_(std::move(values)), mask_(std::move(mask)), grouped_(grouped) {}

    FrameColumn values_;
    std::optional<FrameColumn> mask_;
    std::optional<FrameColumn> codes_;  // each row's position in values_, -1 for NaT
    bool grouped_;
};

// The column labels of a Word table value: the frame's own labels object,
// or for MultiIndex columns each label's levels joined as text.
py::object word_column_labels(const py::object &df) {
    py::object columns = df.attr("columns");
    if (!py::isinstance(columns, FrameKinds::get().multi_index)) return columns;
    py::list labels;
    for (py::handle label : columns) labels.append(label_text(label));
    return labels;
}

// With the index shown: one header per index level ("" for a plain index,
// each level's name for a MultiIndex), then the column labels.
py::list word_labels(const py::object &df) {
    py::list labels;
    if (has_multiindex_rows(df)) {
        for (py::handle name : df.attr("index").attr("names")) labels.append(name.is_none() ? py::str("") : py::str(name));
    } else {
        labels.append("");
    }
    for (py::handle label : word_column_labels(df)) labels.append(label);
    return labels;
}

py::dict word_value(py::object labels, py::list contents) {
    py::dict value;
    value["col_labels"] = std::move(labels);
    value["tbl_contents"] = std::move(contents);
    return value;
}

// The designed steps: group the integer columns of a copy, round it to four
// decimals, reset its index into the first column when shown, one list of
// cell values per row.
py::dict rounded_word_table(const py::object &df, bool with_index) {
    py::object frame = df.attr("copy")();
    group_integer_columns(frame);
    // Dates and durations are left as they are, without pandas' warning that round() does so.
    with_context(import_attr("warnings", "catch_warnings")(), [&](const py::object &) {
        import_attr("warnings", "simplefilter")("ignore", py::handle(PyExc_UserWarning));
        frame = import_attr("numpy", "round")(frame, kWordDecimals);
    });
    py::object labels = word_column_labels(df);
    if (with_index) {
        frame = has_multiindex_rows(frame) ? with_index_levels(frame) : frame.attr("reset_index")();
        labels = word_labels(df);
    }
    py::list contents;
    py::object rows = frame.attr("astype")(py::dtype("O")).attr("values").attr("tolist")();
    for (py::handle row : rows) contents.append(py::dict("cols"_a = row));
    return word_value(labels, contents);
}

// Whether reset_index() would insert the index under a free name.
bool index_resets_cleanly(const py::object &df) {
    py::object index = df.attr("index");
    py::object columns = df.attr("columns");
    py::object multi = FrameKinds::get().multi_index;
    if (py::isinstance(index, multi) || py::isinstance(columns, multi)) return false;
    py::object name = index.attr("name");
    if (name.is_none()) name = py::str(columns.contains("index") ? "level_0" : "index");
    return !columns.contains(name);
}

std::optional<py::dict> native_word_table(const FormattedFrame &formatted, bool with_index) {
    const py::object &df = formatted.base();
    if (!is_frame(df) || (with_index && !index_resets_cleanly(df))) return std::nullopt;
    const std::size_t rows = row_count(df);
    const std::size_t columns = column_count(df);
    const std::vector<bool> grouped = integer_typed(df);
    const std::vector<py::object> series = frame_series(df);
    std::vector<WordColumn> values;
    for (std::size_t position = 0; position < columns; ++position) {
        if (const auto &texts = formatted.texts(position)) {
            values.push_back(WordColumn::of_texts(*texts));
            continue;
        }
        auto column = WordColumn::read(series[position], grouped[position]);
        if (!column) return std::nullopt;
        values.push_back(std::move(*column));
    }
    py::list index;
    // The index as reset_index() and astype(object) give it: Python scalars.
    if (with_index) index = py::list(df.attr("index").attr("astype")(py::dtype("O")));
    const std::size_t offset = with_index ? 1 : 0;

    GcPause pause;
    py::str cols("cols");
    py::list contents(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        py::object cells = steal_or_throw(PyList_New(static_cast<Py_ssize_t>(columns + offset)));
        bool plain = true;  // only values that hold no references: text, numbers, flags, None
        auto place = [&](std::size_t at, py::object cell) {
            plain = plain && !PyObject_IS_GC(cell.ptr());
            PyList_SET_ITEM(cells.ptr(), static_cast<Py_ssize_t>(at), cell.release().ptr());
        };
        if (with_index) place(0, index[row]);
        for (std::size_t column = 0; column < columns; ++column)
            place(column + offset, values[column].cell(row));
        py::object entry = steal_or_throw(PyDict_New());
        if (PyDict_SetItem(entry.ptr(), cols.ptr(), cells.ptr()) != 0)
            throw py::error_already_set();
        // A row of plain values is in no reference cycle: the collector need not walk it
        // (nor its dict) in this or any later collection, as it skips dicts and tuples of
        // such values.
        if (plain) {
            PyObject_GC_UnTrack(cells.ptr());
            PyObject_GC_UnTrack(entry.ptr());
        }
        PyList_SET_ITEM(contents.ptr(), static_cast<Py_ssize_t>(row), entry.release().ptr());
    }
    py::object labels = with_index ? py::object(word_labels(df)) : word_column_labels(df);
    return word_value(labels, contents);
}

py::dict word_table(const FormattedFrame &formatted, const py::object &showindex) {
    const bool with_index = py::bool_(showindex);
    if (auto value = native_word_table(formatted, with_index)) return *value;
    return rounded_word_table(formatted.whole(), with_index);
}

py::dict docx_table(const py::object &df, const py::object &showindex) {
    return word_table(FormattedFrame(df), showindex);
}

// ---------------------------------------------------------------- float patterns

std::optional<core::FloatPattern> native_pattern(const py::object &pattern) {
    if (!PyUnicode_CheckExact(pattern.ptr())) return std::nullopt;
    core::FloatPattern parsed;
    if (!core::parse_float_pattern(pattern.cast<std::string>(), parsed)) return std::nullopt;
    return parsed;
}

// float(value) into `number`; false when float() refuses the value for a
// conversion reason (ValueError for text, TypeError for None and other
// objects). Other errors propagate.
bool float_of(PyObject *value, double &number) {
    if (PyFloat_CheckExact(value)) {
        number = PyFloat_AS_DOUBLE(value);
        return true;
    }
    if (PyBool_Check(value)) {
        number = value == Py_True ? 1.0 : 0.0;
        return true;
    }
    if (PyLong_CheckExact(value)) {
        number = PyLong_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return true;
    }
    if (PyUnicode_CheckExact(value)) {
        const core::TextView view = text_view(value);
        if (view.unit == 1) {
            std::string_view text(static_cast<const char *>(view.data), view.length);
            const core::Verdict verdict = core::read_python_float(text, number);
            if (verdict != core::Verdict::undecided) return verdict == core::Verdict::yes;
        }
    }
    py::object converted;
    const bool refused =
        raises([&] { converted = import_attr("builtins", "float")(py::handle(value)); },
               {PyExc_ValueError, PyExc_TypeError});
    if (!refused) number = converted.cast<double>();
    return !refused;
}

// pattern.format(number), natively for the common patterns. A ValueError (a
// pattern that does not take floats) leaves the column unchanged like a
// refused cell: false.
bool format_number(const py::object &pattern, const std::optional<core::FloatPattern> &native,
                   double number, std::string &scratch, py::object &text) {
    if (native) {
        scratch.clear();
        core::append_float_pattern(scratch, number, *native);
        text = ascii_text(scratch.data(), scratch.size());
        return true;
    }
    return !raises([&] { text = pattern.attr("format")(number); }, {PyExc_ValueError});
}

// The column through its own apply, which keeps what pandas makes of the
// results for column kinds other than numpy arrays; nothing when a cell is
// refused.
std::optional<py::object> applied_column(const py::object &column, const py::object &pattern,
                                         const std::optional<core::FloatPattern> &native) {
    bool refused = false;
    std::string scratch;
    py::cpp_function format_cell([&](const py::object &cell) -> py::object {
        double number = 0;
        py::object text;
        if (!float_of(cell.ptr(), number) ||
            !format_number(pattern, native, number, scratch, text)) {
            refused = true;
            raise(PyExc_ValueError, "cell is not a number");
        }
        return text;
    });
    try {
        return column.attr("apply")(format_cell);
    } catch (py::error_already_set &error) {
        if (refused) return std::nullopt;
        throw;
    }
}

double numeric_cell(const FrameColumn &values, std::size_t row) {
    if (values.is_float()) return values.number(row);
    if (values.storage() == Storage::boolean) return values.flag(row) ? 1.0 : 0.0;
    if (values.storage() == Storage::u64)
        return static_cast<double>(values.at<unsigned long long>(row));
    long long integer = 0;
    values.integer(row, integer);
    return static_cast<double>(integer);
}

// The numbers of a numpy column, or of a nullable one without missing values
// (float() refuses pandas.NA); nothing for other columns.
std::optional<FrameColumn> plain_values(const py::object &column, bool &refused) {
    const FrameKinds &kinds = FrameKinds::get();
    py::object dtype = column.attr("dtype");
    if (kinds.is_numpy(dtype)) return FrameColumn::read(column);
    if (!kinds.is_masked(dtype)) return std::nullopt;
    auto parts = masked_parts(column);
    for (std::size_t row = 0; row < parts.second.size(); ++row)
        refused = refused || parts.second.flag(row);
    return std::move(parts.first);
}

// A column float-formatted natively: its texts; nothing when a cell is
// refused or the column is of a kind left to pandas (`left` is then set).
std::optional<py::list> formatted_texts(const py::object &column, const py::object &pattern,
                                        const std::optional<core::FloatPattern> &native,
                                        bool &left) {
    const std::size_t rows = py::len(column);
    left = rows == 0;
    if (left) return std::nullopt;
    if (FrameKinds::get().is_time(column.attr("dtype"))) return std::nullopt;
    bool refused = false;
    auto values = plain_values(column, refused);
    if (refused) return std::nullopt;
    left = !values;
    if (left) return std::nullopt;
    py::list texts(rows);
    std::string scratch;
    for (std::size_t row = 0; row < rows; ++row) {
        double number = 0;
        if (!values->is_object()) {
            number = numeric_cell(*values, row);
        } else if (!float_of(values->object(row), number)) {
            return std::nullopt;
        }
        py::object text;
        if (!format_number(pattern, native, number, scratch, text)) return std::nullopt;
        texts[row] = text;
    }
    return texts;
}

// The frame with its columns float-formatted with the pattern, except those
// with a cell that is not a number. Columns of kinds left to pandas are
// formatted by its apply, in a copy.
FormattedFrame float_formatted(const py::object &df, const py::object &pattern) {
    py::object frame = df;
    const std::optional<core::FloatPattern> native = native_pattern(pattern);
    const std::vector<py::object> series = frame_series(df);
    std::vector<std::optional<py::list>> texts(series.size());
    std::vector<bool> formatted(series.size(), false);
    for (std::size_t position = 0; position < series.size(); ++position) {
        bool left = false;
        texts[position] = formatted_texts(series[position], pattern, native, left);
        formatted[position] = texts[position].has_value();
        if (!left) continue;
        if (auto column = applied_column(series[position], pattern, native)) {
            if (frame.is(df)) frame = df.attr("copy")();
            frame.attr("isetitem")(position, *column);
            formatted[position] = true;
        }
    }
    return FormattedFrame(frame, std::move(texts), std::move(formatted));
}

[[noreturn]] void bad_float_format(const py::object &pattern, const char *why) {
    raise(PyExc_ValueError,
          py::str("float_format {!r} {}; a pattern looks like '{{:.2f}}'").format(pattern, why));
}

// A str.format pattern with exactly one replacement field that formats a
// float: anything else would silently put its own text in every cell.
void check_float_format(const py::object &pattern) {
    if (!py::isinstance<py::str>(pattern))
        raise(PyExc_TypeError, py::str("float_format must be a str.format pattern such as "
                                       "'{{:.2f}}', not {}")
                                   .format(py::type::of(pattern).attr("__name__")));
    std::size_t fields = 0;
    try {
        for (py::handle item : import_attr("string", "Formatter")().attr("parse")(pattern))
            fields += !item[py::int_(1)].is_none();
    } catch (py::error_already_set &error) {
        if (!is_exception(error)) throw;
        bad_float_format(pattern, "cannot format a number");
    }
    if (fields != 1) bad_float_format(pattern, "must hold exactly one replacement field");
    try {
        pattern.attr("format")(1.5);
    } catch (py::error_already_set &error) {
        if (!is_exception(error)) throw;
        bad_float_format(pattern, "cannot format a number");
    }
}

// ---------------------------------------------------------------- artifacts and values

py::str table_filename_creator(const py::object &dirname, const py::object &config) {
    py::object names = import_attr("os", "listdir")(dirname);
    py::str table_key = get_unseen_key(names, py::str("table_key_"), py::str(""));
    py::object runtime = config.attr("runtime");
    py::object counter = runtime.attr("get")("table_counter", table_key);
    py::str table_name = py::str("table_key_").attr("__add__")(py::str(counter));
    if (py::bool_(runtime.attr("get")("table_counter"))) {
        py::object next = runtime["table_counter"];
        next += py::int_(1);
        runtime["table_counter"] = next;
    }
    return table_name;
}

py::object format_table(const py::object &df, const py::object &config, const py::object &showindex,
                        const py::object &float_format, py::object table_name) {
    if (!float_format.is_none()) check_float_format(float_format);
    const FormattedFrame formatted =
        float_format.is_none() ? FormattedFrame(df) : float_formatted(df, float_format);
    py::object main_type = config.attr("main_template_type");
    py::object output_type = import_attr("velmo_brevant.base.enums", "OutputType");
    py::object value;
    // The numbers the pattern formatted are shown as it formatted them.
    if (python_equals(main_type, output_type.attr("MD")))
        value = markdown_text(formatted, showindex);
    else if (python_equals(main_type, output_type.attr("DOC")))
        value = word_table(formatted, showindex);
    else
        value = formatted.whole();
    py::object tables_dir = config.attr("tables_dir");
    if (py::bool_(import_attr("os.path", "exists")(tables_dir))) {
        if (table_name.is_none()) table_name = table_filename_creator(tables_dir, config);
        py::object path =
            import_attr("os.path", "join")(tables_dir, py::str("{}.csv").format(table_name));
        replace_atomically(path, [&](const py::object &temporary) {
            formatted.whole().attr("to_csv")(temporary, "index"_a = showindex);
        });
    }
    return encode_to_template(value, config, py::str("table"));
}

py::object inverse_format_table(const py::object &formatted_df) {
    py::list rows;
    for (py::handle row : formatted_df.attr("tbl_contents")) rows.append(row["cols"]);
    py::object frame =
        import_attr("pandas", "DataFrame")(rows, "columns"_a = formatted_df.attr("col_labels"));
    py::object drop_commas = import_attr("operator", "methodcaller")("replace", ",", "");
    py::object as_float = import_attr("builtins", "float");
    py::object as_int = import_attr("builtins", "int");
    const std::size_t columns = column_count(frame);
    for (std::size_t position = 0; position < columns; ++position) {
        try {
            py::object numbers =
                column_at(frame, position).attr("apply")(drop_commas).attr("astype")(as_float);
            frame.attr("isetitem")(position, numbers);
            frame.attr("isetitem")(position, numbers.attr("astype")(as_int));
        } catch (py::error_already_set &error) {
            if (!is_exception(error)) throw;
        }
    }
    return frame;
}

py::object create_multiple_tables(const py::object &orig_table,
                                  const py::object &num_cols_per_table,
                                  const py::object &template_formatted, const py::object &config) {
    py::object columns = py::int_(column_count(orig_table));
    py::object remain_cols = columns - num_cols_per_table;
    if (remain_cols < py::int_(0)) remain_cols = py::int_(0);
    py::object ceiling = import_attr("math", "ceil")(remain_cols / num_cols_per_table);
    const long long num_tables = py::int_(ceiling).cast<long long>() + 1;
    py::object tables = import_attr("collections", "OrderedDict")();
    const bool formatted = py::bool_(template_formatted);
    for (long long table = 0; table < num_tables; ++table) {
        py::object start = py::int_(table) * num_cols_per_table;
        py::object stop = py::int_(table + 1) * num_cols_per_table;
        py::object group = orig_table.attr(
            "iloc")[py::make_tuple(py::slice(), py::slice(start, stop, py::none()))];
        if (formatted)
            group = format_table(group, config, py::bool_(false), py::none(), py::none());
        tables[py::int_(table)] = group;
    }
    return tables;
}

}  // namespace

void register_tables(py::module_ &m) {
    m.def("markdown_table", &markdown_table, py::arg("df"), py::arg("showindex") = false,
          "markdown_table(df, showindex=False)\n--\n\n"
          "The frame as Markdown pipe-table text: in text cells and column labels '_' and '|' "
          "escaped with a backslash and line breaks shown as spaces, integer columns with "
          "thousands separators, floats with three decimals and thousands separators, in "
          "tabulate's 'pipe' layout with the column labels as headers (any labels: MultiIndex "
          "levels joined with ' / '). A shown MultiIndex of rows takes one column per level. "
          "Dates, durations, categories and pandas' nullable kinds show as pandas shows their "
          "values; text is measured by display width when tabulate measures it so (wcwidth "
          "installed)."
          "\n\nThe caller's frame is never changed.");
    m.def("docx_table", &docx_table, py::arg("df"), py::arg("showindex") = false,
          "docx_table(df, showindex=False)\n--\n\n"
          "The frame as a Word table value {'col_labels': ..., 'tbl_contents': [{'cols': row}, "
          "...]}: integer columns as text with thousands separators (a missing value of a "
          "nullable integer column as '<NA>'), other numbers rounded to four decimals, other "
          "values as astype(object) gives them (Timestamp, Timedelta, categories, pandas.NA). "
          "With showindex, the labels start with one '' (a MultiIndex: each "
          "level's name) and each row with its index value(s); otherwise 'col_labels' is the "
          "frame's own columns object (MultiIndex labels as their levels joined with ' / ').");
    m.def("format_table", &format_table, py::arg("df"), py::arg("config"),
          py::arg("showindex") = false, py::arg("float_format") = py::none(),
          py::arg("table_name") = py::none(),
          "format_table(df, config, showindex=False, float_format=None, table_name=None)\n--\n\n"
          "The frame as the table value of the report's main format, encoded for the template "
          "being rendered (encode_to_template with type='table').\n\nWith float_format (a "
          "str.format pattern with one replacement field, such as '{:6.4g}'; anything else "
          "raises ValueError), every column whose cells all convert to float is formatted with "
          "it first and shown exactly as formatted, in both formats; other columns stay as they "
          "are. When config.tables_dir "
          "exists, the (formatted) frame is also written there as '<table_name>.csv', the name "
          "made by table_filename_creator when none is given.");
    m.def("inverse_format_table", &inverse_format_table, py::arg("formatted_df"),
          "inverse_format_table(formatted_df)\n--\n\n"
          "A new frame from an object with the attributes col_labels and tbl_contents (a "
          "TextWithTableValues): each column becomes float after removing ',' from its texts, "
          "then int, as far as the conversions succeed.");
    m.def("create_multiple_tables", &create_multiple_tables, py::arg("orig_table"),
          py::arg("num_cols_per_table"), py::arg("template_formatted") = true,
          py::arg("config") = py::none(),
          "create_multiple_tables(orig_table, num_cols_per_table, template_formatted=True, "
          "config=None)\n--\n\n"
          "OrderedDict {0: first num_cols_per_table columns, 1: the next ones, ...}, each group "
          "passed through format_table(group, config) when template_formatted.");
    m.def("table_filename_creator", &table_filename_creator, py::arg("dirname"), py::arg("config"),
          "table_filename_creator(dirname, config)\n--\n\n"
          "The name of the next table artifact: 'table_key_<n>' for the counter n in "
          "config.runtime['table_counter'] (then incremented when truthy), otherwise "
          "'table_key_' followed by a fresh key 'table_key_<32 hex digits>' unseen in dirname.");
}

}  // namespace vb::utils
