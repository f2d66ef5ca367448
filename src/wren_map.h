// The Wren chassis and slot table, its bay map and lists, and the Wren
// mirror pairs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "map.h"
#include "wiring.h"

// The Wren chassis.
extern const chassis_t wren_chassis;

// The slot numbers of the four drawing rows, left to right: entry k of
// row R is 4k + R.
extern const int row0[12], row1[12], row2[12], row3[12];

// Draws the bays of one row table as one row of three lines.
void wren_print_os_platform_row(const int (&row)[12], const chassis_facts& wren);
// Draws the Wren chassis between the rear and front banners.
void wren_list_os_platform_map(const chassis_facts& wren);
// The names of the present bays on one line, in slot order (-l).
void wren_print_avail_os_platform(const chassis_facts& wren);
// One line for each bay whose disk the BIOS lists (-B).
void wren_print_os_platform_bootable(const chassis_facts& wren);

// Prints the Wren pair table named `map_type` ("adjacent", "cross",
// "front2back" or "diagonal"); any other word ends the run with status 1.
void wren_map_pair(const std::string& map_type);
// Prints one pair table from the host disk names of wren_map.
void wren_display_pair(const pair_t* pairs);
