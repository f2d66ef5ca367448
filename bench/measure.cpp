// Runs one command and prints what it cost: user and system seconds, its
// peak resident memory in kilobytes, its exit status, the wall-clock
// seconds from its start to its end and the times it gave up the processor
// to wait (voluntary context switches), on one line.
//
//     vesk_measure STDIN-FILE COMMAND [ARG ...]
//
// The command reads STDIN-FILE and its output is thrown away. It is a child
// of this small process, so its peak memory is its own (a child of a large
// process starts its count from its parent's size).
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vesk_measure STDIN-FILE COMMAND [ARG ...]\n");
        return 2;
    }
    timespec start {}, end {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("vesk_measure: fork");
        return 1;
    }
    if (pid == 0) {
        int in = ::open(argv[1], O_RDONLY);
        int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            _exit(126);
        ::execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) < 0) {
        std::perror("vesk_measure: wait4");
        return 1;
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%ld.%06ld %ld.%06ld %ld %d %.6f %ld\n", long(usage.ru_utime.tv_sec), long(usage.ru_utime.tv_usec),
                long(usage.ru_stime.tv_sec), long(usage.ru_stime.tv_usec), usage.ru_maxrss, code, wall,
                usage.ru_nvcsw);
    return 0;
}
