// Label kinds of a disk, the failure codes of the label libraries, and the
// EFI label as the run keeps it.
#pragma once

#include <memory>

#include "host/host.h"

// Label kinds.
constexpr int LABEL_NONE = 0;
constexpr int LABEL_VTOC = 1;
constexpr int LABEL_EFI = 2;

// Failure codes of the label libraries.
constexpr int VT_ERROR = -2;     // unknown problem
constexpr int VT_EIO = -3;       // label could not be read
constexpr int VT_EINVAL = -4;    // label invalid
constexpr int VT_ENOTSUP = -5;   // label kind not supported (the disk has an EFI label)

// A disk's EFI label, kept for the rest of the run and shared by its holders.
using efi_label_t = std::shared_ptr<const host::dk_gpt>;
