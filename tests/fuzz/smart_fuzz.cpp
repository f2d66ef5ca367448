// Health pages of disks: ATA SMART data pages (the decode and the report),
// and the same bytes as the SMART / Health log of an NVMe controller and as
// its Identify Controller data (the decoders, and the SCSI requests answered
// from them as an NVMe namespace answers them).
#include <cstring>

#include "fuzz_common.h"
#include "host/linux/nvme_scsi.h"
#include "smart.h"

namespace {

void nvme_pages(const std::uint8_t* data, std::size_t size)
{
    std::span<const unsigned char> bytes(data, size);
    host::nvme::decode_health_log(bytes);
    host::nvme::identity_faults(host::nvme::decode_identify_controller(bytes));
    // The first byte says how each admin command ends: done, refused,
    // failed, no answer in time.
    unsigned char how = size > 0 ? data[0] : 0;
    host::nvme::Translator t(
        [&](host::nvme::AdminCommand& c) {
            host::nvme::AdminResult r;
            unsigned mode = (c.opcode == host::nvme::OP_IDENTIFY ? how >> 4 : how >> 6) & 3;
            if (mode == 1)
                r.status = 0x2;
            else if (mode == 2)
                r.error = ENODEV;
            else if (mode == 3 && (how & 0x08))
                r.timed_out = true;
            if (r.ok()) {
                std::size_t n = std::min(size, c.data.size());
                if (n > 0)
                    std::memcpy(c.data.data(), data, n);
            }
            return r;
        },
        [](const std::string& line) { require(!line.empty()); });
    const unsigned char cdbs[][10] = {
        {0x12, 1, 0x80, 0, 4, 0}, {0x12, 1, 0x80, 0, 255, 0}, {0x12, 0, 0, 0, 48, 0},  {0x12, 1, 0, 0, 255, 0},
        {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 10, 0}, {0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 12, 0}, {0x4D, 0, 0x40, 0, 0, 0, 0, 1, 0, 0},
        {0x4D, 0, 0x70, 0, 0, 0, 0, 2, 0, 0},
    };
    for (const auto& cdb : cdbs) {
        for (std::size_t buflen : {0, 3, 11, 48, 255}) {
            std::vector<unsigned char> buf(buflen);
            unsigned char sense[20] = {};
            host::uscsi_cmd c;
            c.uscsi_flags = host::USCSI_READ | host::USCSI_RQENABLE;
            c.uscsi_cdb = const_cast<unsigned char*>(cdb);
            c.uscsi_cdblen = cdb[0] == 0x12 ? 6 : 10;
            c.uscsi_bufaddr = buf.data();
            c.uscsi_buflen = buf.size();
            c.uscsi_rqbuf = sense;
            c.uscsi_rqlen = sizeof sense;
            bool late = false;
            t.answer(c, late);
            require(c.uscsi_resid <= c.uscsi_buflen);
            require(c.uscsi_rqresid <= c.uscsi_rqlen);
        }
    }
    std::array<unsigned char, host::nvme::HEALTH_LOG_SIZE> page{};
    bool late = false;
    t.health_log(page, late);
}

}  // namespace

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
    nvme_pages(data, size);
    return 0;
}
