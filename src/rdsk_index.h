// The device listing with an index of its lines, built once for the lookups
// of a whole scan or walk: the first line that holds a device path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_index.h"

// The raw disk listing: for every entry of /dev/rdsk, in name order, that is
// a link whose name or target contains "p0", the node path directly
// followed by the link target ("/dev/rdsk/c1t0d0p0../../devices/...").
using rdsk_list = std::vector<std::string>;

class rdsk_index {
public:
    explicit rdsk_index(const rdsk_list& listing);
    // Over lines already joined, each ended by a NUL (the listing made in
    // one text, without a string of each line beside it).
    static rdsk_index of_joined(std::string lines);

    // The first line holding `text`; none when no line does.
    std::optional<std::string_view> first_line(std::string_view text) const;
    // Where a line returned by first_line stands: lines earlier in the
    // listing have smaller positions.
    std::size_t position(std::string_view line) const { return std::size_t(line.data() - text_.data()); }
    // The position of the first line holding `text`; none when no line does.
    std::optional<std::size_t> first_position(std::string_view text) const;
    // A position after every line.
    std::size_t end() const { return text_.size(); }

private:
    explicit rdsk_index(std::string&& lines);

    std::string text_;  // the lines, each ended by a NUL (no path holds one)
    line_index index_;  // of the device paths in the lines
};

// The host disk name in a listing line: from the first "/c" (its "c") up to
// the next `last`; none without either.
std::optional<std::string> listed_name(std::string_view line, char last);

// As is_dev_here(dev, listing), through the index.
std::optional<std::string> is_dev_here(const std::string& dev, const rdsk_index& listing);
