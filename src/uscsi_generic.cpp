/*
 * Turns a request into a SCSI pass-through record and issues it through the current host;
 * uscsi_cmd() adds its flags and goes through uscsi_issue(), so both share one host call.
 */
#include "uscsi_generic.h"

#include <algorithm>
#include <cstddef>

host::uscsi_cmd uscsi_record(const scsi_request& request)
{
    host::uscsi_cmd cmd {};
    cmd.uscsi_flags = request.flags;
    cmd.uscsi_timeout = request.timeout;
    cmd.uscsi_cdb = request.cdb.data();
    // The length is stored in one byte; without the cap a size of 256 would wrap to 0.
    cmd.uscsi_cdblen = static_cast<unsigned char>(std::min<std::size_t>(request.cdb.size(), 255));
    cmd.uscsi_bufaddr = request.data.empty() ? nullptr : request.data.data();
    cmd.uscsi_buflen = request.data.size();
    if (!request.sense.empty()) {
        cmd.uscsi_rqbuf = request.sense.data();
        cmd.uscsi_rqlen = static_cast<unsigned char>(std::min<std::size_t>(request.sense.size(), 255));
    }
    return cmd;
}

int uscsi_issue(int fd, host::uscsi_cmd& command) { return host::current().uscsi(fd, command); }

int uscsi_cmd(int fd, host::uscsi_cmd& command)
{
    command.uscsi_flags |= host::USCSI_DIAGNOSE | host::USCSI_ISOLATE | host::USCSI_RQENABLE | host::USCSI_SILENT;
    int result = uscsi_issue(fd, command);
    // The SCSI status wins over the call's own result: -1 with status 2 returns 2.
    if (command.uscsi_status != 0)
        return command.uscsi_status;
    return result < 0 ? -1 : 0;
}
