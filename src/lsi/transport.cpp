/*
 * Carries requests to an adapter port through its open handle and turns each outcome into 1 or 0.
 * Firmware messages all pass through doMptCommand, which reports only whether the handle took the
 * request; doMptCommandCheck, doScsiIo and config_exchange decode the reply bytes and their
 * callers judge the status in them. A configuration page takes two exchanges, first for its
 * header, then for the page with that header's fields in the request. Properties and registers use
 * handle calls of their own. No state is kept here between calls.
 */
#include "lsi/transport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "run.h"

namespace mpt {

namespace {

// A negative size counts as no buffer; a plain cast would turn -1 into a length of 4294967295.
u32 size_of(int n) { return n > 0 ? u32(n) : 0; }

// Text as printf makes it.
[[gnu::format(printf, 1, 2)]] std::string text_of(const char* format, ...)
{
    // The text is formatted twice, first only to measure it, then into a string of that size. The
    // first pass uses up `args`, so the copy for the second has to be taken before it.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // The extra byte holds the terminating null that vsnprintf writes, and the last resize drops
    // it: 5 characters need 6 bytes, then shrink to 5. A negative count from a failed format ends
    // as an empty string.
    std::string text(n > 0 ? std::size_t(n) + 1 : 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(n > 0 ? std::size_t(n) : 0);
    return text;
}

// The fields every reply holds, from a reply buffer of at least their size.
MPIDefaultReply_t reply_of(const void* rep)
{
    return mpi::decode<MPIDefaultReply_t>(std::span(static_cast<const u8*>(rep), MPIDefaultReply_t::size));
}

}  // namespace

// A result of 1 means only that the request went through. The IOCStatus in the reply may still
// tell of a failure, so callers have to look at `rep` themselves.
int doMptCommand(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn, int payInSize,
                 const void* payOut, int payOutSize, int)
{
    if (!port.fileHandle)
        return 0;
    SYM_PASS_THRU p;
    p.PtrRequest = address_of(req);
    p.RequestSize = size_of(reqSize);
    p.PtrReply = address_of(rep);
    p.ReplySize = size_of(repSize);
    // The direction follows from the two sizes alone. A one-way transfer uses PtrData and DataSize
    // whichever way it goes; only a transfer both ways needs the separate fields for outgoing
    // data.
    if (payInSize > 0 && payOutSize > 0) {
        p.PtrData = address_of(payIn);
        p.DataSize = size_of(payInSize);
        p.PtrDataOut = address_of(payOut);
        p.DataOutSize = size_of(payOutSize);
        p.DataDirection = SYM_DATA_BOTH;
    } else if (payInSize > 0) {
        p.PtrData = address_of(payIn);
        p.DataSize = size_of(payInSize);
        p.DataDirection = SYM_DATA_IN;
    } else if (payOutSize > 0) {
        p.PtrData = address_of(payOut);
        p.DataSize = size_of(payOutSize);
        p.DataDirection = SYM_DATA_OUT;
    } else {
        p.DataDirection = SYM_DATA_NONE;
    }
    // The record holds the addresses of the caller's buffers, not their contents, so those buffers
    // must outlive the call. The handle's 0 for success becomes 1 here.
    auto record = mpi::encode(p);
    return port.fileHandle->pass_through(record) == 0 ? 1 : 0;
}

int doMptCommandCheck(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn,
                      int payInSize, const void* payOut, int payOutSize, int timeOut, std::string& told)
{
    // Cleared before anything can fail, so that a text left from an earlier call is not taken for
    // this one's.
    told.clear();
    if (doMptCommand(port, req, reqSize, rep, repSize, payIn, payInSize, payOut, payOutSize, timeOut) != 1) {
        told = "\nFailed to issue command\n";
        return 0;
    }
    // Bits outside the mask are dropped, so that they neither make a good reply look failed nor
    // spoil the lookup of the status text. The reply is read at its fixed default size whatever
    // `repSize` says.
    int status = reply_of(rep).IOCStatus & MPI_IOCSTATUS_MASK;
    if (status != 0) {
        told = text_of("\nCommand failed with IOCStatus = %04x (%s)\n", status, translateIocStatus(status));
        return 0;
    }
    return 1;
}

namespace {

// SCSI status bytes on which doScsiIo issues the request a second time.
constexpr u8 CHECK_CONDITION = 0x02, BUSY = 0x08, TASK_SET_FULL = 0x28;

// A CHECK CONDITION that the scan expects and passes over in silence.
bool silent_sense(const std::array<u8, SCSI_REPLY::sense_size>& s, int payInSize)
{
    // Sense byte 2 is compared whole, not just the key in its low four bits. Key 5 with one of
    // these codes is passed over only for reads of 36 or 32 bytes; the same sense on a 512-byte
    // read is told.
    bool asc_known = (s[12] == 0x20 || s[12] == 0x24 || s[12] == 0x25) && s[13] == 0x00;
    if (s[2] == 0x05 && asc_known && (payInSize == 36 || payInSize == 32))
        return true;
    // No sense key and no additional code: there is nothing to tell.
    if (s[2] == 0 && s[12] == 0 && s[13] == 0)
        return true;
    // 0x25 is key 5 with bit 0x20 set, so it misses the first test; here it counts only with a
    // first byte of 0xF0, whatever the additional code.
    return s[0] == 0xF0 && s[2] == 0x25;
}

SCSI_REPLY scsi_reply_of(const void* rep, int repSize)
{
    // The frame starts as zeros and the copy is bounded by both sizes, so a short reply buffer
    // leaves the remaining fields 0 and a longer one is cut off.
    mpi::frame<SCSI_REPLY> b{};
    std::memcpy(b.data(), rep, std::min<std::size_t>(size_of(repSize), b.size()));
    return mpi::decode<SCSI_REPLY>(b);
}

}  // namespace

int doScsiIo(MPT_PORT& port, const void* req, int reqSize, void* rep, int repSize, void* payIn, int payInSize,
             const void* payOut, int payOutSize, int timeOut, std::string& told)
{
    // Unlike doMptCommandCheck, a request that the handle refuses also returns 0 with `told`
    // empty.
    told.clear();
    if (doMptCommand(port, req, reqSize, rep, repSize, payIn, payInSize, payOut, payOutSize, timeOut) != 1)
        return 0;
    SCSI_REPLY r = scsi_reply_of(rep, repSize);
    int status = r.reply.header.IOCStatus & MPI_IOCSTATUS_MASK;
    // An address with no device behind it is an ordinary answer when targets are scanned, so it
    // fails without a text.
    if (status == MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE)
        return 0;
    u8 scsi = r.reply.SCSIStatus;
    // These conditions may pass, so the same request is sent once more into the same buffers. The
    // second reply replaces the first completely, and the tests below judge it alone; there is no
    // third try.
    if (status == MPI_IOCSTATUS_BUSY || status == MPI_IOCSTATUS_SCSI_IOC_TERMINATED || scsi == CHECK_CONDITION ||
        scsi == BUSY || scsi == TASK_SET_FULL) {
        if (doMptCommand(port, req, reqSize, rep, repSize, payIn, payInSize, payOut, payOutSize, timeOut) != 1)
            return 0;
        r = scsi_reply_of(rep, repSize);
        status = r.reply.header.IOCStatus & MPI_IOCSTATUS_MASK;
        scsi = r.reply.SCSIStatus;
    }
    // A short transfer is a success if any data moved: 20 bytes of 36 asked for give 1, none gives
    // 0. This comes before the SCSI status test, so the status byte is not looked at in this case,
    // and the caller learns nothing of the shortfall from the result.
    if (status == MPI_IOCSTATUS_SCSI_DATA_UNDERRUN || status == MPI_IOCSTATUS_SCSI_RESIDUAL_MISMATCH)
        return r.reply.TransferCount != 0 ? 1 : 0;
    if (status != 0) {
        told = text_of("ScsiIo failed, IOCStatus = %04x (%s)\n", status, translateIocStatus(status));
        return 0;
    }
    if (scsi == 0)
        return 1;
    if (scsi == CHECK_CONDITION) {
        if (silent_sense(r.sense, payInSize))
            return 0;
        // The low four bits of byte 2 are the sense key, so 0x25 is shown as key 5; the additional
        // code and its qualifier stand in bytes 12 and 13.
        told = text_of("ScsiIo failed, Check Condition, Key = %d, ASC/ASCQ = %02Xh/%02Xh\n", r.sense[2] & 0x0F,
                       r.sense[12], r.sense[13]);
        return 0;
    }
    told = text_of("ScsiIo failed, SCSIStatus = %02x\n", scsi);
    return 0;
}

namespace {

// The header of a configuration request for page type/number at `address`.
Config_t config_request(int action, int type, int number, u32 address)
{
    Config_t c;
    c.Function = MPI_FUNCTION_CONFIG;
    c.AliasIndex = u8(virtInit);
    c.Action = u8(action);
    // The low four bits of PageType hold the type, so the largest that fits is 15. A larger one
    // goes into ExtPageType, with the extended marker in the header: type 9 stays in the header,
    // type 16 does not.
    if (type <= 15) {
        c.Header.PageType = u8(type);
    } else {
        c.Header.PageType = MPI_CONFIG_PAGETYPE_EXTENDED;
        c.ExtPageType = u8(type);
    }
    c.Header.PageNumber = u8(number);
    c.PageAddress = address;
    return c;
}

// One configuration exchange; the reply in `rep`.
int config_exchange(MPT_PORT& port, const Config_t& c, ConfigReply_t& rep, void* page, int pageSize)
{
    auto req = mpi::encode(c);
    mpi::frame<ConfigReply_t> reply{};
    int ok = doMptCommand(port, req.data(), int(Config_t::sent), reply.data(), int(reply.size()), page, pageSize,
                          nullptr, 0, 10);
    // The reply is decoded even when the exchange failed. With no open handle it is still all
    // zeros, and an IOCStatus of 0 reads as success, so callers must test the result before they
    // look at `rep`.
    rep = mpi::decode<ConfigReply_t>(reply);
    return ok;
}

// A mismatch is only printed; the read still counts as good.
void warn_header(const ConfigPageHeader_t& a, const ConfigPageHeader_t& b)
{
    if (!(a == b))
        out_printf("Warning, header in HEADER reply does not match header in READ reply\n  (%08x vs. %08x)\n",
                    a.as_u32(), b.as_u32());
}

void warn_page_length(int reply, int buffer)
{
    if (reply != buffer)
        out_printf("Warning, page length in reply does not match page length in buffer\n  (%d vs. %d)\n", reply,
                    buffer);
}

// The consistency checks of a read reply against the header reply.
int check_read(const ConfigReply_t& hdr, const ConfigReply_t& rep, bool extended, const u8* page, int pageSize)
{
    std::span<const u8> buffer(page, page ? size_of(pageSize) : 0);
    if (!extended) {
        // A reply without a page length carries no page and fails, even though its IOCStatus was
        // 0.
        if (rep.Header.PageLength == 0)
            return 0;
        warn_header(hdr.Header, rep.Header);
        // The length in the reply is compared with the one in the page's own header. A buffer too
        // small to hold a header counts as length 0, so a reply length of 5 then warns with "(5
        // vs. 0)".
        warn_page_length(rep.Header.PageLength, pageSize >= int(ConfigPageHeader_t::size)
                                                    ? mpi::decode<ConfigPageHeader_t>(buffer).PageLength
                                                    : 0);
        return 1;
    }
    if (rep.ExtPageLength == 0)
        return 0;
    warn_header(hdr.Header, rep.Header);
    if (hdr.ExtPageLength != rep.ExtPageLength)
        out_printf("Warning, length in HEADER reply does not match length in READ reply\n  (%d vs. %d)\n",
                    hdr.ExtPageLength, rep.ExtPageLength);
    // An extended page has its length in a larger header of its own, so the buffer must be decoded
    // as that type.
    warn_page_length(rep.ExtPageLength, pageSize >= int(ConfigExtendedPageHeader_t::size)
                                            ? mpi::decode<ConfigExtendedPageHeader_t>(buffer).ExtPageLength
                                            : 0);
    return 1;
}

}  // namespace

int getConfigPageHeader(MPT_PORT& port, int type, int number, u32 address, ConfigReply_t* repOut)
{
    ConfigReply_t rep;
    if (config_exchange(port, config_request(MPI_CONFIG_ACTION_PAGE_HEADER, type, number, address), rep, nullptr,
                        0) != 1)
        return 0;
    // The status is compared without the mask, so a bit outside it fails the request too.
    if (rep.header.IOCStatus != 0)
        return 0;
    // The caller may pass null to learn only whether the page exists. On failure `*repOut` is left
    // as it was.
    if (repOut)
        *repOut = rep;
    return 1;
}

int getConfigPageAction(MPT_PORT& port, int action, int type, int number, u32 address, void* page, int pageSize)
{
    ConfigReply_t hdr;
    if (getConfigPageHeader(port, type, number, address, &hdr) != 1)
        return 0;
    if (action == -1) {
        // The upper four bits of PageType are the attribute. A PageType of 0x31 gives 3 and reads
        // from NVRAM; 0x01 gives 0 and reads the current values.
        int attribute = hdr.Header.PageType >> 4;
        action = attribute == 2 || attribute == 3 ? MPI_CONFIG_ACTION_PAGE_READ_NVRAM
                                                  : MPI_CONFIG_ACTION_PAGE_READ_CURRENT;
        // Ports below version 0x0101 get the current values instead. This applies only to an
        // action chosen here; one the caller names is sent as it is.
        if (action == MPI_CONFIG_ACTION_PAGE_READ_NVRAM && port.mptVersion < 0x0101)
            action = MPI_CONFIG_ACTION_PAGE_READ_CURRENT;
    }
    // The header reply's fields must go in after config_request has filled the request, since they
    // replace its bare type and number with the header the firmware gave, page length included.
    Config_t c = config_request(action, type, number, address);
    c.ExtPageType = hdr.ExtPageType;
    c.ExtPageLength = hdr.ExtPageLength;
    c.Header = hdr.Header;
    ConfigReply_t rep;
    if (config_exchange(port, c, rep, page, pageSize) != 1)
        return 0;
    // When the NVRAM copy is reported as invalid, the current values are read instead, once. This
    // also holds when the caller asked for NVRAM by name.
    if (rep.header.IOCStatus == MPI_IOCSTATUS_CONFIG_INVALID_DATA && c.Action == MPI_CONFIG_ACTION_PAGE_READ_NVRAM) {
        c.Action = MPI_CONFIG_ACTION_PAGE_READ_CURRENT;
        if (config_exchange(port, c, rep, page, pageSize) != 1)
            return 0;
    }
    if (rep.header.IOCStatus != 0)
        return 0;
    return check_read(hdr, rep, type > 15, static_cast<const u8*>(page), pageSize);
}

int getConfigPage(MPT_PORT& port, int type, int number, u32 address, void* page, int pageSize)
{
    return getConfigPageAction(port, -1, type, number, address, page, pageSize);
}

int getProperty(MPT_PORT& port, const std::string& name, void* buf, int bufLen)
{
    if (!port.fileHandle)
        return 0;
    SYM_GET_PROPERTY p;
    // The name is passed with its length, which does not count the terminating null.
    p.PtrName = address_of(name.data());
    p.PtrBuffer = address_of(buf);
    p.NameLen = u32(name.size());
    p.BufferLen = size_of(bufLen);
    auto record = mpi::encode(p);
    if (port.fileHandle->get_property(record) != 0)
        return 0;
    // The length comes back in the same record. It is capped at the largest int, so that a huge
    // value cannot turn negative; a property of length 0 looks the same as a failure.
    return int(std::min<u32>(mpi::decode<SYM_GET_PROPERTY>(record).PropertyLen, 0x7FFFFFFF));
}

// The value in `*data` goes into the record even for a read, so it must be set before the call.
int doReadRegister(MPT_PORT& port, u32 offset, u32* data) { return doReadWriteRegister(port, offset, data, REG_IO_READ); }

int doReadWriteRegister(MPT_PORT& port, u32 offset, u32* data, u32 command)
{
    SYM_REG_ACCESS r{command, offset, *data};
    auto record = mpi::encode(r);
    // Without a handle the call is skipped and `*data` gets its own value back from the untouched
    // record. It is written back after a failed access as well, so only the result tells whether
    // it is good.
    int ok = port.fileHandle && port.fileHandle->register_access(record) == 0;
    *data = mpi::decode<SYM_REG_ACCESS>(record).RegData;
    return ok ? 1 : 0;
}

// Codes must match exactly, so callers mask the status first: 0x0045 finds "Data Underrun", 0x8045
// finds nothing. An unknown code gives an empty text, never null, which keeps it usable with %s.
// The texts are literals and are not to be freed.
const char* translateIocStatus(int ioc_status)
{
    static const struct {
        int code;
        const char* text;
    } texts[] = {
        {0x0000, "Success"}, {0x0001, "Invalid Function"}, {0x0002, "IOC Busy"}, {0x0003, "Invalid SGL"},
        {0x0004, "Internal Error"}, {0x0006, "Insufficient Resources"}, {0x0007, "Invalid Field"},
        {0x0008, "Invalid State"}, {0x0009, "Operational State Not Supported"}, {0x0020, "Invalid Action"},
        {0x0021, "Invalid Type"}, {0x0022, "Invalid Page"}, {0x0023, "Invalid Data"}, {0x0024, "No Defaults"},
        {0x0025, "Can't Commit"}, {0x0040, "Recovered Error"}, {0x0041, "Invalid Bus"},
        {0x0042, "Invalid Target"}, {0x0043, "Device Not There"}, {0x0044, "Data Overrun"},
        {0x0045, "Data Underrun"}, {0x0046, "I/O Data Error"}, {0x0047, "Protocol Error"},
        {0x0048, "Task Terminated"}, {0x0049, "Residual Mismatch"}, {0x004A, "Task Managment Failed"},
        {0x004B, "IOC Terminated"}, {0x004C, "Externally Terminated"}, {0x004D, "EEDP Guard Error"},
        {0x004E, "EEDP Reference Tag Error"}, {0x004F, "EEDP Application Tag Error"},
        {0x0060, "Target Priority I/O"}, {0x0061, "Invalid Port"}, {0x0062, "Invalid I/O Index"},
        {0x0063, "Target Aborted"}, {0x0064, "No Connection, Retryable"}, {0x0065, "No Connection"},
        {0x0066, "FC Aborted"}, {0x0067, "RX_ID Invalid"}, {0x0068, "D_ID Invalid"},
        {0x0069, "Node Logged Out"}, {0x006A, "Transfer Count Mismatch"}, {0x006B, "Status Data Not Sent"},
        {0x006C, "Exchange Canceled"}, {0x006D, "Data Offset Error"}, {0x006E, "Too Much Write Data"},
        {0x006F, "Target IU Too Short"}, {0x0080, "LAN Device Not Found"}, {0x0081, "LAN Device Failure"},
        {0x0082, "LAN Transmit Error"}, {0x0083, "LAN Transmit Aborted"}, {0x0084, "LAN Receive Error"},
        {0x0085, "LAN Receive Aborted"}, {0x0086, "LAN Partial Packet"}, {0x0087, "LAN Canceled"},
        {0x0090, "SMP Request Failed"}, {0x0091, "SMP Data Overrun"}, {0x0098, "Inband Aborted"},
        {0x0099, "Inband No Connection"}, {0x00A0, "Diagnostic Buffer Released"},
    };
    for (const auto& t : texts)
        if (t.code == ioc_status)
            return t.text;
    return "";
}

}  // namespace mpt
