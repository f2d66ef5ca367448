// What the probe learns of a disk, kept for the renderings of the run.
#pragma once

#include <optional>
#include <string>

// What the probe learned of one disk that got an inventory row.
struct disk_facts {
    std::string device;                  // the displayed name, c1t0d0p0
    std::string path;                    // the host path of its node
    std::optional<std::string> vendor;   // none for a disk known by its device ID
    std::string product;
    std::optional<std::string> revision;
    std::string serial;
    bool from_devid = false;             // identity from the device ID, not INQUIRY
    std::optional<int> temperature;      // degrees C
    std::string part_type;               // fdisk text: type names, each followed by a blank
    int label = 0;                       // LABEL_NONE, LABEL_VTOC or LABEL_EFI
};
