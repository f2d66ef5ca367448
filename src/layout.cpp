// Platform identification, controller discovery and naming, and the Kestrel
// slot assignment.
#include "layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "chassis.h"
#include "generic_functions.h"
#include "host/host.h"
#include "jbod_layout.h"
#include "map.h"
#include "vesk_state.h"
#include "wren_layout.h"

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

int this_platform = -1;

hba_t hba_list[hba_max + 1];

const int mv0[8] = {36, 24, 12, 0, 37, 25, 13, 1};
const int mv1[8] = {38, 26, 14, 2, 39, 27, 15, 3};
const int mv2[8] = {40, 28, 16, 4, 41, 29, 17, 5};
const int mv3[8] = {42, 30, 18, 6, 43, 31, 19, 7};
const int mv4[8] = {44, 32, 20, 8, 45, 33, 21, 9};
const int mv5[8] = {46, 34, 22, 10, 47, 35, 23, 11};

const int (*const kestrel_wiring[6])[8] = {&mv5, &mv4, &mv1, &mv0, &mv3, &mv2};

namespace {

const char smbios_path[] = "/usr/sbin/smbios";
// The Kestrel controller node name that the controller search looks for.
const char kestrel_controller_node[] = "pci11ab,11ab@1";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }


// The platform name of the line: the BIOS product name, or the row's code name.
std::string platform_line_name()
{
    auto name = platform_name();
    return name ? *name : std::string(x86_vesk[this_platform].platform);
}

}  // namespace

// Platform -----------------------------------------------------------------

bool is_row(int platform, const char* name)
{
    return platform >= 0 && std::strcmp(x86_vesk[platform].platform, name) == 0;
}

int get_vesk_platform(const devices_list* head)
{
    for (const devices_list* d = head; d != nullptr; d = d->next) {
        auto resolved = host::current().realpath(d->device);
        if (!resolved) {
            if (verbose)
                std::printf(" not link for %s\n", d->device.c_str());
            continue;
        }
        for (int i = 0; x86_vesk[i].platform != nullptr; i++) {
            if (contains(*resolved, x86_vesk[i].pci) && contains(*resolved, x86_vesk[i].vesk_cntl)) {
                if (verbose)
                    std::printf("%s\n", x86_vesk[i].platform);
                return i;
            }
        }
    }
    return -1;
}

std::string product_line(const std::string& smbios_output)
{
    static const std::string label = "  Product: ";
    std::size_t start = 0;
    while (start < smbios_output.size()) {
        std::size_t end = smbios_output.find('\n', start);
        std::string line = smbios_output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (contains(line, "Product")) {
            std::string kept;
            std::size_t from = 0;
            for (std::size_t at = line.find(label); at != std::string::npos; at = line.find(label, from)) {
                kept.append(line, from, at - from);
                from = at + label.size();
            }
            kept.append(line, from, std::string::npos);
            if (!kept.empty() && kept.back() == ' ')
                kept.pop_back();
            return kept + "\n";
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

std::optional<std::string> platform_name()
{
    host::Host& h = host::current();
    if (!h.access(smbios_path, X_OK))
        return std::nullopt;
    // A command that cannot be run leaves an empty output, like an empty file.
    auto output = h.run_command(smbios_path);
    // One line of at most 127 characters, read as text.
    std::string buf = product_line(output ? *output : std::string()).substr(0, 127);
    buf = buf.substr(0, buf.find('\0'));
    if (verbose) {
        std::printf("buf = %s\n", buf.c_str());
        std::printf("sizeof buf = %d strlen=%d\n", 128, static_cast<int>(buf.size()));
    }
    return buf;
}

void platform_type()
{
    this_platform = get_vesk_platform(all_devices);
    if (this_platform == -1) {
        if (verbose)
            std::printf("can't get_vesk_platform = %d\n", -1);
        return;
    }
    if (display)
        std::printf("\nplatform = %s\n\n", platform_line_name().c_str());
}

int platform_hba()
{
    this_platform = get_vesk_platform(all_devices);
    if (this_platform == -1 && verbose)
        std::printf("can't get_vesk_platform = %d\n", -1);
    if (display && this_platform != -1)
        std::printf("\nplatform = %s\n", platform_line_name().c_str());
    if (this_platform == -1)
        return -1;

    const char* code_name = x86_vesk[this_platform].platform;
    if (is_row(this_platform, "Kestrel")) {
        if (verbose)
            std::printf("\nKestrel ... platform = %s\n", code_name);
        get_hba(this_platform);
    }
    if (is_row(this_platform, "Wren")) {
        if (verbose)
            std::printf("\nWren... platform = %s\n", code_name);
        get_wren_hba();
    }
    // The JBOD enclosure, on every identified platform.
    get_jbod_hba();

    gen_controller_list(all_devices);
    if (jbod_here)
        gen_jbod_controller_list(all_devices);
    return 0;
}

void layout()
{
    if (platform_hba() == -1)
        return;
    update_map();
    if (jbod_here)
        update_jbod_map();
    if (verbose) {
        std::printf("First Pass:\n");
        list_os_platform_map(1, kestrel_map);
        std::printf("\n");
    }
}

// Controllers ----------------------------------------------------------------

std::vector<std::string> controller_lines(const std::vector<std::string>& listing, const std::string& pci,
                                          const std::string& cntl)
{
    return node_lines(listing, kestrel_controller_node, pci, cntl);
}

std::vector<std::string> node_lines(const std::vector<std::string>& listing, const std::string& node,
                                    const std::string& pci, const std::string& cntl)
{
    const std::string_view tail = node;
    std::vector<std::string> lines;
    for (const std::string& path : listing) {
        // The listing is read as lines: a path with a line feed is two lines.
        std::string_view rest = path;
        for (;;) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail &&
                contains(line, pci) && contains(line, cntl))
                lines.emplace_back(line);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> node_paths(const std::vector<std::string>& lines, std::size_t max)
{
    std::vector<std::string> nodes;
    for (const std::string& line : lines) {
        std::size_t at = line.find("/devices");
        if (at != std::string::npos && nodes.size() < max)
            nodes.push_back(line.substr(at));
    }
    if (verbose) {
        std::printf("Total hbd_list =  %d \n", static_cast<int>(lines.size()));
        for (std::size_t i = 0; i < nodes.size(); i++)
            std::printf("***> %d  %s\n", static_cast<int>(i), nodes[i].c_str());
        std::printf("\n");
    }
    return nodes;
}

int set_hba_list(const std::vector<std::string>& lines)
{
    for (hba_t& h : hba_list)
        h = hba_t{};
    std::vector<std::string> nodes = node_paths(lines, hba_max);
    for (std::size_t i = 0; i < nodes.size(); i++)
        hba_list[i].node = std::move(nodes[i]);
    return static_cast<int>(nodes.size());
}

int hba_count()
{
    int count = 0;
    while (count < hba_max && hba_list[count].node)
        count++;
    return count;
}

void get_hba(int platform)
{
    const pci_vesk_t& row = x86_vesk[platform];
    set_hba_list(controller_lines(host::current().find("/devices"), row.pci, row.vesk_cntl));
}

std::optional<std::string> controller_name(const std::string& device)
{
    auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
    std::size_t c = device.find('c');
    std::size_t t = device.find('t');
    if (c == std::string::npos || t == std::string::npos || t < c + 2)
        return std::nullopt;
    if (!std::all_of(device.begin() + static_cast<std::ptrdiff_t>(c) + 1,
                     device.begin() + static_cast<std::ptrdiff_t>(t), digit))
        return std::nullopt;
    if (t + 1 >= device.size() || !digit(device[t + 1]))
        return std::nullopt;
    return device.substr(c, t - c);
}

void gen_controller_list(const devices_list* head)
{
    if (this_platform < 0)
        return;
    const pci_vesk_t& row = x86_vesk[this_platform];
    for (const devices_list* d = head; d != nullptr; d = d->next) {
        auto resolved = host::current().realpath(d->device);
        if (!resolved) {
            if (verbose)
                std::printf(" not link for %s\n", d->device.c_str());
            continue;
        }
        for (int i = 0; i < hba_max && hba_list[i].node; i++) {
            if (!contains(*resolved, row.pci) || !contains(*resolved, row.vesk_cntl) ||
                !contains(*resolved, *hba_list[i].node))
                continue;
            if (auto name = controller_name(d->device))
                hba_list[i].cname = std::move(name);
        }
    }
    auto print_rows = [] {
        for (int i = 0; i < hba_max && hba_list[i].node; i++)
            std::printf("%d %s %s\n", i, hba_list[i].node->c_str(),
                        hba_list[i].cname ? hba_list[i].cname->c_str() : "NULL");
    };
    if (verbose)
        print_rows();
    if (jflag) {
        print_rows();
        stop_run(0);
    }
}

// Kestrel slot assignment ----------------------------------------------------

void fill_kestrel_map(const std::optional<std::string>& cname, const int (&mv)[8])
{
    fill_controller(kestrel_chassis.table, cname, mv);
}

int update_map()
{
    if (is_row(this_platform, "Kestrel")) {
        int count = hba_count();
        if (count != 6) {
            std::printf("WARNING: %d Controllers found (6 expected) in TessarkV2100 !\n", count);
            stop_run(1);
        }
        // Tables mv0 to mv5 in turn, each with its controller row.
        for (int h : {3, 2, 5, 4, 1, 0})
            fill_kestrel_map(hba_list[h].cname, *kestrel_wiring[h]);
    }
    // The Wren slot assignment, on every platform.
    update_wren_map();
    return 0;
}

// Mirror pairs ----------------------------------------------------------------

// Within each drawing row, bottom row first: columns (0,2) (1,3) (4,6) (5,7) (8,10) (9,11).
const pair_t adjacent_pair[25] = {
    {36, 38}, {37, 39}, {40, 42}, {41, 43}, {44, 46}, {45, 47},
    {24, 26}, {25, 27}, {28, 30}, {29, 31}, {32, 34}, {33, 35},
    {12, 14}, {13, 15}, {16, 18}, {17, 19}, {20, 22}, {21, 23},
    {0, 2},   {1, 3},   {4, 6},   {5, 7},   {8, 10},  {9, 11},
    {pair_end, pair_end},
};

// Within each drawing row, bottom row first: columns (0,4) (1,5) (2,8) (3,9) (6,10) (7,11).
const pair_t cross_pair[25] = {
    {36, 40}, {37, 41}, {38, 44}, {39, 45}, {42, 46}, {43, 47},
    {24, 28}, {25, 29}, {26, 32}, {27, 33}, {30, 34}, {31, 35},
    {12, 16}, {13, 17}, {14, 20}, {15, 21}, {18, 22}, {19, 23},
    {0, 4},   {1, 5},   {2, 8},   {3, 9},   {6, 10},  {7, 11},
    {pair_end, pair_end},
};

// Within each column: the outer drawing rows, then the inner ones.
const pair_t front2back_pair[25] = {
    {0, 36},  {1, 37},  {2, 38},  {3, 39},  {4, 40},  {5, 41},
    {6, 42},  {7, 43},  {8, 44},  {9, 45},  {10, 46}, {11, 47},
    {12, 24}, {13, 25}, {14, 26}, {15, 27}, {16, 28}, {17, 29},
    {18, 30}, {19, 31}, {20, 32}, {21, 33}, {22, 34}, {23, 35},
    {pair_end, pair_end},
};

// The bay with slot number s and the bay with slot number 47 - s.
const pair_t diagonal_pair[25] = {
    {0, 47}, {12, 35}, {24, 23}, {36, 11}, {1, 46}, {13, 34}, {25, 22}, {37, 10},
    {2, 45}, {14, 33}, {26, 21}, {38, 9},  {3, 44}, {15, 32}, {27, 20}, {39, 8},
    {4, 43}, {16, 31}, {28, 19}, {40, 7},  {5, 42}, {17, 30}, {29, 18}, {41, 6},
    {pair_end, pair_end},
};

void display_pair(const pair_t* pairs) { print_pair_table(kestrel_chassis, pairs); }

void map_pair(const std::string& type) { print_chassis_pairs(kestrel_chassis, type); }
