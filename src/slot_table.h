// The slot table record: one drive bay, and the probe results handed to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

