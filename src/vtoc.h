// VTOC and EFI labels: reading a disk's label and size; its size line is
// label_text's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk_label.h"
#include "host/host.h"
#include "label_text.h"

// Reads the label and the physical size of a disk. `t_vtoc` is always set;
// `efi_ptr` receives the EFI label (null when it could not be read);
// `total_blks` is set only when the physical geometry could be read.
// Always 0.
int get_vtoc_phygeom(int fd, host::vtoc& vtoc, efi_label_t& efi_ptr, int& t_vtoc, std::uint64_t& total_blks);

// 0 when the label geometry can be read or the disk has none, else -1.
int readgeom(int fd, host::dk_geom& geom);
// 0 when read, -1 for the reported failures, other library codes unchanged.
int readvtoc(int fd, host::vtoc& vtoc);
int readefi(int fd, efi_label_t& efi);
