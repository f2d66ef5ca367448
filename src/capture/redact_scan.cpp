/*
 * Swaps known values for their pseudonyms inside text or bytes without changing the length. The
 * constructor picks the usable forms and files each under a key made of its first two characters,
 * in one table for exact and one for case-folded matching. The replacing pass walks a copy of the
 * input, tries the forms listed under the key at each position, checks their edges and writes the
 * longest fit. The tables hold pointers into the caller's vector, so that vector must outlive the
 * matcher and stay unmodified.
 */
#include "capture/redact_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace host::redacting {

namespace {

char small(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint16_t start_of(const char* p, bool fold)
{
    char a = fold ? small(p[0]) : p[0], b = fold ? small(p[1]) : p[1];
    return std::uint16_t(static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b));
}

bool same_folded(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (small(a[i]) != small(b[i]))
            return false;
    return true;
}

bool capitals_only(std::string_view s)
{
    bool upper = false;
    for (char c : s) {
        if (c >= 'a' && c <= 'z')
            return false;
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    return upper;
}

// The pseudonym in the case of the occurrence (redact_values' rule).
std::string recased(const std::string& to, std::string_view occurrence)
{
    bool capitals = capitals_only(occurrence);
    std::string out = to;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!is_letter(out[i]))
            continue;
        char o = occurrence[i];
        // With the occurrence "WD12", "qx3k" becomes "QX3K": the k faces a digit, so the capitals
        // of the whole decide. Indexing `occurrence` by positions of `to` needs equal lengths,
        // which the constructor ensures.
        bool up = is_letter(o) ? (o >= 'A' && o <= 'Z') : capitals;
        char s = small(out[i]);
        out[i] = up ? char(s - 'a' + 'A') : s;
    }
    return out;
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
    // A folded form may match in another case than its own, so the capitals are judged on the text
    // found.
    bool upper = f.fold ? capitals_only(data.substr(at, f.from.size())) : f.upper;
    return stands_apart(before, cut ? ' ' : at_or_blank(end), cut ? ' ' : at_or_blank(end + 1), f.bound, upper);
}

// The first form of `candidates` (the longest first) that stands at `i`.
const form* first_hit(const std::vector<const form*>* candidates, std::string_view data, std::size_t i,
                      std::span<const std::size_t> fields)
{
    if (candidates == nullptr)
        return nullptr;
    for (const form* f : *candidates) {
        if (f->from.size() > data.size() - i)
            continue;
        bool same = f->fold ? same_folded(data.data() + i, f->from.data(), f->from.size())
                            : std::memcmp(data.data() + i, f->from.data(), f->from.size()) == 0;
        if (same && apart(data, i, *f, fields))
            return f;
    }
    return nullptr;
}

}  // namespace

form_matcher::form_matcher(const std::vector<form>& forms, unsigned places, bool binary)
{
    // Two characters are the least a key can be built from, and equal lengths keep offsets valid
    // while replacing. Each list inherits the order of `forms`, which is what makes the first hit
    // the longest.
    for (const form& f : forms)
        if ((f.places & places) != 0 && (binary || f.bound != edge::none) && f.from.size() >= 2 &&
            f.from.size() == f.to.size())
            (f.fold ? folded_ : by_start_)[start_of(f.from.data(), f.fold)].push_back(&f);
}

bool form_matcher::replace(std::string& data, std::span<const std::size_t> fields) const
{
    if ((by_start_.empty() && folded_.empty()) || data.size() < 2)
        return false;
    // Matching reads this copy, so a pseudonym just written is neither matched again nor taken for
    // the neighbour of the next occurrence.
    const std::string original = data;
    auto listed = [](const auto& map, std::uint16_t key) -> const std::vector<const form*>* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    bool changed = false;
    std::size_t i = 0;
    while (i + 1 < original.size()) {
        const form* exact = first_hit(listed(by_start_, start_of(original.data() + i, false)), original, i, fields);
        const form* folded = first_hit(listed(folded_, start_of(original.data() + i, true)), original, i, fields);
        const form* hit = exact;
        // On equal length the exact form wins.
        if (folded != nullptr && (hit == nullptr || folded->from.size() > hit->from.size()))
            hit = folded;
        if (!hit) {
            ++i;
            continue;
        }
        std::string_view occurrence(original.data() + i, hit->from.size());
        data.replace(i, hit->to.size(), hit->fold ? recased(hit->to, occurrence) : hit->to);
        changed = true;
        i += hit->from.size();
    }
    return changed;
}

}  // namespace host::redacting
