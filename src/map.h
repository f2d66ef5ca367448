// The Kestrel chassis and its slot table's naming, the Kestrel bay map and
// the slot-ordered reports, all rendered from the run's bay records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "chassis.h"
#include "run.h"
#include "slot_table.h"

// The Kestrel chassis, and its drawing rows (slots 36-47, 24-35, 12-23,
// 0-11), which the JBOD drawing shares.
extern const chassis_t kestrel_chassis;
extern const int (*const kestrel_rows[4])[12];

// Writes the host names cNtK of the targets of controller `cname` (".   "
// when it has no name) into the bays of `table`: target t at position mv[t].
void fill_controller(map_t* table, const std::optional<std::string>& cname, std::span<const int> mv);

// Draws the Kestrel chassis between the rear and front banners.
void list_os_platform_map(const chassis_facts& kestrel);
// Draws the bays with slot numbers x to y - 1 as one row of three lines.
void print_os_platform_row(int x, int y, const chassis_facts& kestrel);

// Slot-ordered reports ------------------------------------------------------
// Each walks the bays of a chassis record in slot order, 0 to 47; a bay's
// disk is the one its record holds.

// One line per bay: slot, name, present or absent, and with `temperature`
// set the temperature of each present disk (-q, -g).
void print_sequential_os_platform(const chassis_facts& c, bool temperature);
// The names of the present bays on one line (-l).
void print_avail_os_platform(const chassis_facts& c);
// The two boot bays, slots 0 and 1, present or absent (-B).
void print_os_platform_bootable(const chassis_facts& c);
// The SMART page report of every present disk (-r).
void print_detail_smart(const chassis_facts& c);
// 1 when the bay is present and its report was printed, else 0.
int smart_avail(const bay_facts& bay);
// One line of raw attribute values per present disk (-R).
void print_sequential_smart(const chassis_facts& c);
int smart_entry_avail(const bay_facts& bay);
// The raw values of the page's attributes, each after one blank.
std::string gather_smart_entry(const smart_attr_t& data);
// The slice size line of every present disk, with its fdisk text under -a (-T).
void print_sequential_vtoc(const chassis_facts& c);
int vtoc_entry_avail(const bay_facts& bay);
