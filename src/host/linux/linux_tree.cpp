/*
 * Turns a topology of disks and controllers into a tree of device paths held in memory, and
 * answers lookups and listings from it. The constructor stores directories, controller minors and
 * controller links as nodes, but keeps only index numbers for the disks and the instance order.
 * Disk links and disk minors are worked out on request by binary search, so the topology's disks
 * must be in byte order of their paths. The indexes point into the topology, which is held by
 * reference and must not change while a tree uses it.
 */
#include "host/linux/linux_tree.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace host::linux_host {

namespace {

const char* const tops[] = {"/dev/rdsk", "/dev/cfg", "/devices"};
const char* const files[] = {"/etc/path_to_inst"};

// The slash test keeps a longer name from passing: "/devices2" begins with "/devices" but is not
// under it, while "/devices/pci@0,0" is.
bool under(const std::string& path, const std::string& top)
{
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

}  // namespace

namespace {

// An absolute path with no empty, "." or ".." part and no slash at its end.
bool plain(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path.size() == 1)
        return true;
    // `at` stands on the slash before a part, so the part has end - at - 1 characters. In "/a/"
    // the second turn starts on the last slash and finds length 0, which refuses the path.
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = std::min(path.find('/', at + 1), path.size());
        std::size_t length = end - at - 1;
        if (length == 0 || (length == 1 && path[at + 1] == '.') ||
            (length == 2 && path[at + 1] == '.' && path[at + 2] == '.'))
            return false;
        at = end;
    }
    return true;
}

}  // namespace

std::string normalise(const std::string& path, const std::string& base)
{
    if (plain(path))
        return path;
    std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // A path that ends in a slash just yields one more empty part to drop. "../../devices/x" from
    // base "/dev/cfg" gives dev and cfg, two pops, then "/devices/x".
    while (i <= whole.size()) {
        std::size_t slash = whole.find('/', i);
        if (slash == std::string::npos)
            slash = whole.size();
        std::string c = whole.substr(i, slash - i);
        if (c == "..") {
            // A ".." at the root has nothing to remove and is dropped, so the result never climbs
            // above "/".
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

std::vector<dev_node> instance_nodes(const Topology& topology)
{
    std::vector<dev_node> nodes;
    DeviceTree(topology).walk([&nodes](const dev_node& n) { nodes.push_back(n); });
    return nodes;
}

std::string path_to_inst_text(const std::vector<dev_node>& nodes)
{
    std::string text;
    for (const auto& n : nodes)
        text += "\"" + n.path + "\" " + std::to_string(n.instance) + " \"" + n.driver + "\"\n";
    return text;
}

DeviceTree::DeviceTree(const Topology& topology) : topology_(topology)
{
    add_dir("/dev/rdsk");
    add_dir("/dev/cfg");
    add_dir("/devices");
    for (std::size_t i = 0; i < topology.controllers.size(); i++) {
        const Controller& c = topology.controllers[i];
        // Every node on the way down is a directory.
        for (std::size_t at = c.path.find('/', 1); at != std::string::npos; at = c.path.find('/', at + 1))
            add_dir("/devices" + c.path.substr(0, at));
        // The ancestors went in first, since add() enters a name only in a parent that is already
        // stored: "/devices/pci@0,0" comes before "/devices/pci@0,0/pci1000,8000@4".
        add_dir("/devices" + c.path);
        // The minor is a sibling of the controller's directory, not an entry in it: add() splits
        // at the last slash, so "pci1000,8000@4:scsi" is listed in "/devices/pci@0,0".
        TreeNode scsi{TreeNode::Kind::controller_minor, {}, {}, i, "scsi"};
        add("/devices" + c.path + ":scsi", scsi);
        if (c.fusion_mpt) {
            scsi.minor = "devctl";
            add("/devices" + c.path + ":devctl", scsi);
        }
        // A controller without a number has no cN to be named by. The link's target climbs two
        // levels, from "/dev/cfg" to the root.
        if (c.number >= 0)
            add("/dev/cfg/c" + std::to_string(c.number),
                TreeNode{TreeNode::Kind::link, "../../devices" + c.path + ":scsi", {}, 0, {}});
    }
    disks_of_.resize(topology.controllers.size());
    std::vector<std::pair<std::string, std::uint32_t>> names;
    names.reserve(topology.disks.size() * 2);
    for (std::size_t i = 0; i < topology.disks.size(); i++) {
        disks_of_[topology.disks[i].controller].push_back(std::uint32_t(i));
        for (std::uint32_t s2 : {0u, 1u})
            names.emplace_back(rdsk_name(std::uint32_t(2 * i + s2)), std::uint32_t(2 * i + s2));
    }
    // Byte order, not number order: "c0t10d0p0" comes before "c0t2d0p0". disk_node() searches by
    // the same order; after the sort only the link numbers are kept.
    std::sort(names.begin(), names.end());
    rdsk_.reserve(names.size());
    for (const auto& n : names)
        rdsk_.push_back(n.second);
    // The snapshot: controllers and disks in byte order of their paths, the
    // instance counted per driver.
    std::size_t controllers = topology.controllers.size();
    // Both kinds share one numbering: with 2 controllers, 0 and 1 are controllers and 2 is disk 0.
    std::vector<std::uint32_t> all(controllers + topology.disks.size());
    for (std::size_t i = 0; i < all.size(); i++)
        all[i] = std::uint32_t(i);
    auto path_of = [&](std::uint32_t n) -> const std::string& {
        return n < controllers ? topology.controllers[n].path : topology.disks[n - controllers].path;
    };
    std::stable_sort(all.begin(), all.end(), [&](std::uint32_t a, std::uint32_t b) { return path_of(a) < path_of(b); });
    std::map<std::string, int> next;
    order_.reserve(all.size());
    // A driver not seen before starts at 0, and the disks count under "sd". Drivers "mpt", "ahci",
    // "mpt" in path order get the instances 0, 0, 1.
    for (std::uint32_t n : all)
        order_.emplace_back(n, next[n < controllers ? topology.controllers[n].driver : std::string("sd")]++);
}

void DeviceTree::add_dir(const std::string& path)
{
    if (nodes_.count(path) != 0)
        return;
    add(path, TreeNode{});
}

void DeviceTree::add(const std::string& path, TreeNode node)
{
    std::size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // A parent that is not stored is skipped, so "/dev" and "/" get no listing of their own.
    if (auto it = nodes_.find(parent); it != nodes_.end())
        it->second.entries.insert(path.substr(slash + 1));
    nodes_.emplace(path, Stored{std::move(node), {}});
}

std::string DeviceTree::rdsk_name(std::uint32_t link) const
{
    const Disk& d = topology_.disks[link / 2];
    return d.link_name(topology_.controllers[d.controller].number) + (link % 2 == 0 ? "p0" : "s2");
}

std::string_view DeviceTree::rdsk_name(std::uint32_t link, std::array<char, 48>& buf) const
{
    // As link_name writes it, without making a string: the lookups compare
    // many names.
    const Disk& d = topology_.disks[link / 2];
    // The longest name takes 36 characters: 11 for a signed 32-bit number, 10 for each of the two
    // unsigned ones and 5 fixed ones. The buffer of 48 holds it.
    char* at = buf.data();
    char* end = buf.data() + buf.size();
    *at++ = 'c';
    at = std::to_chars(at, end, topology_.controllers[d.controller].number).ptr;
    *at++ = 't';
    at = std::to_chars(at, end, d.target).ptr;
    *at++ = 'd';
    at = std::to_chars(at, end, d.lun).ptr;
    *at++ = link % 2 == 0 ? 'p' : 's';
    *at++ = link % 2 == 0 ? '0' : '2';
    return {buf.data(), std::size_t(at - buf.data())};
}

std::optional<TreeNode> DeviceTree::disk_node(const std::string& path) const
{
    static const std::string rdsk = "/dev/rdsk/";
    if (path.compare(0, rdsk.size(), rdsk) == 0) {
        std::string_view name = std::string_view(path).substr(rdsk.size());
        std::array<char, 48> buf;
        // The view lies in `buf` and holds only until the next call, so each name is compared
        // before another is written. Its spelling must match the string form the links were sorted
        // by.
        auto it = std::lower_bound(rdsk_.begin(), rdsk_.end(), name,
                                   [&](std::uint32_t l, std::string_view n) { return rdsk_name(l, buf) < n; });
        if (it == rdsk_.end() || rdsk_name(*it, buf) != name)
            return std::nullopt;
        std::size_t i = *it / 2;
        const char* minor = *it % 2 == 0 ? "q,raw" : "c,raw";
        return TreeNode{TreeNode::Kind::link, "../../devices" + topology_.disks[i].path + ":" + minor, {}, i, {}};
    }
    static const std::string devices = "/devices/";
    // The last colon parts disk and minor; a slash after it means the colon belongs to a directory
    // further up.
    std::size_t colon = path.rfind(':');
    if (path.compare(0, devices.size(), devices) != 0 || colon == std::string::npos ||
        path.find('/', colon) != std::string::npos)
        return std::nullopt;
    std::string minor = path.substr(colon + 1);
    if (minor != "q,raw" && minor != "c,raw")
        return std::nullopt;
    // The slash that ends "/devices/" stays, as topology paths begin with one:
    // "/devices/pci@0,0/sd@3,0:c,raw" leaves "/pci@0,0/sd@3,0".
    std::string disk = path.substr(devices.size() - 1, colon - (devices.size() - 1));
    const auto& disks = topology_.disks;
    auto it = std::lower_bound(disks.begin(), disks.end(), disk,
                               [](const Disk& d, const std::string& p) { return d.path < p; });
    if (it == disks.end() || it->path != disk)
        return std::nullopt;
    return TreeNode{TreeNode::Kind::disk_minor, {}, {}, std::size_t(it - disks.begin()), minor};
}

std::optional<TreeNode> DeviceTree::find(const std::string& path) const
{
    if (path == "/etc/path_to_inst")
        return TreeNode{TreeNode::Kind::file, {}, path_to_inst_text(snapshot()), 0, {}};
    if (auto it = nodes_.find(path); it != nodes_.end())
        return it->second.node;
    return disk_node(path);
}

std::optional<std::vector<std::string>> DeviceTree::list(const std::string& path) const
{
    auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second.node.kind != TreeNode::Kind::directory)
        return std::nullopt;
    std::vector<std::string> out(it->second.entries.begin(), it->second.entries.end());
    if (path == "/dev/rdsk") {
        out.reserve(out.size() + rdsk_.size());
        for (std::uint32_t l : rdsk_)
            out.push_back(rdsk_name(l));
    } else if (path.compare(0, 9, "/devices/") == 0) {
        // The minor nodes of the disks of the controller this directory is.
        const auto& controllers = topology_.controllers;
        std::string own = path.substr(8);
        for (std::size_t c = 0; c < controllers.size(); c++) {
            if (controllers[c].path != own)
                continue;
            // Only the last part of the disk's path is listed, once for each minor: "sd@3,0:c,raw"
            // and "sd@3,0:q,raw".
            for (std::uint32_t i : disks_of_[c]) {
                const std::string& p = topology_.disks[i].path;
                std::string leaf = p.substr(p.rfind('/') + 1);
                out.push_back(leaf + ":c,raw");
                out.push_back(leaf + ":q,raw");
            }
        }
    }
    // Disk names were appended after the stored ones, so the whole has to be put into byte order
    // again.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<dev_node> DeviceTree::snapshot() const
{
    std::vector<dev_node> nodes;
    walk([&nodes](const dev_node& n) { nodes.push_back(n); });
    return nodes;
}

void DeviceTree::walk(const std::function<void(const dev_node&)>& visit) const
{
    std::size_t controllers = topology_.controllers.size();
    // One node is reused for all visits, so a visitor must copy what it wants to keep.
    dev_node n;
    for (const auto& [at, instance] : order_) {
        if (at < controllers) {
            const Controller& c = topology_.controllers[at];
            n.path = c.path;
            n.driver = c.driver;
            n.minors = c.fusion_mpt ? std::vector<std::string>{"devctl", "scsi"} : std::vector<std::string>{"scsi"};
        } else {
            n.path = topology_.disks[at - controllers].path;
            n.driver = "sd";
            n.minors = {"c,raw", "q,raw"};
        }
        n.instance = instance;
        visit(n);
    }
}

// Judges the path by its text alone: a path below "/devices" is owned even if find() has no node
// for it.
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
