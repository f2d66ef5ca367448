// The device-tree disk list: every attached disk node with its host disk
// name, driver instance and device path (-i).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "parser.h"
#include "rdsk_index.h"
#include "run.h"

// The whole list: the "sd" nodes, then the "cmdk" nodes when cmdk_here is
// set. A device tree that cannot be had ends the run with status 1.
void sd_map();
// Lists the attached nodes of one driver, walking a snapshot in its order;
// false when no snapshot can be taken.
bool walk_disknodes(const std::string& disk_driver);
// The device listing indexed once for the lookups of a whole walk.
class listing_lookup {
public:
    explicit listing_lookup(const rdsk_list& listing);
    // As lookupcxty over the listing it was built from.
    std::optional<std::string> cxty(const std::string& phys_path) const;

private:
    rdsk_index index_;
    std::optional<std::size_t> first_cmdk_;  // the first line holding "cmdk"
};

// Lists one node; a node without minor nodes is left out.
void prt_diskinfo(const host::dev_node& node, const listing_lookup& listing, const std::string& disk_driver);
// The disk name (cXtYdZ) of the first listing line holding `phys_path`: from
// the first "/c" of that line (its "c") up to the next "p". Lines read up to
// the match that hold "cmdk" set cmdk_here.
std::optional<std::string> lookupcxty(const std::string& phys_path, const rdsk_list& listing);
