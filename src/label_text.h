// The size line of a disk's label, from what the label reader found.
#pragma once

#include <cstdint>
#include <string>

#include "disk_label.h"
#include "host/host.h"

// The size line of a disk for its label kind.
std::string prt_vtoc_efi_phygeom(const host::vtoc& vtoc, const host::dk_gpt* efi, std::uint64_t total_blks,
                                 int t_vtoc);

// Size lines: slices of a VTOC, partitions of an EFI label, or dashes.
std::string puttable(const host::vtoc& vtoc, std::uint64_t total_blocks);
std::string puttable64(const host::dk_gpt& efi, std::uint64_t total_blocks);
std::string puttable_none(std::uint64_t total_blocks);

// `number` units of `unit_from` bytes in units of powers of `scale`, as one column.
std::string number_to_scaled_string(std::uint64_t number, std::uint64_t unit_from, std::uint64_t scale);
