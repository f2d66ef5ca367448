#include "line_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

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

using suffix = std::pair<std::uint32_t, std::uint32_t>;

struct item {
    std::uint64_t key;    // the next bytes, big-endian, zeros past the end
    std::uint32_t count;  // how many of them there are, up to 8
    std::uint32_t index;  // into the suffixes, in the order of their offsets
    bool operator<(const item& o) const
    {
        return key != o.key ? key < o.key : count != o.count ? count < o.count : index < o.index;
    }
};

// The next bytes of `text` from `at` on, at most 8 and at most `left`.
item next_bytes(std::string_view text, std::size_t at, std::size_t left, std::uint32_t index)
{
    std::size_t n = std::min<std::size_t>(left, 8);
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + at, n);
    std::uint64_t key = 0;
    std::memcpy(&key, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        key = __builtin_bswap64(key);
    return {key, std::uint32_t(n), index};
}

// The suffix numbers order[from, to), which come in the order of their
// offsets, put in order by their next bytes from `depth` on and their count:
// a stable sort one byte at a time, the count first and the highest byte of
// the key last; a byte that all share takes no pass. The bytes are read
// again at every pass rather than kept, so that a long run costs the room
// of its numbers alone.
void radix_sort(std::string_view text, const std::vector<suffix>& suffixes, std::vector<std::uint32_t>& order,
                std::size_t from, std::size_t to, std::size_t depth, std::vector<std::uint32_t>& spare)
{
    auto key = [&](std::uint32_t i) {
        return next_bytes(text, suffixes[i].first + depth, suffixes[i].second - depth, i);
    };
    std::size_t n = to - from;
    spare.resize(n);
    for (int pass = 0; pass < 9; pass++) {
        auto digit = [pass, &key](std::uint32_t i) {
            item k = key(i);
            return pass == 0 ? unsigned(k.count) : unsigned(k.key >> (8 * (pass - 1))) & 0xFF;
        };
        std::size_t start[257] = {};
        for (std::size_t i = from; i < to; i++)
            start[digit(order[i]) + 1]++;
        if (std::find(start + 1, start + 257, n) != start + 257)
            continue;
        for (int d = 0; d < 256; d++)
            start[d + 1] += start[d];
        for (std::size_t i = from; i < to; i++)
            spare[start[digit(order[i])]++] = order[i];
        std::copy(spare.begin(), spare.begin() + std::ptrdiff_t(n), order.begin() + std::ptrdiff_t(from));
    }
}

// Puts the suffixes (offset, length) of `text` in the order of their text,
// equal texts by offset, eight bytes at a time: the suffixes that agree on
// their first bytes are ordered by the next eight, as numbers.
void sort_suffixes(std::string_view text, std::vector<suffix>& suffixes)
{
    struct range {
        std::size_t from, to, depth;  // of `order`, agreeing on the first `depth` bytes
    };
    std::vector<std::uint32_t> order(suffixes.size());
    std::iota(order.begin(), order.end(), std::uint32_t(0));
    std::vector<range> todo{{0, order.size(), 0}};
    std::vector<item> items;
    std::vector<std::uint32_t> spare;
    while (!todo.empty()) {
        range r = todo.back();
        todo.pop_back();
        auto key = [&](std::uint32_t i) {
            return next_bytes(text, suffixes[i].first + r.depth, suffixes[i].second - r.depth, i);
        };
        // Runs often agree on the next bytes too: no sort then.
        item front = key(order[r.from]);
        bool same = true;
        for (std::size_t i = r.from + 1; i < r.to && same; i++) {
            item k = key(order[i]);
            same = k.key == front.key && k.count == front.count;
        }
        if (!same && r.to - r.from > 256) {
            radix_sort(text, suffixes, order, r.from, r.to, r.depth, spare);
        } else if (!same) {
            items.clear();
            for (std::size_t i = r.from; i < r.to; i++)
                items.push_back(key(order[i]));
            std::sort(items.begin(), items.end());
            for (std::size_t i = 0; i < items.size(); i++)
                order[r.from + i] = items[i].index;
        }
        for (std::size_t i = r.from; i < r.to;) {
            item k = key(order[i]);
            std::size_t j = i + 1;
            while (j < r.to) {
                item o = key(order[j]);
                if (o.key != k.key || o.count != k.count)
                    break;
                ++j;
            }
            if (k.count == 8 && j - i > 1)
                todo.push_back({i, j, r.depth + 8});
            i = j;
        }
    }
    // The suffixes put in that order where they are, one cycle of the
    // permutation at a time (a done place marked by its own number).
    for (std::size_t i = 0; i < order.size(); i++) {
        if (order[i] == i)
            continue;
        suffix first = suffixes[i];
        std::size_t at = i;
        while (order[at] != i) {
            std::size_t from = order[at];
            suffixes[at] = suffixes[from];
            order[at] = std::uint32_t(at);
            at = from;
        }
        suffixes[at] = first;
        order[at] = std::uint32_t(at);
    }
}

}  // namespace

line_index::line_index(std::string_view text, char anchor, char separator)
    : anchor_(anchor), separator_(separator)
{
    // Offsets and lengths are kept in 32 bits: a larger text is searched
    // line by line.
    if (text.size() > UINT32_MAX) {
        scan_only_ = true;
        return;
    }
    std::size_t count = 0;
    for (std::size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1))
        count++;
    suffixes_.reserve(count);
    for (std::size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1))
        suffixes_.emplace_back(std::uint32_t(at), std::uint32_t(rest_of_line(text, at, separator).size()));
    if (!suffixes_.empty())
        sort_suffixes(text, suffixes_);
}

std::optional<std::string_view> line_index::first_containing(std::string_view text, std::string_view needle) const
{
    if (needle.find(separator_) != std::string_view::npos)
        return std::nullopt;  // no line holds a separator
    // Every place the needle stands puts its first anchor at a sorted suffix.
    std::size_t k = needle.find(anchor_);
    if (k == std::string_view::npos || scan_only_)
        return first_by_scan(text, needle);
    std::string_view head = needle.substr(0, k), tail = needle.substr(k);
    auto view = [text](const std::pair<std::uint32_t, std::uint32_t>& s) { return text.substr(s.first, s.second); };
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
