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

struct item {
    std::uint64_t key;  // the next bytes, big-endian, zeros past the end
    std::size_t count;  // how many of them there are, up to 8
    std::size_t index;  // into the suffixes, in the order of their offsets
    bool operator<(const item& o) const
    {
        return key != o.key ? key < o.key : count != o.count ? count < o.count : index < o.index;
    }
};

// Items that come in the order of their index, put in order by key and
// count: a stable sort one byte at a time, the count first and the highest
// byte of the key last; a byte that all share takes no pass.
void radix_sort(std::vector<item>& items, std::vector<item>& spare)
{
    for (int pass = 0; pass < 9; pass++) {
        auto digit = [pass](const item& i) {
            return pass == 0 ? unsigned(i.count) : unsigned(i.key >> (8 * (pass - 1))) & 0xFF;
        };
        std::size_t start[257] = {};
        for (const item& i : items)
            start[digit(i) + 1]++;
        if (std::find(start + 1, start + 257, items.size()) != start + 257)
            continue;
        for (int d = 0; d < 256; d++)
            start[d + 1] += start[d];
        spare.resize(items.size());
        for (const item& i : items)
            spare[start[digit(i)]++] = i;
        items.swap(spare);
    }
}

// The next bytes of `text` from `at` on, at most 8 and at most `left`.
item next_bytes(std::string_view text, std::size_t at, std::size_t left, std::size_t index)
{
    std::size_t n = std::min<std::size_t>(left, 8);
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + at, n);
    std::uint64_t key = 0;
    std::memcpy(&key, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        key = __builtin_bswap64(key);
    return {key, n, index};
}

// Puts the suffixes (offset, length) of `text` in the order of their text,
// equal texts by offset, eight bytes at a time: the suffixes that agree on
// their first bytes are ordered by the next eight, as numbers.
void sort_suffixes(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& suffixes)
{
    struct range {
        std::size_t from, to, depth;  // of `order`, agreeing on the first `depth` bytes
    };
    std::vector<std::size_t> order(suffixes.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::vector<range> todo{{0, order.size(), 0}};
    std::vector<item> items, spare;
    while (!todo.empty()) {
        range r = todo.back();
        todo.pop_back();
        items.clear();
        for (std::size_t i = r.from; i < r.to; ++i) {
            auto [at, length] = suffixes[order[i]];
            items.push_back(next_bytes(text, at + r.depth, length - r.depth, order[i]));
        }
        // Runs often agree on the next bytes too: no sort then.
        bool same = std::all_of(items.begin(), items.end(), [&items](const item& i) {
            return i.key == items.front().key && i.count == items.front().count;
        });
        if (!same && items.size() > 256)
            radix_sort(items, spare);
        else if (!same)
            std::sort(items.begin(), items.end());
        for (std::size_t i = 0; i < items.size();) {
            std::size_t j = i + 1;
            while (j < items.size() && items[j].key == items[i].key && items[j].count == items[i].count)
                ++j;
            if (items[i].count == 8 && j - i > 1)
                todo.push_back({r.from + i, r.from + j, r.depth + 8});
            for (std::size_t k = i; k < j; ++k)
                order[r.from + k] = items[k].index;
            i = j;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> sorted;
    sorted.reserve(suffixes.size());
    for (std::size_t i : order)
        sorted.push_back(suffixes[i]);
    suffixes = std::move(sorted);
}

}  // namespace

line_index::line_index(std::string_view text, char anchor, char separator)
    : anchor_(anchor), separator_(separator)
{
    for (std::size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1))
        suffixes_.emplace_back(at, rest_of_line(text, at, separator).size());
    sort_suffixes(text, suffixes_);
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
