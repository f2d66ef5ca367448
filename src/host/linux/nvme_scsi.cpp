/*
 * Answers SCSI commands for an NVMe controller by turning them into admin commands and shaping the
 * results as SCSI data. Translator::answer() reads the command block, gets the controller identity
 * or health log through fetch(), builds the page and lets data_answer() copy it out. Each of the
 * two is asked of the controller at most once for a Translator, and a failure is remembered as
 * well as a success. Refused commands leave through check_condition() with sense data, transport
 * failures as a bare EIO; either way the caller sees -1 and errno.
 */
#include "host/linux/nvme_scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host::nvme {

namespace {

constexpr unsigned char INQUIRY = 0x12, LOG_SENSE = 0x4D, TEST_UNIT_READY = 0x00;
constexpr unsigned char EVPD = 0x01;
constexpr unsigned char PAGE_SUPPORTED = 0x00, PAGE_SERIAL = 0x80;
constexpr unsigned char LOG_TEMPERATURE = 0x0D, LOG_EXCEPTIONS = 0x2F;
constexpr std::size_t STD_INQUIRY = 36;
// The text fields lie end to end: vendor 8 to 15, product 16 to 31, revision 32 to 35, which fills
// the 36 bytes.
constexpr std::size_t VENDOR = 8, PRODUCT = 16, REVISION = 32;
constexpr std::size_t PRODUCT_WIDTH = 16, REVISION_WIDTH = 4;

constexpr unsigned char ILLEGAL_REQUEST = 0x05, HARDWARE_ERROR = 0x04;
constexpr unsigned char INVALID_OPCODE = 0x20, INVALID_FIELD = 0x24, INTERNAL_FAILURE = 0x44;
constexpr unsigned char CHECK_CONDITION = 0x02;

// Informational exceptions: what the critical warning bits come to.
constexpr unsigned char ASC_FAILURE_PREDICTED = 0x5D, ASC_WARNING = 0x0B, ASCQ_TEMPERATURE = 0x01;

// A log parameter: code, control (binary, list), length and value bytes.
void parameter(std::vector<unsigned char>& page, std::uint16_t code, std::initializer_list<unsigned char> value)
{
    // Code 1 with the value {0, 40} becomes 00 01 03 02 00 28 in hex. The length is one byte, so a
    // value may have at most 255.
    page.push_back(static_cast<unsigned char>(code >> 8));
    page.push_back(static_cast<unsigned char>(code & 0xFF));
    page.push_back(0x03);
    page.push_back(static_cast<unsigned char>(value.size()));
    page.insert(page.end(), value.begin(), value.end());
}

std::vector<unsigned char> log_page(unsigned char code, std::vector<unsigned char> parameters)
{
    std::vector<unsigned char> page(4 + parameters.size(), 0);
    page[0] = code;
    // The length counts the parameters without the 4 header bytes, high byte first: two parameters
    // of 6 bytes give 00 0C in a page of 16.
    page[2] = static_cast<unsigned char>(parameters.size() >> 8);
    page[3] = static_cast<unsigned char>(parameters.size() & 0xFF);
    std::copy(parameters.begin(), parameters.end(), page.begin() + 4);
    return page;
}

void put_text(std::vector<unsigned char>& data, std::size_t at, std::size_t width, const std::string& text)
{
    // Longer text is cut and shorter text padded with blanks, with no zero at the end. at + width
    // must lie inside `data`.
    for (std::size_t i = 0; i < width; i++)
        data[at + i] = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
}

std::string status_text(unsigned status)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "status 0x%x", status);
    return buf;
}

}  // namespace

AdminCommand identify_controller_command(std::span<unsigned char> data)
{
    AdminCommand c;
    c.opcode = OP_IDENTIFY;
    c.nsid = 0;
    c.cdw10 = CNS_CONTROLLER;
    c.data = data;
    return c;
}

AdminCommand health_log_command(std::span<unsigned char> data)
{
    AdminCommand c;
    c.opcode = OP_GET_LOG_PAGE;
    c.nsid = ALL_NAMESPACES;
    // Number of dwords less one in the upper half, the log identifier below.
    std::uint32_t dwords = std::uint32_t(data.size() / 4);
    // 512 bytes are 128 dwords, so the upper half holds 127. The buffer must have at least 4
    // bytes, or the count would wrap below zero.
    c.cdw10 = (dwords - 1) << 16 | HEALTH_LOG_ID;
    c.data = data;
    return c;
}

std::array<unsigned char, 18> fixed_sense(unsigned char key, unsigned char asc, unsigned char ascq)
{
    std::array<unsigned char, 18> s{};
    s[0] = 0x70;
    s[2] = key;
    // The number of bytes after this one: 18 - 8 = 10.
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

std::vector<unsigned char> inquiry_data(const ControllerIdentity& id)
{
    std::vector<unsigned char> d(STD_INQUIRY, 0);
    d[0] = 0x00;  // a direct-access block device, connected
    d[2] = 0x06;  // the command set version the translation follows
    d[3] = 0x02;  // response data format
    // The length counts what follows byte 4: 36 - 5 = 31.
    d[4] = static_cast<unsigned char>(STD_INQUIRY - 5);
    put_text(d, VENDOR, 8, "NVMe");
    put_text(d, PRODUCT, PRODUCT_WIDTH, id.model.text);
    put_text(d, REVISION, REVISION_WIDTH, id.firmware.text);
    return d;
}

std::vector<unsigned char> serial_page(const ControllerIdentity& id)
{
    const std::string& s = id.serial.text;
    std::vector<unsigned char> page(4 + s.size(), 0);
    page[1] = PAGE_SERIAL;
    // One length byte, so the serial must be at most 255 characters long.
    page[3] = static_cast<unsigned char>(s.size());
    std::copy(s.begin(), s.end(), page.begin() + 4);
    return page;
}

// A header of 4 bytes, with the length 2 for the two page codes after it. Codes and length must be
// kept in step with the pages answer() takes.
std::vector<unsigned char> supported_vpd_page() { return {0x00, PAGE_SUPPORTED, 0, 2, PAGE_SUPPORTED, PAGE_SERIAL}; }

std::vector<unsigned char> supported_log_page()
{
    return {0x00, 0, 0, 3, 0x00, LOG_TEMPERATURE, LOG_EXCEPTIONS};
}

std::vector<unsigned char> temperature_page(std::uint8_t celsius, std::optional<std::uint8_t> reference)
{
    std::vector<unsigned char> p;
    parameter(p, 0x0000, {0, celsius});
    parameter(p, 0x0001, {0, reference.value_or(0xFF)});
    return log_page(LOG_TEMPERATURE, std::move(p));
}

std::vector<unsigned char> exceptions_page(const HealthLog& log, std::optional<std::uint8_t> trip)
{
    unsigned char asc = 0, ascq = 0;
    unsigned w = log.critical_warning;
    // Any warning bit besides temperature wins: with both set the page says 0x5D, the qualifier
    // stays 0 and the temperature warning is not told.
    if (w & ~WARN_TEMPERATURE & 0xFF) {
        asc = ASC_FAILURE_PREDICTED;
    } else if (w & WARN_TEMPERATURE) {
        asc = ASC_WARNING;
        ascq = ASCQ_TEMPERATURE;
    }
    std::vector<unsigned char> p;
    parameter(p, 0x0000, {asc, ascq, celsius_byte(log.composite_temperature).value_or(0xFF), trip.value_or(0xFF)});
    return log_page(LOG_EXCEPTIONS, std::move(p));
}

Translator::Translator(AdminIssuer issue, Teller tell) : issue_(std::move(issue)), tell_(std::move(tell)) {}

bool Translator::fetch(Fetched& f, AdminCommand cmd, const char* what, bool& timed_out)
{
    if (!f.asked) {
        // Set before the command goes out, so a failure also counts as asked and is not tried
        // again. A later call returns the same result and leaves `timed_out` as it was.
        f.asked = true;
        std::fill(cmd.data.begin(), cmd.data.end(), 0);
        f.result = issue_(cmd);
        timed_out = f.result.timed_out;
        // A timeout is left to the caller through `timed_out`, and a result marked as told is not
        // told again. An error number takes precedence over the NVMe status in the text.
        if (!f.result.ok() && !f.result.timed_out && !f.result.told && tell_)
            tell_(std::string(what) + " failed: " +
                  (f.result.error != 0 ? std::string(std::strerror(f.result.error)) : status_text(f.result.status)));
    }
    return f.result.ok();
}

const ControllerIdentity* Translator::controller(bool& timed_out)
{
    // Taken before fetch() sets the flag: only the call that asks the controller decodes the bytes
    // and tells of faults; later ones reuse identity_.
    bool first = !identify_.asked;
    if (!fetch(identify_, identify_controller_command(identify_data_), "Identify Controller", timed_out))
        return nullptr;
    if (first) {
        identity_ = decode_identify_controller(identify_data_);
        if (tell_)
            for (const auto& fault : identity_faults(*identity_))
                tell_("Identify Controller: " + fault);
    }
    return &*identity_;
}

const HealthLog* Translator::health(bool& timed_out)
{
    bool first = !log_.asked;
    if (!fetch(log_, health_log_command(log_data_), "Get Log Page (SMART / Health)", timed_out))
        return nullptr;
    if (first)
        health_ = decode_health_log(log_data_);
    return health_ ? &*health_ : nullptr;
}

int Translator::data_answer(uscsi_cmd& cmd, const std::vector<unsigned char>& page, std::size_t allocation)
{
    // With a buffer of 96, an allocation of 96 and a page of 36 bytes, 36 are copied and 60 are
    // left over. A short transfer is still a success.
    std::size_t n = std::min({cmd.uscsi_buflen, allocation, page.size()});
    // Data only ever come from the device: without the read flag none move.
    if (!(cmd.uscsi_flags & USCSI_READ))
        n = 0;
    if (n > 0)
        std::memcpy(cmd.uscsi_bufaddr, page.data(), n);
    cmd.uscsi_resid = cmd.uscsi_buflen - n;
    return 0;
}

int Translator::check_condition(uscsi_cmd& cmd, unsigned char key, unsigned char asc, unsigned char ascq)
{
    cmd.uscsi_status = CHECK_CONDITION;
    if (cmd.uscsi_rqbuf != nullptr && cmd.uscsi_rqlen > 0) {
        auto sense = fixed_sense(key, asc, ascq);
        // A buffer of 32 takes all 18 bytes and leaves 14 over; one of 14 gets the first 14, which
        // still hold the key and both codes.
        std::size_t n = std::min<std::size_t>(cmd.uscsi_rqlen, sense.size());
        std::memcpy(cmd.uscsi_rqbuf, sense.data(), n);
        cmd.uscsi_rqstatus = 0;
        cmd.uscsi_rqresid = static_cast<unsigned char>(cmd.uscsi_rqlen - n);
    }
    errno = EIO;
    return -1;
}

// Turns the remembered result of a fetch into an answer, so repeating the command gets the same
// error without another trip to the controller.
int Translator::failed(uscsi_cmd& cmd, const Fetched& f)
{
    // The controller refused the command: the device's own error.
    if (f.result.error == 0 && !f.result.timed_out && f.result.status != 0)
        return check_condition(cmd, HARDWARE_ERROR, INTERNAL_FAILURE, 0);
    // The command never got done: the transport failed it.
    errno = EIO;
    return -1;
}

int Translator::answer(uscsi_cmd& cmd, bool& timed_out)
{
    timed_out = false;
    // Refused before anything in `cmd` is written. A null data buffer is accepted as long as its
    // length is 0.
    if (cmd.uscsi_cdb == nullptr || cmd.uscsi_cdblen == 0 || (cmd.uscsi_buflen > 0 && cmd.uscsi_bufaddr == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // The state of a command that moved no data and has no sense bytes; the paths below change
    // only what differs. check_condition() relies on it and leaves the data residue alone.
    cmd.uscsi_status = 0;
    cmd.uscsi_resid = cmd.uscsi_buflen;
    cmd.uscsi_rqstatus = 0xFF;
    cmd.uscsi_rqresid = cmd.uscsi_rqlen;
    const unsigned char* cdb = cmd.uscsi_cdb;
    switch (cdb[0]) {
    case TEST_UNIT_READY:
        return 0;
    case INQUIRY: {
        if (cmd.uscsi_cdblen < 6)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        std::size_t allocation = std::size_t(cdb[3]) << 8 | cdb[4];
        bool vpd = cdb[1] & EVPD;
        // Standard inquiry data have no pages, so a page code needs the EVPD bit.
        if (!vpd && cdb[2] != 0)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        if (vpd && cdb[2] == PAGE_SUPPORTED)
            return data_answer(cmd, supported_vpd_page(), allocation);
        if (vpd && cdb[2] != PAGE_SERIAL)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        const ControllerIdentity* id = controller(timed_out);
        if (id == nullptr)
            return failed(cmd, identify_);
        return data_answer(cmd, vpd ? serial_page(*id) : inquiry_data(*id), allocation);
    }
    case LOG_SENSE: {
        if (cmd.uscsi_cdblen < 10)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        std::size_t allocation = std::size_t(cdb[7]) << 8 | cdb[8];
        // The upper two bits are the page control, which is ignored: 0x4D asks for page 0x0D.
        unsigned char page = cdb[2] & 0x3F;
        if (cdb[3] != 0)  // no subpages
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        if (page == 0x00)
            return data_answer(cmd, supported_log_page(), allocation);
        if (page != LOG_TEMPERATURE && page != LOG_EXCEPTIONS)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        const HealthLog* log = health(timed_out);
        if (log == nullptr)
            return failed(cmd, log_);
        auto celsius = celsius_byte(log->composite_temperature);
        // A controller that reports no temperature has none to give.
        if (!celsius)
            return check_condition(cmd, ILLEGAL_REQUEST, INVALID_FIELD, 0);
        bool ignore = false;
        // The identity only supplies the threshold, so when it fails the page carries 0xFF there
        // and the command still succeeds. Its timeout is merged on the next line, so a return of 0
        // can come with `timed_out` set.
        const ControllerIdentity* id = timed_out ? nullptr : controller(ignore);
        timed_out = timed_out || ignore;
        std::optional<std::uint8_t> threshold;
        if (id != nullptr)
            threshold = celsius_byte(id->warning_temperature);
        if (page == LOG_TEMPERATURE)
            return data_answer(cmd, temperature_page(*celsius, threshold), allocation);
        return data_answer(cmd, exceptions_page(*log, threshold), allocation);
    }
    default:
        return check_condition(cmd, ILLEGAL_REQUEST, INVALID_OPCODE, 0);
    }
}

// Copies out the log bytes undecoded. On failure `page` is left untouched and errno is EIO
// whatever the cause, with no check condition to tell a refusal apart.
int Translator::health_log(std::array<unsigned char, HEALTH_LOG_SIZE>& page, bool& timed_out)
{
    timed_out = false;
    if (!fetch(log_, health_log_command(log_data_), "Get Log Page (SMART / Health)", timed_out)) {
        errno = EIO;
        return -1;
    }
    page = log_data_;
    return 0;
}

}  // namespace host::nvme
