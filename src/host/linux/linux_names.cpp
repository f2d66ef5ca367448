// What the Linux host tells of its disks beyond its tree: the disk a name
// of the kernel's messages means, the block devices that are no disks of
// the program and why, and the file read for the system log.
#include "host/linux/linux_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "host/io.h"
#include "host/linux/linux_commands.h"
#include "host/linux/linux_journal.h"
#include "host/linux/linux_label.h"
#include "host/linux/linux_scsi.h"


namespace host {

using namespace linux_host;

namespace {

// "sdc", or a partition of it "sdc1": the disk's name.
std::optional<std::string> block_disk(const std::string& name)
{
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
        end--;
    if (end <= 2 || name.compare(0, 2, "sd") != 0)
        return std::nullopt;
    return name.substr(0, end);
}

// "ata3.00": the port "ata3" and the device 0 on it.
std::optional<std::pair<std::string, unsigned>> ata_device(const std::string& name)
{
    std::size_t dot = name.find('.');
    if (name.compare(0, 3, "ata") != 0 || dot == std::string::npos || dot == 3 || name.size() != dot + 3)
        return std::nullopt;
    for (std::size_t i = 3; i < name.size(); i++)
        if (i != dot && (name[i] < '0' || name[i] > '9'))
            return std::nullopt;
    return std::pair{name.substr(0, dot), unsigned(std::stoul(name.substr(dot + 1)))};
}

}  // namespace

std::optional<std::string> LinuxHost::kernel_disk(const std::string& name)
{
    auto block = block_disk(name);
    auto scsi = parse_scsi_address(name);
    auto ata = ata_device(name);
    auto sas = parse_sas_address(name);
    for (const Disk& d : topology_.disks) {
        // A partition's name is its disk's followed by digits.
        if (block && *block == d.block)
            return d.path;
        if (scsi && d.scsi == *scsi)
            return d.path;
        // The device of a port: a master or slave by its target, a port
        // multiplier's link by its channel.
        if (ata && d.ata && d.ata_port == ata->first &&
            ((d.scsi[1] == 0 && d.scsi[2] == ata->second) || (d.scsi[2] == 0 && d.scsi[1] == ata->second)))
            return d.path;
        if (sas && !d.ata && parse_sas_address(d.sas_address) == sas)
            return d.path;
    }
    return std::nullopt;
}


namespace {

// Why a block device is no disk here, by its name or by what its device
// sits on (a part of its sysfs path); the first rule that matches tells.
struct not_shown_rule {
    std::string_view name_prefix;  // empty: any name
    std::string_view path_part;    // empty: any path
    std::string_view why;
};
constexpr not_shown_rule not_shown_rules[] = {
    {"nvme", "", "NVMe"},
    {"", "/virtio", "virtio"},
    {"", "/usb", "USB"},
    {"sr", "", "CD drive"},
    {"mmcblk", "", "MMC"},
    {"xvd", "", "Xen"},
    {"fd", "", "floppy"},
};

}  // namespace

// Block devices of the kernel's own making (loop, ram, device mapper, md
// and the like, below devices/virtual) are not the host's devices.
std::vector<Host::unshown_device> LinuxHost::devices_not_shown()
{
    std::vector<unshown_device> out;
    // The block names of the disks shown, looked up once each: a host may
    // have as many disks as it has block devices.
    std::vector<std::string_view> shown_blocks;
    shown_blocks.reserve(topology_.disks.size());
    std::vector<const Disk*> namespaces;
    for (const Disk& d : topology_.disks) {
        shown_blocks.push_back(d.block);
        if (d.nvme)
            namespaces.push_back(&d);
    }
    std::sort(shown_blocks.begin(), shown_blocks.end());
    // Only the names not shown are kept, then taken in byte order.
    std::vector<std::string> others;
    sys_.each_entry("block", [&](std::string_view name) {
        // A path of an NVMe namespace that several controllers share
        // (nvme0c0n1) is shown as the namespace itself.
        bool shown = std::binary_search(shown_blocks.begin(), shown_blocks.end(), name) ||
                     std::any_of(namespaces.begin(), namespaces.end(), [&](const Disk* d) {
                         return sys_.exists("block/" + d->block + "/multipath/" + std::string(name));
                     });
        if (!shown)
            others.emplace_back(name);
    });
    std::sort(others.begin(), others.end());
    for (const std::string& name : others) {
        auto rel = sys_.resolve("block/" + name);
        if (!rel || rel->compare(0, 16, "devices/virtual/") == 0)
            continue;
        auto device = sys_.resolve("block/" + name + "/device");
        std::string path = "/" + device.value_or(*rel);
        std::string why;
        for (const auto& rule : not_shown_rules)
            if ((rule.name_prefix.empty() || name.compare(0, rule.name_prefix.size(), rule.name_prefix) == 0) &&
                (rule.path_part.empty() || path.find(rule.path_part) != std::string::npos)) {
                why = rule.why;
                break;
            }
        if (why.empty() && sys_.exists("block/" + name + "/device/scsi_disk"))
            why = path.find("/pci0000") == std::string::npos && path.find("/pci") == std::string::npos
                      ? "no PCI controller"
                      : "no name of its own";
        if (why.empty()) {
            auto driver = sys_.link("block/" + name + "/device/driver");
            why = driver ? driver->substr(driver->rfind('/') + 1) : "no driver";
        }
        out.push_back({name, why});
    }
    return out;
}


// The system log is the first log file there is, else the kernel's lines
// of the systemd journal.
std::optional<std::string> LinuxHost::source_of(const std::string& path)
{
    if (virtual_file(path) != Virtual::messages)
        return std::nullopt;
    if (auto log = log_file())
        return *log;
    if (!journal_present(prefix_))
        return std::nullopt;
    return std::string("the kernel lines of the systemd journal") +
           (journal_readable() ? "" : " (not read: this vesk is built without libsystemd)");
}

}  // namespace host
