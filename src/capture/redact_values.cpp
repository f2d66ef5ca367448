/*
 * Keeps a book of identifying values and draws a pseudonym of the same shape for each. Values
 * enter through the add functions, which drop those that identify nothing, and forbidden words are
 * noted beside them. The assignment step comes after all of these: it removes clashing entries,
 * draws the pseudonyms from one seeded generator and returns the forms to search for, longest
 * first. The address recognisers share their edge rules with the matching of forms, so both agree
 * on where a value ends.
 */
#include "capture/redact_values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace host::redacting {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
bool is_hex(char c) { return hex_value(c) >= 0; }
bool is_name_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }

std::string lower_case(std::string_view s)
{
    std::string out(s);
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 0x7f can have.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Texts that stand where a value is missing.
constexpr std::array placeholders{
    "not specified", "not available", "not applicable", "to be filled by o.e.m.", "default string",
    "system serial number", "chassis serial number", "base board serial number", "none", "unknown",
    "n/a", "na", "null", "empty", "invalid", "0123456789", "123456789", "1234567890", "serial",
};

bool placeholder(std::string_view s)
{
    std::string l = lower_case(s);
    // The input is put in small letters first, so entries of the list must be written in small
    // letters to match.
    return std::find(placeholders.begin(), placeholders.end(), l) != placeholders.end();
}

// The letters and digits of `s` are one character repeated ("00000000").
bool one_character(std::string_view s)
{
    // Zero means that no letter or digit has been seen yet. A text without one, such as "----",
    // therefore also counts as one character repeated and is refused as a serial number.
    char first = 0;
    for (char c : s) {
        if (!is_alnum(c))
            continue;
        if (first == 0)
            first = c;
        else if (c != first)
            return false;
    }
    return true;
}

bool serial_like(std::string_view s)
{
    // Below four characters a serial number would match too much by chance. The range test after
    // it refuses control characters and bytes outside ASCII.
    if (s.size() < 4 || one_character(s) || placeholder(s))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool name_like(std::string_view s, bool dots)
{
    if (s.size() < 2 || s.front() == '.' || s.back() == '.' || s.front() == '-')
        return false;
    bool letter = false;
    for (char c : s) {
        if (!is_name_char(c) && !(dots && c == '.'))
            return false;
        letter = letter || is_letter(c);
    }
    return letter;
}

bool uuid_like(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The dashes of the 8-4-4-4-12 layout stand at these offsets, and every other place must
        // hold a hex digit.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i]))
            return false;
    }
    std::string l = lower_case(s);
    return !one_character(l) && l != "ffffffff-ffff-ffff-ffff-ffffffffffff";
}

bool keeps(kind k, std::string_view v)
{
    switch (k) {
    case kind::serial:
    case kind::devid_serial:
    case kind::bios_serial:
        return serial_like(v);
    case kind::uuid:
        return uuid_like(v);
    case kind::host_name:
        return name_like(v, false) && !common_name(v);
    case kind::domain:
        return name_like(v, true) && v != "local" && v != "localdomain" && v != "localnet";
    case kind::address:
        return !v.empty() && !common_address(v) && !one_character(v);
    // World-wide names are kept as bytes in a map of their own, so this kind is refused as text.
    case kind::wwn:
        break;
    }
    return false;
}

// `p` in the case of `occurrence`: each letter as the letter at its place,
// or in capitals where the occurrence has a digit there and is written in
// capitals throughout.
std::string recased(std::string_view p, std::string_view occurrence)
{
    bool capitals = std::any_of(occurrence.begin(), occurrence.end(), is_upper) &&
                    std::none_of(occurrence.begin(), occurrence.end(), is_lower);
    std::string out(p);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!is_letter(out[i]))
            continue;
        // An occurrence shorter than `p` is read as blanks past its end, where the capitals rule
        // decides.
        char o = i < occurrence.size() ? occurrence[i] : ' ';
        bool up = is_letter(o) ? is_upper(o) : capitals;
        out[i] = char(up ? std::toupper(static_cast<unsigned char>(out[i])) : std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

bool capitals_only(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), is_upper) && std::none_of(s.begin(), s.end(), is_lower);
}

bool serial_kind(kind k) { return k == kind::serial || k == kind::devid_serial || k == kind::bios_serial; }

// Distinct enough to be looked for in free text, where words and numbers
// of every kind stand.
bool distinctive(std::string_view s)
{
    bool letter = std::any_of(s.begin(), s.end(), is_letter);
    bool digit = std::any_of(s.begin(), s.end(), is_digit);
    // "ab1234" passes with six characters because it mixes letters and digits; "1234567" does not,
    // and a text of one class needs ten.
    return (letter && digit && s.size() >= 6) || s.size() >= 10;
}

// Pieces of text the program looks for in logs and listings: no
// pseudonym holds one, so none can make a line mean something else.
constexpr std::array significant{"pci", "port", "WARNING", "p0", "marvell", "scsi", "disk"};

bool harmless(std::string_view s)
{
    return std::none_of(significant.begin(), significant.end(),
                        [&](const char* w) { return s.find(w) != std::string_view::npos; });
}

// One generator serves all draws, so each result depends on the key and on every draw before it.
// Adding, removing or reordering a draw changes the pseudonyms that follow.
class drawer {
public:
    explicit drawer(std::uint64_t key) : rng_(key) {}
    // `n` must be at least 1, since n - 1 would wrap at zero. The result lies in 0 to n - 1.
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    // The same characters as `s`, each letter and digit drawn anew in its
    // class; hex letters stay hex letters when `hex_letters`.
    std::string like(std::string_view s, bool hex_letters)
    {
        std::string out(s);
        // Blanks and punctuation pass through, so dashes, colons and the length stay as they were.
        for (char& c : out) {
            if (is_digit(c))
                c = char('0' + below(10));
            else if (is_upper(c))
                c = char('A' + below(hex_letters ? 6 : 26));
            else if (is_lower(c))
                c = char('a' + below(hex_letters ? 6 : 26));
        }
        return out;
    }

    // A dotted quad with octets of the same numbers of digits, the first
    // naming no special network.
    std::string quad(std::string_view s)
    {
        std::string out;
        std::size_t start = 0;
        for (int octet = 0; octet < 4; ++octet) {
            std::size_t end = std::min(s.find('.', start), s.size());
            std::size_t digits = end - start;
            unsigned low = digits == 1 ? 0 : digits == 2 ? 10 : 100;
            unsigned high = digits == 1 ? 9 : digits == 2 ? 99 : octet == 0 ? 223 : 255;
            // The first octet avoids 0 and 127 and stops at 223, below the multicast range.
            if (octet == 0)
                low = std::max(low, 1u);
            unsigned v = low + below(high - low + 1);
            if (octet == 0 && v == 127)
                v = 126;
            out += (octet ? "." : "") + std::to_string(v);
            start = end + 1;
        }
        return out;
    }

    std::vector<unsigned char> wwn(const std::vector<unsigned char>& b, bool naa)
    {
        // The NAA field and the company's identifier stay (they name the
        // maker, as the vendor field does); the rest is drawn.
        std::size_t keep_from = 0, keep_to = 0;
        // Offsets count nibbles, the high half of a byte first. For type 5, the name
        // 5000c50012345678 keeps "5000c50" and draws the nine digits after it. Types 1 and 2 carry
        // the identifier in nibbles 4 to 9. For type 3 just the leading nibble is kept. `b` must
        // not be empty.
        int top = b[0] >> 4;
        if (!naa)
            keep_to = 6;
        else if (top == 5 || top == 6)
            keep_to = 7;
        else if (top == 1 || top == 2)
            keep_from = 4, keep_to = 10;
        std::vector<unsigned char> out(b.size());
        for (std::size_t nibble = 0; nibble < b.size() * 2; ++nibble) {
            unsigned old = (b[nibble / 2] >> (nibble % 2 ? 0 : 4)) & 0xF;
            bool kept = (naa && nibble == 0) || (nibble >= keep_from && nibble < keep_to);
            unsigned v = kept ? old : below(16);
            out[nibble / 2] = static_cast<unsigned char>(out[nibble / 2] | (v << (nibble % 2 ? 0 : 4)));
        }
        return out;
    }

private:
    std::mt19937_64 rng_;
};

bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return is_hex(c) || c == '-'; }); }

// Where the dotted quad of an IPv6 address begins (after its last colon);
// npos when it has none.
std::size_t quad_tail(std::string_view v)
{
    std::size_t colon = v.rfind(':');
    if (colon == std::string_view::npos || v.find('.', colon) == std::string_view::npos)
        return std::string_view::npos;
    return colon + 1;
}

// An IPv6 address drawn anew, hex digits for hex digits, colons where they
// were: a link-local prefix stays link-local, an interface identifier made
// from a hardware address keeps its "ff:fe" and an IPv4-mapped address
// stays mapped, with a dotted quad of the same shape.
std::string draw_ipv6(drawer& d, const std::string& v)
{
    // All pieces are drawn at their old length, so offsets found in `head` also hold in `out`. The
    // fixed prefixes are written back after the draw.
    std::size_t tail = quad_tail(v);
    std::string head = v.substr(0, tail == std::string::npos ? v.size() : tail);
    std::string out = head == "::ffff:" || head == "::" ? head : d.like(head, true);
    if (head.rfind("fe80:", 0) == 0)
        out.replace(0, 5, "fe80:");
    if (std::size_t eui = head.find("ff:fe"); eui != std::string::npos && eui >= 2)
        out.replace(eui, 5, "ff:fe");
    if (tail != std::string::npos)
        out += d.quad(v.substr(tail));
    return out;
}

std::string draw_text(drawer& d, kind k, const std::string& v)
{
    // The order of these tests matters. An IPv4-mapped address holds both colons and dots and must
    // be taken here before the dot test, while a hardware address also holds colons and has to be
    // let through to its own case.
    if (k == kind::address && v.find(':') != std::string::npos && hardware_address_at(v, 0) != v.size())
        return draw_ipv6(d, v);
    if (k == kind::address && v.find('.') != std::string::npos)
        return d.quad(v);
    if (k == kind::address && hardware_address_at(v, 0) == v.size())
        return v.substr(0, 9) + d.like(v.substr(9), true);  // the maker's part stays
    if (k == kind::address)
        return d.like(v, true);
    if (k == kind::uuid)
        return d.like(v, true);
    // A serial number written purely in hex digits stays hex: "00a1f3" may not gain a letter
    // beyond f. Without letters the flag makes no difference.
    bool hex_letters = serial_kind(k) && all_hex(v) && std::any_of(v.begin(), v.end(), is_letter);
    return d.like(v, hex_letters);
}

// Enough of a name to be told from a number that is mostly zeros (test
// beds give disks names such as 5000c50000000100).
bool plausible_wwn(const std::vector<unsigned char>& b)
{
    // The sample name 5000c50000000100 has exactly three bytes that are not zero (50, c5 and 01)
    // and so still passes.
    return std::count_if(b.begin(), b.end(), [](unsigned char c) { return c != 0; }) >= 3;
}

unsigned text_places(kind k, std::string_view v)
{
    // The shorter a value, the fewer places it is looked for in, since a short one could match
    // unrelated data. The serial "ab12" is sought in `in_ident` alone, while "ab123456" is long
    // and mixed enough for all six places listed here.
    bool text = distinctive(v);
    switch (k) {
    case kind::serial:
    case kind::devid_serial:
        return in_ident | (v.size() >= 6 ? in_config : 0u) | (v.size() >= 8 ? in_sectors : 0u) |
               (text ? in_text | in_smbios | in_hosts : 0u);
    case kind::bios_serial:
        return in_smbios | (text ? in_text | in_hosts : 0u) | (v.size() >= 8 ? in_sectors : 0u);
    case kind::uuid:
        return in_smbios | in_text | in_hosts | in_sectors;
    case kind::host_name:
    case kind::domain:
    case kind::address:
        return in_hosts | in_text | in_smbios;
    case kind::wwn:
        break;
    }
    return 0;
}

edge text_edge(kind k, std::string_view v)
{
    switch (k) {
    case kind::host_name:
    case kind::domain:
        return edge::name;
    case kind::address:
        // A hardware address takes the colon rule too, so it is not matched inside a longer chain
        // of pairs.
        return v.find(':') == std::string_view::npos ? edge::octets : edge::colons;
    case kind::uuid:
        return edge::hex;
    default:
        return edge::alnum;
    }
}

std::string upper_case(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The forms of a value in every case it was found in (each matches the
// others too).
void add_text_forms(std::vector<form>& forms, kind k, const std::string& v, const std::string& p,
                    const std::set<std::string>& spellings)
{
    // `p` must be as long as each spelling, because the pieces below are cut from both at the same
    // offsets. The pseudonym arrives in small letters and takes its case from the spelling it
    // replaces.
    unsigned places = text_places(k, v);
    edge e = text_edge(k, v);
    auto add = [&](const std::string& from, const std::string& to) {
        forms.push_back({from, recased(to, from), e, places, capitals_only(from), true, true});
    };
    for (const std::string& s : spellings) {
        add(s, p);
        if ((e == edge::hex || e == edge::colons) && upper_case(s) != s)
            add(upper_case(s), p);
        // The program shows the first or the last twelve characters of a
        // longer serial number.
        if ((k == kind::serial || k == kind::devid_serial) && s.size() > 12) {
            // For twenty characters these are offsets 0 to 11 and 8 to 19. Cutting the pseudonym
            // at the same places makes a shortened serial number agree with the whole one.
            add(s.substr(0, 12), p.substr(0, 12));
            add(s.substr(s.size() - 12), p.substr(p.size() - 12));
        }
    }
}

void add_wwn_forms(std::vector<form>& forms, const std::vector<unsigned char>& v, const std::vector<unsigned char>& p)
{
    unsigned text = in_paths | in_text | in_ident | in_hosts | in_smbios | in_config | in_sectors;
    forms.push_back({hex_text(v, false), hex_text(p, false), edge::hex, text, false, true, true});
    forms.push_back({hex_text(v, true), hex_text(p, true), edge::hex, text, true, true, true});
    unsigned binary = in_ident | in_config | in_sectors;
    // Raw bytes have no words around them, so this form has no edge rule; the matcher uses it only
    // when asked for binary data.
    forms.push_back({std::string(v.begin(), v.end()), std::string(p.begin(), p.end()), edge::none, binary});
    // An eight-byte name may also be stored as a little-endian number: 5000c500a1b2c3d4 then
    // stands as d4 c3 b2 a1 00 c5 00 50.
    if (v.size() == 8)
        forms.push_back({std::string(v.rbegin(), v.rend()), std::string(p.rbegin(), p.rend()), edge::none, binary});
}

const char* kind_name(kind k, bool one)
{
    switch (k) {
    case kind::serial:
        return one ? "serial number" : "serial numbers";
    case kind::devid_serial:
        return one ? "device-ID serial" : "device-ID serials";
    case kind::wwn:
        return one ? "world-wide name" : "world-wide names";
    case kind::bios_serial:
        return one ? "BIOS serial" : "BIOS serials";
    case kind::uuid:
        return one ? "UUID" : "UUIDs";
    case kind::host_name:
        return one ? "host name" : "host names";
    case kind::domain:
        return one ? "domain name" : "domain names";
    case kind::address:
        return one ? "address" : "addresses";
    }
    return "";
}

}  // namespace

std::vector<unsigned char> hex_bytes(std::string_view digits)
{
    std::vector<unsigned char> out;
    // `digits` must hold hex digits only, as nothing is checked here. An odd last digit is
    // dropped: "abc" gives the single byte ab.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    return out;
}

std::string hex_text(const std::vector<unsigned char>& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

bool bounded(std::string_view data, std::size_t at, std::size_t len, edge bound, bool upper)
{
    // Positions outside the data count as blanks, so a value at the very start or end stands apart
    // on that side.
    std::size_t end = at + len;
    return stands_apart(at > 0 ? data[at - 1] : ' ', end < data.size() ? data[end] : ' ',
                        end + 1 < data.size() ? data[end + 1] : ' ', bound, upper);
}

bool stands_apart(char before, char after, char later, edge bound, bool upper)
{
    // `later` is the character after `after`. It is needed where one character cannot tell whether
    // the value goes on.
    switch (bound) {
    case edge::alnum:
        return !is_alnum(before) && !is_alnum(after);
    case edge::name:
        // A dot is allowed on both sides, so a host name is found in "host.domain" and the domain
        // after its dot. A word followed by "@", as the node name in "disk@0,1", is left alone.
        return !is_name_char(before) && before != ',' && before != ':' && !is_name_char(after) && after != '@' &&
               after != ',';
    case edge::hex:
        // In "c0t5000C500A1B2C3D4d0" the small d is a hex digit but begins the disk number. That
        // can be told only when the name itself is in capitals.
        return !is_hex(before) && (!is_hex(after) || (upper && after == 'd' && is_digit(later)));
    case edge::octets:
        // The dot after "10.0.0.1." may end a sentence; in "10.0.0.1.5" it shows a longer number,
        // and the match is refused.
        return !is_alnum(before) && before != '.' && !is_alnum(after) && !(after == '.' && is_digit(later));
    case edge::colons:  // a colon may end a sentence ("fe80::1: link up")
        return !is_hex(before) && before != ':' && !is_hex(after) &&
               !(after == ':' && (is_hex(later) || later == ':'));
    case edge::none:
        break;
    }
    return true;
}

std::size_t dotted_quad_at(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (i >= text.size() || text[i] != '.')
                return 0;
            ++i;
        }
        std::size_t start = i;
        unsigned v = 0;
        while (i < text.size() && is_digit(text[i]) && i - start < 3)
            v = v * 10 + unsigned(text[i++] - '0');
        std::size_t digits = i - start;
        if (digits == 0 || v > 255 || (digits > 1 && text[start] == '0') || (i < text.size() && is_digit(text[i])))
            return 0;
    }
    return bounded(text, at, i - at, edge::octets, false) ? i - at : 0;
}

namespace {

// Whether `text` at `at` has hex digits where `shape` has 'h' and the same
// characters elsewhere.
bool shaped(std::string_view text, std::size_t at, std::string_view shape)
{
    // The std::min keeps the subtraction from wrapping when `at` lies past the end.
    if (text.size() - std::min(at, text.size()) < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'h' ? !is_hex(text[at + i]) : text[at + i] != shape[i])
            return false;
    return true;
}

}  // namespace

std::size_t hardware_address_at(std::string_view text, std::size_t at)
{
    constexpr std::string_view shape = "hh:hh:hh:hh:hh:hh";
    // A chain of eight pairs gives 0 at every pair: from the first, a colon and a hex digit
    // follow, and each later pair has a hex digit or a colon before it.
    return shaped(text, at, shape) && bounded(text, at, shape.size(), edge::colons, false) ? shape.size() : 0;
}

std::size_t uuid_at(std::string_view text, std::size_t at)
{
    constexpr std::string_view shape = "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh";
    return shaped(text, at, shape) && bounded(text, at, shape.size(), edge::hex, false) ? shape.size() : 0;
}

std::size_t ipv6_at(std::string_view text, std::size_t at)
{
    // A start in the middle of a longer run is refused, so a caller trying each offset does not
    // get the tail of an address.
    if (at > 0 && (is_hex(text[at - 1]) || text[at - 1] == ':' || text[at - 1] == '.'))
        return 0;
    // `groups` counts the 16-bit groups read, and `doubled` notes that "::" was seen, which may
    // happen once.
    std::size_t i = at, groups = 0;
    bool doubled = false, quad = false;
    auto colons = [&](std::size_t j) { return j + 1 < text.size() && text[j] == ':' && text[j + 1] == ':'; };
    if (colons(i)) {
        doubled = true;
        i += 2;
    }
    while (i < text.size()) {
        std::size_t q = groups + doubled > 0 && (i == 0 || text[i - 1] == ':') ? dotted_quad_at(text, i) : 0;
        if (q > 0) {
            i += q;
            groups += 2;
            quad = true;
            break;
        }
        std::size_t start = i;
        // Up to five digits are read so that a group of more than four is noticed and refused.
        while (i < text.size() && is_hex(text[i]) && i - start < 5)
            ++i;
        if (i == start)
            break;
        if (i - start > 4)
            return 0;
        ++groups;
        if (colons(i)) {
            if (doubled)
                return 0;
            doubled = true;
            i += 2;
        } else if (i + 1 < text.size() && text[i] == ':' && is_hex(text[i + 1])) {
            // A single colon is consumed only when a hex digit follows, so "fe80::1: link up" ends
            // after the 1.
            ++i;
        } else {
            break;
        }
    }
    // Without "::" exactly eight groups are needed, which rules out the time "12:30:45" and a
    // hardware address of six pairs. With it, two to seven will do, so "fe80::1" passes and "::1"
    // does not.
    if (groups < 2 || groups > 8 || (doubled ? groups > 7 : groups != 8))
        return 0;
    // A closing quad has had its right edge checked by dotted_quad_at already.
    return quad || bounded(text, at, i - at, edge::colons, false) ? i - at : 0;
}

bool common_address(std::string_view a)
{
    // These addresses mean the same on every host: loopback, unspecified, broadcast and multicast
    // ones. They are kept out of the book, and a drawn address that equals one is drawn again.
    return a.rfind("127.", 0) == 0 || a == "0.0.0.0" || a == "255.255.255.255" || a == "::1" || a == "::" ||
           lower_case(a).rfind("ff0", 0) == 0 || lower_case(a).rfind("fe00::", 0) == 0;
}

bool common_name(std::string_view name)
{
    std::string l = lower_case(name);
    // The first two tests go by prefix, so "localhost4" and "localhost.localdomain" are covered as
    // well.
    return l.rfind("localhost", 0) == 0 || l.rfind("ip6-", 0) == 0 || l == "loghost" || l == "mailhost" ||
           l == "broadcasthost";
}

void value_book::add_text(kind k, std::string_view value)
{
    // Fixed-width fields pad with blanks or zero bytes, which would otherwise become part of the
    // value and stop it from matching elsewhere.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\0' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    if (!keeps(k, value))
        return;
    // The key is in small letters, so "ABC123" and "abc123" share one entry and one pseudonym, and
    // both spellings are remembered. When a value comes in under two kinds, the one declared first
    // in `kind` wins, whatever the order of the calls, so reordering that enumeration changes
    // results.
    auto [it, added] = texts_.try_emplace(lower_case(value), name_value{k, {}, {}});
    if (!added && k < it->second.what)
        it->second.what = k;
    it->second.spellings.emplace(value);
}

void value_book::add_wwn(const std::vector<unsigned char>& bytes, bool naa)
{
    if (bytes.size() != 8 && bytes.size() != 12 && bytes.size() != 16)
        return;
    if (!plausible_wwn(bytes))
        return;
    if (naa) {
        int top = bytes[0] >> 4;
        if (top != 1 && top != 2 && top != 3 && top != 5 && top != 6)
            return;
    }
    // The first call for a name settles its `naa` flag; later ones leave the entry unchanged.
    wwns_.try_emplace(bytes, wwn_value{naa, {}});
}

void value_book::forbid(std::string_view word)
{
    // Stored in small letters because it is compared with the keys of `texts_`.
    if (!word.empty())
        forbidden_.insert(lower_case(word));
}

std::vector<form> value_book::assign(std::uint64_t key)
{
    // Holds every real value and every pseudonym given so far. A draw found in it is rejected, so
    // that two values do not merge and a pseudonym does not name another real value.
    std::set<std::string> taken;
    for (const auto& [v, n] : wwns_) {
        // A serial number that is the digits of a world-wide name is that name.
        texts_.erase(hex_text(v, false));
        texts_.erase(hex_text(v, true));
        taken.insert(hex_text(v, false));
    }
    // A word the program reads as a vendor, product or platform is never
    // taken for a serial number or a host name.
    std::erase_if(texts_, [&](const auto& t) {
        kind k = t.second.what;
        return (serial_kind(k) || k == kind::host_name || k == kind::domain) && forbidden_.count(t.first);
    });
    // This has to follow the removals above and come before the first draw.
    for (const auto& t : texts_)
        taken.insert(t.first);

    drawer d(key);
    std::vector<form> forms;
    for (auto& [v, n] : texts_) {
        // Values that depend on another wait for the second pass, when the pseudonyms they copy
        // from exist.
        if (derived(v, n.what))
            continue;
        std::string p;
        // The count bounds the loop for values with few alternatives; after the last try the
        // latest draw is kept.
        for (int tries = 0; tries < 1000; ++tries) {
            p = draw_text(d, n.what, v);
            if (p != v && !taken.count(p) && harmless(p) && !(n.what == kind::address && common_address(p)))
                break;
        }
        taken.insert(p);
        n.pseudonym = p;
    }
    // A value that holds another keeps that one's pseudonym in its place:
    // an IPv4-mapped address its IPv4 address's, the start of a serial
    // number (the INQUIRY serial area) the start of the whole number's.
    for (auto& [v, n] : texts_) {
        if (!derived(v, n.what))
            continue;
        std::string p = derived_pseudonym(v, n.what);
        // An empty, unchanged, taken or significant result falls back to a draw of its own.
        for (int tries = 0; tries < 1000 && (p.empty() || p == v || taken.count(p) || !harmless(p)); ++tries)
            p = draw_text(d, n.what, v);
        taken.insert(p);
        n.pseudonym = p;
    }
    for (auto& [v, n] : texts_)
        add_text_forms(forms, n.what, v, n.pseudonym, n.spellings);
    for (auto& [v, n] : wwns_) {
        std::vector<unsigned char> p;
        for (int tries = 0; tries < 1000; ++tries) {
            p = d.wwn(v, n.naa);
            if (p != v && plausible_wwn(p) && !taken.count(hex_text(p, false)))
                break;
        }
        taken.insert(hex_text(p, false));
        n.pseudonym = p;
        add_wwn_forms(forms, v, p);
    }
    // The longest first, so that a value is never cut by a shorter one.
    std::stable_sort(forms.begin(), forms.end(), [](const form& a, const form& b) { return a.from.size() > b.from.size(); });
    return forms;
}

const value_book::name_value* value_book::longer_serial(const std::string& v) const
{
    // Keys are sorted, so those that begin with `v` follow it directly and the scan can stop at
    // the first that does not.
    for (auto it = texts_.upper_bound(v); it != texts_.end() && it->first.rfind(v, 0) == 0; ++it)
        if (serial_kind(it->second.what) && it->first.size() > v.size())
            return &it->second;
    return nullptr;
}

bool value_book::derived(const std::string& v, kind k) const
{
    if (k == kind::address && v.rfind("::ffff:", 0) == 0 && quad_tail(v) == 7)
        return texts_.count(v.substr(7)) > 0;
    return serial_kind(k) && longer_serial(v) != nullptr;
}

std::string value_book::derived_pseudonym(const std::string& v, kind k) const
{
    if (k == kind::address) {
        auto it = texts_.find(v.substr(7));
        // An empty result tells the caller to draw instead.
        return it == texts_.end() || it->second.pseudonym.empty() ? std::string() : v.substr(0, 7) + it->second.pseudonym;
    }
    // The longest holder has no holder of its own, so it is drawn already.
    const name_value* whole = nullptr;
    // If "abcd123456" became "qkzt905317", then "abcd1234" becomes "qkzt9053". Where several whole
    // numbers share the start, the last in key order decides.
    for (auto it = texts_.upper_bound(v); it != texts_.end() && it->first.rfind(v, 0) == 0; ++it)
        if (serial_kind(it->second.what) && !derived(it->first, it->second.what))
            whole = &it->second;
    return whole == nullptr || whole->pseudonym.size() < v.size() ? std::string() : whole->pseudonym.substr(0, v.size());
}

std::vector<std::string> value_book::values_of(kind k) const
{
    std::vector<std::string> out;
    // The values come back in small letters and in key order. A call after assign no longer sees
    // the entries it removed.
    for (const auto& [v, n] : texts_)
        if (n.what == k)
            out.push_back(v);
    return out;
}

std::vector<std::string> value_book::kinds() const
{
    std::map<kind, std::size_t> counts;
    for (const auto& t : texts_)
        ++counts[t.second.what];
    // `texts_` holds no entry of this kind, so the count is set rather than added to.
    if (!wwns_.empty())
        counts[kind::wwn] = wwns_.size();
    std::vector<std::string> lines;
    for (const auto& [k, n] : counts)
        lines.push_back(std::to_string(n) + " " + kind_name(k, n == 1));
    return lines;
}

}  // namespace host::redacting
