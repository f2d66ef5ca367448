// The host layers' reads and writes: made again when a signal interrupts
// them, whole where a whole count is asked, and failing with errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/io.h"

namespace {

void ignore_signal(int) {}

// A pipe whose ends close with the test.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

// A read blocked on an empty pipe is interrupted by a signal whose handler
// does not restart calls, and the data comes after: the read still gets it.
TEST(HostIo, AnInterruptedReadIsMadeAgain)
{
    struct sigaction on{}, before{};
    on.sa_handler = ignore_signal;
    sigemptyset(&on.sa_mask);
    on.sa_flags = 0;  // no SA_RESTART: the blocked read fails with EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &on, &before), 0);
    Pipe p;
    pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(p.fd[1], "xy", 2), 2);
    });
    char got[2] = {};
    EXPECT_EQ(host::read_up_to(p.fd[0], got, sizeof got), 2u);
    writer.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(std::string(got, 2), "xy");
}

TEST(HostIo, WholeCountsAndTheirFailures)
{
    char path[] = "/dev/shm/vesk-host-io-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    const std::string text(100000, 'a');
    ASSERT_TRUE(host::write_all(fd, text.data(), text.size()));
    std::string back(10, '\0');
    EXPECT_TRUE(host::pread_all(fd, back.data(), back.size(), 99990));
    EXPECT_EQ(back, std::string(10, 'a'));
    errno = 0;
    EXPECT_FALSE(host::pread_all(fd, back.data(), back.size(), 99995));  // past the end
    EXPECT_EQ(errno, EIO);
    ::lseek(fd, 0, SEEK_SET);
    std::string all(200000, '\0');
    EXPECT_EQ(host::read_up_to(fd, all.data(), all.size()), text.size());  // the end comes first
    EXPECT_EQ(host::read_some(fd, all.data(), all.size()), 0);
    ::close(fd);

    errno = 0;
    EXPECT_FALSE(host::write_all(fd, text.data(), 1));  // closed
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(host::read_some(fd, all.data(), 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(host::read_up_to(fd, all.data(), 1), 0u);
}

// A pipe whose reader is gone: the write fails with EPIPE, not a signal.
TEST(HostIo, AWriteToAClosedPipeFails)
{
    Pipe p;
    ::close(p.fd[0]);
    p.fd[0] = -1;
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    errno = 0;
    EXPECT_FALSE(host::write_all(p.fd[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(host::write_some(p.fd[1], "x", 1), -1);
    ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
