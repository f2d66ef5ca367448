// "The first line that contains a text", for many texts over one list of
// lines, without reading every line for every text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class line_index {
public:
    line_index() = default;
    // Sorts once the line suffixes that begin with `anchor`.
    line_index(const std::vector<std::string>& lines, char anchor);

    // The number of the first of `lines` (the lines given when it was built)
    // that contains `text`; none when no line does. A text that begins with
    // the anchor is found among the sorted suffixes, any other line by line.
    std::optional<std::size_t> first_containing(const std::vector<std::string>& lines,
                                                std::string_view text) const;

private:
    char anchor_ = '\0';
    std::vector<std::pair<std::size_t, std::size_t>> suffixes_;  // line, offset; in suffix order
};
