/*
 * Joins the listing into one text of NUL-ended lines and looks lines up in it, through the index
 * for the line itself or by a plain scan for its position. A disk name is then cut from the line
 * found.
 */
#include "rdsk_index.h"

namespace {

std::string joined(const rdsk_list& listing)
{
    std::string text;
    for (const std::string& line : listing) {
        text += line;
        text += '\0';
    }
    return text;
}

}  // namespace

rdsk_index::rdsk_index(const rdsk_list& listing) : rdsk_index(joined(listing)) {}

// The index is built from text_, not from `lines`, which has been moved from by then; text_ must
// therefore stay declared before index_.
rdsk_index::rdsk_index(std::string&& lines) : text_(std::move(lines)), index_(text_, '/', '\0') {}

rdsk_index rdsk_index::of_joined(std::string lines) { return rdsk_index(std::move(lines)); }

std::optional<std::string_view> rdsk_index::first_line(std::string_view text) const
{
    return index_.first_containing(text_, text);
}

std::optional<std::size_t> rdsk_index::first_position(std::string_view text) const
{
    // Only within a line: the NUL after each is no part of it.
    for (std::size_t start = 0; start < text_.size();) {
        // Needs the NUL after the last line: without it `stop` would be npos, `start` would wrap
        // to 0 and the scan would never end.
        std::size_t stop = text_.find('\0', start);
        if (std::string_view(text_).substr(start, stop - start).find(text) != std::string_view::npos)
            return start;
        start = stop + 1;
    }
    return std::nullopt;
}

std::optional<std::string> listed_name(std::string_view line, char last)
{
    std::size_t c = line.find("/c");
    if (c == std::string_view::npos)
        return std::nullopt;
    // Steps past the slash, so "/dev/rdsk/c1t0d0p0" gives "c1t0" with `last` 'd' and "c1t0d0" with
    // 'p'.
    c++;
    std::size_t end = line.find(last, c);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(c, end - c));
}

std::optional<std::string> is_dev_here(const std::string& dev, const rdsk_index& listing)
{
    auto line = listing.first_line(dev);
    if (!line)
        return std::nullopt;
    return listed_name(*line, 'd');
}
