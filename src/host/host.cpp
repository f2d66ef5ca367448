/*
 * Keeps the host the program runs on and supplies the answers of a host layer that does not
 * override a request. install() and run_host move the pointer behind current() and raise the
 * number that generation() returns. The message receiver and the count of unanswered requests
 * belong to each thread, so disks asked in parallel do not mix theirs. The rest turns errno values
 * into names and text and back.
 */
#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace host {

namespace {
std::unique_ptr<Host> installed_host;
// Not an owner: it points at installed_host or at the host given to a run_host, which must outlive
// that object.
Host* the_host = nullptr;
unsigned long installed = 0;
thread_local std::function<void(const std::string&)> receiver;
thread_local unsigned long unanswered = 0;
thread_local unsigned unanswered_limit = 0;
}

// With a run limit of 30, a request's own 10 gives 10 and its own 60 gives 30. With a run limit of
// 0, its own 60 stands, and with neither set the driver's default applies.
unsigned Host::limit_for(long own) const
{
    unsigned run = time_limit();
    if (own <= 0)
        return run != 0 ? run : DRIVER_TIME_LIMIT;
    // Converted after the test above, as a negative value would become a huge unsigned one.
    auto request = static_cast<unsigned>(own);
    return run != 0 ? std::min(run, request) : request;
}

void message(const std::string& line)
{
    if (receiver) {
        receiver(line);
        return;
    }
    // Keeps earlier output ahead of this line where both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void no_answer(const std::string& device, unsigned limit)
{
    unanswered++;
    unanswered_limit = limit;
    message("vesk: " + device + ": no answer in " + std::to_string(limit) + " s");
}

void no_answer_again(unsigned limit)
{
    unanswered++;
    unanswered_limit = limit;
}

unsigned long no_answers() { return unanswered; }

unsigned last_no_answer_limit() { return unanswered_limit; }

// Receivers nest: each holds the one before it and puts it back at its end. They must therefore
// end in reverse order, on the thread that made them.
message_receiver::message_receiver(std::function<void(const std::string&)> to) : previous_(std::move(receiver))
{
    receiver = std::move(to);
}

message_receiver::~message_receiver() { receiver = std::move(previous_); }

std::unique_ptr<AdapterPort> Host::open_adapter(const std::string&)
{
    errno = ENXIO;
    return nullptr;
}

std::unique_ptr<MultipathNode> Host::open_multipath(const std::string&)
{
    errno = ENXIO;
    return nullptr;
}

bool Host::devinfo_walk(const std::function<void(const dev_node&)>& visit)
{
    auto nodes = devinfo_snapshot();
    if (!nodes)
        return false;
    for (const dev_node& node : *nodes)
        visit(node);
    return true;
}

std::string Host::os_device_name(const std::string&) { return {}; }

std::string Host::image_dir() const { return {}; }

std::string Host::disk_wwn(const std::string&) { return {}; }

std::optional<std::string> Host::kernel_disk(const std::string&) { return std::nullopt; }

std::vector<Host::unshown_device> Host::devices_not_shown() { return {}; }

std::optional<std::string> Host::source_of(const std::string&) { return std::nullopt; }

int Host::nvme_log(int, unsigned char, std::span<unsigned char>)
{
    errno = ENOTTY;
    return -1;
}

Host& current() { return *the_host; }

std::string in_image_note()
{
    std::string dir = current().image_dir();
    return dir.empty() ? std::string() : " (in the host image " + dir + ")";
}

std::unique_ptr<Host> install(std::unique_ptr<Host> h)
{
    // After the swap h holds the former host, which stays alive until the caller drops what is
    // returned.
    std::swap(installed_host, h);
    the_host = installed_host.get();
    ++installed;
    return h;
}

run_host::run_host(Host& h) : previous_(the_host)
{
    the_host = &h;
    ++installed;
}

run_host::~run_host()
{
    the_host = previous_;
    // The number moves on instead of going back, so that nothing remembered during the inner run
    // passes for a fact of the restored host.
    ++installed;
}

unsigned long generation() { return installed; }

unsigned effective_uid() { return ::geteuid(); }

bool stdout_is_terminal() { return ::isatty(1) == 1; }

bool stderr_is_terminal() { return ::isatty(2) == 1; }

namespace {

struct errno_entry {
    const char* name;
    int value;
};

// The first of two names of one value is the one given back for it.
constexpr errno_entry errno_names[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},       {"ESRCH", ESRCH},   {"EINTR", EINTR},
    {"EIO", EIO},         {"ENXIO", ENXIO},         {"E2BIG", E2BIG},   {"ENOEXEC", ENOEXEC},
    {"EBADF", EBADF},     {"ECHILD", ECHILD},       {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},   {"EFAULT", EFAULT},       {"EBUSY", EBUSY},   {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},   {"ENOTDIR", ENOTDIR},     {"EISDIR", EISDIR}, {"EINVAL", EINVAL},
    {"ENFILE", ENFILE},   {"EMFILE", EMFILE},       {"ENOTTY", ENOTTY}, {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},   {"ESPIPE", ESPIPE},       {"EROFS", EROFS},   {"EPIPE", EPIPE},
    {"ERANGE", ERANGE},   {"ENOSYS", ENOSYS},       {"ELOOP", ELOOP},   {"ENOTSUP", ENOTSUP},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ETIMEDOUT", ETIMEDOUT}, {"ENOMSG", ENOMSG},
    {"EWOULDBLOCK", EWOULDBLOCK}, {"EOVERFLOW", EOVERFLOW}, {"ECANCELED", ECANCELED},
    {"ENOLINK", ENOLINK}, {"EPROTO", EPROTO},       {"ENODATA", ENODATA}, {"ETIME", ETIME},
};

}  // namespace

std::string reason_text(int error)
{
    if (error == NOT_REGULAR)
        return "not a regular file";
    return std::strerror(error);
}

std::optional<int> errno_from_name(const std::string& name)
{
    for (const auto& n : errno_names)
        if (name == n.name)
            return n.value;
    return std::nullopt;
}

std::optional<std::string> errno_name(int value)
{
    // The first match wins: on Linux EAGAIN and EWOULDBLOCK share one value, so the name
    // EWOULDBLOCK turned into a number comes back as EAGAIN.
    for (const auto& n : errno_names)
        if (value == n.value)
            return std::string(n.name);
    return std::nullopt;
}

}  // namespace host
