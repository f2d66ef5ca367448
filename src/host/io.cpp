#include "host/io.h"

#include <cerrno>
#include <unistd.h>

namespace host {

ssize_t read_some(int fd, void* buf, std::size_t count)
{
    for (;;) {
        ssize_t n = ::read(fd, buf, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::size_t read_up_to(int fd, void* buf, std::size_t count)
{
    auto* at = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = read_some(fd, at + got, count - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

bool pread_all(int fd, void* buf, std::size_t count, off_t offset)
{
    auto* at = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, at + got, count - got, off_t(offset + off_t(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += std::size_t(n);
    }
    return true;
}

ssize_t write_some(int fd, const void* buf, std::size_t count)
{
    for (;;) {
        ssize_t n = ::write(fd, buf, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool write_all(int fd, const void* buf, std::size_t count)
{
    const auto* at = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = write_some(fd, at + done, count - done);
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace host
