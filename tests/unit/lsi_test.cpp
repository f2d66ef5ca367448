// Adapter port discovery, device names behind the ports, SATA SMART pages and
// the lookups, on a fake host whose control nodes run the adapter emulation.
#include <gtest/gtest.h>

#include "adapter_models.h"
#include "fake_host.h"
#include "lsi.h"
#include "lsi/discovery.h"
#include "test_tables.h"
#include "run.h"

using namespace mpt;

namespace {

// Tests use this path twice, once to register the adapter and again inside link targets. Both must
// hold the same text, because a link names a port's disk only when its target runs through the
// port's path.
constexpr const char* SAS_PATH = "/pci@0,0/pci10de,5d@e/pci1000,3150@0";

// Fixture for whole runs of lsi(). A test first adds ports, links and files to the fake host, then
// calls run(), and afterwards reads the globals that lsi() filled, such as ports() and lsi_here.
// Flags must be set before run(), since the output depends on them.
struct Adapters {
    ScopedFakeHost h;
    Adapters()
    {
        // The results of lsi() live in globals that outlast the fixture, so a new run is begun
        // here and again in the destructor.
        begin_run();
        // This makes the device snapshot present but empty, which port() needs before it can
        // append. Resetting it instead stands for a host without a snapshot.
        h->snapshot.emplace();
        h->commands["/usr/sbin/modinfo"] = "103 fffffffff 1d3c0 176   1  mpt (MPT HBA Driver v1.72)\n";
    }
    ~Adapters() { begin_run(); }
    // Registers one port in two places that must agree: the snapshot, where discovery finds driver
    // and instance, and the control node under /devices, where the emulated adapter answers.
    // Driver "mpt" with instance 4 is later listed as mpt4.
    void port(const std::string& driver, int instance, const std::string& path, const std::string& model)
    {
        h->snapshot->push_back({driver, instance, path, {"devctl"}});
        h->adapters["/devices" + path + ":devctl"] = model;
    }
    // The target is stored under dir and name joined as they stand, so dir has to end in a slash.
    void link(const std::string& dir, const std::string& name, const std::string& target)
    {
        h->dirs[dir].push_back(name);
        h->targets[dir + name] = target;
    }
    // Runs lsi(); the captured standard output, and the stop status or -1.
    std::string run(int& status)
    {
        testing::internal::CaptureStdout();
        // -1 survives when lsi() returns normally. The listing flags end the run with a run_stop,
        // so a test can tell the two apart by status.
        status = -1;
        try {
            lsi();
        } catch (const run_stop& s) {
            status = s.status;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::string run()
    {
        int status;
        return run(status);
    }
};

// With the defaults this model is listed as SAS1068E B3, MPT 105, firmware 01170000. Text appended
// to the result adds to the model or changes it, and many tests build their special cases that
// way.
std::string sas_port(int device = 0x0058, int revision = 8, models::Facts f = {})
{
    return models::facts(f) + models::ioc_page0(device, revision);
}

// Expected listing row, compared byte for byte. The name is padded to 16 and the chip to 12, so
// "SAS1068E B3" with its 11 characters gets one blank before the fixed gap.
std::string adapter_line(int n, const char* name, const char* chip, const char* mpt, const char* fw, const char* ioc)
{
    char line[200];
    std::snprintf(line, sizeof line, "%2d.  %-16s  LSI Logic %-12s    %s      %s     %s\n", n, name, chip, mpt, fw, ioc);
    return line;
}

const std::string HEADING = "\n     HBA Port Name     Chip Vendor/Type/Rev    MPT Rev Firmware Rev  IOC\n";

TEST(Discovery, PortsInByteOrderOfTheirNames)
{
    // Names sort as strings, not by instance number. The first case would come out the same either
    // way; the second tells them apart, since "mpt10" sorts before "mpt2" because '1' is less than
    // '2'.
    struct {
        std::vector<int> instances;
        std::vector<const char*> order;
    } cases[] = {{{10, 0, 1}, {"mpt0", "mpt1", "mpt10"}}, {{2, 10}, {"mpt10", "mpt2"}}};
    for (const auto& c : cases) {
        Adapters a;
        for (int i : c.instances)
            a.port("mpt", i, "/pci@" + std::to_string(i) + ",0", sas_port());
        Global o(Oflag, 1);
        int status;
        std::string out = a.run(status);
        std::string want = HEADING;
        int n = 1;
        for (const char* name : c.order)
            want += adapter_line(n++, name, "SAS1068E B3", "105", "01170000", "0");
        EXPECT_EQ(out, want);
        EXPECT_EQ(status, 0);
    }
}

TEST(Discovery, MorePortsThanTheTableKeepTheFirstInOrder)
{
    Adapters a;
    for (int i = 0; i < 12; ++i)
        a.port("mpt", i, "/pci@" + std::to_string(i) + ",0", sas_port());
    Global o(Oflag, 1);
    std::string want = HEADING;
    int n = 1;
    // Twelve ports are sorted first and cut to ten afterwards, so mpt8 and mpt9 drop out. Cutting
    // in order of registration would have lost mpt10 and mpt11 instead.
    for (const char* name : {"mpt0", "mpt1", "mpt10", "mpt11", "mpt2", "mpt3", "mpt4", "mpt5", "mpt6", "mpt7"})
        want += adapter_line(n++, name, "SAS1068E B3", "105", "01170000", "0");
    EXPECT_EQ(a.run(), want);
    EXPECT_EQ(ports().total_lsi_hba, MAX_HBAS);
}

TEST(Discovery, NotOperationalPortReportedTwice)
{
    Adapters a;
    a.port("mpt", 0, "/pci@0,0", sas_port());
    // The added register line gives this port a doorbell value that discovery does not accept as
    // operational.
    a.port("mpt", 1, "/pci@1,0", sas_port() + "register 0 10000000\n");
    a.port("mpt", 2, "/pci@2,0", sas_port());
    Global v(verbose, 1);
    std::string out = a.run();
    // The two kinds of line count differently. The maxTarget lines use the table index from 0,
    // while the line with the name counts from 1, so mpt1 at index 1 and the targets of mpt2 at
    // index 2 both show " 2.".
    EXPECT_EQ(out, "\nmpt1 is not in Operational state!  Doorbell is 10000000\n"
                   " 0.  maxTarget = 8\n"
                   " 2.  mpt1            \n"
                   " 2.  maxTarget = 8\n");
    EXPECT_EQ(lsi_here, 1);
    // The port that is not operational still takes a table slot, but it is not scanned and its
    // disk map stays empty. A scanned port has 8 device entries plus an end marker, which makes 9.
    EXPECT_EQ(ports().total_lsi_hba, 3);
    EXPECT_TRUE(ports().lsi_hba[1].lsi_disk_map.empty());
    EXPECT_EQ(ports().lsi_hba[2].lsi_disk_map.size(), 9u);
}

TEST(Discovery, DroppedPortsAndFallbackToPathToInst)
{
    Adapters a;
    a.port("mpt", 0, "/pci@0,0", models::ioc_page0(0x0058, 8));  // no facts
    // The second page 0 differs from the first by its last argument, 0x1001, and that is enough to
    // have the port dropped.
    a.port("mpt", 1, "/pci@1,0", sas_port() + models::ioc_page0(0x0058, 8, 0x1001));
    a.port("mpt", 2, "/pci@2,0", "register 0 20000000\nthis is no model\n");
    // The model itself is good; the port is passed over for its driver name.
    a.port("sd", 3, "/pci@3,0", sas_port());
    // None of the snapshot's ports is usable, so discovery turns to this file. The leading /node@1
    // has to be stripped to reach the adapter registered under /devices/pci@7,0. The lsimpt line
    // is ignored although an adapter answers at its path, because the driver name must be exactly
    // mpt.
    a.h->files["/etc/path_to_inst"] = "\"/node@1/pci@7,0\" 4 \"mpt\"\n\"/pci@8,0\" 0 \"lsimpt\"\n";
    a.h->adapters["/devices/pci@7,0:devctl"] = sas_port();
    a.h->adapters["/devices/pci@8,0:devctl"] = sas_port();
    Global o(Oflag, 1);
    EXPECT_EQ(a.run(), HEADING + adapter_line(1, "mpt4", "SAS1068E B3", "105", "01170000", "0"));

    Adapters none;
    // With neither a snapshot nor a path_to_inst file, the message goes to standard output and the
    // system's reason to standard error, hence the separate capture.
    none.h->snapshot.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(none.run(), "Couldn't open /etc/path_to_inst!\n");  // no port: -O prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error is: No such file or directory\n");
}

TEST(Discovery, HostNumberFromCfgLinks)
{
    Adapters a;
    a.port("mpt", 0, SAS_PATH, sas_port());
    a.link("/dev/cfg/", "c2", "../../devices/pci@0,0/other:devctl");
    // Both c3 and c4 lead to the adapter's node; the first match is the one reported. c2 leads
    // elsewhere and must be passed over.
    a.link("/dev/cfg/", "c3", std::string("../../devices") + SAS_PATH + ":devctl");
    a.link("/dev/cfg/", "c4", std::string("../../devices") + SAS_PATH + ":devctl");
    Global v(verbose, 1);
    EXPECT_EQ(a.run(), " 0.  maxTarget = 8\nmpt0 is /dev/cfg/c3\n\n");
}

TEST(Identification, ChipNames)
{
    // A known revision gives a name such as B3, and for the SAS1064E it also ends the sequence
    // code: 0x106EB3. An unknown revision is shown as two hex digits and the code ends in FF.
    // Device 0x0626 changes from FC929X to FC929XL between revisions 0x7F and 0x80. An unknown
    // device gets its hex number as its name, no bus type, and still a result of 1.
    struct {
        u16 device;
        u8 revision;
        const char* rev_name;
        const char* name;
        const char* bus;
        u32 seq;
    } cases[] = {
        {0x0056, 8, "SAS1064E B3", "SAS1064E", "PCI-E", 0x106EB3},
        {0x0056, 0x20, "SAS1064E 20", "SAS1064E", "PCI-E", 0x106EFF},
        {0x0058, 0x10, "SAS1068E 10", "SAS1068E", "PCI-E", 0x106EFF},
        {0x0030, 0xC1, "53C1020A A1", "53C1020A", "PCI-X", 0},
        {0x0626, 0x7F, "FC929X A0", "FC929X", "PCI-X", 0},
        {0x0626, 0x80, "FC929XL A1", "FC929XL", "PCI-X", 0},
        {0x005A, 3, "SAS1066E 03", "SAS1066E", "PCI-E", 0},
        {0x0062, 9, "SAS1078 09", "SAS1078", "PCI-E", 0x1078FF},
        {0x0072, 2, "0072 02", "0072", nullptr, 0},
    };
    for (const auto& c : cases) {
        MPT_PORT p;
        p.deviceId = c.device;
        p.revisionId = c.revision;
        EXPECT_EQ(getChipName(p), 1);
        EXPECT_EQ(p.chipNameRev, c.rev_name);
        EXPECT_EQ(p.chipName, c.name);
        // pciType is null for an unknown device, and a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(p.pciType ? std::string(p.pciType) : "none", c.bus ? c.bus : "none");
        EXPECT_EQ(p.seqCodeVersion, c.seq) << c.rev_name;
    }
}

// Skips discovery and runs getPortInfo() directly on a port built by hand. The model text must
// parse, because the parsed result is dereferenced at once.
MPT_PORT identified(const std::string& model, int& result)
{
    MPT_PORT p;
    p.portName = "mpt0";
    host::ModelFault fault;
    p.fileHandle = std::make_unique<host::EmulatedAdapter>(*host::parse_adapter_model(model, fault));
    result = getPortInfo(p);
    return p;
}

TEST(Identification, FactsAndLimits)
{
    models::Facts f;
    // Zeros stand for limits the adapter leaves open: the port's own 128 then sets the target
    // count, and the bus count becomes 1.
    f.maxDevices = 0;
    f.portMaxDevices = 128;
    f.maxBuses = 0;
    f.version = 0x0101;
    f.fw16 = 0x0123;
    int r;
    MPT_PORT p = identified(sas_port(0x0059, 1, f), r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(p.maxTargets, 128);
    EXPECT_EQ(p.maxBuses, 1);
    EXPECT_EQ(p.maxLuns, 256);
    // At version 0x0101 the firmware version comes from the 16-bit field. The next model, at
    // 0x0102, yields the 32-bit 0x01170000 instead.
    EXPECT_EQ(p.fwVersion, 0x0123);
    // The odd id 0x0059 is folded onto 0x0058 for the chip lookup, and the raw id is kept beside
    // it. This does not hold for every odd id, as 0x0621 below stays as it is.
    EXPECT_EQ(p.deviceId, 0x0058);
    EXPECT_EQ(p.deviceIdRaw, 0x0059);
    EXPECT_EQ(p.chipNameRev, "SAS1068E B0");
    EXPECT_EQ(p.numPhys, 8);  // no SAS IO Unit page: by chip

    f = {};
    f.version = 0x0102;
    f.product = 0x0621;
    f.maxDevices = 200;
    f.portMaxDevices = 300;
    auto unit = models::page(0x10, 0, 32);
    // Byte 12 of the page is the phy count. It shows up as numPhys 4 once the product is 0x2000,
    // and as 0 for product 0x0621 with the same page present.
    unit[12] = 4;
    p = identified(models::facts(f) + models::ioc_page0(0x0621, 0) + models::config(0, unit), r);
    EXPECT_EQ(p.fwVersion, 0x01170000);
    EXPECT_EQ(p.maxTargets, 200);
    EXPECT_EQ(p.deviceId, 0x0621);
    EXPECT_EQ(p.pidType, 0x0000);  // 0x0621 kept from 0x0102 on
    EXPECT_EQ(p.numPhys, 0);

    f.version = 0x0101;
    p = identified(models::facts(f) + models::ioc_page0(0x0058, 0) + models::config(0, unit), r);
    // Before 0x0102, product 0x0621 is taken as port type 0x1000, although its own top digit is 0.
    EXPECT_EQ(p.pidType, 0x1000);
    f.product = 0x2000;
    p = identified(models::facts(f) + models::ioc_page0(0x0058, 0) + models::config(0, unit), r);
    EXPECT_EQ(p.numPhys, 4);
    p = identified(models::facts(f) + models::ioc_page0(0x0058, 0) + "fail 5\n", r);
    EXPECT_EQ(r, 0);
}

TEST(Identification, DoorbellUnreadableCountsAsOperational)
{
    int r;
    // Cuts off the first line of the model, so that the doorbell has no value to give. The facts
    // must still be read, which the version check below proves.
    MPT_PORT p = identified(sas_port().substr(sas_port().find('\n') + 1), r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(p.notOperational, 0);
    EXPECT_EQ(p.mptVersion, 0x0105);
}

TEST(Discovery, IsMpt)
{
    struct {
        const char* output;
        bool present;
        int result;
    } cases[] = {
        {"103 fffffffff 1d3c0 176 1 mpt (MPT HBA Driver)\n", true, 1},
        {"12 fffffff 100 1 1 MPTSAS (MPTSAS)\nother line\n", true, 0},  // the filter ignores case, the test not
        {"1 2 3 4 5 sd (SCSI disk)\n", true, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        ScopedFakeHost h;
        if (c.present)
            h->commands["/usr/sbin/modinfo"] = c.output;
        EXPECT_EQ(is_mpt(), c.result) << c.output;
    }
}

// LUNs answer on both sides of the scan limits 8, 64 and 256. The ANSI version is given on LUN 0
// alone, so the scan must take its limit from that first answer.
std::string lun_model(int version, int product, int maxDevices)
{
    models::Facts f;
    f.product = product;
    f.maxDevices = maxDevices;
    f.portMaxDevices = maxDevices;
    return models::facts(f) + models::ioc_page0(0x0030, 8) + models::inquiry(0, 0, 0, 0, version) +
           models::inquiry(0, 0, 7) + models::inquiry(0, 0, 8) + models::inquiry(0, 0, 63) +
           models::inquiry(0, 0, 64) + models::inquiry(0, 0, 255);
}

std::vector<int> luns_found()
{
    std::vector<int> luns;
    for (const auto& d : ports().lsi_hba[0].lsi_disk_map)
        if (d.target != -1)
            luns.push_back(d.lun);
    return luns;
}

TEST(Names, LunCountsByAnsiVersionAndPortType)
{
    // For product 0x0000, version 1 scans LUN 0, versions 2 and 3 scan 0 to 7, and version 5 scans
    // 0 to 63. Product 0x2000 scans up to 255 even at version 1.
    struct {
        int version, product, maxDevices;
        std::vector<int> luns;
    } cases[] = {
        {1, 0x0000, 8, {0}},
        {2, 0x0000, 8, {0, 7}},
        {3, 0x0000, 8, {0, 7}},
        {5, 0x0000, 8, {0, 7, 8, 63}},
        {1, 0x2000, 8, {0, 7, 8, 63, 64, 255}},
        {5, 0x2000, 2, {0, 7}},  // a full table keeps the first ones in scan order
    };
    for (const auto& c : cases) {
        Adapters a;
        a.port("mpt", 0, SAS_PATH, lun_model(c.version, c.product, c.maxDevices));
        a.run();
        EXPECT_EQ(luns_found(), c.luns) << c.version << " " << c.product;
        EXPECT_EQ(ports().lsi_hba[0].lsi_disk_map.size(), std::size_t(c.maxDevices) + 1);
        // The last slot is kept as end marker even when the table is full: two devices fill two
        // slots of three.
        EXPECT_EQ(ports().lsi_hba[0].lsi_disk_map.back().target, -1);
    }
}

TEST(Names, QualifierThreeSkippedAboveLunZero)
{
    models::Facts f;
    f.product = 0x0000;
    Adapters a;
    a.port("mpt", 0, SAS_PATH,
           models::facts(f) + models::ioc_page0(0x0030, 8) + models::inquiry(0, 0, 0, 0x7F, 2) +
               models::inquiry(0, 0, 1, 0x7F) + models::inquiry(0, 0, 2, 0x20) + models::inquiry(0, 0, 3, 0x0D) +
               models::inquiry(0, 0, 4, 0x01) + models::inquiry(0, 1, 0, 0x0D));
    a.run();
    const auto& map = ports().lsi_hba[0].lsi_disk_map;
    // On target 0, LUN 0 is kept in spite of 0x7F, which is qualifier 3. Above it LUN 1 falls out
    // for the same byte, LUN 2 for 0x20 and LUN 3 for type 0x0D, while the tape on LUN 4 stays.
    // Type 0x0D is accepted on LUN 0 of target 1.
    EXPECT_EQ(luns_found(), (std::vector<int>{0, 4, 0}));
    EXPECT_EQ(map[0].deviceType, "");
    EXPECT_EQ(map[1].deviceType, "Tape");
    EXPECT_EQ(map[2].deviceType, "EnclServ");
}

TEST(Names, DiskAndTapeLinks)
{
    models::Facts f;
    f.product = 0x0000;
    f.maxDevices = 16;
    f.portMaxDevices = 16;
    Adapters a;
    a.port("mpt", 0, SAS_PATH,
           models::facts(f) + models::ioc_page0(0x0030, 8) + models::inquiry(0, 4, 0, 0x01, 2) +
               models::inquiry(0, 10, 0, 0x00, 2) + models::inquiry(0, 11, 0, 0x00, 2) +
               models::inquiry(0, 12, 0, 0x00, 2));
    std::string dev = std::string("../../devices") + SAS_PATH;
    // Unit addresses in device paths are hexadecimal, so sd@a is target 10 and sd@c is target 12.
    // Of the two slices the s2 link becomes the device name, and the short name drops the slice.
    a.link("/dev/rdsk/", "c3t10d0s0", dev + "/sd@a,0:a,raw");
    a.link("/dev/rdsk/", "c3t10d0s2", dev + "/sd@a,0:c,raw");
    a.link("/dev/rdsk/", "junk", "not a device");
    a.link("/dev/rdsk/", "c3t12d0s2", dev + "/sd@c,0:c,raw");
    // A link that cannot be opened keeps its name with " (?)" added, but gets no short name, so
    // its row in the listing stays blank.
    a.h->unopenable.insert("/dev/rdsk/c3t12d0s2");
    a.link("/dev/rmt/", "0", dev + "/st@4,0:");
    a.link("/dev/rmt/", "0n", dev + "/st@4,0:n");
    Global o(oflag, 1);
    int status;
    std::string no_page = "\nCan't get device data, device might not exist!\n\n";
    // The message comes once per device, the tape included, and is printed during the scan, before
    // the listing.
    EXPECT_EQ(a.run(status), no_page + no_page + no_page + no_page +
                                 " 0  4           \n 0 10 c3t10d0   \n 0 11           \n 0 12           \n");
    EXPECT_EQ(status, 0);
    const auto& map = ports().lsi_hba[0].lsi_disk_map;
    EXPECT_EQ(map[0].buf, "/dev/rmt/0");
    EXPECT_EQ(map[1].buf, "/dev/rdsk/c3t10d0s2");
    EXPECT_EQ(map[2].buf, "");
    EXPECT_EQ(map[3].buf, "/dev/rdsk/c3t12d0s2 (?)");
    EXPECT_EQ(map[3].sdname, "");
}

// Counts the property requests that reach the emulated adapter.
struct CountingPort : host::AdapterPort {
    std::unique_ptr<host::AdapterPort> inner;
    // Points to the test's own counter, because the port is moved into the MPT_PORT. The counter
    // has to outlive that port.
    int* properties;
    int pass_through(std::array<unsigned char, 52>& r) override { return inner->pass_through(r); }
    int register_access(std::array<unsigned char, 12>& r) override { return inner->register_access(r); }
    int get_property(std::array<unsigned char, 28>& r) override { return ++*properties, inner->get_property(r); }
};

MPT_PORT fc_port(const std::string& model, int& properties)
{
    MPT_PORT p;
    p.portName = "itmptfc0";
    p.pathName = "/pci@0,0/pci1000,640@1/fp@0,0";
    host::ModelFault fault;
    auto port = std::make_unique<CountingPort>();
    port->inner = std::make_unique<host::EmulatedAdapter>(*host::parse_adapter_model(model, fault));
    port->properties = &properties;
    p.fileHandle = std::move(port);
    getPortInfo(p);
    return p;
}

TEST(Names, FibreChannelTargetMapping)
{
    models::Facts f;
    f.product = 0x1000;
    // This is the value the mapping returns in both cases that match no device.
    f.scsiId = 7;
    std::string base = models::facts(f) + models::ioc_page0(0x0646, 1) + models::fc_device(5, 0x50060e80, 0x1234, 0x10a00);
    // The property bytes are little-endian: 34 12 00 00 80 0e 06 50 is the name 50060e80 00001234,
    // and 00 0a 01 00 is the port id 0x10a00. World wide names are asked for before port ids, up
    // to six requests. A value of the wrong length is passed over, but a well-formed id that
    // matches no device, as in the fourth case, ends the search at request four.
    struct {
        std::string props;
        int hw;
        int calls;
    } cases[] = {
        {"property target-2-wwn-nv 3412000080 0e0650\n", 5, 1},
        {"property target-2-wwn-nv 0102\nproperty target-2-wwn-hw 3412000080 0e0650\n", 5, 3},
        {"property target-2-did-cf 000a0100\n", 5, 5},
        {"property target-2-did-nv 000b0100\n", 7, 4},
        {"", 7, 6},
    };
    for (const auto& c : cases) {
        ScopedFakeHost h;
        begin_run();
        int properties = 0;
        MPT_PORT p = fc_port(base + c.props, properties);
        EXPECT_EQ(mapOsToHwTarget(p, 2), c.hw) << c.props;
        // The second call must give the same answer without new requests, and that includes the
        // failed lookup, which stays at six.
        EXPECT_EQ(mapOsToHwTarget(p, 2), c.hw);
        EXPECT_EQ(properties, c.calls) << c.props;
    }
    begin_run();
}

TEST(Names, FibreChannelNamesAndMultipath)
{
    models::Facts f;
    f.product = 0x1000;
    Adapters a;
    std::string path = "/pci@0,0/pci1000,640@1";
    a.port("itmptfc", 0, path,
           models::facts(f) + models::ioc_page0(0x0646, 1) + models::fc_device(0, 0x50060e80, 0x1234, 1) +
               models::fc_device(1, 0x50060e80, 0x5678, 2) + "property target-0-did-nv 01000000\n" +
               "property target-1-did-nv 02000000\n" + models::inquiry(0, 0, 0) + models::inquiry(0, 1, 0));
    // Target 1 has no link of its own under /dev/rdsk. Its name comes from this client line,
    // matched by the port's path and the world wide name, and since it is no /dev/rdsk name the
    // short name stays empty.
    a.h->adapters["/devices/scsi_vhci:devctl"] =
        "client " + path + "/fp@0,0 w50060e8000005678,0 /scsi_vhci/disk@g600a0b80001\n";
    a.link("/dev/rdsk/", "c4t0d0s2", "../../devices" + path + "/fp@0,0/disk@w50060e8000001234,0:c,raw");
    a.run();
    const auto& map = ports().lsi_hba[0].lsi_disk_map;
    EXPECT_EQ(map[0].buf, "/dev/rdsk/c4t0d0s2");
    EXPECT_EQ(map[0].sdname, "c4t0d0");
    EXPECT_EQ(map[1].buf, "/devices/scsi_vhci/disk@g600a0b80001");
    EXPECT_EQ(map[1].sdname, "");
}

// Four disks for four outcomes: target 1 is SATA and reads 31 degrees, target 2 is not SATA,
// target 3 is SATA but its read ends with status 4, and target 4 has no SAS device page.
std::string smart_port()
{
    return sas_port() + models::inquiry(0, 1, 0) + models::inquiry(0, 2, 0) + models::inquiry(0, 3, 0) +
           models::inquiry(0, 4, 0) + models::sas_device(0, 1, true) + models::sas_device(0, 2, false) +
           models::sas_device(0, 3, true) + models::sata_smart(0, 1, 31) + models::sata_smart(0, 3, 33) +
           "sata 0 3 iocstatus 4\n";
}

void disk_links(Adapters& a, std::initializer_list<std::pair<int, const char*>> disks)
{
    for (const auto& [target, name] : disks)
        a.link("/dev/rdsk/", name,
               std::string("../../devices") + SAS_PATH + "/sd@" + std::to_string(target) + ",0:c,raw");
}

TEST(Smart, PagesThroughTheAdapter)
{
    Adapters a;
    a.port("mpt", 0, SAS_PATH, smart_port());
    disk_links(a, {{1, "c1t1d0s2"}, {2, "c1t2d0s2"}, {3, "c1t3d0s2"}, {4, "c1t4d0s2"}});
    Global v(verbose, 1);
    // Pages are read while lsi() runs, in target order; target 1 succeeds silently. The lookups
    // below work on what that run stored.
    EXPECT_EQ(a.run(), " 0.  maxTarget = 8\n"
                       "\nCan't do SMART Read, device is not SATA!\n\n"
                       "\nCommand failed with IOCStatus = 0004 (Internal Error)\n"
                       "SataPassThrough failed!\nSMART Read failed\n"
                       "\nCan't get device data, device might not exist!\n\n");
    EXPECT_EQ(lsi_smart_current_temperature("c1t1"), 31);
    smart_attr_t page;
    EXPECT_EQ(lsi_smart_data("c1t1d0", page), 0);
    EXPECT_EQ(page.revision, 0x10);
    ASSERT_NE(get_lsi_smart_hex_data("c1t1"), nullptr);
    // Byte 7 is the first raw byte of the first attribute: 2 bytes of revision, 1 of id, 2 of
    // flags, then value and worst.
    EXPECT_EQ((*get_lsi_smart_hex_data("c1t1"))[7], 31);
    for (const char* no_page : {"c1t2", "c1t3", "c1t4"}) {
        EXPECT_EQ(lsi_smart_current_temperature(no_page), 255);
        // The old content shows the difference between two failures. A known disk without a page
        // returns 0 and clears the caller's page, while an unknown disk returns 1 and leaves it
        // untouched.
        smart_attr_t old(smart_attr_t::bytes_t{0x33});
        EXPECT_EQ(lsi_smart_data(no_page, old), 0);
        EXPECT_EQ(old, smart_attr_t{});
        EXPECT_EQ(get_lsi_smart_hex_data(no_page), nullptr);
    }
    smart_attr_t untouched(smart_attr_t::bytes_t{0x33});
    EXPECT_EQ(lsi_smart_data("c9t9", untouched), 1);
    EXPECT_EQ(untouched.revision, 0x33);
    EXPECT_EQ(lsi_smart_current_temperature("c9t9"), 255);
    EXPECT_EQ(get_lsi_smart_hex_data("c9t9"), nullptr);
}

TEST(Smart, SubstringLookupTakesTheFirstInTableOrder)
{
    for (bool both : {true, false}) {
        Adapters a;
        models::Facts f;
        f.maxDevices = 16;
        f.portMaxDevices = 16;
        a.port("mpt", 0, SAS_PATH,
               models::facts(f) + models::ioc_page0(0x0058, 8) + models::inquiry(0, 1, 0) +
                   models::inquiry(0, 10, 0) + models::sas_device(0, 1, true) + models::sas_device(0, 10, true) +
                   models::sata_smart(0, 1, 31) + models::sata_smart(0, 10, 40));
        if (both)
            disk_links(a, {{1, "c1t1d0s2"}, {10, "c1t10d0s2"}});
        else
            a.link("/dev/rdsk/", "c1t10d0s2", std::string("../../devices") + SAS_PATH + "/sd@a,0:c,raw");
        a.run();
        // The lookup matches part of a name, so with just target 10 linked, "c1t1" is found inside
        // "c1t10d0" and gives 40.
        EXPECT_EQ(lsi_smart_current_temperature("c1t1"), both ? 31 : 40);
    }
}

TEST(Smart, HexDumpLines)
{
    smart_attr_t::bytes_t page{};
    page[0] = 0x10;
    page[1] = 0x00;
    page[2] = 0x2A;
    page[3] = 0x3B;
    page[500] = 'B';
    page[501] = 'A';
    testing::internal::CaptureStdout();
    print_hex_smart_data(page);
    std::string out = testing::internal::GetCapturedStdout();
    // Ten words of five characters each. Dropping 10 characters removes two words, leaving room
    // for the two that are set.
    std::string zeros10 = "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 ";
    std::string blank20(20, ' ');
    // Bytes are paired into little-endian words, so 2A 3B prints as 3b2a. The text column shows
    // the high byte first, giving ";*", with blanks for unprintable bytes.
    std::string first = "\n256 words of SMART Read Data returned\n\n"
                        "  0 : 0010 3b2a " + zeros10.substr(10) + "   " + "  ;*" + std::string(16, ' ') + "\n";
    EXPECT_EQ(out.substr(0, first.size()), first);
    // Rows are labelled by word, so byte 500 falls in word 250. The last row has 6 words; the 4
    // missing ones are padded with 20 blanks in the hex column but not in the text column.
    std::string last = "250 : 4142 0000 0000 0000 0000 0000 " + std::string(20, ' ') + "   AB" +
                       std::string(10, ' ') + "\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // Three line ends belong to the heading, and 256 words at ten to a row need 26 rows.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 26);
    EXPECT_NE(out.find("\n240 : " + zeros10 + "   " + blank20 + "\n"), std::string::npos);
}

TEST(Listings, WithoutPortsAndWithI)
{
    struct {
        int* flag;
        int I;
        std::string out;
        int status;
    } cases[] = {
        {&Oflag, 0, "", -1}, {&oflag, 0, "", -1}, {&Kflag, 0, "", -1},
        {&Oflag, 1, HEADING, 0}, {&oflag, 1, "", 0}, {&Kflag, 1, "", 0},
    };
    for (const auto& c : cases) {
        Adapters a;
        // The file exists but names no mpt port, so discovery ends empty without the message about
        // a missing file.
        a.h->files["/etc/path_to_inst"] = "\"/pci@0,0/pci1022,7458@1\" 0 \"pcie_pci\"\n";
        Global f(*c.flag, 1), i(Iflag, c.I);
        int status;
        EXPECT_EQ(a.run(status), c.out);
        // Without ports a listing is skipped and lsi() returns. Iflag makes it run anyway and stop
        // with 0, and lsi_here is then set although no adapter was found.
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(lsi_here, c.I);
    }
}

TEST(Listings, SmartListingPerDisk)
{
    Adapters a;
    a.port("mpt", 0, SAS_PATH, sas_port() + models::inquiry(0, 2, 0) + models::sas_device(0, 2, false));
    disk_links(a, {{2, "c1t2d0s2"}});
    Global k(Kflag, 1);
    int status;
    std::string out = a.run(status);
    EXPECT_EQ(out, "c1t2d0\n======\nSMART data not available.\n");
    EXPECT_EQ(status, 0);
}

TEST(SmartFallback, DiskNoAdapterHoldsAsksItselfOffTheWren)
{
    Adapters a;
    a.port("mpt", 0, SAS_PATH, smart_port());
    disk_links(a, {{1, "c1t1d0s2"}});
    a.run();
    ASSERT_EQ(lsi_here, 1);
    for (int wren : {0, 1}) {
        Global w(wren_here, wren);
        int calls = 0;
        // Counts the commands sent straight to the disk and reports success for them.
        a.h->on_uscsi = [&](int, host::uscsi_cmd&) { return ++calls, 0; };
        smart_attr_t page;
        get_smart_data(3, page, "c2t0d0p0");
        // The disk c2t0d0 is not behind the adapter, so it is asked directly, once, unless
        // wren_here is set. The disk c1t1d0 is answered from the stored page in both cases,
        // without a command.
        EXPECT_EQ(calls, wren ? 0 : 1);
        calls = 0;
        EXPECT_EQ(get_smart_data(3, page, "c1t1d0p0"), 0);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(smart_current_temperature(page), 31);
    }
}

}  // namespace
