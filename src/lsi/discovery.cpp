/*
 * Finds the adapter ports of the host and learns what each one is. findPorts walks the device
 * tree, or reads /etc/path_to_inst when the walk keeps nothing, and passes matching nodes to
 * addPort, which opens them and stores those that getPortInfo accepts in the run's table.
 * getPortInfo combines IOC facts, port facts and configuration pages into the port record, and
 * updatePortInfo later refreshes the part that can change. The table owns the ports until
 * closePorts drops them, which must also drop the name caches because these remember a port by
 * address.
 */
#include "lsi/discovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>

#include "run.h"
#include "safe_text.h"

namespace mpt {

port_table& ports() { return run_part<port_table>(); }

namespace {

bool equals_ignoring_case(const std::string& a, const char* b)
{
    // The lengths are compared first, so the loop can index both strings up to n.
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    // The casts matter because tolower is undefined for negative values, which a plain char can
    // hold.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_port_driver(const std::string& driver)
{
    // This list has one driver more than the one in instLine: "lsimpt" is recognised in the device
    // tree only.
    for (const char* d : {"itmpt", "itmptfc", "lsimpt", "mpt"})
        if (equals_ignoring_case(driver, d))
            return true;
    return false;
}

// Opens the control node of a port node and keeps the port when it is
// identified; the running count is `count`.
void addPort(const std::string& driver, int instance, const std::string& path, int& count)
{
    if (count >= MAX_PORTS)
        return;  // the first ones in discovery order are kept
    // The path is relative to /devices and begins with a slash, so only the prefix and the minor
    // name are added.
    auto handle = host::current().open_adapter("/devices" + path + ":devctl");
    if (!handle)
        return;
    auto port = std::make_unique<MPT_PORT>();
    port->portNumber = instance;
    // -1 means that no /dev/cfg entry is known; findHostNumber replaces it when a link matches.
    port->hostNumber = -1;
    port->fileHandle = std::move(handle);
    // Driver "mpt" with instance 0 becomes "mpt0"; later code looks for "fc" in this name to tell
    // Fibre Channel ports.
    port->portName = (driver + std::to_string(instance)).substr(0, 15);
    // Fibre Channel devices hang below the fp child, so their lookups need the longer path, while
    // the control node above was opened without it. For "itmptfc" a path "/pci@1/x@2" becomes
    // "/pci@1/x@2/fp@0,0".
    port->pathName = (driver.find("fc") != std::string::npos ? path + "/fp@0,0" : path).substr(0, 1023);
    // A port that is not operational also yields 1 here, so it is kept in the table with most of
    // its fields not filled in.
    if (getPortInfo(*port) != 1)
        return;  // the descriptor closes with the record
    ports().mptPorts.push_back(std::move(port));
    ++count;
}

// Passes on a device tree node only when it has a driver, a path and an instance number, as an
// unattached node may lack one of them.
void getNodeInfo(const host::dev_node& node, int& count)
{
    if (node.driver.empty() || node.path.empty() || node.instance < 0 || !is_port_driver(node.driver))
        return;
    addPort(node.driver, node.instance, node.path, count);
}

// One line of /etc/path_to_inst: a port node of one of the three drivers.
void instLine(const std::string& line, int& count)
{
    std::size_t match = std::string::npos;
    std::string driver;
    for (const char* d : {"itmpt", "itmptfc", "mpt"}) {
        // The quotes are part of the search text, so "mpt" does not match inside "itmpt" and the
        // order of the list has no effect.
        match = line.find(std::string("\"") + d + "\"");
        if (match != std::string::npos) {
            driver = d;
            break;
        }
    }
    if (match == std::string::npos)
        return;
    std::size_t start = line.find('"');
    if (start == std::string::npos)
        return;
    ++start;
    // A leading "/node@" component is dropped, as /devices paths do not carry it. From
    // "/node@1/pci@8/scsi@1" the path kept is "/pci@8/scsi@1".
    if (line.compare(start, 6, "/node@") == 0) {
        start = line.find('/', start + 6);
        if (start == std::string::npos)
            return;
    }
    std::size_t end = line.find('"', start);
    if (end == std::string::npos)
        return;
    // The instance number follows the closing quote of the path; atoi skips the blank before it
    // and stops at the blank after it.
    int instance = std::atoi(line.c_str() + end + 1);
    addPort(driver, instance, line.substr(start, end - start), count);
}

// Returns 0 only when the file can't be opened; a file that names no port still gives 1, and
// `count` tells the difference.
int readPathToInst(int& count)
{
    auto in = host::current().open_input("/etc/path_to_inst");
    if (!in) {
        // errno is saved at once because the output calls below may change it.
        int e = errno;
        out_printf("Couldn't open /etc/path_to_inst!\n");
        // Flushing first keeps this line ahead of the error text when both streams go to the same
        // place.
        out_flush();
        err_printf("Error is: %s\n", std::strerror(e));
        return 0;
    }
    std::string line;
    while (std::getline(*in, line))
        instLine(line.substr(0, 1023), count);
    return 1;
}

// The controller number of the /dev/cfg entry whose link points at the port.
void findHostNumber(MPT_PORT& port)
{
    // An unreadable directory leaves hostNumber at -1, which is not an error.
    auto names = host::current().list_dir("/dev/cfg/");
    if (!names)
        return;
    for (const auto& name : *names) {
        auto text = host::current().readlink("/dev/cfg/" + name);
        if (!text)
            continue;
        std::string link = text->substr(0, 1023);
        std::size_t at = link.find("/devices");
        if (at == std::string::npos)
            continue;
        // Skips the eight characters of "/devices" and then cuts the minor name, so
        // "../../devices/pci@1f/scsi@2:scsi" is compared as "/pci@1f/scsi@2". Without a colon
        // rfind gives npos and the whole text stays.
        std::string device = link.substr(at + 8);
        device = device.substr(0, device.rfind(':'));
        if (device == port.pathName) {
            // The number starts after the first letter: "c3" gives 3.
            port.hostNumber = std::atoi(name.c_str() + 1);
            return;
        }
    }
}

}  // namespace

// Returns how many ports this call added, which is not the table size if the table already held
// some.
int findPorts()
{
    int count = 0;
    host::current().devinfo_walk([&count](const host::dev_node& node) { getNodeInfo(node, count); });
    // The file is a fallback for a walk that kept no port; using both would list the same port
    // twice.
    if (count == 0 && readPathToInst(count) == 0)
        return 0;
    for (auto& port : ports().mptPorts)
        findHostNumber(*port);
    // Sorts by plain string comparison, so "mpt10" comes before "mpt2". Only the owning pointers
    // are swapped, so the address of a port record does not change. Writing i + 1 < size avoids
    // the unsigned wrap of size - 1 on an empty table.
    for (std::size_t i = 0; i + 1 < ports().mptPorts.size(); ++i)
        for (std::size_t j = i + 1; j < ports().mptPorts.size(); ++j)
            if (ports().mptPorts[i]->portName.compare(ports().mptPorts[j]->portName) > 0)
                std::swap(ports().mptPorts[i], ports().mptPorts[j]);
    return count;
}

// Sends the request with no data buffers and decodes whatever the zeroed frame then holds. `rep`
// is overwritten on failure too, so callers must test for a return of 1 before using it.
int getIocFacts(MPT_PORT& port, IOCFactsReply_t& rep)
{
    IOCFacts_t req;
    req.Function = MPI_FUNCTION_IOC_FACTS;
    auto bytes = mpi::encode(req);
    mpi::frame<IOCFactsReply_t> reply{};
    int ok = doMptCommand(port, bytes.data(), int(bytes.size()), reply.data(), int(reply.size()), nullptr, 0, nullptr,
                          0, 10);
    rep = mpi::decode<IOCFactsReply_t>(reply);
    return ok;
}

// Works like getIocFacts, including that `rep` is meaningful only after a return of 1. PortNumber
// is left at its default.
int getPortFacts(MPT_PORT& port, PortFactsReply_t& rep)
{
    PortFacts_t req;
    req.Function = MPI_FUNCTION_PORT_FACTS;
    auto bytes = mpi::encode(req);
    mpi::frame<PortFactsReply_t> reply{};
    int ok = doMptCommand(port, bytes.data(), int(bytes.size()), reply.data(), int(reply.size()), nullptr, 0, nullptr,
                          0, 10);
    rep = mpi::decode<PortFactsReply_t>(reply);
    return ok;
}

namespace {

int firmwareVersion(const IOCFactsReply_t& f)
{
    // From message version 0x0102 on the version is the 32-bit field; older firmware reports it in
    // a 16-bit field elsewhere in the reply.
    return f.MsgVersion >= 0x0102 ? int(f.FWVersion) : int(f.Reserved_0101_FWVersion);
}

void takePortFacts(MPT_PORT& port, const PortFactsReply_t& p)
{
    port.portType = p.PortType;
    port.maxPersistentIds = p.MaxPersistentIDs;
    port.hostScsiId = p.PortSCSIID;
    // The limit is only ever lowered: with 255 from the IOC facts and 16 here, 16 targets are
    // scanned. maxTargets must therefore be set from the IOC facts first.
    if (p.MaxDevices < port.maxTargets)
        port.maxTargets = p.MaxDevices;
}

// PHY counts by device ID, used when the SAS unit page can't be read. The IDs have bit 0 cleared,
// as in port.deviceId, and 0 means unknown.
int numPhysOf(u16 deviceId)
{
    switch (deviceId) {
    case 0x0050: case 0x0056: return 4;
    case 0x005A: case 0x005E: return 6;
    case 0x0054: case 0x0058: case 0x0062: return 8;
    default: return 0;
    }
}

}  // namespace

// Returns 1 when the port is identified or merely not operational, and 0 when a request fails or
// the vendor differs. In the non-operational case nothing is filled in, and updatePortInfo takes
// an mptVersion of 0 as the sign to run this again.
int getPortInfo(MPT_PORT& port)
{
    if (checkOperational(port, 0) == 0)
        return 1;
    port.lastEvent = -1;
    port.payOff = 0;
    IOCFactsReply_t f;
    if (getIocFacts(port, f) != 1)
        return 0;
    port.iocNumber = f.IOCNumber;
    port.mptVersion = f.MsgVersion;
    port.whoInit = f.WhoInit;
    port.productId = f.ProductID;
    port.capabilities = f.IOCCapabilities;
    port.flags = f.Flags;
    port.fwImageSize = f.FWImageSize;
    port.payOff = f.CurReplyFrameSize;
    // Zero limits are replaced so that the bus and target loops of the device scan have something
    // to visit.
    port.maxBuses = f.MaxBuses == 0 ? 1 : f.MaxBuses;
    port.maxTargets = f.MaxDevices == 0 ? 255 : f.MaxDevices;
    port.maxLuns = 256;
    port.fwVersion = firmwareVersion(f);
    // The old reply carries a device ID in this field. Masking 0x0621 below would give 0, while
    // the replacement gives port type 0x1000.
    if (port.mptVersion < 0x0102 && port.productId == 0x0621)
        port.productId = 0x1000;
    // The top four bits of the product ID are the port type that is compared with the MPI_PORTTYPE
    // constants.
    port.pidType = port.productId & 0xF000;

    PortFactsReply_t p;
    if (getPortFacts(port, p) != 1)
        return 0;
    takePortFacts(port, p);
    port.protocolFlags = p.ProtocolFlags;

    mpi::frame<IOCPage0_t> page{};
    if (getConfigPage(port, MPI_CONFIG_PAGETYPE_IOC, 0, 0, page.data(), int(page.size())) != 1)
        return 0;
    IOCPage0_t ioc = mpi::decode<IOCPage0_t>(page);
    // Another vendor ID fails the identification, and addPort then drops the port.
    if (ioc.VendorID != 0x1000)
        return 0;
    port.deviceIdRaw = ioc.DeviceID;
    // Bit 0 is cleared so that a pair of IDs shares one chip row: 0x0055 becomes 0x0054. 0x0621 is
    // exempt because its row is odd, and 0x0620 would match none.
    port.deviceId = ioc.DeviceID == 0x0621 ? ioc.DeviceID : u16(ioc.DeviceID & ~1u);
    port.revisionId = ioc.RevisionID;
    // Needs deviceId and revisionId, so it can't run earlier.
    getChipName(port);

    if (port.pidType == MPI_PORTTYPE_SAS) {
        mpi::frame<SasIOUnitPage0_t> unit{};
        // Failure here does not reject the port; the count falls back to the device ID table, and
        // numPhys stays as it was if that has no entry.
        if (getConfigPage(port, MPI_CONFIG_EXTPAGETYPE_SAS_IO_UNIT, 0, 0, unit.data(), int(unit.size())) == 1)
            port.numPhys = mpi::decode<SasIOUnitPage0_t>(unit).NumPhys;
        else if (int n = numPhysOf(port.deviceId))
            port.numPhys = n;
    }
    return 1;
}

// Refreshes the version and capability fields of a known port, leaving chip names and bus limits
// alone.
int updatePortInfo(MPT_PORT& port)
{
    if (port.mptVersion == 0)
        return getPortInfo(port);
    IOCFactsReply_t f;
    if (getIocFacts(port, f) != 1)
        return 0;
    port.mptVersion = f.MsgVersion;
    port.fwVersion = firmwareVersion(f);
    port.capabilities = f.IOCCapabilities;
    // A zero portType is treated as port facts not yet taken, so the second request is normally
    // saved.
    if (port.portType == 0) {
        PortFactsReply_t p;
        if (getPortFacts(port, p) != 1)
            return 0;
        takePortFacts(port, p);
    }
    return 1;
}

int checkOperational(MPT_PORT& port, int)
{
    u32 doorbell = 0;
    // A doorbell that can't be read counts as operational, leaving the following command to report
    // the failure.
    if (doReadRegister(port, 0, &doorbell) != 1)
        return 1;
    // The state is in the top four bits and 2 is Operational: 0x24000000 passes, 0x10000000 does
    // not.
    if ((doorbell & 0xF0000000u) == 0x20000000u) {
        port.notOperational = 0;
        return 1;
    }
    // The flag limits the message to one per outage; it is cleared above when the port is
    // operational again.
    if (port.notOperational == 0) {
        port.notOperational = 1;
        out_printf("\n%s is not in Operational state!  Doorbell is %08x\n", shown(port.portName).c_str(), doorbell);
    }
    return 0;
}

namespace {

struct ChipRevision {
    int low, high;  // revision range
    const char* name;
    u32 seq;
};

// One chip by device ID. A name that ends in "xx" is a pattern whose last two characters
// getChipName replaces by the revision in hex.
struct ChipRow {
    u16 deviceId;
    std::vector<ChipRevision> revisions;
    const char* other;  // any revision without a row
    u32 otherSeq;
    const char* bus;
};

const std::vector<ChipRow>& chipTable()
{
    // Built once, on the first call. Device IDs other than 0x0621 must be even here, since
    // getPortInfo clears bit 0 before the lookup.
    static const std::vector<ChipRow> rows = {
        {0x0030, {{0x00, 0x00, "53C1030 A0", 0}, {0x01, 0x01, "53C1030 B0", 0}, {0x03, 0x03, "53C1030 B1", 0},
                  {0x07, 0x07, "53C1030 B2", 0}, {0x08, 0x08, "53C1030 C0", 0}, {0x80, 0x80, "53C1030T A0", 0},
                  {0x83, 0x83, "53C1030T A2", 0}, {0x87, 0x87, "53C1030T A3", 0}, {0xC1, 0xC1, "53C1020A A1", 0}},
         "53C1030 xx", 0, "PCI-X"},
        {0x0032, {{0x03, 0x03, "53C1035 A2", 0}, {0x04, 0x04, "53C1035 B0", 0}}, "53C1035 xx", 0, "PCI-X"},
        {0x0050, {{0, 0, "SAS1064 A1", 0x1064A1}, {1, 1, "SAS1064 A2", 0x1064A2}, {2, 2, "SAS1064 A3", 0x1064A3},
                  {3, 3, "SAS1064 A4", 0x1064A4}},
         "SAS1064 xx", 0x1064FF, "PCI-X"},
        {0x0054, {{0, 0, "SAS1068 A0", 0x1068A0}, {1, 1, "SAS1068 B0", 0x1068B0}, {2, 2, "SAS1068 B1", 0x1068B1}},
         "SAS1068 xx", 0x1068FF, "PCI-X"},
        {0x0056, {{0, 0, "SAS1064E A0", 0x106EA0}, {1, 1, "SAS1064E B0", 0x106EB0}, {2, 2, "SAS1064E B1", 0x106EB1},
                  {4, 4, "SAS1064E B2", 0x106EB2}, {8, 8, "SAS1064E B3", 0x106EB3}},
         "SAS1064E xx", 0x106EFF, "PCI-E"},
        {0x0058, {{0, 0, "SAS1068E A0", 0x106EA0}, {1, 1, "SAS1068E B0", 0x106EB0}, {2, 2, "SAS1068E B1", 0x106EB1},
                  {4, 4, "SAS1068E B2", 0x106EB2}, {8, 8, "SAS1068E B3", 0x106EB3}},
         "SAS1068E xx", 0x106EFF, "PCI-E"},
        {0x005A, {}, "SAS1066E xx", 0, "PCI-E"},
        {0x005E, {}, "SAS1066 xx", 0, "PCI-X"},
        {0x0062, {{0, 0, "SAS1078 A0", 0x1078A0}, {1, 1, "SAS1078 B0", 0x1078B0}, {2, 2, "SAS1078 C0", 0x1078C0},
                  {3, 3, "SAS1078 C1", 0x1078C1}, {4, 4, "SAS1078 C2", 0x1078C2}},
         "SAS1078 xx", 0x1078FF, "PCI-E"},
        {0x0621, {}, "FC909 B1", 0, "PCI"},
        {0x0622, {}, "FC929 B0", 0, "PCI"},
        {0x0624, {}, "FC919 B0", 0, "PCI"},
        {0x0626, {{0x00, 0x7F, "FC929X A0", 0}}, "FC929XL A1", 0, "PCI-X"},
        {0x0628, {{0x00, 0x7F, "FC919X A0", 0}}, "FC919XL A1", 0, "PCI-X"},
        {0x0640, {}, "FC949X A1", 0, "PCI-X"},
        {0x0642, {}, "FC939X A1", 0, "PCI-X"},
        {0x0646, {{0, 0, "FC949E A0", 0}, {1, 1, "FC949E A1", 0}, {2, 2, "FC949E A2", 0}}, "FC949E xx", 0, "PCI-E"},
    };
    return rows;
}

}  // namespace

// Chooses the name from the most specific entry that fits: a revision range, then the chip's
// `other` name, then a pattern made of the bare IDs. Device 0x0050 with revision 5 has no range
// and becomes "SAS1064 05".
int getChipName(MPT_PORT& port)
{
    std::string name = "xxxx xx";
    port.seqCodeVersion = 0;
    port.pciType = nullptr;
    const auto& rows = chipTable();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ChipRow& r) { return r.deviceId == port.deviceId; });
    if (row != rows.end()) {
        name = row->other;
        port.seqCodeVersion = row->otherSeq;
        port.pciType = row->bus;
        for (const auto& r : row->revisions)
            if (port.revisionId >= r.low && port.revisionId <= r.high) {
                name = r.name;
                port.seqCodeVersion = r.seq;
                break;
            }
    }
    char hex[8];
    // Only the default pattern begins with "xxxx", so this marks a device without a row. ID 0x0070
    // with revision 2 ends up as "0070 02".
    if (name.compare(0, 4, "xxxx") == 0) {
        std::snprintf(hex, sizeof hex, "%04x", port.deviceId);
        name.replace(0, 4, hex);
    }
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "xx") == 0) {
        std::snprintf(hex, sizeof hex, "%02x", port.revisionId);
        name.replace(name.size() - 2, 2, hex);
    }
    port.chipNameRev = name;
    // Drops the blank and the two revision characters: "SAS1068E B3" gives "SAS1068E".
    port.chipName = name.substr(0, name.size() >= 3 ? name.size() - 3 : 0);
    return 1;
}

int closePorts(int numPorts)
{
    // The count is capped at the table size, since erasing past the end would be undefined.
    int n = std::min<int>(numPorts, int(ports().mptPorts.size()));
    ports().mptPorts.erase(ports().mptPorts.begin(), ports().mptPorts.begin() + n);
    // The target mapping is keyed by port address. A later port allocated at the same address
    // would otherwise be given the old port's mapping.
    releaseNameCaches();
    return 1;
}

}  // namespace mpt
