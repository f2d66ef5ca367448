/*
 * Carries the host's 52-byte pass-through records to the Fusion-MPT adapter driver. A record goes
 * through command(), which decodes it, refuses what is not known to read, packs it as the kernel's
 * request, issues the ioctl and fills in a reply the driver left out. The SAS target search builds
 * records of its own and sends them down the same path, so the same check covers them. One
 * descriptor, opened at first use, serves the ports that share the control object. The table from
 * PCI function to IOC number is filled once, by the first successful open in ioc_of().
 */
#include "host/linux_mptctl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host::linux_host {

namespace {

using u8 = unsigned char;

// Joining single bytes makes the result independent of the machine's byte order and of the
// pointer's alignment: 34 12 00 00 (hex) gives 0x1234.
std::uint32_t get32(const u8* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t get64(const u8* p) { return std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32; }
void put32(u8* p, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = u8(v >> (8 * i));
}
void put64(u8* p, std::uint64_t v)
{
    put32(p, std::uint32_t(v));
    put32(p + 4, std::uint32_t(v >> 32));
}

// The request code of a read-write request of the control device ('m').
constexpr unsigned long code(unsigned number, unsigned long size)
{
    // Direction (3: read and write) sits in the top two bits, then the size from bit 16, the
    // letter from bit 8 and the number below. Number 20 with size 72 gives 0xC0486D14.
    return 3ul << 30 | size << 16 | unsigned('m') << 8 | number;
}

constexpr u8 FUNCTION_SCSI_IO = 0x00, FUNCTION_IOC_FACTS = 0x03, FUNCTION_CONFIG = 0x04, FUNCTION_PORT_FACTS = 0x05,
             FUNCTION_SATA_PASSTHROUGH = 0x1C;
constexpr std::size_t MAX_MESSAGE = 128;

// Operation codes that only read, for SCSI IO requests.
bool reading_cdb(u8 op)
{
    switch (op) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE (6)
    case 0x1C:  // RECEIVE DIAGNOSTIC RESULTS
    case 0x25:  // READ CAPACITY (10)
    case 0x4D:  // LOG SENSE
    case 0x5A:  // MODE SENSE (10)
    case 0xA0:  // REPORT LUNS
        return true;
    default:
        return false;
    }
}

// ATA commands of a SATA pass-through that only read.
bool reading_fis(const u8* fis)
{
    // Bytes 2 and 3 of the register FIS. SMART is one command for reading and writing alike, so
    // its feature has to be looked at as well.
    u8 command = fis[2], feature = fis[3];
    if (command == 0xEC)  // IDENTIFY DEVICE
        return true;
    // SMART READ DATA, READ THRESHOLDS, READ LOG, RETURN STATUS
    return command == 0xB0 && (feature == 0xD0 || feature == 0xD1 || feature == 0xD5 || feature == 0xDA);
}

// A request that cannot change the adapter or a disk.
bool only_reads(const PassThrough& p, const u8* m)
{
    // Directions 0 and 1 pass; a larger one, or a data-out size under whatever direction, is
    // refused. The caller must have made sure of four message bytes, since the function code is
    // read from byte 3.
    if (p.direction >= 2 || p.data_out_size != 0)
        return false;
    // This is a list of what is allowed: a function not named here is refused. The sizes ensure
    // that the bytes examined belong to the message.
    switch (m[3]) {
    case FUNCTION_IOC_FACTS:
    case FUNCTION_PORT_FACTS:
        return true;
    case FUNCTION_CONFIG: {
        u8 action = m[0];  // header, read current, read default, read non-volatile
        return p.request_size >= 28 && (action == 0 || action == 1 || action == 5 || action == 6);
    }
    case FUNCTION_SCSI_IO:
        // The CDB takes 16 bytes from offset 24, hence the minimum of 40.
        return p.request_size >= 40 && reading_cdb(m[24]);
    case FUNCTION_SATA_PASSTHROUGH:
        // The command FIS takes 20 bytes from offset 28, hence the minimum of 48.
        return p.request_size >= 48 && reading_fis(m + 28);
    default:
        return false;
    }
}

u8* pointer(std::uint64_t address) { return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(address)); }

}  // namespace

// The size in the code stays 72 however long the message is; a longer code would be a different
// request to the driver.
unsigned long mpt_command_code() { return code(20, MPT_COMMAND_SIZE); }
unsigned long ioc_info_code() { return code(17, IOC_INFO_SIZE); }

PassThrough decode_pass_through(const std::array<unsigned char, 52>& r)
{
    PassThrough p;
    p.request = get64(&r[0]);
    p.reply = get64(&r[8]);
    p.data = get64(&r[16]);
    p.request_size = get32(&r[24]);
    p.reply_size = get32(&r[28]);
    p.data_size = get32(&r[32]);
    p.direction = get32(&r[36]);
    p.data_out = get64(&r[40]);
    p.data_out_size = get32(&r[48]);
    return p;
}

std::optional<std::vector<unsigned char>> pack_mpt_command(unsigned ioc, const PassThrough& p, const u8* message,
                                                           int& error)
{
    // These checks come first because only_reads() takes message[3] on trust. The length must also
    // be whole words, as it is handed on divided by four: 28 passes, 30 fails. Reply and data
    // sizes must fit a signed 32-bit number.
    if (message == nullptr || p.request_size < 4 || p.request_size % 4 != 0 || p.request_size > MAX_MESSAGE ||
        p.reply_size > 0x7FFFFFFF || p.data_size > 0x7FFFFFFF) {
        error = EINVAL;
        return std::nullopt;
    }
    if (!only_reads(p, message)) {
        error = EPERM;
        return std::nullopt;
    }
    // The message follows the 68-byte head, so 28 bytes of it make a request of 96. Zero filling
    // leaves the data-out address and size empty.
    std::vector<u8> out(std::max<std::size_t>(MPT_COMMAND_HEAD + p.request_size, MPT_COMMAND_SIZE), 0);
    put32(&out[0], ioc);
    // port, maximum data size and time-out stay 0: the driver's defaults
    std::uint64_t reply = p.reply;
    std::uint32_t reply_size = p.reply_size;
    std::uint64_t sense = 0;
    std::uint32_t sense_size = 0;
    // The host has one buffer for reply and sense, the driver wants two. A SCSI IO reply size of
    // 68 becomes 36 bytes of reply and 32 bytes of sense starting at reply + 36. With 36 or less,
    // no sense buffer is passed.
    if (message[3] == FUNCTION_SCSI_IO && reply_size > SCSI_IO_REPLY) {
        sense = p.reply + SCSI_IO_REPLY;
        sense_size = reply_size - std::uint32_t(SCSI_IO_REPLY);
        reply_size = std::uint32_t(SCSI_IO_REPLY);
    }
    put64(&out[16], reply);
    // For other directions the data address and size stay 0, even when the record names a buffer.
    if (p.direction == 1 && p.data_size > 0) {
        put64(&out[24], p.data);
        put32(&out[52], p.data_size);
    }
    put64(&out[40], sense);
    put32(&out[48], reply_size);
    put32(&out[60], sense_size);
    // The scatter/gather element starts right behind the message, counted in words: 12 for a
    // message of 48 bytes.
    put32(&out[64], p.request_size / 4);
    std::memcpy(&out[MPT_COMMAND_HEAD], message, p.request_size);
    return out;
}

void complete_reply(const PassThrough& p, const u8* message, u8* reply)
{
    // The writes below reach byte 23, so a buffer shorter than a whole SCSI IO reply is left
    // alone.
    if (message == nullptr || reply == nullptr || message[3] != FUNCTION_SCSI_IO || p.reply_size < SCSI_IO_REPLY)
        return;
    // A length or function other than 0 means the driver did deliver a frame, which must not be
    // overwritten. The test holds only because command() clears the reply before the ioctl.
    if (reply[2] != 0 || reply[3] != 0)
        return;
    reply[0] = message[0];
    reply[1] = message[1];
    // The length counts words: 36 bytes are 9.
    reply[2] = u8(SCSI_IO_REPLY / 4);
    reply[3] = FUNCTION_SCSI_IO;
    put32(reply + 20, p.direction == 1 ? p.data_size : 0);
}

std::array<unsigned char, IOC_INFO_SIZE> pack_ioc_info(unsigned ioc)
{
    std::array<u8, IOC_INFO_SIZE> out{};
    put32(&out[0], ioc);
    put32(&out[8], std::uint32_t(IOC_INFO_SIZE));  // the driver checks the size it is told
    return out;
}

PciAddress ioc_info_address(const std::array<unsigned char, IOC_INFO_SIZE>& a)
{
    // Device in the low five bits, function in the next three, bus above them: 0x0342 is bus 3,
    // device 2, function 2.
    std::uint32_t bits = get32(&a[84]);
    PciAddress at;
    at.device = bits & 0x1F;
    at.function = (bits >> 5) & 0x7;
    at.bus = bits >> 8;
    at.domain = get32(&a[88]);
    return at;
}

MptControl::MptControl(std::string device) : device_(std::move(device)) {}

MptControl::~MptControl()
{
    // The ports hold this object by shared pointer, so the descriptor outlives each of them.
    if (fd_ >= 0)
        ::close(fd_);
}

bool MptControl::open()
{
    if (fd_ >= 0)
        return true;
    // A failed open is not tried again; later calls get the errno of the first one.
    if (open_errno_ != 0) {
        errno = open_errno_;
        return false;
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        open_errno_ = errno;
        return false;
    }
    return true;
}

std::optional<unsigned> MptControl::ioc_of(const PciAddress& at)
{
    if (!open())
        return std::nullopt;
    // The flag is set before the scan, so even a scan that finds nothing is not repeated, and an
    // adapter added later stays unknown to this object. Numbers whose ioctl fails are skipped.
    if (!scanned_) {
        scanned_ = true;
        // IOC numbers are one byte.
        for (unsigned ioc = 0; ioc < 256; ioc++) {
            auto info = pack_ioc_info(ioc);
            if (::ioctl(fd_, ioc_info_code(), info.data()) == 0)
                iocs_.emplace_back(ioc_info_address(info), ioc);
        }
    }
    for (const auto& [address, ioc] : iocs_)
        if (address == at)
            return ioc;
    // Set here because the scan's failed ioctls may have left some other errno.
    errno = ENXIO;
    return std::nullopt;
}

int MptControl::command(unsigned ioc, std::array<unsigned char, 52>& record)
{
    if (!open())
        return -1;
    // The record's addresses are used as pointers in this process, so its buffers must stay valid
    // through the call and have the sizes it tells.
    PassThrough p = decode_pass_through(record);
    const u8* message = pointer(p.request);
    int error = 0;
    auto packed = pack_mpt_command(ioc, p, message, error);
    if (!packed) {
        errno = error;
        return -1;
    }
    u8* reply = pointer(p.reply);
    // Clearing comes after the checks, so a refused request leaves the caller's reply as it was.
    // It must precede the ioctl, since complete_reply() takes zero bytes as the sign of a missing
    // frame.
    if (reply != nullptr && p.reply_size > 0)
        std::memset(reply, 0, p.reply_size);
    if (::ioctl(fd_, mpt_command_code(), packed->data()) != 0)
        return -1;
    complete_reply(p, message, reply);
    return 0;
}

std::array<unsigned char, 28> sas_device_request(unsigned action, unsigned target, const u8* header_reply)
{
    std::array<u8, 28> m{};
    m[0] = u8(action);
    m[3] = FUNCTION_CONFIG;
    m[6] = 0x12;       // extended page type: SAS Device
    m[23] = 0x0F;      // page type: extended
    // The header request goes without a length; the page request repeats the length and version
    // from the header's reply, which must hold at least 21 bytes.
    if (header_reply != nullptr) {
        m[4] = header_reply[4];
        m[5] = header_reply[5];
        m[20] = header_reply[20];  // page version
    }
    // Target 5 gives 0x10000005; the mask keeps a larger number from spilling into the bus bits.
    put32(&m[24], 0x10000000u | (target & 0xFF));  // form: bus and target ID, bus 0
    return m;
}

std::optional<std::pair<std::uint64_t, unsigned>> sas_device_page(const u8* page, std::size_t size)
{
    // The address takes bytes 12 to 19 and the target ID is byte 26, both inside the 36 bytes
    // required.
    if (page == nullptr || size < 36)
        return std::nullopt;
    return std::pair{get64(page + 12), unsigned(page[26])};
}

int MptControl::exchange(unsigned ioc, const u8* message, std::size_t size, u8* reply, std::size_t reply_size,
                         u8* data, std::size_t data_size)
{
    std::array<u8, 52> record{};
    put64(&record[0], std::uint64_t(reinterpret_cast<std::uintptr_t>(message)));
    put64(&record[8], std::uint64_t(reinterpret_cast<std::uintptr_t>(reply)));
    put32(&record[24], std::uint32_t(size));
    put32(&record[28], std::uint32_t(reply_size));
    // Without a data buffer the direction stays 0 and no data is asked for.
    if (data != nullptr && data_size > 0) {
        put64(&record[16], std::uint64_t(reinterpret_cast<std::uintptr_t>(data)));
        put32(&record[32], std::uint32_t(data_size));
        put32(&record[36], 1);
    }
    return command(ioc, record);
}

std::map<std::uint64_t, unsigned> MptControl::sas_targets(unsigned ioc, const std::vector<std::uint64_t>& wanted)
{
    std::map<std::uint64_t, unsigned> found;
    // IOC Facts: how many targets the adapter admits.
    std::array<u8, 12> facts{};
    facts[3] = FUNCTION_IOC_FACTS;
    std::array<u8, 80> facts_reply{};
    if (exchange(ioc, facts.data(), facts.size(), facts_reply.data(), facts_reply.size(), nullptr, 0) != 0)
        return found;
    // The count is a single byte, in which 0 stands for 256.
    unsigned targets = facts_reply[46] != 0 ? facts_reply[46] : 256;
    // The search ends early once as many addresses are found as were wanted. An address listed
    // twice counts once in the map, so such a list makes it run through every target.
    for (unsigned t = 0; t < targets && found.size() < wanted.size(); t++) {
        auto header = sas_device_request(0, t, nullptr);
        std::array<u8, 24> reply{};
        if (exchange(ioc, header.data(), header.size(), reply.data(), reply.size(), nullptr, 0) != 0)
            continue;
        // The length comes in words, low byte first: 09 00 means 36 bytes, the least
        // sas_device_page() accepts.
        unsigned length = unsigned(reply[4] | reply[5] << 8) * 4;
        // The IOC status is masked to 15 bits, because its top bit merely says that log
        // information is present. A target without a device is passed over here, as one failure
        // must not end the search.
        if ((reply[14] | (reply[15] & 0x7F) << 8) != 0 || length < 36 || length > 1024)
            continue;
        auto read = sas_device_request(1, t, reply.data());
        std::vector<u8> page(length);
        std::array<u8, 24> page_reply{};
        // The ioctl can succeed while the adapter refuses the page, so the status in the reply is
        // tested too.
        if (exchange(ioc, read.data(), read.size(), page_reply.data(), page_reply.size(), page.data(), page.size()) != 0 ||
            (page_reply[14] | (page_reply[15] & 0x7F) << 8) != 0)
            continue;
        if (auto d = sas_device_page(page.data(), page.size()))
            if (std::find(wanted.begin(), wanted.end(), d->first) != wanted.end())
                found.emplace(d->first, d->second);
    }
    return found;
}

int MptPort::pass_through(std::array<unsigned char, 52>& record) { return control_->command(ioc_, record); }

// The Linux driver has no request for register access or properties.
int MptPort::register_access(std::array<unsigned char, 12>&)
{
    errno = ENOTTY;
    return -1;
}

int MptPort::get_property(std::array<unsigned char, 28>&)
{
    errno = ENOTTY;
    return -1;
}

}  // namespace host::linux_host
