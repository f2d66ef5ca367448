/*
 * Replaces known values by their pseudonyms in one pass from left to right. The constructor files
 * the usable forms under their first two bytes; replace looks up one such bucket at a position,
 * compares the bytes and checks the edges of the occurrence. The matcher holds pointers into the
 * vector of forms, so that vector must outlive it and stay unchanged.
 */
#include "host/redact_scan.h"

#include <algorithm>
#include <cstring>

namespace host::redacting {

namespace {

std::uint16_t start_of(const char* p)
{
    return std::uint16_t(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

bool field_edge(std::span<const std::size_t> fields, std::size_t at)
{
    return std::find(fields.begin(), fields.end(), at) != fields.end();
}

// The edges of an occurrence, where a field edge counts as a blank.
bool apart(std::string_view data, std::size_t at, const form& f, std::span<const std::size_t> fields)
{
    if (f.bound == edge::none)
        return true;
    std::size_t end = at + f.from.size();
    auto at_or_blank = [&](std::size_t i) { return i < data.size() ? data[i] : ' '; };
    char before = at > 0 && !field_edge(fields, at) ? data[at - 1] : ' ';
    bool cut = field_edge(fields, end);
    return stands_apart(before, cut ? ' ' : at_or_blank(end), cut ? ' ' : at_or_blank(end + 1), f.bound, f.upper);
}

}  // namespace

form_matcher::form_matcher(const std::vector<form>& forms, unsigned places, bool binary)
{
    // Equal lengths keep every offset in the data where it was, and start_of needs two bytes to
    // read.
    for (const form& f : forms)
        if ((f.places & places) != 0 && (binary || f.bound != edge::none) && f.from.size() >= 2 &&
            f.from.size() == f.to.size())
            by_start_[start_of(f.from.data())].push_back(&f);
}

bool form_matcher::replace(std::string& data, std::span<const std::size_t> fields) const
{
    if (by_start_.empty() || data.size() < 2)
        return false;
    // Matches are sought in this copy, so a pseudonym just written is never taken for a value, and
    // its edges are judged by the original neighbours.
    const std::string original = data;
    bool changed = false;
    std::size_t i = 0;
    while (i + 1 < original.size()) {
        auto it = by_start_.find(start_of(original.data() + i));
        const form* hit = nullptr;
        if (it != by_start_.end())
            for (const form* f : it->second)
                if (f->from.size() <= original.size() - i &&
                    std::memcmp(original.data() + i, f->from.data(), f->from.size()) == 0 &&
                    apart(original, i, *f, fields)) {
                    hit = f;
                    break;
                }
        if (!hit) {
            ++i;
            continue;
        }
        data.replace(i, hit->to.size(), hit->to);
        changed = true;
        i += hit->from.size();
    }
    return changed;
}

}  // namespace host::redacting
