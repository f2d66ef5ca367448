// The bays of each chassis resolved from the run's record once the probe is
// done: which disk each bay holds, whether it is warned or a boot bay, its
// temperature and SMART page and where they come from, and the bays each
// drawn disk sits in. The views render the resolved records and look
// nothing up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chassis.h"
#include "facts.h"
#include "slot_table.h"
#include "smart_page.h"
#include "warn_table.h"

// The SMART page the adapter holds for the disk named like a bay, or none.
using adapter_page = std::function<std::optional<smart_attr_t>(const std::string& bay_name)>;

// What one chassis is resolved from: the names of its slot table, the disks
// entered into that table (those with an inventory row, not known by their
// device ID, in list order), the nodes whose disk did not answer, the log
// scan's counts, and on the Wren the adapter's pages (empty elsewhere).
struct bay_sources {
    const map_t* table = nullptr;
    std::vector<const disk_facts*> entered;
    std::vector<const disk_facts*> silent;
    const warn_table* warnings = nullptr;
    adapter_page adapter;
};

// A disk is entered into every bay whose name, followed by "d", occurs in
// its device name (an unnamed bay never holds one).
bool names_disk(const std::string& device, const std::string& bay_name);

// The name of the bay with slot number `slot` under `rule` (the last or the
// first record of that number); empty when the table lacks it.
std::string slot_name(const map_t* table, int slot, label_rule rule = label_rule::last_record);

// The bays of chassis `c`, slots 0 to 47, from `from`.
chassis_facts resolve_chassis(const chassis_t& c, const bay_sources& from);

// Resolves every chassis a view of this run may draw from the run's record
// (the Kestrel's, the Wren's, the JBOD enclosure's) into the run, and the
// bays each disk sits in among the chassis `drawn` (in order). Called once
// the probe is done, again whenever the record may have grown.
void resolve_run_bays(const std::vector<const chassis_t*>& drawn);
// The run's resolved record of chassis `c`; until the run's bays are
// resolved, its names alone with every bay empty.
const chassis_facts& chassis_record(const chassis_t& c);
