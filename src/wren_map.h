// The Wren slot table, its bay map and lists, the BIOS boot device lookup,
// and the Wren mirror pairs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "line_index.h"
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

// The output of /sbin/biosdev, read once per run.
struct biosdev_output {
    biosdev_output() = default;
    // The output of these lines, each ended by a line feed.
    explicit biosdev_output(const std::vector<std::string>& lines);
    std::string text;
    // Built from the text by the first lookup (or by prepare(), before
    // disks are looked up side by side); answers every disk's.
    mutable std::optional<line_index> index;
    void prepare() const;
};
// Runs /sbin/biosdev when it is executable; none otherwise.
std::optional<biosdev_output> read_biosdev();
// The BIOS identifier of the disk node `dev` ("/dev/rdsk/..."): the first
// word of the first line of `fp` that holds the disk's physical path (its
// device-tree path without "/devices" and the minor name). None without
// `fp`, for a node that does not resolve or has no minor name, and for a
// disk no line names.
std::optional<std::string> is_biosdev(const biosdev_output* fp, const std::string& dev);

// Prints the Wren pair table named `map_type` ("adjacent", "cross",
// "front2back" or "diagonal"); any other word ends the run with status 1.
void wren_map_pair(const std::string& map_type);
// Prints one pair table from the host disk names of wren_map.
void wren_display_pair(const pair_t* pairs);
