// The disk names of the command line.
#include "disk_name.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
// Small letters are refused, which leaves "d" free to mark the LUN after a WWN.
bool upper_hex(char c) { return digit(c) || (c >= 'A' && c <= 'F'); }

// The length of the run at `at` of characters `is` accepts.
template <typename Pred>
std::size_t run_of(const std::string& s, std::size_t at, Pred is)
{
    std::size_t n = 0;
    while (at + n < s.size() && is(s[at + n]))
        n++;
    return n;
}

}  // namespace

std::optional<named_disk> host_disk_named(const std::string& word)
{
    std::string w = word;
    for (const char* prefix : {"/dev/rdsk/", "/dev/dsk/"})
        if (w.rfind(prefix, 0) == 0) {
            w.erase(0, std::string(prefix).size());
            break;
        }
    std::size_t at = 0;
    if (w.empty() || w[0] != 'c')
        return std::nullopt;
    std::size_t n = run_of(w, 1, digit);
    if (n == 0 || 1 + n >= w.size() || w[1 + n] != 't')
        return std::nullopt;
    at = 2 + n;
    n = run_of(w, at, upper_hex);
    if (n == 0)
        return std::nullopt;
    at += n;
    std::string name = w.substr(0, at);
    // Stands when no "d" follows, so c1t0 and c1t0d0 give the same result.
    std::string lun = "0";
    // For "/dev/dsk/c1t0d03s2" the prefix is gone by now, `name` is "c1t0", `lun` becomes "03" and
    // `rest` "s2"; the result is c1t0d3 with node /dev/rdsk/c1t0d3p0.
    if (at < w.size() && w[at] == 'd') {
        n = run_of(w, at + 1, digit);
        if (n == 0)
            return std::nullopt;
        lun = w.substr(at + 1, n);
        at += 1 + n;
        std::string rest = w.substr(at);
        if (!rest.empty() && rest != "p0" && rest != "s2")
            return std::nullopt;
        at = w.size();
    }
    // Without a "d" part nothing may follow the target, so "c1t0p0" is refused.
    if (at != w.size())
        return std::nullopt;
    // A LUN of 0 however written (d0, d00) is the host disk name alone.
    if (lun.find_first_not_of('0') == std::string::npos)
        return named_disk{name, "/dev/rdsk/" + name + "d0p0"};
    // A digit other than 0 is certain here, so the search finds one and the erase stops before it.
    lun.erase(0, lun.find_first_not_of('0'));
    return named_disk{name + "d" + lun, "/dev/rdsk/" + name + "d" + lun + "p0"};
}
