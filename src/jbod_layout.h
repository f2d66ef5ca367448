// The JBOD enclosure: its adapters, their host controller names and
// targets, and the JBOD slot assignment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "map.h"
#include "run.h"

// The adapter identities and the adapter node name that the search looks for.
inline constexpr const char jbod_pci[] = "pci10de,5d";
inline constexpr const char jbod_cntl[] = "pci1000,3170";
inline constexpr const char jbod_adapter_node[] = "pci1000,3170@0";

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
