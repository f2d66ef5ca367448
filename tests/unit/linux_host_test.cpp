// The Linux host layer: the sysfs walk and the names made from it (on a
// small sysfs-shaped fixture), and the pure pieces of the requests: the SG_IO
// result, the SMART translation, the GPT decoder, the Fusion-MPT command
// records and the host commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "host/linux/linux_commands.h"
#include "host/linux/linux_host.h"
#include "host/linux/linux_label.h"
#include "host/linux/linux_mptctl.h"
#include "host/linux/linux_scsi.h"
#include "host/linux/linux_sysfs.h"
#include "host/linux/linux_tree.h"

namespace fs = std::filesystem;
using namespace host::linux_host;

namespace {

// The root of a directory tree shaped like a Linux system. The host layer gets it as its root,
// while the sysfs reader gets the sys directory in it.
const std::string FIXTURE = std::string(VESK_FIXTURES) + "/linux";

// ---- names of PCI functions and addresses

TEST(LinuxNames, PciNodeNames)
{
    // The name uses the subsystem IDs, in hex without leading zeros, followed by the device
    // number. The function is added only when it is not 0: device 0x1f, function 2 gives "@1f,2",
    // and device 4, function 0 just "@4".
    struct Case {
        PciIds ids;
        PciAddress at;
        const char* name;
    } cases[] = {
        {{0x1000, 0x0054, 0x1000, 0x8000}, {0, 0, 4, 0}, "pci1000,8000@4"},
        {{0x10de, 0x0376, 0, 0}, {0, 0, 0x0a, 0}, "pci10de,376@a"},
        {{0x8086, 0x2922, 0x1af4, 0x1100}, {0, 0, 0x1f, 2}, "pci1af4,1100@1f,2"},
        {{0x1000, 0x0030, 0, 0x1234}, {0, 3, 0, 1}, "pci1000,30@0,1"},  // subsystem vendor 0: own IDs
    };
    for (const auto& c : cases)
        EXPECT_EQ(pci_node_name(c.ids, c.at), c.name);
    // The arguments are domain and bus, but the bus stands first in the path: domain 2, bus 0x80
    // gives "@80,2".
    EXPECT_EQ(pci_root_path(0, 0), "/pci@0,0");
    EXPECT_EQ(pci_root_path(0, 0x1a), "/pci@1a,0");
    EXPECT_EQ(pci_root_path(2, 0x80), "/pci@80,2");
}

// The numbers are hex and kept within what PCI allows: a device has five bits, so 1f is the last
// one and 20 is refused, and a function has three, so 8 is refused. The parsers take the whole
// text or nothing.
TEST(LinuxNames, SysfsNamesParsed)
{
    auto a = parse_pci_function("0000:05:1f.7");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (PciAddress{0, 5, 0x1f, 7}));
    for (const char* bad : {"0000:05:20.0", "0000:05:1f.8", "0000:05:1f", "pci0000:00", "0000-05:1f.0", ""})
        EXPECT_FALSE(parse_pci_function(bad)) << bad;
    EXPECT_EQ(parse_pci_root("pci0001:3a"), (std::pair<unsigned, unsigned>{1, 0x3a}));
    EXPECT_FALSE(parse_pci_root("pci0000:0"));
    EXPECT_EQ(parse_scsi_address("6:0:12:3"), (std::array<unsigned, 4>{6, 0, 12, 3}));
    for (const char* bad : {"6:0:12", "6:0:12:3:1", "6::1:2", "a:0:0:0", "host6"})
        EXPECT_FALSE(parse_scsi_address(bad)) << bad;
    // The 0x prefix is required. The last case has 17 hex digits, more than 64 bits hold, and must
    // be refused rather than cut.
    EXPECT_EQ(parse_sas_address("0x500000e012345600"), 0x500000e012345600ull);
    EXPECT_FALSE(parse_sas_address("500000e012345600"));
    EXPECT_FALSE(parse_sas_address("0x500000e0123456001"));
}

// The three Fusion-MPT drivers share one name, so the rest of the program sees a single "mpt"
// driver. A driver without a translation keeps its Linux name.
TEST(LinuxNames, DriversAsTheHostNamesThem)
{
    EXPECT_EQ(host_driver_name("mptsas"), "mpt");
    EXPECT_EQ(host_driver_name("mptfc"), "mpt");
    EXPECT_EQ(host_driver_name("mptspi"), "mpt");
    EXPECT_EQ(host_driver_name("sata_mv"), "marvell88sx");
    EXPECT_EQ(host_driver_name("ahci"), "ahci");
    EXPECT_EQ(host_driver_name("megaraid_sas"), "megaraid_sas");
}

// ---- the walk over the fixture

TEST(LinuxWalk, ControllersAndDisksOfTheFixture)
{
    // Controllers come sorted by path, and the numbers follow that order. A controller gets one if
    // it has disks or is a Fusion-MPT adapter; the others have -1 and take no number away, so the
    // AHCI controller after the CD drive's is 2.
    SysfsReader sys(FIXTURE + "/sys");
    Topology t = walk_sysfs(sys);
    struct C {
        const char* path;
        const char* driver;
        int number;
    } controllers[] = {
        {"/pci@0,0/pci1000,30@6", "mpt", 0},             // Fusion-MPT without disks: numbered
        {"/pci@0,0/pci1000,8000@4", "mpt", 1},
        {"/pci@0,0/pci1af4,1100@1,1", "ata_piix", -1},   // a CD drive only: no number
        {"/pci@0,0/pci1af4,1100@5", "ahci", 2},
        {"/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1", "marvell88sx", 3},
    };
    ASSERT_EQ(t.controllers.size(), std::size(controllers));
    for (std::size_t i = 0; i < t.controllers.size(); i++) {
        EXPECT_EQ(t.controllers[i].path, controllers[i].path);
        EXPECT_EQ(t.controllers[i].driver, controllers[i].driver);
        EXPECT_EQ(t.controllers[i].number, controllers[i].number);
    }
    EXPECT_TRUE(t.controllers[1].fusion_mpt);
    EXPECT_EQ(t.controllers[1].address, (PciAddress{0, 0, 4, 0}));
    // ATA ports count from 1 in sysfs and targets from 0, so port_no 3 becomes disk@2. Where
    // port_no is missing, the rank of the port among those of its controller is used instead.
    struct D {
        const char* path;
        const char* name;
        const char* block;
        bool ata;
    } disks[] = {
        {"/pci@0,0/pci1000,8000@4/sd@0,0", "c1t0d0", "sdc", false},
        {"/pci@0,0/pci1000,8000@4/sd@1,0", "c1t1d0", "sdd", false},
        {"/pci@0,0/pci1af4,1100@5/disk@0,0", "c2t0d0", "sda", true},
        {"/pci@0,0/pci1af4,1100@5/disk@2,0", "c2t2d0", "sdb", true},  // port_no 3
        {"/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1/disk@1,0", "c3t1d0", "sde", true},  // no port_no: rank
    };
    ASSERT_EQ(t.disks.size(), std::size(disks));  // the loop device, the CD and the disk without PCI are not
    for (std::size_t i = 0; i < t.disks.size(); i++) {
        const Disk& d = t.disks[i];
        EXPECT_EQ(d.path, disks[i].path);
        // A disk refers to its controller by index into t.controllers, and the link name needs
        // that controller's number: number 2 and target 2 give c2t2d0.
        EXPECT_EQ(d.link_name(t.controllers[d.controller].number), disks[i].name);
        EXPECT_EQ(d.block, disks[i].block);
        EXPECT_EQ(d.ata, disks[i].ata);
    }
    EXPECT_EQ(t.disks[0].vendor, "SEAGATE");
    EXPECT_EQ(t.disks[2].vendor, "ATA");
    EXPECT_EQ(t.disks[0].generic, "sg2");
    EXPECT_EQ(t.disks[1].sas_address, "0x500000e012345602");
}

// The callback gets a controller and the SAS addresses of its disks and returns the targets the
// adapter itself assigns. An address it leaves out keeps the target from the walk, so the first
// disk stays at sd@0,0 while the second moves from 1 to 2. Path and link name must move together.
TEST(LinuxWalk, SasDisksTakeTheAdaptersTargets)
{
    SysfsReader sys(FIXTURE + "/sys");
    std::vector<std::uint64_t> asked;
    Topology t = walk_sysfs(sys, [&](const Controller& c, const std::vector<std::uint64_t>& wanted) {
        // Holds for each call of the callback, so it also shows that the AHCI and Marvell
        // controllers are not asked.
        EXPECT_EQ(c.linux_driver, "mptsas");
        asked = wanted;
        // The second disk sits at target 2; the first one the adapter does not tell.
        return std::map<std::uint64_t, unsigned>{{0x500000e012345602ull, 2}};
    });
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0x500000e012345600ull, 0x500000e012345602ull}));
    ASSERT_GE(t.disks.size(), 2u);
    EXPECT_EQ(t.disks[0].path, "/pci@0,0/pci1000,8000@4/sd@0,0");
    EXPECT_EQ(t.disks[1].path, "/pci@0,0/pci1000,8000@4/sd@2,0");
    EXPECT_EQ(t.disks[1].link_name(1), "c1t2d0");
}

// Paths identify disks in everything built from the topology, so two disks must not share one. The
// later disk is dropped, not renumbered, which leaves four of the five.
TEST(LinuxWalk, ADiskWhosePathIsTakenIsLeftOut)
{
    SysfsReader sys(FIXTURE + "/sys");
    // Both SAS disks at target 5: the one Linux found first keeps the path.
    Topology t = walk_sysfs(sys, [](const Controller&, const std::vector<std::uint64_t>& wanted) {
        std::map<std::uint64_t, unsigned> m;
        for (auto a : wanted)
            m[a] = 5;
        return m;
    });
    ASSERT_EQ(t.disks.size(), 4u);
    EXPECT_EQ(t.disks[0].path, "/pci@0,0/pci1000,8000@4/sd@5,0");
    EXPECT_EQ(t.disks[0].block, "sdc");
}

// A missing sysfs is an empty topology, not an error, so callers need no case of their own for it.
TEST(LinuxWalk, NoSysfsMeansNothing)
{
    SysfsReader sys(FIXTURE + "/no-such-dir");
    Topology t = walk_sysfs(sys);
    EXPECT_TRUE(t.controllers.empty());
    EXPECT_TRUE(t.disks.empty());
}

// ---- the tree made of it

TEST(LinuxTree, PathToInstAndLinks)
{
    // The tree is made from the topology alone. Instance numbers count per driver and are not the
    // controller numbers: the AHCI controller is c2 but instance 0 of its driver. The disks share
    // one count, 0 to 4, across their controllers.
    SysfsReader sys(FIXTURE + "/sys");
    Topology t = walk_sysfs(sys);
    DeviceTree tree(t);
    auto inst = tree.find("/etc/path_to_inst");
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->content,
              "\"/pci@0,0/pci1000,30@6\" 0 \"mpt\"\n"
              "\"/pci@0,0/pci1000,8000@4\" 1 \"mpt\"\n"
              "\"/pci@0,0/pci1000,8000@4/sd@0,0\" 0 \"sd\"\n"
              "\"/pci@0,0/pci1000,8000@4/sd@1,0\" 1 \"sd\"\n"
              "\"/pci@0,0/pci1af4,1100@1,1\" 0 \"ata_piix\"\n"
              "\"/pci@0,0/pci1af4,1100@5\" 0 \"ahci\"\n"
              "\"/pci@0,0/pci1af4,1100@5/disk@0,0\" 2 \"sd\"\n"
              "\"/pci@0,0/pci1af4,1100@5/disk@2,0\" 3 \"sd\"\n"
              "\"/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1\" 0 \"marvell88sx\"\n"
              "\"/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1/disk@1,0\" 4 \"sd\"\n");
    // Each disk has two links: the p0 name leads to its q,raw minor and the s2 name to c,raw. The
    // listing is sorted by name.
    auto rdsk = tree.list("/dev/rdsk");
    ASSERT_TRUE(rdsk);
    EXPECT_EQ(*rdsk,
              (std::vector<std::string>{"c1t0d0p0", "c1t0d0s2", "c1t1d0p0", "c1t1d0s2", "c2t0d0p0", "c2t0d0s2",
                                        "c2t2d0p0", "c2t2d0s2", "c3t1d0p0", "c3t1d0s2"}));
    auto p0 = tree.find("/dev/rdsk/c2t2d0p0");
    ASSERT_TRUE(p0);
    EXPECT_EQ(p0->target, "../../devices/pci@0,0/pci1af4,1100@5/disk@2,0:q,raw");
    EXPECT_EQ(tree.find("/dev/rdsk/c2t2d0s2")->target, "../../devices/pci@0,0/pci1af4,1100@5/disk@2,0:c,raw");
    // The controller with the CD drive has no number and so no entry here, although path_to_inst
    // lists it.
    EXPECT_EQ(tree.list("/dev/cfg"),
              (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
    EXPECT_EQ(tree.find("/dev/cfg/c1")->target, "../../devices/pci@0,0/pci1000,8000@4:scsi");
    auto mpt = tree.list("/devices/pci@0,0");
    ASSERT_TRUE(mpt);
    // Asks for exactly one match, so a name that was listed twice would fail as well.
    auto has = [&](const char* name) { return std::count(mpt->begin(), mpt->end(), name) == 1; };
    EXPECT_TRUE(has("pci1000,8000@4:devctl"));
    EXPECT_TRUE(has("pci1000,8000@4:scsi"));
    EXPECT_FALSE(has("pci1af4,1100@5:devctl"));
    EXPECT_EQ(tree.list("/devices/pci@0,0/pci1af4,1100@5"),
              (std::vector<std::string>{"disk@0,0:c,raw", "disk@0,0:q,raw", "disk@2,0:c,raw", "disk@2,0:q,raw"}));
    // The index leads back to the disk in the topology. It is 3 here, the same as the sd instance
    // of this disk in path_to_inst.
    EXPECT_EQ(tree.find("/devices/pci@0,0/pci1af4,1100@5/disk@2,0:q,raw")->index, 3u);
    EXPECT_FALSE(tree.find("/devices/pci@0,0/pci1af4,1100@5/disk@2,0:x"));
    EXPECT_FALSE(tree.find("/dev/rdsk/c2t2d0p1"));
    // Five controllers and five disks. The bridge pci8086,244e@1e is just a directory on the way
    // and has no node in the snapshot.
    EXPECT_EQ(tree.snapshot().size(), 10u);
    // Says whether a path belongs to the made-up tree, even if nothing exists there, as with
    // /dev/rdsk/x. The match is by whole path parts: /devicesx starts with the same letters but is
    // outside, and /dev/sda is left to the real system.
    EXPECT_TRUE(tree.owns("/devices"));
    EXPECT_TRUE(tree.owns("/dev/rdsk/x"));
    EXPECT_FALSE(tree.owns("/dev/sda"));
    EXPECT_FALSE(tree.owns("/devicesx"));
}

// Works on the text of a path alone, without looking at a file system. The second argument is the
// directory a relative path starts from, and ".." at the root stays at the root.
TEST(LinuxTree, Normalise)
{
    EXPECT_EQ(normalise("../../devices/pci@0,0/x:q,raw", "/dev/rdsk"), "/devices/pci@0,0/x:q,raw");
    EXPECT_EQ(normalise("//dev/./rdsk/", "/"), "/dev/rdsk");
    EXPECT_EQ(normalise("../../../..", "/a"), "/");
    EXPECT_EQ(normalise("rdsk", "/dev"), "/dev/rdsk");
    // Absolute paths, plain ones among them as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/dev/rdsk/c0t0d0p0", "/dev/rdsk/c0t0d0p0"},
        {"/a/.b/..c/...", "/a/.b/..c/..."},
        {"/dev/rdsk/", "/dev/rdsk"},
        {"/dev//rdsk", "/dev/rdsk"},
        {"/dev/rdsk/.", "/dev/rdsk"},
        {"/dev/rdsk/..", "/dev"},
        {"/..", "/"},
        {"/./dev", "/dev"},
    };
    // The base directory must have no influence on an absolute path, so it is one that would show
    // up in the result.
    for (const auto& [path, normal] : cases)
        EXPECT_EQ(normalise(path, "/elsewhere"), normal) << path;
}

// ---- the host over the fixture

class LinuxFixture : public ::testing::Test {
protected:
    // Built anew for each test, so that no test sees what another one asked of the host.
    host::LinuxHost h{FIXTURE};
};

// A failed request leaves its reason in errno, and the kinds must differ: EINVAL for reading a
// link that is none, ENOENT for a missing name, ENOTDIR for a name that is no directory. Each
// errno check has to follow its request directly, before another call can change it.
TEST_F(LinuxFixture, NamesThroughTheHostRequests)
{
    auto rdsk = h.list_dir("/dev/rdsk");
    ASSERT_TRUE(rdsk);
    EXPECT_EQ(rdsk->front(), "c1t0d0p0");
    EXPECT_EQ(h.realpath("/dev/rdsk/c1t1d0p0"), "/devices/pci@0,0/pci1000,8000@4/sd@1,0:q,raw");
    EXPECT_EQ(h.readlink("/dev/cfg/c3"), "../../devices/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1:scsi");
    EXPECT_FALSE(h.readlink("/devices/pci@0,0"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(h.realpath("/dev/rdsk/c9t0d0p0"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(h.list_dir("/dev/rdsk/c1t0d0p0"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(h.is_directory("/devices/pci@0,0/pci8086,244e@1e"));
    EXPECT_FALSE(h.is_directory("/dev/rdsk/c1t0d0p0"));
    // A path that goes on below a disk link fails with ENOTDIR, not ENOENT, because the part
    // before the last one exists.
    EXPECT_FALSE(h.realpath("/dev/rdsk/c1t0d0p0/x"));
    EXPECT_EQ(errno, ENOTDIR);
    auto in = h.open_input("/etc/path_to_inst");
    ASSERT_TRUE(in);
    std::string first;
    std::getline(*in, first);
    EXPECT_EQ(first, "\"/pci@0,0/pci1000,30@6\" 0 \"mpt\"");
    // Leads from the program's names back to the Linux device, from a link as well as from a
    // /devices path. Both minors of a disk lead to the whole disk, and a controller has no such
    // device, so the answer is empty.
    EXPECT_EQ(h.os_device_name("/dev/rdsk/c2t2d0p0"), "/dev/sdb");
    EXPECT_EQ(h.os_device_name("/devices/pci@0,0/pci1000,8000@4/sd@0,0:c,raw"), "/dev/sdc");
    EXPECT_EQ(h.os_device_name("/dev/cfg/c1"), "");
}

// The kernel's names of the fixture's disks: block devices and their
// partitions, SCSI addresses, ATA devices, SAS addresses of end devices.
TEST_F(LinuxFixture, DisksByTheKernelsNames)
{
    // Five ways to name a disk lead to one path. A partition number is cut off, but just digits
    // count as one, so sdc12 is found and sdcx is not. ATA names use the kernel's own port number,
    // which differs from the target: ata3.00 is disk@2. SCSI and SAS addresses must match in full.
    const std::string sas = "/pci@0,0/pci1000,8000@4/";
    const std::string ahci = "/pci@0,0/pci1af4,1100@5/";
    const struct {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"sdc", sas + "sd@0,0"},
        {"sdc1", sas + "sd@0,0"},
        {"sdc12", sas + "sd@0,0"},
        {"sdd", sas + "sd@1,0"},
        {"sda", ahci + "disk@0,0"},
        {"sdb", ahci + "disk@2,0"},
        {"6:0:1:0", sas + "sd@1,0"},
        {"2:0:0:0", ahci + "disk@2,0"},
        {"ata1.00", ahci + "disk@0,0"},
        {"ata3.00", ahci + "disk@2,0"},
        {"ata8.00", "/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1/disk@1,0"},
        {"0x500000e012345602", sas + "sd@1,0"},
        {"0x500000e012345600", sas + "sd@0,0"},
        {"0x500000e012345601", std::nullopt},
        {"sdf", std::nullopt},      // below no PCI function
        {"sdg", std::nullopt},      // on USB
        {"sr0", std::nullopt},      // a CD drive
        {"ata9.00", std::nullopt},  // the CD drive's port
        {"ata3.01", std::nullopt},
        {"6:0:2:0", std::nullopt},
        {"sd", std::nullopt},
        {"sdcx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.kernel_disk(c.name), c.path) << c.name;
}

// A directory is followed by what is below it before its next sibling. Siblings are in byte order,
// so a node comes before its own minors, whose names are the same with a colon and more behind it.
TEST_F(LinuxFixture, FindListsTheTreeDepthFirstInByteOrder)
{
    auto all = h.find("/devices");
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], "/devices");
    EXPECT_EQ(all[1], "/devices/pci@0,0");
    EXPECT_EQ(all[2], "/devices/pci@0,0/pci1000,30@6");
    EXPECT_EQ(all[3], "/devices/pci@0,0/pci1000,30@6:devctl");
    auto at = std::find(all.begin(), all.end(), "/devices/pci@0,0/pci8086,244e@1e");
    ASSERT_NE(at, all.end());
    EXPECT_EQ(*(at + 1), "/devices/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1");
    EXPECT_EQ(*(at + 2), "/devices/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1/disk@1,0:c,raw");
    EXPECT_EQ(all.back(), "/devices/pci@0,0/pci8086,244e@1e/pci11ab,11ab@0,1:scsi");
}

// The nodes come in the order of path_to_inst. Node 1 is the adapter with disks, whose instance is
// 1 because the adapter without disks sorts first; node 2 is its first disk.
TEST_F(LinuxFixture, SnapshotNodesAndMinors)
{
    auto nodes = h.devinfo_snapshot();
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 10u);
    EXPECT_EQ((*nodes)[1].driver, "mpt");
    EXPECT_EQ((*nodes)[1].instance, 1);
    EXPECT_EQ((*nodes)[1].minors, (std::vector<std::string>{"devctl", "scsi"}));
    EXPECT_EQ((*nodes)[2].minors, (std::vector<std::string>{"c,raw", "q,raw"}));
}

// The commands are not run: the host makes their output from files of the fixture, in the layout
// the program's parsers expect. access() with X_OK must agree with run_command(), since callers
// ask it first to learn whether a command exists. Other programs, such as /bin/sh, are refused.
TEST_F(LinuxFixture, HostCommands)
{
    EXPECT_TRUE(h.access("/usr/sbin/smbios", X_OK));
    EXPECT_EQ(h.run_command("/usr/sbin/smbios"),
              "ID    SIZE TYPE\n1     0    SMB_TYPE_SYSTEM (system information)\n\n"
              "  Manufacturer: Tessark\n  Product: Tessark V2200\n  Version: 2.1\n  Serial Number: TK123\n");
    EXPECT_TRUE(h.access("/usr/sbin/modinfo", X_OK));
    auto modules = h.run_command("/usr/sbin/modinfo");
    ASSERT_TRUE(modules);
    EXPECT_NE(modules->find("  mpt (mptsas)\n"), std::string::npos);
    // No firmware disk information: no BIOS disk list.
    EXPECT_FALSE(h.access("/sbin/biosdev", X_OK));
    EXPECT_FALSE(h.run_command("/sbin/biosdev"));
    EXPECT_FALSE(h.run_command("/bin/sh"));
    // No log file in the fixture.
    EXPECT_FALSE(h.open_input("/var/adm/messages"));
    // The master boot program stands in as a blank sector with its signature.
    auto mboot = h.open_input("/usr/lib/fs/ufs/mboot");
    // An ASSERT, because the stream is dereferenced in the next statement.
    ASSERT_TRUE(mboot);
    std::string sector((std::istreambuf_iterator<char>(*mboot)), std::istreambuf_iterator<char>());
    // The size and the two signature bytes 0x55 and 0xAA at the end are what make this a boot
    // sector; the program can read it like the real one.
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(sector[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(sector[511]), 0xAA);
}

// The tree is made up, so a new file in it is refused and its nodes can be read but not written,
// whatever rights the user has.
TEST_F(LinuxFixture, NothingIsWrittenIntoTheTree)
{
    EXPECT_FALSE(h.create_output("/devices/x"));
    EXPECT_FALSE(h.access("/dev/rdsk/c1t0d0p0", W_OK));
    EXPECT_TRUE(h.access("/dev/rdsk/c1t0d0p0", R_OK));
    // A disk whose block device is not there does not open.
    EXPECT_EQ(h.open_node("/dev/rdsk/c1t0d0p0"), -1);
    // A controller link exists but has no device to open, which ENXIO says, as opposed to a
    // missing name. The AHCI controller is refused as an adapter as well.
    EXPECT_EQ(h.open_node("/dev/cfg/c1"), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_FALSE(h.open_adapter("/devices/pci@0,0/pci1af4,1100@5:scsi"));
}

// The root alone decides whether this host layer is used, so a missing directory must give false
// and not an error.
TEST(LinuxHostSelection, PresentWhereSysfsHasDisks)
{
    EXPECT_TRUE(host::LinuxHost::present(FIXTURE));
    EXPECT_FALSE(host::LinuxHost::present(FIXTURE + "/no-such-dir"));
}

// ---- hostile trees: links out of the tree, FIFOs, long and many-line values

class HostileTree : public ::testing::Test {
protected:
    // The tests below change files, so they work on a copy. Symbolic links are copied as links,
    // since sysfs tells drivers and devices by where its links lead. The secret lies beside the
    // tree: a link that reaches it has left the root.
    void SetUp() override
    {
        // mkdtemp writes the final name over the XXXXXX in place, so the string has to be writable
        // and is used only after the call.
        std::string name = (fs::temp_directory_path() / "linux_hostile.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base = name;
        tree = base / "tree";
        fs::copy(FIXTURE, tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::ofstream(base / "secret") << "root:*:19000:0:99999:7:::\n";
    }
    void TearDown() override { fs::remove_all(base); }

    void put(const std::string& rel, const std::string& text)
    {
        // Removing first matters: opening an existing link for writing would change the file it
        // leads to, and opening a FIFO would wait for a reader.
        fs::remove(tree / rel);
        std::ofstream(tree / rel, std::ios::binary) << text;
    }
    void link(const std::string& rel, const fs::path& target)
    {
        // A link cannot be created over an existing name, so the fixture's file has to go first.
        fs::remove(tree / rel);
        fs::create_symlink(target, tree / rel);
    }
    void fifo(const std::string& rel)
    {
        // mkfifo also fails when the name exists. A plain open of the FIFO for reading would block
        // until a writer came, so a reader that does not check the file type hangs here.
        fs::remove(tree / rel);
        ASSERT_EQ(::mkfifo((tree / rel).c_str(), 0644), 0);
    }

    fs::path base, tree;
};

// The four values land in a report of labelled lines, so a value must not bring a line of its own:
// the product name ends at its line feed, and the false serial number after it is lost. Values
// that cannot be had leave their label with nothing behind it.
TEST_F(HostileTree, FirmwareValuesStayInTheTreeOnOneBoundedLine)
{
    const std::string dmi = "sys/class/dmi/id/";
    link(dmi + "product_serial", base / "secret");                        // out of the tree, absolute
    link(dmi + "sys_vendor", "../../../../../secret");                    // out of the tree, relative
    put(dmi + "product_name", "Tessark V2200\n  Serial Number: FAKE\n");  // a second line
    fifo(dmi + "product_version");                                        // no writer: never read
    host::LinuxHost h(tree.string());
    EXPECT_EQ(h.run_command("/usr/sbin/smbios"),
              "ID    SIZE TYPE\n1     0    SMB_TYPE_SYSTEM (system information)\n\n"
              "  Manufacturer: \n  Product: Tessark V2200\n  Version: \n  Serial Number: \n");

    // 3000 characters are more than MAX_ATTRIBUTE, so the value is cut there, before the end of
    // the line is reached.
    put(dmi + "product_name", std::string(3000, 'P') + "\r\nrest");
    SysfsReader sys((tree / "sys").string());
    const std::string id = "class/dmi/id/";
    EXPECT_EQ(sys.attribute(id + "product_name"), std::string(MAX_ATTRIBUTE, 'P'));
    // The explicit length of 9 keeps the NUL and the text after it in the string. The value read
    // back ends at the NUL.
    put(dmi + "product_name", std::string("V2\0hidden", 9));
    EXPECT_EQ(sys.attribute(id + "product_name"), "V2");
    // Cleared first, so that the check below sees a value set by this request and not one left
    // from before.
    errno = 0;
    EXPECT_FALSE(sys.attribute(id + "product_version"));
    EXPECT_EQ(errno, host::NOT_REGULAR);
    EXPECT_FALSE(sys.attribute(id + "product_serial"));
    EXPECT_FALSE(sys.exists(id + "product_serial"));
    EXPECT_TRUE(sys.exists(id + "product_name"));
    // A directory reached through a link out of the tree is not listed.
    fs::create_directories(base / "outside/a");
    link(dmi + "sub", base / "outside");
    // list() gives an empty result for a directory it may not read, which looks like an empty
    // directory; listable() is there to tell the two apart.
    EXPECT_EQ(sys.list(id + "sub"), std::vector<std::string>{});
    EXPECT_FALSE(sys.listable(id + "sub"));
    EXPECT_TRUE(sys.listable("block"));
}

// A FIFO in place of a kernel file is reported as NOT_REGULAR, and without waiting for a writer.
// The module list and the log are reached by different requests, a command and an input file, and
// both need the check.
TEST_F(HostileTree, KernelFilesThatAreNoRegularFilesAreRefused)
{
    fifo("proc/modules");
    fs::create_directories(tree / "var/log");
    fifo("var/log/messages");
    host::LinuxHost h(tree.string());
    errno = 0;
    EXPECT_FALSE(h.run_command("/usr/sbin/modinfo"));
    EXPECT_EQ(errno, host::NOT_REGULAR);
    errno = 0;
    EXPECT_FALSE(h.open_input("/var/adm/messages"));
    EXPECT_EQ(errno, host::NOT_REGULAR);

    // Links out of the tree name nothing.
    link("proc/modules", base / "secret");
    link("var/log/messages", base / "secret");
    // A link that leads out of the tree is treated as absent: the command is no longer offered,
    // and the log gives ENOENT instead of NOT_REGULAR.
    host::LinuxHost out(tree.string());
    EXPECT_FALSE(out.access("/usr/sbin/modinfo", X_OK));
    EXPECT_FALSE(out.run_command("/usr/sbin/modinfo"));
    EXPECT_FALSE(out.open_input("/var/adm/messages"));
    EXPECT_EQ(errno, ENOENT);
}

// The name is cut to 64 characters, "mptsas" and 58 of the x. A size that is no number counts as
// 0, and the many words after the fields in use are ignored. The long name is not mptsas any more,
// so it is not shown as mpt.
TEST_F(HostileTree, ModuleListOfOneHugeLine)
{
    std::string line = "mptsas" + std::string(200, 'x');
    for (int i = 0; i < 100000; i++)
        line += " w";
    EXPECT_EQ(modinfo_text(line + "\n"), " Id Loadaddr   Size Info Rev Module Name\n"
                                         "  1        w      0    -   1  mptsas" + std::string(58, 'x') + " ()\n");
}

// The driver name is the last part of the link's target and is written between quotes into
// path_to_inst. A quote, blank, tab or line feed in it would shift the fields of that line, so the
// controller is listed with the driver "unknown" and keeps its place and instance.
TEST_F(HostileTree, DriverNamesThatWouldBreakTheInstanceFileAreNoNames)
{
    for (const char* name : {"a\"b", "two words", "tab\there", "line\nfeed"}) {
        SCOPED_TRACE(name);
        link("sys/devices/pci0000:00/0000:00:05.0/driver", std::string("../../../bus/pci/drivers/") + name);
        host::LinuxHost h(tree.string());
        auto in = h.open_input("/etc/path_to_inst");
        ASSERT_TRUE(in);
        std::string text((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"/pci@0,0/pci1af4,1100@5\" 0 \"unknown\"\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(name), std::string::npos);
    }
}

// A tree whose block devices can be listed gives no message. When sys/block is a plain file, the
// answer names the path and the reason, so that the user does not just see an empty disk list.
TEST_F(HostileTree, UnreadableBlockDevicesAreSaid)
{
    EXPECT_EQ(host::LinuxHost::unreadable(tree.string()), std::nullopt);
    // The directory has contents, which put() could not remove, so it is cleared away beforehand.
    fs::remove_all(tree / "sys/block");
    put("sys/block", "");
    EXPECT_EQ(host::LinuxHost::unreadable(tree.string()), tree.string() + "/sys/block: Not a directory");
}

// Paths the user gives are taken from the working directory.
TEST_F(HostileTree, RelativePathsFromTheWorkingDirectory)
{
    fs::path here = base / "here";
    fs::create_directories(here);
    std::ofstream(here / "mylog") << "log line\n";
    // The working directory belongs to the whole process. It has to be restored before TearDown
    // removes the directory, and for the tests that follow, so nothing between the two changes may
    // return early. That is why the stream is tested with an if and the results are checked
    // afterwards.
    fs::path was = fs::current_path();
    fs::current_path(here);
    host::LinuxHost h(tree.string());
    auto in = h.open_input("mylog");
    std::string first;
    if (in)
        std::getline(*in, first);
    EXPECT_TRUE(h.access("mylog", R_OK));
    EXPECT_EQ(h.realpath("mylog"), (here / "mylog").string());
    auto out = h.create_output("x.prom");
    // The comma operator writes the line first and then takes the result of commit(), so written
    // is true only if the file could be opened and was also committed.
    bool written = out && (out->stream() << "x 1\n", out->commit());
    fs::current_path(was);
    EXPECT_EQ(first, "log line");
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::exists(here / "x.prom"));
}

// ---- SG_IO results

TEST(LinuxScsi, ResultsAsTheProgramSeesThem)
{
    struct Case {
        const char* what;
        // The fields are, in order, the result of the ioctl, its errno, the SCSI status, the host
        // status, the driver status, the length of the sense data and the residue.
        SgResult r;
        int rc;
        int err;
        short status;
        std::size_t resid;
        // The part of the 18-byte sense buffer that was not filled: 0 when 18 bytes of sense came,
        // 18 when none did.
        unsigned char rqresid;
    } cases[] = {
        {"good", {0, 0, 0, 0, 0, 0, 4}, 0, 0, 0, 4, 18},
        {"check condition with sense", {0, 0, 0x02, 0, 0x08, 18, 0}, -1, EIO, 2, 0, 0},
        {"busy", {0, 0, 0x08, 0, 0, 0, 0}, -1, EIO, 8, 0, 18},
        {"transport failed", {0, 0, 0, 0x01, 0, 0, 0}, -1, EIO, 0, 0, 18},
        {"timed out", {0, 0, 0, 0x03, 0, 0, 0}, -1, EIO, 0, 0, 18},
        {"never reached the disk", {-1, ENOTTY, 0, 0, 0, 0, 0}, -1, ENOTTY, 0, 36, 18},
        {"absurd residue", {0, 0, 0, 0, 0, 0, 1 << 20}, 0, 0, 0, 36, 18},
    };
    for (const auto& c : cases) {
        // A data buffer of 36 bytes bounds the residue. A command that never reached the disk
        // leaves 36, and a reported residue of 1 << 20 is cut to 36, so that a caller who
        // subtracts it from the length cannot go below zero.
        unsigned char data[36], sense[18];
        host::uscsi_cmd cmd;
        cmd.uscsi_bufaddr = data;
        cmd.uscsi_buflen = sizeof data;
        cmd.uscsi_rqbuf = sense;
        cmd.uscsi_rqlen = sizeof sense;
        errno = 0;
        EXPECT_EQ(map_sg_result(c.r, cmd, sizeof data), c.rc) << c.what;
        // On success errno carries no meaning, so it is compared for failures alone.
        if (c.rc != 0) {
            EXPECT_EQ(errno, c.err) << c.what;
        }
        EXPECT_EQ(cmd.uscsi_status, c.status) << c.what;
        EXPECT_EQ(cmd.uscsi_resid, c.resid) << c.what;
        EXPECT_EQ(cmd.uscsi_rqresid, c.rqresid) << c.what;
    }
}

// A time-out shows as host status 3 or as 6 in the low four bits of the driver status, so 0x26
// counts too. If the ioctl itself failed, the other fields are not looked at, even when its errno
// is ETIMEDOUT.
TEST(LinuxScsi, TimedOutInTheTransportOrTheDriver)
{
    EXPECT_TRUE(sg_timed_out({0, 0, 0, 0x03, 0, 0, 0}));
    EXPECT_TRUE(sg_timed_out({0, 0, 0, 0, 0x06, 0, 0}));
    EXPECT_TRUE(sg_timed_out({0, 0, 0x02, 0, 0x26, 0, 0}));  // a status beside it counts for nothing
    EXPECT_FALSE(sg_timed_out({0, 0, 0x02, 0, 0x08, 18, 0}));
    EXPECT_FALSE(sg_timed_out({-1, ETIMEDOUT, 0, 0x03, 0, 0, 0}));
    // Byte 0x02 as SCSI status would read as a check condition with sense to fetch. After a
    // time-out the status is given as 0 and the failure is told by -1 and EIO.
    host::uscsi_cmd cmd;
    errno = 0;
    EXPECT_EQ(map_sg_result({0, 0, 0x02, 0, 0x06, 0, 0}, cmd, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(cmd.uscsi_status, 0);
}

// Byte 2 of LOG SENSE holds the page control in its top two bits and the page below: 0x70 is
// control 1 with page 0x30, 0x4D is control 1 with page 0x0D. Only page 0x30 is translated to an
// ATA command. A length of 6 is refused because LOG SENSE has 10 bytes.
TEST(LinuxScsi, SmartPageTranslation)
{
    unsigned char log30[10] = {0x4D, 0, 0x70, 0, 0, 0, 0, 0x02, 0x00, 0};  // page control 1, page 0x30
    unsigned char log0d[10] = {0x4D, 0, 0x4D, 0, 0, 0, 0, 0x02, 0x00, 0};
    unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_TRUE(is_smart_log_sense(log30, sizeof log30));
    EXPECT_FALSE(is_smart_log_sense(log0d, sizeof log0d));
    EXPECT_FALSE(is_smart_log_sense(inquiry, sizeof inquiry));
    EXPECT_FALSE(is_smart_log_sense(log30, 6));
    auto cdb = smart_read_data_cdb();
    // An ATA pass-through command of 16 bytes that asks for one sector: 0xB0 is the SMART command,
    // 0xD0 its read data function, and 0x4F and 0xC2 the signature ATA requires with it.
    const unsigned char want[16] = {0x85, 0x08, 0x0E, 0, 0xD0, 0, 0x01, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
    EXPECT_EQ(std::memcmp(cdb.data(), want, 16), 0);
    // The transfer is the smallest of the allocation length in bytes 7 and 8, the buffer and the
    // 512 bytes of a SMART sector. With 0xFF00 allowed and a buffer of 4096, 512 is left.
    EXPECT_EQ(smart_transfer(log30, sizeof log30, 512), 512u);
    EXPECT_EQ(smart_transfer(log30, sizeof log30, 100), 100u);
    log30[7] = 0x01;
    log30[8] = 0x00;  // allocation length 256
    EXPECT_EQ(smart_transfer(log30, sizeof log30, 512), 256u);
    log30[7] = 0xFF;
    EXPECT_EQ(smart_transfer(log30, sizeof log30, 4096), 512u);
}

// ---- the GPT decoder

struct DiskImage {
    // The whole disk lies in memory, so a test can damage single bytes before the decoder reads
    // it.
    std::vector<unsigned char> bytes;
    unsigned sector = 512;
    bool fail = false;
    DiskReader reader()
    {
        // The function keeps a pointer to this image, so the image must outlive the reader made
        // from it.
        return [this](std::uint64_t offset, std::size_t length, unsigned char* out) {
            // The offset is compared first, so that the subtraction cannot wrap around. Adding
            // offset and length instead could overflow for the huge block numbers that some
            // headers below contain.
            if (fail || offset > bytes.size() || length > bytes.size() - offset)
                return false;
            std::memcpy(out, bytes.data() + offset, length);
            return true;
        };
    }
};

// GPT fields and the adapter's records are little-endian. Writing byte by byte also works at
// offsets that are not aligned.
void put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v)
{
    put32(p, std::uint32_t(v));
    put32(p + 4, std::uint32_t(v >> 32));
}

// A disk of `blocks` blocks with a GPT of `count` entries; `parts` are the
// used entries (index, first, last).
DiskImage gpt_disk(std::uint64_t blocks, unsigned sector, std::uint32_t count,
                   std::vector<std::array<std::uint64_t, 3>> parts, bool backup_only = false)
{
    DiskImage d;
    d.sector = sector;
    d.bytes.assign(blocks * sector, 0);
    // Rounded up to whole blocks: 128 entries of 128 bytes take 32 blocks of 512 bytes, or 4
    // blocks of 4096.
    std::uint64_t entry_blocks = (count * 128ull + sector - 1) / sector;
    // The order inside matters. The entries come first, because the header holds their checksum;
    // the header's own checksum comes last, computed while its field at byte 16 is still zero, as
    // GPT demands.
    auto write = [&](std::uint64_t header_lba, std::uint64_t entries_lba) {
        unsigned char* e = &d.bytes[entries_lba * sector];
        for (const auto& p : parts) {
            unsigned char* entry = e + p[0] * 128;
            entry[0] = 0xAF;  // any type GUID that is not zero
            put64(entry + 32, p[1]);
            put64(entry + 40, p[2]);
        }
        unsigned char* h = &d.bytes[header_lba * sector];
        std::memcpy(h, "EFI PART", 8);
        put32(h + 8, 0x00010000);
        put32(h + 12, 92);
        put64(h + 24, header_lba);
        put64(h + 72, entries_lba);
        put32(h + 80, count);
        put32(h + 84, 128);
        put32(h + 88, crc32(e, count * 128));
        put32(h + 16, crc32(h, 92));
    };
    if (!backup_only)
        write(1, 2);
    // The backup header is the last block, with its entries right before it. With 2048 blocks of
    // 512 bytes that is block 2047 and entries from 2047 - 32 = 2015.
    write(blocks - 1, blocks - 1 - entry_blocks);
    return d;
}

// The last block belongs to the partition, so the sizes are 1033 - 34 + 1 = 1000 and 2014 - 1034 +
// 1 = 981. Entry 1 must stay in the array, since the index of a partition is its number.
TEST(LinuxGpt, ALabelDecoded)
{
    DiskImage d = gpt_disk(2048, 512, 128, {{0, 34, 1033}, {2, 1034, 2014}});
    std::unique_ptr<host::dk_gpt> label;
    ASSERT_EQ(decode_gpt(d.reader(), d.bytes.size(), 512, label), 0);
    ASSERT_TRUE(label);
    // Up to the last used entry; an unused one between counts as size 0.
    ASSERT_EQ(label->efi_nparts, 3u);
    EXPECT_EQ(label->efi_parts[0].p_size, 1000u);
    EXPECT_EQ(label->efi_parts[1].p_size, 0u);
    EXPECT_EQ(label->efi_parts[2].p_size, 981u);
}

// 105 - 6 + 1 = 100 blocks of 4096 bytes are 800 blocks of 512. The caller gets one unit, whatever
// the sector size of the disk.
TEST(LinuxGpt, LargeSectorsGiveSizesIn512ByteBlocks)
{
    DiskImage d = gpt_disk(256, 4096, 128, {{0, 6, 105}});
    std::unique_ptr<host::dk_gpt> label;
    ASSERT_EQ(decode_gpt(d.reader(), d.bytes.size(), 4096, label), 0);
    ASSERT_EQ(label->efi_nparts, 1u);
    EXPECT_EQ(label->efi_parts[0].p_size, 800u);
}

// Block 1 is left zero, so there is no primary header at all and the label has to come from the
// last block.
TEST(LinuxGpt, TheBackupStandsInForABrokenPrimary)
{
    DiskImage d = gpt_disk(2048, 512, 128, {{0, 34, 1033}}, true);
    std::unique_ptr<host::dk_gpt> label;
    ASSERT_EQ(decode_gpt(d.reader(), d.bytes.size(), 512, label), 0);
    EXPECT_EQ(label->efi_parts[0].p_size, 1000u);
}

TEST(LinuxGpt, BrokenOrAbsurdHeadersAreNoLabel)
{
    struct Case {
        const char* what;
        // A byte offset in the header: 12 is its size, 16 its checksum, 24 its own block, 72 the
        // first block of the entries, 80 their count and 84 the size of one.
        std::size_t offset;  // into the primary header (and the backup)
        std::uint32_t value;
    } cases[] = {
        {"header checksum", 16, 0x12345678},
        {"header size too small", 12, 91},
        {"header size beyond the block", 12, 513},
        {"huge entry count", 80, 0xFFFFFFFF},
        {"entry size too small", 84, 64},
        {"entry size not a multiple of 8", 84, 132},
        {"entries beyond the disk", 72, 0xFFFFFFF0},
        {"my own block wrong", 24, 7},
    };
    for (const auto& c : cases) {
        DiskImage d = gpt_disk(2048, 512, 128, {{0, 34, 1033}});
        // Both headers get the same damage. With just the first one changed, the decoder would
        // take the backup and return a label.
        for (std::uint64_t lba : {std::uint64_t(1), std::uint64_t(2047)}) {
            unsigned char* h = &d.bytes[lba * 512];
            put32(h + c.offset, c.value);
            // Without a fresh checksum, each of these headers would already fail on that, and the
            // check of the field itself would not be reached.
            if (c.offset != 16) {  // a consistent checksum: only the field is wrong
                put32(h + 16, 0);
                // Follows the header's own size field but stays between 92 and 512, so that the
                // checksum is not taken over bytes outside the block when the size is the damaged
                // field. Size 513 is summed over 512 bytes.
                std::uint32_t size = std::min<std::uint32_t>(std::max<std::uint32_t>(
                    h[12] | h[13] << 8 | h[14] << 16 | std::uint32_t(h[15]) << 24, 92), 512);
                put32(h + 16, crc32(h, size));
            }
        }
        std::unique_ptr<host::dk_gpt> label;
        // -4 means that there is no usable label. The pointer has to stay empty as well, so a
        // caller cannot pick up a half-decoded one.
        EXPECT_EQ(decode_gpt(d.reader(), d.bytes.size(), 512, label), -4) << c.what;
        EXPECT_FALSE(label) << c.what;
    }
}

TEST(LinuxGpt, EntriesWithAWrongChecksumAreNoLabel)
{
    DiskImage d = gpt_disk(2048, 512, 128, {{0, 34, 1033}});
    // Byte 40 of the first entry lies in its last-block field. Both headers stay consistent in
    // themselves, so it is the checksum over the entries that has to catch the change.
    d.bytes[2 * 512 + 40] ^= 1;                  // primary entries
    d.bytes[(2047 - 32) * 512 + 40] ^= 1;        // backup entries
    std::unique_ptr<host::dk_gpt> label;
    EXPECT_EQ(decode_gpt(d.reader(), d.bytes.size(), 512, label), -4);
}

// A bad entry does not spoil the label: the others may still be of use. Block 999999 lies beyond
// the 2048 of the disk, and an entry from 40 to 30 would give a negative size, a huge number when
// unsigned. Both count as empty.
TEST(LinuxGpt, AnEntryBeyondTheDiskHasSizeZero)
{
    DiskImage d = gpt_disk(2048, 512, 128, {{0, 34, 999999}, {1, 40, 30}});
    std::unique_ptr<host::dk_gpt> label;
    ASSERT_EQ(decode_gpt(d.reader(), d.bytes.size(), 512, label), 0);
    EXPECT_EQ(label->efi_parts[0].p_size, 0u);
    EXPECT_EQ(label->efi_parts[1].p_size, 0u);
}

// A disk without a header, one of just two blocks and a sector size of 100 are all answered with
// -4, no label. A read that fails gives -3, so that a broken disk is not taken for an unlabelled
// one.
TEST(LinuxGpt, NoLabelTinyDisksAndReadErrors)
{
    DiskImage blank;
    blank.bytes.assign(2048 * 512, 0);
    std::unique_ptr<host::dk_gpt> label;
    EXPECT_EQ(decode_gpt(blank.reader(), blank.bytes.size(), 512, label), -4);
    DiskImage tiny;
    tiny.bytes.assign(1024, 0);
    EXPECT_EQ(decode_gpt(tiny.reader(), tiny.bytes.size(), 512, label), -4);
    EXPECT_EQ(decode_gpt(blank.reader(), blank.bytes.size(), 100, label), -4);
    blank.fail = true;
    EXPECT_EQ(decode_gpt(blank.reader(), blank.bytes.size(), 512, label), -3);
}

// Cylinders are rounded down: 16777216 / (255 * 63) gives 1044. The count has to stay within 16
// bits, so large disks get more heads instead. 1953525168 sectors would need 121601 cylinders with
// 255 heads, but 65418 with 474. Zero sectors give zero cylinders.
TEST(LinuxGeometry, CylindersFitAndCoverTheDisk)
{
    struct Case {
        std::uint64_t sectors;
        unsigned ncyl, nhead, nsect;
    } cases[] = {
        {131072, 64, 64, 32},                   // 64 MiB: whole cylinders of 1 MiB
        {16777216, 1044, 255, 63},              // 8 GiB
        {976773168, 60801, 255, 63},            // 500 GB
        {1953525168, 65418, 474, 63},           // 1 TB: more heads, so the cylinders fit
        {7814037168, 65521, 1893, 63},          // 4 TB
        {0, 0, 64, 32},
    };
    for (const auto& c : cases) {
        host::dk_geom g = geometry_for(c.sectors);
        EXPECT_EQ(g.dkg_ncyl, c.ncyl) << c.sectors;
        EXPECT_EQ(g.dkg_nhead, c.nhead) << c.sectors;
        EXPECT_EQ(g.dkg_nsect, c.nsect) << c.sectors;
    }
    // The check value of CRC-32 for the digits 1 to 9. The labels above are made with the same
    // crc32() that decodes them, so a mistake in it would cancel out there and shows here alone.
    EXPECT_EQ(crc32(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}

// ---- the Fusion-MPT control device records

std::uint32_t get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint64_t get64(const unsigned char* p) { return get32(p) | std::uint64_t(get32(p + 4)) << 32; }

// Builds the 52-byte record the program hands to the adapter's pass-through request: three 64-bit
// pointers, then the sizes and the direction, with the remaining bytes zero. Direction 1 is data
// in, 2 is data out and 0 is no data.
std::array<unsigned char, 52> pass_record(const void* request, std::uint32_t request_size, void* reply,
                                          std::uint32_t reply_size, void* data, std::uint32_t data_size,
                                          std::uint32_t direction)
{
    std::array<unsigned char, 52> r{};
    put64(&r[0], reinterpret_cast<std::uintptr_t>(request));
    put64(&r[8], reinterpret_cast<std::uintptr_t>(reply));
    put64(&r[16], reinterpret_cast<std::uintptr_t>(data));
    put32(&r[24], request_size);
    put32(&r[28], reply_size);
    put32(&r[32], data_size);
    put32(&r[36], direction);
    return r;
}

// The program has one reply buffer of 68 bytes, while the Linux driver wants the reply and the
// sense data apart. The buffer is therefore split: 36 bytes for the reply and the 32 behind them
// for the sense.
TEST(LinuxMptctl, ScsiIoPackedWithItsSenseAfterTheReply)
{
    unsigned char request[48] = {};
    request[0] = 5;      // target
    request[3] = 0x00;   // SCSI IO
    request[24] = 0x12;  // INQUIRY
    unsigned char reply[68] = {}, data[36] = {};
    PassThrough p = decode_pass_through(pass_record(request, 48, reply, 68, data, 36, 1));
    EXPECT_EQ(p.request_size, 48u);
    EXPECT_EQ(p.direction, 1u);
    int error = 0;
    // The first argument is the number of the adapter. The request goes unchanged behind the fixed
    // head, so the size is MPT_COMMAND_HEAD + 48.
    auto packed = pack_mpt_command(3, p, request, error);
    ASSERT_TRUE(packed);
    const unsigned char* m = packed->data();
    ASSERT_EQ(packed->size(), MPT_COMMAND_HEAD + 48);
    EXPECT_EQ(get32(m + 0), 3u);   // IOC number
    EXPECT_EQ(get32(m + 4), 0u);   // port
    EXPECT_EQ(get32(m + 12), 0u);  // time-out: the driver's
    EXPECT_EQ(get64(m + 16), reinterpret_cast<std::uintptr_t>(reply));
    EXPECT_EQ(get64(m + 24), reinterpret_cast<std::uintptr_t>(data));
    EXPECT_EQ(get64(m + 32), 0u);  // no data out
    EXPECT_EQ(get64(m + 40), reinterpret_cast<std::uintptr_t>(reply + 36));
    EXPECT_EQ(get32(m + 48), 36u);  // reply bytes
    EXPECT_EQ(get32(m + 52), 36u);  // data in
    EXPECT_EQ(get32(m + 56), 0u);
    EXPECT_EQ(get32(m + 60), 32u);  // sense bytes
    // Counted in 32-bit words, not bytes: 48 / 4 = 12. It points just past the request.
    EXPECT_EQ(get32(m + 64), 12u);  // the scatter/gather element after 48 bytes
    EXPECT_EQ(std::memcmp(m + MPT_COMMAND_HEAD, request, 48), 0);
    // Linux ioctl codes carry the size of their record in bits 16 to 29, here 0x48 = 72 and 0x5C =
    // 92 bytes. A change in the layout of a record therefore changes its code too.
    EXPECT_EQ(mpt_command_code(), 0xC0486D14ul);
    EXPECT_EQ(ioc_info_code(), 0xC05C6D11ul);
}

// A request that is no SCSI IO has no sense data: the reply gets its full 80 bytes and the sense
// pointer is 0. The element's place follows the message size, 12 / 4 = 3 here and 28 / 4 = 7 for
// the config request.
TEST(LinuxMptctl, ConfigAndFactsPacked)
{
    unsigned char facts[12] = {0, 0, 0, 0x03};
    unsigned char reply[80] = {};
    int error = 0;
    auto packed = pack_mpt_command(0, decode_pass_through(pass_record(facts, 12, reply, 80, nullptr, 0, 0)), facts, error);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), MPT_COMMAND_HEAD + 12);
    EXPECT_EQ(get32(packed->data() + 48), 80u);
    EXPECT_EQ(get32(packed->data() + 64), 3u);
    EXPECT_EQ(get64(packed->data() + 40), 0u);
    auto config = sas_device_request(1, 7, nullptr);
    unsigned char page[64] = {};
    packed = pack_mpt_command(0, decode_pass_through(pass_record(config.data(), 28, reply, 24, page, 64, 1)),
                              config.data(), error);
    ASSERT_TRUE(packed);
    EXPECT_EQ(get32(packed->data() + 52), 64u);
    EXPECT_EQ(get32(packed->data() + 64), 7u);
    // The first argument stands in the top four bits and the second in the low ones: 1 << 28 | 7.
    EXPECT_EQ(get32(config.data() + 24), 0x10000007u);
    EXPECT_EQ(config[6], 0x12);
    EXPECT_EQ(config[23], 0x0F);
}

// The check sits in the packing step, so a refused message yields no record that could be sent.
// Writes and unlisted functions give EPERM. A message of 6 bytes is malformed and gives EINVAL,
// although its function 0x03 is one that passes above.
TEST(LinuxMptctl, RequestsThatCouldWriteNeverReachTheDriver)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> message;
        std::uint32_t direction;
        int error;
    } cases[] = {
        {"data out", std::vector<unsigned char>(48, 0), 2, EPERM},
        {"config write current", {2, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, EPERM},
        {"config write non-volatile", {4, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, EPERM},
        {"firmware download", {0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0}, 0, EPERM},
        {"task management", {0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, EPERM},
        {"not whole words", {0, 0, 0, 0x03, 0, 0}, 0, EINVAL},
    };
    for (const auto& c : cases) {
        unsigned char reply[68] = {}, data[64] = {};
        // A data size is given only together with a direction, so that the refusal comes from the
        // function or action and not from a size without a use.
        auto record = pass_record(c.message.data(), std::uint32_t(c.message.size()), reply, 68, data,
                                  c.direction ? 64 : 0, c.direction);
        int error = 0;
        EXPECT_FALSE(pack_mpt_command(0, decode_pass_through(record), c.message.data(), error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // SCSI IO: only commands that read; SATA pass-through: only reading ATA commands.
    std::vector<unsigned char> scsi(48, 0);
    // The record says that no data moves, and the command is refused all the same: the opcode
    // decides, not what the caller claims about the direction.
    scsi[24] = 0x2A;  // WRITE (10)
    unsigned char reply[68] = {};
    int error = 0;
    EXPECT_FALSE(pack_mpt_command(0, decode_pass_through(pass_record(scsi.data(), 48, reply, 68, nullptr, 0, 0)),
                                  scsi.data(), error));
    std::vector<unsigned char> sata(48, 0);
    sata[3] = 0x1C;
    // The ATA command starts at byte 28 of the message with 0x27, the mark of a register block
    // from host to device. Byte 30 is the command, here SMART, and byte 31 its function.
    sata[28] = 0x27;
    sata[30] = 0xB0;
    sata[31] = 0xD0;  // SMART READ DATA
    unsigned char smart[512];
    EXPECT_TRUE(pack_mpt_command(0, decode_pass_through(pass_record(sata.data(), 48, reply, 48, smart, 512, 1)),
                                 sata.data(), error));
    // One byte differs from the accepted request, and the direction still says data in. SMART both
    // reads and writes, so the function has to be checked besides the command.
    sata[31] = 0xD6;  // SMART WRITE LOG
    EXPECT_FALSE(pack_mpt_command(0, decode_pass_through(pass_record(sata.data(), 48, reply, 48, smart, 512, 1)),
                                  sata.data(), error));
}

// The adapter writes no reply frame for a SCSI IO that went well, but the program expects one. It
// is made from the request: target and function are copied, the length byte is 9 words for 36
// bytes, the status is 0 and the count at byte 20 is the whole data size.
TEST(LinuxMptctl, AGoodScsiIoWithoutReplyGetsTheHostsReply)
{
    unsigned char request[48] = {};
    request[0] = 4;
    request[1] = 0;
    unsigned char reply[68] = {}, data[36];
    PassThrough p = decode_pass_through(pass_record(request, 48, reply, 68, data, 36, 1));
    complete_reply(p, request, reply);
    EXPECT_EQ(reply[0], 4);
    EXPECT_EQ(reply[2], 9);
    EXPECT_EQ(reply[3], 0x00);
    EXPECT_EQ(reply[12], 0);
    EXPECT_EQ(reply[14] | reply[15] << 8, 0);
    EXPECT_EQ(get32(reply + 20), 36u);
    // A reply the driver wrote stays as it is.
    unsigned char written[68] = {};
    // A reply with its length and a status of 0x43 set is the driver's own. Filling it in would
    // turn a failure into a success, so the count stays 0 as well.
    written[2] = 9;
    written[14] = 0x43;
    complete_reply(p, request, written);
    EXPECT_EQ(written[14], 0x43);
    EXPECT_EQ(get32(written + 20), 0u);
}

TEST(LinuxMptctl, IocInformation)
{
    auto info = pack_ioc_info(5);
    EXPECT_EQ(get32(&info[0]), 5u);
    EXPECT_EQ(get32(&info[8]), IOC_INFO_SIZE);
    // The device takes the low five bits and the function the three above them, so 4 | 1 << 5 is
    // device 4, function 1. This address is what ties an adapter number to a controller found in
    // sysfs.
    info[84] = 0x04 | 1 << 5;  // device 4, function 1
    info[85] = 0x12;           // bus 0x12
    info[88] = 1;              // domain 1
    EXPECT_EQ(ioc_info_address(info), (PciAddress{1, 0x12, 4, 1}));
    unsigned char page[36] = {};
    // The SAS address is read from byte 12 and the target from byte 26. A page of 30 bytes is
    // refused although both fields lie within it, because the page is not complete.
    put64(page + 12, 0x5000c50000000305ull);
    page[26] = 5;
    EXPECT_EQ(sas_device_page(page, 36), (std::pair<std::uint64_t, unsigned>{0x5000c50000000305ull, 5}));
    EXPECT_FALSE(sas_device_page(page, 30));
}

// ---- host commands

TEST(LinuxCommands, ModuleList)
{
    // Sizes are shown in hex, so 53248 becomes d000, and addresses lose their 0x. The module
    // mptsas is listed as mpt with the Linux name in brackets; a module without another name has
    // empty brackets. The empty line takes no number.
    EXPECT_EQ(modinfo_text("mptsas 53248 0 - Live 0xffffffffc03ae000\nsd_mod 65536 0 - Live 0xffffffffc02e9000\n\n"),
              " Id Loadaddr   Size Info Rev Module Name\n"
              "  1 ffffffffc03ae000   d000    -   1  mpt (mptsas)\n"
              "  2 ffffffffc02e9000  10000    -   1  sd_mod ()\n");
}

// The levels stay: the log scan tells the kernel's warnings by them.
TEST(LinuxCommands, KernelLogLevelsKept)
{
    // Text that looks like a broken level is kept too, and a last line without a line feed gets
    // one. An empty log stays empty and does not become one blank line.
    EXPECT_EQ(log_lines("<6>[    1.0] sd 2:0:0:0: [sdc] Attached\n<4>warn\nplain\n<bad"),
              "<6>[    1.0] sd 2:0:0:0: [sdc] Attached\n<4>warn\nplain\n<bad\n");
    EXPECT_EQ(log_lines(""), "");
}

TEST(LinuxCommands, BiosDisksFromFirmwareSignatures)
{
    // This directory stands in for sysfs itself, so the paths below start at firmware and not at
    // sys.
    std::string dir = (fs::temp_directory_path() / "linux_edd.XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel) << text;
    };
    // The firmware numbers its disks and gives the signature of each boot sector; the disks passed
    // in carry the signatures found on them. A BIOS disk is named when exactly one disk has its
    // signature. 0xabcd belongs to one disk, so 0x80 gets that path.
    write("firmware/edd/int13_dev80/mbr_signature", "0x0000abcd\n");
    write("firmware/edd/int13_dev81/mbr_signature", "0x00001111\n");  // two disks share it: not named
    write("firmware/edd/int13_dev82/mbr_signature", "0x00000000\n");  // none
    SysfsReader sys(dir);
    auto text = biosdev_text(sys, {{"/pci@0,0/pci1000,8000@4/sd@0,0", 0x1111},
                                   {"/pci@0,0/pci1af4,1100@5/disk@0,0", 0xabcd},
                                   {"/pci@0,0/pci1af4,1100@5/disk@1,0", 0x1111}});
    fs::remove_all(dir);
    EXPECT_EQ(text, "0x80     /pci@0,0/pci1af4,1100@5/disk@0,0\n");
    // Without the firmware's directory there is no value at all, as opposed to an empty list, so
    // the host can say that the command does not exist.
    EXPECT_FALSE(biosdev_text(SysfsReader(FIXTURE + "/sys"), {}));
}

}  // namespace
