// The disk requests of the Linux host: SCSI pass-through and NVMe log
// pages, the disk's size and its sectors read with READ commands, the
// geometry, the labels and the device ID, each bounded by the run's time
// limit; a disk that gave no answer once gets no more requests in the run.
#include "host/linux/linux_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "host/io.h"
#include "host/linux/linux_commands.h"
#include "host/linux/linux_journal.h"
#include "host/linux/linux_label.h"
#include "host/linux/linux_scsi.h"


namespace host {

using namespace linux_host;

namespace {

// The label calls return these codes themselves, where the other disk calls return -1 and leave
// the reason in errno.
constexpr int VT_EIO = -3, VT_EINVAL = -4, VT_ENOTSUP = -5;
// The most one READ command asks for.
constexpr std::size_t READ_CHUNK = 64 * 1024;

}  // namespace

// Tells whether the disk has been marked by fell_silent, in which case the caller must send it
// nothing. The lock covers only the lookup and is released before no_answer_again; errno is set
// last so that nothing called here can replace EIO.
bool LinuxHost::silent(int disk, unsigned limit)
{
    {
        std::lock_guard hold(lock_);
        if (silent_.count(disk) == 0)
            return false;
    }
    no_answer_again(limit);
    errno = EIO;
    return true;
}

// Marks the disk for silent() and reports it. insert() tells whether the mark is new, so two
// threads whose requests time out on the same disk give one report between them.
void LinuxHost::fell_silent(int disk, const std::string& shown, unsigned limit)
{
    {
        std::lock_guard hold(lock_);
        if (!silent_.insert(disk).second)
            return;
    }
    no_answer(shown, limit);
}

int LinuxHost::uscsi(int fd, uscsi_cmd& cmd)
{
    auto at = disk_at(fd);
    if (!at)
        return -1;
    unsigned limit = limit_for(cmd.uscsi_timeout);
    if (silent(at->index, limit)) {
        // The refused request looks like one that moved nothing: both residues equal the full
        // buffer lengths, so the caller takes no byte of data or sense as filled.
        cmd.uscsi_status = 0;
        cmd.uscsi_resid = cmd.uscsi_buflen;
        cmd.uscsi_rqstatus = 0xFF;
        cmd.uscsi_rqresid = cmd.uscsi_rqlen;
        return -1;
    }
    if (at->nvme) {
        bool late = false;
        int rc = at->nvme->uscsi(cmd, limit, late);
        if (late) {
            fell_silent(at->index, at->path, limit);
            // Set after fell_silent, whose report may change errno.
            errno = EIO;
        }
        return rc;
    }
    Outcome outcome;
    int rc = issue(at->channel, cmd, at->disk->vendor == "ATA", limit, outcome);
    if (outcome.timed_out) {
        fell_silent(at->index, at->path, limit);
        errno = EIO;
    }
    return rc;
}

int LinuxHost::nvme_log(int fd, unsigned char id, std::span<unsigned char> page)
{
    auto at = disk_at(fd);
    if (!at)
        return -1;
    if (!at->nvme) {
        errno = ENOTTY;
        return -1;
    }
    // The log is read into a buffer of its own and copied at the end, so a page shorter than the
    // log gets its first bytes and a failed request leaves the page untouched.
    std::array<unsigned char, nvme::HEALTH_LOG_SIZE> log{};
    if (id != nvme::HEALTH_LOG_ID || page.size() > log.size()) {
        errno = EINVAL;
        return -1;
    }
    unsigned limit = limit_for(0);
    if (silent(at->index, limit))
        return -1;
    bool late = false;
    if (at->nvme->health_log(log, limit, late) != 0) {
        if (late)
            fell_silent(at->index, at->path, limit);
        errno = EIO;
        return -1;
    }
    std::copy_n(log.begin(), page.size(), page.begin());
    return 0;
}

// Gives the size from the open_ entry when it is known there; a sector of 0 means it has not been
// asked yet. A DiskAt with fd -1 has no entry and is measured each time.
bool LinuxHost::disk_bytes(const DiskAt& at, std::uint64_t& bytes, unsigned& sector)
{
    if (at.fd >= 0) {
        std::lock_guard hold(lock_);
        auto it = open_.find(at.fd);
        if (it != open_.end() && it->second.sector != 0) {
            bytes = it->second.bytes;
            sector = it->second.sector;
            return true;
        }
    }
    if (!size_of_disk(at, bytes, sector))
        return false;
    if (at.fd >= 0) {
        std::lock_guard hold(lock_);
        // The lock was not held while the disk was asked, so the entry is looked up again: the
        // descriptor may have been closed in the meantime.
        if (auto it = open_.find(at.fd); it != open_.end()) {
            it->second.bytes = bytes;
            it->second.sector = sector;
        }
    }
    return true;
}

bool LinuxHost::size_of_disk(const DiskAt& at, std::uint64_t& bytes, unsigned& sector)
{
    if (at.channel.async) {
        // An sg node has no size: the block device's, as sysfs tells it.
        std::string base = "block/" + at.disk->block;
        auto size = sys_.attribute(base + "/size");
        auto logical = sys_.attribute(base + "/queue/logical_block_size");
        char* end = nullptr;
        if (!size || size->empty()) {
            errno = EIO;
            return false;
        }
        // strtoull reports overflow only through errno and never clears it, so an old value would
        // make a good number look bad.
        errno = 0;
        unsigned long long blocks = std::strtoull(size->c_str(), &end, 10);
        // The bound keeps the multiplication by 512 below from wrapping around.
        if (errno != 0 || *end != '\0' || blocks > UINT64_MAX / 512) {
            errno = EIO;
            return false;
        }
        unsigned long s = logical ? std::strtoul(logical->c_str(), &end, 10) : 0;
        // sysfs counts the size in units of 512 bytes whatever the logical block is: a size of
        // 1000 on a disk with 4096-byte blocks is 512000 bytes, not 4096000.
        bytes = blocks * 512;
        // A missing or odd block size becomes 512. The result must not be 0, as read_disk divides
        // by it and disk_bytes takes 0 as unknown.
        sector = s >= 512 && s <= 65536 ? unsigned(s) : 512;
        return true;
    }
    std::uint64_t size = 0;
    int logical = 512;
    if (::ioctl(at.channel.fd, BLKGETSIZE64, &size) != 0)
        return false;
    if (::ioctl(at.channel.fd, BLKSSZGET, &logical) != 0 || logical <= 0)
        logical = 512;
    bytes = size;
    sector = unsigned(logical);
    return true;
}

bool LinuxHost::disk_bytes(int fd, std::uint64_t& bytes, unsigned& sector)
{
    auto at = disk_at(fd);
    return at && disk_bytes(*at, bytes, sector);
}

// Reads any byte range, aligned or not, and succeeds only when all of it was read; after a failure
// `out` may be partly filled.
bool LinuxHost::read_disk(const DiskAt& at, std::uint64_t offset, std::size_t length, unsigned char* out)
{
    std::uint64_t bytes = 0;
    unsigned sector = 0;
    if (!disk_bytes(at, bytes, sector))
        return false;
    // Written as a subtraction because offset + length could wrap around and pass the test.
    if (offset > bytes || length > bytes - offset) {
        errno = EIO;
        return false;
    }
    unsigned limit = limit_for(0);
    if (at.disk->nvme && !at.channel.async) {
        // An NVMe namespace takes no SCSI READ: its block device is read,
        // within the time limit like every request.
        if (silent(at.index, limit))
            return false;
        bool late = false;
        if (bounded_read(at.channel.fd, offset, length, out, limit, late))
            return true;
        if (late) {
            fell_silent(at.index, at.path, limit);
            errno = EIO;
        }
        return false;
    }
    // At least one block, even when a sector is larger than READ_CHUNK: 128 blocks of 512 bytes,
    // 16 of 4096.
    std::uint64_t chunk_blocks = std::max<std::uint64_t>(1, READ_CHUNK / sector);
    std::vector<unsigned char> buf;
    std::size_t done = 0;
    while (done < length) {
        // Asked before each chunk, as a request of another thread may have found the disk silent
        // since the last one.
        if (silent(at.index, limit))
            return false;
        std::uint64_t at_byte = offset + done;
        std::uint64_t lba = at_byte / sector;
        std::uint64_t skip = at_byte % sector;
        // Whole blocks that cover the rest of the range, up to one chunk. With 512-byte sectors,
        // offset 1000 and length 100, lba is 1, skip is 488 and want is (488 + 100 + 511) / 512 =
        // 2; of the 1024 bytes read, the 100 after the first 488 are taken. From the second chunk
        // on skip is 0.
        std::uint64_t want = std::min<std::uint64_t>((skip + (length - done) + sector - 1) / sector, chunk_blocks);
        buf.assign(std::size_t(want * sector), 0);
        Outcome outcome;
        int rc = read_blocks(at.channel, lba, std::uint32_t(want), sector, buf.data(), limit, outcome);
        if (outcome.timed_out) {
            fell_silent(at.index, at.path, limit);
            errno = EIO;
            return false;
        }
        if (rc != 0)
            return false;
        std::size_t take = std::size_t(std::min<std::uint64_t>(want * sector - skip, length - done));
        std::memcpy(out + done, buf.data() + skip, take);
        done += take;
    }
    return true;
}

int LinuxHost::dkio_phygeom(int fd, dk_geom& geom)
{
    std::uint64_t bytes = 0;
    unsigned sector = 0;
    if (!disk_bytes(fd, bytes, sector))
        return -1;
    geom = geometry_for(bytes / 512);
    return 0;
}

int LinuxHost::dkio_geom(int fd, dk_geom& geom) { return dkio_phygeom(fd, geom); }

int LinuxHost::dkio_partinfo(int fd, part_info& info)
{
    std::uint64_t bytes = 0;
    unsigned sector = 0;
    if (!disk_bytes(fd, bytes, sector))
        return -1;
    info.p_start = 0;
    // The field has 32 bits, so a disk of 1 TiB or more shows 2147483647 blocks instead of a
    // negative length.
    info.p_length = std::int32_t(std::min<std::uint64_t>(bytes / 512, INT32_MAX));
    return 0;
}

int LinuxHost::dkio_mboot(int fd, std::array<unsigned char, 512>& sector)
{
    auto at = disk_at(fd);
    if (!at)
        return -1;
    return read_disk(*at, 0, sector.size(), sector.data()) ? 0 : -1;
}

int LinuxHost::efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label)
{
    std::uint64_t bytes = 0;
    unsigned sector = 0;
    label.reset();
    auto at = disk_at(fd);
    if (!at || !disk_bytes(*at, bytes, sector))
        return VT_EIO;
    // The reader refers to the local `at`, so it may be used only while this call runs.
    DiskReader reader = [this, &at](std::uint64_t offset, std::size_t length, unsigned char* out) {
        return read_disk(*at, offset, length, out);
    };
    return decode_gpt(reader, bytes, sector, label);
}

// Linux disks carry no VTOC: a disk with an EFI label says so, any other
// has an invalid one.
int LinuxHost::read_vtoc(int fd, vtoc& label)
{
    label = vtoc{};
    std::unique_ptr<dk_gpt> efi;
    int rc = efi_alloc_and_read(fd, efi);
    if (rc == 0)
        return VT_ENOTSUP;
    // A disk that could not be read stays distinct from one that was read and has no usable label.
    return rc == VT_EIO ? VT_EIO : VT_EINVAL;
}

// Linux gives no device ID in the host's encoding; every disk answers INQUIRY.
int LinuxHost::devid_get(int fd, std::optional<std::string>& encoded)
{
    encoded.reset();
    if (!is_open(fd))
        errno = EBADF;
    else
        errno = ENOTSUP;
    return -1;
}

}  // namespace host
