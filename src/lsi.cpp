// The adapter layer's run, the SMART pages of SATA disks behind the adapters
// and the lookups by host disk name.
#include "lsi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <unistd.h>

#include "host/host.h"
#include "lsi/discovery.h"
#include "run.h"
#include "safe_text.h"

using namespace mpt;

// Runs modinfo and looks through its output for the driver name, stopping at the first line that
// has it. A modinfo that cannot be executed gives 0 silently, while one that is there but fails to
// run gives 0 with an error message.
int is_mpt()
{
    const char* command = "/usr/sbin/modinfo";
    if (!host::current().access(command, X_OK))
        return 0;
    auto output = host::current().run_command(command);
    if (!output) {
        err_printf("Cannot open %s for read\n", command);
        return 0;
    }
    std::istringstream in(*output);
    std::string line;
    while (std::getline(in, line)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower.find("mpt") != std::string::npos && line.find("mpt") != std::string::npos)
            return 1;
    }
    return 0;
}

namespace {

constexpr int SMART_PAGE = 512;

// The SATA pass-through SMART READ DATA of one disk into `page`.
int sataSmartRead(MPT_PORT& port, const lsi_disk_t& disk, smart_attr_t::bytes_t& page)
{
    SataPassthroughRequest_t req;
    req.TargetID = u8(disk.target);
    req.Bus = u8(disk.bus);
    req.Function = MPI_FUNCTION_SATA_PASSTHROUGH;
    req.PassthroughFlags = 0x0011;
    req.DataLength = SMART_PAGE;
    // A host-to-device register FIS (0x27) with the command bit set (0x80), carrying SMART (0xB0)
    // with the READ DATA feature (0xD0). 0x4F and 0xC2 are the signature the ATA standard demands
    // in LBA mid and high; a disk rejects the SMART command without them.
    req.CommandFIS = {0x27, 0x80, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
    auto bytes = mpi::encode(req);
    mpi::frame<SataPassthroughReply_t> rep{};
    std::string told;
    int done = doMptCommandCheck(port, bytes.data(), int(SataPassthroughRequest_t::sent), rep.data(),
                                 int(rep.size()), page.data(), SMART_PAGE, nullptr, 0, 10, told);
    out_text(told);
    return done;
}

}  // namespace

void doSataSmartReadTest(MPT_PORT& port, std::vector<lsi_disk_t>& map)
{
    for (auto& disk : map) {
        // doDisplayOsDeviceNames fills the table from the front, so the first target of -1 ends
        // the used entries.
        if (disk.target == -1)
            break;
        mpi::frame<SasDevicePage0_t> dev{};
        // The bus goes above the low byte and the target into it: bus 1, target 5 gives
        // 0x10000105.
        u32 address = 0x10000000u + u32(disk.bus) * 256 + u32(disk.target);
        if (getConfigPage(port, MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE, 0, address, dev.data(), int(dev.size())) != 1) {
            out_printf("\nCan't get device data, device might not exist!\n\n");
            continue;
        }
        if ((mpi::decode<SasDevicePage0_t>(dev).DeviceInfo & MPI_SAS_DEVICE_INFO_SATA_DEVICE) == 0) {
            if (verbose)
                out_printf("\nCan't do SMART Read, device is not SATA!\n\n");
            continue;
        }
        smart_attr_t::bytes_t page{};
        if (sataSmartRead(port, disk, page) != 1) {
            out_printf("SataPassThrough failed!\n");
            out_printf("SMART Read failed\n");
            continue;
        }
        // Set only after a good read, so an empty rawsmart tells get_lsi_smart_hex_data that this
        // disk has no page to give.
        disk.rawsmart = page;
        disk.smart = smart_attr_t(page);
    }
}

namespace {

// Handles the ports found: tables, names and SMART pages.
void handlePorts(int numPorts)
{
    for (int i = 0; i < numPorts; ++i) {
        MPT_PORT& port = *ports().mptPorts[std::size_t(i)];
        updatePortInfo(port);
        // The record of such a port keeps its defaults and an empty disk table, so later walks
        // over the disks find nothing in it.
        if (port.notOperational) {
            out_printf("%2d.  %-16s\n", i + 1, shown(port.portName).c_str());
            continue;
        }
        if (verbose)
            out_printf("%2d.  maxTarget = %d\n", i, port.maxTargets);
        lsi_mpt_t& hba = ports().lsi_hba[std::size_t(i)];
        hba.maxtarget = port.maxTargets;
        // The table must exist before doDisplayOsDeviceNames fills it, and the SMART reads come
        // after that because they walk the entries it filled.
        hba.lsi_disk_map = new_disk_table(port.maxTargets);
        doDisplayOsDeviceNames(port, hba.lsi_disk_map);
        hba.portName = port.portName;
        hba.chipNameRev = port.chipNameRev;
        hba.mptVersion = port.mptVersion;
        hba.fwVersion = port.fwVersion;
        hba.iocNumber = port.iocNumber;
        doSataSmartReadTest(port, hba.lsi_disk_map);
    }
}

void printAdapters()
{
    out_printf("\n     HBA Port Name     Chip Vendor/Type/Rev    MPT Rev Firmware Rev  IOC\n");
    for (int i = 0; i < ports().total_lsi_hba; ++i) {
        const lsi_mpt_t& h = ports().lsi_hba[std::size_t(i)];
        out_printf("%2d.  %-16s  LSI Logic %-12s    %03x      %08x     %x\n", i + 1, shown(h.portName).c_str(),
                    h.chipNameRev.c_str(), unsigned(h.mptVersion), unsigned(h.fwVersion), unsigned(h.iocNumber));
    }
}

// Every used entry of every disk table, ports in order.
template <class Visit>
void eachDisk(Visit visit)
{
    for (int i = 0; i < ports().total_lsi_hba; ++i)
        for (const auto& disk : ports().lsi_hba[std::size_t(i)].lsi_disk_map)
            if (disk.target != -1)
                visit(i, disk);
}

void printTargets()
{
    eachDisk([](int i, const lsi_disk_t& d) { out_printf("%2d %2d %-9s \n", i, d.target, shown(d.sdname).c_str()); });
}

void printSmartListing()
{
    eachDisk([](int, const lsi_disk_t& d) {
        out_printf("%s\n", shown(d.sdname).c_str());
        out_printf("======\n");
        print_smart_data(d.smart);
    });
}

// Matches `id` anywhere in the device link text in `buf`, not in `sdname`, and the first hit in
// port order wins; an empty `id` therefore matches the first used entry. The pointer leads into
// the run's table and holds until lsi() resets the records.
const lsi_disk_t* findDisk(const std::string& id)
{
    for (int i = 0; i < ports().total_lsi_hba; ++i)
        for (const auto& disk : ports().lsi_hba[std::size_t(i)].lsi_disk_map)
            if (disk.target != -1 && disk.buf.find(id) != std::string::npos)
                return &disk;
    return nullptr;
}

}  // namespace

void lsi()
{
    ports().mptPorts.clear();
    int numPorts = findPorts();
    ports().lsi_hba = {};
    ports().total_lsi_hba = std::min(numPorts, MAX_HBAS);  // the first ports in order fill the table
    if (numPorts != 0) {
        lsi_here = 1;
        handlePorts(ports().total_lsi_hba);
    }
    // Closes the ports past MAX_HBAS too: with 12 open ports, 10 are handled and 12 closed. The
    // lookups by name still work afterwards, since they need only the records in lsi_hba.
    closePorts(int(ports().mptPorts.size()));
    // Iflag counts as adapters being present even when no port was found; -O then prints its
    // heading with no rows.
    if (Iflag)
        lsi_here = 1;
    if (Oflag && lsi_here) {
        printAdapters();
        stop_run(0);
    }
    if (oflag && lsi_here) {
        printTargets();
        stop_run(0);
    }
    if (Kflag && lsi_here) {
        printSmartListing();
        stop_run(0);
    }
}

std::uint8_t lsi_smart_current_temperature(const std::string& name)
{
    const lsi_disk_t* d = findDisk(name);
    return d ? smart_current_temperature(d->smart) : 255;
}

// The result tells whether a disk was found, not whether its page was read: a disk whose SMART
// read failed still gives 0 and the data its entry holds.
int lsi_smart_data(const std::string& name, smart_attr_t& data)
{
    const lsi_disk_t* d = findDisk(name);
    if (!d)
        return 1;
    data = d->smart;
    return 0;
}

// Points into the disk's entry rather than at a copy, so the caller must not keep it across
// another lsi() call.
const smart_attr_t::bytes_t* get_lsi_smart_hex_data(const std::string& name)
{
    const lsi_disk_t* d = findDisk(name);
    return d && d->rawsmart ? &*d->rawsmart : nullptr;
}

void print_hex_smart_data(const smart_attr_t::bytes_t& page)
{
    out_printf("\n%d words of SMART Read Data returned\n\n", SMART_PAGE / 2);
    std::string chars;
    int j = 0;
    for (int i = 0; i < SMART_PAGE; ++i) {
        if (j == 0)
            out_printf("%3d : ", i / 2);
        // The bytes of each 16-bit word are swapped, in the hex and the character column alike: i
        // = 0 takes page[1] and i = 1 takes page[0], so the bytes 10 00 print as 0010.
        u8 c = page[std::size_t(i ^ 1)];
        out_printf(i % 2 ? "%02x " : "%02x", c);
        chars += std::isprint(c) ? char(c) : ' ';
        // A row is 20 bytes, or 10 words, so the word numbers at the left go 0, 10, 20.
        if (j++ == 19) {
            out_printf("   %s\n", chars.c_str());
            chars.clear();
            j = 0;
        }
    }
    if (j == 0)
        return;
    // 512 bytes make 25 full rows and one of 12 bytes. The 8 missing bytes are padded with two or
    // three blanks each, as wide as their digits would be, to keep the character column aligned.
    for (int k = j; k < 20; ++k)
        out_printf(k % 2 ? "   " : "  ");
    out_printf("   %s\n", chars.c_str());
}

