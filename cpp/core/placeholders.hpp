// Encoded placeholders in document text: "XXXLLLLXXX", an optional "p " or
// "r " (paragraph or rich-text form), a key of letters, digits and "_", and
// "XXXRRRRXXX". Works on any code unit type, like the other text scanners.
#pragma once

#include <cstddef>
#include <vector>

#include "code_units.hpp"

namespace vb::core {

inline constexpr char kLeftMarker[] = "XXXLLLLXXX";
inline constexpr char kRightMarker[] = "XXXRRRRXXX";
inline constexpr std::size_t kMarkerLength = 10;

struct Placeholder {
    std::size_t begin;      // first code unit of the left marker
    std::size_t end;        // one past the right marker
    char form;              // 'p', 'r', or 0 for the plain form
    std::size_t key_begin;
    std::size_t key_end;
};

template <typename CharT>
bool matches_at(CodeUnits<CharT> text, std::size_t at, const char *word, std::size_t length) {
    if (at + length > text.size()) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (text[at + i] != CharT(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

template <typename CharT> bool is_key_unit(CharT unit) {
    return (unit >= CharT('a') && unit <= CharT('z')) || (unit >= CharT('A') && unit <= CharT('Z')) ||
           (unit >= CharT('0') && unit <= CharT('9')) || unit == CharT('_');
}

// The placeholder whose left marker starts at `at`, if the text there is one.
template <typename CharT>
bool placeholder_at(CodeUnits<CharT> text, std::size_t at, Placeholder &found) {
    if (!matches_at(text, at, kLeftMarker, kMarkerLength)) return false;
    std::size_t key = at + kMarkerLength;
    char form = 0;
    if (key + 1 < text.size() && (text[key] == CharT('p') || text[key] == CharT('r')) &&
        text[key + 1] == CharT(' ')) {
        form = static_cast<char>(text[key]);
        key += 2;
    }
    // The key ends at the first right marker (a key may hold capitals too).
    std::size_t key_end = key;
    while (key_end < text.size() && !matches_at(text, key_end, kRightMarker, kMarkerLength)) {
        if (!is_key_unit(text[key_end])) return false;
        ++key_end;
    }
    if (key_end == key || key_end == text.size()) return false;
    found = {at, key_end + kMarkerLength, form, key, key_end};
    return true;
}

// Every well-formed placeholder, left to right, not overlapping.
template <typename CharT> std::vector<Placeholder> find_placeholders(CodeUnits<CharT> text) {
    std::vector<Placeholder> found;
    Placeholder placeholder{};
    for (std::size_t at = 0; at + 2 * kMarkerLength < text.size();) {
        if (text[at] == CharT('X') && placeholder_at(text, at, placeholder)) {
            found.push_back(placeholder);
            at = placeholder.end;
        } else {
            ++at;
        }
    }
    return found;
}

}  // namespace vb::core
