#include "fdisk.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <istream>
#include <new>
#include <optional>
#include <utility>
#include <span>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "host/host.h"
#include "request_errors.h"
#include "run.h"

namespace {

constexpr int sectsiz = 512;
constexpr std::size_t boot_sectors = 3;
constexpr const char* io_mboot = "/usr/lib/fs/ufs/mboot";

constexpr std::size_t parts_offset = 446;
constexpr std::size_t signature_offset = 510;
constexpr std::size_t fd_numpart = 4;
constexpr std::size_t ipart_size = 16;
constexpr std::uint16_t mboot_magic = 0xAA55;
constexpr unsigned char unused = 100;  // type id of a vacant working entry

// One partition entry.
struct ipart {
    unsigned char bootid = 0;
    unsigned char beghead = 0;
    unsigned char begsect = 0;
    unsigned char begcyl = 0;
    unsigned char systid = 0;
    unsigned char endhead = 0;
    unsigned char endsect = 0;
    unsigned char endcyl = 0;
    std::uint32_t relsect = 0;
    std::uint32_t numsect = 0;
};

struct type_name {
    unsigned char id;
    const char* name;
};

constexpr type_name type_names[] = {
    {1, "DOS12"},         {2, "PCIX"},         {4, "DOS16"},        {5, "EXT-DOS"},
    {6, "DOS-BIG"},       {7, "IFS:NTFS"},     {8, "AIXBoot"},      {9, "AIXData"},
    {10, "OS/2Boot"},     {11, "Win95FAT32"},  {12, "ExtWin95"},    {14, "FAT16LBA"},
    {15, "EXTLBA"},       {18, "Diagnostic"},  {65, "Linux"},       {82, "CP/M"},
    {86, "DOS-DATA"},     {99, "UNIXSystem"},  {101, "Netware3.x+"}, {119, "QNX4.x"},
    {120, "QNXpart2"},    {121, "QNXpart3"},   {130, "Nimbrax"},    {131, "LinuxNative"},
    {134, "NTvolset1"},   {135, "NTvolset2"},  {165, "BSD-OS"},     {167, "NeXTSTEP"},
    {183, "BSDI-FS"},     {184, "BSDI-swap"},  {190, "x86Boot"},    {191, "Nimbrax2"},
    {238, "EFI"},
};

// Standard error, after what is pending on standard output.
[[gnu::format(printf, 1, 2)]] void error_message(const char* format, ...)
{
    out_flush();
    std::va_list args;
    va_start(args, format);
    the_run.sink.verr(format, args);
    va_end(args);
}

const char* systid_name(unsigned char id)
{
    for (const auto& t : type_names)
        if (t.id == id)
            return t.name;
    return "OtherOS";
}

using working_table = std::array<ipart, fd_numpart>;

// What one call works on.
struct fdisk_state {
    int heads = 0;
    int sectors = 0;
    working_table Table {};
    std::vector<unsigned char> Bootsect;  // the disk's sector 0 in its first sector
};

// What reading the host's master boot program found.
struct mboot_outcome {
    enum { good, cannot_open, cannot_read, bad_magic } state = good;
    std::uint16_t signature = 0;
};

mboot_outcome read_master_boot()
{
    auto in = host::current().open_input(io_mboot);
    if (!in)
        return {mboot_outcome::cannot_open};
    std::array<unsigned char, sectsiz> BootCod {};
    in->read(reinterpret_cast<char*>(BootCod.data()), BootCod.size());
    if (in->gcount() != sectsiz)
        return {mboot_outcome::cannot_read};
    std::uint16_t signature = bytes::load_le16(BootCod, signature_offset);
    if (signature != mboot_magic)
        return {mboot_outcome::bad_magic, signature};
    return {};
}

// What the run found of the file, for the host it was read from.
struct mboot_cache {
    std::optional<std::pair<unsigned long, mboot_outcome>> known;
};

// The file is read once per run and host; every call reports what was found.
const mboot_outcome& master_boot()
{
    // Disks asked side by side ask at once.
    static std::mutex reading;
    std::lock_guard<std::mutex> hold(reading);
    auto& known = run_part<mboot_cache>().known;
    if (!known || known->first != host::generation())
        known.emplace(host::generation(), read_master_boot());
    return known->second;
}

// Checks the host's master boot program.
int mboot_read()
{
    const mboot_outcome& m = master_boot();
    switch (m.state) {
    case mboot_outcome::good:
        return 0;
    case mboot_outcome::cannot_open:
        error_message("fdisk: Cannot open master boot file %s.\n", io_mboot);
        break;
    case mboot_outcome::cannot_read:
        error_message("fdisk: Cannot read master boot file %s.\n", io_mboot);
        break;
    case mboot_outcome::bad_magic:
        error_message("fdisk: Invalid master boot file %s.\n", io_mboot);
        error_message("Bad magic number: is %x, but should be %x.\n", static_cast<unsigned>(m.signature),
                      static_cast<unsigned>(mboot_magic));
        break;
    }
    return 1;
}

// Reads the disk's sector 0 into the first sector of the work buffer.
int dev_mboot_read(int Dev, const std::string& Dfltdev, fdisk_state& s)
{
    host::Host& h = host::current();
    std::array<unsigned char, sectsiz> sector {};
    if (disk_request("DKIOCGMBOOT", [&] { return h.dkio_mboot(Dev, sector); }) >= 0) {
        std::memcpy(s.Bootsect.data(), sector.data(), sector.size());
        return 0;
    }
    int e = errno;
    if (e != ENOTTY && verbose)
        error_message("Error in ioctl DKIOCGMBOOT: %s\n", std::strerror(e));
    if (h.lseek(Dev, 0, SEEK_SET) == -1) {
        error_message("fdisk: Error seeking to partition table on %s.\n", Dfltdev.c_str());
        return 1;
    }
    // A short read is decoded as far as it went: the rest of the sector
    // stays cleared.
    if (disk_request("read sector 0", [&] { return h.read(Dev, s.Bootsect.data(), sectsiz); }) != sectsiz && verbose)
        error_message("fdisk: Error reading partition table.\n");
    return 0;
}

void nulltbl(working_table& Table)
{
    for (auto& p : Table) {
        p = ipart {};
        p.systid = unused;
        p.relsect = unused;
        p.numsect = unused;
    }
}

ipart fill_ipart(std::span<const unsigned char> b)
{
    ipart p;
    p.bootid = b[0];
    p.beghead = b[1];
    p.begsect = b[2];
    p.begcyl = b[3];
    p.systid = b[4];
    p.endhead = b[5];
    p.endsect = b[6];
    p.endcyl = b[7];
    p.relsect = bytes::load_le32(b, 8);
    p.numsect = bytes::load_le32(b, 12);
    return p;
}

// The used entries of a sector packed to the front of a working table, the
// rest vacant; all vacant without the boot signature.
working_table copy_Bootblk_to_Table(std::span<const unsigned char, sectsiz> Bootblk)
{
    working_table Table;
    nulltbl(Table);
    if (bytes::load_le16(Bootblk, signature_offset) != mboot_magic)
        return Table;
    std::size_t next = 0;
    for (std::size_t i = 0; i < fd_numpart; i++) {
        auto entry = Bootblk.subspan(parts_offset + i * ipart_size, ipart_size);
        if (entry[4] != 0)
            Table[next++] = fill_ipart(entry);
    }
    return Table;
}

// The type name of every used entry followed by a blank, and "None " when the
// first entry is vacant.
std::string partition_text(const working_table& Table)
{
    std::string text;
    for (const ipart& p : Table)
        if (p.systid != unused)
            text = text + systid_name(p.systid) + ' ';
    if (Table[0].systid == unused)
        text += "None ";
    return text;
}

// The trace of a decoded table: one line per entry, a warning when the
// first is vacant, and the partition text.
void trace_table(const working_table& Table, const std::string& part_type)
{
    for (std::size_t i = 0; i < fd_numpart; i++) {
        if (Table[i].systid == unused)
            out_printf("\n");
        else
            out_printf("\n          %d       %-12.12s ", static_cast<int>(i + 1), systid_name(Table[i].systid));
    }
    if (Table[0].systid == unused)
        out_printf("WARNING: no partitions are defined!\n");
    out_printf("\tpart_type =>%s<=\n", part_type.c_str());
}

int disptbl(const fdisk_state& s, std::string& part_type)
{
    if (s.heads == 0 || s.sectors == 0) {
        out_printf("WARNING: critical disk geometry information missing!\n");
        return 1;
    }
    part_type = partition_text(s.Table);
    if (verbose)
        trace_table(s.Table, part_type);
    return 0;
}

}  // namespace

int fdisk(int Dev, const std::string& Dfltdev, std::string& part_type)
{
    host::Host& h = host::current();
    fdisk_state s;

    // A disk without physical geometry is judged on its own, never on the
    // geometry of the disk before it.
    host::dk_geom disk_geom {};
    if (disk_request("DKIOCG_PHYGEOM", [&] { return h.dkio_phygeom(Dev, disk_geom); }) < 0) {
        int e = errno;
        disk_geom = host::dk_geom {};
        if (e == ENOTTY) {
            out_printf("DKIOCG_PHYGEOM :ENOTTY\n");
        } else {
            if (verbose)
                error_message("%s: Cannot get physical disk geometry.\n", Dfltdev.c_str());
            return 1;
        }
    }
    s.heads = disk_geom.dkg_nhead;
    s.sectors = disk_geom.dkg_nsect;

    try {
        s.Bootsect.assign(boot_sectors * sectsiz, 0);
    } catch (const std::bad_alloc&) {
        error_message("fdisk: Unable to obtain enough buffer memory (%d bytes).\n",
                      static_cast<int>(boot_sectors * sectsiz));
        return 1;
    }

    host::part_info info {};
    if (disk_request("DKIOCPARTINFO", [&] { return h.dkio_partinfo(Dev, info); }) >= 0 && info.p_start != 0 &&
        verbose)
        out_printf("DKIOCPARTINFO p_start = 0x%lx\n", static_cast<unsigned long>(info.p_start));

    if (mboot_read() != 0) {
        out_printf("can't mboot_read\n");
        return 1;
    }
    if (dev_mboot_read(Dev, Dfltdev, s) != 0) {
        out_printf("can't dev_mboot_read\n");
        return 1;
    }
    s.Table = copy_Bootblk_to_Table(std::span(s.Bootsect).first<sectsiz>());
    if (disptbl(s, part_type) != 0) {
        out_printf("can't disptbl\n");
        return 1;
    }
    if (verbose)
        out_printf("--> %s <--\n", part_type.c_str());
    return 0;
}

std::string fdisk_type_text(std::span<const unsigned char, 512> sector)
{
    return partition_text(copy_Bootblk_to_Table(sector));
}
