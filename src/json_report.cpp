// The JSON document of a run.
#include "json_report.h"

#include <cstring>
#include <utility>
#include <unistd.h>

#include "chassis.h"
#include "jbod_layout.h"
#include "jbod_map.h"
#include "layout.h"
#include "lsi.h"
#include "lsi/discovery.h"
#include "map.h"
#include "parser.h"
#include "slot_table.h"
#include "run.h"
#include "vtoc.h"
#include "wren_map.h"

using json = nlohmann::ordered_json;

namespace {

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(const std::string& s, std::size_t i)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    // The lead byte sets the length. 0xC0 and 0xC1 could only begin overlong forms, and anything
    // above 0xF4 lies past the last code point; a continuation byte in lead position also gives 0.
    std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; k++)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    unsigned char b1 = byte(i + 1);
    // The second byte settles the remaining cases: ED A0 80 would be the surrogate U+D800, and E0
    // 80 80 an overlong NUL.
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) ||
        (b == 0xF4 && b1 > 0x8F))
        return 0;
    return n;
}

// A device's identity text without the blanks that pad its field.
std::string field(const std::string& s)
{
    // Only the blank counts as padding; tabs and newlines stay. A field of nothing but blanks
    // becomes empty.
    std::size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    return valid_utf8(s.substr(start, s.find_last_not_of(' ') - start + 1));
}

// Keeps a missing field (null) apart from one that was there but blank (an empty string).
json field_or_null(const std::optional<std::string>& s)
{
    return s ? json(field(*s)) : json(nullptr);
}

// The words of a text separated by blanks.
json words(const std::string& text)
{
    // For "a b" the first pass takes "a" and leaves `at` on the blank, the second takes "b" and
    // sets `at` to npos, where the next search finds nothing and the loop ends.
    json list = json::array();
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = text.find(' ', at);
        list.push_back(valid_utf8(text.substr(at, end == std::string::npos ? end : end - at)));
        at = end;
    }
    return list;
}

json label_kind(int label)
{
    if (label == LABEL_VTOC)
        return "vtoc";
    if (label == LABEL_EFI)
        return "efi";
    return nullptr;
}

// A chassis the text run draws, with its bays in slot order.
struct drawn_chassis {
    const chassis_t* chassis;
    bay_row_t bays;
};

// The mark for an unnamed bay is for the drawing; in the document such a bay has a null name, and
// it never matches a disk.
bool named(const std::string& name) { return !name.empty() && name != unnamed_bay; }

// The host disk name cXtY of a device name: up to its first "d".
std::string host_disk_name(const std::string& device) { return device.substr(0, device.find('d')); }

// A disk without a record has no warnings, so 0 is a true count here. disk_json() asks only under
// dflag.
int warning_count(const std::string& cxty)
{
    for (const warn_msg_t& m : msgs)
        if (m.cxty == cxty)
            return m.count;
    return 0;
}

json platform_json()
{
    // A negative index means no platform was recognised; it must be tested before the table is
    // read.
    if (this_platform < 0 || x86_vesk[this_platform].platform == nullptr)
        return nullptr;
    std::optional<std::string> product = platform_name();
    // field() trims blanks only, so a closing newline has to go first or it would stay in the
    // product name.
    if (product && !product->empty() && product->back() == '\n')
        product->pop_back();
    return {{"code_name", x86_vesk[this_platform].platform}, {"product", field_or_null(product)}};
}

// The first bay of a drawn chassis that holds the disk.
json bay_json(const disk_facts& f)
{
    // json_document() fills the bays just before this is read. When several bays match, the first
    // in drawing order is reported.
    if (f.bays.empty())
        return nullptr;
    return {{"chassis", f.bays.front().chassis}, {"slot", f.bays.front().slot}};
}

// The present bays of the drawn chassis whose name, followed by "d", is in
// the device's name.
std::vector<disk_bay> bays_holding(const std::string& device, const std::vector<drawn_chassis>& chassis)
{
    // The added "d" ends the target number: bay "c1t1" matches "c1t1d0" but not "c1t10d0".
    std::vector<disk_bay> found;
    for (const drawn_chassis& d : chassis)
        for (const bay_cell_t& b : d.bays)
            if (b.present && named(b.name) && device.find(b.name + "d") != std::string::npos)
                found.push_back({d.chassis->name, b.slot});
    return found;
}

json disk_json(const disk_facts& f)
{
    // Null means not known, so a reading of 0 degrees still appears as a number: the test is on
    // the optional, not on its value.
    json d = {
        {"device", valid_utf8(f.device)},
        {"path", valid_utf8(f.path)},
        {"os_device", f.os_device.empty() ? json(nullptr) : json(valid_utf8(f.os_device))},
        {"vendor", field_or_null(f.vendor)},
        {"product", field(f.product)},
        {"revision", field_or_null(f.revision)},
        {"serial", field(f.serial)},
        {"identity_from_devid", f.from_devid},
        {"temperature_c", f.temperature ? json(*f.temperature) : json(nullptr)},
        {"fdisk_types", words(f.part_type)},
        {"label", label_kind(f.label)},
        {"bay", bay_json(f)},
    };
    // Null without dflag, so that a reader can tell "not counted" from "no warnings".
    d["warnings"] = dflag ? json(warning_count(host_disk_name(f.device))) : json(nullptr);
    return d;
}

json bays_json(const std::vector<drawn_chassis>& chassis)
{
    // Empty bays are listed too, with `present` false, so the list shows the whole of each
    // chassis.
    json list = json::array();
    for (const drawn_chassis& d : chassis)
        for (const bay_cell_t& b : d.bays)
            list.push_back({{"chassis", d.chassis->name},
                            {"slot", b.slot},
                            {"name", named(b.name) ? json(valid_utf8(b.name)) : json(nullptr)},
                            {"present", b.present},
                            {"boot", b.boot},
                            {"warned", b.warned}});
    return list;
}

json summary_json()
{
    json drive_list = json::array();
    for (const drive_t& d : drives)
        drive_list.push_back({{"vendor", field(d.vendor)}, {"product", field(d.product)}, {"count", d.count}});
    json partition_list = json::array();
    for (const partition_t& p : partitions)
        partition_list.push_back({{"type", field(p.type)}, {"count", p.count}});
    // A highest temperature of 0 is taken to mean that none was read, and then both limits are
    // null.
    bool read = max_temp != 0;
    return {{"drives", drive_list},
            {"partitions", partition_list},
            {"temperature_min_c", read ? json(min_temp) : json(nullptr)},
            {"temperature_max_c", read ? json(max_temp) : json(nullptr)}};
}

json warnings_json()
{
    // Null says that warnings were not gathered; an empty list says that they were and none was
    // found.
    if (!dflag)
        return nullptr;
    json list = json::array();
    for (const warn_msg_t& m : msgs)
        list.push_back({{"disk", valid_utf8(m.cxty)}, {"count", m.count}});
    return list;
}

// The adapters of the scan with their targets; none when no adapter was found.
std::optional<json> adapters_json()
{
    using namespace mpt;
    // An empty result makes json_document() leave the "adapters" key out altogether, unlike the
    // other sections, which are null or empty.
    if (!lsi_here || ports().total_lsi_hba <= 0)
        return std::nullopt;
    json list = json::array();
    // The count is also held to MAX_HBAS, so a larger total cannot index past that limit.
    for (int i = 0; i < ports().total_lsi_hba && i < MAX_HBAS; i++) {
        const lsi_mpt_t& a = ports().lsi_hba[static_cast<std::size_t>(i)];
        json targets = json::array();
        // Entries with a negative target are passed over.
        for (const lsi_disk_t& d : a.lsi_disk_map)
            if (d.target >= 0)
                targets.push_back({{"target", d.target},
                                   {"bus", d.bus},
                                   {"lun", d.lun},
                                   {"type", field(d.deviceType)},
                                   {"disk", d.sdname.empty() ? json(nullptr) : json(valid_utf8(d.sdname))}});
        list.push_back({{"number", i},
                        {"port", valid_utf8(a.portName)},
                        {"chip", field(a.chipNameRev)},
                        {"targets", targets}});
    }
    return list;
}

}  // namespace

// Disks appear in the document in the order of these calls.
void report_disk(disk_facts facts) { the_run.disks.push_back(std::move(facts)); }

const std::vector<disk_facts>& reported_disks() { return the_run.disks; }

std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A valid sequence is copied whole. A byte that begins none is read as a Latin-1 character
        // and written as two bytes, so no input is lost: a lone 0xE9 becomes C3 A9. ASCII bytes
        // are always valid and never reach the second branch.
        std::size_t n = utf8_sequence(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        auto b = static_cast<unsigned char>(text[i++]);
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
    return out;
}

json json_document(const std::string& version, const std::vector<const chassis_t*>& drawn)
{
    // The bays are worked out once, before the disks, since both the disks' "bay" entries and the
    // "bays" list are taken from them.
    std::vector<drawn_chassis> chassis;
    for (const chassis_t* c : drawn)
        chassis.push_back({c, slot_order(*c, 1, c->table)});
    json doc;
    doc["version"] = version;
    doc["platform"] = platform_json();
    json disk_list = json::array();
    // By reference, because the bays found are stored in the run's own records; disk_json() must
    // come after that assignment. A second call replaces them rather than adding to them.
    for (disk_facts& f : the_run.disks) {
        f.bays = bays_holding(f.device, chassis);
        disk_list.push_back(disk_json(f));
    }
    doc["disks"] = disk_list;
    doc["bays"] = bays_json(chassis);
    doc["summary"] = summary_json();
    doc["warnings"] = warnings_json();
    if (std::optional<json> adapters = adapters_json())
        doc["adapters"] = *adapters;
    return doc;
}

std::string json_text(const json& doc)
{
    return doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

std::optional<char> json_refused_option()
{
    // The flags are held by address and read at the time of the call, so the options must have
    // been parsed by then. The order of this table decides which letter is returned when several
    // are set: with -g and -p both given, it is 'p'. dflag is not among them, as the document
    // itself makes use of it.
    const std::pair<char, const int*> views[] = {
        {'p', &pflag}, {'i', &iflag}, {'j', &jflag}, {'w', &wflag}, {'t', &tflag}, {'e', &eflag},
        {'E', &Eflag}, {'O', &Oflag}, {'o', &oflag}, {'K', &Kflag}, {'x', &xflag}, {'X', &Xflag},
        {'n', &nflag}, {'b', &bflag}, {'s', &sflag}, {'m', &mflag}, {'q', &qflag}, {'g', &gflag},
        {'R', &Rflag}, {'r', &rflag}, {'l', &lflag}, {'B', &Bflag}, {'T', &Tflag},
    };
    for (const auto& [letter, flag] : views)
        if (*flag)
            return letter;
    return std::nullopt;
}
