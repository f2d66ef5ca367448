#include "host/host.h"

#include <cerrno>
#include <unistd.h>

namespace host {

namespace {
std::unique_ptr<Host> the_host;
unsigned long installed = 0;
}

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

std::string Host::os_device_name(const std::string&) { return {}; }

Host& current() { return *the_host; }

std::unique_ptr<Host> install(std::unique_ptr<Host> h)
{
    std::swap(the_host, h);
    ++installed;
    return h;
}

unsigned long generation() { return installed; }

unsigned effective_uid() { return ::geteuid(); }

bool stdout_is_terminal() { return ::isatty(1) == 1; }

std::optional<int> errno_from_name(const std::string& name)
{
    static const struct {
        const char* name;
        int value;
    } names[] = {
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
        {"ENOLINK", ENOLINK}, {"EPROTO", EPROTO},       {"ENODATA", ENODATA},
    };
    for (const auto& n : names)
        if (name == n.name)
            return n.value;
    return std::nullopt;
}

}  // namespace host
