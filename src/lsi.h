// The adapter layer: LSI Fusion-MPT adapter ports, the devices behind them
// and the SMART pages of their SATA disks, and the lookups into what the
// adapter scan collected.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"
#include "smart.h"

// 1 when an mpt-family driver module is loaded (from the modinfo output).
int is_mpt();

// Finds and identifies the ports, maps their devices to host names and reads
// the SMART pages of their SATA disks; answers -O, -o and -K, which end the
// run with status 0.
void lsi();

// The cached SMART page of the first adapter-attached disk, over all adapters
// in their order, whose host device name contains `name`: 0 and the page
// copied into `data`, or 1 with `data` untouched when there is none.
int lsi_smart_data(const std::string& name, smart_attr_t& data);

// Current temperature from the SMART page of the first adapter-attached disk
// whose host device name contains `name`; 255 when there is none.
std::uint8_t lsi_smart_current_temperature(const std::string& name);

// The raw page of that disk, or null when none matches or its page was never
// read.
const smart_attr_t::bytes_t* get_lsi_smart_hex_data(const std::string& name);

// Prints a 512-byte page as 256 16-bit words with a character column.
void print_hex_smart_data(const smart_attr_t::bytes_t& page);
