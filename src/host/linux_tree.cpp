/*
 * Builds a map from absolute path to node out of a topology, once, in the DeviceTree constructor;
 * lookups then only read it. Directories are entered before what lies in them, because add() lists
 * a name only in a parent that already exists. Links hold relative target text, which normalise
 * can take to a key of the map when given the link's directory. instance_nodes supplies both the
 * snapshot and the text of /etc/path_to_inst, so the two agree.
 */
#include "host/linux_tree.h"

#include <algorithm>

namespace host::linux_host {

namespace {

const char* const tops[] = {"/dev/rdsk", "/dev/cfg", "/devices"};
const char* const files[] = {"/etc/path_to_inst"};

bool under(const std::string& path, const std::string& top)
{
    // The character after the prefix must be a slash, so "/dev/rdsk2" is not under "/dev/rdsk".
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

}  // namespace

// ".." at the root stays at the root, and an empty path gives the base. "../../devices/x" from
// "/dev/cfg" becomes "/devices/x".
std::string normalise(const std::string& path, const std::string& base)
{
    std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The end of the text counts as a last slash, so the final component is handled in the loop
    // too.
    while (i <= whole.size()) {
        std::size_t slash = whole.find('/', i);
        if (slash == std::string::npos)
            slash = whole.size();
        std::string c = whole.substr(i, slash - i);
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(std::move(c));
        }
        i = slash + 1;
    }
    std::string out;
    for (const auto& c : parts)
        out += "/" + c;
    return out.empty() ? "/" : out;
}

// Controllers and disks are sorted together by path before counting, so a new disk early in the
// order shifts the instances of later ones.
std::vector<dev_node> instance_nodes(const Topology& topology)
{
    std::vector<dev_node> nodes;
    for (const auto& c : topology.controllers) {
        dev_node n;
        n.path = c.path;
        n.driver = c.driver;
        n.minors = c.fusion_mpt ? std::vector<std::string>{"devctl", "scsi"} : std::vector<std::string>{"scsi"};
        nodes.push_back(std::move(n));
    }
    for (const auto& d : topology.disks) {
        dev_node n;
        n.path = d.path;
        n.driver = "sd";
        n.minors = {"c,raw", "q,raw"};
        nodes.push_back(std::move(n));
    }
    std::sort(nodes.begin(), nodes.end(), [](const dev_node& a, const dev_node& b) { return a.path < b.path; });
    std::map<std::string, int> next;
    for (auto& n : nodes)
        n.instance = next[n.driver]++;
    return nodes;
}

// One line per node, such as "/pci@0,0/pci1000,8000@4" 0 "mpt", with path and driver in quotes.
std::string path_to_inst_text(const std::vector<dev_node>& nodes)
{
    std::string text;
    for (const auto& n : nodes)
        text += "\"" + n.path + "\" " + std::to_string(n.instance) + " \"" + n.driver + "\"\n";
    return text;
}

DeviceTree::DeviceTree(const Topology& topology)
{
    add_dir("/dev/rdsk");
    add_dir("/dev/cfg");
    add_dir("/devices");
    for (std::size_t i = 0; i < topology.controllers.size(); i++) {
        const Controller& c = topology.controllers[i];
        // Every node on the way down is a directory.
        for (std::size_t at = c.path.find('/', 1); at != std::string::npos; at = c.path.find('/', at + 1))
            add_dir("/devices" + c.path.substr(0, at));
        add_dir("/devices" + c.path);
        TreeNode scsi{TreeNode::Kind::controller_minor, {}, {}, i, "scsi", {}};
        add("/devices" + c.path + ":scsi", scsi);
        if (c.fusion_mpt) {
            // add() takes the node by value, so changing the minor here leaves the stored "scsi"
            // node as it was.
            scsi.minor = "devctl";
            add("/devices" + c.path + ":devctl", scsi);
        }
        if (c.number >= 0)
            add("/dev/cfg/c" + std::to_string(c.number),
                TreeNode{TreeNode::Kind::link, "../../devices" + c.path + ":scsi", {}, 0, {}, {}});
    }
    // Disks follow the controllers because the controller's directory must exist to list their
    // minor nodes.
    for (std::size_t i = 0; i < topology.disks.size(); i++) {
        const Disk& d = topology.disks[i];
        std::string name = d.link_name(topology.controllers[d.controller].number);
        for (const char* minor : {"q,raw", "c,raw"}) {
            add("/devices" + d.path + ":" + minor, TreeNode{TreeNode::Kind::disk_minor, {}, {}, i, minor, {}});
            // Each disk gets two links: "q,raw" is reached as "c0t3d0p0" and "c,raw" as
            // "c0t3d0s2".
            std::string link = "/dev/rdsk/" + name + (minor[0] == 'q' ? "p0" : "s2");
            add(link, TreeNode{TreeNode::Kind::link, "../../devices" + d.path + ":" + minor, {}, i, {}, {}});
        }
    }
    snapshot_ = instance_nodes(topology);
    nodes_["/etc/path_to_inst"] = TreeNode{TreeNode::Kind::file, {}, path_to_inst_text(snapshot_), 0, {}, {}};
}

void DeviceTree::add_dir(const std::string& path)
{
    if (nodes_.count(path) != 0)
        return;
    add(path, TreeNode{});
}

// A parent that is no node, such as "/dev", is passed over. emplace keeps a node already stored at
// the path.
void DeviceTree::add(const std::string& path, TreeNode node)
{
    std::size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (auto it = nodes_.find(parent); it != nodes_.end())
        it->second.entries.insert(path.substr(slash + 1));
    nodes_.emplace(path, std::move(node));
}

// The pointer belongs to the tree and stays valid as long as the tree does, since nodes are added
// only during construction.
const TreeNode* DeviceTree::find(const std::string& path) const
{
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Can be true where find() gives null: the path then lies in the tree's area but names nothing.
bool DeviceTree::owns(const std::string& path) const
{
    for (const char* top : tops)
        if (under(path, top))
            return true;
    for (const char* f : files)
        if (path == f)
            return true;
    return false;
}

}  // namespace host::linux_host
