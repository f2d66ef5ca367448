/*
 * Issues NVMe admin commands through the kernel with a limit on how long the caller waits, and
 * answers SCSI requests with them through the translator. Each command runs on a detached thread
 * with its own descriptor and buffer, so the waiter can leave while the ioctl is still blocked. A
 * namespace object opens its controller at the first command. Its lock lets one request at a time
 * use the translator and the time limit stored for it.
 */
#include "host/linux_nvme.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
static_assert(sizeof(AdminRecord) == 72, "the admin pass-through record is 72 bytes");

const unsigned long ADMIN_COMMAND = _IOWR('N', 0x41, AdminRecord);

// One command in flight: what its thread and the waiter share. The thread
// owns a descriptor of its own, so a command left behind keeps its device
// and buffer until it ends.
struct InFlight {
    // Guards done, rc and error; the waiter reads the data only after it has seen done.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int fd = -1;
    AdminRecord record{};
    // The kernel writes here, not into the caller's span, which may be gone when a late command
    // ends.
    std::vector<unsigned char> data;
    int rc = 0;
    int error = 0;
};

void run(const std::shared_ptr<InFlight>& f)
{
    f->record.addr = reinterpret_cast<std::uintptr_t>(f->data.data());
    int rc = ::ioctl(f->fd, ADMIN_COMMAND, &f->record);
    // errno is saved at once, before close() can change it.
    int error = rc < 0 ? errno : 0;
    ::close(f->fd);
    std::lock_guard hold(f->lock);
    f->rc = rc;
    f->error = error;
    f->done = true;
    f->ended.notify_all();
}

}  // namespace

nvme::AdminResult nvme_admin(int fd, nvme::AdminCommand& cmd, unsigned seconds)
{
    nvme::AdminResult result;
    auto f = std::make_shared<InFlight>();
    // The duplicate stays valid if the caller closes its own descriptor after a time-out.
    f->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f->fd < 0) {
        result.error = errno;
        return result;
    }
    f->data.assign(cmd.data.size(), 0);
    f->record.opcode = cmd.opcode;
    f->record.nsid = cmd.nsid;
    f->record.cdw10 = cmd.cdw10;
    f->record.data_len = std::uint32_t(cmd.data.size());
    // The cap of a day keeps the milliseconds within 32 bits: 86400 s are 86,400,000 ms, while
    // 5,000,000 s would overflow.
    unsigned limit = std::min(seconds, 24u * 3600);
    f->record.timeout_ms = limit * 1000;
    std::thread(run, f).detach();
    std::unique_lock hold(f->lock);
    // The predicate also covers a command that ended before the wait began, and spurious wake-ups.
    // On a time-out the caller's data stays untouched.
    if (!f->ended.wait_for(hold, std::chrono::seconds(limit), [&] { return f->done; })) {
        result.timed_out = true;
        return result;
    }
    if (f->rc < 0) {
        result.error = f->error;
        result.timed_out = f->error == ETIMEDOUT || f->error == EINTR;
        return result;
    }
    // The mask drops the flags above the code: 0x4002 becomes 0x002.
    result.status = unsigned(f->rc) & 0x7FF;  // status code type and code
    if (result.status == 0)
        std::copy(f->data.begin(), f->data.end(), cmd.data.begin());
    return result;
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
    // Marks the attempt, not its success: a failed open is told once and later commands get ENODEV
    // without another try. The told flag keeps the translator from reporting it again.
    if (!opened_) {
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

void NvmeNamespace::timed_out()
{
    message("vesk: " + shown_ + ": no answer in " + std::to_string(seconds_) + " s");
    // Set last, so that writing the message cannot change the errno the caller sees.
    errno = EIO;
}

int NvmeNamespace::uscsi(uscsi_cmd& cmd, unsigned seconds)
{
    // The lock is taken before seconds_ is stored, because issue() reads it from inside the
    // translator; another thread could otherwise replace the limit midway.
    std::lock_guard hold(lock_);
    seconds_ = seconds;
    bool late = false;
    int rc = translator_.answer(cmd, late);
    if (late)
        timed_out();
    return rc;
}

int NvmeNamespace::health_log(std::array<unsigned char, nvme::HEALTH_LOG_SIZE>& page, unsigned seconds)
{
    std::lock_guard hold(lock_);
    seconds_ = seconds;
    // Stays false when the log was fetched earlier, as no command is issued then.
    bool late = false;
    int rc = translator_.health_log(page, late);
    if (late)
        timed_out();
    return rc;
}

}  // namespace host::linux_host
