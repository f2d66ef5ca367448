// The disk a user names after -e, -E and -t, in the forms people type.
#pragma once

#include <optional>
#include <string>

struct named_disk {
    std::string name;  // the host disk name: cXtY, or cXtYdZ for a LUN other than 0
    std::string node;  // the disk's whole-disk node: /dev/rdsk/cXtYd0p0
};

// cXtY, cXtYdZ, cXtYdZp0 and cXtYdZs2 (also after /dev/rdsk/ or /dev/dsk/)
// all name one disk: X and Z digits, Y digits or an upper-case hex WWN. None
// for any other word.
std::optional<named_disk> host_disk_named(const std::string& word);
