/*
 * Lays out a Markdown pipe table from column sources. The constructor measures each column once:
 * it ranks every cell's type to pick the column type and alignment, then records the widths, the
 * total code-point length and the largest code point. write_all formats every cell again through
 * the same format function. It then writes the header row, the alignment row and the data rows
 * into a buffer the caller has sized from length() and max_char(). The anonymous helpers apply the
 * escapes and read numbers, and hand any text they cannot decide to the NumberReader, or throw
 * UnsupportedTable when none is set.
 */
#include "pipe_table.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "number_text.hpp"

namespace vb::core {
namespace {

// Compares code points one by one against the bytes of word, so the match is exact and
// case-sensitive. A length mismatch returns false before the loop.
bool equals_ascii(const TextView &text, std::string_view word) {
    if (text.length != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (text[i] != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// str.splitlines()'s line breaks.
bool is_line_break(char32_t c) {
    // CRLF is two code points here, so escaped "a\r\nb" is shown as "a  b", with two spaces.
    return c == U'\n' || c == U'\r' || c == U'\x0b' || c == U'\x0c' || (c >= U'\x1c' && c <= U'\x1e') ||
           c == U'\x85' || c == U'\u2028' || c == U'\u2029';
}

// Shown after a backslash in escaped text: Markdown emphasis and the column separator.
bool needs_backslash(char32_t c) { return c == U'_' || c == U'|'; }

// The code point shown for text[i]: line breaks of escaped text as spaces.
char32_t shown(const TextView &text, std::size_t i, bool escaped) {
    // Only line breaks change here, one for one, so shown never alters the length. Backslashes are
    // added by each caller.
    const char32_t c = text[i];
    return (escaped && is_line_break(c)) ? U' ' : c;
}

// The text with the escapes applied, as ASCII; false when it has other
// characters.
bool escaped_ascii(const TextView &text, bool escaped, bool drop_commas, std::string &out) {
    // On the first non-ASCII code point this returns false with out partly filled; callers then
    // use escaped_u32 instead. Escaped "a_b" gives "a\_b".
    out.clear();
    for (std::size_t i = 0; i < text.length; ++i) {
        const char32_t c = shown(text, i, escaped);
        if (c >= 0x80) return false;
        if (drop_commas && c == U',') continue;
        if (escaped && needs_backslash(c)) out.push_back('\\');
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// The same transform without the ASCII limit, producing the text handed to the NumberReader.
std::u32string escaped_u32(const TextView &text, bool escaped, bool drop_commas) {
    std::u32string out;
    for (std::size_t i = 0; i < text.length; ++i) {
        const char32_t c = shown(text, i, escaped);
        if (drop_commas && c == U',') continue;
        if (escaped && needs_backslash(c)) out.push_back(U'\\');
        out.push_back(c);
    }
    return out;
}

// Line breaks map one to one onto spaces, so only "_" and "|" add a code point each: escaped
// "a_b|c" is 5 + 2 = 7.
std::size_t escaped_length(const TextView &text, std::size_t begin, std::size_t end, bool escaped) {
    std::size_t length = end - begin;
    if (escaped)
        for (std::size_t i = begin; i < end; ++i) length += needs_backslash(text[i]);
    return length;
}

// Without a reader the text cannot be decided, so the whole table is refused rather than guessed.
TextNumber read_with(const NumberReader *numbers, const std::u32string &text) {
    if (numbers == nullptr) throw UnsupportedTable{};
    return numbers->read(text);
}

// int() and float() of the text as tabulate sees it (escapes applied).
struct Reading {
    bool is_int = false;
    bool is_number = false;
    // thousands and has_point are filled only on the ASCII path.
    bool thousands = false;
    bool has_point = false;
};

Reading read_text(const TextView &text, bool escaped, const NumberReader *numbers,
                  std::string &scratch) {
    Reading reading;
    // Non-ASCII text returns early with thousands and has_point left false.
    if (!escaped_ascii(text, escaped, false, scratch)) {
        // tabulate's thousands pattern only matches ASCII.
        const TextNumber number = read_with(numbers, escaped_u32(text, escaped, false));
        reading.is_int = number.is_int;
        reading.is_number = number.is_number;
        return reading;
    }
    double value = 0;
    const Verdict as_int = read_python_int(scratch);
    const Verdict as_float = read_python_float(scratch, value);
    // If either parser is undecided, both answers come from the reader, so is_int and is_number
    // stay consistent with each other.
    if (as_int == Verdict::undecided || as_float == Verdict::undecided) {
        const TextNumber number = read_with(numbers, escaped_u32(text, escaped, false));
        reading.is_int = number.is_int;
        reading.is_number = number.is_number;
    } else {
        reading.is_int = as_int == Verdict::yes;
        // Text that parses to an infinity counts only when it is one of the special words: "inf"
        // counts, while a value that overflows to infinity does not.
        reading.is_number =
            as_float == Verdict::yes && (std::isfinite(value) || is_special_float_word(scratch));
    }
    // Both tests see commas kept: "1,234" is thousands with no point, and "1,234.5" has both.
    reading.thousands = is_thousands_number(scratch);
    reading.has_point = scratch.find('.') != std::string::npos;
    return reading;
}

// float() of a text cell in a number column, after tabulate drops its commas;
// false when float() refuses it (tabulate then shows the text as it is).
bool text_value(const TextView &text, bool escaped, const NumberReader *numbers,
                std::string &scratch, double &value) {
    // Commas are dropped before parsing, so "1,234.5" reads as 1234.5. Undecided or non-ASCII text
    // goes to the reader, also without commas.
    if (escaped_ascii(text, escaped, true, scratch)) {
        const Verdict verdict = read_python_float(scratch, value);
        if (verdict != Verdict::undecided) return verdict == Verdict::yes;
    }
    const TextNumber number = read_with(numbers, escaped_u32(text, escaped, true));
    value = number.value;
    return number.is_float;
}

}  // namespace

PipeTable::PipeTable(std::vector<PipeColumn> columns, std::size_t rows, PipeOptions options)
    : columns_(std::move(columns)), layouts_(columns_.size()), rows_(rows), options_(options) {
    // is_space is required because format strips left-aligned text with it.
    if (columns_.empty() || rows_ == 0 || options_.is_space == nullptr) throw UnsupportedTable{};
    std::size_t line = 1;
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        measure(column);
        line += layouts_[column].width + 3;
    }
    const std::size_t lines = rows_ + 2;
    const auto code_points = static_cast<long long>(lines * line + (lines - 1)) + wide_excess_;
    length_ = static_cast<std::size_t>(code_points);
    // '|' appears on every line, so it is the floor for the largest code point.
    max_char_ = std::max<char32_t>(max_char_, U'|');
}

// Refuses text that would make tabulate leave its single-line plain-text
// layout: line breaks, ANSI escapes, its separating-line marker, and ASCII
// control characters when display widths are measured (they have none).
void PipeTable::note_text(const TextView &text, bool escaped) {
    // Tests the shown code point, so an escaped line break becomes a space and passes, while an
    // unescaped one throws.
    for (std::size_t i = 0; i < text.length; ++i) {
        const char32_t c = shown(text, i, escaped);
        if (c == U'\x01' || c == U'\x1b' || c == U'\r' || c == U'\n') throw UnsupportedTable{};
        if (options_.widths != nullptr && (c < 0x20 || c == 0x7f)) throw UnsupportedTable{};
    }
}

// The display width of text[begin, end) as shown (escapes applied), whose
// length in code points is `length`.
std::size_t PipeTable::shown_width(const TextView &text, std::size_t begin, std::size_t end,
                                   bool escaped, std::size_t length) const {
    // Without a WidthReader, or for an all-ASCII range, the width is the code-point length.
    if (options_.widths == nullptr) return length;
    bool ascii = true;
    for (std::size_t i = begin; i < end && ascii; ++i) ascii = text[i] < 0x80;
    if (ascii) return length;
    // Rebuilds the shown text, backslashes included, in the reused mutable buffer so this const
    // method can measure it.
    std::u32string &shown_text = wide_scratch_;
    shown_text.clear();
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = shown(text, i, escaped);
        if (escaped && needs_backslash(c)) shown_text.push_back(U'\\');
        shown_text.push_back(c);
    }
    return options_.widths->width(shown_text);
}

// Typed kinds map directly. Text is checked by note_text first, and "True"/"False" are matched on
// the raw, unescaped text.
PipeTable::Type PipeTable::cell_type(const Cell &cell, bool escaped) {
    switch (cell.kind) {
        case CellKind::missing:
            return Type::none;
        case CellKind::boolean:
            return Type::boolean;
        case CellKind::integer:
        case CellKind::grouped_integer:
            return Type::integer;
        case CellKind::number:
            return Type::number;
        case CellKind::text:
            break;
    }
    note_text(cell.text, escaped);
    if (cell.text.length == 0) return Type::none;
    if (equals_ascii(cell.text, "True") || equals_ascii(cell.text, "False")) return Type::boolean;
    std::string scratch;
    const Reading reading = read_text(cell.text, escaped, options_.numbers, scratch);
    // Text with thousands separators and no point ranks as integer even when int() refuses it:
    // "1,234" is integer, "1,234.5" is number, "abc" is text.
    if (reading.is_int || (reading.thousands && !reading.has_point)) return Type::integer;
    if (reading.is_number || reading.thousands) return Type::number;
    return Type::text;
}

// Generated pieces point at scratch, so a returned Piece is valid only until the next format call
// with that scratch. whole_text gives the full unstripped text with its escapes.
PipeTable::Piece PipeTable::format(const Cell &cell, const Layout &layout, bool escaped,
                                   std::string &scratch) const {
    Piece piece;
    scratch.clear();
    piece.ascii = &scratch;
    auto whole_text = [&]() {
        piece.ascii = nullptr;
        piece.text = cell.text;
        piece.end = cell.text.length;
        piece.escaped = escaped;
        piece.length = escaped_length(cell.text, 0, piece.end, escaped);
        piece.width = shown_width(cell.text, 0, piece.end, escaped, piece.length);
        return piece;
    };
    auto generated = [&](int decimals) {
        piece.length = scratch.size();
        piece.width = piece.length;
        piece.decimals = decimals;
        return piece;
    };
    if (cell.kind == CellKind::missing) return generated(-1);
    // In a number column a boolean falls through to 1.0 or 0.0 and is formatted as a number.
    if (cell.kind == CellKind::boolean && layout.type != Type::number) {
        scratch = cell.flag ? "True" : "False";
        return generated(-1);
    }
    switch (layout.type) {
        case Type::integer:
            switch (cell.kind) {
                case CellKind::integer:
                case CellKind::grouped_integer:
                    append_integer(scratch, cell.integer, cell.kind == CellKind::grouped_integer);
                    return generated(-1);
                case CellKind::text:
                    // Text that ranked as integer, such as "42" or "1,234", is shown as given, not
                    // reformatted.
                    return whole_text();
                default:
                    throw UnsupportedTable{};
            }
        case Type::number: {
            double value = 0;
            switch (cell.kind) {
                case CellKind::boolean:
                    value = cell.flag ? 1.0 : 0.0;
                    break;
                case CellKind::integer:
                case CellKind::grouped_integer:
                    value = static_cast<double>(cell.integer);
                    break;
                case CellKind::number:
                    value = cell.number;
                    break;
                default:
                    // Empty text stays empty. text_value used scratch as workspace, so it is
                    // cleared before append_fixed writes into it.
                    if (cell.text.length == 0) return generated(-1);
                    if (!text_value(cell.text, escaped, options_.numbers, scratch, value))
                        return whole_text();
                    scratch.clear();
            }
            append_fixed(scratch, value, options_.float_precision, options_.float_grouping);
            // decimals equals the precision only when a point is printed; inf, nan and precision 0
            // get -1 and align like integers. With precision 3, 2.5 gives "2.500" with 3 decimals.
            const bool point = std::isfinite(value) && options_.float_precision > 0;
            return generated(point ? options_.float_precision : -1);
        }
        default:
            switch (cell.kind) {
                case CellKind::integer:
                case CellKind::grouped_integer:
                    append_integer(scratch, cell.integer, cell.kind == CellKind::grouped_integer);
                    return generated(-1);
                case CellKind::number:
                    append_repr(scratch, cell.number);
                    return generated(-1);
                default: {
                    // Left-aligned text is shown stripped.
                    std::size_t begin = 0;
                    std::size_t end = cell.text.length;
                    while (begin < end && options_.is_space(cell.text[begin])) ++begin;
                    while (end > begin && options_.is_space(cell.text[end - 1])) --end;
                    piece.ascii = nullptr;
                    piece.text = cell.text;
                    piece.begin = begin;
                    piece.end = end;
                    piece.escaped = escaped;
                    piece.length = escaped_length(cell.text, begin, end, escaped);
                    piece.width = shown_width(cell.text, begin, end, escaped, piece.length);
                    return piece;
                }
            }
    }
}

// Called once per column from the constructor. It handles the header first, then the type over all
// rows, then the widths, because format needs the final layout type.
void PipeTable::measure(std::size_t column) {
    const PipeColumn &source = columns_[column];
    Layout &layout = layouts_[column];
    note_text(source.header, source.escape_header);
    const std::size_t header_length =
        escaped_length(source.header, 0, source.header.length, source.escape_header);
    layout.header_width = shown_width(source.header, 0, source.header.length,
                                      source.escape_header, header_length);
    // Wide characters make this difference negative, which lowers the code-point total in the
    // constructor.
    wide_excess_ +=
        static_cast<long long>(header_length) - static_cast<long long>(layout.header_width);
    for (std::size_t i = 0; i < source.header.length; ++i)
        max_char_ = std::max(max_char_, shown(source.header, i, source.escape_header));

    if (source.verbatim) {
        // Right-aligned text: laid out as a decimal column whose cells have no decimals.
        for (std::size_t row = 0; row < rows_; ++row) {
            const Cell cell = source.cells->cell(row);
            if (cell.kind != CellKind::text && cell.kind != CellKind::missing) throw UnsupportedTable{};
            if (cell.kind == CellKind::text) note_text(cell.text, source.escape_cells);
        }
        layout.type = Type::text;
        layout.decimal = true;
    } else {
        for (std::size_t row = 0; row < rows_; ++row)
            layout.type =
                std::max(layout.type, cell_type(source.cells->cell(row), source.escape_cells));
        layout.decimal = layout.type == Type::integer || layout.type == Type::number;
    }

    std::string scratch;
    long long widest = 0;  // largest length minus decimals (decimal columns)
    for (std::size_t row = 0; row < rows_; ++row) {
        const Piece piece = format(source.cells->cell(row), layout, source.escape_cells, scratch);
        if (layout.decimal) {
            layout.max_decimals = std::max(layout.max_decimals, piece.decimals);
            // Subtracting decimals keeps a slot for the point: "12.500" (width 6, decimals 3)
            // gives 3, and "7" (decimals -1) gives 2. With max_decimals 3 the content is 3 + 3 =
            // 6.
            widest = std::max(widest, static_cast<long long>(piece.width) - piece.decimals);
        } else {
            widest = std::max(widest, static_cast<long long>(piece.width));
        }
        wide_excess_ +=
            static_cast<long long>(piece.length) - static_cast<long long>(piece.width);
        // Only text ranges are scanned for the largest code point.
        if (piece.ascii != nullptr) continue;
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            const char32_t c = shown(piece.text, i, piece.escaped);
            max_char_ = std::max(max_char_, c);
        }
    }
    const long long content = layout.decimal ? widest + layout.max_decimals : widest;
    // A header "id" with min_padding 2 over the cell "7" gives width 4.
    layout.width =
        std::max(layout.header_width + options_.min_padding, static_cast<std::size_t>(content));
}

template <typename Unit>
void PipeTable::write_all(Unit *out) const {
    auto put = [&out](char32_t c) { *out++ = static_cast<Unit>(c); };
    auto repeat = [&put](char32_t c, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(c);
    };
    auto text = [&put](const TextView &view, std::size_t begin, std::size_t end, bool escaped) {
        for (std::size_t i = begin; i < end; ++i) {
            const char32_t c = shown(view, i, escaped);
            if (escaped && needs_backslash(c)) put(U'\\');
            put(c);
        }
    };

    // Writes exactly length() units with no terminator. Unit must be able to hold max_char().
    put(U'|');
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        const PipeColumn &source = columns_[column];
        const Layout &layout = layouts_[column];
        // The header is right-aligned in decimal columns and left-aligned otherwise.
        const std::size_t pad = layout.width - layout.header_width;
        put(U' ');
        if (layout.decimal) repeat(U' ', pad);
        text(source.header, 0, source.header.length, source.escape_header);
        if (!layout.decimal) repeat(U' ', pad);
        put(U' ');
        put(U'|');
    }
    put(U'\n');
    put(U'|');
    for (const Layout &layout : layouts_) {
        // The marker plus width + 1 dashes fill the width + 2 of " content ". The colon sits left
        // for left-aligned columns and right for decimal ones.
        if (!layout.decimal) put(U':');
        repeat(U'-', layout.width + 1);
        if (layout.decimal) put(U':');
        put(U'|');
    }

    std::string scratch;
    for (std::size_t row = 0; row < rows_; ++row) {
        put(U'\n');
        put(U'|');
        for (std::size_t column = 0; column < columns_.size(); ++column) {
            const PipeColumn &source = columns_[column];
            const Layout &layout = layouts_[column];
            const Piece piece =
                format(source.cells->cell(row), layout, source.escape_cells, scratch);
            const std::size_t trailing =
                layout.decimal ? static_cast<std::size_t>(layout.max_decimals - piece.decimals) : 0;
            const std::size_t pad = layout.width - piece.width - trailing;
            put(U' ');
            if (layout.decimal) repeat(U' ', pad);
            if (piece.ascii != nullptr) {
                // Going through unsigned char keeps each byte as a code point from 0 to 255.
                for (char c : *piece.ascii) put(static_cast<unsigned char>(c));
            } else {
                text(piece.text, piece.begin, piece.end, piece.escaped);
            }
            repeat(U' ', trailing);
            if (!layout.decimal) repeat(U' ', pad);
            put(U' ');
            put(U'|');
        }
    }
}

// One instantiation per unit width; the caller picks the width from max_char().
void PipeTable::write(std::uint8_t *out) const { write_all(out); }
void PipeTable::write(std::uint16_t *out) const { write_all(out); }
void PipeTable::write(char32_t *out) const { write_all(out); }

}  // namespace vb::core
