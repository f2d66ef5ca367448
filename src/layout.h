// Platform identification, the controller table of the 48-bay models and
// the Kestrel slot assignment.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controllers.h"
#include "wiring.h"

struct devices_list;

struct pci_vesk_t {
    const char* platform;   // code name
    const char* pci;        // an identity in the path of one of the model's disks
    const char* vesk_cntl;  // the disk controller's identity (may be a vendor prefix)
};

// The platform table, ended by a row of nulls; the first matching row wins.
extern const pci_vesk_t x86_vesk[9];
// Row `platform` of x86_vesk (which may be -1) is the platform `name`.
bool is_row(int platform, const char* name);

// The index of the first platform row that the resolved path of a device
// matches, taking the devices in list order; -1 when none does.
int get_vesk_platform(const devices_list* head);
// The BIOS product line (with its line feed), or none without /usr/sbin/smbios
// or when its report cannot be had.
std::optional<std::string> platform_name();
// The first line of smbios output that holds "Product", as the filter
// `grep Product | head -1 | sed -e 's/  Product: //g' -e 's/ $//g'` leaves it.
std::string product_line(const std::string& smbios_output);
// What a fleet keeps of the BIOS report: the product name (as the platform
// line has it, without its line feed) and the chassis serial number, the
// "Serial Number" of the chassis record (SMB_TYPE_CHASSIS), else the first
// one of the report; each none when the report lacks it.
struct bios_identity_t {
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::optional<std::string> uuid;  // the system UUID (the first "UUID:" line)
};
bios_identity_t bios_identity(const std::string& smbios_output);
// The same of this host's report; both none without /usr/sbin/smbios.
// Prints nothing.
bios_identity_t host_bios_identity();
// Sets this_platform and prints the platform line for -p.
void platform_type();
// Sets this_platform, prints the platform line and finds the controllers;
// -1 when the platform is unidentified.
int platform_hba();
// The identification and slot assignment phase of a run.
void layout();

// The lines of a `find /devices -print` listing that end in the Kestrel
// controller node name and hold both identities, in byte order.
std::vector<std::string> controller_lines(const std::vector<std::string>& listing, const std::string& pci,
                                          const std::string& cntl);
// Fills hba_list with the controller paths of platform row `platform`.
void get_hba(int platform);
// Names every controller row from the disks behind it; -j prints the rows and
// ends the run.
void gen_controller_list(const devices_list* head);
// Writes the host disk names into kestrel_map on a Kestrel (six controllers
// or the run ends). Always 0.
int update_map();
// Writes the eight host names of one controller into kestrel_map.
void fill_kestrel_map(const std::optional<std::string>& cname, std::span<const int> mv);

// Mirror pairs ----------------------------------------------------------------

// Prints the Kestrel pair table named `type` ("adjacent", "cross",
// "front2back" or "diagonal"); any other word ends the run with status 1.
void map_pair(const std::string& type);
// Prints one pair table from the host disk names of kestrel_map.
void display_pair(const pair_t* pairs);
