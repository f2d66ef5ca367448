// The inventory table of the probe: its header and the row of a disk, as
// renderings of the disk's record; and the summary of the disks.
#pragma once

#include <string>

#include "facts.h"

// The three header lines; `with_types` adds the fdisk column (-a).
std::string inventory_header(bool with_types);
// The row of a disk that answered INQUIRY, in two pieces: the identity
// columns, written before the temperature is read, and the temperature
// cell (" None" for a virtual disk) with the fdisk column under -a.
std::string inventory_row_head(const disk_facts& d);
std::string inventory_row_tail(const disk_facts& d, bool with_types);
// The row of a disk known by its device ID: "-" as vendor and revision,
// "None" as temperature, never a partition column.
std::string inventory_devid_row(const disk_facts& d);

// The summary (-s): the drives and, under -a, the partition types and the
// temperature extremes.
void statistic_drive(const disk_summary& summary);
