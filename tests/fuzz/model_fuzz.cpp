// Device model texts and the answers a model gives.
#include <string_view>

#include "fuzz_common.h"
#include "host/image/model.h"

namespace {

void ask_scsi(const host::Model& m, unsigned char op, unsigned char b1, unsigned char page, std::size_t buflen)
{
    // The length is written in both places a command may keep it: byte 4 for the 6-byte INQUIRY,
    // bytes 7 and 8, high byte first, for the 10-byte commands. A length of 600 (0x258) gives 02
    // 58 there but only 0x58, or 88, in byte 4.
    unsigned char cdb[10] = {op, b1, page, 0, static_cast<unsigned char>(buflen), 0, 0,
                             static_cast<unsigned char>(buflen >> 8), static_cast<unsigned char>(buflen), 0};
    std::vector<unsigned char> buf(buflen);
    unsigned char sense[20] = {};
    host::uscsi_cmd c;
    c.uscsi_flags = host::USCSI_READ | host::USCSI_RQENABLE;
    c.uscsi_cdb = cdb;
    c.uscsi_cdblen = op == 0x12 ? 6 : 10;
    c.uscsi_bufaddr = buf.data();
    c.uscsi_buflen = buf.size();
    c.uscsi_rqbuf = sense;
    c.uscsi_rqlen = sizeof sense;
    m.uscsi(c);
    // The result of the call is ignored, so the residuals must stay within their buffers for
    // refused commands too.
    require(c.uscsi_resid <= c.uscsi_buflen);
    require(c.uscsi_rqresid <= c.uscsi_rqlen);
}

void ask_all(const host::Model& m)
{
    for (std::size_t len : {0, 4, 36, 255, 600}) {
        ask_scsi(m, 0x12, 0, 0, len);
        for (unsigned char page : {0x00, 0x80, 0x83})
            ask_scsi(m, 0x12, 1, page, len);
        for (unsigned char page : {0x00, 0x0d, 0x2f, 0x30})
            ask_scsi(m, 0x4d, 0, page, len);
        // READ(10) counts blocks, not bytes, so every nonzero length here asks for more than the
        // buffer holds.
        ask_scsi(m, 0x28, 0, 0, len);
    }
    host::dk_geom g;
    host::part_info pi;
    std::array<unsigned char, 512> sector{};
    host::vtoc v;
    std::unique_ptr<host::dk_gpt> efi;
    std::optional<std::string> id;
    m.dkio_phygeom(g);
    m.dkio_geom(g);
    m.dkio_partinfo(pi);
    m.dkio_mboot(sector);
    m.read_vtoc(v);
    // Only a return of 0 promises a label, and its partition list must then match its own count.
    if (m.efi_alloc_and_read(efi) == 0)
        require(efi && efi->efi_parts.size() == efi->efi_nparts);
    m.devid_get(id);
    for (std::size_t len : {0, 7, 512, 600}) {
        std::vector<unsigned char> log(len);
        m.nvme_log(0x02, log);
    }
    std::uint64_t size = m.size();
    std::vector<unsigned char> buf(3000);
    // The offsets cover the start, the middle, a read that runs over the end, and reads from the
    // end and just past it. The test against 700 keeps the unsigned subtraction from wrapping on a
    // small disk.
    for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(511), std::uint64_t(1536), size / 2,
                             size > 700 ? size - 700 : 0, size, size + 1})
        require(m.read_at(at, buf.data(), buf.size()) <= buf.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    host::ModelFault fault;
    auto m = host::parse_model(std::string_view(reinterpret_cast<const char*>(data), size), fault);
    if (!m) {
        // A refused text must name a line, counted from 1, and give a reason.
        require(fault.line > 0 && !fault.fault.empty());
        return 0;
    }
    ask_all(*m);
    return 0;
}
