/*
 * Replaces identifying values throughout an image by substitutes that depend on a key. The whole
 * image is searched first and the values found become a list of forms; matchers built from it,
 * each for its kind of place, then rewrite entry names, link targets and contents. Device models
 * are taken line by line: hex runs are decoded, searched as bytes and written back digit by digit,
 * while sectors known to be under a checksum stay as they are. The result also carries a function
 * that applies the forms to printed text.
 */
#include "capture/redact.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "host/image/model_text.h"
#include "capture/redact_find.h"
#include "capture/redact_scan.h"
#include "capture/redact_values.h"

namespace host {

namespace {

using namespace redacting;

constexpr std::size_t sector_size = 512;

// One list of forms, filtered by place. The matchers built with true run over decoded or raw
// bytes, those with false over text, which is why identity values have one of each.
struct matchers {
    explicit matchers(const std::vector<form>& f)
        : paths(f, in_paths, false), text(f, in_text, false), hosts(f, in_hosts | in_text, false),
          smbios(f, in_smbios | in_text, false), ident_text(f, in_ident, false), ident(f, in_ident, true),
          config(f, in_config, true), sectors(f, in_sectors, true)
    {
    }
    form_matcher paths, text, hosts, smbios, ident_text, ident, config, sectors;
};

// The hex run of a model line: what it is, so that its fields are known.
enum class shape { plain, inquiry, vpd80, vpd83, sector };

struct payload {
    std::size_t first_word = 0;
    const form_matcher* m = nullptr;
    shape what = shape::plain;
};

std::optional<payload> scsi_payload(const std::vector<LineWord>& w, const matchers& m)
{
    // An inquiry line needs no test for a failed answer: a word such as "error" is no row of hex
    // pairs, so byte_positions refuses it later and the line stays.
    if (w.size() > 2 && w[1].text == "inquiry")
        return payload{2, &m.ident, shape::inquiry};
    if (w.size() > 3 && w[1].text == "vpd" && w[3].text != "error" && w[3].text != "status") {
        if (w[2].text == "80")
            return payload{3, &m.ident, shape::vpd80};
        if (w[2].text == "83")
            return payload{3, &m.ident, shape::vpd83};
        return payload{3, &m.sectors, shape::plain};
    }
    if (w.size() > 3 && w[1].text == "log" && w[3].text != "error" && w[3].text != "status")
        return payload{3, &m.sectors, shape::plain};
    return std::nullopt;
}

// Where the hex run of a model line begins and how it is searched; none for
// lines without one.
std::optional<payload> payload_of(const std::vector<LineWord>& w, const matchers& m)
{
    std::string_view key = w[0].text;
    if (key == "scsi")
        return scsi_payload(w, m);
    if (key == "sector" && w.size() > 2)
        return payload{2, &m.sectors, shape::sector};
    if ((key == "iocfacts" || key == "portfacts") && w.size() > 1)
        return payload{1, &m.config, shape::plain};
    // Tested before the general config case, which would take the run to start at word 2. A header
    // line with nothing after the keyword has no run and must not fall through to that case
    // either.
    if (key == "config" && w.size() > 4 && (w[4].text == "header" || w[4].text == "readheader"))
        return w.size() > 5 ? std::optional(payload{5, &m.config, shape::plain}) : std::nullopt;
    if (key == "config" && w.size() > 2 && !(w.size() > 4 && w[4].text == "iocstatus"))
        return payload{2, &m.config, shape::plain};
    if (key == "property" && w.size() > 2)
        return payload{2, &m.config, shape::plain};
    if (key == "target" && w.size() > 5 && w[4].text == "inquiry")
        return payload{5, &m.ident, shape::inquiry};
    if (key == "sata" && w.size() > 4 && w[3].text == "smart")
        return payload{4, &m.sectors, shape::plain};
    if (key == "nvme" && w.size() > 3 && w[1].text == "log" && w[3].text != "error")
        return payload{3, &m.sectors, shape::plain};
    return std::nullopt;
}

// Where the digits of each byte of the hex run begin in the line; none when
// the words are no run of byte pairs.
std::optional<std::vector<std::size_t>> byte_positions(const std::vector<LineWord>& w, std::size_t first)
{
    // One word of odd length or one bad digit rejects the whole run, so a line is never half
    // replaced. Words may hold several bytes: "sector 5 0A1B 2C" from word 2 gives 9, 11 and 14.
    std::vector<std::size_t> at;
    for (std::size_t i = first; i < w.size(); ++i) {
        const LineWord& word = w[i];
        if (word.text.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t k = 0; k < word.text.size(); k += 2) {
            if (hex_value(word.text[k]) < 0 || hex_value(word.text[k + 1]) < 0)
                return std::nullopt;
            at.push_back(word.start + k);
        }
    }
    return at;
}

// The offsets where fields of identity data begin and end.
std::vector<std::size_t> fields_of(shape what, const std::string& b)
{
    auto u = [&](std::size_t i) { return std::size_t(static_cast<unsigned char>(b[i])); };
    if (what == shape::inquiry)
        return {8, 16, 32, 36, 48};
    if (what == shape::vpd80 && b.size() >= 4)
        return {4, 4 + u(3)};
    std::vector<std::size_t> fields;
    if (what == shape::vpd83 && b.size() >= 4) {
        // Each designator has a four-byte header whose last byte is its length. With length 16 in
        // the header at offset 4, the field runs from 8 to 24 and the next header is read at 24.
        // The loop condition keeps that length byte inside the data.
        for (std::size_t off = 4; off + 4 <= b.size(); off += 4 + u(off + 3)) {
            fields.push_back(off + 4);
            fields.push_back(off + 4 + u(off + 3));
        }
    }
    return fields;
}

// Least significant byte first, as GPT stores its numbers: bytes 01 02 give 0x0201. The caller
// must have checked that `at` + `n` lies within `b`.
std::uint64_t le_number(const std::string& b, std::size_t at, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

bool gpt_header(std::string_view s) { return s.size() >= 92 && s.substr(0, 8) == "EFI PART"; }

// A label sector (VTOC) carries its magic number at 508, in either order.
bool vtoc_label(std::string_view s)
{
    return s.size() >= 510 && ((s[508] == '\xDA' && s[509] == '\xBE') || (s[508] == '\xBE' && s[509] == '\xDA'));
}

// The sectors of a model's disk that lie in a checksummed area: GPT headers
// name their partition entry arrays. Headers and VTOC labels themselves are
// known by their contents.
struct checksummed {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [first, end)
    bool holds(std::uint64_t lba) const
    {
        return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return lba >= r.first && lba < r.second; });
    }
};

std::optional<std::uint64_t> sector_lba(std::string_view word)
{
    try {
        return unsigned_number(word, UINT64_MAX);
    } catch (const Fault&) {
        return std::nullopt;
    }
}

// Gives a value on every path, so callers dereference it unasked. `at` must come from
// byte_positions on this same line, which has proved both digits of each pair.
std::optional<std::string> run_bytes(std::string_view line, const std::vector<std::size_t>& at)
{
    std::string b;
    for (std::size_t p : at)
        b += char(hex_value(line[p]) * 16 + hex_value(line[p + 1]));
    return b;
}

void note_entry_arrays(const std::string& b, checksummed& c)
{
    for (std::size_t off = 0; off + sector_size <= b.size(); off += sector_size) {
        std::string_view s(b.data() + off, sector_size);
        if (!gpt_header(s))
            continue;
        // The header gives the array's first sector at 72, the number of entries at 80 and the
        // size of one at 84: 128 entries of 128 bytes from sector 2 are 16384 bytes, so 32
        // sectors, noted as [2, 34).
        std::uint64_t first = le_number(b, off + 72, 8);
        std::uint64_t bytes = le_number(b, off + 80, 4) * le_number(b, off + 84, 4);
        // Capped at 1048576 sectors, whatever the header claims; the test below keeps first +
        // count from wrapping around.
        std::uint64_t count = std::min<std::uint64_t>((bytes + sector_size - 1) / sector_size, 1 << 20);
        if (first <= UINT64_MAX - count)
            c.ranges.push_back({first, first + count});
    }
}

checksummed checksummed_sectors(std::string_view text)
{
    // A pass of its own before any replacing, because a backup GPT's entry array lies before its
    // header on the disk, so its sectors may come in the text ahead of the header that names them.
    checksummed c;
    NextLine next = lines_of(text);
    std::string_view line;
    while (next(line)) {
        auto w = split_words(line);
        if (w.size() < 3 || w[0].text != "sector")
            continue;
        if (auto at = byte_positions(w, 2))
            note_entry_arrays(*run_bytes(line, *at), c);
    }
    return c;
}

// Replaces in the sectors of a sector line that no checksum covers.
void replace_in_sectors(std::string& b, std::uint64_t lba, const form_matcher& m, const checksummed& c)
{
    for (std::size_t off = 0; off < b.size(); off += sector_size) {
        // Each sector is searched on its own, so no match can run into a neighbour that a checksum
        // covers. Its number is counted from the line's: with `lba` 100, offset 1024 is sector
        // 102.
        std::string s = b.substr(off, sector_size);
        if (c.holds(lba + off / sector_size) || gpt_header(s) || vtoc_label(s))
            continue;
        if (m.replace(s))
            b.replace(off, s.size(), s);
    }
}

// The hex run of `line` searched as its payload says; false when the run
// is no run of byte pairs.
bool replace_in_run(std::string& line, const std::vector<LineWord>& w, const payload& p, const checksummed& c)
{
    auto at = byte_positions(w, p.first_word);
    if (!at)
        return false;
    std::string b = *run_bytes(line, *at);
    // Kept to tell which bytes changed, as only their digits are rewritten. The replacement has to
    // keep the length, since `b`, `before` and `at` share one index below.
    const std::string before = b;
    if (p.what == shape::sector) {
        auto lba = sector_lba(w[1].text);
        if (!lba)
            return false;
        replace_in_sectors(b, *lba, *p.m, c);
    } else {
        auto fields = fields_of(p.what, b);
        p.m->replace(b, fields);
    }
    // Digits written anew in the case of the run's own letters.
    auto letter = [&](bool capital) {
        return std::any_of(at->begin(), at->end(), [&](std::size_t p) {
            return (capital ? line[p] >= 'A' && line[p] <= 'F' : line[p] >= 'a' && line[p] <= 'f') ||
                   (capital ? line[p + 1] >= 'A' && line[p + 1] <= 'F' : line[p + 1] >= 'a' && line[p + 1] <= 'f');
        });
    };
    bool capitals = letter(true) && !letter(false);
    const char* digits = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == before[i])
            continue;
        auto v = static_cast<unsigned char>(b[i]);
        line[(*at)[i]] = digits[v >> 4];
        line[(*at)[i] + 1] = digits[v & 0xF];
    }
    return true;
}

// One line of a model, without its line feed.
void redact_model_line(std::string& line, const matchers& m, const checksummed& c)
{
    auto w = split_words(line);
    if (w.empty())
        return;
    std::string_view key = w[0].text;
    if (key.front() == '#') {
        m.text.replace(line);
        return;
    }
    // A run that is no run of bytes (an answer that fails, a faulty model)
    // stays as it is: the model means what it meant.
    if (auto p = payload_of(w, m)) {
        replace_in_run(line, w, *p, c);
        return;
    }
    if (key == "devid") {
        m.ident_text.replace(line);
    } else if (key == "client") {
        m.paths.replace(line);
    } else {
        // Keywords whose lines stay as they are when they hold no hex run, such as a failed scsi
        // answer. A keyword not listed here gets the text search, which is thus the default for a
        // new kind of line.
        static const std::set<std::string_view> plain{"open", "delay", "hang", "dkio", "vtoc", "efi",
                                                      "blocks", "register", "fail", "scsi", "config",
                                                      "target", "sata", "osname", "nvme"};
        if (!plain.count(key))
            m.text.replace(line);
    }
}

std::string redact_model(const std::string& text, const matchers& m)
{
    checksummed c = checksummed_sectors(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t eol = text.find('\n', start);
        std::size_t end = eol == std::string::npos ? text.size() : eol;
        std::string line = text.substr(start, end - start);
        redact_model_line(line, m, c);
        out += line;
        if (eol != std::string::npos)
            out += '\n';
        start = end + 1;
    }
    return out;
}

std::string redact_file(const std::string& path, const std::string& content, const matchers& m)
{
    std::string out = content;
    // The path decides before the content does. A file not named here is searched as bytes when it
    // holds a NUL and as text otherwise.
    if (path.rfind("devices/", 0) == 0)
        return redact_model(content, m);
    if (path == "etc/path_to_inst")
        m.paths.replace(out);
    else if (path == "etc/nodename" || path == "etc/hosts")
        m.hosts.replace(out);
    else if (path == "usr/sbin/smbios")
        m.smbios.replace(out);
    else if (content.find('\0') != std::string::npos)
        m.sectors.replace(out);
    else
        m.text.replace(out);
    return out;
}

image_tree substitute(const image_tree& tree, const matchers& m)
{
    image_tree out;
    for (const auto& [path, e] : tree) {
        // Only a copy is renamed: redact_file chooses its matcher by the old path.
        std::string name = path;
        m.paths.replace(name);
        image_entry n = e;
        if (e.what == image_entry::kind::link)
            m.paths.replace(n.content);
        else if (e.what == image_entry::kind::file)
            n.content = redact_file(path, e.content, m);
        // A pseudonym never makes one name of two; were it to, the entry
        // keeps its own name rather than be lost.
        if (!out.emplace(name, n).second)
            out.emplace(path, std::move(n));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> text_pairs(const std::vector<form>& forms)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> seen;
    for (const form& f : forms)
        if (f.paired && seen.insert(f.from).second)
            pairs.emplace_back(f.from, f.to);
    return pairs;
}

// The forms of what the program prints, kept for redaction::apply.
struct printed_forms {
    explicit printed_forms(std::vector<form> f)
        : forms(std::move(f)), m(forms, in_text | in_paths | in_ident | in_hosts | in_smbios, false)
    {
    }
    // Declared before `m`, which is built from this member: members are initialised in declaration
    // order, and the parameter has been moved from by then.
    std::vector<form> forms;
    form_matcher m;
};

}  // namespace

redaction redact(const image_tree& image, std::uint64_t key)
{
    value_book book;
    find_values(image, book);
    std::vector<form> forms = book.assign(key);
    matchers m(forms);
    redaction r;
    r.image = substitute(image, m);
    r.kinds = book.kinds();
    r.pairs = text_pairs(forms);
    // `forms` is moved only now, when the image and the pairs are finished. The shared pointer
    // lets copies of `apply` use one matcher and keeps it alive after this function returns.
    auto printed = std::make_shared<const printed_forms>(std::move(forms));
    r.apply = [printed](std::string_view text) {
        std::string out(text);
        printed->m.replace(out);
        return out;
    };
    return r;
}

redaction redact(const image_tree& image)
{
    std::random_device device;
    // Two draws of 32 bits make the key. It is not put into the result, and another call draws
    // anew.
    std::uint64_t key = std::uint64_t(device()) << 32 | device();
    return redact(image, key);
}

}  // namespace host
