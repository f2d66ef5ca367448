// System log warning scan and device path lookup.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rdsk_index.h"
#include "run.h"

// The warning counts by disk of the last scan (msgs) are in the run; the
// totals it prints are its own.

// The raw disk listing (rdsk_list, rdsk_index.h) of /dev/rdsk.
rdsk_list gen_rdsk_list();
// The same listing indexed, made without a string of each line.
rdsk_index gen_rdsk_index();

// The host disk name (cXtY) of the first listing line containing `dev`:
// from the first "/c" of that line (its "c") up to the next "d".
std::optional<std::string> is_dev_here(const std::string& dev, const rdsk_list& listing);
// The host disk name of port `target` on Marvell controller row `cntrl`.
std::optional<std::string> is_mv_here(int cntrl, int target);

// Adds one warning for the disk.
void count_cxty(const std::string& cxty);
// 1 when the warning table of the log scan holds `cxty`.
int iscxty(const std::string& cxty);
// The per-disk summary.
void display_cxty();

// Scans `log`, whose name `name` appears in the traces, and prints the
// warnings that concern disks. Returns 0.
int parse_log(std::istream& log, const std::string& name);
// Scans the file `name`; an unreadable file ends the run with status 1.
int parser(const std::string& name);
// Scans the output of /usr/sbin/dmesg.
int dmesg_parser();

// Prints the host disk name of a physical device path and returns 1; an
// unresolved path ends the run with status 1.
int whatis(const std::string& name);
