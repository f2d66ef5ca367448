#include "uscsi_spc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "bytes.h"

namespace {

constexpr unsigned char op_inquiry = 0x12;
constexpr unsigned char evpd = 0x01;
constexpr unsigned char page_unit_serial = 0x80;
constexpr std::size_t page_header = 4;
constexpr std::size_t max_allocation = 255;  // one CDB byte
constexpr std::size_t std_inquiry_len = 48;
constexpr std::size_t serial_offset = 36;
constexpr std::size_t serial_width = 12;
constexpr std::size_t inquiry_cdb_len = 6;
constexpr short inquiry_timeout = 10;

constexpr unsigned char op_log_sense = 0x4D;
constexpr unsigned char page_control_cumulative = 0x40;

// Temperature log page: byte 9. Informational Exceptions page: parameter
// length at byte 7, current temperature at byte 10, trip temperature at 11.
constexpr std::size_t tpage_temperature = 9;
constexpr std::size_t iec_param_length = 7;
constexpr std::size_t iec_current = 10;
constexpr std::size_t iec_trip = 11;

// Issues the INQUIRY of the CDB with the data buffer `buf`; the record is
// built afresh so that nothing stale of the last command is read back.
int issue(int fd, uscsi_data& params, std::span<unsigned char> buf)
{
    params.cdb[4] = static_cast<unsigned char>(buf.size());
    params.ucmd = uscsi_record({.cdb = std::span(params.cdb, inquiry_cdb_len),
                                .data = buf,
                                .flags = host::USCSI_READ,
                                .timeout = inquiry_timeout,
                                .sense = params.sense});
    return uscsi_cmd(fd, params.ucmd);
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

// The serial number bytes of `page` that arrived, up to a zero byte, without
// the blanks around them.
std::string whole_serial(const std::vector<unsigned char>& page, std::size_t got)
{
    std::size_t n = std::min<std::size_t>({page[3], got - page_header, page.size() - page_header});
    std::string s(page.begin() + page_header, page.begin() + static_cast<std::ptrdiff_t>(page_header + n));
    s = s.substr(0, s.find('\0'));
    std::size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    return s.substr(start, s.find_last_not_of(' ') - start + 1);
}

}  // namespace

int inquiry(int fd, uscsi_data& params)
{
    params.ucmd = host::uscsi_cmd {};
    std::fill(std::begin(params.cdb), std::end(params.cdb), 0);
    params.cdb[0] = op_inquiry;

    // Unit Serial Number page: its header first, then the whole page. A page
    // longer than one allocation byte can ask for is read as far as it can.
    params.cdb[1] |= evpd;
    params.cdb[2] = page_unit_serial;
    std::vector<unsigned char> page(page_header, 0);
    int page_status = issue(fd, params, page);
    std::size_t got = 0;
    if (page_status == 0) {
        std::size_t n = transferred(params.ucmd) >= page_header ? page[3] : 0;
        page.assign(std::min(n + page_header, max_allocation), 0);
        page_status = issue(fd, params, page);
        got = transferred(params.ucmd);
    }

    // Standard INQUIRY.
    params.cdb[1] &= static_cast<unsigned char>(~evpd);
    params.cdb[2] = 0;
    std::memset(params.inq, 0, sizeof params.inq);
    std::memset(params.inquiry_vu, 0, sizeof params.inquiry_vu);
    int result = issue(fd, params, std::span(params.inq, std_inquiry_len));

    params.unit_serial.clear();
    if (page_status == 0 && page.size() > page_header && got > page_header && page[3] != 0) {
        put_serial(page, got, params.inq + serial_offset);
        params.unit_serial = whole_serial(page, got);
    }
    return result;
}

std::array<unsigned char, 10> log_sense_cdb(unsigned char page_code, std::uint16_t allocation)
{
    std::array<unsigned char, 10> cdb {};
    cdb[0] = op_log_sense;
    cdb[2] = page_control_cumulative | (page_code & 0x3F);
    bytes::store_be16(cdb, 7, allocation);
    return cdb;
}

int log_sense_page(int fd, const log_sense_request& request, host::uscsi_cmd& answer)
{
    std::array<unsigned char, 10> cdb = log_sense_cdb(request.page_code, request.allocation);
    answer = uscsi_record({.cdb = cdb,
                           .data = request.data,
                           .flags = request.flags,
                           .timeout = request.timeout,
                           .sense = request.sense});
    int rc = uscsi_issue(fd, answer);
    answer.uscsi_cdb = nullptr;
    return rc;
}

std::optional<std::uint8_t> temperature_page_reading(std::span<const unsigned char> page)
{
    if (page.size() <= tpage_temperature)
        return std::nullopt;
    return page[tpage_temperature];
}

std::optional<iec_reading> iec_page_reading(std::span<const unsigned char> page)
{
    if (page.size() <= iec_param_length || page[iec_param_length] <= 1)
        return std::nullopt;
    unsigned length = page[iec_param_length];
    iec_reading r;
    if (length > 2 && page.size() > iec_current)
        r.current = page[iec_current];
    if (length > 3 && page.size() > iec_trip)
        r.trip = page[iec_trip];
    return r;
}
