// The columns of a pandas frame read at the native boundary: plain numpy
// arrays (float, integer, bool, object) and text columns, cell by cell
// without making Python objects, and str views for the table writer; for the
// table writer also dates, times and durations, categories and pandas'
// nullable kinds, as the interpreter shows the values they hold.
#pragma once

#include "vb/common.hpp"

#include <pybind11/numpy.h>

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipe_table.hpp"
#include "text_view.hpp"
#include "time_text.hpp"
#include "vb/pyops.hpp"

namespace vb::utils {

enum class Storage { f32, f64, i8, i16, i32, i64, u8, u16, u32, u64, boolean, object };

inline core::TextView text_view(PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) != 0) throw py::error_already_set();
#endif
    return core::TextView{PyUnicode_DATA(text),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)),
                          static_cast<unsigned char>(PyUnicode_KIND(text))};
}

// The numpy and pandas types the readers tell column kinds by, and pandas'
// missing-value markers; looked up once.
struct FrameKinds {
    py::object numpy_dtype;
    py::object string_dtype;
    py::object datetime_tz_dtype;
    py::object categorical_dtype;
    py::tuple masked_dtypes;  // the nullable numeric and boolean dtypes
    py::object data_frame;
    py::object range_index;
    py::object multi_index;
    py::object na;   // pandas.NA, shown "<NA>"
    py::object nat;  // pandas.NaT, shown "NaT"

    static const FrameKinds &get() {
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<FrameKinds> kinds;
        return kinds.call_once_and_store_result([] { return load(); }).get_stored();
    }

    bool is_numpy(const py::object &dtype) const { return py::isinstance(dtype, numpy_dtype); }
    bool is_masked(const py::object &dtype) const {
        return PyObject_IsInstance(dtype.ptr(), masked_dtypes.ptr()) == 1;
    }
    // datetime64 or timedelta64
    bool is_numpy_time(const py::object &dtype) const {
        if (!is_numpy(dtype)) return false;
        const char kind = py::cast<py::dtype>(dtype).kind();
        return kind == 'M' || kind == 'm';
    }
    // Dates (zoned too) and durations, whose values float() refuses.
    bool is_time(const py::object &dtype) const {
        return is_numpy_time(dtype) || py::isinstance(dtype, datetime_tz_dtype);
    }

  private:
    static FrameKinds load() {
        py::module_ pandas = py::module_::import("pandas");
        py::list masked;
        for (const char *name : {"Int8Dtype", "Int16Dtype", "Int32Dtype", "Int64Dtype",
                                 "UInt8Dtype", "UInt16Dtype", "UInt32Dtype", "UInt64Dtype",
                                 "Float32Dtype", "Float64Dtype", "BooleanDtype"})
            masked.append(pandas.attr(name));
        return {import_attr("numpy", "dtype"), pandas.attr("StringDtype"),
                pandas.attr("DatetimeTZDtype"), pandas.attr("CategoricalDtype"),
                py::tuple(masked), pandas.attr("DataFrame"), pandas.attr("RangeIndex"),
                pandas.attr("MultiIndex"), pandas.attr("NA"), pandas.attr("NaT")};
    }
};

// One column's values, kept alive, read by row.
class FrameColumn {
  public:
    // The values of a Series or Index (anything with dtype and to_numpy):
    // nothing for kinds other than numpy float32/64, integers, bool and
    // object, and pandas text.
    static std::optional<FrameColumn> read(const py::object &values) {
        const FrameKinds &kinds = FrameKinds::get();
        py::object dtype = values.attr("dtype");
        py::object array;
        if (kinds.is_numpy(dtype)) {
            if (!py::bool_(dtype.attr("isnative"))) return std::nullopt;
            array = values.attr("to_numpy")();
        } else if (py::isinstance(dtype, kinds.string_dtype)) {
            array = values.attr("to_numpy")("dtype"_a = py::dtype("O"));
        } else {
            return std::nullopt;
        }
        return from_array(array);
    }

    // A one-dimensional numpy array of those kinds (datetime64 and
    // timedelta64 ticks read through an int64 view).
    static std::optional<FrameColumn> from_array(const py::object &array) {
        auto numpy = py::reinterpret_borrow<py::array>(array);
        if (numpy.ndim() != 1) return std::nullopt;
        auto storage = storage_of(numpy.dtype().kind(), numpy.itemsize());
        if (!storage) return std::nullopt;
        return FrameColumn(numpy, numpy.data(), numpy.strides(0),
                           static_cast<std::size_t>(numpy.shape(0)), *storage);
    }

    // The objects of a list the caller made and no longer changes.
    static FrameColumn of_list(const py::list &items) {
        return FrameColumn(items, PySequence_Fast_ITEMS(items.ptr()), sizeof(PyObject *),
                           py::len(items), Storage::object);
    }

    Storage storage() const { return storage_; }
    std::size_t size() const { return size_; }
    bool is_float() const { return storage_ == Storage::f32 || storage_ == Storage::f64; }
    bool is_object() const { return storage_ == Storage::object; }
    bool is_integer() const { return !is_float() && !is_object() && storage_ != Storage::boolean; }

    template <typename T>
    T at(std::size_t row) const {
        T value;
        std::memcpy(&value, data_ + static_cast<Py_ssize_t>(row) * stride_, sizeof value);
        return value;
    }

    PyObject *object(std::size_t row) const { return at<PyObject *>(row); }
    bool flag(std::size_t row) const { return at<unsigned char>(row) != 0; }

    // The value of a float32 or float64 cell.
    double number(std::size_t row) const {
        return storage_ == Storage::f32 ? static_cast<double>(at<float>(row)) : at<double>(row);
    }

    // The value of an integer cell; false for an unsigned value beyond long long.
    bool integer(std::size_t row, long long &value) const {
        switch (storage_) {
            case Storage::i8:
                value = at<signed char>(row);
                return true;
            case Storage::i16:
                value = at<short>(row);
                return true;
            case Storage::i32:
                value = at<int>(row);
                return true;
            case Storage::i64:
                value = at<long long>(row);
                return true;
            case Storage::u8:
                value = at<unsigned char>(row);
                return true;
            case Storage::u16:
                value = at<unsigned short>(row);
                return true;
            case Storage::u32:
                value = at<unsigned int>(row);
                return true;
            default: {
                const auto wide = at<unsigned long long>(row);
                value = static_cast<long long>(wide);
                return wide <= static_cast<unsigned long long>(LLONG_MAX);
            }
        }
    }

    // The cell as a Python object, as the column gives it to a Python list
    // (float, int, bool, or the stored object).
    py::object python(std::size_t row) const {
        switch (storage_) {
            case Storage::f32:
            case Storage::f64:
                return py::float_(number(row));
            case Storage::boolean:
                return py::bool_(flag(row));
            case Storage::object:
                return py::reinterpret_borrow<py::object>(object(row));
            case Storage::u64:
                return py::reinterpret_steal<py::object>(
                    PyLong_FromUnsignedLongLong(at<unsigned long long>(row)));
            default: {
                long long value = 0;
                integer(row, value);
                return py::int_(value);
            }
        }
    }

  private:
    FrameColumn(py::object owner, const void *data, Py_ssize_t stride, std::size_t size,
                Storage storage)
        : owner_(std::move(owner)),
          data_(static_cast<const char *>(data)),
          stride_(stride),
          size_(size),
          storage_(storage) {}

    static std::optional<Storage> storage_of(char kind, Py_ssize_t size) {
        switch (kind) {
            case 'f':
                if (size == 4) return Storage::f32;
                if (size == 8) return Storage::f64;
                return std::nullopt;
            case 'i':
                if (size == 1) return Storage::i8;
                if (size == 2) return Storage::i16;
                if (size == 4) return Storage::i32;
                return Storage::i64;
            case 'u':
                if (size == 1) return Storage::u8;
                if (size == 2) return Storage::u16;
                if (size == 4) return Storage::u32;
                return Storage::u64;
            case 'b':
                return Storage::boolean;
            case 'O':
                return Storage::object;
            default:
                return std::nullopt;
        }
    }

    py::object owner_;  // the array or list holding the values
    const char *data_;
    Py_ssize_t stride_;
    std::size_t size_;
    Storage storage_;
};

inline core::Cell text_cell(core::TextView text) {
    core::Cell cell;
    cell.kind = core::CellKind::text;
    cell.text = text;
    return cell;
}

// pandas' missing values as tables show them.
inline core::Cell na_cell() { return text_cell(core::ascii_view("<NA>", 4)); }
inline core::Cell nat_cell() { return text_cell(core::ascii_view("NaT", 3)); }

// A stored Python object as the table writer sees it.
inline core::Cell object_cell(PyObject *value) {
    core::Cell cell;
    if (value == Py_None) return cell;
    if (PyBool_Check(value)) {
        cell.kind = core::CellKind::boolean;
        cell.flag = value == Py_True;
    } else if (PyLong_CheckExact(value)) {
        int overflow = 0;
        cell.kind = core::CellKind::integer;
        cell.integer = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0) throw core::UnsupportedTable{};
    } else if (PyFloat_CheckExact(value)) {
        cell.kind = core::CellKind::number;
        cell.number = PyFloat_AS_DOUBLE(value);
    } else if (PyUnicode_CheckExact(value)) {
        cell.kind = core::CellKind::text;
        cell.text = text_view(value);
    } else if (value == FrameKinds::get().na.ptr()) {
        return na_cell();
    } else if (value == FrameKinds::get().nat.ptr()) {
        return nat_cell();
    } else {
        throw core::UnsupportedTable{};
    }
    return cell;
}

// A frame column for the table writer; integers shown with "{:,}" when
// `grouped`.
class ColumnCells : public core::CellSource {
  public:
    ColumnCells(FrameColumn column, bool grouped) : column_(std::move(column)), grouped_(grouped) {}

    core::Cell cell(std::size_t row) const override {
        if (column_.is_object()) return object_cell(column_.object(row));
        core::Cell cell;
        if (column_.is_float()) {
            cell.kind = core::CellKind::number;
            cell.number = column_.number(row);
        } else if (column_.storage() == Storage::boolean) {
            cell.kind = core::CellKind::boolean;
            cell.flag = column_.flag(row);
        } else {
            cell.kind = grouped_ ? core::CellKind::grouped_integer : core::CellKind::integer;
            if (!column_.integer(row, cell.integer)) throw core::UnsupportedTable{};
        }
        return cell;
    }

  private:
    FrameColumn column_;
    bool grouped_;
};

// The row numbers of a RangeIndex, without making them.
class RangeCells : public core::CellSource {
  public:
    RangeCells(long long start, long long step) : start_(start), step_(step) {}

    core::Cell cell(std::size_t row) const override {
        core::Cell cell;
        cell.kind = core::CellKind::integer;
        cell.integer = start_ + step_ * static_cast<long long>(row);
        return cell;
    }

  private:
    long long start_;
    long long step_;
};

// Cells made once, text written into one buffer: dates, times and durations
// as their pandas objects show them.
class PreparedCells : public core::CellSource {
  public:
    explicit PreparedCells(std::size_t rows) {
        cells_.reserve(rows);
        starts_.reserve(rows);
    }

    // Appends a text cell of what `write(std::string &)` writes at the end of
    // the buffer; false when it writes nothing (the value cannot be shown).
    template <typename Write>
    bool add_text(Write &&write) {
        const std::size_t start = arena_.size();
        if (!write(arena_)) return false;
        starts_.push_back(start);
        cells_.push_back(text_cell(core::ascii_view(nullptr, arena_.size() - start)));
        return true;
    }

    void add(const core::Cell &cell) {
        starts_.push_back(0);
        cells_.push_back(cell);
    }

    // Points the text cells into the finished buffer.
    void finish() {
        for (std::size_t row = 0; row < cells_.size(); ++row)
            if (cells_[row].kind == core::CellKind::text && cells_[row].text.data == nullptr)
                cells_[row].text.data = arena_.data() + starts_[row];
    }

    core::Cell cell(std::size_t row) const override { return cells_[row]; }

  private:
    std::vector<core::Cell> cells_;
    std::vector<std::size_t> starts_;
    std::string arena_;
};

inline std::optional<core::TickUnit> tick_unit(const py::object &numpy_dtype) {
    py::tuple unit = import_attr("numpy", "datetime_data")(numpy_dtype);
    if (unit[1].cast<long long>() != 1) return std::nullopt;
    const std::string name = unit[0].cast<std::string>();
    if (name == "s") return core::TickUnit::s;
    if (name == "ms") return core::TickUnit::ms;
    if (name == "us") return core::TickUnit::us;
    if (name == "ns") return core::TickUnit::ns;
    return std::nullopt;
}

constexpr long long kNotATime = LLONG_MIN;  // NaT's ticks

// The ticks of a datetime64 or timedelta64 numpy array, as int64.
inline FrameColumn ticks_of(const py::object &array) {
    return *FrameColumn::from_array(array.attr("view")("i8"));
}

// A datetime64 or timedelta64 array as the text of its Timestamps or
// Timedeltas; a zone-aware column gives its wall times and, in
// `utc_ticks`, the same instants in UTC for the zone suffix. Nothing for
// units other than s, ms, us and ns, years outside 1 to 9999 and zone
// offsets of fractional seconds.
inline std::unique_ptr<core::CellSource> time_cells(const py::object &array, bool durations,
                                                    const py::object &utc_ticks = py::none()) {
    const auto unit = tick_unit(array.attr("dtype"));
    if (!unit) return nullptr;
    const FrameColumn ticks = ticks_of(array);
    const std::optional<FrameColumn> utc =
        utc_ticks.is_none() ? std::nullopt : std::optional<FrameColumn>(ticks_of(utc_ticks));
    const long long per_second = static_cast<long long>(*unit);
    auto cells = std::make_unique<PreparedCells>(ticks.size());
    for (std::size_t row = 0; row < ticks.size(); ++row) {
        const long long value = ticks.at<long long>(row);
        if (value == kNotATime) {
            cells->add(nat_cell());
            continue;
        }
        const bool shown = cells->add_text([&](std::string &out) {
            if (durations) {
                core::append_timedelta(out, value, *unit);
                return true;
            }
            if (!core::append_timestamp(out, value, *unit)) return false;
            if (!utc) return true;
            const long long offset = value - utc->at<long long>(row);
            if (offset % per_second != 0) return false;
            core::append_utc_offset(out, offset / per_second);
            return true;
        });
        if (!shown) return nullptr;
    }
    cells->finish();
    return cells;
}

// A categorical column: each code's category, a missing value (code -1) as
// NaN, as the column's values show them.
class CategoryCells : public core::CellSource {
  public:
    CategoryCells(FrameColumn codes, std::unique_ptr<core::CellSource> categories)
        : codes_(std::move(codes)), categories_(std::move(categories)) {}

    core::Cell cell(std::size_t row) const override {
        long long code = 0;
        codes_.integer(row, code);
        if (code >= 0) return categories_->cell(static_cast<std::size_t>(code));
        core::Cell missing;
        missing.kind = core::CellKind::number;
        missing.number = std::numeric_limits<double>::quiet_NaN();
        return missing;
    }

  private:
    FrameColumn codes_;
    std::unique_ptr<core::CellSource> categories_;
};

// A column of pandas' nullable kinds (Int64, Float64, boolean, ...): the
// values as a numpy column, a missing value as "<NA>".
class MaskedCells : public core::CellSource {
  public:
    MaskedCells(ColumnCells values, FrameColumn mask)
        : values_(std::move(values)), mask_(std::move(mask)) {}

    core::Cell cell(std::size_t row) const override {
        return mask_.flag(row) ? na_cell() : values_.cell(row);
    }

  private:
    ColumnCells values_;
    FrameColumn mask_;
};

// The values of a masked column as numpy (missing ones as 0) and its mask.
inline std::pair<FrameColumn, FrameColumn> masked_parts(const py::object &values) {
    py::object array = values.attr("array");
    py::object data = array.attr("to_numpy")("dtype"_a = values.attr("dtype").attr("numpy_dtype"),
                                             "na_value"_a = 0);
    return {*FrameColumn::from_array(data), *FrameColumn::from_array(array.attr("isna")())};
}

// The cells of a Series or Index as the table writer reads them, integers
// shown with "{:,}" when `grouped`; nothing for kinds it does not read.
inline std::unique_ptr<core::CellSource> table_cells(const py::object &values, bool grouped) {
    const FrameKinds &kinds = FrameKinds::get();
    py::object dtype = values.attr("dtype");
    if (kinds.is_numpy_time(dtype)) {
        return time_cells(values.attr("to_numpy")(), py::cast<py::dtype>(dtype).kind() == 'm');
    } else if (py::isinstance(dtype, kinds.datetime_tz_dtype)) {
        py::object array = values.attr("array");
        return time_cells(array.attr("tz_localize")(py::none()).attr("to_numpy")(), false,
                          array.attr("tz_convert")(py::none()).attr("to_numpy")());
    } else if (py::isinstance(dtype, kinds.categorical_dtype)) {
        auto codes = FrameColumn::from_array(values.attr("array").attr("codes"));
        auto categories = FrameColumn::read(dtype.attr("categories"));
        if (!codes || !categories) return nullptr;
        return std::make_unique<CategoryCells>(
            std::move(*codes), std::make_unique<ColumnCells>(std::move(*categories), false));
    } else if (kinds.is_masked(dtype)) {
        auto parts = masked_parts(values);
        return std::make_unique<MaskedCells>(ColumnCells(std::move(parts.first), grouped),
                                             std::move(parts.second));
    }
    auto column = FrameColumn::read(values);
    if (!column) return nullptr;
    return std::make_unique<ColumnCells>(std::move(*column), grouped);
}

}  // namespace vb::utils
