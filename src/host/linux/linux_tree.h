// The naming of a Linux host in the host's own shape: the disk links of
// /dev/rdsk, the controller links of /dev/cfg, the /devices tree of
// directories and minor nodes, and /etc/path_to_inst, all made from a
// topology; nothing of it exists as files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/linux/linux_sysfs.h"

namespace host::linux_host {

struct TreeNode {
    enum class Kind { directory, link, file, disk_minor, controller_minor };
    Kind kind = Kind::directory;
    std::string target;        // link: its target text
    std::string content;       // file: its content
    std::size_t index = 0;     // disk or controller index of a minor node
    std::string minor;         // the minor name of a minor node
};

// The tree keeps what is few (directories, controller nodes, /dev/cfg)
// and makes what there is one of per disk (its minor nodes and /dev/rdsk
// links) when it is asked for, so that a host of many disks costs little
// more than its topology. The topology must outlive the tree.
class DeviceTree {
public:
    explicit DeviceTree(const Topology& topology);

    // The node at an absolute, normalised path; empty optional when there
    // is none.
    std::optional<TreeNode> find(const std::string& path) const;
    // The names in a directory of the tree, in byte order; empty optional
    // when the path is no directory of it.
    std::optional<std::vector<std::string>> list(const std::string& path) const;
    // Every path below the top directories ("/dev/rdsk", "/dev/cfg",
    // "/devices") and the files belongs to the tree.
    bool owns(const std::string& path) const;
    std::vector<dev_node> snapshot() const;
    // The snapshot's nodes handed to `visit` one by one.
    void walk(const std::function<void(const dev_node&)>& visit) const;

private:
    struct Stored {
        TreeNode node;
        std::set<std::string> entries;  // a directory's stored names
    };
    void add_dir(const std::string& path);
    void add(const std::string& path, TreeNode node);
    std::string rdsk_name(std::uint32_t link) const;
    std::string_view rdsk_name(std::uint32_t link, std::array<char, 48>& buf) const;
    std::optional<TreeNode> disk_node(const std::string& path) const;

    const Topology& topology_;
    std::map<std::string, Stored> nodes_;
    // The /dev/rdsk links, each a disk index times 2 plus 1 for s2, in byte
    // order of their names.
    std::vector<std::uint32_t> rdsk_;
    // The disks of each controller, by index.
    std::vector<std::vector<std::uint32_t>> disks_of_;
    // The snapshot's nodes in path order: a controller index, or a disk
    // index plus the number of controllers; and each one's instance.
    std::vector<std::pair<std::uint32_t, int>> order_;
};

// The path_to_inst lines and snapshot nodes: every controller and disk in
// byte order of the paths, the instance counted per driver.
std::vector<dev_node> instance_nodes(const Topology& topology);
std::string path_to_inst_text(const std::vector<dev_node>& nodes);

// An absolute path with "//", "." and ".." taken lexically; `base` is the
// directory a relative path starts from.
std::string normalise(const std::string& path, const std::string& base = "/");

}  // namespace host::linux_host
