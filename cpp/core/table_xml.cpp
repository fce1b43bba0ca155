/*
 * Cuts the probe table's XML into reusable text pieces and writes new tables by joining them. cut
 * finds the header row and the two body rows by their markers, requires them to sit back to back,
 * and splits each row into the text before its first cell, one cell template and the text after
 * its last cell. It splits the grid before the header row the same way: the part before the grid
 * columns, one column template around its width, and the part after. A cell template is a list of
 * literal pieces with width, align and text slots between them, so writing is plain concatenation
 * in the order head, header row, body rows, tail.
 */
#include "table_xml.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace vb::core {
namespace {

constexpr std::string_view kTextStart = "<w:t xml:space=\"preserve\">";
constexpr std::string_view kTextEnd = "</w:t>";

// A half-open range [begin, end) of byte offsets into the XML being cut.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The only place of `marker` in `xml`, or nothing.
std::optional<std::size_t> only_place(std::string_view xml, std::string_view marker) {
    const std::size_t at = xml.find(marker);
    // A second search from one past the first match makes a marker that occurs twice fail the cut
    // rather than pick one of its places.
    if (at == std::string_view::npos || xml.find(marker, at + 1) != std::string_view::npos)
        return std::nullopt;
    return at;
}

bool is_start_of(std::string_view xml, std::size_t at, std::string_view tag) {
    // Requires a character after the tag, and it must be '>', ' ' or '/', which tells "<w:tc" from
    // "<w:tcPr" and "<w:tr" from "<w:trPr".
    if (xml.compare(at, tag.size(), tag) != 0 || at + tag.size() >= xml.size()) return false;
    const char next = xml[at + tag.size()];
    return next == '>' || next == ' ' || next == '/';
}

// The last start tag `tag` (e.g. "<w:tr", not "<w:trPr") before `at`.
std::optional<std::size_t> start_before(std::string_view xml, std::string_view tag, std::size_t at) {
    for (std::size_t from = at; from > 0;) {
        // Searching from from - 1 finds only matches that start before the current bound; a longer
        // tag name moves the bound to that match and the search goes on leftward until the bound
        // reaches 0.
        const std::size_t found = xml.rfind(tag, from - 1);
        if (found == std::string_view::npos) return std::nullopt;
        if (is_start_of(xml, found, tag)) return found;
        from = found;
    }
    return std::nullopt;
}

// The first start tag `tag` from `at` on.
std::optional<std::size_t> start_after(std::string_view xml, std::string_view tag, std::size_t at) {
    // Each rejected match is stepped past by one byte, so longer names such as "<w:tcPr" are
    // skipped.
    for (std::size_t found = xml.find(tag, at); found != std::string_view::npos;
         found = xml.find(tag, found + 1))
        if (is_start_of(xml, found, tag)) return found;
    return std::nullopt;
}

// The element of start tag `tag` that holds `marker`, to the first `close`
// after it: the row of a cell's text, the grid column of a width.
std::optional<Span> element_of(std::string_view xml, std::string_view marker, std::string_view tag,
                               std::string_view close) {
    const auto at = only_place(xml, marker);
    if (!at) return std::nullopt;
    const auto begin = start_before(xml, tag, *at);
    // The close is searched from the marker, so it must be the first one after it; for a grid
    // column "/>" is the end of its self-closing tag.
    const std::size_t end = xml.find(close, *at);
    if (!begin || end == std::string_view::npos) return std::nullopt;
    return Span{*begin, end + close.size()};
}

std::optional<Span> row_of(std::string_view xml, std::string_view marker) {
    return element_of(xml, marker, "<w:tr", "</w:tr>");
}

std::optional<Span> grid_column_of(std::string_view xml, std::string_view width) {
    return element_of(xml, width, "<w:gridCol", "/>");
}

std::string_view part(std::string_view xml, Span span) {
    return xml.substr(span.begin, span.end - span.begin);
}

void replace_all(std::string &text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::optional<TableXml::Cell> TableXml::cut_cell(std::string_view xml, int column,
                                                 const char *text_marker) {
    // Each entry is (offset of the marker, (slot, marker length)); sorting the pairs puts the
    // slots in the order they appear in the XML.
    std::vector<std::pair<std::size_t, std::pair<Cell::Slot, std::size_t>>> places;
    const std::array<std::pair<Cell::Slot, std::string_view>, 3> markers = {{
        {Cell::Slot::width, kProbeWidths[column]},
        {Cell::Slot::align, kProbeAligns[column]},
        {Cell::Slot::text, text_marker},
    }};
    for (const auto &[slot, marker] : markers) {
        const std::size_t at = xml.find(marker);
        // A width or alignment marker may be absent from a cell, and then that slot is left out;
        // the text marker is required, because only_place fails when it is missing.
        if (at == std::string_view::npos && slot != Cell::Slot::text) continue;
        const auto only = only_place(xml, marker);
        if (!only) return std::nullopt;
        places.push_back({*only, {slot, marker.size()}});
    }
    std::sort(places.begin(), places.end());
    Cell cell;
    std::size_t from = 0;
    for (const auto &[at, slot_and_size] : places) {
        // Literals are the spans between consecutive markers, so there is one more literal than
        // slots; markers at 10 (length 9) and at 40 give the literals [0,10), [19,40) and the
        // rest.
        cell.literals.emplace_back(xml.substr(from, at - from));
        cell.slots.push_back(slot_and_size.first);
        from = at + slot_and_size.second;
    }
    cell.literals.emplace_back(xml.substr(from));
    for (std::size_t i = 0; i < cell.slots.size(); ++i) {
        if (cell.slots[i] != Cell::Slot::text) continue;
        const std::string &before = cell.literals[i], &after = cell.literals[i + 1];
        // Empty text is written by closing the text element itself, which needs the text slot to
        // sit directly between kTextStart and kTextEnd; any other cell is rejected.
        cell.text_element = before.size() >= kTextStart.size() &&
                            before.compare(before.size() - kTextStart.size(), kTextStart.size(), kTextStart) == 0 &&
                            after.compare(0, kTextEnd.size(), kTextEnd) == 0;
    }
    if (!cell.text_element) return std::nullopt;
    return cell;
}

std::optional<TableXml::Row> TableXml::cut_row(std::string_view xml, const char *const markers[2]) {
    const auto first = start_after(xml, "<w:tc", 0);
    const std::size_t first_end = xml.find("</w:tc>");
    const std::size_t last_end = xml.rfind("</w:tc>");
    // The row needs at least two cells, and the second must start right where the first ends; its
    // span then runs to the last end tag in the row.
    if (!first || first_end == std::string_view::npos || first_end == last_end) return std::nullopt;
    const std::size_t second = first_end + std::strlen("</w:tc>");
    const std::size_t end = last_end + std::strlen("</w:tc>");
    if (!is_start_of(xml, second, "<w:tc")) return std::nullopt;
    auto cell = cut_cell(xml.substr(*first, second - *first), 0, markers[0]);
    auto next = cut_cell(xml.substr(second, end - second), 1, markers[1]);
    // Both columns, each cut with its own markers, must leave the same literals and slot order, so
    // one template serves every column and only the fills differ.
    if (!cell || !next || cell->literals != next->literals || cell->slots != next->slots)
        return std::nullopt;
    // open is everything before the first cell and close everything after the last, so a row with
    // any number of cells is open, one cell per fill, then close.
    return Row{std::string(xml.substr(0, *first)), std::string(xml.substr(end)), std::move(*cell)};
}

std::optional<TableXml> TableXml::cut(const std::string &probe) {
    const std::string_view xml(probe);
    const auto header = row_of(xml, kProbeLabels[0]);
    const auto first = row_of(xml, kProbeCells[0]);
    const auto second = row_of(xml, kProbeCells[2]);
    // The rows must follow one another directly, since written rows are joined with nothing
    // between them.
    if (!header || !first || !second || header->end != first->begin || first->end != second->begin)
        return std::nullopt;
    const char *const second_markers[2] = {kProbeCells[2], kProbeCells[3]};
    auto header_row = cut_row(part(xml, *header), kProbeLabels);
    auto body_row = cut_row(part(xml, *first), kProbeCells);
    auto second_row = cut_row(part(xml, *second), second_markers);
    // The second body row, cut with kProbeCells[2] and [3], must match the first in its
    // surrounding text and cell literals, so one body template fits every body row.
    if (!header_row || !body_row || !second_row || second_row->open != body_row->open ||
        second_row->close != body_row->close || second_row->cell.literals != body_row->cell.literals)
        return std::nullopt;

    const std::string_view head = xml.substr(0, header->begin);
    // Grid columns are looked for only in the text before the header row, and the two must be
    // adjacent.
    const auto column = grid_column_of(head, kProbeWidths[0]);
    const auto next_column = grid_column_of(head, kProbeWidths[1]);
    if (!column || !next_column || column->end != next_column->begin) return std::nullopt;
    TableXml table;
    const std::size_t width_at = head.find(kProbeWidths[0]);
    table.grid_before_ = std::string(head.substr(0, column->begin));
    // column_before_ ends just before the first width marker and column_after_ runs from just past
    // it to the end of that column element.
    table.column_before_ = std::string(head.substr(column->begin, width_at - column->begin));
    table.column_after_ = std::string(head.substr(width_at + std::strlen(kProbeWidths[0]),
                                                  column->end - width_at - std::strlen(kProbeWidths[0])));
    // The second column must be the same template around its own width, or writing one column per
    // width would not match the probe.
    if (part(head, *next_column) != table.column_before_ + kProbeWidths[1] + table.column_after_)
        return std::nullopt;
    // grid_after_ runs from the end of the second column to the header row, and tail_ takes
    // everything after the second body row.
    table.grid_after_ = std::string(head.substr(next_column->end));
    table.tail_ = std::string(xml.substr(second->end));
    table.header_ = std::move(*header_row);
    table.body_ = std::move(*body_row);
    return table;
}

void TableXml::append_head(std::string &out, const std::vector<std::string> &widths) const {
    out += grid_before_;
    for (const std::string &width : widths) {
        out += column_before_;
        out += width;
        out += column_after_;
    }
    out += grid_after_;
}

void TableXml::append_cell(std::string &out, const Cell &cell, const CellFill &fill) {
    // written is reset once it has been applied to the piece before the current slot.
    std::size_t written = 0;  // of the next literal: the end tag of an empty text
    for (std::size_t i = 0; i < cell.slots.size(); ++i) {
        const std::string_view before = std::string_view(cell.literals[i]).substr(written);
        written = 0;
        switch (cell.slots[i]) {
            case Cell::Slot::width:
                out += before;
                out += fill.width;
                break;
            case Cell::Slot::align:
                out += before;
                out += fill.align;
                break;
            case Cell::Slot::text:
                if (fill.text.empty()) {
                    // A text element without content is an empty-element tag.
                    out += before.substr(0, before.size() - 1);
                    out += "/>";
                    written = kTextEnd.size();
                } else {
                    out += before;
                    out += fill.text;
                }
                break;
        }
    }
    // The last literal also takes the skip, for a cell whose text slot comes last.
    out += std::string_view(cell.literals.back()).substr(written);
}

void TableXml::append_row(std::string &out, const Row &row, const std::vector<CellFill> &cells) {
    out += row.open;
    // Every cell of a row uses the same cell template; only its fill changes.
    for (const CellFill &fill : cells) append_cell(out, row.cell, fill);
    out += row.close;
}

void TableXml::append_header_row(std::string &out, const std::vector<CellFill> &cells) const {
    append_row(out, header_, cells);
}

void TableXml::append_body_row(std::string &out, const std::vector<CellFill> &cells) const {
    append_row(out, body_, cells);
}

bool append_cell_text(std::string &out, std::string_view text) {
    // The starting length lets a rejected text cut out back to what it was on entry.
    const std::size_t start = out.size();
    bool tag_escapes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Any byte below 0x20, tab and newline included, rejects the whole text.
        if (c < 0x20) {
            out.resize(start);
            return false;
        }
        // EF BF BE and EF BF BF are the UTF-8 encodings of U+FFFE and U+FFFF; the mask 0xFE
        // matches both final bytes.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            out.resize(start);
            return false;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Every escaped tag contains an underscore, so the replacement pass runs only when one
            // was seen.
            case '_': tag_escapes = true; out += '_'; break;
            default: out += static_cast<char>(c);
        }
    }
    if (tag_escapes) {
        std::string written = out.substr(start);
        // The replacements run on the text as already escaped, so "a{_{b}_}" becomes "a{{b}}";
        // replace_all resumes after each replacement, so the inserted tag is not searched again.
        for (auto [escaped, tag] : {std::pair{"{_{", "{{"}, {"}_}", "}}"}, {"{_%", "{%"}, {"%_}", "%}"}})
            replace_all(written, escaped, tag);
        out.replace(start, std::string::npos, written);
    }
    return true;
}

}  // namespace vb::core
