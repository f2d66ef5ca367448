// Devices behind an adapter port and their host device names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lsi/transport.h"
#include "smart.h"

namespace mpt {

// One device behind a port; `target` -1 marks a free entry, and the first
// free entry ends the table.
struct lsi_disk_t {
    int bus = 0;
    int target = -1;
    int lun = 0;
    std::string deviceType;
    std::string buf;     // host device name, at most 79 characters
    std::string sdname;  // host disk name cXtYdZ, at most 79 characters
    smart_attr_t smart;
    std::optional<smart_attr_t::bytes_t> rawsmart;
};

// A disk table of `maxTargets` entries and the end marker, every one free.
std::vector<lsi_disk_t> new_disk_table(int maxTargets);

// One cached link: the entry name and its target below /devices without the
// minor name.
struct NAME_LINK {
    std::string name;  // at most 511 characters
    std::string link;  // at most 1023 characters
};

extern const char* const deviceType[32];

int doDisplayOsDeviceNames(MPT_PORT& port, std::vector<lsi_disk_t>& map);
int getOsDeviceName(MPT_PORT& port, int bus, int target, int lun, std::string& buf, int type, std::string& cxty);
std::vector<NAME_LINK> cachePathLinks(const std::string& prefix, const std::string& suffix);
int findPathLink(MPT_PORT& port, const std::string& prefix, const std::vector<NAME_LINK>& cache,
                 const std::string& path, std::string& buf);
int doInquiry(MPT_PORT& port, int bus, int target, int lun, unsigned char* buf, int len);
int mapOsToHwTarget(MPT_PORT& port, int target);

// Frees the link caches and closes the multipath node; the next lookup
// builds them again. Also forgets the target mapping.
void releaseNameCaches();

}  // namespace mpt
