// Where the values of a host image are found: the identity data of the
// disk models (VPD pages 80 and 83, the serial area of INQUIRY, device IDs),
// the adapter models (the world-wide names and serials of configuration
// pages, world-wide name properties, the INQUIRY data of their targets),
// world-wide names in device paths, the host name and the hosts table, the
// BIOS report and the system logs.
#pragma once

#include <string_view>

#include "capture/image_tree.h"
#include "capture/redact_values.h"

namespace host::redacting {

void find_values(const image_tree& tree, value_book& book);

// The world-wide names written in `text`: unit addresses of device paths
// ("disk@w5000c5000a1b2c3d,0", "disk@g600a0b8..."), names of the form
// "naa.HEX" and "eui.HEX", and disk names "cNtWWNdN".
void find_wwns_in_text(std::string_view text, value_book& book);

// A host name as the hosts table writes it: its first label is the host's
// name, the rest its domain.
void add_host_name(std::string_view name, value_book& book);

}  // namespace host::redacting
