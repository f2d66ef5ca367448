// The Wren chassis, bay map and lists, mirror pairs.
#include "wren_map.h"

#include <cstdio>

#include "chassis.h"
#include "run.h"
#include "safe_text.h"

// The numbers are slots, not table positions: column 5 of row2 is slot 4 * 5 + 2 = 22. Since
// target t of controller row K has slot 8K + t, each controller fills two neighbouring columns, 2K
// and 2K + 1.
const int row0[12] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44};
const int row1[12] = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45};
const int row2[12] = {2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46};
const int row3[12] = {3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47};

namespace {

// The top drawing row comes first, so slot numbers climb from the bottom of a column: 3, 2, 1, 0
// read downwards in the first one.
const int (*const wren_rows[4])[12] = {&row3, &row2, &row1, &row0};

// These views are set up at run time from tables in another source file. That works because those
// tables hold constant addresses and are ready before such start-up code runs.
const std::span<const int> wren_ports[6] = {*wren_wiring[0], *wren_wiring[1], *wren_wiring[2],
                                            *wren_wiring[3], *wren_wiring[4], *wren_wiring[5]};

// The last two names are references to the Kestrel tables, so a change to those tables changes the
// Wren pairs as well.
const pair_t* const wren_pairs[4] = {wren_adjacent_pair, wren_cross_pair, wren_front2back_pair,
                                     wren_diagonal_pair};

}  // namespace

const chassis_t wren_chassis = {
    .name = "Wren",
    .table = wren_map,
    .rows = wren_rows,
    .row_count = 4,
    .rear = {"\n---------------------TessarkV2200-------Rear----------------------------\n\n",
             "\n-----------------------------", "-------Rear-----------------\n"},
    .front = {"-------*-----------*-TessarkV2200---*---Front----*---------*--------\n\n",
              "-------*---------*-----------", "---*---Front-----*-------*---\n"},
    .colour_label = "Tessark V2200",
    .names_gap = "  ",
    .number = number_rule::record_slot,
    .boot = boot_rule::bios_listed,
    .label = label_rule::first_record,
    .has_html = true,
    .html_caption = "Tessark V2200",
    .html_banner = "V2200 Rear",
    .html_model = "V2200",
    .wiring = wren_ports,
    .pairs = wren_pairs,
};


void wren_print_os_platform_row(const int (&row)[12], const chassis_facts& wren) { draw_row(wren, row); }

void wren_list_os_platform_map(const chassis_facts& wren) { draw_chassis(wren); }

void wren_print_avail_os_platform(const chassis_facts& wren) { print_avail_line(wren); }

void wren_print_os_platform_bootable(const chassis_facts& wren) { print_boot_lines(wren); }

// Mirror pairs ----------------------------------------------------------------

void wren_display_pair(const pair_t* pairs) { print_pair_table(wren_chassis, pairs); }

void wren_map_pair(const std::string& map_type) { print_chassis_pairs(wren_chassis, map_type); }
