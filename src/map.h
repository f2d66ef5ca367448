// The Kestrel slot table, the fill from the probe, the lookups every view
// uses, the Kestrel bay map and the slot-ordered reports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>

#include "chassis.h"
#include "run.h"
#include "slot_table.h"

// The Kestrel chassis, and its drawing rows (slots 36-47, 24-35, 12-23,
// 0-11), which the JBOD drawing shares.
extern const chassis_t kestrel_chassis;
extern const int (*const kestrel_rows[4])[12];

// The disk name of the bay with slot number `id` in naming `os` (1 host
// names, 2 Linux-style suffixes); empty when the table has no such slot.
// Sets label.title to the disk's model when the bay holds one (naming 1).
std::string labels(const std::string& id, const map_t* table, int os, title_t& label);
// 1 when some bay named `id` holds a probed disk.
int ispresent(const std::string& id, int os, const map_t* table);
// Writes the host names cNtK of the targets of controller `cname` (".   "
// when it has no name) into the bays of `table`: target t at position mv[t].
void fill_controller(map_t* table, const std::optional<std::string>& cname, std::span<const int> mv);
// Enters a probed disk into every bay whose name, followed by "d", occurs in `id`.
void search_fill_table(const std::string& id, map_t* table, int os, std::uint8_t temperature,
                       const smart_attr_t* smart_data, const host::vtoc* vtoc, const efi_label_t& efi,
                       std::uint64_t total_blks, int t_vtoc, const std::string& part_type,
                       const std::optional<std::string>& biosdev, const param_t* p);

// Draws the Kestrel chassis between the rear and front banners.
void list_os_platform_map(int os, map_t* table);
// Draws the bays with slot numbers x to y - 1 as one row of three lines.
void print_os_platform_row(int x, int y, int os, map_t* table, std::ostream* fp);

// Slot-ordered reports ------------------------------------------------------
// Each walks the slot numbers 0 to 47 of `table` in naming `os`; a bay's disk
// is the first present record named like the bay.

// One line per bay: slot, name, present or absent, and with `temperature`
// set the temperature of each present disk (-q, -g).
void print_sequential_os_platform(int os, map_t* table, int temperature);
// The stored temperature of the present bay named `id`, or 255 (also for
// any naming but the host's).
std::uint8_t temperature_avail(const std::string& id, const map_t* table, int os);
// The names of the present bays on one line (-l).
void print_avail_os_platform(int os, map_t* table);
// The two boot bays, slots 0 and 1, present or absent (-B).
void print_os_platform_bootable(int os, map_t* table);
// The SMART page report of every present disk (-r).
void print_detail_smart(int os, map_t* table);
// 1 when the bay named `id` is present and its report was printed, else 0.
int smart_avail(const std::string& id, int os, const map_t* table, int slot);
// One line of raw attribute values per present disk (-R).
void print_sequential_smart(int os, map_t* table);
int smart_entry_avail(const std::string& id, int os, const map_t* table, int slot);
// The raw values of the page's attributes, each after one blank.
std::string gather_smart_entry(const smart_attr_t& data);
// The slice size line of every present disk, with its fdisk text under -a (-T).
void print_sequential_vtoc(int os, map_t* table);
int vtoc_entry_avail(const std::string& id, int os, const map_t* table, int slot);
