/*
 * Builds pass-through records for SCSI commands, issues them through the current host and turns
 * their failures into text. uscsi_record describes a command, and uscsi_issue sends it. While
 * request errors are being collected, uscsi_issue also names the command and records a failure,
 * unless the disk merely does not support the request. Sense data left in the record by the driver
 * decides that question and supplies the detail of the message, so the buffers behind a record
 * must outlive the call.
 */
#include "uscsi_generic.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "request_errors.h"

host::uscsi_cmd uscsi_record(const scsi_request& request)
{
    host::uscsi_cmd cmd {};
    cmd.uscsi_flags = request.flags;
    cmd.uscsi_timeout = request.timeout;
    cmd.uscsi_cdb = request.cdb.data();
    // The length field is one byte; without the limit a size of 256 would wrap to 0.
    cmd.uscsi_cdblen = static_cast<unsigned char>(std::min<std::size_t>(request.cdb.size(), 255));
    cmd.uscsi_bufaddr = request.data.empty() ? nullptr : request.data.data();
    cmd.uscsi_buflen = request.data.size();
    if (!request.sense.empty()) {
        cmd.uscsi_rqbuf = request.sense.data();
        cmd.uscsi_rqlen = static_cast<unsigned char>(std::min<std::size_t>(request.sense.size(), 255));
    }
    return cmd;
}

namespace {

// The command's name as a disk's errors show it.
std::string request_name(const host::uscsi_cmd& command)
{
    const unsigned char* cdb = command.uscsi_cdb;
    if (cdb == nullptr || command.uscsi_cdblen == 0)
        return "SCSI command";
    char text[48];
    // A CDB too short to hold byte 2 is named with page 0 instead of being read past its end.
    unsigned char byte2 = command.uscsi_cdblen > 2 ? cdb[2] : 0;
    if (cdb[0] == 0x12 && command.uscsi_cdblen > 1 && (cdb[1] & 0x01) != 0)
        std::snprintf(text, sizeof text, "INQUIRY page 0x%02x", byte2);
    else if (cdb[0] == 0x12)
        return "INQUIRY";
    else if (cdb[0] == 0x4D)
        std::snprintf(text, sizeof text, "LOG SENSE page 0x%02x", byte2 & 0x3Fu);
    else
        std::snprintf(text, sizeof text, "SCSI command 0x%02x", cdb[0]);
    return text;
}

// Sense key, ASC and ASCQ of the sense data that arrived, when they did.
struct sense_code {
    unsigned key, asc, ascq;
};
std::optional<sense_code> sense_of(const host::uscsi_cmd& command)
{
    // A residual larger than the buffer length would make the subtraction below meaningless, so it
    // counts as no sense data.
    if (command.uscsi_rqbuf == nullptr || command.uscsi_rqresid > command.uscsi_rqlen)
        return std::nullopt;
    std::size_t got = command.uscsi_rqlen - command.uscsi_rqresid;
    const unsigned char* s = command.uscsi_rqbuf;
    // Bit 7 is not part of the response code: 0xF0 is read as 0x70.
    unsigned response = got > 0 ? s[0] & 0x7Fu : 0;
    // Fixed format keeps the ASCQ in byte 13, hence 14 bytes; the descriptor format below has all
    // three codes within its first 4.
    if ((response == 0x70 || response == 0x71) && got >= 14)
        return sense_code{s[2] & 0x0Fu, s[12], s[13]};
    if ((response == 0x72 || response == 0x73) && got >= 4)
        return sense_code{s[1] & 0x0Fu, s[2], s[3]};
    return std::nullopt;
}

constexpr short status_check_condition = 0x02;
constexpr unsigned sense_illegal_request = 0x5;

// A disk that does not know the command, or takes no SCSI commands at all,
// has not failed: it answered what it could. A CHECK CONDITION whose sense
// data were not asked for says no more than that.
bool unsupported(const host::uscsi_cmd& command, int err)
{
    // Without a SCSI status only errno tells the cause, and ENOTTY means the device does not take
    // this ioctl.
    if (command.uscsi_status == 0)
        return err == ENOTTY;
    if (command.uscsi_status != status_check_condition)
        return false;
    std::optional<sense_code> sense = sense_of(command);
    return !sense || sense->key == sense_illegal_request;
}

}  // namespace

std::string scsi_failure_text(const host::uscsi_cmd& command, int err)
{
    if (command.uscsi_status == 0)
        return std::strerror(err);
    char text[96];
    // The status is a signed short, so the mask keeps a negative value from printing as a long run
    // of f digits.
    if (std::optional<sense_code> sense = sense_of(command))
        std::snprintf(text, sizeof text, "SCSI status 0x%02x, sense key 0x%x, ASC 0x%02x, ASCQ 0x%02x",
                      static_cast<unsigned>(command.uscsi_status) & 0xFFu, sense->key, sense->asc, sense->ascq);
    else
        std::snprintf(text, sizeof text, "SCSI status 0x%02x", static_cast<unsigned>(command.uscsi_status) & 0xFFu);
    return text;
}

int uscsi_issue(int fd, host::uscsi_cmd& command)
{
    if (fd < 0 || !collecting_request_errors())
        return host::current().uscsi(fd, command);
    request_watch watch(request_name(command));
    int result = host::current().uscsi(fd, command);
    if (result < 0) {
        // Saved at once because the watch and the text building may change errno, which callers
        // still read, for example to detect EAGAIN.
        int err = errno;
        // A timeout is recorded even when the answer would otherwise count as unsupported.
        if (watch.timed_out() || !unsupported(command, err))
            watch.failed(scsi_failure_text(command, err));
        errno = err;
    }
    return result;
}

int uscsi_cmd(int fd, host::uscsi_cmd& command)
{
    command.uscsi_flags |= host::USCSI_DIAGNOSE | host::USCSI_ISOLATE | host::USCSI_RQENABLE | host::USCSI_SILENT;
    int result = uscsi_issue(fd, command);
    // Tested before the result, so a request that fails with CHECK CONDITION returns 2, not -1.
    if (command.uscsi_status != 0)
        return command.uscsi_status;
    return result < 0 ? -1 : 0;
}
