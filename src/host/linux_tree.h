// The naming of a Linux host in the host's own shape: the disk links of
// /dev/rdsk, the controller links of /dev/cfg, the /devices tree of
// directories and minor nodes, and /etc/path_to_inst, all made from a
// topology; nothing of it exists as files.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/linux_sysfs.h"

namespace host::linux_host {

struct TreeNode {
    enum class Kind { directory, link, file, disk_minor, controller_minor };
    Kind kind = Kind::directory;
    std::string target;        // link: its target text
    std::string content;       // file: its content
    std::size_t index = 0;     // disk or controller index of a minor node
    std::string minor;         // the minor name of a minor node
    std::set<std::string> entries;  // directory: the names below, in byte order
};

class DeviceTree {
public:
    explicit DeviceTree(const Topology& topology);

    // The node at an absolute, normalised path; null when there is none.
    const TreeNode* find(const std::string& path) const;
    // Every path below the top directories ("/dev/rdsk", "/dev/cfg",
    // "/devices") and the files belongs to the tree.
    bool owns(const std::string& path) const;
    const std::vector<dev_node>& snapshot() const { return snapshot_; }

private:
    void add_dir(const std::string& path);
    void add(const std::string& path, TreeNode node);

    std::map<std::string, TreeNode> nodes_;
    std::vector<dev_node> snapshot_;
};

// The path_to_inst lines and snapshot nodes: every controller and disk in
// byte order of the paths, the instance counted per driver.
std::vector<dev_node> instance_nodes(const Topology& topology);
std::string path_to_inst_text(const std::vector<dev_node>& nodes);

// An absolute path with "//", "." and ".." taken lexically; `base` is the
// directory a relative path starts from.
std::string normalise(const std::string& path, const std::string& base = "/");

}  // namespace host::linux_host
