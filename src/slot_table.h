// The slot table record (one drive bay and its names), and the controller
// and JBOD adapter rows that name the bays.
#pragma once

#include <optional>
#include <string>

// One drive bay of a slot table: its slot number and the names wired to
// it. What the probe finds there is resolved into the run's bay records
// (bay_facts), never kept here. The end record of a table has no slot
// number.
struct map_t {
    std::optional<std::string> phy_map;  // slot number text, "0" to "47"
    std::string rhat_map;                // Linux-style letter suffix
    std::string nimbrax_map;             // host disk name cNtK, or ".   "
};

// 48 bays and the end record.
constexpr int map_bays = 48;

// The name of a bay whose controller has no host name.
inline constexpr const char unnamed_bay[] = ".   ";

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
