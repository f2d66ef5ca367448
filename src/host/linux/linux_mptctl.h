// The Fusion-MPT control device of Linux (/dev/mptctl): the adapter driver
// records of the host (the message pass-through record) carried as the
// kernel's command request, and the adapter's IOC number found from its PCI
// function. The records are packed byte by byte, little-endian, as the
// kernel's 64-bit interface lays them out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/linux/linux_sysfs.h"
#include "mpi/record.h"
#include "mpi/records.h"

namespace host::linux_host {

// The host's message pass-through record (52 bytes), decoded.
struct PassThrough {
    std::uint64_t request = 0, reply = 0, data = 0, data_out = 0;
    std::uint32_t request_size = 0, reply_size = 0, data_size = 0, direction = 0, data_out_size = 0;
};
PassThrough decode_pass_through(const mpi::frame<mpi::SYM_PASS_THRU>& record);

// The kernel's command request (MPTCOMMAND): this 68-byte head, then the
// request message itself.
struct MPT_COMMAND_t {
    static constexpr std::size_t size = 68;
    std::uint32_t iocnum = 0;
    std::uint32_t port = 0;
    std::uint32_t maxDataSize = 0;
    std::uint32_t timeout = 0;  // seconds, 0: the driver's
    std::uint64_t replyFrameBufPtr = 0;
    std::uint64_t dataInBufPtr = 0;
    std::uint64_t dataOutBufPtr = 0;
    std::uint64_t senseDataPtr = 0;
    std::uint32_t maxReplyBytes = 0;
    std::uint32_t dataInSize = 0;
    std::uint32_t dataOutSize = 0;
    std::uint32_t maxSenseBytes = 0;
    std::uint32_t dataSgeOffset = 0;  // the request's length in 32-bit words
    static constexpr auto fields()
    {
        using R = MPT_COMMAND_t;
        return std::tuple{mpi::field("iocnum", 0, 4, &R::iocnum), mpi::field("port", 4, 4, &R::port),
                          mpi::field("maxDataSize", 8, 4, &R::maxDataSize), mpi::field("timeout", 12, 4, &R::timeout),
                          mpi::field("replyFrameBufPtr", 16, 8, &R::replyFrameBufPtr),
                          mpi::field("dataInBufPtr", 24, 8, &R::dataInBufPtr),
                          mpi::field("dataOutBufPtr", 32, 8, &R::dataOutBufPtr),
                          mpi::field("senseDataPtr", 40, 8, &R::senseDataPtr),
                          mpi::field("maxReplyBytes", 48, 4, &R::maxReplyBytes),
                          mpi::field("dataInSize", 52, 4, &R::dataInSize),
                          mpi::field("dataOutSize", 56, 4, &R::dataOutSize),
                          mpi::field("maxSenseBytes", 60, 4, &R::maxSenseBytes),
                          mpi::field("dataSgeOffset", 64, 4, &R::dataSgeOffset)};
    }
};
constexpr std::size_t MPT_COMMAND_HEAD = MPT_COMMAND_t::size;
constexpr unsigned long MPT_COMMAND_SIZE = 72;  // as the request code tells it

// The IOC information request (MPTIOCINFO, its third revision).
struct MPT_IOCINFO_t {
    static constexpr std::size_t size = 92;
    std::uint32_t iocnum = 0;
    std::uint32_t maxDataSize = 0;  // the driver checks it against the size of the request
    std::uint32_t pciInfo = 0;      // bits 0-4 device, 5-7 function, 8-31 bus
    std::uint32_t segmentID = 0;    // the PCI domain
    static constexpr auto fields()
    {
        using R = MPT_IOCINFO_t;
        return std::tuple{mpi::field("iocnum", 0, 4, &R::iocnum), mpi::field("maxDataSize", 8, 4, &R::maxDataSize),
                          mpi::field("pciInfo", 84, 4, &R::pciInfo), mpi::field("segmentID", 88, 4, &R::segmentID)};
    }
};

// The reply of a SCSI IO request is 36 bytes; the host puts its sense data
// right after it in the same buffer.
constexpr std::size_t SCSI_IO_REPLY = 36;

// Packs a pass-through as the command request of IOC `ioc`; `message` holds
// the request's bytes (request_size of them). Empty optional with `error`
// set when the request is refused before it reaches the driver: a request
// that sends data to the adapter, a configuration request that writes, or
// a message that is not a whole number of words or exceeds 128 bytes.
// The driver waits `timeout` seconds for the adapter's answer (0: its own
// default) before it gives up and resets the adapter.
std::optional<std::vector<unsigned char>> pack_mpt_command(unsigned ioc, const PassThrough& p,
                                                           const unsigned char* message, int& error,
                                                           unsigned timeout = 0);
// The same into `out`; its size, or 0 with `error` set (EINVAL too when
// `out` is shorter). MPT_COMMAND_MOST bytes hold any command.
constexpr std::size_t MPT_COMMAND_MOST = MPT_COMMAND_HEAD + 128;
std::size_t pack_mpt_command_into(unsigned ioc, const PassThrough& p, const unsigned char* message, int& error,
                                  unsigned timeout, std::span<unsigned char> out);

// After a successful command: a SCSI IO that completed without a reply
// frame (the driver's fast path for a good status) gets the reply the host
// would give: function, length, target, bus, IOCStatus 0, SCSI status 0 and
// the data-in length as the transfer count. The reply was cleared before.
void complete_reply(const PassThrough& p, const unsigned char* message, unsigned char* reply);

// The IOC information request (MPTIOCINFO, revision 2: 92 bytes) for IOC
// `ioc`, and the PCI function its answer names.
constexpr std::size_t IOC_INFO_SIZE = MPT_IOCINFO_t::size;
std::array<unsigned char, IOC_INFO_SIZE> pack_ioc_info(unsigned ioc);
PciAddress ioc_info_address(const std::array<unsigned char, IOC_INFO_SIZE>& answer);

// A configuration request for SAS Device page 0 of bus 0 target `target`:
// the header (action 0) or the page (action 1, with the header the first
// answer gave).
mpi::frame<mpi::Config_t> sas_device_request(unsigned action, unsigned target, const mpi::ConfigReply_t* header);
// The SAS address and target ID a SAS Device page 0 tells.
std::optional<std::pair<std::uint64_t, unsigned>> sas_device_page(const unsigned char* page, std::size_t size);

// Request codes of the control device.
unsigned long mpt_command_code();
unsigned long ioc_info_code();

// The control device, opened once and shared by the adapter ports of a run.
class MptControl {
public:
    explicit MptControl(std::string device);
    ~MptControl();
    MptControl(const MptControl&) = delete;
    MptControl& operator=(const MptControl&) = delete;

    // The longest the driver waits for the adapter's answer to a request.
    void set_time_limit(unsigned seconds) { time_limit_.store(seconds); }
    unsigned time_limit() const { return time_limit_.load(); }

    // The IOC number of the adapter at a PCI function; empty with errno.
    std::optional<unsigned> ioc_of(const PciAddress& at);
    // One pass-through; 0, or -1 with errno.
    int command(unsigned ioc, mpi::frame<mpi::SYM_PASS_THRU>& record);
    // The adapter's own target ID of each SAS device in `wanted`, by SAS
    // address, from its SAS Device page 0 at every bus 0 target it admits.
    std::map<std::uint64_t, unsigned> sas_targets(unsigned ioc, const std::vector<std::uint64_t>& wanted);

private:
    bool open();
    // One message with its reply and data-in buffer; 0, or -1 with errno.
    int exchange(unsigned ioc, const unsigned char* message, std::size_t size, unsigned char* reply,
                 std::size_t reply_size, unsigned char* data, std::size_t data_size);

    std::string device_;
    std::atomic<unsigned> time_limit_{DEFAULT_TIME_LIMIT};
    std::mutex lock_;  // the descriptor and the IOC list
    std::atomic<bool> opened_{false};  // fd_ is open for good
    int fd_ = -1;
    int open_errno_ = 0;
    bool scanned_ = false;
    std::vector<std::pair<PciAddress, unsigned>> iocs_;
};

// An adapter port on the control device.
class MptPort : public AdapterPort {
public:
    // `shown` names the port in the line of a request that got no answer.
    MptPort(std::shared_ptr<MptControl> control, unsigned ioc, std::string shown = {})
        : control_(std::move(control)), ioc_(ioc), shown_(std::move(shown))
    {
    }
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override;
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override;
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override;

private:
    std::shared_ptr<MptControl> control_;
    unsigned ioc_;
    std::string shown_;
};

}  // namespace host::linux_host
