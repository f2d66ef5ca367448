/*
 * Derives a disk geometry from a sector count, and decodes a GPT through a reader function that
 * the caller supplies. decode_gpt tries the header in block 1 and then the one in the last block.
 * header_at checks a header before its numbers are used to size or place the read of the entry
 * array, and that array must match its own checksum before a label is built from it.
 */
#include "host/linux/linux_label.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "bytes.h"

namespace host::linux_host {

namespace {

constexpr std::uint64_t SMALL_DISK = 8ull << 30 >> 9;  // 8 GiB in sectors
constexpr std::size_t MAX_ENTRIES = 4096;
constexpr std::size_t MAX_ENTRY_SIZE = 4096;
constexpr std::size_t MAX_SECTOR = 64 * 1024;
constexpr std::uint64_t MAX_ARRAY = 1 << 20;
constexpr int EFI_INVALID = -4;
constexpr int EFI_IO = -3;

struct Header {
    std::uint64_t entries_lba = 0;
    std::uint32_t count = 0;
    std::uint32_t entry_size = 0;
    std::uint32_t entries_crc = 0;
};

// A GPT header at block `lba`; false when it is not one.
bool header_at(const DiskReader& read, std::uint64_t lba, unsigned sector, std::uint64_t blocks, Header& h, bool& io)
{
    std::vector<unsigned char> block(sector);
    if (!read(lba * sector, sector, block.data())) {
        io = true;
        return false;
    }
    if (std::memcmp(block.data(), "EFI PART", 8) != 0)
        return false;
    std::uint32_t size = bytes::load_le32(block, 12);
    if (size < 92 || size > sector)
        return false;
    std::uint32_t want = bytes::load_le32(block, 16);
    // The checksum is taken over the header with its own field zero, so the stored value is
    // fetched first and then cleared in the buffer.
    std::memset(&block[16], 0, 4);
    if (crc32(block.data(), size) != want)
        return false;
    // A header names the block it lies in; a copy found at another place is refused.
    if (bytes::load_le64(block, 24) != lba)
        return false;
    h.entries_lba = bytes::load_le64(block, 72);
    h.count = bytes::load_le32(block, 80);
    h.entry_size = bytes::load_le32(block, 84);
    h.entries_crc = bytes::load_le32(block, 88);
    if (h.count == 0 || h.count > MAX_ENTRIES || h.entry_size < 128 || h.entry_size > MAX_ENTRY_SIZE ||
        h.entry_size % 8 != 0)
        return false;
    // Rounded up to whole blocks: 128 entries of 128 bytes are 16384 bytes, so 32 blocks of 512 or
    // 4 of 4096.
    std::uint64_t array_blocks = (std::uint64_t(h.count) * h.entry_size + sector - 1) / sector;
    if (h.entries_lba < 2 || std::uint64_t(h.count) * h.entry_size > MAX_ARRAY)
        return false;
    // The order matters: once entries_lba is known to be below blocks, the subtraction cannot
    // wrap, and no sum is formed that could overflow.
    if (h.entries_lba >= blocks || array_blocks > blocks - h.entries_lba)
        return false;
    return true;
}

}  // namespace

std::uint32_t crc32(const unsigned char* data, std::size_t length, std::uint32_t crc)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; i++) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on entry and on exit lets a caller pass an earlier result as `crc` and go on with
    // the next piece of data.
    crc = ~crc;
    for (std::size_t i = 0; i < length; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

dk_geom geometry_for(std::uint64_t sectors)
{
    dk_geom g;
    if (sectors < SMALL_DISK) {
        g.dkg_nhead = 64;
        g.dkg_nsect = 32;
    } else {
        g.dkg_nsect = 63;
        // The least number of heads that keeps the cylinders within 65535, rounded up, but at
        // least 255. At exactly 8 GiB, 16777216 sectors, it comes to 5, so 255 is used and
        // 16777216 / (255 * 63) gives 1044 cylinders.
        std::uint64_t heads = (sectors / 63 + 65534) / 65535;
        g.dkg_nhead = std::uint16_t(std::clamp<std::uint64_t>(heads, 255, 65535));
    }
    std::uint64_t cylinders = sectors / (std::uint64_t(g.dkg_nhead) * g.dkg_nsect);
    g.dkg_ncyl = std::uint16_t(std::min<std::uint64_t>(cylinders, 65535));
    return g;
}

int decode_gpt(const DiskReader& read, std::uint64_t bytes, unsigned sector, std::unique_ptr<dk_gpt>& label)
{
    // On every failure below the caller is left with a null label.
    label.reset();
    if (sector < 512 || sector > MAX_SECTOR || sector % 512 != 0)
        return EFI_INVALID;
    std::uint64_t blocks = bytes / sector;
    if (blocks < 3)
        return EFI_INVALID;
    Header h;
    // Kept across both tries: when one copy cannot be read and the other is not valid, the answer
    // is EFI_IO, not EFI_INVALID.
    bool io = false;
    // The primary header, else the backup in the last block.
    for (std::uint64_t lba : {std::uint64_t(1), blocks - 1}) {
        if (!header_at(read, lba, sector, blocks, h, io))
            continue;
        std::size_t array_size = std::size_t(h.count) * h.entry_size;
        std::vector<unsigned char> entries(array_size);
        if (!read(h.entries_lba * sector, array_size, entries.data())) {
            io = true;
            continue;
        }
        if (crc32(entries.data(), array_size) != h.entries_crc)
            continue;
        auto gpt = std::make_unique<dk_gpt>();
        // One past the last entry with a non-zero type GUID. With entries 0 and 2 in use this is
        // 3, and entry 1 stays in the label with size 0, so that partition numbers keep their
        // places.
        std::size_t used = 0;
        for (std::size_t i = 0; i < h.count; i++) {
            const unsigned char* e = &entries[i * h.entry_size];
            bool any = std::any_of(e, e + 16, [](unsigned char b) { return b != 0; });
            if (any)
                used = i + 1;
        }
        std::uint64_t scale = sector / 512;
        for (std::size_t i = 0; i < used; i++) {
            std::span<const unsigned char> e(&entries[i * h.entry_size], h.entry_size);
            bool any = std::any_of(e.begin(), e.begin() + 16, [](unsigned char b) { return b != 0; });
            std::uint64_t first = bytes::load_le64(e, 32), last = bytes::load_le64(e, 40);
            // Both ends are inclusive: blocks 256 to 511 of 4096 bytes are 256 * 8 = 2048 blocks
            // of 512. An entry whose range is reversed or runs past the disk keeps its slot with
            // size 0.
            std::uint64_t size = 0;
            if (any && last >= first && last < blocks)
                size = (last - first + 1) * scale;
            gpt->efi_parts.push_back({size});
        }
        gpt->efi_nparts = std::uint32_t(used);
        label = std::move(gpt);
        return 0;
    }
    return io ? EFI_IO : EFI_INVALID;
}

}  // namespace host::linux_host
