// Adapter message records and the adapter driver's request records, encoded
// and decoded with explicit little-endian access. Only the fields this program
// or the host layer's adapter emulation uses are named; every other byte is
// reserved and goes out as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mpt {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Bytes are combined one at a time, lowest first, so the result doesn't depend on the host's byte
// order or on the alignment of p. The bytes 34 12 give 0x1234.
inline u16 get16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
// The casts to u32 come before the shifts. Without them a top byte of 0x80 or more would be
// shifted as a signed int, and get64 would widen a negative value into its upper half.
inline u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline u64 get64(const u8* p) { return u64(get32(p)) | u64(get32(p + 4)) << 32; }
inline void put16(u8* p, u16 v) { p[0] = u8(v); p[1] = u8(v >> 8); }
// The low half goes first: 0x12345678 is stored as 78 56 34 12. put64 builds on this in the same
// way, so the put and get functions are exact inverses.
inline void put32(u8* p, u32 v) { put16(p, u16(v)); put16(p + 2, u16(v >> 16)); }
inline void put64(u8* p, u64 v) { put32(p, u32(v)); put32(p + 4, u32(v >> 32)); }

// MPI functions.
constexpr u8 MPI_FUNCTION_SCSI_IO_REQUEST = 0x00;
constexpr u8 MPI_FUNCTION_IOC_FACTS = 0x03;
constexpr u8 MPI_FUNCTION_CONFIG = 0x04;
constexpr u8 MPI_FUNCTION_PORT_FACTS = 0x05;
constexpr u8 MPI_FUNCTION_SATA_PASSTHROUGH = 0x1C;

// Configuration actions and page types.
constexpr u8 MPI_CONFIG_ACTION_PAGE_HEADER = 0;
constexpr u8 MPI_CONFIG_ACTION_PAGE_READ_CURRENT = 1;
constexpr u8 MPI_CONFIG_ACTION_PAGE_READ_NVRAM = 6;
// The extended page types below, 0x10 and 0x12, don't fit in the four type bits of PageType. An
// extended page therefore carries 0x0F there and its real type in ExtPageType.
constexpr u8 MPI_CONFIG_PAGETYPE_EXTENDED = 0x0F;
constexpr u8 MPI_CONFIG_PAGETYPE_IOC = 0x01;
constexpr u8 MPI_CONFIG_PAGETYPE_FC_DEVICE = 0x06;
constexpr u8 MPI_CONFIG_EXTPAGETYPE_SAS_IO_UNIT = 0x10;
constexpr u8 MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE = 0x12;

// Driver request codes.
constexpr unsigned long SYM_GET_PROPERTY_CODE = 0x4805;
constexpr unsigned long SYM_PASS_THRU_CODE = 0x4806;
constexpr unsigned long SYM_REG_ACCESS_CODE = 0x4807;

// The fields every reply starts with (MPIDefaultReply_t).
struct MPIDefaultReply_t {
    // Byte offsets within the reply. The last field ends at byte 19, so both functions below need
    // a buffer of at least 20 bytes; neither checks this.
    static constexpr std::size_t offMsgLength = 2, offFunction = 3, offIOCStatus = 14, offIOCLogInfo = 16;
    u8 MsgLength = 0;
    u8 Function = 0;
    u16 IOCStatus = 0;
    u32 IOCLogInfo = 0;
    static MPIDefaultReply_t decode(const u8* p)
    {
        return {p[offMsgLength], p[offFunction], get16(p + offIOCStatus), get32(p + offIOCLogInfo)};
    }
    // Writes 8 of the first 20 bytes and leaves bytes 0, 1 and 4 to 13 as they were. The caller
    // has to clear the buffer beforehand and put the reply's own fields in those gaps itself.
    void encode_into(u8* p) const
    {
        p[offMsgLength] = MsgLength;
        p[offFunction] = Function;
        put16(p + offIOCStatus, IOCStatus);
        put32(p + offIOCLogInfo, IOCLogInfo);
    }
};

// IOC Facts and Port Facts requests: 12 bytes, function and port number.
struct FactsRequest_t {
    static constexpr std::size_t size = 12;
    using bytes = std::array<u8, size>;
    u8 Function = 0;
    u8 PortNumber = 0;
    bytes encode() const;
    // The parameter is an array type, so a buffer of another length is rejected at compile time.
    // The decoders that take a plain pointer leave that check to the caller.
    static FactsRequest_t decode(const bytes& b);
};
using IOCFacts_t = FactsRequest_t;
using PortFacts_t = FactsRequest_t;

// Holds a selection of the 80 bytes as values. Decoding a reply and encoding it again is therefore
// not a byte-for-byte copy: whatever has no field here is lost.
struct IOCFactsReply_t {
    static constexpr std::size_t size = 80;
    using bytes = std::array<u8, size>;
    u16 MsgVersion = 0;
    MPIDefaultReply_t header;
    u8 IOCNumber = 0;
    u8 WhoInit = 0;
    u8 Flags = 0;
    u16 Reserved_0101_FWVersion = 0;
    u16 ProductID = 0;
    u16 CurReplyFrameSize = 0;
    u8 MaxDevices = 0;
    u8 MaxBuses = 0;
    u32 FWImageSize = 0;
    u32 IOCCapabilities = 0;
    u32 FWVersion = 0;
    bytes encode() const;
    static IOCFactsReply_t decode(const bytes& b);
};

struct PortFactsReply_t {
    static constexpr std::size_t size = 40;
    using bytes = std::array<u8, size>;
    // Kept as a member and not as a base, like in the other replies, so status and log information
    // are reached as header.IOCStatus and header.IOCLogInfo.
    MPIDefaultReply_t header;
    u8 PortNumber = 0;
    u8 PortType = 0;
    u16 MaxDevices = 0;
    u16 PortSCSIID = 0;
    u16 ProtocolFlags = 0;
    u16 MaxPersistentIDs = 0;
    bytes encode() const;
    static PortFactsReply_t decode(const bytes& b);
};

// A configuration page header; PageType bits 0-3 the type, 4-7 the attribute.
struct ConfigPageHeader_t {
    static constexpr std::size_t size = 4;
    u8 PageVersion = 0;
    u8 PageLength = 0;
    u8 PageNumber = 0;
    // Both halves share this byte: 0x21 is type 1 with attribute 2. Mask or shift before comparing
    // it with a page type constant.
    u8 PageType = 0;
    // Packs the four bytes in the order encode_into writes them, so the value equals get32 of the
    // encoded header. Version 1, length 7, number 0 and type 1 give 0x01000701.
    u32 as_u32() const { return u32(PageVersion) | u32(PageLength) << 8 | u32(PageNumber) << 16 | u32(PageType) << 24; }
    static ConfigPageHeader_t decode(const u8* p) { return {p[0], p[1], p[2], p[3]}; }
    void encode_into(u8* p) const { p[0] = PageVersion; p[1] = PageLength; p[2] = PageNumber; p[3] = PageType; }
    // Compares all four bytes, the attribute bits included, so two headers of the same page with
    // different attributes are unequal.
    friend bool operator==(const ConfigPageHeader_t&, const ConfigPageHeader_t&) = default;
};

// Config_t: 40 bytes, of which the first 28 are sent (no scatter/gather element).
struct Config_t {
    static constexpr std::size_t size = 40;
    static constexpr std::size_t sent = 28;
    using bytes = std::array<u8, size>;
    u8 Action = 0;
    u8 AliasIndex = 0;
    u8 Function = 0;
    // Extended pages give their length here in 16 bits, because Header.PageLength has only 8.
    u16 ExtPageLength = 0;
    u8 ExtPageType = 0;
    ConfigPageHeader_t Header;
    u32 PageAddress = 0;
    bytes encode() const;
    // A pointer is taken because the sender passes 28 bytes, not the 40 of the array type. Reading
    // up to `size` would run past such a buffer.
    static Config_t decode(const u8* p);  // reads `sent` bytes
};

struct ConfigReply_t {
    static constexpr std::size_t size = 24;
    using bytes = std::array<u8, size>;
    u8 Action = 0;
    MPIDefaultReply_t header;
    u16 ExtPageLength = 0;
    u8 ExtPageType = 0;
    // Spelled with a capital to stay apart from `header` above: that one is the common start of a
    // reply, this one describes the page.
    ConfigPageHeader_t Header;
    bytes encode() const;
    static ConfigReply_t decode(const bytes& b);
};

// SCSIIORequest_t: 60 bytes, 48 sent.
struct SCSIIORequest_t {
    static constexpr std::size_t size = 60;
    static constexpr std::size_t sent = 48;
    using bytes = std::array<u8, size>;
    u8 TargetID = 0;
    u8 Bus = 0;
    u8 Function = 0;
    u8 CDBLength = 0;
    u8 SenseBufferLength = 0;
    u8 AliasIndex = 0;
    std::array<u8, 8> LUN{};
    u32 Control = 0;
    std::array<u8, 16> CDB{};
    u32 DataLength = 0;
    bytes encode() const;
    static SCSIIORequest_t decode(const u8* p);  // reads `sent` bytes
};

constexpr u32 MPI_SCSIIO_CONTROL_READ = 0x02000000;

// Has no encoder or decoder of its own; it travels as the first 36 bytes of SCSI_REPLY, and 36 +
// 32 sense bytes make its 68.
struct SCSIIOReply_t {
    static constexpr std::size_t size = 36;
    u8 TargetID = 0;
    u8 Bus = 0;
    MPIDefaultReply_t header;
    u8 SCSIStatus = 0;
    u8 SCSIState = 0;
    u32 TransferCount = 0;
    u32 SenseCount = 0;
};

// The reply buffer of a SCSI IO request: the reply and 32 sense bytes.
struct SCSI_REPLY {
    static constexpr std::size_t size = 68;
    static constexpr std::size_t sense_size = 32;
    using bytes = std::array<u8, size>;
    SCSIIOReply_t reply;
    std::array<u8, sense_size> sense{};
    bytes encode() const;
    static SCSI_REPLY decode(const bytes& b);
};

// SataPassthroughRequest_t: 60 bytes, 48 sent.
struct SataPassthroughRequest_t {
    static constexpr std::size_t size = 60;
    static constexpr std::size_t sent = 48;
    using bytes = std::array<u8, size>;
    u8 TargetID = 0;
    u8 Bus = 0;
    u8 Function = 0;
    u16 PassthroughFlags = 0;
    u8 ConnectionRate = 0;
    u32 DataLength = 0;
    std::array<u8, 20> CommandFIS{};
    bytes encode() const;
    static SataPassthroughRequest_t decode(const u8* p);  // reads `sent` bytes
};

struct SataPassthroughReply_t {
    static constexpr std::size_t size = 48;
    using bytes = std::array<u8, size>;
    MPIDefaultReply_t header;
    u16 PassthroughFlags = 0;
    u8 SASStatus = 0;
    std::array<u8, 20> StatusFIS{};
    u32 StatusControlRegisters = 0;
    u32 TransferCount = 0;
    bytes encode() const;
    static SataPassthroughReply_t decode(const bytes& b);
};

// Configuration pages (the page header is the first 4 bytes, or 8 extended).
struct IOCPage0_t {
    static constexpr std::size_t size = 28;
    u16 VendorID = 0;
    u16 DeviceID = 0;
    u8 RevisionID = 0;
    // Offsets count from the start of the page with its header, so pass the whole page buffer and
    // not the part behind the header. At least 17 bytes must be readable.
    static IOCPage0_t decode(const u8* p) { return {get16(p + 12), get16(p + 14), p[16]}; }
};

struct FCDevicePage0_t {
    static constexpr std::size_t size = 36;
    u32 WWPNLow = 0;
    u32 WWPNHigh = 0;
    u32 PortIdentifier = 0;
    // The low word comes first, so the two WWPN words together are the same 64 bits that get64(p +
    // 12) would give.
    static FCDevicePage0_t decode(const u8* p) { return {get32(p + 12), get32(p + 16), get32(p + 20)}; }
};

struct SasIOUnitPage0_t {
    static constexpr std::size_t size = 32;
    u8 NumPhys = 0;
    static SasIOUnitPage0_t decode(const u8* p) { return {p[12]}; }
};

// A single bit of DeviceInfo: test it with &, since other bits may be set beside it.
constexpr u32 MPI_SAS_DEVICE_INFO_SATA_DEVICE = 0x80;

struct SasDevicePage0_t {
    static constexpr std::size_t size = 36;
    u8 TargetID = 0;
    u8 Bus = 0;
    u32 DeviceInfo = 0;
    static SasDevicePage0_t decode(const u8* p) { return {p[26], p[27], get32(p + 28)}; }
};

// Driver request SYM_PASS_THRU: 52 bytes, pointers as whole 64-bit addresses.
struct SYM_PASS_THRU {
    // The fields add up to 24 + 16 + 8 + 4 = 52 bytes. Where u64 is aligned to 8, the struct
    // itself is padded to 56, so it can't be handed over as raw memory and has to go through
    // encode.
    static constexpr std::size_t size = 52;
    using bytes = std::array<u8, size>;
    u64 PtrRequest = 0;
    u64 PtrReply = 0;
    u64 PtrData = 0;
    u32 RequestSize = 0;
    u32 ReplySize = 0;
    u32 DataSize = 0;
    u32 DataDirection = 0;
    u64 PtrDataOut = 0;
    u32 DataOutSize = 0;
    bytes encode() const;
    static SYM_PASS_THRU decode(const bytes& b);
};

struct SYM_REG_ACCESS {
    static constexpr std::size_t size = 12;
    using bytes = std::array<u8, size>;
    u32 Command = 0;
    u32 RegOffset = 0;
    u32 RegData = 0;
    bytes encode() const;
    static SYM_REG_ACCESS decode(const bytes& b);
};

constexpr u32 REG_IO_READ = 3;

struct SYM_GET_PROPERTY {
    // Two addresses and three lengths, 16 + 12 = 28 bytes; alignment can pad the struct to 32, so
    // only the encoded form has the right size.
    static constexpr std::size_t size = 28;
    using bytes = std::array<u8, size>;
    u64 PtrName = 0;
    u64 PtrBuffer = 0;
    u32 NameLen = 0;
    u32 BufferLen = 0;
    u32 PropertyLen = 0;
    bytes encode() const;
    static SYM_GET_PROPERTY decode(const bytes& b);
};

// The address of a buffer as a driver record carries it, and back.
inline u64 address_of(const void* p) { return u64(reinterpret_cast<std::uintptr_t>(p)); }
// Undoes address_of. T must be the type of the object really stored there, and the address has
// meaning only in the process that made it and while the buffer lives.
template <class T>
T* pointer_from(u64 address) { return reinterpret_cast<T*>(std::uintptr_t(address)); }

}  // namespace mpt
