// Where a disk's SMART page comes from: the adapter scan's cache, or the
// disk itself through LOG SENSE.
#include <cstdio>

#include "host/host.h"
#include "lsi.h"
#include "smart.h"
#include "uscsi_spc.h"
#include "run.h"

int get_smart_data(int fd, smart_attr_t& data, const std::string& device)
{
    if (wren_here || lsi_here) {
        std::string name = device.substr(0, device.find('d'));
        if (name.size() > 9)
            name.resize(9);
        // Off the Wren, a disk that no adapter holds answers for itself.
        int missing = lsi_smart_data(name, data);
        if (missing == 0 || wren_here)
            return missing;
    }

    // LOG SENSE, current cumulative values of page 0x30, 512 bytes; the
    // driver answers with the ATA SMART data itself.
    data = smart_attr_t{};
    smart_attr_t::bytes_t page{};
    host::uscsi_cmd cmd;
    int rc = log_sense_page(fd,
                            {.page_code = 0x30,
                             .allocation = smart_attr_t::size,
                             .data = page,
                             .flags = host::USCSI_READ | host::USCSI_SILENT},
                            cmd);
    if (rc != 0 || cmd.uscsi_status != 0) {
        if (verbose)
            err_perror("ioctl (log sense)");
        return 1;
    }
    data = smart_attr_t(page);
    return 0;
}
