/*
 * Sizes and placement for report images. page_fit decides whether an image keeps its width or is
 * capped by the page width or height; chart_ppi runs a chart's millimetre size through that
 * decision to get the export density that yields 300 pixels per inch on the page. svg_size reads
 * the width and height attributes of the first <svg tag, png_size reads fixed offsets of the PNG
 * header, and image_reference_start scans '/'-separated folders.
 */
#include "images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vb::core {

namespace {
// kExportPpi is the density at which a chart's pixel size is taken to be its natural size;
// kSharpPpi is the density wanted on the page.
constexpr double kMmPerInch = 25.4;
constexpr double kExportPpi = 72;
constexpr double kSharpPpi = 300;
}  // namespace

// Sizes equal to the limits count as fitting. For 360 x 120 in 180 x 240, 120*180 = 21600 is not
// above 240*360 = 86400, so the result is cap_width. For 200 x 400, 400*180 = 72000 > 240*200 =
// 48000, so it is cap_height.
PageFit page_fit(double width, double height, double max_width, double max_height) {
    if (width > max_width) {
        // height * max_width / width > max_height, without dividing
        return height * max_width > max_height * width ? PageFit::cap_height : PageFit::cap_width;
    }
    if (height > max_height) return PageFit::cap_height;
    return PageFit::keep_width;
}

double chart_ppi(double px_width, double px_height, double width_mm) {
    // The negated comparisons also catch NaN. Any unusable pixel size gets the 300 ppi default.
    if (!(px_width > 0) || !(px_height > 0) || !std::isfinite(px_width) || !std::isfinite(px_height))
        return kSharpPpi;
    // A chart 720 px wide at 72 ppi measures 10 inches, that is 254 mm.
    const double native_mm = px_width / kExportPpi * kMmPerInch;
    const double wanted_mm = width_mm > 0 ? width_mm : native_mm;
    double placed_mm = wanted_mm;
    // For example, 720 x 360 px with width_mm 0: wanted is 254 mm wide and 127 mm high, which is
    // wider than 180 but not too high once capped, so cap_width places it 180 mm wide.
    switch (page_fit(wanted_mm, wanted_mm * px_height / px_width, kPageWidthMm, kPageHeightMm)) {
        case PageFit::keep_width:
            break;
        case PageFit::cap_width:
            placed_mm = kPageWidthMm;
            break;
        case PageFit::cap_height:
            // Capped by height, the width follows the pixel aspect ratio: 240 mm times px_width /
            // px_height.
            placed_mm = kPageHeightMm * px_width / px_height;
            break;
    }
    const double needed_px = placed_mm / kMmPerInch * kSharpPpi;
    // Continuing the example: 180 mm is 7.087 inches, so 2126 px are needed, and 72 * 2126 / 720
    // gives about 212.6 ppi.
    return kExportPpi * needed_px / px_width;
}

namespace {

// The number value of attribute `name` in the tag text, if it is one.
std::optional<double> number_attribute(const std::string &tag, const std::string &name) {
    std::size_t at = 0;
    while ((at = tag.find(name + "=\"", at)) != std::string::npos) {
        // A match counts only when whitespace precedes it, so "stroke-width=\"" is not taken for
        // width. A match at the very start of the tag never counts.
        const bool starts_name = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
        const std::size_t value = at + name.size() + 2;
        at = value;
        // A rejected match resumes the search after it. The first accepted match decides, even
        // when its value turns out not to be a number.
        if (!starts_name) continue;
        const std::size_t end = tag.find('"', value);
        if (end == std::string::npos) return std::nullopt;
        std::string text = tag.substr(value, end - value);
        // A trailing "px" is dropped only when something remains before it.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0) text.resize(text.size() - 2);
        // Only digits and '.' pass, so signs, exponents and other units give nothing.
        if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
        char *stop = nullptr;
        const double number = std::strtod(text.c_str(), &stop);
        // Text such as "1.2.3" passes the character check, but strtod stops at the second point,
        // so it fails here; so does zero.
        if (*stop != '\0' || !(number > 0) || !std::isfinite(number)) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<double, double>> svg_size(const std::string &svg) {
    // The tag runs from the first "<svg" up to the first '>' after it.
    const std::size_t open = svg.find("<svg");
    if (open == std::string::npos) return std::nullopt;
    const std::size_t close = svg.find('>', open);
    if (close == std::string::npos) return std::nullopt;
    const std::string tag = svg.substr(open, close - open);
    const auto width = number_attribute(tag, "width");
    const auto height = number_attribute(tag, "height");
    if (!width || !height) return std::nullopt;
    return std::make_pair(*width, *height);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string &data) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    // At least 24 bytes are needed: the eight-byte signature, a four-byte chunk length, "IHDR",
    // then width and height.
    if (data.size() < 24 || data.compare(0, 8, kSignature) != 0 || data.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto big_endian = [&data](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(data[at + i]);
        return value;
    };
    // Width is at offset 16 and height at offset 20, each a big-endian 32-bit number.
    return std::make_pair(big_endian(16), big_endian(20));
}

std::size_t image_reference_start(const std::u32string &path) {
    static const std::u32string kImages = U"images";
    std::size_t start = 0;
    std::size_t folder = 0;
    for (std::size_t slash = path.find(U'/'); slash != std::u32string::npos;
         folder = slash + 1, slash = path.find(U'/', folder)) {
        // Every component followed by a '/' is a folder; the last one starting with "images" wins,
        // a prefix match such as "images_a" included. In "out/images/x/images/p.png" the result is
        // 13. A path starting "images/" gives 0, the same as no match.
        if (path.compare(folder, kImages.size(), kImages) == 0) start = folder;
    }
    return start;
}

}  // namespace vb::core
