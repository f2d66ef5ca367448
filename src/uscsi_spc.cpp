#include "uscsi_spc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char op_inquiry = 0x12;
constexpr unsigned char evpd = 0x01;
constexpr unsigned char page_unit_serial = 0x80;
constexpr std::size_t page_header = 4;
constexpr std::size_t max_allocation = 255;  // one CDB byte
constexpr std::size_t std_inquiry_len = 48;
constexpr std::size_t serial_offset = 36;
constexpr std::size_t serial_width = 12;

// Issues the command with the data buffer `buf` of `len` bytes; the driver's
// answer fields are cleared first so that nothing stale is read back.
int issue(int fd, uscsi_data& params, unsigned char* buf, std::size_t len)
{
    host::uscsi_cmd& cmd = params.ucmd;
    params.cdb[4] = static_cast<unsigned char>(len);
    cmd.uscsi_bufaddr = buf;
    cmd.uscsi_buflen = len;
    cmd.uscsi_status = 0;
    cmd.uscsi_resid = 0;
    cmd.uscsi_rqstatus = 0;
    cmd.uscsi_rqresid = 0;
    return uscsi_cmd(fd, cmd);
}

// Bytes of the data buffer the device filled; none when the residue makes
// no sense.
std::size_t transferred(const host::uscsi_cmd& cmd)
{
    return cmd.uscsi_resid > cmd.uscsi_buflen ? 0 : cmd.uscsi_buflen - cmd.uscsi_resid;
}

// Writes the serial number of `page` (of which `got` bytes arrived) into the
// 12-byte serial field of the INQUIRY data.
void put_serial(const std::vector<unsigned char>& page, std::size_t got, unsigned char* field)
{
    std::size_t i = std::min<std::size_t>(page[3], got - page_header);
    while (i > 0 && page[3 + i] == ' ')
        i--;
    std::size_t from = i <= serial_width ? page_header : i - 8;
    std::size_t count = std::min(i, serial_width);
    std::size_t k = 0;
    for (; k < count && page[from + k] != 0; k++)
        field[k] = page[from + k];
    std::fill(field + k, field + serial_width, 0);
}

}  // namespace

int inquiry(int fd, uscsi_data& params)
{
    host::uscsi_cmd& cmd = params.ucmd;
    cmd = host::uscsi_cmd {};
    std::memset(params.cdb, 0, sizeof params.cdb);
    params.cdb[0] = op_inquiry;
    cmd.uscsi_flags = host::USCSI_READ;
    cmd.uscsi_cdb = params.cdb;
    cmd.uscsi_cdblen = 6;
    cmd.uscsi_rqbuf = params.sense;
    cmd.uscsi_rqlen = sizeof params.sense;
    cmd.uscsi_timeout = 10;

    // Unit Serial Number page: its header first, then the whole page. A page
    // longer than one allocation byte can ask for is read as far as it can.
    params.cdb[1] |= evpd;
    params.cdb[2] = page_unit_serial;
    std::vector<unsigned char> page(page_header, 0);
    int page_status = issue(fd, params, page.data(), page.size());
    std::size_t got = 0;
    if (page_status == 0) {
        std::size_t n = transferred(cmd) >= page_header ? page[3] : 0;
        page.assign(std::min(n + page_header, max_allocation), 0);
        page_status = issue(fd, params, page.data(), page.size());
        got = transferred(cmd);
    }

    // Standard INQUIRY.
    params.cdb[1] &= static_cast<unsigned char>(~evpd);
    params.cdb[2] = 0;
    std::memset(params.inq, 0, sizeof params.inq);
    std::memset(params.inquiry_vu, 0, sizeof params.inquiry_vu);
    int result = issue(fd, params, params.inq, std_inquiry_len);

    if (page_status == 0 && page.size() > page_header && got > page_header && page[3] != 0)
        put_serial(page, got, params.inq + serial_offset);
    return result;
}
