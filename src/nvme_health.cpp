/*
 * Tells an NVMe disk by its vendor text and fetches its health log as a raw page, which is decoded
 * only after the request succeeds.
 */
#include "nvme_health.h"

#include <array>

#include "host/host.h"
#include "request_errors.h"

bool is_nvme_vendor(const std::string& vendor)
{
    // Trailing padding is ignored; an empty or blank vendor gives npos.
    std::size_t end = vendor.find_last_not_of(' ');
    return end != std::string::npos && vendor.compare(0, end + 1, "NVMe") == 0;
}

std::optional<host::nvme::HealthLog> read_nvme_health(int fd)
{
    std::array<unsigned char, host::nvme::HEALTH_LOG_SIZE> page{};
    if (disk_request("NVMe log page 0x02",
                     [&] { return host::current().nvme_log(fd, host::nvme::HEALTH_LOG_ID, page); }) != 0)
        return std::nullopt;
    return host::nvme::decode_health_log(page);
}
