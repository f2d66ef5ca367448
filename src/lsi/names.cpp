/*
 * Gives the devices behind an adapter port their host names. For one port, doDisplayOsDeviceNames
 * sends an INQUIRY to each bus, target and LUN in turn, and for a device that answers,
 * getOsDeviceName builds its physical device path and looks it up among the cached links of
 * /dev/rdsk or /dev/rmt. The link found and the short disk name go into the disk table. Disk links
 * are opened either at once or, when several jobs may run, together after the walk. The link
 * caches and the last Fibre Channel target mapping are shared by all calls until releaseNameCaches
 * drops them.
 */
#include "lsi/names.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bytes.h"
#include "run.h"
#include "side_by_side.h"
#include "safe_text.h"

namespace mpt {

namespace {

// The size counts a terminating byte, so names are cut to 79 characters.
constexpr std::size_t NAME_BUFFER = 80;  // the device and host disk name buffers
constexpr std::size_t LINK_TEXT = 1023;

// The flag is kept apart from the lists because an empty list is a valid result, as on a host
// without tapes, and must not cause another reading.
struct NameCaches {
    bool initialized = false;  // device_caches_initialized
    std::vector<NAME_LINK> rdsk, rmt;
    std::unique_ptr<host::MultipathNode> vhci;  // scsi_vhci_fd
};
// The caches of the run, and the target mapping of the last call (Fibre
// Channel).
struct name_state {
    NameCaches caches;
    // Together with mappedTarget the key of mappedValue. The port is only compared by address, and
    // the null at the start matches no port.
    const MPT_PORT* mappedPort = nullptr;
    int mappedTarget = -1;
    int mappedValue = 0;
};
name_state& names_part() { return run_part<name_state>(); }

std::string cut(std::string s, std::size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

std::string format(const char* fmt, auto... args)
{
    // Longer text is cut to 1099 characters by snprintf, which still terminates it.
    char text[1100];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// Run once, by the first getOsDeviceName. The disk suffix keeps a single minor node of each disk,
// so its other slices do not show up as further links to the same path. A directory that cannot be
// listed leaves its cache empty until the caches are released.
void initCaches()
{
    names_part().caches.initialized = true;
    names_part().caches.vhci = host::current().open_multipath("/devices/scsi_vhci:devctl");
    names_part().caches.rdsk = cachePathLinks("/dev/rdsk/", ":c,raw");
    names_part().caches.rmt = cachePathLinks("/dev/rmt/", ":");
}

}  // namespace

// Indexed by the low five bits of INQUIRY byte 0, so the 32 entries cover every value that mask
// can give; 1Fh, no device, is the empty one.
const char* const deviceType[32] = {
    "Disk", "Tape", "Printer", "Processor", "WriteOnce", "CDROM", "Scanner", "Optical",
    "Jukebox", "Comm", "0Ah", "0Bh", "RAIDArray", "EnclServ", "0Eh", "0Fh",
    "10h", "11h", "12h", "13h", "14h", "15h", "16h", "17h",
    "18h", "19h", "1Ah", "1Bh", "1Ch", "1Dh", "1Eh", "",
};

// One entry more than the port's target limit: the last stays unused to end the table, so at most
// maxTargets devices fit, counted over all buses and LUNs.
std::vector<lsi_disk_t> new_disk_table(int maxTargets) { return std::vector<lsi_disk_t>(std::size_t(maxTargets) + 1); }

std::vector<NAME_LINK> cachePathLinks(const std::string& prefix, const std::string& suffix)
{
    std::vector<NAME_LINK> cache;
    auto names = host::current().list_dir(prefix);
    if (!names)
        return cache;
    for (const auto& name : *names) {
        auto text = host::current().readlink(prefix + name);
        if (!text || text->empty())
            continue;
        std::string link = cut(*text, LINK_TEXT);
        std::size_t at = link.find("/devices");
        if (at == std::string::npos)
            continue;
        // The 8 is the length of "/devices". A link to ../../devices/pci@0/sd@1,0:c,raw leaves
        // /pci@0/sd@1,0:c,raw, and with the suffix ":c,raw" it is stored as /pci@0/sd@1,0, the
        // form findPathLink compares. A target without a colon is kept whatever the suffix.
        std::string device = link.substr(at + 8);
        std::size_t colon = device.find(':');
        if (colon != std::string::npos) {
            if (device.compare(colon, std::string::npos, suffix) != 0)
                continue;
            device.resize(colon);
        }
        cache.push_back({cut(name, 511), cut(device, 1023)});
    }
    return cache;
}

int findPathLink(MPT_PORT&, const std::string& prefix, const std::vector<NAME_LINK>& cache, const std::string& path,
                 std::string& buf)
{
    buf.clear();
    int count = 0;
    // The match is exact, and the walk goes on after a hit: with several links to one path the
    // last one stays in `buf` and the count tells how many there were. With none, `buf` is left
    // empty.
    for (const auto& entry : cache)
        if (entry.link == path) {
            buf = cut(prefix + entry.name, NAME_BUFFER - 1);
            ++count;
        }
    return count;
}

namespace {

// Disk, CDROM and Optical in the deviceType table: the types looked up under /dev/rdsk.
bool is_disk_type(int type) { return type == 0 || type == 5 || type == 7; }

// While a port's devices are named, the opens of their disk links are kept
// for the end of the port (see doDisplayOsDeviceNames): `opens_kept` is set
// then, and `open_pending` tells that the last name waits for its open.
thread_local bool opens_kept = false;
thread_local bool open_pending = false;

// The disk link in `buf` opened or not: the host disk name when it did.
void linkOpened(std::string& buf, std::string& cxty, bool opened)
{
    // A link that did not open stays visible with a mark, and the short name is left as it was.
    if (!opened) {
        buf = cut(buf + " (?)", NAME_BUFFER - 1);
        return;
    }
    std::size_t c = buf.find('c');
    if (c != std::string::npos) {
        // The search for 's' starts at the 'c' because "/dev/rdsk/" has an 's' of its own:
        // /dev/rdsk/c1t2d0s2 gives c1t2d0. Without a slice the rest of the text is taken.
        std::size_t s = buf.find('s', c);
        cxty = cut(buf.substr(c, s == std::string::npos ? std::string::npos : s - c), NAME_BUFFER - 1);
    }
}

// A disk link was found in `buf`: the host disk name when its node opens.
int diskLinkFound(std::string& buf, std::string& cxty)
{
    // With opens kept, the caller has to note the table entry, and linkOpened runs later from
    // openKept. The 1 returned here and below means that a link was found, not that it opened.
    if (opens_kept) {
        open_pending = true;
        return 1;
    }
    host::node_fd fd(buf);
    linkOpened(buf, cxty, fd.get() >= 0);
    return 1;
}

// Opens the disk links of `entries` side by side (each disk's open is its
// only request here, so its order is kept); what an open has to say comes
// in the entries' order.
void openKept(std::vector<lsi_disk_t>& map, const std::vector<std::size_t>& entries)
{
    // The first function only reads the map and records into its own transcript; changes to the
    // entries are left to the second, which gets the results.
    side_by_side(
        entries.size(), the_run.jobs,
        [&](std::size_t i) {
            std::pair<bool, transcript> r;
            keep_said keep(r.second);
            host::message_receiver said([](const std::string& line) {
                out_flush();
                err_text(line + "\n");
            });
            host::node_fd fd(map[entries[i]].buf);
            r.first = fd.get() >= 0;
            return r;
        },
        [&](std::size_t i, std::pair<bool, transcript>&& r) {
            the_run.sink.replay(r.second, [](int) {});
            lsi_disk_t& e = map[entries[i]];
            linkOpened(e.buf, e.sdname, r.first);
            return true;
        });
}

int tapeLink(MPT_PORT& port, const std::string& path, std::string& buf)
{
    return findPathLink(port, "/dev/rmt/", names_part().caches.rmt, path, buf) > 0 ? 1 : 0;
}

int fcDeviceName(MPT_PORT& port, const FCDevicePage0_t& page, int lun, std::string& buf, int type,
                 std::string& cxty)
{
    if (type == 1)
        return tapeLink(port, format("%s/st@w%08x%08x,%x", port.pathName.c_str(), page.WWPNHigh, page.WWPNLow, lun),
                        buf);
    if (!is_disk_type(type))
        return 0;
    // The port name in two halves of eight hex digits, then the LUN in hex: high 21000004, low
    // 00abcdef, LUN 10 gives w2100000400abcdef,a.
    std::string address = format("w%08x%08x,%x", page.WWPNHigh, page.WWPNLow, lun);
    std::string client;
    const auto& vhci = names_part().caches.vhci;
    // A disk under multipath control is linked by its client path under scsi_vhci, not by the path
    // through this port, so that node is asked first.
    bool multipath = vhci && vhci->client_path(port.pathName, address, client) == 0;
    std::string path = multipath ? cut(client, 1023) : format("%s/%s@%s", port.pathName.c_str(), "disk", address.c_str());
    if (findPathLink(port, "/dev/rdsk/", names_part().caches.rdsk, path, buf) == 0) {
        // Without a link the multipath path itself is left in `buf` as a name to show, though the
        // result is still 0 and no short name is set.
        if (multipath)
            buf = cut("/devices" + path, NAME_BUFFER - 1);
        return 0;
    }
    return diskLinkFound(buf, cxty);
}

}  // namespace

int getOsDeviceName(MPT_PORT& port, int bus, int target, int lun, std::string& buf, int type, std::string& cxty)
{
    (void)bus;
    buf.clear();
    if (!names_part().caches.initialized)
        initCaches();
    // When the device page cannot be read, the lookup falls through to the plain target and LUN
    // form below.
    if (port.portName.find("fc") != std::string::npos) {
        mpi::frame<FCDevicePage0_t> page{};
        if (getConfigPage(port, MPI_CONFIG_PAGETYPE_FC_DEVICE, 0, 0x01000000u + u32(target), page.data(),
                          int(page.size())) == 1)
            return fcDeviceName(port, mpi::decode<FCDevicePage0_t>(page), lun, buf, type, cxty);
    }
    if (type == 1)
        return tapeLink(port, format("%s/st@%x,%x", port.pathName.c_str(), target, lun), buf);
    if (!is_disk_type(type))
        return 0;
    // Target and LUN are in hex, as in the device tree: target 10, LUN 0 gives sd@a,0.
    std::string path = format("%s/%s@%x,%x", port.pathName.c_str(), "sd", target, lun);
    if (findPathLink(port, "/dev/rdsk/", names_part().caches.rdsk, path, buf) == 0)
        return 0;
    return diskLinkFound(buf, cxty);
}

namespace {

// The FC Device page 0 index whose field `match` accepts, or none.
template <class Match>
std::optional<int> findFcDevice(MPT_PORT& port, Match match)
{
    // Asks for up to 256 pages, one request each, and stops at the first match; an index whose
    // page cannot be read is passed over.
    for (int i = 0; i < 256; ++i) {
        mpi::frame<FCDevicePage0_t> page{};
        if (getConfigPage(port, MPI_CONFIG_PAGETYPE_FC_DEVICE, 0, 0x01000000u + u32(i), page.data(),
                          int(page.size())) == 1 &&
            match(mpi::decode<FCDevicePage0_t>(page)))
            return i;
    }
    return std::nullopt;
}

// The first of the three property forms whose value has `length` bytes.
bool targetProperty(MPT_PORT& port, int target, const char* kind, int length, std::array<u8, 16>& value)
{
    for (const char* source : {"nv", "cf", "hw"}) {
        // Cleared before each try, so that a property of the wrong length leaves no bytes behind
        // for the next.
        value.fill(0);
        if (getProperty(port, format("target-%d-%s-%s", target, kind, source), value.data(), 16) == length)
            return true;
    }
    return false;
}

// Finds the device by its port name ("wwn") or, only when that property is missing, by its port
// identifier ("did"). A "wwn" that no device page matches ends in hostScsiId without "did" being
// tried.
int mapFcTarget(MPT_PORT& port, int target)
{
    std::array<u8, 16> value{};
    if (targetProperty(port, target, "wwn", 8, value)) {
        // The low word comes first: the bytes 01 00 00 00 02 00 00 00 give low 1 and high 2.
        u32 low = bytes::load_le32(value, 0), high = bytes::load_le32(value, 4);
        auto i = findFcDevice(port, [&](const FCDevicePage0_t& p) { return p.WWPNLow == low && p.WWPNHigh == high; });
        return i ? *i : port.hostScsiId;
    }
    if (targetProperty(port, target, "did", 4, value)) {
        u32 id = bytes::load_le32(value, 0);
        auto i = findFcDevice(port, [&](const FCDevicePage0_t& p) { return p.PortIdentifier == id; });
        return i ? *i : port.hostScsiId;
    }
    return port.hostScsiId;
}

}  // namespace

int mapOsToHwTarget(MPT_PORT& port, int target)
{
    if (port.pidType != MPI_PORTTYPE_FC)
        return target;
    // The scan asks for the LUNs of one target in a row, so remembering one mapping spares
    // repeating the page search for each LUN. The hostScsiId fallback is remembered as well.
    if (&port == names_part().mappedPort && target == names_part().mappedTarget)
        return names_part().mappedValue;
    names_part().mappedPort = &port;
    names_part().mappedTarget = target;
    names_part().mappedValue = mapFcTarget(port, target);
    return names_part().mappedValue;
}

int doInquiry(MPT_PORT& port, int bus, int target, int lun, unsigned char* buf, int len)
{
    SCSIIORequest_t req;
    req.Function = MPI_FUNCTION_SCSI_IO_REQUEST;
    req.Bus = u8(bus);
    req.TargetID = u8(mapOsToHwTarget(port, target));
    req.CDBLength = 6;
    req.AliasIndex = u8(virtInit);
    req.LUN[1] = u8(lun);
    req.Control = u32(tagType) | MPI_SCSIIO_CONTROL_READ;
    req.CDB[0] = 0x12;
    // The length has one byte in this 6-byte INQUIRY (0x12), so `len` must not exceed 255 or it
    // would disagree with DataLength.
    req.CDB[4] = u8(len);
    req.DataLength = u32(len);
    auto bytes = mpi::encode(req);
    mpi::frame<SCSI_REPLY> rep{};
    std::string told;
    int done = doScsiIo(port, bytes.data(), int(SCSIIORequest_t::sent), rep.data(), int(rep.size()), buf, len, nullptr,
                        0, 20, told);
    out_text(told);
    return done;
}

namespace {

// LUNs to ask once LUN 0 answered.
int lunCount(const MPT_PORT& port, const unsigned char* inq)
{
    // On a parallel SCSI port the limit follows the version in INQUIRY byte 2: up to 1 gives 1
    // LUN, 2 and 3 give 8, and higher ones 64. Other ports use their own limit.
    if (port.pidType != MPI_PORTTYPE_SCSI)
        return port.maxLuns;
    int version = inq[2] & 0x07;
    return version <= 1 ? 1 : version <= 3 ? 8 : 64;
}

// Splits byte 0 into type and qualifier: 0x7F has type 0x1F and is skipped, and so is 0x20, a disk
// type whose qualifier says that none is connected. Enclosures (0x0D) are skipped too. Only LUNs
// above 0 are tested, so LUN 0 is listed whatever it reports.
bool skipLun(const unsigned char* inq)
{
    int type = inq[0] & 0x1F, qualifier = inq[0] & 0xE0;
    return type == 0x1F || qualifier == 0x20 || qualifier == 0x60 || type == 0x0D;
}

}  // namespace

int doDisplayOsDeviceNames(MPT_PORT& port, std::vector<lsi_disk_t>& map)
{
    if (port.hostNumber >= 0 && verbose)
        out_printf("%s is /dev/cfg/c%d\n\n", shown(port.portName).c_str(), port.hostNumber);
    std::size_t next = 0, room = map.empty() ? 0 : map.size() - 1;  // the last entry ends the table
    // The disks' opens wait for the end of the port, to be asked side by
    // side; under -z, where the trace tells each step, they come in place.
    std::vector<std::size_t> kept;
    struct keeping {
        // The destructor clears the flag even when the walk is left by an exception, so later
        // lookups open their links in place again.
        explicit keeping(bool on) { opens_kept = on; }
        ~keeping() { opens_kept = false; }
    };
    std::optional<keeping> keep_opens(std::in_place, !verbose && the_run.jobs > 1);
    for (int bus = 0; bus < port.maxBuses && next < room; ++bus)
        for (int target = 0; target < port.maxTargets && next < room; ++target)
            for (int lun = 0, luns = 1; lun < luns && next < room; ++lun) {
                unsigned char inq[36] = {};
                // A silent LUN 0 gives up the whole target; a silent higher LUN is just a gap and
                // the next one is asked.
                if (doInquiry(port, bus, target, lun, inq, int(sizeof inq)) != 1) {
                    if (lun == 0)
                        break;
                    continue;
                }
                if (lun == 0)
                    luns = lunCount(port, inq);
                else if (skipLun(inq))
                    continue;
                int type = inq[0] & 0x1F;
                std::string name, cxty;
                // Cleared for each device, since a lookup that finds no disk link does not touch
                // it and the last device's value would count again.
                open_pending = false;
                getOsDeviceName(port, bus, target, lun, name, type, cxty);
                // `next` is still the index of the entry filled just below, which openKept will
                // complete.
                if (open_pending)
                    kept.push_back(next);
                lsi_disk_t& e = map[next++];
                e.bus = bus;
                e.target = target;
                e.lun = lun;
                e.deviceType = deviceType[type];
                e.buf = name;
                // Still empty for a kept disk; openKept fills it once the link has opened.
                e.sdname = cxty;
            }
    // Ends the keeping before the kept links are opened.
    keep_opens.reset();
    openKept(map, kept);
    return 1;
}

void releaseNameCaches()
{
    // Assigning a fresh state also drops the multipath node and the remembered mapping; the next
    // getOsDeviceName reads the links anew.
    names_part() = name_state{};
}

}  // namespace mpt
