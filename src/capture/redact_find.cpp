#include "capture/redact_find.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "host/image/model_text.h"

namespace host::redacting {

namespace {

using bytes_t = std::vector<unsigned char>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t hex_run(std::string_view s, std::size_t at, bool capitals_only)
{
    std::size_t i = at;
    while (i < s.size() && hex_value(s[i]) >= 0 && !(capitals_only && s[i] >= 'a' && s[i] <= 'f'))
        ++i;
    return i - at;
}

std::string_view trimmed(std::string_view s)
{
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view text_of(const bytes_t& b, std::size_t from, std::size_t to)
{
    to = std::min(to, b.size());
    if (from >= to)
        return {};
    return {reinterpret_cast<const char*>(b.data()) + from, to - from};
}

// A serial number in a field that may hold other things: letters, digits
// and dashes, with a digit among them.
bool serial_in_free_field(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), is_digit) &&
           std::all_of(s.begin(), s.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

void forbid_words(std::string_view field, value_book& book)
{
    for (const LineWord& w : split_words(trimmed(field)))
        book.forbid(w.text);
    book.forbid(trimmed(field));
}

// Standard INQUIRY data: its vendor, product and revision are no serial
// numbers; the serial area that follows may hold one.
std::string_view inquiry_identity(const bytes_t& b, value_book& book)
{
    if (b.size() < 36)
        return {};
    forbid_words(text_of(b, 8, 16), book);
    forbid_words(text_of(b, 16, 32), book);
    forbid_words(text_of(b, 32, 36), book);
    std::string_view area = trimmed(text_of(b, 36, 48));
    return serial_in_free_field(area) ? area : std::string_view{};
}

void add_le_wwn(const bytes_t& b, std::size_t at, value_book& book)
{
    if (at + 8 <= b.size())
        book.add_wwn(bytes_t(b.rbegin() + std::ptrdiff_t(b.size() - at - 8), b.rbegin() + std::ptrdiff_t(b.size() - at)),
                     true);
}

// A name "naa.HEX" or "eui.HEX".
void add_named_wwn(std::string_view s, value_book& book)
{
    bool naa = s.rfind("naa.", 0) == 0;
    if (!naa && s.rfind("eui.", 0) != 0)
        return;
    std::size_t n = hex_run(s, 4, false);
    if (n == 16 || n == 24 || n == 32)
        book.add_wwn(hex_bytes(s.substr(4, n)), naa);
}

// VPD page 83: NAA, EUI-64 and SCSI name designators; a T10 vendor ID's
// last word may be the serial number.
void find_in_vpd83(const bytes_t& b, value_book& book, std::vector<std::string>& t10)
{
    if (b.size() < 4)
        return;
    std::size_t end = std::min(b.size(), 4 + (std::size_t(b[2]) << 8 | b[3]));
    for (std::size_t off = 4; off + 4 <= end; off += 4 + std::size_t(b[off + 3])) {
        unsigned type = b[off + 1] & 0x0F;
        std::size_t len = std::min<std::size_t>(b[off + 3], end - off - 4);
        bytes_t d(b.begin() + std::ptrdiff_t(off + 4), b.begin() + std::ptrdiff_t(off + 4 + len));
        if (type == 3 || type == 2)
            book.add_wwn(d, type == 3);
        else if (type == 8)
            add_named_wwn(trimmed(text_of(d, 0, d.size())), book);
        else if (type == 1 && d.size() > 8) {
            std::string rest(text_of(d, 8, d.size()));
            std::replace(rest.begin(), rest.end(), '_', ' ');
            auto words = split_words(trimmed(rest));
            if (!words.empty() && serial_in_free_field(words.back().text))
                t10.emplace_back(words.back().text);
        }
    }
}

// A device ID "id1,DRIVER@TYPE-AND-ID": a world-wide name in hex, or a
// model and serial number in text.
void find_in_devid(std::string_view id, value_book& book)
{
    std::size_t at = id.find('@');
    if (at == std::string_view::npos || at + 2 > id.size())
        return;
    char type = id[at + 1];
    std::string_view body = trimmed(id.substr(at + 2));
    std::size_t n = hex_run(body, 0, false);
    if (type >= 'a' && type <= 'z' && n == body.size() && (n == 16 || n == 32)) {
        book.add_wwn(hex_bytes(body), type != 'e');
        return;
    }
    std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
        forbid_words(body.substr(0, eq), book);
        std::string_view serial = body.substr(eq + 1);
        while (!serial.empty() && serial.front() == '_')
            serial.remove_prefix(1);
        book.add_text(kind::devid_serial, serial);
        return;
    }
    std::string spaced(body);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    auto words = split_words(spaced);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        book.forbid(words[i].text);
    if (words.size() > 1 || (!words.empty() && serial_in_free_field(words.back().text)))
        book.add_text(kind::devid_serial, words.back().text);
}

// Configuration pages that hold world-wide names (as little-endian
// numbers) or the board's serial number.
void find_in_page(const bytes_t& b, value_book& book)
{
    if (b.size() < 4)
        return;
    unsigned type = b[3] & 0x0F, number = b[2];
    unsigned ext = type == 0x0F && b.size() >= 8 ? b[6] : 0;
    if (type == 6 && number == 0) {  // FC Device: node and port names
        add_le_wwn(b, 4, book);
        add_le_wwn(b, 12, book);
    } else if (type == 5 && number == 0) {  // FC Port: node and port names
        add_le_wwn(b, 16, book);
        add_le_wwn(b, 24, book);
    } else if (type == 9 && number == 0) {  // Manufacturing: the board tracer number
        std::string_view tracer = trimmed(text_of(b, 60, 76));
        if (serial_in_free_field(tracer))
            book.add_text(kind::serial, tracer);
    } else if (type == 9 && number == 5) {  // Manufacturing: the port's base name
        add_le_wwn(b, 4, book);
    } else if (ext == 0x12 && number == 2) {  // SAS Device: the physical identifier
        add_le_wwn(b, 8, book);
    } else if ((ext == 0x11 || ext == 0x13 || ext == 0x15) && number == 0) {
        add_le_wwn(b, 12, book);  // expander, phy and enclosure addresses
    } else if (ext == 0x12 && number <= 1) {
        add_le_wwn(b, 12, book);  // the device's SAS address
    }
}

struct model_finds {
    bool vpd80 = false;
    std::vector<std::string> areas;  // serial areas of INQUIRY
    std::vector<std::string> t10;    // last words of T10 vendor IDs
};

// A line "scsi inquiry HEX" or "scsi vpd PP HEX", from its second word on.
void find_in_scsi_line(Words& w, value_book& book, model_finds& m)
{
    std::string_view what = w.next();
    if (what == "inquiry" && !w.done() && hex_value(w.peek().front()) >= 0) {
        bytes_t b = hex_data(w);
        std::string_view area = inquiry_identity(b, book);
        if (!area.empty())
            m.areas.emplace_back(area);
        return;
    }
    if (what != "vpd")
        return;
    std::string_view page = w.next();
    if ((page != "80" && page != "83") || w.done() || hex_value(w.peek().front()) < 0)
        return;
    bytes_t b = hex_data(w);
    if (b.size() < 4)
        return;
    if (page == "80") {
        m.vpd80 = true;
        book.add_text(kind::serial, text_of(b, 4, 4 + std::size_t(b[3])));
    } else {
        find_in_vpd83(b, book, m.t10);
    }
}

// A line "config ADDRESS HEX" (not "config TYPE NUMBER ADDRESS ..."), from
// its second word on.
void find_in_config_line(Words& w, value_book& book)
{
    Words ahead = w;
    for (int i = 0; i < 3 && !ahead.done(); ++i)
        ahead.next();
    std::string_view fourth = ahead.done() ? std::string_view{} : ahead.peek();
    if (fourth == "iocstatus" || fourth == "header" || fourth == "readheader")
        return;
    w.next();
    find_in_page(hex_data(w), book);
}

void find_in_property_line(Words& w, value_book& book)
{
    std::string name(w.next());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    bytes_t b = hex_data(w);
    if (b.size() == 8 && name.find("wwn") != std::string::npos)
        add_le_wwn(b, 0, book);
}

// A line "target BUS TARGET LUN inquiry HEX", from its second word on.
void find_in_target_line(Words& w, value_book& book)
{
    for (int i = 0; i < 3; ++i)
        w.next();
    if (w.next() != "inquiry")
        return;
    bytes_t b = hex_data(w);
    book.add_text(kind::serial, inquiry_identity(b, book));
}

void find_in_model_line(std::string_view line, value_book& book, model_finds& m)
{
    Words w(line);
    if (w.done())
        return;
    std::string_view key = w.next();
    // A line the model reader would not take holds nothing to find.
    try {
        if (key.front() == '#' || key == "client")
            find_wwns_in_text(line, book);
        else if (key == "scsi")
            find_in_scsi_line(w, book, m);
        else if (key == "devid")
            find_in_devid(w.rest(), book);
        else if (key == "config")
            find_in_config_line(w, book);
        else if (key == "property")
            find_in_property_line(w, book);
        else if (key == "target")
            find_in_target_line(w, book);
    } catch (const Fault&) {
    }
}

void find_in_model(std::string_view text, value_book& book)
{
    model_finds m;
    NextLine next = lines_of(text);
    std::string_view line;
    while (next(line))
        find_in_model_line(line, book, m);
    // What INQUIRY's serial area and the T10 vendor ID hold is the serial
    // number the program shows when there is no serial number page, and
    // beside one often its start (which then keeps the start of its
    // pseudonym).
    (void)m.vpd80;
    for (const std::string& s : m.areas)
        book.add_text(kind::serial, s);
    for (const std::string& s : m.t10)
        book.add_text(kind::serial, s);
}

// The 16-bit groups of an IPv6 address as ipv6_at takes it.
std::optional<std::vector<unsigned>> ipv6_groups(std::string_view a)
{
    std::vector<unsigned> head, tail;
    std::vector<unsigned>* into = &head;
    std::size_t i = 0;
    if (a.rfind("::", 0) == 0) {
        into = &tail;
        i = 2;
    }
    while (i < a.size()) {
        if (std::size_t q = dotted_quad_at(a, i); q > 0 && q == a.size() - i) {
            unsigned o[4] = {};
            std::size_t at = i;
            for (unsigned& v : o) {
                while (at < a.size() && is_digit(a[at]))
                    v = v * 10 + unsigned(a[at++] - '0');
                ++at;
            }
            into->push_back(o[0] << 8 | o[1]);
            into->push_back(o[2] << 8 | o[3]);
            break;
        }
        unsigned v = 0;
        std::size_t start = i;
        while (i < a.size() && hex_value(a[i]) >= 0)
            v = v * 16 + unsigned(hex_value(a[i++]));
        if (i == start)
            return std::nullopt;
        into->push_back(v);
        if (a.compare(i, 2, "::") == 0) {
            into = &tail;
            i += 2;
        } else if (i < a.size() && a[i] == ':') {
            ++i;
        }
    }
    if (head.size() + tail.size() > 8)
        return std::nullopt;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// An address with what it holds: an IPv4-mapped IPv6 address its IPv4
// address, an interface identifier made from a hardware address (its
// "ff:fe" in the middle) that hardware address.
void add_address(std::string_view address, value_book& book)
{
    book.add_text(kind::address, address);
    if (address.find(':') == std::string_view::npos)
        return;
    std::size_t colon = address.rfind(':');
    if (dotted_quad_at(address, colon + 1) == address.size() - colon - 1)
        book.add_text(kind::address, address.substr(colon + 1));
    auto g = ipv6_groups(address);
    if (!g || ((*g)[5] & 0xFF) != 0xFF || ((*g)[6] >> 8) != 0xFE)
        return;
    unsigned bytes[6] = {((*g)[4] >> 8) ^ 0x02, (*g)[4] & 0xFF, (*g)[5] >> 8, (*g)[6] & 0xFF, (*g)[7] >> 8, (*g)[7] & 0xFF};
    std::string mac;
    for (unsigned b : bytes) {
        if (!mac.empty())
            mac += ':';
        mac += "0123456789abcdef"[b >> 4];
        mac += "0123456789abcdef"[b & 0xF];
    }
    book.add_text(kind::address, mac);
}

void find_in_hosts(std::string_view text, value_book& book)
{
    NextLine next = lines_of(text);
    std::string_view line;
    while (next(line)) {
        auto words = split_words(line.substr(0, line.find('#')));
        if (words.empty())
            continue;
        std::string_view address = words[0].text;
        if (dotted_quad_at(address, 0) == address.size() || ipv6_at(address, 0) == address.size())
            add_address(address, book);
        for (std::size_t i = 1; i < words.size(); ++i)
            add_host_name(words[i].text, book);
    }
}

void find_in_smbios(std::string_view text, value_book& book)
{
    NextLine next = lines_of(text);
    std::string_view line;
    while (next(line)) {
        std::string_view s = trimmed(line);
        std::size_t colon = s.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view label = s.substr(0, colon), value = s.substr(colon + 1);
        if (label == "Serial Number" || label == "Asset Tag")
            book.add_text(kind::bios_serial, value);
        else if (label == "Manufacturer" || label == "Product" || label == "Version")
            forbid_words(value, book);
        else if (label.rfind("UUID", 0) == 0)
            book.add_text(kind::uuid, value);
    }
}

// A number "0x" and 16 digits that the words before it call a SAS address
// or a world-wide name ("sas_addr 0x5000c50000000100").
void find_named_numbers(std::string_view line, value_book& book)
{
    for (std::size_t at = line.find("0x"); at != std::string_view::npos; at = line.find("0x", at + 2)) {
        std::size_t n = hex_run(line, at + 2, false);
        if (n != 16 || (at > 0 && is_alnum(line[at - 1])))
            continue;
        std::string before(line.substr(at < 24 ? 0 : at - 24, at < 24 ? at : 24));
        std::transform(before.begin(), before.end(), before.begin(),
                       [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        if (before.find("sas") != std::string::npos || before.find("wwn") != std::string::npos)
            book.add_wwn(hex_bytes(line.substr(at + 2, n)), true);
    }
}

// A line of a system log: its host (after a "Mon dd hh:mm:ss" stamp), the
// addresses and UUIDs it names, the world-wide names of its device paths
// and those it calls so.
void find_in_log_line(std::string_view line, value_book& book)
{
    find_wwns_in_text(line, book);
    find_named_numbers(line, book);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i > 0 && hex_value(line[i - 1]) >= 0)
            continue;
        if (std::size_t n = dotted_quad_at(line, i)) {
            book.add_text(kind::address, line.substr(i, n));
        } else if (std::size_t six = ipv6_at(line, i); six > 0 && hardware_address_at(line, i) == 0) {
            add_address(line.substr(i, six), book);
            i += six - 1;
        } else if (std::size_t m = hardware_address_at(line, i))
            book.add_text(kind::address, line.substr(i, m));
        else if (std::size_t u = uuid_at(line, i))
            book.add_text(kind::uuid, line.substr(i, u));
    }
    bool stamp = line.size() > 16 && line[3] == ' ' && line[6] == ' ' && line[9] == ':' && line[12] == ':' &&
                 line[15] == ' ' && is_digit(line[7]) && is_digit(line[14]);
    if (!stamp)
        return;
    std::string_view host = line.substr(16, line.find(' ', 16) - 16);
    if (dotted_quad_at(host, 0) != host.size())
        add_host_name(host, book);
}

bool name_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }

// Names of other hosts in a domain of this one ("db2.corp.example" when
// corp.example is the host's domain), wherever the text names them; with
// `hosts`, the domains of the known hosts' full names instead
// ("node-b12.lab.example" when node-b12 is a host's name).
void find_names_in_domains(std::string_view text, const std::vector<std::string>& domains, value_book& book,
                           const std::vector<std::string>* hosts = nullptr)
{
    if (domains.empty() && (hosts == nullptr || hosts->empty()))
        return;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!name_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && (name_char(text[i]) || (text[i] == '.' && i + 1 < text.size() && name_char(text[i + 1]))))
            ++i;
        std::string word(text.substr(start, i - start));
        std::transform(word.begin(), word.end(), word.begin(),
                       [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        if (hosts != nullptr) {
            std::size_t dot = word.find('.');
            // Two labels at least after it ("vault7.log" is a file).
            if (dot != std::string::npos && word.find('.', dot + 1) != std::string::npos &&
                std::find(hosts->begin(), hosts->end(), word.substr(0, dot)) != hosts->end())
                add_host_name(text.substr(start, i - start), book);
            continue;
        }
        for (const std::string& d : domains) {
            std::size_t at = word.size() > d.size() + 1 ? word.size() - d.size() : 0;
            if (at > 0 && word[at - 1] == '.' && word.compare(at, std::string::npos, d) == 0) {
                std::string_view name = text.substr(start, at - 1);
                // The last label before the domain is the host ("www.db2.corp.example": db2).
                std::size_t dot = name.rfind('.');
                book.add_text(kind::host_name, dot == std::string_view::npos ? name : name.substr(dot + 1));
                break;
            }
        }
    }
}

void find_in_lines(std::string_view text, value_book& book, void (*each)(std::string_view, value_book&))
{
    NextLine next = lines_of(text);
    std::string_view line;
    while (next(line))
        each(line, book);
}

bool is_log(const std::string& path)
{
    return path.rfind("var/adm/messages", 0) == 0 || path.rfind("var/log/", 0) == 0 || path == "usr/sbin/dmesg";
}

}  // namespace

void add_host_name(std::string_view name, value_book& book)
{
    if (common_name(name))
        return;
    std::size_t dot = name.find('.');
    book.add_text(kind::host_name, name.substr(0, dot));
    if (dot != std::string_view::npos)
        book.add_text(kind::domain, name.substr(dot + 1));
}

void find_wwns_in_text(std::string_view text, value_book& book)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        char c = text[i];
        bool apart = i == 0 || !is_alnum(text[i - 1]);
        if (c == '@' && (text[i + 1] == 'w' || text[i + 1] == 'g')) {
            std::size_t n = hex_run(text, i + 2, false);
            if (n == 16 || n == 32)
                book.add_wwn(hex_bytes(text.substr(i + 2, n)), true);
        } else if (c == 'w' && apart && (i == 0 || text[i - 1] != '@')) {
            // A unit address of its own ("w50060e8000005678,0").
            std::size_t n = hex_run(text, i + 1, false);
            if (n == 16 && i + 1 + n < text.size() && text[i + 1 + n] == ',')
                book.add_wwn(hex_bytes(text.substr(i + 1, n)), true);
        } else if ((c == 'n' || c == 'e') && apart) {
            add_named_wwn(text.substr(i), book);
        } else if (c == 't' && i > 0 && is_digit(text[i - 1])) {
            // cNtWWNdN: the name's digits in capitals, "d" and a digit after.
            std::size_t n = hex_run(text, i + 1, true);
            std::size_t end = i + 1 + n;
            if ((n == 16 || n == 32) && end + 1 < text.size() && text[end] == 'd' && is_digit(text[end + 1]))
                book.add_wwn(hex_bytes(text.substr(i + 1, n)), true);
        }
    }
}

void find_values(const image_tree& tree, value_book& book)
{
    for (const auto& [path, e] : tree) {
        find_wwns_in_text(path, book);
        if (e.what == image_entry::kind::link)
            find_wwns_in_text(e.content, book);
        if (e.what != image_entry::kind::file)
            continue;
        const std::string& text = e.content;
        if (path.rfind("devices/", 0) == 0)
            find_in_model(text, book);
        else if (path == "etc/nodename")
            add_host_name(trimmed(std::string_view(text).substr(0, text.find('\n'))), book);
        else if (path == "etc/hosts")
            find_in_hosts(text, book);
        else if (path == "usr/sbin/smbios")
            find_in_smbios(text, book);
        else if (path == "etc/machine-id")
            book.add_text(kind::bios_serial, trimmed(std::string_view(text).substr(0, text.find('\n'))));
        else if (is_log(path))
            find_in_lines(text, book, find_in_log_line);
        else if (text.find('\0') == std::string::npos)
            find_wwns_in_text(text, book);
    }
    // Once every host is known: the domains of their full names, then the
    // other hosts in those domains.
    auto texts = [&](auto each) {
        for (const auto& [path, e] : tree)
            if (e.what == image_entry::kind::file && path.rfind("devices/", 0) != 0 &&
                e.content.find('\0') == std::string::npos)
                each(e.content);
    };
    std::vector<std::string> hosts = book.values_of(kind::host_name);
    texts([&](const std::string& text) { find_names_in_domains(text, {}, book, &hosts); });
    std::vector<std::string> domains = book.values_of(kind::domain);
    texts([&](const std::string& text) { find_names_in_domains(text, domains, book); });
}

}  // namespace host::redacting
