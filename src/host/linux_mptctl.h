// The Fusion-MPT control device of Linux (/dev/mptctl): the adapter driver
// records of the host (the message pass-through record) carried as the
// kernel's command request, and the adapter's IOC number found from its PCI
// function. The records are packed byte by byte, little-endian, as the
// kernel's 64-bit interface lays them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/linux_sysfs.h"

namespace host::linux_host {

// The host's message pass-through record (52 bytes), decoded.
struct PassThrough {
    std::uint64_t request = 0, reply = 0, data = 0, data_out = 0;
    std::uint32_t request_size = 0, reply_size = 0, data_size = 0, direction = 0, data_out_size = 0;
};
PassThrough decode_pass_through(const std::array<unsigned char, 52>& record);

// The kernel's command request: a 68-byte head (IOC number, time-out, the
// reply, data-in, data-out and sense buffers and their sizes, the offset of
// the scatter/gather element in words) followed by the request message.
constexpr std::size_t MPT_COMMAND_HEAD = 68;
constexpr unsigned long MPT_COMMAND_SIZE = 72;  // as the request code tells it

// The reply of a SCSI IO request is 36 bytes; the host puts its sense data
// right after it in the same buffer.
constexpr std::size_t SCSI_IO_REPLY = 36;

// Packs a pass-through as the command request of IOC `ioc`; `message` holds
// the request's bytes (request_size of them). Empty optional with `error`
// set when the request is refused before it reaches the driver: a request
// that sends data to the adapter, a configuration request that writes, or
// a message that is not a whole number of words or exceeds 128 bytes.
std::optional<std::vector<unsigned char>> pack_mpt_command(unsigned ioc, const PassThrough& p,
                                                           const unsigned char* message, int& error);

// After a successful command: a SCSI IO that completed without a reply
// frame (the driver's fast path for a good status) gets the reply the host
// would give: function, length, target, bus, IOCStatus 0, SCSI status 0 and
// the data-in length as the transfer count. The reply was cleared before.
void complete_reply(const PassThrough& p, const unsigned char* message, unsigned char* reply);

// The IOC information request (MPTIOCINFO, revision 2: 92 bytes) for IOC
// `ioc`, and the PCI function its answer names.
constexpr std::size_t IOC_INFO_SIZE = 92;
std::array<unsigned char, IOC_INFO_SIZE> pack_ioc_info(unsigned ioc);
PciAddress ioc_info_address(const std::array<unsigned char, IOC_INFO_SIZE>& answer);

// A configuration request for SAS Device page 0 of bus 0 target `target`:
// the header (action 0) or the page (action 1, with the header the first
// answer gave).
std::array<unsigned char, 28> sas_device_request(unsigned action, unsigned target, const unsigned char* header_reply);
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

    // The IOC number of the adapter at a PCI function; empty with errno.
    std::optional<unsigned> ioc_of(const PciAddress& at);
    // One pass-through; 0, or -1 with errno.
    int command(unsigned ioc, std::array<unsigned char, 52>& record);
    // The adapter's own target ID of each SAS device in `wanted`, by SAS
    // address, from its SAS Device page 0 at every bus 0 target it admits.
    std::map<std::uint64_t, unsigned> sas_targets(unsigned ioc, const std::vector<std::uint64_t>& wanted);

private:
    bool open();
    // One message with its reply and data-in buffer; 0, or -1 with errno.
    int exchange(unsigned ioc, const unsigned char* message, std::size_t size, unsigned char* reply,
                 std::size_t reply_size, unsigned char* data, std::size_t data_size);

    std::string device_;
    int fd_ = -1;
    int open_errno_ = 0;
    bool scanned_ = false;
    std::vector<std::pair<PciAddress, unsigned>> iocs_;
};

// An adapter port on the control device.
class MptPort : public AdapterPort {
public:
    MptPort(std::shared_ptr<MptControl> control, unsigned ioc) : control_(std::move(control)), ioc_(ioc) {}
    int pass_through(std::array<unsigned char, 52>& record) override;
    int register_access(std::array<unsigned char, 12>& record) override;
    int get_property(std::array<unsigned char, 28>& record) override;

private:
    std::shared_ptr<MptControl> control_;
    unsigned ioc_;
};

}  // namespace host::linux_host
