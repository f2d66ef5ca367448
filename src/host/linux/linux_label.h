// What the host's disk driver and label library answer, made from a Linux
// block device: the geometry from its size, and the EFI label (GPT) decoded
// from the disk itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"

namespace host::linux_host {

// The physical geometry of a disk of `sectors` 512-byte sectors: 32 sectors
// of 64 heads (a cylinder of 1 MiB) below 8 GiB, else 63 sectors of 255 heads
// or more, so that the cylinders fit in 16 bits.
dk_geom geometry_for(std::uint64_t sectors);

// Reads `length` bytes at byte `offset` of the disk; false when they cannot
// all be read.
using DiskReader = std::function<bool(std::uint64_t offset, std::size_t length, unsigned char* out)>;

// The label library's answer for the EFI label of a disk of `bytes` bytes
// with `sector_size`-byte logical blocks: 0 and the label (one partition
// per entry up to the last one used, sizes in 512-byte blocks), -4 when the
// disk has no valid GPT (neither at block 1 nor at the backup place), -3
// when the disk cannot be read. Bounded: at most 4096 entries of at most
// 4 KiB each and 1 MiB in all are looked at.
int decode_gpt(const DiskReader& read, std::uint64_t bytes, unsigned sector_size, std::unique_ptr<dk_gpt>& label);

// The CRC-32 of GPT headers and entry arrays.
std::uint32_t crc32(const unsigned char* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace host::linux_host
