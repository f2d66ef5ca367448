/*
 * Sends the program's SCSI requests to a Linux disk through SG_IO and turns the outcome into the
 * status, residues and errno that the program expects. issue() checks the request, fills the sg
 * header, runs it and hands the result to map_sg_result(). For ATA disks, a LOG SENSE of the SMART
 * page is replaced by an ATA pass-through command that reads the SMART data into a local buffer,
 * from which the caller's share is copied.
 */
#include "host/linux_scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace host::linux_host {

namespace {

constexpr unsigned char LOG_SENSE = 0x4D;
constexpr unsigned char SMART_PAGE = 0x30;
constexpr std::size_t SMART_SIZE = 512;

}  // namespace

bool sg_timed_out(const SgResult& r)
{
    constexpr unsigned short DID_TIME_OUT = 0x03, DRIVER_TIMEOUT = 0x06;
    // The low four bits hold the driver's code, so 0x16 counts as a time-out just like 0x06. A
    // failed ioctl is never taken for one, as its status fields tell nothing.
    return r.ioctl_result == 0 && (r.host_status == DID_TIME_OUT || (r.driver_status & 0x0F) == DRIVER_TIMEOUT);
}

int map_sg_result(const SgResult& r, uscsi_cmd& cmd, std::size_t transferred_limit)
{
    // Starts from the state of a request that never ran: nothing transferred and no sense. The
    // early return for a failed ioctl relies on it.
    cmd.uscsi_status = 0;
    cmd.uscsi_rqstatus = 0xFF;
    cmd.uscsi_rqresid = cmd.uscsi_rqlen;
    cmd.uscsi_resid = cmd.uscsi_buflen;
    if (r.ioctl_result < 0) {
        errno = r.ioctl_errno != 0 ? r.ioctl_errno : EIO;
        return -1;
    }
    std::size_t resid = r.resid < 0 ? 0 : std::size_t(r.resid);
    // The limit is the most that could have reached the caller's buffer. With a buffer and limit
    // of 512 and a residue of 100, 412 bytes moved and 100 are reported as left; a residue above
    // the limit counts as nothing moved.
    std::size_t moved = transferred_limit > resid ? transferred_limit - resid : 0;
    cmd.uscsi_resid = cmd.uscsi_buflen - std::min(moved, cmd.uscsi_buflen);
    if (r.sense_written > 0 && cmd.uscsi_rqbuf != nullptr) {
        // 18 bytes of sense in a buffer of 32 leave a residue of 14.
        unsigned char got = std::min(r.sense_written, cmd.uscsi_rqlen);
        cmd.uscsi_rqstatus = 0;
        cmd.uscsi_rqresid = static_cast<unsigned char>(cmd.uscsi_rqlen - got);
    }
    // Tested before the disk's status, so a time-out is reported with status 0.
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
    // The low six bits of byte 2 are the page code; the upper two choose the kind of values and
    // are ignored.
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
    // The allocation length is big-endian in bytes 7 and 8: 00 40 (hex) asks for 64 bytes. A CDB
    // too short to hold it gets none.
    std::size_t allocation = cdb_len >= 9 ? std::size_t(cdb[7]) << 8 | cdb[8] : 0;
    return std::min({buflen, allocation, SMART_SIZE});
}

namespace {

SgResult run(int fd, sg_io_hdr_t& h)
{
    SgResult r;
    r.ioctl_result = ::ioctl(fd, SG_IO, &h);
    // errno means something only after a failure, so a success records 0.
    r.ioctl_errno = r.ioctl_result < 0 ? errno : 0;
    r.status = h.status;
    r.host_status = h.host_status;
    r.driver_status = h.driver_status;
    r.sense_written = h.sb_len_wr;
    r.resid = h.resid;
    return r;
}

void sense_buffer(sg_io_hdr_t& h, uscsi_cmd& cmd)
{
    // Without a buffer the header keeps its zeros and the kernel returns no sense.
    if (cmd.uscsi_rqbuf != nullptr && cmd.uscsi_rqlen > 0) {
        h.sbp = cmd.uscsi_rqbuf;
        h.mx_sb_len = cmd.uscsi_rqlen;
    }
}

}  // namespace

int issue(int fd, uscsi_cmd& cmd, bool ata, unsigned seconds, bool& timed_out)
{
    // Set before the checks, so that a refused request does not leave an old value with the
    // caller.
    timed_out = false;
    if (cmd.uscsi_cdb == nullptr || cmd.uscsi_cdblen == 0 || cmd.uscsi_cdblen > 16 ||
        (cmd.uscsi_buflen > 0 && cmd.uscsi_bufaddr == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    // The cap of a day keeps the milliseconds from overflowing 32 bits.
    h.timeout = std::min(seconds, 24u * 3600) * 1000;
    sense_buffer(h, cmd);
    if (ata && is_smart_log_sense(cmd.uscsi_cdb, cmd.uscsi_cdblen)) {
        std::array<unsigned char, 16> cdb = smart_read_data_cdb();
        // The command moves a whole 512-byte block, whatever the caller's buffer holds, so it
        // needs a buffer of its own.
        std::array<unsigned char, SMART_SIZE> page{};
        h.cmd_len = cdb.size();
        h.cmdp = cdb.data();
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = page.data();
        h.dxfer_len = page.size();
        SgResult r = run(fd, h);
        timed_out = sg_timed_out(r);
        std::size_t give = smart_transfer(cmd.uscsi_cdb, cmd.uscsi_cdblen, cmd.uscsi_buflen);
        std::size_t resid = r.resid < 0 ? 0 : std::size_t(r.resid);
        std::size_t arrived = SMART_SIZE > resid ? SMART_SIZE - resid : 0;
        // Bytes that never arrived are not passed on: with a residue of 500, 12 arrived and at
        // most 12 are given.
        give = std::min(give, arrived);
        // The residue has been taken off already and would be subtracted twice otherwise. For a
        // buffer of 512 and an allocation of 64, the caller then sees 448 left.
        r.resid = 0;  // the residue is that of the caller's buffer
        int rc = map_sg_result(r, cmd, give);
        // With give at 0 the caller's buffer may be null, so it is not touched.
        if (rc == 0 && give > 0)
            std::memcpy(cmd.uscsi_bufaddr, page.data(), give);
        return rc;
    }
    h.cmd_len = cmd.uscsi_cdblen;
    h.cmdp = cmd.uscsi_cdb;
    // Data only ever come from the disk: a request without the read flag
    // transfers none.
    if ((cmd.uscsi_flags & USCSI_READ) && cmd.uscsi_buflen > 0) {
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = cmd.uscsi_bufaddr;
        // One transfer is capped at 16 MiB; what a larger buffer has beyond that shows up in its
        // residue.
        h.dxfer_len = unsigned(std::min<std::size_t>(cmd.uscsi_buflen, 1u << 24));
    } else {
        h.dxfer_direction = SG_DXFER_NONE;
    }
    SgResult r = run(fd, h);
    timed_out = sg_timed_out(r);
    // Without a transfer dxfer_len is 0, and the whole buffer is reported as left.
    return map_sg_result(r, cmd, h.dxfer_len);
}

}  // namespace host::linux_host
