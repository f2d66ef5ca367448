/*
 * Sends NVMe admin commands and block reads to the kernel on detached threads, so that a caller
 * waits only up to a limit even when the device never answers. A request comes in through uscsi or
 * health_log, which store the limit and call the translator; the translator calls back into issue
 * for each admin command, and that goes through nvme_admin to bounded. The thread and its waiter
 * share one reference-counted record, and results reach the caller's buffer only after the work
 * has ended. A namespace's lock is held for the whole request, so its descriptor and limit need no
 * lock of their own.
 */
#include "host/linux/linux_nvme.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <system_error>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/io.h"
#include "host/waits.h"

namespace host::linux_host {

namespace {

// The kernel's admin pass-through record (72 bytes).
struct AdminRecord {
    std::uint8_t opcode;
    std::uint8_t flags;
    std::uint16_t reserved;
    std::uint32_t nsid;
    std::uint32_t cdw2, cdw3;
    std::uint64_t metadata;
    std::uint64_t addr;
    std::uint32_t metadata_len;
    std::uint32_t data_len;
    std::uint32_t cdw10, cdw11, cdw12, cdw13, cdw14, cdw15;
    std::uint32_t timeout_ms;
    std::uint32_t result;
};
// _IOWR encodes the record's size in the request code, so a record of another size would also
// change the code sent to the kernel.
static_assert(sizeof(AdminRecord) == 72, "the admin pass-through record is 72 bytes");

const unsigned long ADMIN_COMMAND = _IOWR('N', 0x41, AdminRecord);

// One request in flight: what its thread and the waiter share. The thread
// owns a descriptor of its own and the buffer, so a request left behind
// keeps its device and buffer until it ends.
struct InFlight {
    std::mutex lock;
    std::condition_variable ended;
    // Set last under the lock; the waiter tests it, so a spurious wake-up or a thread that ended
    // before the wait began does no harm.
    bool done = false;
    int fd = -1;
    std::vector<unsigned char> data;
    std::function<int(int, unsigned char*, std::size_t)> work;
    int rc = 0;
    int error = 0;
};

void run(const std::shared_ptr<InFlight>& f)
{
    int rc = f->work(f->fd, f->data.data(), f->data.size());
    // errno is taken before close, which could overwrite it.
    int error = rc < 0 ? errno : 0;
    ::close(f->fd);
    std::lock_guard hold(f->lock);
    f->rc = rc;
    f->error = error;
    f->done = true;
    f->ended.notify_all();
}

}  // namespace

BoundedResult bounded(int fd, std::size_t size, unsigned seconds,
                      std::function<int(int, unsigned char*, std::size_t)> work)
{
    BoundedResult result;
    auto f = std::make_shared<InFlight>();
    // The duplicate lets the caller close its own descriptor while a request left behind still
    // runs.
    f->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f->fd < 0) {
        result.rc = -1;
        result.error = errno;
        return result;
    }
    f->data.assign(size, 0);
    f->work = std::move(work);
    try {
        // The thread's copy of the shared pointer keeps the record alive after the waiter has
        // returned.
        std::thread(run, f).detach();
    } catch (const std::system_error& e) {
        ::close(f->fd);
        result.rc = -1;
        result.error = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return result;
    }
    device_wait waiting;
    std::unique_lock hold(f->lock);
    if (!f->ended.wait_for(hold, std::chrono::seconds(std::min(seconds, 24u * 3600)), [&] { return f->done; })) {
        // The buffer stays untouched here, since the thread may still be writing to it.
        result.timed_out = true;
        result.rc = -1;
        result.error = EIO;
        return result;
    }
    result.rc = f->rc;
    result.error = f->error;
    result.data = std::move(f->data);
    return result;
}

nvme::AdminResult nvme_admin(int fd, nvme::AdminCommand& cmd, unsigned seconds)
{
    nvme::AdminResult result;
    unsigned limit = std::min(seconds, 24u * 3600);
    AdminRecord record{};
    record.opcode = cmd.opcode;
    record.nsid = cmd.nsid;
    record.cdw10 = cmd.cdw10;
    record.data_len = std::uint32_t(cmd.data.size());
    // The cap of 86400 seconds makes at most 86400000 ms, which fits the 32-bit field.
    record.timeout_ms = limit * 1000;
    BoundedResult r = bounded(fd, cmd.data.size(), limit, [record](int dev, unsigned char* data, std::size_t) mutable {
        // The address is filled in on the thread, because the buffer is allocated by bounded and
        // not by the caller.
        record.addr = reinterpret_cast<std::uintptr_t>(data);
        return ::ioctl(dev, ADMIN_COMMAND, &record);
    });
    if (r.timed_out) {
        result.timed_out = true;
        return result;
    }
    if (r.rc < 0) {
        result.error = r.error;
        result.timed_out = r.error == ETIMEDOUT || r.error == EINTR;
        return result;
    }
    // A positive return is the NVMe status; the mask drops the flags above it, so 0x4002 becomes
    // 0x002.
    result.status = unsigned(r.rc) & 0x7FF;  // status code type and code
    if (result.status == 0)
        std::copy(r.data.begin(), r.data.end(), cmd.data.begin());
    return result;
}

bool bounded_read(int fd, std::uint64_t offset, std::size_t length, unsigned char* out, unsigned seconds,
                  bool& timed_out)
{
    timed_out = false;
    BoundedResult r = bounded(fd, length, seconds, [offset](int dev, unsigned char* data, std::size_t size) {
        return pread_all(dev, data, size, off_t(offset)) ? 0 : -1;
    });
    if (r.rc != 0) {
        timed_out = r.timed_out;
        // errno is set again here because the read failed on another thread, whose errno this one
        // does not see.
        errno = r.error != 0 ? r.error : EIO;
        return false;
    }
    std::copy(r.data.begin(), r.data.end(), out);
    return true;
}

NvmeNamespace::NvmeNamespace(std::string controller_device, std::string shown)
    : device_(std::move(controller_device)),
      shown_(std::move(shown)),
      translator_([this](nvme::AdminCommand& cmd) { return issue(cmd); },
                  [this](const std::string& line) { message("vesk: " + shown_ + ": " + line); })
{
}

NvmeNamespace::~NvmeNamespace()
{
    if (fd_ >= 0)
        ::close(fd_);
}

nvme::AdminResult NvmeNamespace::issue(nvme::AdminCommand& cmd)
{
    if (!opened_) {
        // Set before the attempt, so a failed open is tried and reported once; later commands get
        // ENODEV straight away.
        opened_ = true;
        fd_ = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            message("vesk: " + shown_ + ": cannot open its controller " + device_ + ": " + std::strerror(errno));
    }
    if (fd_ < 0) {
        nvme::AdminResult r;
        r.error = ENODEV;
        r.told = true;
        return r;
    }
    return nvme_admin(fd_, cmd, seconds_);
}

int NvmeNamespace::uscsi(uscsi_cmd& cmd, unsigned seconds, bool& timed_out)
{
    std::lock_guard hold(lock_);
    // The translator's callback receives only the command, so the limit travels through this
    // member; it applies to each admin command, not to their sum.
    seconds_ = seconds;
    int rc = translator_.answer(cmd, timed_out);
    if (timed_out)
        errno = EIO;
    return rc;
}

int NvmeNamespace::health_log(std::array<unsigned char, nvme::HEALTH_LOG_SIZE>& page, unsigned seconds,
                              bool& timed_out)
{
    std::lock_guard hold(lock_);
    seconds_ = seconds;
    int rc = translator_.health_log(page, timed_out);
    if (timed_out)
        errno = EIO;
    return rc;
}

}  // namespace host::linux_host
