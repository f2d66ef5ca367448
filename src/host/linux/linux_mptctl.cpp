/*
 * Carries pass-through requests to the Linux Fusion-MPT control device. MptPort hands a record to
 * MptControl::command, which decodes it, has it checked and laid out as the driver's command,
 * issues the ioctl and completes the reply. Requests outside a short list of reading ones are
 * refused before the driver sees them. ioc_of finds the adapter number for a PCI address, and
 * sas_targets finds target IDs with configuration requests of its own, sent down the same path.
 * The device is opened at the first use, and the outcome, good or bad, is kept for the life of the
 * MptControl.
 */
#include "host/linux/linux_mptctl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bytes.h"
#include "host/waits.h"

namespace host::linux_host {

namespace {

using u8 = unsigned char;


// The request code of a read-write request of the control device ('m').
constexpr unsigned long code(unsigned number, unsigned long size)
{
    // The layout of the kernel's _IOWR: direction in the top two bits, then the size, the type
    // letter and the number. With 'm' as 0x6D, number 20 gives 0x6D14 in the low 16 bits.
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
    u8 command = fis[2], feature = fis[3];
    if (command == 0xEC)  // IDENTIFY DEVICE
        return true;
    // SMART READ DATA, READ THRESHOLDS, READ LOG, RETURN STATUS
    return command == 0xB0 && (feature == 0xD0 || feature == 0xD1 || feature == 0xD5 || feature == 0xDA);
}

// A request that cannot change the adapter or a disk.
bool only_reads(const PassThrough& p, const u8* m)
{
    // Only requests with no data or with data coming in pass; a second, outgoing buffer is refused
    // whatever the direction says.
    if (p.direction >= 2 || p.data_out_size != 0)
        return false;
    // Byte 3 of a message is its function. The size tests keep the bytes examined inside the
    // message: a SCSI IO has 16 CDB bytes from byte 24, so 40 in all, and a SATA pass-through 20
    // FIS bytes from byte 28, so 48.
    switch (m[3]) {
    case FUNCTION_IOC_FACTS:
    case FUNCTION_PORT_FACTS:
        return true;
    case FUNCTION_CONFIG: {
        u8 action = m[0];  // header, read current, read default, read non-volatile
        return p.request_size >= 28 && (action == 0 || action == 1 || action == 5 || action == 6);
    }
    case FUNCTION_SCSI_IO:
        return p.request_size >= 40 && reading_cdb(m[24]);
    case FUNCTION_SATA_PASSTHROUGH:
        return p.request_size >= 48 && reading_fis(m + 28);
    default:
        return false;
    }
}

u8* pointer(std::uint64_t address) { return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(address)); }

}  // namespace

unsigned long mpt_command_code() { return code(20, MPT_COMMAND_SIZE); }
unsigned long ioc_info_code() { return code(17, IOC_INFO_SIZE); }

PassThrough decode_pass_through(const mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
    PassThrough p;
    p.request = r.PtrRequest;
    p.reply = r.PtrReply;
    p.data = r.PtrData;
    p.request_size = r.RequestSize;
    p.reply_size = r.ReplySize;
    p.data_size = r.DataSize;
    p.direction = r.DataDirection;
    p.data_out = r.PtrDataOut;
    p.data_out_size = r.DataOutSize;
    return p;
}

// Returns the bytes used in `out`, or 0 with `error` set. The size check has to come first,
// because only_reads() looks at byte 3 of the message and so needs at least 4 bytes.
std::size_t pack_mpt_command_into(unsigned ioc, const PassThrough& p, const u8* message, int& error,
                                  unsigned timeout, std::span<u8> out)
{
    if (message == nullptr || p.request_size < 4 || p.request_size % 4 != 0 || p.request_size > MAX_MESSAGE ||
        p.reply_size > 0x7FFFFFFF || p.data_size > 0x7FFFFFFF) {
        error = EINVAL;
        return 0;
    }
    if (!only_reads(p, message)) {
        error = EPERM;
        return 0;
    }
    // Never less than MPT_COMMAND_SIZE, the size written into the ioctl's request code, even when
    // the message is shorter.
    std::size_t size = std::max<std::size_t>(MPT_COMMAND_HEAD + p.request_size, MPT_COMMAND_SIZE);
    if (out.size() < size) {
        error = EINVAL;
        return 0;
    }
    MPT_COMMAND_t c;
    c.iocnum = ioc;
    // port and maximum data size stay 0: the driver's defaults
    c.timeout = timeout;
    c.replyFrameBufPtr = p.reply;
    c.maxReplyBytes = p.reply_size;
    // The caller has one reply buffer, the driver wants two: the first SCSI_IO_REPLY bytes take
    // the reply frame and the rest the sense data. A buffer 18 bytes longer than the frame leaves
    // 18 for sense.
    if (message[3] == FUNCTION_SCSI_IO && p.reply_size > SCSI_IO_REPLY) {
        c.senseDataPtr = p.reply + SCSI_IO_REPLY;
        c.maxSenseBytes = p.reply_size - std::uint32_t(SCSI_IO_REPLY);
        c.maxReplyBytes = std::uint32_t(SCSI_IO_REPLY);
    }
    if (p.direction == 1 && p.data_size > 0) {
        c.dataInBufPtr = p.data;
        c.dataInSize = p.data_size;
    }
    // Counted in 32-bit words, so a 48-byte message gives 12; the check for a multiple of 4 above
    // makes this exact.
    c.dataSgeOffset = p.request_size / 4;
    // Clears the gap that a short message leaves at the end, so no old buffer contents reach the
    // driver.
    std::fill_n(out.begin(), size, u8(0));
    mpi::encode_into(c, out.first(MPT_COMMAND_HEAD));
    std::memcpy(out.data() + MPT_COMMAND_HEAD, message, p.request_size);
    return size;
}

std::optional<std::vector<unsigned char>> pack_mpt_command(unsigned ioc, const PassThrough& p, const u8* message,
                                                           int& error, unsigned timeout)
{
    std::vector<u8> out(MPT_COMMAND_MOST);
    std::size_t size = pack_mpt_command_into(ioc, p, message, error, timeout, out);
    if (size == 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Builds the reply frame of a SCSI IO when the driver wrote none. That is told by the length and
// function bytes still being zero, which works only because command() clears the buffer before the
// ioctl. The status fields are left at zero, meaning success, and the transfer count at byte 20 is
// set to the full size asked for.
void complete_reply(const PassThrough& p, const u8* message, u8* reply)
{
    if (message == nullptr || reply == nullptr || message[3] != FUNCTION_SCSI_IO || p.reply_size < SCSI_IO_REPLY)
        return;
    if (reply[2] != 0 || reply[3] != 0)
        return;
    reply[0] = message[0];
    reply[1] = message[1];
    reply[2] = u8(SCSI_IO_REPLY / 4);
    reply[3] = FUNCTION_SCSI_IO;
    bytes::store_le32(std::span<u8>(reply, p.reply_size), 20, p.direction == 1 ? p.data_size : 0);
}

std::array<unsigned char, IOC_INFO_SIZE> pack_ioc_info(unsigned ioc)
{
    MPT_IOCINFO_t r;
    r.iocnum = ioc;
    r.maxDataSize = std::uint32_t(IOC_INFO_SIZE);
    return mpi::encode(r);
}

PciAddress ioc_info_address(const std::array<unsigned char, IOC_INFO_SIZE>& a)
{
    auto r = mpi::decode<MPT_IOCINFO_t>(a);
    PciAddress at;
    // Device in the low five bits, function in the next three, bus above them: 0x0329 is bus 3,
    // device 9, function 1.
    at.device = r.pciInfo & 0x1F;
    at.function = (r.pciInfo >> 5) & 0x7;
    at.bus = r.pciInfo >> 8;
    at.domain = r.segmentID;
    return at;
}

MptControl::MptControl(std::string device) : device_(std::move(device)) {}

MptControl::~MptControl()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Once the device is open, callers take the short way without the lock. The release store comes
// after fd_ is set, so a thread that sees opened_ true also sees the descriptor. A failed open is
// not tried again: later calls get the first errno.
bool MptControl::open()
{
    if (opened_.load(std::memory_order_acquire))
        return true;
    std::lock_guard hold(lock_);
    if (fd_ >= 0)
        return true;
    if (open_errno_ != 0) {
        errno = open_errno_;
        return false;
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        open_errno_ = errno;
        return false;
    }
    opened_.store(true, std::memory_order_release);
    return true;
}

std::optional<unsigned> MptControl::ioc_of(const PciAddress& at)
{
    // open() takes lock_ itself, so it has to return before the lock is taken here.
    if (!open())
        return std::nullopt;
    std::lock_guard hold(lock_);
    // The adapters are asked for once, and later calls search the stored list. Numbers the driver
    // refuses are left out.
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
    errno = ENXIO;
    return std::nullopt;
}

// Returns 0, or -1 with errno set by the open, the checks or the ioctl. The record holds addresses
// in this process, so the message, reply and data buffers must stay valid until the call returns.
int MptControl::command(unsigned ioc, mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    if (!open())
        return -1;
    PassThrough p = decode_pass_through(record);
    const u8* message = pointer(p.request);
    int error = 0;
    unsigned limit = time_limit();
    std::array<u8, MPT_COMMAND_MOST> packed;
    if (pack_mpt_command_into(ioc, p, message, error, limit != 0 ? limit : DRIVER_TIME_LIMIT, packed) == 0) {
        errno = error;
        return -1;
    }
    // complete_reply() relies on these zeros to tell whether the driver wrote a frame.
    u8* reply = pointer(p.reply);
    if (reply != nullptr && p.reply_size > 0)
        std::memset(reply, 0, p.reply_size);
    int rc = 0;
    {
        device_wait waiting;
        rc = ::ioctl(fd_, mpt_command_code(), packed.data());
    }
    if (rc != 0)
        return -1;
    complete_reply(p, message, reply);
    return 0;
}

// Used twice for a page: without `header` to ask for the page's header, then with that answer,
// whose length and version are copied into the read request.
mpi::frame<mpi::Config_t> sas_device_request(unsigned action, unsigned target, const mpi::ConfigReply_t* header)
{
    mpi::Config_t c;
    c.Action = u8(action);
    c.Function = mpi::MPI_FUNCTION_CONFIG;
    c.ExtPageType = mpi::MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE;
    c.Header.PageType = mpi::MPI_CONFIG_PAGETYPE_EXTENDED;
    if (header != nullptr) {
        c.ExtPageLength = header->ExtPageLength;
        c.Header.PageVersion = header->Header.PageVersion;
    }
    // Target 5 gives 0x10000005.
    c.PageAddress = 0x10000000u | (target & 0xFF);  // form: bus and target ID, bus 0
    return mpi::encode(c);
}

// Gives the SAS address, little-endian at byte 12, and the target ID at byte 26; a page under 36
// bytes gives nothing.
std::optional<std::pair<std::uint64_t, unsigned>> sas_device_page(const u8* page, std::size_t size)
{
    if (page == nullptr || size < 36)
        return std::nullopt;
    return std::pair{bytes::load_le64(std::span<const u8>(page, size), 12), unsigned(page[26])};
}

// Wraps local buffers in a pass-through record, so that this code's own requests meet the same
// checks in command() as a caller's. With no data buffer the direction stays unset.
int MptControl::exchange(unsigned ioc, const u8* message, std::size_t size, u8* reply, std::size_t reply_size,
                         u8* data, std::size_t data_size)
{
    mpi::SYM_PASS_THRU r;
    r.PtrRequest = mpi::address_of(message);
    r.RequestSize = std::uint32_t(size);
    r.PtrReply = mpi::address_of(reply);
    r.ReplySize = std::uint32_t(reply_size);
    if (data != nullptr && data_size > 0) {
        r.PtrData = mpi::address_of(data);
        r.DataSize = std::uint32_t(data_size);
        r.DataDirection = 1;
    }
    auto record = mpi::encode(r);
    return command(ioc, record);
}

// Maps each wanted SAS address that was found to its target ID. The result may be partial or
// empty: a target that fails is skipped, and without IOC Facts no target is asked. The scan stops
// as soon as as many are found as were wanted.
std::map<std::uint64_t, unsigned> MptControl::sas_targets(unsigned ioc, const std::vector<std::uint64_t>& wanted)
{
    std::map<std::uint64_t, unsigned> found;
    // IOC Facts: how many targets the adapter admits.
    mpi::FactsRequest_t facts;
    facts.Function = mpi::MPI_FUNCTION_IOC_FACTS;
    auto request = mpi::encode(facts);
    mpi::frame<mpi::IOCFactsReply_t> facts_reply{};
    if (exchange(ioc, request.data(), request.size(), facts_reply.data(), facts_reply.size(), nullptr, 0) != 0)
        return found;
    auto f = mpi::decode<mpi::IOCFactsReply_t>(facts_reply);
    unsigned targets = f.MaxDevices != 0 ? f.MaxDevices : 256;
    // The top bit of IOCStatus only flags that log information is there, so 0x8000 still counts as
    // success.
    auto good = [](const mpi::ConfigReply_t& r) { return (r.header.IOCStatus & 0x7FFF) == 0; };
    for (unsigned t = 0; t < targets && found.size() < wanted.size(); t++) {
        auto ask = sas_device_request(mpi::MPI_CONFIG_ACTION_PAGE_HEADER, t, nullptr);
        mpi::frame<mpi::ConfigReply_t> reply{};
        if (exchange(ioc, ask.data(), mpi::Config_t::sent, reply.data(), reply.size(), nullptr, 0) != 0)
            continue;
        auto header = mpi::decode<mpi::ConfigReply_t>(reply);
        // The length is in 32-bit words: 9 words are the 36 bytes that sas_device_page() needs,
        // and 256 words reach the limit of 1024.
        std::size_t length = std::size_t(header.ExtPageLength) * 4;
        if (!good(header) || length < 36 || length > 1024)
            continue;
        auto read = sas_device_request(mpi::MPI_CONFIG_ACTION_PAGE_READ_CURRENT, t, &header);
        std::vector<u8> page(length);
        mpi::frame<mpi::ConfigReply_t> page_reply{};
        if (exchange(ioc, read.data(), mpi::Config_t::sent, page_reply.data(), page_reply.size(), page.data(),
                     page.size()) != 0 ||
            !good(mpi::decode<mpi::ConfigReply_t>(page_reply)))
            continue;
        if (auto d = sas_device_page(page.data(), page.size()))
            if (std::find(wanted.begin(), wanted.end(), d->first) != wanted.end())
                found.emplace(d->first, d->second);
    }
    return found;
}

int MptPort::pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    int rc = control_->command(ioc_, record);
    // The driver gave up waiting for the adapter and reset it.
    if (rc != 0 && errno == ETIME) {
        unsigned limit = control_->time_limit();
        message("vesk: " + shown_ + ": no answer in " + std::to_string(limit != 0 ? limit : DRIVER_TIME_LIMIT) + " s");
        // Set again because printing the message may have changed errno, which the caller still
        // has to see.
        errno = ETIME;
    }
    return rc;
}

// The Linux driver has no request for register access or properties.
int MptPort::register_access(mpi::frame<mpi::SYM_REG_ACCESS>&)
{
    // ENOTTY is what an ioctl gives for a request its device does not know, so callers can treat
    // this like a driver without it.
    errno = ENOTTY;
    return -1;
}

int MptPort::get_property(mpi::frame<mpi::SYM_GET_PROPERTY>&)
{
    errno = ENOTTY;
    return -1;
}

}  // namespace host::linux_host
