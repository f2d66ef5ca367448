#include "uscsi_generic.h"

int uscsi_cmd(int fd, host::uscsi_cmd& command)
{
    command.uscsi_flags |= host::USCSI_DIAGNOSE | host::USCSI_ISOLATE | host::USCSI_RQENABLE | host::USCSI_SILENT;
    int result = host::current().uscsi(fd, command);
    if (command.uscsi_status != 0)
        return command.uscsi_status;
    return result < 0 ? -1 : 0;
}
