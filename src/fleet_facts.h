// What a fleet learns of one run of one host: the host, every disk with its
// bay and SMART attributes, and every bay of the drawn chassis. The metrics
// file is rendered from it; absent values are empty optionals.
#pragma once

#include <cstdint>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facts.h"

// One attribute of a disk's SMART page.
struct fleet_smart_attribute {
    int id = 0;
    std::string name;       // the attribute's name, "Unknown" for an id without one
    int value = 0;          // current normalised value
    int worst = 0;          // worst normalised value
    std::uint64_t raw = 0;  // the 48-bit raw value
};

// The health of an NVMe namespace's controller, from its SMART / Health log.
struct fleet_nvme {
    int critical_warning = 0;            // the warning bits
    int available_spare = 0;             // percent
    int available_spare_threshold = 0;   // percent
    int percentage_used = 0;             // percent of the rated life, may pass 100
    std::uint64_t media_errors = 0;      // media and data integrity errors
    std::uint64_t power_on_hours = 0;
    std::uint64_t unsafe_shutdowns = 0;
};

struct fleet_disk {
    std::string name;                        // canonical name: cXtY, or the node name when it has none
    std::string device;                      // the name the inventory shows, c1t0d0p0
    std::string path;                        // host path of the node probed
    std::optional<std::string> os_device;    // the host system's own name of the disk (/dev/sdc)
    std::optional<std::string> wwn;          // the logical unit's world-wide name: 0x and hex digits
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> revision;
    std::optional<std::string> serial;       // whole, as the disk gave it
    bool identity_from_devid = false;        // the identity came from the device ID
    std::optional<std::uint64_t> size_bytes;
    std::optional<int> temperature_c;
    std::optional<std::vector<fleet_smart_attribute>> smart;  // none when no page was read
    std::optional<fleet_nvme> nvme;          // an NVMe namespace's health; none for other disks
    std::vector<std::string> fdisk_types;    // the fdisk type names, in table order
    std::optional<std::string> label;        // "vtoc" or "efi"
    std::optional<std::string> chassis;      // the bay holding the disk
    std::optional<int> slot;
    std::optional<int> warnings;             // none when no log was read
    // Each request that failed, in the order made: what was asked, how it
    // failed.
    std::vector<std::pair<std::string, std::string>> errors;
};

// "present", "empty", "not_answering".
const char* bay_state_name(bay_state state);

struct fleet_bay {
    std::string chassis;
    int slot = 0;
    std::optional<std::string> name;         // the host disk name wired to it
    bool present = false;
    bool boot = false;
    bool warned = false;                     // marked as warned in the map
    std::optional<int> warnings;             // none when no log was read
    bay_state state = bay_state::empty;
    std::optional<std::string> serial;       // the whole serial of the disk in it
};

// An adapter of the scan and the devices behind it.
struct fleet_adapter_target {
    int target = 0;
    int bus = 0;
    int lun = 0;
    std::string type;                        // the device type the adapter reports
    std::optional<std::string> disk;         // the host disk name cXtY, when it has one
};
struct fleet_adapter {
    int number = 0;                          // its place in the scan
    std::string port;                        // the port's control node name
    std::string chip;                        // chip name and revision
    std::vector<fleet_adapter_target> targets;
};

struct fleet_run {
    std::string version;
    std::time_t time = 0;                    // when the run ended
    bool success = false;                    // the run ended with status 0
    int status = 0;                          // the run's exit status
    std::vector<std::string> messages;       // what a failed run said on standard output, by line
    std::optional<std::string> host;         // host name
    std::optional<std::string> address;      // from the hosts table
    std::optional<std::string> machine_id;   // /etc/machine-id
    std::optional<std::string> system_uuid;  // the BIOS report's system UUID
    std::optional<std::string> platform;     // code name
    // The BIOS product line as the platform line shows it (at most 127
    // bytes, without its line feed); none without the BIOS report. Read
    // for the JSON document only (platform_line in fleet_gather.h).
    std::optional<std::string> platform_line;
    std::optional<std::string> product;      // BIOS product name
    std::optional<std::string> chassis_serial;
    bool log_asked = false;                  // -d or -f
    std::optional<std::string> log_error;    // the log asked for could not be read
    // The disks given whole, then those read one at a time from the run's
    // record (each_fleet_disk hands on both), so that no view holds every
    // disk twice.
    std::vector<fleet_disk> disks;
    std::size_t record_disks = 0;
    std::function<fleet_disk(std::size_t)> record_disk;
    std::vector<fleet_bay> bays;
    std::optional<std::vector<fleet_adapter>> adapters;  // none when no adapter was found
};

// Hands every disk of the run to `visit` in list order.
template <typename Visit> void each_fleet_disk(const fleet_run& run, Visit&& visit)
{
    for (const fleet_disk& d : run.disks)
        visit(d);
    for (std::size_t i = 0; i < run.record_disks; i++)
        visit(static_cast<const fleet_disk&>(run.record_disk(i)));
}

// The host disk name cXtY of a device name: up to its first "d".
std::string host_disk_name(const std::string& device);
// The one name a fleet knows a disk by: the host disk name cXtY of a
// c...t...d... device name of LUN 0, cXtYdL of another LUN, the device name
// itself otherwise.
std::string canonical_disk_name(const std::string& device);
