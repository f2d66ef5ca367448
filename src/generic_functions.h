// The candidate device list.
#pragma once

#include <functional>
#include <string>

#include "devices_list.h"

// Appends `device` unless the identical text is listed already; returns the head.
devices_list* add_device(devices_list* head, std::string device);
// Adds the words of standard input when it is not a terminal.
devices_list* get_stdin_devices(devices_list* head);
// Adds path + "/" + name for every entry of `path` whose name contains `target`.
devices_list* scan_dir(const std::string& path, devices_list* head, const std::string& target);
// Releases every node.
void free_devices(devices_list* head);
// Walks the list in order with each node's resolved path; a node whose link
// does not resolve is passed over (" not link for NAME" under -z). The walk
// ends early when `visit` returns true.
void walk_resolved(const devices_list* head,
                   const std::function<bool(const devices_list& node, const std::string& resolved)>& visit);
