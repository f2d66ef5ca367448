// bed-probe: the test bed's own view of the guest's disks, independent of
// vesk, and the floor of the bed benchmark.
//
//   bed-probe smart DEV OUT      ATA PASS-THROUGH (16) SMART READ DATA on the
//                                disk DEV; the 512 bytes written to OUT
//   bed-probe trace OUT PROG ARG...
//                                runs PROG under ptrace and writes to OUT every
//                                SCSI request (SG_IO, or written to an sg
//                                node) and every read it makes on a disk, from
//                                any of its threads, in the order they end
//   bed-probe compile LIST BIN   the trace LIST as records ready to replay
//   bed-probe replay BIN         issues the requests of a compiled trace, in
//                                order, and nothing else
//   bed-probe fault IOC TARGET   sends a SATA pass-through (SMART READ DATA) to
//                                TARGET of the Fusion-MPT adapter IOC through
//                                /dev/mptctl; prints what the ioctl answered
//
//   bed-probe measure PROG ARG...
//                                runs PROG (output thrown away) and prints its
//                                wall-clock, user and system seconds, status
//
// A trace line: "open FD PATH", "sgio FD DIR LEN TIMEOUT CDBHEX",
// "pread FD LEN OFFSET", "read FD LEN", "lseek FD OFFSET WHENCE",
// "mpt FD IOC TIMEOUT REPLY IN OUT SENSE SGEOFF FRAMEHEX OUTHEX" (an adapter
// command), "ioctl FD REQUEST ARGHEX" (another request of the adapter's
// control device), "close FD".
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The SCSI generic request of <scsi/sg.h>, declared here.
struct SgIoHdr {
    // The kernel reads this block by position, so the order and width of the fields must stay as
    // they are.
    int interface_id;
    int dxfer_direction;
    unsigned char cmd_len;
    // Room for sense data at sbp; the kernel reports how much of it was filled in sb_len_wr. One
    // byte wide, so 255 is the largest size it can state.
    unsigned char mx_sb_len;
    unsigned short iovec_count;
    unsigned int dxfer_len;
    void* dxferp;
    unsigned char* cmdp;
    void* sbp;
    // In milliseconds, unlike the time-out of MptCommand, which fault() sets to 10 for ten
    // seconds.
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
    // The return value is that of the ioctl and tells whether the request went through the driver;
    // the disk's own verdict comes back separately through status. The sense bytes are dropped on
    // return.
    unsigned char sense[64] = {};
    SgIoHdr h{};
    h.interface_id = 'S';
    // An empty buffer turns the request into one without data, whatever direction the caller gave.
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
    // O_NONBLOCK lets the open succeed without waiting for the disk to be ready.
    int fd = open(dev, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(dev);
        return 1;
    }
    // ATA PASS-THROUGH (16): PIO data-in, length in sectors from the sector
    // count; SMART (0xB0), READ DATA (feature 0xD0), LBA mid/high 4F/C2.
    std::vector<unsigned char> cdb = {0x85, 4 << 1, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
    // One sector, matching the sector count of 1 in the command block.
    std::vector<unsigned char> data(512);
    unsigned char status = 0;
    int r = sg_io(fd, kFromDev, cdb, data, 60000, &status);
    close(fd);
    // The mask removes bit 1, so status 0 and status 2 both pass without a message, while 8 is
    // reported.
    if (r != 0 || (status & ~2u) != 0) {  // check condition with ATA return descriptor is fine
        std::fprintf(stderr, "SG_IO: %d status %u\n", r, status);
        if (r != 0) return 1;
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), 512);
    return o ? 0 : 1;
}

// The Fusion-MPT control device's command request (the driver's ioctl
// header), as laid out on a 64-bit host.
struct MptCommand {
    // The driver reads this header by offset, so neither order nor widths may change. The reply,
    // data and sense buffers belong to the caller and must live until the ioctl returns.
    unsigned int iocnum;
    unsigned int port;
    int max_data_size;
    int timeout;
    void* reply;
    void* data_in;
    void* data_out;
    void* sense;
    int max_reply_bytes;
    int data_in_size;
    int data_out_size;
    int max_sense_bytes;
    // Counted in 4-byte words from the start of the frame, not in bytes.
    int data_sge_offset;
    unsigned char frame[48];  // the request message, up to its SGL
};
// Four ints take 16 bytes, four pointers 32 and five ints 20, which makes 68 with no padding
// before the frame. A 32-bit build would fail here.
static_assert(offsetof(MptCommand, frame) == 68);
// The request number carries a size of 72: the 68-byte header with a one-byte frame ends at 69 and
// is padded to 72. sizeof(MptCommand) is 120 here because of the 48-byte frame, and using it would
// give a number the driver does not know.
constexpr unsigned long kMptCommand = 0xC0000000ul | (72ul << 16) | ('m' << 8) | 20;

int fault(unsigned ioc, unsigned target) {
    int fd = open("/dev/mptctl", O_RDWR);
    if (fd < 0) {
        std::perror("/dev/mptctl");
        return 1;
    }
    // The vector starts zeroed, so the fields not set below, such as port and data_out_size, go
    // out as 0.
    std::vector<unsigned char> buf(sizeof(MptCommand) + 64);
    auto* c = reinterpret_cast<MptCommand*>(buf.data());
    unsigned char reply[48] = {}, sense[32] = {}, data[512] = {};
    c->iocnum = ioc;
    c->timeout = 10;
    c->reply = reply;
    c->data_in = data;
    c->sense = sense;
    c->max_reply_bytes = sizeof reply;
    c->data_in_size = sizeof data;
    c->max_sense_bytes = sizeof sense;
    // 48 bytes of frame make 12 words, so the scatter-gather list starts right behind the message.
    c->data_sge_offset = 48 / 4;
    unsigned char* m = c->frame;
    m[0] = static_cast<unsigned char>(target);
    m[3] = 0x1C;                          // SATA pass-through
    m[4] = 0x11;                          // data in, PIO
    m[0x18] = 0x00;
    // The length is little-endian: bytes 00 02 read as 0x0200, or 512, the size of data.
    m[0x19] = 0x02;                       // 512 bytes
    // The start of a host-to-device register FIS: type, command flag, command, feature, then LBA
    // low, mid and high. The values are those of the command block in smart().
    const unsigned char fis[] = {0x27, 0x80, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
    std::memcpy(m + 0x1C, fis, sizeof fis);
    int r = ioctl(fd, kMptCommand, buf.data());
    // close() may overwrite errno, so it is saved first.
    int e = errno;
    close(fd);
    std::printf("ioctl %d errno %s\n", r, r == 0 ? "0" : strerrorname_np(e));
    // A refused ioctl is a result to print, not a failure of the probe; status 1 is left for a
    // device that cannot be opened.
    return 0;
}

bool peek(pid_t pid, unsigned long addr, void* buf, size_t len) {
    iovec local{buf, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    // A partial copy counts as failure, though buf may then already hold some bytes. A length of 0
    // succeeds.
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

std::string peek_string(pid_t pid, unsigned long addr) {
    std::string s;
    char c[256];
    while (s.size() < 4096) {
        // Reading one byte at a time means a string that ends just before an unmapped page is
        // still read whole; a larger block would fail there. An unreadable address ends the string
        // early, and 4096 bytes is the limit.
        if (!peek(pid, addr + s.size(), c, 1)) break;
        if (c[0] == 0) break;
        s += c[0];
    }
    return s;
}

bool is_disk(const std::string& path) {
    // rfind() with position 0 tests for a prefix, so partitions such as "/dev/sda1" count as disks
    // too.
    return path.rfind("/dev/sd", 0) == 0 || path.rfind("/dev/sg", 0) == 0 || path == "/dev/mptctl";
}

std::string hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    // An empty field would vanish between the spaces of a trace line and shift the fields after
    // it; "-" holds its place, and unhex() turns it back into no bytes.
    return s.empty() ? "-" : s;
}

std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> v;
    if (h == "-") return v;
    // A digit left over at the end is ignored: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// What the tracer keeps of one thread of the traced program: whether its
// next syscall stop is an entry, the registers at the entry, the path of an
// open under way, and whether its first stop (SIGSTOP) is still to come.
struct Traced {
    bool entering = true;
    user_regs_struct at{};
    std::string pending_open;
    bool starting = false;
};

bool is_sg(const std::string& path) { return path.rfind("/dev/sg", 0) == 0; }

// A request the traced program made (at its syscall exit): one trace line
// for a request to a disk, nothing for anything else. `fds` are the disk
// descriptors of the program, shared by its threads.
void note(std::ostream& o, pid_t pid, const user_regs_struct& at, long ret, const std::string& opened,
          std::map<long, std::string>& fds) {
    long fd = static_cast<long>(at.rdi);
    switch (at.orig_rax) {
    case SYS_openat:
    case SYS_open:
        if (ret >= 0 && is_disk(opened)) {
            fds[ret] = opened;
            o << "open " << ret << ' ' << opened << '\n';
        }
        break;
    case SYS_close:
        if (fds.erase(fd)) o << "close " << fd << '\n';
        break;
    case SYS_ioctl:
        if (fds.count(fd) && fds[fd] == "/dev/mptctl") {
            if (at.rsi == kMptCommand) {
                MptCommand c{};
                if (peek(pid, at.rdx, &c, offsetof(MptCommand, frame))) {
                    size_t fl = c.data_sge_offset > 0 && c.data_sge_offset < 64 ? 4u * c.data_sge_offset : 0;
                    std::vector<unsigned char> frame(fl), out(c.data_out_size > 0 && c.data_out_size < 65536 ? c.data_out_size : 0);
                    peek(pid, at.rdx + offsetof(MptCommand, frame), frame.data(), frame.size());
                    if (!out.empty()) peek(pid, reinterpret_cast<unsigned long>(c.data_out), out.data(), out.size());
                    o << "mpt " << fd << ' ' << c.iocnum << ' ' << c.timeout << ' ' << c.max_reply_bytes << ' '
                      << c.data_in_size << ' ' << out.size() << ' ' << c.max_sense_bytes << ' '
                      << c.data_sge_offset << ' ' << hex(frame.data(), frame.size()) << ' '
                      << hex(out.data(), out.size()) << '\n';
                }
            } else {
                size_t n = (at.rsi >> 16) & 0x3FFF;
                std::vector<unsigned char> arg(n);
                if (n) peek(pid, at.rdx, arg.data(), n);
                o << "ioctl " << fd << ' ' << at.rsi << ' ' << hex(arg.data(), n) << '\n';
            }
            break;
        }
        if (!fds.count(fd) || at.rsi != kSgIo) break;
        [[fallthrough]];
    case SYS_write: {
        // SG_IO, or a request written to an sg node (its asynchronous
        // interface: the answer is read back later): the same SCSI request.
        if (!fds.count(fd) || (at.orig_rax == SYS_write && (!is_sg(fds[fd]) || at.rdx != sizeof(SgIoHdr) || ret < 0)))
            break;
        SgIoHdr h{};
        if (peek(pid, at.rsi == kSgIo && at.orig_rax == SYS_ioctl ? at.rdx : at.rsi, &h, sizeof h) &&
            h.interface_id == 'S') {
            unsigned char cdb[32] = {};
            peek(pid, reinterpret_cast<unsigned long>(h.cmdp), cdb, h.cmd_len > 32 ? 32 : h.cmd_len);
            o << "sgio " << fd << ' ' << h.dxfer_direction << ' ' << h.dxfer_len << ' ' << h.timeout << ' ';
            o << hex(cdb, h.cmd_len > 32 ? 32 : h.cmd_len) << '\n';
        }
        break;
    }
    case SYS_pread64:
        if (fds.count(fd)) o << "pread " << fd << ' ' << at.rdx << ' ' << at.r10 << '\n';
        break;
    case SYS_read:
        // The answer of a request written to an sg node is part of it.
        if (fds.count(fd) && !(is_sg(fds[fd]) && at.rdx == sizeof(SgIoHdr)))
            o << "read " << fd << ' ' << at.rdx << '\n';
        break;
    case SYS_lseek:
        if (fds.count(fd)) o << "lseek " << fd << ' ' << static_cast<long>(at.rsi) << ' ' << at.rdx << '\n';
        break;
    default:
        break;
    }
}

// Every thread of the program is followed: the probe asks disks from
// threads of its own. Signals the program gets are passed on.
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
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE));
    std::map<long, std::string> fds;  // disk descriptors of the traced program
    std::map<pid_t, Traced> threads;
    threads[pid];
    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    while (!threads.empty()) {
        pid_t tid = waitpid(-1, &st, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            threads.erase(tid);
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        int sig = WSTOPSIG(st), event = st >> 16, pass = 0;
        auto known = threads.find(tid);
        if (known == threads.end()) {
            // A new thread whose first stop came before its clone event.
            Traced& t = threads[tid];
            if (sig != SIGSTOP) pass = sig;
            t.starting = false;
        } else if (event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0 && !threads.count(pid_t(child)))
                threads[pid_t(child)].starting = true;
        } else if (event != 0) {
            // Other events (exit, exec) carry no request.
        } else if (sig == (SIGTRAP | 0x80)) {
            Traced& t = known->second;
            user_regs_struct r{};
            ptrace(PTRACE_GETREGS, tid, nullptr, &r);
            if (t.entering) {
                t.at = r;
                if (r.orig_rax == SYS_openat) t.pending_open = peek_string(tid, r.rsi);
                else if (r.orig_rax == SYS_open) t.pending_open = peek_string(tid, r.rdi);
            } else {
                note(o, tid, t.at, static_cast<long>(r.rax), t.pending_open, fds);
            }
            t.entering = !t.entering;
        } else if (sig == SIGSTOP && known->second.starting) {
            known->second.starting = false;
        } else {
            pass = sig;
        }
        ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    }
    return 0;
}

// The compiled trace: one record per request, so that replaying it costs
// no parsing. A record: op (1 byte), the traced descriptor (4), then
//   open:  path length (2), path
//   sgio:  direction (4), length (4), time-out (4), CDB length (1), CDB
//   pread: length (8), offset (8)       read: length (8)
//   lseek: offset (8), whence (4)
//   mpt:   IOC (4), time-out (4), reply, in, out, sense sizes (4 each),
//          SGE offset (4), frame length (2), frame, data out (out bytes)
//   ioctl: request (8), argument length (2), argument
//   close: nothing
enum Op : unsigned char { OpOpen = 1, OpClose, OpSgio, OpPread, OpRead, OpLseek, OpMpt, OpIoctl };

struct Writer {
    std::string b;
    // Copies the value as it lies in memory, with no padding between values and in the machine's
    // byte order. The type named at the call fixes the width in the file, so it must match the
    // get() that reads it in replay().
    template <class T> void put(T v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void bytes(const std::vector<unsigned char>& v) { b.append(v.begin(), v.end()); }
};

int compile(const char* text, const char* bin) {
    std::ifstream in(text);
    std::string line;
    Writer o;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string op;
        int fd = -1;
        // The descriptor follows the word on each kind of line, so it is read here once. A line
        // with an unknown word adds no record.
        w >> op >> fd;
        if (op == "open") {
            std::string path;
            w >> path;
            o.put<unsigned char>(OpOpen);
            o.put<int>(fd);
            o.put<unsigned short>(static_cast<unsigned short>(path.size()));
            o.b += path;
        } else if (op == "close") {
            o.put<unsigned char>(OpClose);
            o.put<int>(fd);
        } else if (op == "sgio") {
            int dir = 0;
            unsigned len = 0, timeout = 0;
            std::string cdb_hex;
            w >> dir >> len >> timeout >> cdb_hex;
            std::vector<unsigned char> cdb = unhex(cdb_hex);
            o.put<unsigned char>(OpSgio);
            o.put<int>(fd);
            o.put<int>(dir);
            o.put<unsigned>(len);
            o.put<unsigned>(timeout);
            // One byte is enough, as trace() writes at most 32 bytes of command block.
            o.put<unsigned char>(static_cast<unsigned char>(cdb.size()));
            o.bytes(cdb);
        } else if (op == "pread") {
            unsigned long long len = 0;
            long long off = 0;
            w >> len >> off;
            o.put<unsigned char>(OpPread);
            o.put<int>(fd);
            o.put(len);
            o.put(off);
        } else if (op == "read") {
            unsigned long long len = 0;
            w >> len;
            o.put<unsigned char>(OpRead);
            o.put<int>(fd);
            o.put(len);
        } else if (op == "lseek") {
            long long off = 0;
            int whence = 0;
            w >> off >> whence;
            o.put<unsigned char>(OpLseek);
            o.put<int>(fd);
            o.put(off);
            o.put(whence);
        } else if (op == "mpt") {
            // In line order: IOC, time-out, reply size, in size, out size, sense size, SGE offset.
            // replay() uses the same positions.
            int v[7] = {};
            std::string frame_hex, out_hex;
            for (int& x : v) w >> x;
            w >> frame_hex >> out_hex;
            std::vector<unsigned char> frame = unhex(frame_hex), out = unhex(out_hex);
            o.put<unsigned char>(OpMpt);
            o.put<int>(fd);
            for (int x : v) o.put<int>(x);
            o.put<unsigned short>(static_cast<unsigned short>(frame.size()));
            o.bytes(frame);
            // The data has no length of its own in the record; v[4] gives it, so it must equal the
            // number of bytes in the hex field.
            o.bytes(out);
        } else if (op == "ioctl") {
            unsigned long long req = 0;
            std::string arg_hex;
            w >> req >> arg_hex;
            std::vector<unsigned char> arg = unhex(arg_hex);
            o.put<unsigned char>(OpIoctl);
            o.put<int>(fd);
            o.put(req);
            o.put<unsigned short>(static_cast<unsigned short>(arg.size()));
            o.bytes(arg);
        }
    }
    std::ofstream f(bin, std::ios::binary);
    // The records are gathered in memory and written in one go after the last line.
    f.write(o.b.data(), std::streamsize(o.b.size()));
    return f ? 0 : 1;
}

struct Reader {
    // Both pointers look into a buffer that the caller owns and must keep alive and unchanged
    // while records are read.
    const unsigned char* p;
    const unsigned char* end;
    template <class T> T get() {
        T v{};
        // Records are packed, so a value can lie at any address; memcpy() reads it without an
        // aligned pointer. With too few bytes left the value stays 0.
        if (end - p >= static_cast<long>(sizeof v)) std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    const unsigned char* take(size_t n) {
        // Hands out a pointer into the buffer instead of a copy, so command blocks and data go to
        // the driver from there.
        const unsigned char* at = p;
        p += n;
        return at;
    }
};

int replay(const char* bin) {
    int in = open(bin, O_RDONLY);
    if (in < 0) {
        std::perror(bin);
        return 1;
    }
    std::vector<unsigned char> all;
    unsigned char chunk[65536];
    // The file is loaded whole before the first request, so no reads of it fall between the
    // replayed ones.
    for (ssize_t n; (n = read(in, chunk, sizeof chunk)) > 0;) all.insert(all.end(), chunk, chunk + n);
    close(in);
    // Maps a descriptor number of the trace to the one opened here, since the two need not agree;
    // -1 means not open.
    std::vector<int> fds(1024, -1);
    // Shared by the records and grown when one needs more, so most requests cost no allocation.
    // What the disks return is overwritten by later requests.
    std::vector<unsigned char> data(1 << 20), reply(256), sense(256);
    auto own = [&](int fd) { return fd >= 0 && fd < 1024 ? fds[fd] : -1; };
    std::vector<unsigned char> cbuf(sizeof(MptCommand) + 256);
    Reader r{all.data(), all.data() + all.size()};
    while (r.p < r.end) {
        auto op = r.get<unsigned char>();
        int fd = r.get<int>();
        switch (op) {
        case OpOpen: {
            auto n = r.get<unsigned short>();
            std::string path(reinterpret_cast<const char*>(r.take(n)), n);
            // The control device needs write access for its commands; disks are opened read-only.
            // A failed open stores -1, and the requests on that descriptor are then skipped.
            if (fd >= 0 && fd < 1024) fds[fd] = open(path.c_str(), path == "/dev/mptctl" ? O_RDWR : O_RDONLY | O_NONBLOCK);
            break;
        }
        case OpClose:
            if (own(fd) >= 0) close(fds[fd]);
            // Later records on this number are skipped until another open record sets it again.
            if (fd >= 0 && fd < 1024) fds[fd] = -1;
            break;
        case OpSgio: {
            int dir = r.get<int>();
            unsigned len = r.get<unsigned>(), timeout = r.get<unsigned>();
            auto n = r.get<unsigned char>();
            const unsigned char* cdb = r.take(n);
            if (len > data.size()) data.resize(len);
            SgIoHdr h{};
            h.interface_id = 'S';
            h.dxfer_direction = len ? dir : kNone;
            h.cmd_len = n;
            // The field is one byte, so the initial 256 would turn into 0 and ask for no sense
            // data; 255 is the most it can hold.
            h.mx_sb_len = static_cast<unsigned char>(sense.size() > 255 ? 255 : sense.size());
            h.dxfer_len = len;
            h.dxferp = len ? data.data() : nullptr;
            h.cmdp = const_cast<unsigned char*>(cdb);
            h.sbp = sense.data();
            h.timeout = timeout;
            // The empty body drops the result: a request that fails does not end the replay.
            if (own(fd) >= 0 && ioctl(fds[fd], kSgIo, &h) < 0) {}
            break;
        }
        case OpPread: {
            auto len = r.get<unsigned long long>();
            auto off = r.get<long long>();
            if (len > data.size()) data.resize(len);
            if (own(fd) >= 0 && pread(fds[fd], data.data(), len, off) < 0) {}
            break;
        }
        case OpRead: {
            auto len = r.get<unsigned long long>();
            if (len > data.size()) data.resize(len);
            // Reads from the current position of the descriptor, which depends on the reads and
            // seeks before it; the records must therefore run in trace order.
            if (own(fd) >= 0 && read(fds[fd], data.data(), len) < 0) {}
            break;
        }
        case OpLseek: {
            auto off = r.get<long long>();
            int whence = r.get<int>();
            if (own(fd) >= 0) lseek(fds[fd], off, whence);
            break;
        }
        case OpMpt: {
            int v[7];
            for (int& x : v) x = r.get<int>();
            auto n = r.get<unsigned short>();
            const unsigned char* frame = r.take(n);
            // The frame and data are taken before the descriptor is checked. Skipping them for one
            // that is not open would leave the reader in the middle of this record.
            const unsigned char* out = r.take(v[4] > 0 ? size_t(v[4]) : 0);
            if (size_t(v[3]) > data.size()) data.resize(size_t(v[3]));
            if (size_t(v[2]) > reply.size()) reply.resize(size_t(v[2]));
            if (size_t(v[5]) > sense.size()) sense.resize(size_t(v[5]));
            // The frame starts at 68, so 120 + n bytes leave room even when it is longer than the
            // 48 bytes declared in the struct.
            if (cbuf.size() < sizeof(MptCommand) + n) cbuf.resize(sizeof(MptCommand) + n);
            // The buffer is reused, so port and the bytes behind a shorter frame would otherwise
            // keep values from the previous command.
            std::fill(cbuf.begin(), cbuf.end(), 0);
            // Taken only now because the resize above may move the buffer.
            auto* c = reinterpret_cast<MptCommand*>(cbuf.data());
            c->iocnum = unsigned(v[0]);
            c->timeout = v[1];
            c->max_reply_bytes = v[2];
            c->reply = v[2] > 0 ? reply.data() : nullptr;
            c->data_in_size = v[3];
            c->data_in = v[3] > 0 ? data.data() : nullptr;
            c->data_out_size = v[4];
            c->data_out = v[4] > 0 ? const_cast<unsigned char*>(out) : nullptr;
            c->max_sense_bytes = v[5];
            c->sense = v[5] > 0 ? sense.data() : nullptr;
            c->data_sge_offset = v[6];
            std::memcpy(cbuf.data() + offsetof(MptCommand, frame), frame, n);
            if (own(fd) >= 0 && ioctl(fds[fd], kMptCommand, cbuf.data()) < 0) {}
            break;
        }
        case OpIoctl: {
            auto req = r.get<unsigned long long>();
            auto n = r.get<unsigned short>();
            const unsigned char* arg = r.take(n);
            // The driver may write its answer into the argument, so it gets a copy and the loaded
            // records stay as they are.
            std::vector<unsigned char> a(arg, arg + n);
            a.resize(n + 64u);
            if (own(fd) >= 0 && ioctl(fds[fd], static_cast<unsigned long>(req), a.data()) < 0) {}
            break;
        }
        default:
            // A record's length follows from its op, so after an unknown one there is no way to
            // find the next.
            return 1;
        }
    }
    // Closes what the trace left open.
    for (int v : fds)
        if (v >= 0) close(v);
    return 0;
}

int measure(char** argv) {
    timespec t0{}, t1{};
    // The monotonic clock is not moved by changes to the system time, so the difference is real
    // elapsed time, fork and exec included.
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDWR);
        // Descriptors 0 to 2 survive the exec, so PROG reads an empty input and its output costs
        // no terminal or pipe.
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(nul, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    rusage u{};
    // Collects the child and its resource usage in one call; the times include those of
    // descendants it has itself waited for.
    wait4(pid, &st, 0, &u);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The nanosecond part may be negative: from 5 s 900000000 ns to 7 s 100000000 ns gives 2 - 0.8
    // = 1.2 seconds.
    double wall = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    // Microseconds are padded to six digits, so 5000 prints as .005000. The last number is PROG's
    // exit status, 127 when it could not be started and 128 when a signal ended it.
    std::printf("%.6f %ld.%06ld %ld.%06ld %d\n", wall, long(u.ru_utime.tv_sec), long(u.ru_utime.tv_usec),
                long(u.ru_stime.tv_sec), long(u.ru_stime.tv_usec), WIFEXITED(st) ? WEXITSTATUS(st) : 128);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "smart") == 0) return smart(argv[2], argv[3]);
    // argv ends with a null pointer, so argv + 3 is already a complete argument list for execvp(),
    // with PROG as its first entry.
    if (argc >= 4 && std::strcmp(argv[1], "trace") == 0) return trace(argv[2], argv + 3);
    if (argc >= 3 && std::strcmp(argv[1], "replay") == 0) return replay(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "compile") == 0) return compile(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "fault") == 0)
        return fault(static_cast<unsigned>(std::stoul(argv[2])), static_cast<unsigned>(std::stoul(argv[3])));
    std::fprintf(stderr, "usage: bed-probe smart DEV OUT | trace OUT PROG ARG... | compile LIST BIN | replay BIN | measure PROG ARG... | fault IOC TARGET\n");
    // Status 2 marks a wrong call, apart from the 1 that the commands return when they fail.
    return 2;
}
