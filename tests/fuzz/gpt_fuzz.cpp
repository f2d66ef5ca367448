// The GPT decoder of the Linux layer. Input: one byte choosing the logical
// block size (bit 0: 4096, else 512) and whether reads fail past a point
// (bit 1), then the disk's bytes.
#include <cstring>

#include "host/linux/linux_label.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    unsigned sector = (data[0] & 1) ? 4096 : 512;
    bool short_reads = (data[0] & 2) != 0;
    const std::uint8_t* disk = data + 1;
    std::size_t bytes = size - 1;
    std::size_t readable = short_reads ? bytes / 2 : bytes;
    host::linux_host::DiskReader read = [&](std::uint64_t offset, std::size_t length, unsigned char* out) {
        if (offset > readable || length > readable - offset)
            return false;
        std::memcpy(out, disk + offset, length);
        return true;
    };
    std::unique_ptr<host::dk_gpt> label;
    int rc = host::linux_host::decode_gpt(read, bytes, sector, label);
    if (rc == 0 && (!label || label->efi_parts.size() != label->efi_nparts))
        __builtin_trap();
    if (rc != 0 && label)
        __builtin_trap();
    return 0;
}
