// Whitespace as the interpreter's re (\s) and str.split() see it, for the
// text of whole documents. Templated on the character classes (PyCharClasses
// at the boundary, AsciiCharClasses in fuzz targets) so it stays Python-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::core {

// re.sub(r"\s+", " ", text) followed by replacing the right and left single
// quotation marks (U+2019, U+2018) with "'".
template <typename Classes>
std::u32string trim_whitespaces(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool in_space = false;
    for (char32_t c : text) {
        if (Classes::is_space(c)) {
            if (!in_space) out.push_back(U' ');
            in_space = true;
            continue;
        }
        in_space = false;
        out.push_back((c == U'\u2019' || c == U'\u2018') ? U'\'' : c);
    }
    return out;
}

// text.split(): the pieces between runs of whitespace, none empty.
template <typename Classes>
std::vector<std::u32string_view> split_whitespace(std::u32string_view text) {
    std::vector<std::u32string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && Classes::is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !Classes::is_space(text[i])) ++i;
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

// Whether one text occurs in others, in time linear in each text searched
// (Knuth-Morris-Pratt). A plain find compares the sentence again from each
// start, which on long repetitive paragraphs is quadratic.
class TextSearcher {
  public:
    explicit TextSearcher(std::u32string sentence)
        : sentence_(std::move(sentence)), border_(sentence_.size(), 0) {
        for (std::size_t i = 1, matched = 0; i < sentence_.size(); ++i) {
            matched = extend(matched, sentence_[i]);
            border_[i] = matched;
        }
    }

    bool found_in(std::u32string_view text) const {
        if (sentence_.empty()) return true;
        std::size_t matched = 0;
        for (char32_t c : text) {
            matched = extend(matched, c);
            if (matched == sentence_.size()) return true;
        }
        return false;
    }

  private:
    // The length of the longest prefix of the sentence that ends at c, given
    // that the `matched` characters before c were one.
    std::size_t extend(std::size_t matched, char32_t c) const {
        while (matched > 0 && sentence_[matched] != c) matched = border_[matched - 1];
        return sentence_[matched] == c ? matched + 1 : 0;
    }

    std::u32string sentence_;
    // border_[i]: the length of the longest proper prefix of sentence_[0..i]
    // that is also its suffix.
    std::vector<std::size_t> border_;
};

}  // namespace vb::core
