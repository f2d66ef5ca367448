// Slot tables: one record per drive bay, the fill from the probe, the
// lookups every view uses, and the Kestrel bay map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>

#include "host/host.h"
#include "smart.h"
#include "vtoc.h"

// One drive bay. The end record of a table has no slot number.
struct map_t {
    std::optional<std::string> phy_map;  // slot number text, "0" to "47"
    std::string rhat_map;                // Linux-style letter suffix
    std::string nimbrax_map;             // host disk name cNtK, or ".   "
    bool present = false;                // a probed disk matched the bay
    std::uint8_t temperature = 0;        // degrees C; 255 means none
    smart_attr_t smart;
    int t_vtoc = 0;                      // label kind
    efi_label_t efi;
    host::vtoc vtoc{};
    std::uint64_t total_blks = 0;
    std::string part_type;
    std::optional<std::string> biosdev;
    std::string html_path;               // first record of the active table only
    std::shared_ptr<std::ostream> html_fp;
    std::string js_path;
    std::shared_ptr<std::ostream> js_fp;
    std::optional<std::string> model;
};

// 48 bays and the end record.
constexpr int map_bays = 48;

// The name of a bay whose controller has no host name.
inline constexpr const char unnamed_bay[] = ".   ";

// The probe results of one disk.
struct param_t {
    std::string id;
    map_t* table = nullptr;
    char os = 0;
    std::uint8_t temperature = 0;
    const smart_attr_t* smart_data = nullptr;
    const host::vtoc* vtoc = nullptr;
    efi_label_t efi;
    std::uint64_t total_blks = 0;
    int t_vtoc = 0;
    std::string part_type;
    std::optional<std::string> biosdev;
    std::optional<std::string> model;
};

// Where labels() reports the model of the disk in a bay.
struct title_t {
    std::optional<std::string> title;
};

// The Kestrel slot table, in drawing order: positions 0-11 are the top row
// (slots 36-47), positions 36-47 the bottom row (slots 0-11).
extern map_t kestrel_map[map_bays + 1];
// The default host disk name and Linux-style suffix of the Kestrel bay at
// table position p, 0 to 47 (the Wren table starts from them too).
struct bay_names_t {
    std::string nimbrax_map;
    std::string rhat_map;
};
bay_names_t kestrel_default_names(int p);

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

// Colours of the bay maps: reset, then white bold blinking text on a background.
inline constexpr const char colour_absent[] = "\033[m\033[37;41;1;5m";
inline constexpr const char colour_present[] = "\033[m\033[37;42;1;5m";
inline constexpr const char colour_warned[] = "\033[m\033[37;43;1;5m";
inline constexpr const char colour_boot[] = "\033[m\033[37;44;1;5m";
inline constexpr const char colour_model[] = "\033[m\033[37;46;1;5m";
inline constexpr const char colour_end[] = "\033[m";

// The mark of one bay: its text in the marks line and its status in the
// HTML map cell.
struct bay_mark_t {
    std::string text;
    std::string html;
};
bay_mark_t bay_mark(bool present, bool warned, bool boot, bool colour);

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
