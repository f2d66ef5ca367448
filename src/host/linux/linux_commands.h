// The host commands of a Linux host, made in-process from what the kernel
// tells (no command is run): the BIOS identity report, the module list, the
// kernel log and the BIOS disk list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/linux/linux_sysfs.h"

namespace host::linux_host {

// The system information block of the BIOS report from the DMI identity
// (sys_vendor, product_name, product_version, product_serial below
// class/dmi/id); empty optional when there is no DMI identity.
std::optional<std::string> smbios_text(const SysfsReader& sys);

// The module list in the host's format, one line per line of /proc/modules,
// the Fusion-MPT SCSI drivers (mptsas, mptfc, mptspi) listed as "mpt".
std::string modinfo_text(const std::string& proc_modules);

// The kernel log: the kernel's ring buffer, each line with its level
// ("<3>", the facility times 8 plus the severity) as the buffer holds it,
// or the text of `file` in that form when one is named; empty optional
// when it cannot be read.
std::optional<std::string> kernel_log(const std::string& file = "");
// The lines of a kernel log as the ring buffer gives them, the last one
// ended by a line feed too.
std::string log_lines(const std::string& raw);

// The BIOS disk list from the firmware's disk information (EDD, below
// firmware/edd): one line "0xNN     PATH" per BIOS disk whose MBR signature
// is that of exactly one disk. `signatures` holds each disk's device path
// and signature (0 when it has none). Empty optional without EDD.
struct DiskSignature {
    std::string path;
    std::uint32_t signature = 0;
};
std::optional<std::string> biosdev_text(const SysfsReader& sys, const std::vector<DiskSignature>& signatures);
bool has_edd(const SysfsReader& sys);

}  // namespace host::linux_host
