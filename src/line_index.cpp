#include "line_index.h"

#include <algorithm>

line_index::line_index(const std::vector<std::string>& lines, char anchor) : anchor_(anchor)
{
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t at = lines[l].find(anchor); at != std::string::npos; at = lines[l].find(anchor, at + 1))
            suffixes_.emplace_back(l, at);
    auto text_of = [&lines](const std::pair<std::size_t, std::size_t>& s) {
        return std::string_view(lines[s.first]).substr(s.second);
    };
    std::sort(suffixes_.begin(), suffixes_.end(), [&](const auto& a, const auto& b) {
        std::string_view ta = text_of(a), tb = text_of(b);
        return ta != tb ? ta < tb : a.first < b.first;
    });
}

std::optional<std::size_t> line_index::first_containing(const std::vector<std::string>& lines,
                                                        std::string_view text) const
{
    if (text.empty() || text.front() != anchor_) {
        for (std::size_t l = 0; l < lines.size(); ++l)
            if (lines[l].find(text) != std::string::npos)
                return l;
        return std::nullopt;
    }
    auto text_of = [&lines](const std::pair<std::size_t, std::size_t>& s) {
        return std::string_view(lines[s.first]).substr(s.second);
    };
    auto at = std::lower_bound(suffixes_.begin(), suffixes_.end(), text,
                               [&](const auto& s, std::string_view t) { return text_of(s) < t; });
    std::optional<std::size_t> first;
    for (; at != suffixes_.end() && text_of(*at).substr(0, text.size()) == text; ++at)
        if (!first || at->first < *first)
            first = at->first;
    return first;
}
