#include "table_widths.hpp"

#include <algorithm>
#include <numeric>

namespace vb::core {
namespace {

// A 9-point character is about 100 twips wide on average; a cell adds its
// margins and a little slack.
constexpr double kTwipsPerChar = 100;
constexpr double kCellPadding = 220;

double twips(std::size_t chars) { return static_cast<double>(chars) * kTwipsPerChar + kCellPadding; }

double sum(const std::vector<double> &values) { return std::accumulate(values.begin(), values.end(), 0.0); }

// Whole twips with the rounding left-overs given to the widest columns, so
// the sum is exact.
std::vector<long> rounded(const std::vector<double> &widths, long total) {
    std::vector<long> whole(widths.size());
    long used = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) used += whole[i] = static_cast<long>(widths[i]);
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] > widths[b]; });
    for (std::size_t i = 0; used < total && !order.empty(); i = (i + 1) % order.size(), ++used) ++whole[order[i]];
    return whole;
}

}  // namespace

std::vector<long> column_widths(const std::vector<ColumnNeed> &needs, long total_twips) {
    std::vector<double> natural, least;
    for (const ColumnNeed &need : needs) {
        natural.push_back(twips(std::max(need.natural, need.least)));
        least.push_back(twips(need.least));
    }
    const double total = static_cast<double>(total_twips);
    std::vector<double> widths(needs.size());
    if (needs.empty()) return {};
    if (sum(natural) <= total) {
        // Everything fits: the content's proportions, filling the width.
        const double scale = total / sum(natural);
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = natural[i] * scale;
    } else if (sum(least) <= total) {
        // The room beyond the least widths goes to the columns that wrap, by how much they lack.
        const double spare = total - sum(least);
        double lacking = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) lacking += natural[i] - least[i];
        for (std::size_t i = 0; i < widths.size(); ++i)
            widths[i] = least[i] + (lacking > 0 ? spare * (natural[i] - least[i]) / lacking : 0);
    } else {
        const double scale = total / sum(least);
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = least[i] * scale;
    }
    return rounded(widths, total_twips);
}

}  // namespace vb::core
