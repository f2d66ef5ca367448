// The candidate device list: one node per device path, in order of first
// sight. A node owns the nodes after it.
#pragma once

#include <string>

struct devices_list {
    std::string device;                 // the node path as read or built
    const unsigned char* inq = nullptr; // never filled
    devices_list* next = nullptr;

    devices_list() = default;
    devices_list(std::string d, const unsigned char* i, devices_list* n) : device(std::move(d)), inq(i), next(n) {}
    devices_list(const devices_list&) = delete;
    devices_list& operator=(const devices_list&) = delete;
    // Releases the rest of the list, one node after the other.
    ~devices_list()
    {
        for (devices_list* n = next; n != nullptr;) {
            devices_list* after = n->next;
            n->next = nullptr;
            delete n;
            n = after;
        }
    }
};
