// Kernel log lines of the kind Linux writes: the level a line carries and
// the names it gives disks. Linux names a disk by its block device ("[sdc]",
// "dev sdc"), its SCSI address ("sd 2:0:3:0"), its ATA device ("ata3.00") or
// its SAS address, never by device path; which disk a name is, the host
// layer says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kernel_lines {

// The level a line says it has, 0 (emergency) to 7 (debug): a leading
// "<N>" (as the kernel's buffer and syslog frames give it) or a leading
// "kern  :err   : " (as dmesg -x prints it). `kernel` is false for a level
// of another facility than the kernel's. None when the line says no level.
struct level {
    int severity = 0;
    bool kernel = true;
};
std::optional<level> level_of(std::string_view line);

// A line that says no level reads as an error or warning when its text
// says so ("I/O error", "FAILED Result", "exception Emask", "timed out").
bool reads_as_complaint(std::string_view line);

// A warning that only tells of a change the device reports (a unit
// attention: "Power-on or device reset occurred", "Capacity data has
// changed", "Mode parameters changed"), not of a fault.
bool is_notice(std::string_view line);

// An error or warning of the kernel: a level of error or above of the
// kernel facility, or of warning that is no notice; without any level, a
// text that reads as an error.
bool is_complaint(std::string_view line);

// The names of disks in the line, in the order they stand: the block
// device of "[sdX]" and of "dev sdX" (in any case; a partition's name as it stands,
// "sdc1"), the SCSI address after "sd " ("2:0:3:0"), an ATA device
// ("ata3.00") and a SAS address ("0x5000c50012345678", 16 hex digits).
std::vector<std::string> disk_names(std::string_view line);

}  // namespace kernel_lines
