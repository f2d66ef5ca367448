// The JBOD enclosure: its adapters, their host controller names and
// targets, and the JBOD slot assignment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "map.h"

struct devices_list;

// The adapter identities and the adapter node name that the search looks for.
inline constexpr const char jbod_pci[] = "pci10de,5d";
inline constexpr const char jbod_cntl[] = "pci1000,3170";
inline constexpr const char jbod_adapter_node[] = "pci1000,3170@0";

// Bays of the enclosure and rows of the adapter table.
constexpr int jbod_targets = 48;
constexpr int jbod_hba_max = 4;

// One target name seen behind an adapter, such as "t12".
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

// Entry t: the position in jbod_map of the bay wired to target t, so target
// t sits in slot number (t mod 4) * 12 + t div 4.
extern const int jb[jbod_targets];
// The JBOD slot table, laid out like kestrel_map.
extern map_t jbod_map[map_bays + 1];
// All rows share jb and jbod_map.
extern pci_hba_t pci_hba_list[jbod_hba_max];
// At least one adapter was found.
extern int jbod_here;

// The lines of a `find /devices -print` listing that end in the adapter node
// name and hold both identities, in byte order.
std::vector<std::string> jbod_adapter_lines(const std::vector<std::string>& listing);
// Fills pci_hba_list with the adapter paths (the first four); sets jbod_here.
void get_jbod_hba();
// Names each adapter from the disks behind it and records their targets.
void gen_jbod_controller_list(const devices_list* head);
// Records `tn` in the row unless it is there already (48 names at most).
void update_target_list(pci_hba_t& list, const std::string& tn);
// With jbod_here, prints the adapter count and fills the table. Always 0.
int update_jbod_map();
// Writes the 48 host names of one adapter row into its table.
void fill_jbod_map(pci_hba_t& list);
// Puts the adapter table, jbod_here and jbod_map back to their initial state.
void reset_jbod();
