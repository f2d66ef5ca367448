// Reading a disk's ATA SMART data page; the page's names and report are
// smart_report's.
#pragma once

#include <string>

#include "smart_page.h"
#include "smart_report.h"

// Reads the SMART page of a disk: from the HBA cache on the Wren or when LSI
// HBAs were found (off the Wren, a disk no adapter holds is asked itself),
// otherwise with LOG SENSE page 0x30 through the pass-through.
// 0 when the page was obtained, 1 when not.
int get_smart_data(int fd, smart_attr_t& data, const std::string& device);
