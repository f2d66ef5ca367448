// Platform identification, controller discovery and naming, and the Kestrel
// slot assignment.
#include "layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "bays.h"
#include "controllers.h"
#include "generic_functions.h"
#include "host/host.h"
#include "jbod_layout.h"
#include "map.h"
#include "wiring.h"
#include "run.h"
#include "wren_layout.h"
#include "safe_text.h"

// A machine is identified by matching device paths against this table, and its disk controllers
// are then tied to bays. layout() runs the phase in a fixed order: platform_hba() sets
// this_platform, lists the controllers and names them, and only then can update_map() write those
// names into the bay maps. With no platform found, it stops before any map is touched. Apart from
// this, the smbios report is read as text for the product name, serial number and UUID; the
// product name replaces the code name in the printed platform line.
const pci_vesk_t x86_vesk[9] = {
    {"Kestrel", "pci1022,7458", "pci11ab,11ab"},
    {"Ibis", "pci1022,7450", "pci1000,"},
    {"Kea", "pci1022,7450", "pci1000,"},
    {"Tui", "pci1022,7458", "pci1000,3060"},
    {"Rook", "pci1022,7458", "pci1000,3060"},
    {"Pelican", "pci1022,7450", "pci17c2,10"},
    {"Bittern", "pci8086,1460", "pci8086,341a"},
    {"Wren", "pci10de,37", "pci1000,1000"},
    {nullptr, nullptr, nullptr},
};

namespace {

const char smbios_path[] = "/usr/sbin/smbios";
// The Kestrel controller node name that the controller search looks for.
const char kestrel_controller_node[] = "pci11ab,11ab@1";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The platform name of the line: the BIOS product name, or the row's code name.
std::string platform_line_name()
{
    // this_platform must be a valid row here, as it indexes the table; both callers rule out -1
    // first.
    auto name = platform_name();
    return name ? *name : std::string(x86_vesk[this_platform].platform);
}

}  // namespace

// Platform -----------------------------------------------------------------

bool is_row(int platform, const char* name)
{
    // -1 is tested before it can index the table. The closing row must not be passed, since its
    // name is null.
    return platform >= 0 && std::strcmp(x86_vesk[platform].platform, name) == 0;
}

int get_vesk_platform(const devices_list* head)
{
    int found = -1;
    walk_resolved(head, [&](const devices_list&, const std::string& resolved) {
        for (int i = 0; x86_vesk[i].platform != nullptr; i++) {
            // Both identities must be in the same path. They match as plain substrings, so
            // "pci1000," accepts any device number after the comma. Where rows hold the same
            // identities, the earlier one is found: a path with "pci1022,7450" and "pci1000,"
            // gives row 1.
            if (contains(resolved, x86_vesk[i].pci) && contains(resolved, x86_vesk[i].vesk_cntl)) {
                if (verbose)
                    out_printf("%s\n", x86_vesk[i].platform);
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string product_line(const std::string& smbios_output)
{
    static const std::string label = "  Product: ";
    std::size_t start = 0;
    while (start < smbios_output.size()) {
        std::size_t end = smbios_output.find('\n', start);
        std::string line = smbios_output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The word may stand anywhere in the line; a line without the exact label is kept whole.
        if (contains(line, "Product")) {
            std::string kept;
            std::size_t from = 0;
            // Every occurrence of the label is cut out, with `from` marking where the text still
            // to be kept begins. "  Product: Foo " leaves "Foo ", and then loses one blank, not
            // all of them.
            for (std::size_t at = line.find(label); at != std::string::npos; at = line.find(label, from)) {
                kept.append(line, from, at - from);
                from = at + label.size();
            }
            kept.append(line, from, std::string::npos);
            if (!kept.empty() && kept.back() == ' ')
                kept.pop_back();
            // The line feed tells a product line that is empty ("\n") from a report without one
            // ("").
            return kept + "\n";
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

namespace {

// A value of the report without the blanks and carriage return after it.
std::string trimmed_value(std::string value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    return value;
}

}  // namespace

bios_identity_t bios_identity(const std::string& smbios_output)
{
    static const std::string serial_label = "  Serial Number: ";
    static const std::string uuid_label = "  UUID: ";
    bios_identity_t id;
    std::string product = product_line(smbios_output);
    if (!product.empty()) {
        // Takes off the line feed that product_line() adds to a line it finds.
        product.pop_back();
        id.product = product.substr(0, product.find('\0'));
    }
    std::optional<std::string> first, chassis;
    bool in_chassis = false;
    std::size_t start = 0;
    while (start < smbios_output.size()) {
        std::size_t end = smbios_output.find('\n', start);
        std::string line = smbios_output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // `start` moves on before the line is looked at, because the `continue` below would
        // otherwise read the same line forever.
        start = end == std::string::npos ? smbios_output.size() : end + 1;
        // A record begins with its id, size and type in the first column.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            in_chassis = contains(line, "SMB_TYPE_CHASSIS");
        if (line.compare(0, uuid_label.size(), uuid_label) == 0 && !id.uuid)
            id.uuid = trimmed_value(line.substr(uuid_label.size()));
        if (line.compare(0, serial_label.size(), serial_label) != 0)
            continue;
        std::string serial = line.substr(serial_label.size());
        while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\r'))
            serial.pop_back();
        if (!first)
            first = serial;
        if (in_chassis && !chassis)
            chassis = serial;
    }
    // With serial "A" in an earlier record and "B" in the chassis record, "B" is kept; without a
    // chassis serial it is "A".
    id.serial = chassis ? chassis : first;
    return id;
}

bios_identity_t host_bios_identity()
{
    host::Host& h = host::current();
    // Without an executable smbios all members stay empty, and no command is run.
    if (!h.access(smbios_path, X_OK))
        return {};
    auto output = h.run_command(smbios_path);
    return output ? bios_identity(*output) : bios_identity_t{};
}

std::optional<std::string> platform_name()
{
    host::Host& h = host::current();
    if (!h.access(smbios_path, X_OK))
        return std::nullopt;
    // A report that cannot be had (not run, unreadable, refused as too
    // large) gives no name, so the code name stands in its place.
    auto output = h.run_command(smbios_path);
    if (!output)
        return std::nullopt;
    // One line of at most 127 characters, read as text.
    std::string buf = product_line(*output).substr(0, 127);
    // Cutting at the first null byte makes the size equal to what strlen would give, as the trace
    // below calls it.
    buf = buf.substr(0, buf.find('\0'));
    if (verbose) {
        out_printf("buf = %s\n", shown(buf).c_str());
        out_printf("sizeof buf = %d strlen=%d\n", 128, static_cast<int>(buf.size()));
    }
    return buf;
}

void platform_type()
{
    // Only the platform is determined here; the controller list and the maps are left alone.
    this_platform = get_vesk_platform(all_devices);
    if (this_platform == -1) {
        if (verbose)
            out_printf("can't get_vesk_platform = %d\n", -1);
        return;
    }
    if (display)
        out_printf("\nplatform = %s\n\n", shown(platform_line_name()).c_str());
}

int platform_hba()
{
    this_platform = get_vesk_platform(all_devices);
    if (this_platform == -1 && verbose)
        out_printf("can't get_vesk_platform = %d\n", -1);
    if (display && this_platform != -1)
        out_printf("\nplatform = %s\n", shown(platform_line_name()).c_str());
    // The -1 makes layout() return before the maps, and it keeps the table from being indexed with
    // -1 below.
    if (this_platform == -1)
        return -1;

    const char* code_name = x86_vesk[this_platform].platform;
    if (is_row(this_platform, "Kestrel")) {
        if (verbose)
            out_printf("\nKestrel ... platform = %s\n", code_name);
        get_hba(this_platform);
    }
    if (is_row(this_platform, "Wren")) {
        if (verbose)
            out_printf("\nWren... platform = %s\n", code_name);
        get_wren_hba();
    }
    // The JBOD enclosure, on every identified platform.
    get_jbod_hba();

    // This has to follow the searches above: it only adds names to rows that already have a node
    // and does not create rows.
    gen_controller_list(all_devices);
    if (jbod_here)
        gen_jbod_controller_list(all_devices);
    return 0;
}

void layout()
{
    if (platform_hba() == -1)
        return;
    // Needs the controller names that platform_hba() has just found.
    update_map();
    if (jbod_here)
        update_jbod_map();
    if (verbose) {
        out_printf("First Pass:\n");
        // No disk is asked yet: the names alone, every bay empty.
        bay_sources names;
        names.table = kestrel_map;
        list_os_platform_map(resolve_chassis(kestrel_chassis, names));
        out_printf("\n");
    }
}

// Controllers ----------------------------------------------------------------

std::vector<std::string> controller_lines(const std::vector<std::string>& listing, const std::string& pci,
                                          const std::string& cntl)
{
    return node_lines(listing, kestrel_controller_node, pci, cntl);
}

void get_hba(int platform)
{
    const pci_vesk_t& row = x86_vesk[platform];
    set_hba_list(controller_lines(host::current().find("/devices"), row.pci, row.vesk_cntl));
}

void gen_controller_list(const devices_list* head)
{
    if (this_platform < 0)
        return;
    const pci_vesk_t& row = x86_vesk[this_platform];
    walk_resolved(head, [&](const devices_list& d, const std::string& resolved) {
        // Rows are filled from the front, so the first one without a node ends the list.
        for (int i = 0; i < hba_max && hba_list[i].node; i++) {
            // A disk belongs to a controller when its resolved path contains the controller's node
            // path as well as both identities of the platform.
            if (!contains(resolved, row.pci) || !contains(resolved, row.vesk_cntl) ||
                !contains(resolved, *hba_list[i].node))
                continue;
            // A disk that yields no name leaves the row as it was, and a later disk that yields
            // one replaces the earlier name. A controller with no disk behind it stays unnamed and
            // prints as "NULL".
            if (auto name = controller_name(d.device))
                hba_list[i].cname = std::move(name);
        }
        // No match ends the walk early, since the remaining disks may belong to other controllers.
        return false;
    });
    auto print_rows = [] {
        for (int i = 0; i < hba_max && hba_list[i].node; i++)
            out_printf("%d %s %s\n", i, shown(*hba_list[i].node).c_str(),
                        hba_list[i].cname ? shown(*hba_list[i].cname).c_str() : "NULL");
    };
    if (verbose)
        print_rows();
    // The rows are printed even if the verbose trace has just shown them, and the run ends before
    // any map is filled.
    if (jflag) {
        print_rows();
        stop_run(0);
    }
}

// Kestrel slot assignment ----------------------------------------------------

void fill_kestrel_map(const std::optional<std::string>& cname, std::span<const int> mv)
{
    fill_controller(kestrel_chassis.table, cname, mv);
}

int update_map()
{
    if (is_row(this_platform, "Kestrel")) {
        int count = hba_count();
        // The loop below reads rows 0 to 5, so any other count ends the run before they are used.
        if (count != 6) {
            out_printf("WARNING: %d Controllers found (6 expected) in TessarkV2100 !\n", count);
            stop_run(1);
        }
        // Tables mv0 to mv5 in turn, each with its controller row.
        for (int h : {3, 2, 5, 4, 1, 0})
            fill_kestrel_map(hba_list[h].cname, kestrel_chassis.wiring[h]);
    }
    // The Wren slot assignment, on every platform.
    update_wren_map();
    return 0;
}

// Mirror pairs ----------------------------------------------------------------

void display_pair(const pair_t* pairs) { print_pair_table(kestrel_chassis, pairs); }

// No platform check is made here; the Kestrel chassis is used whatever this_platform says.
void map_pair(const std::string& type) { print_chassis_pairs(kestrel_chassis, type); }
