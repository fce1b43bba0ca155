// Column widths of a Word table that follow its content within the page: a
// column gets the room its longest cell needs while the table fits, and never
// less than its longest word (or, for numbers, its longest number), so names
// break between words and numbers do not break at all when that is possible.
#pragma once

#include <cstddef>
#include <vector>

namespace vb::core {

struct ColumnNeed {
    std::size_t natural = 0;  // characters of the longest cell (header included)
    std::size_t least = 0;    // characters that must stay on one line
};

// Widths in twips (1/1440 inch) summing to total_twips, one per column.
std::vector<long> column_widths(const std::vector<ColumnNeed> &needs, long total_twips);

}  // namespace vb::core
