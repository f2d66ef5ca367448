// Host layer over a live Linux host: the disks and controllers found in
// sysfs are presented in the host's own shape (device links, the /devices
// tree, /etc/path_to_inst, the host commands), and requests to them go to
// the kernel through the block devices, SG_IO and the Fusion-MPT control
// device. Disks are only ever opened read-only; no command runs a shell.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/host.h"
#include "host/image/image_host.h"
#include "host/linux/linux_mptctl.h"
#include "host/linux/linux_nvme.h"
#include "host/linux/linux_scsi.h"
#include "host/linux/linux_sysfs.h"
#include "host/linux/linux_tree.h"

namespace host {

class LinuxHost : public Host {
public:
    // `prefix` is put before the kernel's directories (/sys, /dev, /proc)
    // and the log directory (/var/log): empty for the live host, a
    // directory shaped like them for tests.
    explicit LinuxHost(std::string prefix = "");
    ~LinuxHost() override;

    // A Linux host is there: sysfs has disks classes or block devices.
    static bool present(const std::string& prefix = "");
    // Why the block devices cannot be listed ("/sys/block: Permission
    // denied"); empty optional when they can.
    static std::optional<std::string> unreadable(const std::string& prefix = "");

    void set_time_limit(unsigned seconds) override;

    // Of these, disk_wwn() comes from the kernel's wwid of the disk (naa.
    // or eui.).
    VESK_HOST_LAYER_REQUESTS;
    std::optional<std::string> source_of(const std::string& path) override;

    const linux_host::Topology& topology() const { return topology_; }

private:
    struct Open {
        int disk = -1;     // index into the topology, -1 for another file
        std::string path;  // as it was opened
        std::shared_ptr<linux_host::NvmeNamespace> nvme;  // the translation of an NVMe namespace
        linux_host::Channel channel;
        std::uint64_t offset = 0;  // of read() on a disk
        // The disk's size and sector once asked (sector 0: not yet); a
        // disk keeps its size while it is open.
        std::uint64_t bytes = 0;
        unsigned sector = 0;
    };
    // A disk as one open node sees it.
    struct DiskAt {
        const linux_host::Disk* disk = nullptr;
        int index = -1;
        std::string path;
        linux_host::Channel channel;
        std::shared_ptr<linux_host::NvmeNamespace> nvme;
        int fd = -1;  // the open node, -1 for a disk opened on its own
    };
    enum class Virtual { none, smbios, modinfo, dmesg, biosdev, messages, mboot };

    // A path of the synthesised tree, links followed (the last one when
    // `follow`); null with errno when it names nothing there.
    std::optional<linux_host::TreeNode> in_tree(const std::string& path, bool follow, std::string& resolved) const;
    bool tree_path(const std::string& path) const;
    Virtual virtual_file(const std::string& path) const;
    bool virtual_present(Virtual v) const;
    std::optional<std::string> log_file() const;
    // The path of a file of the kernel's or the log directory ("/proc/modules")
    // below the prefix; empty optional (ENOENT) when a link leads it out of
    // the prefix's tree.
    std::optional<std::string> own_file(const std::string& path) const;
    std::optional<DiskAt> disk_at(int fd);
    bool is_open(int fd);
    int disk_by_device(dev_t device) const;
    bool disk_bytes(int fd, std::uint64_t& bytes, unsigned& sector);
    bool disk_bytes(const DiskAt& at, std::uint64_t& bytes, unsigned& sector);
    // The size as the kernel tells it, asked every time.
    bool size_of_disk(const DiskAt& at, std::uint64_t& bytes, unsigned& sector);
    std::string device_file(const linux_host::Disk& d) const;
    // Opens a disk: its sg node where it has one, else its block device.
    int open_disk(const linux_host::Disk& d, linux_host::Channel& channel) const;
    // A disk that gave no answer once gets no more requests in this run:
    // they fail at once, as the first one did.
    bool silent(int disk, unsigned limit);
    void fell_silent(int disk, const std::string& shown, unsigned limit);
    // Reads `length` bytes at byte `offset` of a disk with READ commands,
    // each bounded by the time limit; false with errno.
    bool read_disk(const DiskAt& at, std::uint64_t offset, std::size_t length, unsigned char* out);
    std::string prefix_;
    std::string real_prefix_;  // the prefix with its links followed; empty for the live host
    linux_host::SysfsReader sys_;
    std::shared_ptr<linux_host::MptControl> mpt_;
    linux_host::Topology topology_;
    linux_host::DeviceTree tree_;
    ImageHost real_;
    std::atomic<bool> modules_refused_{false};  // told why the module list is refused
    std::mutex lock_;  // open_, silent_: disks may be probed side by side
    std::map<int, Open> open_;
    std::set<int> silent_;
};

}  // namespace host
