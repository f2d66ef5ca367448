// Adapter ports and the command transport: pass-through, SCSI IO,
// configuration pages, properties and registers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "mpi/records.h"

namespace mpt {

// The adapter layer speaks the message records by their own names.
using namespace mpi;

// One adapter port, from discovery to closePorts.
struct MPT_PORT {
    int portNumber = 0;
    std::string portName;  // "%s%d" of driver and instance, at most 15 characters
    std::string pathName;  // device path below /devices, at most 1023 characters
    std::unique_ptr<host::AdapterPort> fileHandle;
    int iocNumber = 0;
    int hostNumber = -1;
    int mptVersion = 0;
    int fwVersion = 0;
    int whoInit = 0;
    u16 deviceIdRaw = 0;
    u16 deviceId = 0;
    u8 revisionId = 0;
    u16 productId = 0;
    int pidType = 0;
    u32 capabilities = 0;
    u8 flags = 0;
    u32 fwImageSize = 0;
    std::string chipName;
    std::string chipNameRev;
    const char* pciType = nullptr;
    u32 seqCodeVersion = 0;
    int payOff = 0;
    int portType = 0;
    int maxPersistentIds = 0;
    int maxBuses = 0;
    int maxTargets = 0;
    int maxLuns = 0;
    int numPhys = 0;
    int hostScsiId = 0;
    int protocolFlags = 0;
    int lastEvent = 0;
    int notOperational = 0;
};

constexpr int MPI_PORTTYPE_SCSI = 0x0000;
constexpr int MPI_PORTTYPE_FC = 0x1000;
constexpr int MPI_PORTTYPE_SAS = 0x2000;

inline constexpr int virtInit = 0;  // AliasIndex of configuration and SCSI IO requests
inline constexpr int tagType = 0;   // task attribute OR-ed into SCSI IO Control

// Results: 1 for success, 0 for failure. Sizes are in bytes; a size of 0
// means no such buffer.
int doMptCommand(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn, int payInSize,
                 const void* payOut, int payOutSize, int timeOut);
// The two below check the reply too: the lines that tell why one failed
// ("ScsiIo failed, ...") are handed back in `told`, not printed, for the
// caller to say where its output goes; `told` stays empty when nothing is
// told.
int doMptCommandCheck(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn,
                      int payInSize, const void* payOut, int payOutSize, int timeOut, std::string& told);
// `rep` is a SCSI_REPLY of 68 bytes.
int doScsiIo(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn, int payInSize,
             const void* payOut, int payOutSize, int timeOut, std::string& told);

int getConfigPageHeader(MPT_PORT& port, int type, int number, u32 address, ConfigReply_t* repOut);
// Action -1 chooses from the header's attribute.
int getConfigPageAction(MPT_PORT& port, int action, int type, int number, u32 address, void* page, int pageSize);
int getConfigPage(MPT_PORT& port, int type, int number, u32 address, void* page, int pageSize);

// Length of the property value copied into `buf`, 0 when the request fails.
int getProperty(MPT_PORT& port, const std::string& name, void* buf, int bufLen);

int doReadRegister(MPT_PORT& port, u32 offset, u32* data);
int doReadWriteRegister(MPT_PORT& port, u32 offset, u32* data, u32 command);

const char* translateIocStatus(int ioc_status);

}  // namespace mpt
