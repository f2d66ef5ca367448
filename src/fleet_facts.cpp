// The names a fleet knows disks by.
#include "fleet_facts.h"

std::string host_disk_name(const std::string& device) { return device.substr(0, device.find('d')); }

std::string canonical_disk_name(const std::string& device)
{
    std::size_t t = device.find('t');
    std::size_t d = device.find('d');
    if (device.size() > 1 && device[0] == 'c' && t != std::string::npos && d != std::string::npos && t < d) {
        // The LUN stays in the name where it is not 0: two LUNs of one
        // target are two disks.
        std::size_t end = device.find_first_not_of("0123456789", d + 1);
        std::string lun = device.substr(d + 1, end == std::string::npos ? std::string::npos : end - d - 1);
        if (lun.empty() || lun.find_first_not_of('0') == std::string::npos)
            return device.substr(0, d);
        return device.substr(0, d) + "d" + lun;
    }
    return device;
}

const char* bay_state_name(bay_state state)
{
    switch (state) {
    case bay_state::present: return "present";
    case bay_state::not_answering: return "not_answering";
    case bay_state::empty: break;
    }
    return "empty";
}
