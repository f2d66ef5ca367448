// ATA SMART data pages: the decode and the report.
#include <cstring>

#include "fuzz_common.h"
#include "smart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    begin_run();
    smart_attr_t page(data, std::min<std::size_t>(size, smart_attr_t::size));
    print_smart_data(page);
    smart_current_temperature(page);
    // The same bytes as the answer of the disk to LOG SENSE page 0x30.
    h.on_uscsi = [&](int, host::uscsi_cmd& c) {
        std::size_t n = std::min(size, c.uscsi_buflen);
        if (n > 0)
            std::memcpy(c.uscsi_bufaddr, data, n);
        c.uscsi_resid = c.uscsi_buflen - n;
        c.uscsi_status = 0;
        return 0;
    };
    smart_attr_t read;
    as_run([&] { get_smart_data(3, read, "/dev/rdsk/c0t0d0p0"); });
    h.on_uscsi = nullptr;
    return 0;
}
