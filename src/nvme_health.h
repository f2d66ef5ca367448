// The health of a disk that is an NVMe namespace: its controller's SMART /
// Health log, read through the host layer.
#pragma once

#include <optional>
#include <string>

#include "host/nvme_data.h"

// A disk whose INQUIRY vendor is "NVMe" (the host layer's translation for
// an NVMe namespace).
bool is_nvme_vendor(const std::string& vendor);

// The log of the namespace open on `fd`; none when the host has no such log
// for it or the request failed (the host layer tells why).
std::optional<host::nvme::HealthLog> read_nvme_health(int fd);
