// The slot table record (one drive bay), the probe results handed to it, and
// the controller and JBOD adapter rows that name the bays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/host.h"
#include "disk_label.h"
#include "smart_page.h"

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

// One controller: its device-tree path ("/devices/...") and host name ("cN").
struct hba_t {
    std::optional<std::string> node;
    std::optional<std::string> cname;
};

// At most hba_max controllers; the first row without a node ends the list.
constexpr int hba_max = 9;

// Bays of the JBOD enclosure and rows of its adapter table.
constexpr int jbod_targets = 48;
constexpr int jbod_hba_max = 4;

// One target name seen behind a JBOD adapter, such as "t12".
struct target_t {
    std::optional<std::string> ty;
};

// One JBOD adapter; a row without a node is not in use.
struct pci_hba_t {
    std::optional<std::string> node;   // "/devices/..."
    std::optional<std::string> cname;  // "cN", none until a disk was seen
    int p0_count = 0;                  // distinct target names recorded
    target_t target[jbod_targets];     // in order of first sight
    const int* jb = nullptr;           // wiring table
    map_t* jbod_map = nullptr;         // slot table to fill
};
