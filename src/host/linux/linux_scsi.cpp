#include "host/linux/linux_scsi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/io.h"
#include "host/waits.h"

namespace host::linux_host {

namespace {

constexpr unsigned char LOG_SENSE = 0x4D;
constexpr unsigned char SMART_PAGE = 0x30;
constexpr unsigned char TEMPERATURE_PAGE = 0x0D;
constexpr std::size_t SMART_SIZE = 512;
constexpr unsigned MAX_WAIT = 24u * 3600;
// What the driver is left to wait for a request after the program stopped
// waiting for it, before its own error handling starts.
constexpr unsigned DRIVER_GRACE = DRIVER_TIME_LIMIT;

}  // namespace

bool sg_timed_out(const SgResult& r)
{
    constexpr unsigned short DID_TIME_OUT = 0x03, DRIVER_TIMEOUT = 0x06;
    return r.ioctl_result == 0 && (r.host_status == DID_TIME_OUT || (r.driver_status & 0x0F) == DRIVER_TIMEOUT);
}

int map_sg_result(const SgResult& r, uscsi_cmd& cmd, std::size_t transferred_limit)
{
    cmd.uscsi_status = 0;
    cmd.uscsi_rqstatus = 0xFF;
    cmd.uscsi_rqresid = cmd.uscsi_rqlen;
    cmd.uscsi_resid = cmd.uscsi_buflen;
    if (r.ioctl_result < 0) {
        errno = r.ioctl_errno != 0 ? r.ioctl_errno : EIO;
        return -1;
    }
    std::size_t resid = r.resid < 0 ? 0 : std::size_t(r.resid);
    std::size_t moved = transferred_limit > resid ? transferred_limit - resid : 0;
    cmd.uscsi_resid = cmd.uscsi_buflen - std::min(moved, cmd.uscsi_buflen);
    if (r.sense_written > 0 && cmd.uscsi_rqbuf != nullptr) {
        unsigned char got = std::min(r.sense_written, cmd.uscsi_rqlen);
        cmd.uscsi_rqstatus = 0;
        cmd.uscsi_rqresid = static_cast<unsigned char>(cmd.uscsi_rqlen - got);
    }
    if (sg_timed_out(r)) {
        errno = EIO;
        return -1;
    }
    // A status of the disk, good or not, says the request reached it.
    if (r.status != 0) {
        cmd.uscsi_status = r.status;
        errno = EIO;
        return -1;
    }
    if (r.host_status != 0 || (r.driver_status & 0x0F) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

bool is_smart_log_sense(const unsigned char* cdb, std::size_t len)
{
    return cdb != nullptr && len >= 10 && cdb[0] == LOG_SENSE && (cdb[2] & 0x3F) == SMART_PAGE;
}

std::array<unsigned char, 16> smart_read_data_cdb()
{
    std::array<unsigned char, 16> c{};
    c[0] = 0x85;        // ATA PASS-THROUGH (16)
    c[1] = 4 << 1;      // protocol: PIO data-in
    c[2] = 0x0E;        // from the device, length in blocks, in the sector count
    c[4] = 0xD0;        // features: SMART READ DATA
    c[6] = 1;           // one block
    c[10] = 0x4F;       // LBA mid
    c[12] = 0xC2;       // LBA high
    c[14] = 0xB0;       // SMART
    return c;
}

std::size_t smart_transfer(const unsigned char* cdb, std::size_t cdb_len, std::size_t buflen)
{
    std::size_t allocation = cdb_len >= 9 ? std::size_t(cdb[7]) << 8 | cdb[8] : 0;
    return std::min({buflen, allocation, SMART_SIZE});
}

bool is_temperature_log_sense(const unsigned char* cdb, std::size_t len)
{
    return cdb != nullptr && len >= 10 && cdb[0] == LOG_SENSE && (cdb[2] & 0x3F) == TEMPERATURE_PAGE &&
           cdb[3] == 0;
}

std::optional<unsigned char> smart_temperature(const unsigned char* page, std::size_t size)
{
    if (page == nullptr || size < 2 + 30 * 12)
        return std::nullopt;
    for (unsigned char id : {194, 190})
        for (std::size_t i = 0; i < 30; i++) {
            const unsigned char* a = page + 2 + 12 * i;
            if (a[0] == id)
                return a[5];
        }
    return std::nullopt;
}

std::array<unsigned char, 16> temperature_page(unsigned char celsius)
{
    return {TEMPERATURE_PAGE, 0, 0, 12,
            0, 0, 0x03, 2, 0, celsius,   // temperature
            0, 1, 0x03, 2, 0, 0xFF};     // reference temperature: not known
}

bool reading_command(const unsigned char* cdb, std::size_t len)
{
    if (cdb == nullptr || len == 0)
        return false;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x08:  // READ (6)
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE (6)
    case 0x1C:  // RECEIVE DIAGNOSTIC RESULTS
    case 0x25:  // READ CAPACITY (10)
    case 0x28:  // READ (10)
    case 0x37:  // READ DEFECT DATA (10)
    case 0x3C:  // READ BUFFER
    case 0x4D:  // LOG SENSE
    case 0x5A:  // MODE SENSE (10)
    case 0x88:  // READ (16)
    case 0xA0:  // REPORT LUNS
    case 0xA8:  // READ (12)
        return true;
    case 0x9E:  // SERVICE ACTION IN (16): READ CAPACITY (16)
        return len >= 2 && (cdb[1] & 0x1F) == 0x10;
    default:
        return false;
    }
}

std::vector<unsigned char> read_cdb(std::uint64_t lba, std::uint32_t blocks)
{
    if (lba + blocks <= 0xFFFFFFFFull && blocks <= 0xFFFF) {
        std::vector<unsigned char> c(10, 0);
        c[0] = 0x28;
        for (int i = 0; i < 4; i++)
            c[2 + i] = static_cast<unsigned char>(lba >> (24 - 8 * i));
        c[7] = static_cast<unsigned char>(blocks >> 8);
        c[8] = static_cast<unsigned char>(blocks);
        return c;
    }
    std::vector<unsigned char> c(16, 0);
    c[0] = 0x88;
    for (int i = 0; i < 8; i++)
        c[2 + i] = static_cast<unsigned char>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; i++)
        c[10 + i] = static_cast<unsigned char>(blocks >> (24 - 8 * i));
    return c;
}

namespace {

SgResult result_of(int rc, int error, const sg_io_hdr_t& h)
{
    SgResult r;
    r.ioctl_result = rc;
    r.ioctl_errno = rc < 0 ? error : 0;
    r.status = h.status;
    r.host_status = h.host_status;
    r.driver_status = h.driver_status;
    r.sense_written = h.sb_len_wr;
    r.resid = h.resid;
    return r;
}

// The sense key of fixed or descriptor sense data; -1 without one.
int sense_key(const unsigned char* sense, std::size_t written)
{
    if (written < 3)
        return -1;
    unsigned char code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71)
        return sense[2] & 0x0F;
    if (code == 0x72 || code == 0x73)
        return sense[1] & 0x0F;
    return -1;
}

SgResult failed(int error)
{
    SgResult r;
    r.ioctl_result = -1;
    r.ioctl_errno = error;
    return r;
}

}  // namespace

SgResult sg_request(int fd, sg_io_hdr_t& h, unsigned seconds, bool& answered)
{
    static std::atomic<int> next_id{1};
    answered = true;
    h.pack_id = next_id.fetch_add(1, std::memory_order_relaxed) & INT_MAX;
    ssize_t written = write_some(fd, &h, sizeof h);
    if (written != ssize_t(sizeof h))
        return failed(written < 0 ? errno : EIO);
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(std::min(seconds, MAX_WAIT));
    device_wait waiting;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            answered = false;
            return failed(EIO);
        }
        pollfd p{fd, POLLIN, 0};
        int k = ::poll(&p, 1, int(std::min<long long>(left + 1, INT_MAX)));
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return failed(errno);
        if (k == 0)
            continue;
        if (!(p.revents & POLLIN))
            return failed(p.revents & POLLNVAL ? EBADF : ENXIO);
        sg_io_hdr_t got{};
        got.interface_id = 'S';
        ssize_t n = read_some(fd, &got, sizeof got);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n != ssize_t(sizeof got))
            return failed(n < 0 ? errno : EIO);
        // The answer of a request given up on before is not this one's.
        if (got.pack_id != h.pack_id)
            continue;
        return result_of(0, 0, got);
    }
}

bool is_sg_node(int fd)
{
    struct stat st {};
    int version = 0;
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 &&
           version >= 30000;
}

namespace {

SgResult run(const Channel& ch, sg_io_hdr_t& h, unsigned seconds, Outcome& outcome)
{
    if (!ch.async) {
        h.timeout = std::min(seconds, MAX_WAIT) * 1000;
        int rc = 0;
        {
            device_wait waiting;
            rc = ::ioctl(ch.fd, SG_IO, &h);
        }
        SgResult r = result_of(rc, errno, h);
        outcome.timed_out = outcome.timed_out || sg_timed_out(r);
        return r;
    }
    // The driver waits longer than the program: a request given up on is
    // not aborted while the run goes on.
    h.timeout = std::min(seconds + DRIVER_GRACE, MAX_WAIT) * 1000;
    bool answered = true;
    SgResult r = sg_request(ch.fd, h, seconds, answered);
    if (!answered)
        outcome.abandoned = true;
    outcome.timed_out = outcome.timed_out || !answered || sg_timed_out(r);
    return r;
}

void sense_buffer(sg_io_hdr_t& h, uscsi_cmd& cmd)
{
    if (cmd.uscsi_rqbuf != nullptr && cmd.uscsi_rqlen > 0) {
        h.sbp = cmd.uscsi_rqbuf;
        h.mx_sb_len = cmd.uscsi_rqlen;
    }
}

// SMART READ DATA of an ATA disk into `page`.
SgResult read_smart(const Channel& ch, uscsi_cmd& cmd, unsigned seconds, std::array<unsigned char, SMART_SIZE>& page,
                    Outcome& outcome)
{
    std::array<unsigned char, 16> cdb = smart_read_data_cdb();
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    sense_buffer(h, cmd);
    h.cmd_len = cdb.size();
    h.cmdp = cdb.data();
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = page.data();
    h.dxfer_len = page.size();
    return run(ch, h, seconds, outcome);
}

// The bytes of a page made here that go to the caller: its buffer and the
// CDB's allocation length bound them.
std::size_t made_transfer(const uscsi_cmd& cmd, std::size_t size)
{
    std::size_t allocation = cmd.uscsi_cdblen >= 9 ? std::size_t(cmd.uscsi_cdb[7]) << 8 | cmd.uscsi_cdb[8] : 0;
    return std::min({cmd.uscsi_buflen, allocation, size});
}

int smart_page(const Channel& ch, uscsi_cmd& cmd, unsigned seconds, Outcome& outcome)
{
    std::array<unsigned char, SMART_SIZE> page{};
    SgResult r = read_smart(ch, cmd, seconds, page, outcome);
    std::size_t give = smart_transfer(cmd.uscsi_cdb, cmd.uscsi_cdblen, cmd.uscsi_buflen);
    std::size_t resid = r.resid < 0 ? 0 : std::size_t(r.resid);
    std::size_t arrived = SMART_SIZE > resid ? SMART_SIZE - resid : 0;
    give = std::min(give, arrived);
    r.resid = 0;  // the residue is that of the caller's buffer
    int rc = map_sg_result(r, cmd, give);
    if (rc == 0 && give > 0)
        std::memcpy(cmd.uscsi_bufaddr, page.data(), give);
    return rc;
}

// The temperature page of an ATA disk from its SMART attributes; the
// request goes to the disk unchanged when they tell no temperature.
std::optional<int> made_temperature_page(const Channel& ch, uscsi_cmd& cmd, unsigned seconds, Outcome& outcome)
{
    std::array<unsigned char, SMART_SIZE> page{};
    uscsi_cmd quiet = cmd;
    quiet.uscsi_rqbuf = nullptr;
    quiet.uscsi_rqlen = 0;
    SgResult r = read_smart(ch, quiet, seconds, page, outcome);
    if (outcome.timed_out) {
        map_sg_result(r, cmd, 0);
        return -1;
    }
    std::optional<unsigned char> t;
    if (r.ioctl_result == 0 && r.status == 0 && r.host_status == 0 && (r.driver_status & 0x0F) == 0 && r.resid == 0)
        t = smart_temperature(page.data(), page.size());
    if (!t)
        return std::nullopt;
    auto made = temperature_page(*t);
    std::size_t give = made_transfer(cmd, made.size());
    SgResult good;
    int rc = map_sg_result(good, cmd, give);
    if (give > 0)
        std::memcpy(cmd.uscsi_bufaddr, made.data(), give);
    return rc;
}

}  // namespace

int issue(const Channel& ch, uscsi_cmd& cmd, bool ata, unsigned seconds, Outcome& outcome)
{
    outcome = Outcome{};
    if (cmd.uscsi_cdb == nullptr || cmd.uscsi_cdblen == 0 || cmd.uscsi_cdblen > 16 ||
        (cmd.uscsi_buflen > 0 && cmd.uscsi_bufaddr == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // Nothing that could change the disk reaches it.
    if (!reading_command(cmd.uscsi_cdb, cmd.uscsi_cdblen)) {
        map_sg_result(failed(EPERM), cmd, 0);
        errno = EPERM;
        return -1;
    }
    if (ata && is_smart_log_sense(cmd.uscsi_cdb, cmd.uscsi_cdblen))
        return smart_page(ch, cmd, seconds, outcome);
    if (ata && is_temperature_log_sense(cmd.uscsi_cdb, cmd.uscsi_cdblen))
        if (auto rc = made_temperature_page(ch, cmd, seconds, outcome))
            return *rc;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    sense_buffer(h, cmd);
    h.cmd_len = cmd.uscsi_cdblen;
    h.cmdp = cmd.uscsi_cdb;
    // Data only ever come from the disk: a request without the read flag
    // transfers none.
    if ((cmd.uscsi_flags & USCSI_READ) && cmd.uscsi_buflen > 0) {
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = cmd.uscsi_bufaddr;
        h.dxfer_len = unsigned(std::min<std::size_t>(cmd.uscsi_buflen, 1u << 24));
    } else {
        h.dxfer_direction = SG_DXFER_NONE;
    }
    SgResult r = run(ch, h, seconds, outcome);
    return map_sg_result(r, cmd, h.dxfer_len);
}

int read_blocks(const Channel& ch, std::uint64_t lba, std::uint32_t blocks, unsigned block_size, unsigned char* out,
                unsigned seconds, Outcome& outcome)
{
    outcome = Outcome{};
    std::uint64_t length = std::uint64_t(blocks) * block_size;
    if (blocks == 0 || block_size == 0 || length > (1u << 24)) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> cdb = read_cdb(lba, blocks);
    SgResult r;
    // A unit attention (the disk was reset, its medium changed) is no
    // failure of the read: asked again, as the disk driver asks its own.
    for (int attempt = 0; attempt < 3; attempt++) {
        std::array<unsigned char, 32> sense{};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.cmdp = cdb.data();
        h.sbp = sense.data();
        h.mx_sb_len = sense.size();
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = out;
        h.dxfer_len = unsigned(length);
        r = run(ch, h, seconds, outcome);
        if (outcome.timed_out || r.ioctl_result != 0 || r.status != 0x02 || sense_key(sense.data(), r.sense_written) != 6)
            break;
    }
    uscsi_cmd cmd;
    cmd.uscsi_bufaddr = out;
    cmd.uscsi_buflen = std::size_t(length);
    if (map_sg_result(r, cmd, std::size_t(length)) != 0)
        return -1;
    if (cmd.uscsi_resid != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace host::linux_host
