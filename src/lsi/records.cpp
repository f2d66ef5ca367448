/*
 * Converts the adapter's request, reply and page records to and from the exact bytes exchanged
 * with the driver and firmware. Encoding starts from a zeroed array and puts each field at its
 * fixed offset, so bytes without a field go out as zero; decoding reads the same offsets and
 * ignores the rest. Both directions of a record must use the same offsets. The compile-time checks
 * tie the record sizes to their last fields, so a changed layout stops the build.
 */
#include "lsi/records.h"

namespace mpt {

// Record sizes, and the last field of each within its record.
static_assert(FactsRequest_t::size == 12 && 6 < FactsRequest_t::size);
// The last field read ends at byte 60, and the remaining 20 bytes of the reply are not
// interpreted.
static_assert(IOCFactsReply_t::size == 80 && 56 + 4 <= IOCFactsReply_t::size);
static_assert(PortFactsReply_t::size == 40 && 30 + 2 <= PortFactsReply_t::size);
// PageAddress ends exactly at byte 28, the length sent, so a field added behind it would not reach
// the adapter unless `sent` grows.
static_assert(Config_t::size == 40 && Config_t::sent == 28 && 24 + 4 <= Config_t::sent);
static_assert(ConfigReply_t::size == 24 && 20 + ConfigPageHeader_t::size <= ConfigReply_t::size);
static_assert(SCSIIORequest_t::size == 60 && SCSIIORequest_t::sent == 48 && 40 + 4 <= SCSIIORequest_t::sent);
static_assert(SCSIIOReply_t::size == 36 && 24 + 4 <= SCSIIOReply_t::size);
// The 36-byte reply is followed by 32 bytes of sense data.
static_assert(SCSI_REPLY::size == SCSIIOReply_t::size + SCSI_REPLY::sense_size && SCSI_REPLY::size == 68);
// The 20-byte command FIS fills the request up to the 48 bytes sent.
static_assert(SataPassthroughRequest_t::size == 60 && SataPassthroughRequest_t::sent == 48 &&
              28 + 20 <= SataPassthroughRequest_t::sent);
static_assert(SataPassthroughReply_t::size == 48 && 44 + 4 <= SataPassthroughReply_t::size);
static_assert(IOCPage0_t::size == 28 && 16 < IOCPage0_t::size);
static_assert(SasIOUnitPage0_t::size == 32 && 12 < SasIOUnitPage0_t::size);
static_assert(SasDevicePage0_t::size == 36 && 28 + 4 <= SasDevicePage0_t::size);
static_assert(FCDevicePage0_t::size == 36 && 20 + 4 <= FCDevicePage0_t::size);
// Equality leaves no room for tail padding. A compiler that aligns 64-bit members to 8 would round
// such a struct up to 56 bytes, so the image is built by offset.
static_assert(SYM_PASS_THRU::size == 52 && 48 + 4 == SYM_PASS_THRU::size);
static_assert(SYM_REG_ACCESS::size == 12 && 8 + 4 == SYM_REG_ACCESS::size);
static_assert(SYM_GET_PROPERTY::size == 28 && 24 + 4 == SYM_GET_PROPERTY::size);

FactsRequest_t::bytes FactsRequest_t::encode() const
{
    bytes b{};
    b[3] = Function;
    b[6] = PortNumber;
    return b;
}

// The braces fill members in declaration order, so Function must stay declared before PortNumber.
FactsRequest_t FactsRequest_t::decode(const bytes& b) { return {b[3], b[6]}; }

IOCFactsReply_t::bytes IOCFactsReply_t::encode() const
{
    bytes b{};
    put16(&b[0], MsgVersion);
    // MsgVersion is already in bytes 0 and 1, so the common header must leave those two alone.
    header.encode_into(b.data());
    b[6] = IOCNumber;
    b[21] = WhoInit;
    b[23] = Flags;
    // The old 16-bit firmware version and the 32-bit one at 56 are both carried; firmwareVersion
    // picks one by MsgVersion.
    put16(&b[28], Reserved_0101_FWVersion);
    put16(&b[30], ProductID);
    put16(&b[44], CurReplyFrameSize);
    // Limits of one byte each, so 255 is the largest value; getPortInfo replaces a zero.
    b[46] = MaxDevices;
    b[47] = MaxBuses;
    put32(&b[48], FWImageSize);
    put32(&b[52], IOCCapabilities);
    put32(&b[56], FWVersion);
    return b;
}

// Copies fields as they stand, with no check of function or status. A zeroed frame decodes to
// zeros, so the caller must know whether the command worked.
IOCFactsReply_t IOCFactsReply_t::decode(const bytes& b)
{
    IOCFactsReply_t r;
    r.MsgVersion = get16(&b[0]);
    r.header = MPIDefaultReply_t::decode(b.data());
    r.IOCNumber = b[6];
    r.WhoInit = b[21];
    r.Flags = b[23];
    r.Reserved_0101_FWVersion = get16(&b[28]);
    r.ProductID = get16(&b[30]);
    r.CurReplyFrameSize = get16(&b[44]);
    r.MaxDevices = b[46];
    r.MaxBuses = b[47];
    r.FWImageSize = get32(&b[48]);
    r.IOCCapabilities = get32(&b[52]);
    r.FWVersion = get32(&b[56]);
    return r;
}

PortFactsReply_t::bytes PortFactsReply_t::encode() const
{
    bytes b{};
    header.encode_into(b.data());
    b[6] = PortNumber;
    b[21] = PortType;
    // Two bytes here, unlike the one-byte MaxDevices of the IOC facts; takePortFacts uses the
    // smaller of the two.
    put16(&b[22], MaxDevices);
    put16(&b[24], PortSCSIID);
    put16(&b[26], ProtocolFlags);
    put16(&b[30], MaxPersistentIDs);
    return b;
}

PortFactsReply_t PortFactsReply_t::decode(const bytes& b)
{
    PortFactsReply_t r;
    r.header = MPIDefaultReply_t::decode(b.data());
    r.PortNumber = b[6];
    r.PortType = b[21];
    r.MaxDevices = get16(&b[22]);
    r.PortSCSIID = get16(&b[24]);
    r.ProtocolFlags = get16(&b[26]);
    r.MaxPersistentIDs = get16(&b[30]);
    return r;
}

Config_t::bytes Config_t::encode() const
{
    bytes b{};
    b[0] = Action;
    b[1] = AliasIndex;
    b[3] = Function;
    put16(&b[4], ExtPageLength);
    b[6] = ExtPageType;
    // The page header takes bytes 20 to 23, directly before the address.
    Header.encode_into(&b[20]);
    put32(&b[24], PageAddress);
    return b;
}

// Takes a bare pointer, so the caller must provide at least 28 readable bytes.
Config_t Config_t::decode(const u8* p)
{
    Config_t c;
    c.Action = p[0];
    c.AliasIndex = p[1];
    c.Function = p[3];
    c.ExtPageLength = get16(p + 4);
    c.ExtPageType = p[6];
    c.Header = ConfigPageHeader_t::decode(p + 20);
    c.PageAddress = get32(p + 24);
    return c;
}

ConfigReply_t::bytes ConfigReply_t::encode() const
{
    bytes b{};
    header.encode_into(b.data());
    // Bytes 0, 4 and 6 are written after the common header, so the record's own values stand
    // whatever the header puts there.
    b[0] = Action;
    put16(&b[4], ExtPageLength);
    b[6] = ExtPageType;
    Header.encode_into(&b[20]);
    return b;
}

ConfigReply_t ConfigReply_t::decode(const bytes& b)
{
    ConfigReply_t r;
    r.Action = b[0];
    r.header = MPIDefaultReply_t::decode(b.data());
    r.ExtPageLength = get16(&b[4]);
    r.ExtPageType = b[6];
    r.Header = ConfigPageHeader_t::decode(&b[20]);
    return r;
}

SCSIIORequest_t::bytes SCSIIORequest_t::encode() const
{
    bytes b{};
    b[0] = TargetID;
    b[1] = Bus;
    b[3] = Function;
    b[4] = CDBLength;
    b[5] = SenseBufferLength;
    b[6] = AliasIndex;
    // The LUN must end by byte 19, since Control starts at 20; in the same way the CDB has bytes
    // 24 to 39, before DataLength.
    std::memcpy(&b[12], LUN.data(), LUN.size());
    put32(&b[20], Control);
    std::memcpy(&b[24], CDB.data(), CDB.size());
    put32(&b[40], DataLength);
    return b;
}

// Reads up to byte 43 with no length check, so the caller must supply that much.
SCSIIORequest_t SCSIIORequest_t::decode(const u8* p)
{
    SCSIIORequest_t r;
    r.TargetID = p[0];
    r.Bus = p[1];
    r.Function = p[3];
    r.CDBLength = p[4];
    r.SenseBufferLength = p[5];
    r.AliasIndex = p[6];
    std::memcpy(r.LUN.data(), p + 12, r.LUN.size());
    r.Control = get32(p + 20);
    std::memcpy(r.CDB.data(), p + 24, r.CDB.size());
    r.DataLength = get32(p + 40);
    return r;
}

SCSI_REPLY::bytes SCSI_REPLY::encode() const
{
    bytes b{};
    reply.header.encode_into(b.data());
    // Target and bus go in after the header for the same reason as in ConfigReply_t::encode.
    b[0] = reply.TargetID;
    b[1] = reply.Bus;
    b[12] = reply.SCSIStatus;
    b[13] = reply.SCSIState;
    put32(&b[20], reply.TransferCount);
    put32(&b[24], reply.SenseCount);
    std::memcpy(&b[SCSIIOReply_t::size], sense.data(), sense.size());
    return b;
}

SCSI_REPLY SCSI_REPLY::decode(const bytes& b)
{
    SCSI_REPLY r;
    r.reply.header = MPIDefaultReply_t::decode(b.data());
    r.reply.TargetID = b[0];
    r.reply.Bus = b[1];
    r.reply.SCSIStatus = b[12];
    r.reply.SCSIState = b[13];
    r.reply.TransferCount = get32(&b[20]);
    r.reply.SenseCount = get32(&b[24]);
    // The whole sense area is copied whatever SenseCount says, so a reader must use the count or
    // the state to know what is valid.
    std::memcpy(r.sense.data(), &b[SCSIIOReply_t::size], r.sense.size());
    return r;
}

SataPassthroughRequest_t::bytes SataPassthroughRequest_t::encode() const
{
    bytes b{};
    b[0] = TargetID;
    b[1] = Bus;
    b[3] = Function;
    put16(&b[4], PassthroughFlags);
    b[6] = ConnectionRate;
    put32(&b[24], DataLength);
    std::memcpy(&b[28], CommandFIS.data(), CommandFIS.size());
    return b;
}

// Needs 48 readable bytes behind `p`, which is the length sent.
SataPassthroughRequest_t SataPassthroughRequest_t::decode(const u8* p)
{
    SataPassthroughRequest_t r;
    r.TargetID = p[0];
    r.Bus = p[1];
    r.Function = p[3];
    r.PassthroughFlags = get16(p + 4);
    r.ConnectionRate = p[6];
    r.DataLength = get32(p + 24);
    std::memcpy(r.CommandFIS.data(), p + 28, r.CommandFIS.size());
    return r;
}

SataPassthroughReply_t::bytes SataPassthroughReply_t::encode() const
{
    bytes b{};
    header.encode_into(b.data());
    put16(&b[4], PassthroughFlags);
    b[13] = SASStatus;
    // The status FIS must end by byte 39, as the control registers start at 40.
    std::memcpy(&b[20], StatusFIS.data(), StatusFIS.size());
    put32(&b[40], StatusControlRegisters);
    put32(&b[44], TransferCount);
    return b;
}

SataPassthroughReply_t SataPassthroughReply_t::decode(const bytes& b)
{
    SataPassthroughReply_t r;
    r.header = MPIDefaultReply_t::decode(b.data());
    r.PassthroughFlags = get16(&b[4]);
    r.SASStatus = b[13];
    std::memcpy(r.StatusFIS.data(), &b[20], r.StatusFIS.size());
    r.StatusControlRegisters = get32(&b[40]);
    r.TransferCount = get32(&b[44]);
    return r;
}

// Buffer addresses travel as 64-bit numbers whatever the pointer size of the program. The output
// pair comes last, behind the four 32-bit words, which puts PtrDataOut on a multiple of 8.
SYM_PASS_THRU::bytes SYM_PASS_THRU::encode() const
{
    bytes b{};
    put64(&b[0], PtrRequest);
    put64(&b[8], PtrReply);
    put64(&b[16], PtrData);
    put32(&b[24], RequestSize);
    put32(&b[28], ReplySize);
    put32(&b[32], DataSize);
    put32(&b[36], DataDirection);
    put64(&b[40], PtrDataOut);
    put32(&b[48], DataOutSize);
    return b;
}

SYM_PASS_THRU SYM_PASS_THRU::decode(const bytes& b)
{
    // The order must follow the member declarations, not just the offsets: swapping two fields of
    // equal width would still compile.
    return {get64(&b[0]), get64(&b[8]), get64(&b[16]), get32(&b[24]), get32(&b[28]),
            get32(&b[32]), get32(&b[36]), get64(&b[40]), get32(&b[48])};
}

SYM_REG_ACCESS::bytes SYM_REG_ACCESS::encode() const
{
    bytes b{};
    put32(&b[0], Command);
    put32(&b[4], RegOffset);
    put32(&b[8], RegData);
    return b;
}

// Same dependence on member order, here with three words of one width.
SYM_REG_ACCESS SYM_REG_ACCESS::decode(const bytes& b) { return {get32(&b[0]), get32(&b[4]), get32(&b[8])}; }

// PropertyLen ends the record at byte 28, with no padding behind it, as the size check above
// demands.
SYM_GET_PROPERTY::bytes SYM_GET_PROPERTY::encode() const
{
    bytes b{};
    put64(&b[0], PtrName);
    put64(&b[8], PtrBuffer);
    put32(&b[16], NameLen);
    put32(&b[20], BufferLen);
    put32(&b[24], PropertyLen);
    return b;
}

SYM_GET_PROPERTY SYM_GET_PROPERTY::decode(const bytes& b)
{
    return {get64(&b[0]), get64(&b[8]), get32(&b[16]), get32(&b[20]), get32(&b[24])};
}

}  // namespace mpt
