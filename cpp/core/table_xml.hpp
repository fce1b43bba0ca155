// A Word table's XML written from the pieces that repeat in it. The pieces are
// cut from the XML the table skeleton renders for a probe table: two columns,
// a header row and two body rows, whose widths, alignments and texts are
// markers. Every table of plain text then comes out as that render would make
// it, without the render: the head with one grid column per width, the header
// row, one body row per row of cells, the tail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::core {

// The markers of the probe table. Column c has width kProbeWidths[c] and
// alignment kProbeAligns[c]; the header shows kProbeLabels[c] and body row r
// shows kProbeCells[2 * r + c].
inline constexpr const char *kProbeWidths[2] = {"987650000", "987650001"};
inline constexpr const char *kProbeAligns[2] = {"vbprobealign0", "vbprobealign1"};
inline constexpr const char *kProbeLabels[2] = {"vbprobelabel0", "vbprobelabel1"};
inline constexpr const char *kProbeCells[4] = {"vbprobecell0", "vbprobecell1", "vbprobecell2",
                                               "vbprobecell3"};

// What fills a cell: its column's width (twips, as text), alignment and text
// (already written as XML text, see append_cell_text).
struct CellFill {
    std::string_view width;
    std::string_view align;
    std::string_view text;
};

class TableXml {
  public:
    // The pieces of the probe table's XML, or nothing when it does not have the
    // expected shape (the writer is then not used).
    static std::optional<TableXml> cut(const std::string &probe);

    void append_head(std::string &out, const std::vector<std::string> &widths) const;
    void append_header_row(std::string &out, const std::vector<CellFill> &cells) const;
    void append_body_row(std::string &out, const std::vector<CellFill> &cells) const;
    void append_tail(std::string &out) const { out += tail_; }

  private:
    // A cell: literal pieces around its three slots, in the order they come.
    struct Cell {
        enum class Slot { width, align, text };
        std::vector<std::string> literals;  // one more than slots
        std::vector<Slot> slots;
        // Where empty text closes its element: the piece before ends with the
        // text element's start tag and the piece after starts with its end tag.
        bool text_element = false;
    };
    struct Row {
        std::string open, close;
        Cell cell;
    };

    static std::optional<Cell> cut_cell(std::string_view xml, int column, const char *text_marker);
    static std::optional<Row> cut_row(std::string_view xml, const char *const markers[2]);
    static void append_cell(std::string &out, const Cell &cell, const CellFill &fill);
    static void append_row(std::string &out, const Row &row, const std::vector<CellFill> &cells);

    std::string grid_before_, column_before_, column_after_, grid_after_, tail_;
    Row header_, body_;
};

// Appends the XML text of a cell: its UTF-8 text with "&", "<" and ">"
// escaped, and the table templates' escaped tags "{_{", "}_}", "{_%", "%_}"
// written as the tags they stand for, as the skeleton's render gives them.
// False (out unchanged) for text the writer leaves to the render: control
// characters (the render turns tabs, line and page breaks into runs of their
// own), the non-characters U+FFFE and U+FFFF, and text that is not UTF-8.
bool append_cell_text(std::string &out, std::string_view text);

}  // namespace vb::core
