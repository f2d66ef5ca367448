// VTOC and EFI labels: reading a disk's label and size, and its size line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk_label.h"
#include "host/host.h"

// Reads the label and the physical size of a disk. `t_vtoc` is always set;
// `efi_ptr` receives the EFI label (null when it could not be read);
// `total_blks` is set only when the physical geometry could be read.
// Always 0.
int get_vtoc_phygeom(int fd, host::vtoc& vtoc, efi_label_t& efi_ptr, int& t_vtoc, std::uint64_t& total_blks);

// The size line of a disk for its label kind.
std::string prt_vtoc_efi_phygeom(const host::vtoc& vtoc, const host::dk_gpt* efi, std::uint64_t total_blks,
                                 int t_vtoc);

// Size lines: slices of a VTOC, partitions of an EFI label, or dashes.
std::string puttable(const host::vtoc& vtoc, std::uint64_t total_blocks);
std::string puttable64(const host::dk_gpt& efi, std::uint64_t total_blocks);
std::string puttable_none(std::uint64_t total_blocks);

// `number` units of `unit_from` bytes in units of powers of `scale`, as one column.
std::string number_to_scaled_string(std::uint64_t number, std::uint64_t unit_from, std::uint64_t scale);

// 0 when the label geometry can be read or the disk has none, else -1.
int readgeom(int fd, host::dk_geom& geom);
// 0 when read, -1 for the reported failures, other library codes unchanged.
int readvtoc(int fd, host::vtoc& vtoc);
int readefi(int fd, efi_label_t& efi);
