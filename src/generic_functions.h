// The candidate device list.
#pragma once

#include <string>

struct devices_list {
    std::string device;                 // the node path as read or built
    const unsigned char* inq = nullptr; // never filled
    devices_list* next = nullptr;
};

// Appends `device` unless the identical text is listed already; returns the head.
devices_list* add_device(devices_list* head, std::string device);
// Adds the words of standard input when it is not a terminal.
devices_list* get_stdin_devices(devices_list* head);
// Adds path + "/" + name for every entry of `path` whose name contains `target`.
devices_list* scan_dir(const std::string& path, devices_list* head, const std::string& target);
// Releases every node.
void free_devices(devices_list* head);
