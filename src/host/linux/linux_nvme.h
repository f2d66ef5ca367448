// NVMe admin commands on a Linux controller's character device
// (/dev/nvme0) through the kernel's admin pass-through, each bounded by a
// time limit; the translation of the program's SCSI requests rides on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/linux/nvme_scsi.h"

namespace host::linux_host {

// What a request made by bounded() came to: the work's result and errno,
// its buffer, or timed_out when it did not end in time.
struct BoundedResult {
    int rc = 0;
    int error = 0;
    bool timed_out = false;
    std::vector<unsigned char> data;
};

// Runs `work` (a request on a descriptor of its own, with a buffer of
// `size` bytes) on a thread of its own and waits at most `seconds` for it.
// A request still running then is left to the kernel, with its descriptor
// and buffer, and the result says it timed out.
BoundedResult bounded(int fd, std::size_t size, unsigned seconds,
                      std::function<int(int, unsigned char*, std::size_t)> work);

// Reads `length` bytes at `offset` of an open block device (an NVMe
// namespace, which takes no SCSI READ) within `seconds`; false with errno
// when it failed, `timed_out` set when it did not end in time.
bool bounded_read(int fd, std::uint64_t offset, std::size_t length, unsigned char* out, unsigned seconds,
                  bool& timed_out);

// Issues one admin command on an open controller device and waits at most
// `seconds` for it. A command still outstanding then is left to the kernel
// (its own time-out aborts it) and reported as timed out; its buffers stay
// with it until it ends.
nvme::AdminResult nvme_admin(int fd, nvme::AdminCommand& cmd, unsigned seconds);

// The translation for one open namespace: the controller device opened on
// the first admin command and closed with this object. Lines for standard
// error go to `message` with the name the namespace was opened by; a
// request that got no answer in time says so in `timed_out` and tells
// nothing itself (the host says it once for the disk).
class NvmeNamespace {
public:
    NvmeNamespace(std::string controller_device, std::string shown);
    ~NvmeNamespace();
    NvmeNamespace(const NvmeNamespace&) = delete;
    NvmeNamespace& operator=(const NvmeNamespace&) = delete;

    // Each request waits at most `seconds` for each admin command it needs.
    int uscsi(uscsi_cmd& cmd, unsigned seconds, bool& timed_out);
    int health_log(std::array<unsigned char, nvme::HEALTH_LOG_SIZE>& page, unsigned seconds, bool& timed_out);

private:
    nvme::AdminResult issue(nvme::AdminCommand& cmd);

    std::string device_;
    std::string shown_;
    unsigned seconds_ = 0;
    int fd_ = -1;
    bool opened_ = false;
    std::mutex lock_;  // one request at a time
    nvme::Translator translator_;
};

}  // namespace host::linux_host
