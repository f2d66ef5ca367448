// "The first line that contains a text", for many texts over one text of
// lines, without reading every line for every text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class line_index {
public:
    // Sorts once the suffixes of the lines of `text` (lines ended by
    // `separator` or the end) that begin with `anchor`.
    line_index(std::string_view text, char anchor, char separator = '\n');

    // The first line of `text` (the text it was built on) that contains
    // `needle`; none when no line does. A needle that holds the anchor is
    // found among the sorted suffixes (by the part from its first anchor
    // on, the part before checked in place), any other line by line.
    std::optional<std::string_view> first_containing(std::string_view text, std::string_view needle) const;

private:
    std::optional<std::string_view> first_by_scan(std::string_view text, std::string_view needle) const;

    char anchor_;
    char separator_;
    // Where each suffix starts in the text and how long it is up to the end
    // of its line, in the order of the suffixes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> suffixes_;
    bool scan_only_ = false;  // a text too large for the index
};
