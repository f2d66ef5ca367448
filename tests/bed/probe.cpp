// bed-probe: the test bed's own view of the guest's disks, independent of
// vesk, and the floor of the bed benchmark.
//
//   bed-probe smart DEV OUT      ATA PASS-THROUGH (16) SMART READ DATA on the
//                                disk DEV; the 512 bytes written to OUT
//   bed-probe trace OUT PROG ARG...
//                                runs PROG under ptrace and writes to OUT every
//                                SCSI request (SG_IO) and every read it makes
//                                on a disk, in order
//   bed-probe replay LIST        issues the requests of a trace, in order, and
//                                nothing else
//
// A trace line: "open FD PATH", "sgio FD DIR LEN TIMEOUT CDBHEX",
// "pread FD LEN OFFSET", "read FD LEN", "close FD".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The SCSI generic request of <scsi/sg.h>, declared here.
struct SgIoHdr {
    int interface_id;
    int dxfer_direction;
    unsigned char cmd_len;
    unsigned char mx_sb_len;
    unsigned short iovec_count;
    unsigned int dxfer_len;
    void* dxferp;
    unsigned char* cmdp;
    void* sbp;
    unsigned int timeout;
    unsigned int flags;
    int pack_id;
    void* usr_ptr;
    unsigned char status;
    unsigned char masked_status;
    unsigned char msg_status;
    unsigned char sb_len_wr;
    unsigned short host_status;
    unsigned short driver_status;
    int resid;
    unsigned int duration;
    unsigned int info;
};
constexpr unsigned long kSgIo = 0x2285;
constexpr int kFromDev = -3;
constexpr int kToDev = -2;
constexpr int kNone = -1;

int sg_io(int fd, int dir, std::vector<unsigned char> cdb, std::vector<unsigned char>& data,
          unsigned timeout_ms, unsigned char* status) {
    unsigned char sense[64] = {};
    SgIoHdr h{};
    h.interface_id = 'S';
    h.dxfer_direction = data.empty() ? kNone : dir;
    h.cmd_len = static_cast<unsigned char>(cdb.size());
    h.mx_sb_len = sizeof sense;
    h.dxfer_len = static_cast<unsigned>(data.size());
    h.dxferp = data.empty() ? nullptr : data.data();
    h.cmdp = cdb.data();
    h.sbp = sense;
    h.timeout = timeout_ms;
    int r = ioctl(fd, kSgIo, &h);
    if (status) *status = h.status;
    return r;
}

int smart(const char* dev, const char* out) {
    int fd = open(dev, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(dev);
        return 1;
    }
    // ATA PASS-THROUGH (16): PIO data-in, length in sectors from the sector
    // count; SMART (0xB0), READ DATA (feature 0xD0), LBA mid/high 4F/C2.
    std::vector<unsigned char> cdb = {0x85, 4 << 1, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
    std::vector<unsigned char> data(512);
    unsigned char status = 0;
    int r = sg_io(fd, kFromDev, cdb, data, 60000, &status);
    close(fd);
    if (r != 0 || (status & ~2u) != 0) {  // check condition with ATA return descriptor is fine
        std::fprintf(stderr, "SG_IO: %d status %u\n", r, status);
        if (r != 0) return 1;
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), 512);
    return o ? 0 : 1;
}

bool peek(pid_t pid, unsigned long addr, void* buf, size_t len) {
    iovec local{buf, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

std::string peek_string(pid_t pid, unsigned long addr) {
    std::string s;
    char c[256];
    while (s.size() < 4096) {
        if (!peek(pid, addr + s.size(), c, 1)) break;
        if (c[0] == 0) break;
        s += c[0];
    }
    return s;
}

bool is_disk(const std::string& path) {
    return path.rfind("/dev/sd", 0) == 0 || path.rfind("/dev/sg", 0) == 0;
}

int trace(const char* out, char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(argv[0], argv);
        _exit(127);
    }
    std::ofstream o(out);
    int st = 0;
    waitpid(pid, &st, 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    std::map<long, std::string> fds;  // disk descriptors of the traced program
    bool entering = true;
    user_regs_struct at{};
    std::string pending_open;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
        if (waitpid(pid, &st, 0) < 0 || WIFEXITED(st) || WIFSIGNALED(st)) break;
        if (!(WIFSTOPPED(st) && WSTOPSIG(st) == (SIGTRAP | 0x80))) continue;
        user_regs_struct r{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &r);
        if (entering) {
            at = r;
            if (r.orig_rax == SYS_openat) pending_open = peek_string(pid, r.rsi);
            else if (r.orig_rax == SYS_open) pending_open = peek_string(pid, r.rdi);
        } else {
            long ret = static_cast<long>(r.rax);
            long fd = static_cast<long>(at.rdi);
            switch (at.orig_rax) {
            case SYS_openat:
            case SYS_open:
                if (ret >= 0 && is_disk(pending_open)) {
                    fds[ret] = pending_open;
                    o << "open " << ret << ' ' << pending_open << '\n';
                }
                break;
            case SYS_close:
                if (fds.erase(fd)) o << "close " << fd << '\n';
                break;
            case SYS_ioctl:
                if (fds.count(fd) && at.rsi == kSgIo) {
                    SgIoHdr h{};
                    if (peek(pid, at.rdx, &h, sizeof h)) {
                        unsigned char cdb[32] = {};
                        peek(pid, reinterpret_cast<unsigned long>(h.cmdp), cdb, h.cmd_len > 32 ? 32 : h.cmd_len);
                        o << "sgio " << fd << ' ' << h.dxfer_direction << ' ' << h.dxfer_len << ' ' << h.timeout << ' ';
                        for (int i = 0; i < h.cmd_len && i < 32; ++i) {
                            char b[3];
                            std::snprintf(b, sizeof b, "%02x", cdb[i]);
                            o << b;
                        }
                        o << '\n';
                    }
                }
                break;
            case SYS_pread64:
                if (fds.count(fd)) o << "pread " << fd << ' ' << at.rdx << ' ' << at.r10 << '\n';
                break;
            case SYS_read:
                if (fds.count(fd)) o << "read " << fd << ' ' << at.rdx << '\n';
                break;
            case SYS_lseek:
                if (fds.count(fd)) o << "lseek " << fd << ' ' << static_cast<long>(at.rsi) << ' ' << at.rdx << '\n';
                break;
            default:
                break;
            }
        }
        entering = !entering;
    }
    return 0;
}

int replay(const char* list) {
    std::ifstream in(list);
    std::string line;
    std::map<long, int> fds;
    std::vector<unsigned char> buf;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string op;
        long fd = -1;
        w >> op >> fd;
        if (op == "open") {
            std::string path;
            w >> path;
            fds[fd] = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        } else if (op == "close") {
            if (fds.count(fd) && fds[fd] >= 0) close(fds[fd]);
            fds.erase(fd);
        } else if (op == "sgio") {
            int dir = 0;
            unsigned len = 0, timeout = 0;
            std::string hex;
            w >> dir >> len >> timeout >> hex;
            std::vector<unsigned char> cdb;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) cdb.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            std::vector<unsigned char> data(len);
            if (fds.count(fd)) sg_io(fds[fd], dir == kToDev ? kToDev : kFromDev, cdb, data, timeout, nullptr);
        } else if (op == "pread") {
            size_t len = 0;
            long off = 0;
            w >> len >> off;
            buf.resize(len);
            if (fds.count(fd) && pread(fds[fd], buf.data(), len, off) < 0) {}
        } else if (op == "read") {
            size_t len = 0;
            w >> len;
            buf.resize(len);
            if (fds.count(fd) && read(fds[fd], buf.data(), len) < 0) {}
        } else if (op == "lseek") {
            long off = 0;
            int whence = 0;
            w >> off >> whence;
            if (fds.count(fd)) lseek(fds[fd], off, whence);
        }
    }
    for (auto& [k, v] : fds)
        if (v >= 0) close(v);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "smart") == 0) return smart(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "trace") == 0) return trace(argv[2], argv + 3);
    if (argc >= 3 && std::strcmp(argv[1], "replay") == 0) return replay(argv[2]);
    std::fprintf(stderr, "usage: bed-probe smart DEV OUT | trace OUT PROG ARG... | replay LIST\n");
    return 2;
}
