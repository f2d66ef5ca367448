// The disks and disk controllers of a live Linux host, read from its sysfs
// tree, and the device paths they get in the host's own form: built from the
// PCI topology, so that the same hardware gets the same names on every boot.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::linux_host {

// Keeps the open file `fd` when it is a regular file; anything else is closed
// and fails, with EISDIR for a directory and NOT_REGULAR otherwise.
bool keep_regular(int fd);

// A PCI function as sysfs names it ("0000:00:04.0").
struct PciAddress {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    friend bool operator==(const PciAddress&, const PciAddress&) = default;
};

// The identity registers of a PCI function.
struct PciIds {
    unsigned vendor = 0, device = 0, subsystem_vendor = 0, subsystem_device = 0;
};

std::optional<PciAddress> parse_pci_function(std::string_view name);
// "pci0000:00": the domain and bus of a PCI root.
std::optional<std::pair<unsigned, unsigned>> parse_pci_root(std::string_view name);
// "6:0:3:0": host, channel, target, LUN.
std::optional<std::array<unsigned, 4>> parse_scsi_address(std::string_view name);

// The node name of a PCI function: pciV,D@U ("pci1000,8000@4", "pci8086,2922@1f,2").
std::string pci_node_name(const PciIds& ids, const PciAddress& at);
// The root node of a PCI bus: "/pci@B,0" on domain 0; "/pci@B,D" on domain D.
std::string pci_root_path(unsigned domain, unsigned bus);

struct Controller {
    std::string path;          // device path, "/pci@0,0/pci1000,8000@4"
    std::string sysfs;         // its PCI function below the sysfs root, "devices/pci0000:00/0000:00:04.0"
    PciAddress address;
    std::string linux_driver;  // "mptsas"
    std::string driver;        // the host's name for the driver, "mpt"
    bool fusion_mpt = false;   // a Fusion-MPT adapter (mptsas, mptfc, mptspi)
    int number = -1;           // the controller number N of cN; -1 when it has none
};

struct Disk {
    std::string path;        // device path, ".../sd@3,0" or ".../disk@1,0"
    std::size_t controller = 0;  // index into Topology::controllers
    unsigned target = 0;     // the target (the port of an ATA disk, the namespace ID of an NVMe one)
    unsigned lun = 0;        // the LUN (the device on its port of an ATA disk)
    bool ata = false;        // behind an ATA controller (libata)
    bool nvme = false;       // an NVMe namespace
    std::string nvme_controller;  // its controller's character device, "nvme0"
    std::array<unsigned, 4> scsi{};  // host, channel, target, LUN as Linux numbers them
    std::string block;       // "sdc"
    std::string generic;     // "sg2", empty when the sg driver has none
    std::string vendor;      // INQUIRY vendor as sysfs tells it, blanks cut
    std::string sas_address; // "0x500000e012345600" of a SAS end device, else empty
    std::string ata_port;    // "ata3", the ATA port of an ATA disk, else empty

    // "cNtTdL" once the controller has its number.
    std::string link_name(int controller_number) const;
};

struct Topology {
    std::vector<Controller> controllers;  // in byte order of their paths
    std::vector<Disk> disks;              // in byte order of their paths
    // Disks left out as their path is another's: (Linux name, the path, the
    // Linux name of the disk that has it).
    std::vector<std::array<std::string, 3>> unnamed;
};

// The longest attribute value taken; the rest of a longer one is cut.
constexpr std::size_t MAX_ATTRIBUTE = 256;

// Answers what a walk reads of the sysfs tree. The default reads the files
// of a directory tree (the live /sys, or a fixture shaped like it). Nothing
// outside the root is reached: a path whose links lead out of it names
// nothing.
class SysfsReader {
public:
    explicit SysfsReader(std::string root);
    virtual ~SysfsReader() = default;

    // Entry names in byte order; empty when the directory cannot be read.
    virtual std::vector<std::string> list(const std::string& rel) const;
    // Hands every entry name to `visit` in the directory's own order,
    // holding none; false when the directory cannot be read.
    virtual bool each_entry(const std::string& rel, const std::function<void(std::string_view)>& visit) const;
    // Whether the directory can be listed (false with errno).
    virtual bool listable(const std::string& rel) const;
    // A small attribute file: its first line, at most MAX_ATTRIBUTE bytes
    // of it. Empty optional (errno set) when it does not open or is no
    // regular file: a FIFO, a device or a socket is never read.
    virtual std::optional<std::string> attribute(const std::string& rel) const;
    // The target of a link, as text.
    virtual std::optional<std::string> link(const std::string& rel) const;
    // What a path resolves to, relative to the root ("devices/pci0000:00/...");
    // empty optional when it does not resolve or leaves the root.
    virtual std::optional<std::string> resolve(const std::string& rel) const;
    virtual bool exists(const std::string& rel) const;

    const std::string& root() const { return root_; }

private:
    // The path on this machine `rel` names, every link followed, when it
    // lies inside the root; empty optional (errno set) otherwise.
    std::optional<std::string> inside(const std::string& rel) const;
    // Opens `rel` with `flags`, resolved by the kernel beneath the root
    // (a link that leads out of it fails with ENOENT); where the kernel
    // cannot, through inside(). -1 with errno.
    int open_beneath(const std::string& rel, int flags) const;

    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };
    std::string root_;
    std::string real_root_;
    std::shared_ptr<const Descriptor> root_fd_;  // the root, opened once
};

// The drivers the host names differently from Linux.
std::string host_driver_name(const std::string& linux_driver);
bool is_fusion_mpt(const std::string& linux_driver);

// The adapter's own target IDs of SAS devices, by SAS address, for the
// Fusion-MPT SAS controller given: Linux numbers the targets of a SAS host in
// the order it found them, the adapter by their place.
using TargetResolver =
    std::function<std::map<std::uint64_t, unsigned>(const Controller&, const std::vector<std::uint64_t>&)>;

// "0x500000e012345600"; empty optional for anything else.
std::optional<std::uint64_t> parse_sas_address(std::string_view text);

// Walks the tree: every SCSI host below a PCI function makes that function a
// controller; every sd disk below one is a disk. So is every NVMe namespace
// (nvmeXnY) of a controller that is a PCI function, at the target of its
// namespace ID, LUN 0; one of several controllers (native multipath) is
// below the first of them by name. A SAS disk of a Fusion-MPT
// adapter takes the adapter's target ID when `resolve` knows it, every other
// disk the target Linux gives it (the port, for an ATA disk, and its device
// on the port as the LUN: the slave of an IDE channel, the link of a port
// multiplier). Controllers with
// disks and Fusion-MPT adapters are numbered in byte order of their paths. A
// disk whose path is already taken by a disk with a lower Linux address is
// left out, as is every disk and host that has no PCI function above it or
// sits on USB.
Topology walk_sysfs(const SysfsReader& sys, const TargetResolver& resolve = {});

}  // namespace host::linux_host
