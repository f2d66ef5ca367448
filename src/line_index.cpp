#include "line_index.h"

#include <algorithm>

namespace {

// The rest of the line of `text` from `at` on.
std::string_view rest_of_line(std::string_view text, std::size_t at, char separator)
{
    std::string_view rest = text.substr(at);
    return rest.substr(0, rest.find(separator));
}

// The whole line of `text` around `at`.
std::string_view line_at(std::string_view text, std::size_t at, char separator)
{
    std::size_t end = at == 0 ? std::string_view::npos : text.rfind(separator, at - 1);
    return rest_of_line(text, end == std::string_view::npos ? 0 : end + 1, separator);
}

}  // namespace

line_index::line_index(std::string_view text, char anchor, char separator)
    : anchor_(anchor), separator_(separator)
{
    for (std::size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1))
        suffixes_.emplace_back(at, rest_of_line(text, at, separator).size());
    auto view = [text](const std::pair<std::size_t, std::size_t>& s) { return text.substr(s.first, s.second); };
    std::sort(suffixes_.begin(), suffixes_.end(), [&view](const auto& a, const auto& b) {
        std::string_view ta = view(a), tb = view(b);
        return ta != tb ? ta < tb : a.first < b.first;
    });
}

std::optional<std::string_view> line_index::first_containing(std::string_view text, std::string_view needle) const
{
    if (needle.find(separator_) != std::string_view::npos)
        return std::nullopt;  // no line holds a separator
    // Every place the needle stands puts its first anchor at a sorted suffix.
    std::size_t k = needle.find(anchor_);
    if (k == std::string_view::npos)
        return first_by_scan(text, needle);
    std::string_view head = needle.substr(0, k), tail = needle.substr(k);
    auto view = [text](const std::pair<std::size_t, std::size_t>& s) { return text.substr(s.first, s.second); };
    auto at = std::lower_bound(suffixes_.begin(), suffixes_.end(), tail,
                               [&view](const auto& s, std::string_view n) { return view(s) < n; });
    // The earliest place in the text lies in the earliest line.
    std::optional<std::size_t> first;
    for (; at != suffixes_.end() && view(*at).substr(0, tail.size()) == tail; ++at) {
        std::size_t o = at->first;
        if (o >= k && text.substr(o - k, k) == head && (!first || o - k < *first))
            first = o - k;
    }
    if (!first)
        return std::nullopt;
    return line_at(text, *first, separator_);
}

std::optional<std::string_view> line_index::first_by_scan(std::string_view text, std::string_view needle) const
{
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find(separator_));
        if (line.find(needle) != std::string_view::npos)
            return line;
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
    return std::nullopt;
}
