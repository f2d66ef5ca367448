// The Wren slot table, bay map and lists, BIOS boot devices, mirror pairs.
#include "wren_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "host/host.h"
#include "parser.h"
#include "vesk_state.h"

map_t wren_map[map_bays + 1];

const int row0[12] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44};
const int row1[12] = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45};
const int row2[12] = {2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46};
const int row3[12] = {3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47};

namespace {

const char biosdev_path[] = "/sbin/biosdev";

// Slot numbers by rule; the names start as the Kestrel table's at the same
// position until the slot assignment replaces them.
bool init_wren_map()
{
    for (int p = 0; p < map_bays; p++) {
        map_t& m = wren_map[p];
        m.phy_map = std::to_string(4 * (p % 12) + p / 12);
        bay_names_t names = kestrel_default_names(p);
        m.nimbrax_map = names.nimbrax_map;
        m.rhat_map = names.rhat_map;
    }
    return true;
}

[[maybe_unused]] const bool wren_map_ready = init_wren_map();

// "%2s": the text right-aligned in two columns.
std::string right2(const std::string& text)
{
    return text.size() >= 2 ? text : std::string(2 - text.size(), ' ') + text;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string wren_labels(const std::string& id, const map_t* table, int os, std::string& phy_slot,
                        std::string& biosdev, title_t& label)
{
    std::string buf;
    for (const map_t* m = table; m->phy_map; m++) {
        if (*m->phy_map != id)
            continue;
        if (os == 1) {
            buf = m->nimbrax_map;
            phy_slot = *m->phy_map;
            if (m->biosdev)
                biosdev = *m->biosdev;
            if (m->model)
                label.title = m->model;
        } else if (os == 2) {
            buf = m->rhat_map;
        }
        break;
    }
    return buf;
}

void wren_print_os_platform_row(const int (&row)[12], int os, map_t* table)
{
    // The open HTML page (html_fp of the first record, under -x) receives one
    // cell per bay: the slot text, the name and the mark's status.
    std::string numbers, names, marks;
    for (int slot : row) {
        std::string phy_slot, biosdev;
        title_t label;
        std::string name = wren_labels(std::to_string(slot), table, os, phy_slot, biosdev, label);
        numbers += right2(phy_slot) + ":   ";
        names += right2(name) + "  ";
        bool present = ispresent(name, os, table) != 0;
        bool warned = present && iscxty(name) != 0;
        // The boot bays are those whose disk the BIOS lists.
        marks += bay_mark(present, warned, !biosdev.empty(), cflag != 0).text;
    }
    std::printf("%s\n%s\n%s\n", numbers.c_str(), names.c_str(), marks.c_str());
}

void wren_list_os_platform_map(int os, map_t* table)
{
    if (cflag)
        std::printf("\n-----------------------------%s%s%s-------Rear-----------------\n", colour_model,
                    "Tessark V2200", colour_end);
    else
        std::printf("\n---------------------TessarkV2200-------Rear----------------------------\n\n");
    for (const int (*row)[12] : {&row3, &row2, &row1, &row0})
        wren_print_os_platform_row(*row, os, table);
    if (cflag)
        std::printf("-------*---------*-----------%s%s%s---*---Front-----*-------*---\n", colour_model,
                    "Tessark V2200", colour_end);
    else
        std::printf("-------*-----------*-TessarkV2200---*---Front----*---------*--------\n\n");
}

void wren_print_avail_os_platform(int os, map_t* table)
{
    std::string line;
    for (int i = 0; i < map_bays; i++) {
        std::string phy_slot, biosdev;
        title_t label;
        std::string name = wren_labels(std::to_string(i), table, os, phy_slot, biosdev, label);
        if (ispresent(name, os, table))
            line += right2(name) + "  ";
    }
    std::printf("%s\n", line.c_str());
}

void wren_print_os_platform_bootable(int os, map_t* table)
{
    for (int i = 0; i < map_bays; i++) {
        std::string phy_slot, biosdev;
        title_t label;
        std::string name = wren_labels(std::to_string(i), table, os, phy_slot, biosdev, label);
        if (biosdev.empty())
            continue;
        const char* state = ispresent(name, os, table) ? "present" : "absent";
        std::printf("%s %s %s   \n", (right2(phy_slot) + "   ").c_str(), (right2(name) + "  ").c_str(), state);
    }
}

// BIOS boot devices --------------------------------------------------------

std::optional<biosdev_output> read_biosdev()
{
    host::Host& h = host::current();
    if (!h.access(biosdev_path, X_OK)) {
        if (verbose)
            std::printf("%s not accessible\n", biosdev_path);
        return std::nullopt;
    }
    auto output = h.run_command(biosdev_path);
    if (!output)
        return std::nullopt;
    biosdev_output out;
    out.text = std::move(*output);
    return out;
}

biosdev_output::biosdev_output(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        text += line + "\n";
}

std::optional<std::string> is_biosdev(const biosdev_output* fp, const std::string& dev)
{
    if (fp == nullptr)
        return std::nullopt;
    auto resolved = host::current().realpath(dev);
    if (!resolved) {
        if (verbose) {
            std::fflush(stdout);
            std::perror("realpath");
        }
        return std::nullopt;
    }
    if (verbose)
        std::printf("dev = %s\np = %s\n", dev.c_str(), resolved->c_str());
    std::size_t at = resolved->find("/devices");
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t from = at + 8;
    std::size_t colon = resolved->find(':', from);
    if (colon == std::string::npos)
        return std::nullopt;
    std::string name = resolved->substr(from, colon - from);
    if (verbose)
        std::printf("name = %s\n", name.c_str());
    // The output is kept whole and walked line by line.
    std::string_view rest = fp->text;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.find(name) == std::string_view::npos)
            continue;
        // The first whitespace-separated word of the line.
        auto begin = std::find_if_not(line.begin(), line.end(), is_blank);
        auto end = std::find_if(begin, line.end(), is_blank);
        if (begin == end)
            return std::nullopt;
        return std::string(begin, end);
    }
    return std::nullopt;
}

// Mirror pairs ----------------------------------------------------------------

// Within each drawing row, bottom row first: columns (0,2) (1,3) (4,6) (5,7) (8,10) (9,11).
const pair_t wren_adjacent_pair[25] = {
    {0, 2},   {1, 3},   {4, 6},   {5, 7},   {8, 10},  {9, 11},
    {12, 14}, {13, 15}, {16, 18}, {17, 19}, {20, 22}, {21, 23},
    {24, 26}, {25, 27}, {28, 30}, {29, 31}, {32, 34}, {33, 35},
    {36, 38}, {37, 39}, {40, 42}, {41, 43}, {44, 46}, {45, 47},
    {pair_end, pair_end},
};

// Within each drawing row, bottom row first: columns (0,4) (1,5) (2,8) (3,9) (6,10) (7,11).
const pair_t wren_cross_pair[25] = {
    {0, 4},   {1, 5},   {2, 8},   {3, 9},   {6, 10},  {7, 11},
    {12, 16}, {13, 17}, {14, 20}, {15, 21}, {18, 22}, {19, 23},
    {24, 28}, {25, 29}, {26, 32}, {27, 33}, {30, 34}, {31, 35},
    {36, 40}, {37, 41}, {38, 44}, {39, 45}, {42, 46}, {43, 47},
    {pair_end, pair_end},
};

// The same positions as on the Kestrel: the outer drawing rows with each
// other, then the inner ones; slot s with slot 47 - s.
const pair_t (&wren_front2back_pair)[25] = front2back_pair;
const pair_t (&wren_diagonal_pair)[25] = diagonal_pair;

void wren_display_pair(const pair_t* pairs) { print_pairs(wren_map, pairs); }

void wren_map_pair(const std::string& map_type)
{
    static pair_tables tables = {wren_adjacent_pair, wren_cross_pair, wren_front2back_pair, wren_diagonal_pair};
    print_pair_kind(map_type, tables, wren_display_pair);
}
