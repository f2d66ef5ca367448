// The Wren adapters (controller discovery) and the Wren slot assignment.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wiring.h"

// The adapter identities of the Wren row of the platform table.
inline constexpr const char wren_pci[] = "pci10de,37";
inline constexpr const char wren_cntl[] = "pci1000,1000";
// The adapter node name that the search looks for.
inline constexpr const char wren_adapter_node[] = "pci1000,1000@0";

// The lines of a `find /devices -print` listing that end in the adapter
// node name and hold both identities, in byte order: the first three, then
// the last three, each group ordered by its text after the second "@" (then
// by the whole line). Fewer than six paths give some paths twice.
std::vector<std::string> wren_adapter_lines(const std::vector<std::string>& listing);
// Orders lines by their text after the second "@", then by the whole line,
// in byte order (a line with fewer than two "@" has an empty key).
void sort_by_third_field(std::vector<std::string>& lines);

// Fills hba_list with the adapter paths; raises wren_here when it found any.
void get_wren_hba();
// On a Wren (wren_here), writes the host disk names into wren_map. Always 0.
int update_wren_map();
// Writes the eight host names of one controller into wren_map.
void fill_wren_map(const std::optional<std::string>& cname, std::span<const int> mv);
