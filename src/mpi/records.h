// The adapter message records (the message-passing interface of the
// Fusion-MPT adapters) and the adapter driver's request records, as the
// adapter layer sends and reads them and the host layer's adapter emulation
// answers them. Each record's table (record.h) names the fields this program
// or the emulation uses; every other byte is reserved and goes out as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "mpi/record.h"

namespace mpi {

// Functions.
constexpr u8 MPI_FUNCTION_SCSI_IO_REQUEST = 0x00;
// The function code goes into byte 3 of a request, the same place in every request record here, so
// a receiver can decode MPIRequestHeader_t first and choose the full record from it.
constexpr u8 MPI_FUNCTION_IOC_FACTS = 0x03;
constexpr u8 MPI_FUNCTION_CONFIG = 0x04;
constexpr u8 MPI_FUNCTION_PORT_FACTS = 0x05;
constexpr u8 MPI_FUNCTION_SATA_PASSTHROUGH = 0x1C;

// Configuration actions and page types.
constexpr u8 MPI_CONFIG_ACTION_PAGE_HEADER = 0;
constexpr u8 MPI_CONFIG_ACTION_PAGE_READ_CURRENT = 1;
constexpr u8 MPI_CONFIG_ACTION_PAGE_READ_NVRAM = 6;
// Fills all four type bits of PageType. The real type then stands in ExtPageType, whose values
// below, 0x10 and 0x12, would not fit in those four bits.
constexpr u8 MPI_CONFIG_PAGETYPE_EXTENDED = 0x0F;
constexpr u8 MPI_CONFIG_PAGETYPE_IOC = 0x01;
constexpr u8 MPI_CONFIG_PAGETYPE_FC_DEVICE = 0x06;
constexpr u8 MPI_CONFIG_EXTPAGETYPE_SAS_IO_UNIT = 0x10;
constexpr u8 MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE = 0x12;

// A single bit, 25, to be combined with other Control bits by OR. Stored little-endian at offset
// 20 of SCSIIORequest_t, it shows up as 0x02 in byte 23.
constexpr u32 MPI_SCSIIO_CONTROL_READ = 0x02000000;
// One bit of DeviceInfo, so it is tested with AND; comparing the whole word would fail as soon as
// another bit is set.
constexpr u32 MPI_SAS_DEVICE_INFO_SATA_DEVICE = 0x80;

// Driver request codes.
constexpr unsigned long SYM_GET_PROPERTY_CODE = 0x4805;
constexpr unsigned long SYM_PASS_THRU_CODE = 0x4806;
constexpr unsigned long SYM_REG_ACCESS_CODE = 0x4807;

constexpr u32 REG_IO_READ = 3;

// SYM_PASS_THRU DataDirection.
constexpr u32 SYM_DATA_NONE = 0, SYM_DATA_IN = 1, SYM_DATA_OUT = 2, SYM_DATA_BOTH = 3;

// IOCStatus: bits 0-14 the status, bit 15 log information present.
constexpr u16 MPI_IOCSTATUS_MASK = 0x7FFF;
// Compare these codes only after applying MPI_IOCSTATUS_MASK. A reply with 0x8045 has log
// information present, and 0x8045 & 0x7FFF gives 0x0045, the data underrun; unmasked it would
// match none of them.
constexpr u16 MPI_IOCSTATUS_BUSY = 0x0002;
constexpr u16 MPI_IOCSTATUS_INVALID_FIELD = 0x0007;
constexpr u16 MPI_IOCSTATUS_CONFIG_INVALID_ACTION = 0x0020;
constexpr u16 MPI_IOCSTATUS_CONFIG_INVALID_PAGE = 0x0022;
constexpr u16 MPI_IOCSTATUS_CONFIG_INVALID_DATA = 0x0023;
constexpr u16 MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE = 0x0043;
constexpr u16 MPI_IOCSTATUS_SCSI_DATA_UNDERRUN = 0x0045;
constexpr u16 MPI_IOCSTATUS_SCSI_RESIDUAL_MISMATCH = 0x0049;
constexpr u16 MPI_IOCSTATUS_SCSI_IOC_TERMINATED = 0x004B;

// The field every request holds.
struct MPIRequestHeader_t {
    // Just long enough to reach Function, at offset 3 with width 1, so four bytes of any request
    // are enough to decode this.
    static constexpr std::size_t size = 4;
    u8 Function = 0;
    static constexpr auto fields() { return std::tuple{field("Function", 3, 1, &MPIRequestHeader_t::Function)}; }
    // Compares the named members, not the bytes they came from: two buffers that differ only in
    // reserved bytes decode to equal records. The same holds for the other records below.
    friend bool operator==(const MPIRequestHeader_t&, const MPIRequestHeader_t&) = default;
};

// The fields every reply holds (the first 20 bytes of each).
struct MPIDefaultReply_t {
    // Names only bytes 2, 3 and 14 to 19. The bytes between are left free on purpose of the
    // layout: the individual replies put their own fields there, over the top of this header.
    static constexpr std::size_t size = 20;
    // The byte length divided by four: 5 for these 20 bytes, 9 for the 36 bytes of SCSIIOReply_t.
    u8 MsgLength = 0;  // in 32-bit words
    u8 Function = 0;
    u16 IOCStatus = 0;  // bits 0-14 the status, bit 15 log information present
    u32 IOCLogInfo = 0;
    static constexpr auto fields()
    {
        using R = MPIDefaultReply_t;
        // Offsets count from the start of the reply, and the status is little-endian: 0x8045 lies
        // as 45 in byte 14 and 80 in byte 15.
        return std::tuple{field("MsgLength", 2, 1, &R::MsgLength), field("Function", 3, 1, &R::Function),
                          field("IOCStatus", 14, 2, &R::IOCStatus), field("IOCLogInfo", 16, 4, &R::IOCLogInfo)};
    }
    friend bool operator==(const MPIDefaultReply_t&, const MPIDefaultReply_t&) = default;
};

// IOC Facts and Port Facts requests.
struct FactsRequest_t {
    // The last named field ends after byte 6; encode still gives all 12 bytes, with the remaining
    // ones 0.
    static constexpr std::size_t size = 12;
    u8 Function = 0;
    u8 PortNumber = 0;
    static constexpr auto fields()
    {
        using R = FactsRequest_t;
        return std::tuple{field("Function", 3, 1, &R::Function), field("PortNumber", 6, 1, &R::PortNumber)};
    }
    friend bool operator==(const FactsRequest_t&, const FactsRequest_t&) = default;
};
using IOCFacts_t = FactsRequest_t;
using PortFacts_t = FactsRequest_t;

struct IOCFactsReply_t {
    // The last named field ends at byte 60, so decode accepts a reply cut to 60 bytes and throws
    // std::out_of_range at 59. The record itself still counts 80.
    static constexpr std::size_t size = 80;
    u16 MsgVersion = 0;
    // This header spans bytes 0 to 19, and MsgVersion (0 and 1) and IOCNumber (6) lie inside that
    // span. It passes well_formed because the check compares the innermost fields, and the header
    // names none of those three bytes.
    MPIDefaultReply_t header;
    u8 IOCNumber = 0;
    u8 WhoInit = 0;
    u8 Flags = 0;
    // A separate 16-bit field at offset 28, not a part of the 32-bit FWVersion at offset 56.
    u16 Reserved_0101_FWVersion = 0;
    u16 ProductID = 0;
    u16 CurReplyFrameSize = 0;
    u8 MaxDevices = 0;
    u8 MaxBuses = 0;
    u32 FWImageSize = 0;
    u32 IOCCapabilities = 0;
    u32 FWVersion = 0;
    static constexpr auto fields()
    {
        using R = IOCFactsReply_t;
        // MsgVersion is written before the header that covers its bytes and still survives,
        // because encode_into leaves bytes alone that no field names. Naming bytes 0 or 1 in
        // MPIDefaultReply_t would make this table fail to compile.
        return std::tuple{field("MsgVersion", 0, 2, &R::MsgVersion),
                          field("header", 0, 20, &R::header),
                          field("IOCNumber", 6, 1, &R::IOCNumber),
                          field("WhoInit", 21, 1, &R::WhoInit),
                          field("Flags", 23, 1, &R::Flags),
                          field("Reserved_0101_FWVersion", 28, 2, &R::Reserved_0101_FWVersion),
                          field("ProductID", 30, 2, &R::ProductID),
                          field("CurReplyFrameSize", 44, 2, &R::CurReplyFrameSize),
                          field("MaxDevices", 46, 1, &R::MaxDevices),
                          field("MaxBuses", 47, 1, &R::MaxBuses),
                          field("FWImageSize", 48, 4, &R::FWImageSize),
                          field("IOCCapabilities", 52, 4, &R::IOCCapabilities),
                          field("FWVersion", 56, 4, &R::FWVersion)};
    }
    friend bool operator==(const IOCFactsReply_t&, const IOCFactsReply_t&) = default;
};

struct PortFactsReply_t {
    static constexpr std::size_t size = 40;
    MPIDefaultReply_t header;
    u8 PortNumber = 0;
    u8 PortType = 0;
    // Two bytes wide at offset 22, unlike the one-byte field of the same name in IOCFactsReply_t;
    // the field helper rejects a width that does not fit the member.
    u16 MaxDevices = 0;
    u16 PortSCSIID = 0;
    u16 ProtocolFlags = 0;
    u16 MaxPersistentIDs = 0;
    static constexpr auto fields()
    {
        using R = PortFactsReply_t;
        // PortNumber sits at byte 6, as in the request, in a gap of the nested header. From byte
        // 20 on the fields belong to this reply alone.
        return std::tuple{field("header", 0, 20, &R::header),
                          field("PortNumber", 6, 1, &R::PortNumber),
                          field("PortType", 21, 1, &R::PortType),
                          field("MaxDevices", 22, 2, &R::MaxDevices),
                          field("PortSCSIID", 24, 2, &R::PortSCSIID),
                          field("ProtocolFlags", 26, 2, &R::ProtocolFlags),
                          field("MaxPersistentIDs", 30, 2, &R::MaxPersistentIDs)};
    }
    friend bool operator==(const PortFactsReply_t&, const PortFactsReply_t&) = default;
};

// A configuration page header; PageType bits 0-3 the type (0x0F extended),
// bits 4-7 the attribute (2 persistent, 3 read-only persistent).
struct ConfigPageHeader_t {
    static constexpr std::size_t size = 4;
    u8 PageVersion = 0;
    // One byte limits a page to 255 words, or 1020 bytes. The 28 bytes of IOCPage0_t make 7 words.
    u8 PageLength = 0;  // in 32-bit words
    u8 PageNumber = 0;
    // Mask with 0x0F before comparing with a page type: 0x2F is an extended page (0x0F) with
    // attribute 2.
    u8 PageType = 0;
    static constexpr auto fields()
    {
        using R = ConfigPageHeader_t;
        // The four fields fill the record without a gap, so nothing is lost between bytes and
        // members. Version 1, length 7, number 0 and type 1 give as_u32 the value 0x01000701, with
        // PageType in the top byte.
        return std::tuple{field("PageVersion", 0, 1, &R::PageVersion), field("PageLength", 1, 1, &R::PageLength),
                          field("PageNumber", 2, 1, &R::PageNumber), field("PageType", 3, 1, &R::PageType)};
    }
    // The four header bytes as one little-endian number.
    u32 as_u32() const { return u32(bytes::load_le32(encode(*this), 0)); }
    friend bool operator==(const ConfigPageHeader_t&, const ConfigPageHeader_t&) = default;
};

// The header of an extended configuration page.
struct ConfigExtendedPageHeader_t {
    // Version, number and type keep the offsets they have in ConfigPageHeader_t, so the first four
    // bytes can be decoded as that header to find out which kind it is. Byte 1, the short length
    // there, has no name here and goes out as 0.
    static constexpr std::size_t size = 8;
    u8 PageVersion = 0;
    u8 PageNumber = 0;
    u8 PageType = 0;        // 0x0F | attribute
    // Sixteen bits allow 65535 words, or 262140 bytes. The 36 bytes of SasDevicePage0_t make 9
    // words.
    u16 ExtPageLength = 0;  // in 32-bit words
    u8 ExtPageType = 0;
    static constexpr auto fields()
    {
        using R = ConfigExtendedPageHeader_t;
        return std::tuple{field("PageVersion", 0, 1, &R::PageVersion), field("PageNumber", 2, 1, &R::PageNumber),
                          field("PageType", 3, 1, &R::PageType), field("ExtPageLength", 4, 2, &R::ExtPageLength),
                          field("ExtPageType", 6, 1, &R::ExtPageType)};
    }
    friend bool operator==(const ConfigExtendedPageHeader_t&, const ConfigExtendedPageHeader_t&) = default;
};

// Config_t: of its 40 bytes the first 28 are sent (the page buffer's
// scatter/gather element is not).
struct Config_t {
    static constexpr std::size_t size = 40;
    // Bounds the table: well_formed rejects a field that ends beyond byte 28, and PageAddress ends
    // exactly there. It does not shorten encode, which still returns 40 bytes, so the sender has
    // to pass on only the first 28.
    static constexpr std::size_t sent = 28;
    u8 Action = 0;
    u8 AliasIndex = 0;
    u8 Function = 0;
    u16 ExtPageLength = 0;
    u8 ExtPageType = 0;
    ConfigPageHeader_t Header;
    u32 PageAddress = 0;
    static constexpr auto fields()
    {
        using R = Config_t;
        // ExtPageLength, ExtPageType and Header lie at the same offsets as in ConfigReply_t, so
        // what a header request returns can be carried over member by member into the following
        // read.
        return std::tuple{field("Action", 0, 1, &R::Action),
                          field("AliasIndex", 1, 1, &R::AliasIndex),
                          field("Function", 3, 1, &R::Function),
                          field("ExtPageLength", 4, 2, &R::ExtPageLength),
                          field("ExtPageType", 6, 1, &R::ExtPageType),
                          field("Header", 20, 4, &R::Header),
                          field("PageAddress", 24, 4, &R::PageAddress)};
    }
    friend bool operator==(const Config_t&, const Config_t&) = default;
};

struct ConfigReply_t {
    static constexpr std::size_t size = 24;
    u8 Action = 0;
    // The general reply fields, with Action, ExtPageLength and ExtPageType lying in the gaps of
    // its first 20 bytes. It is not the page header, which is the member Header with a capital
    // letter.
    MPIDefaultReply_t header;
    u16 ExtPageLength = 0;
    u8 ExtPageType = 0;
    ConfigPageHeader_t Header;
    static constexpr auto fields()
    {
        using R = ConfigReply_t;
        // The page header follows the 20 general bytes directly and ends the record at 24, so
        // decoding needs the whole reply.
        return std::tuple{field("Action", 0, 1, &R::Action), field("header", 0, 20, &R::header),
                          field("ExtPageLength", 4, 2, &R::ExtPageLength),
                          field("ExtPageType", 6, 1, &R::ExtPageType), field("Header", 20, 4, &R::Header)};
    }
    friend bool operator==(const ConfigReply_t&, const ConfigReply_t&) = default;
};

// SCSIIORequest_t: of its 60 bytes the first 48 are sent.
struct SCSIIORequest_t {
    static constexpr std::size_t size = 60;
    // DataLength ends at byte 44, so bytes 44 to 47 are sent as 0. The last 12 bytes of the record
    // are outside the sent part, and no field may be placed there.
    static constexpr std::size_t sent = 48;
    u8 TargetID = 0;
    u8 Bus = 0;
    u8 Function = 0;
    u8 CDBLength = 0;
    u8 SenseBufferLength = 0;
    u8 AliasIndex = 0;
    // An array of bytes is copied in order; only the number fields are turned into little-endian.
    std::array<u8, 8> LUN{};
    u32 Control = 0;  // MPI_SCSIIO_CONTROL_READ for data in, OR the task attribute
    // All 16 bytes travel whatever CDBLength says. The initialiser makes the tail of a shorter
    // command 0.
    std::array<u8, 16> CDB{};
    u32 DataLength = 0;
    static constexpr auto fields()
    {
        using R = SCSIIORequest_t;
        return std::tuple{field("TargetID", 0, 1, &R::TargetID),
                          field("Bus", 1, 1, &R::Bus),
                          field("Function", 3, 1, &R::Function),
                          field("CDBLength", 4, 1, &R::CDBLength),
                          field("SenseBufferLength", 5, 1, &R::SenseBufferLength),
                          field("AliasIndex", 6, 1, &R::AliasIndex),
                          field("LUN", 12, 8, &R::LUN),
                          field("Control", 20, 4, &R::Control),
                          field("CDB", 24, 16, &R::CDB),
                          field("DataLength", 40, 4, &R::DataLength)};
    }
    friend bool operator==(const SCSIIORequest_t&, const SCSIIORequest_t&) = default;
};

// TargetID and Bus (0 and 1) and the two SCSI bytes (12 and 13) fill gaps of the nested header,
// just ahead of its IOCStatus at 14. The counts start where the header ends.
struct SCSIIOReply_t {
    static constexpr std::size_t size = 36;
    u8 TargetID = 0;
    u8 Bus = 0;
    MPIDefaultReply_t header;
    u8 SCSIStatus = 0;
    u8 SCSIState = 0;
    u32 TransferCount = 0;
    u32 SenseCount = 0;
    static constexpr auto fields()
    {
        using R = SCSIIOReply_t;
        return std::tuple{field("TargetID", 0, 1, &R::TargetID),
                          field("Bus", 1, 1, &R::Bus),
                          field("header", 0, 20, &R::header),
                          field("SCSIStatus", 12, 1, &R::SCSIStatus),
                          field("SCSIState", 13, 1, &R::SCSIState),
                          field("TransferCount", 20, 4, &R::TransferCount),
                          field("SenseCount", 24, 4, &R::SenseCount)};
    }
    friend bool operator==(const SCSIIOReply_t&, const SCSIIOReply_t&) = default;
};

// The reply buffer of a SCSI IO request: the reply, then 32 sense bytes.
struct SCSI_REPLY {
    // 36 bytes of reply plus 32 of sense data. Decoding needs all 68 bytes, even when SenseCount
    // in the reply is 0.
    static constexpr std::size_t size = 68;
    // Changing this alone does not compile, since the table below states the width 32 again; size
    // has to grow with it as well.
    static constexpr std::size_t sense_size = 32;
    SCSIIOReply_t reply;
    std::array<u8, sense_size> sense{};
    static constexpr auto fields()
    {
        using R = SCSI_REPLY;
        return std::tuple{field("reply", 0, 36, &R::reply), field("sense", 36, 32, &R::sense)};
    }
    friend bool operator==(const SCSI_REPLY&, const SCSI_REPLY&) = default;
};

// SataPassthroughRequest_t: of its 60 bytes the first 48 are sent.
struct SataPassthroughRequest_t {
    static constexpr std::size_t size = 60;
    // CommandFIS starts at 28 and takes 20 bytes, so it ends exactly at this limit and leaves no
    // room for a further field.
    static constexpr std::size_t sent = 48;
    u8 TargetID = 0;
    u8 Bus = 0;
    u8 Function = 0;
    u16 PassthroughFlags = 0;
    u8 ConnectionRate = 0;
    u32 DataLength = 0;
    std::array<u8, 20> CommandFIS{};
    static constexpr auto fields()
    {
        using R = SataPassthroughRequest_t;
        return std::tuple{field("TargetID", 0, 1, &R::TargetID),
                          field("Bus", 1, 1, &R::Bus),
                          field("Function", 3, 1, &R::Function),
                          field("PassthroughFlags", 4, 2, &R::PassthroughFlags),
                          field("ConnectionRate", 6, 1, &R::ConnectionRate),
                          field("DataLength", 24, 4, &R::DataLength),
                          field("CommandFIS", 28, 20, &R::CommandFIS)};
    }
    friend bool operator==(const SataPassthroughRequest_t&, const SataPassthroughRequest_t&) = default;
};

// TransferCount lies at byte 44 here and at byte 20 in SCSIIOReply_t, where this record has its
// StatusFIS. A reply must therefore be decoded as the record that matches its request.
struct SataPassthroughReply_t {
    static constexpr std::size_t size = 48;
    MPIDefaultReply_t header;
    u16 PassthroughFlags = 0;
    u8 SASStatus = 0;
    std::array<u8, 20> StatusFIS{};
    u32 StatusControlRegisters = 0;
    u32 TransferCount = 0;
    static constexpr auto fields()
    {
        using R = SataPassthroughReply_t;
        return std::tuple{field("header", 0, 20, &R::header),
                          field("PassthroughFlags", 4, 2, &R::PassthroughFlags),
                          field("SASStatus", 13, 1, &R::SASStatus),
                          field("StatusFIS", 20, 20, &R::StatusFIS),
                          field("StatusControlRegisters", 40, 4, &R::StatusControlRegisters),
                          field("TransferCount", 44, 4, &R::TransferCount)};
    }
    friend bool operator==(const SataPassthroughReply_t&, const SataPassthroughReply_t&) = default;
};

// Configuration pages, each with its header.
struct IOCPage0_t {
    // Bytes 4 to 11 have no name and are ignored on reading. RevisionID is the last named byte, so
    // 17 bytes are enough to decode the page.
    static constexpr std::size_t size = 28;
    ConfigPageHeader_t Header;
    u16 VendorID = 0;
    u16 DeviceID = 0;
    u8 RevisionID = 0;
    static constexpr auto fields()
    {
        using R = IOCPage0_t;
        return std::tuple{field("Header", 0, 4, &R::Header), field("VendorID", 12, 2, &R::VendorID),
                          field("DeviceID", 14, 2, &R::DeviceID), field("RevisionID", 16, 1, &R::RevisionID)};
    }
    friend bool operator==(const IOCPage0_t&, const IOCPage0_t&) = default;
};

struct FCDevicePage0_t {
    static constexpr std::size_t size = 36;
    ConfigPageHeader_t Header;
    // The low half of a 64-bit number, stored first. Widen the high half before shifting when
    // joining them: high 0x01234567 and low 0x89ABCDEF give 0x0123456789ABCDEF.
    u32 WWPNLow = 0;
    u32 WWPNHigh = 0;
    u32 PortIdentifier = 0;
    static constexpr auto fields()
    {
        using R = FCDevicePage0_t;
        return std::tuple{field("Header", 0, 4, &R::Header), field("WWPN.Low", 12, 4, &R::WWPNLow),
                          field("WWPN.High", 16, 4, &R::WWPNHigh),
                          field("PortIdentifier", 20, 4, &R::PortIdentifier)};
    }
    friend bool operator==(const FCDevicePage0_t&, const FCDevicePage0_t&) = default;
};

// An extended page, so its header takes 8 bytes and its length is counted in ExtPageLength: 32
// bytes are 8 words. Only NumPhys is read from the body, at byte 12.
struct SasIOUnitPage0_t {
    static constexpr std::size_t size = 32;
    ConfigExtendedPageHeader_t Header;
    u8 NumPhys = 0;
    static constexpr auto fields()
    {
        using R = SasIOUnitPage0_t;
        return std::tuple{field("Header", 0, 8, &R::Header), field("NumPhys", 12, 1, &R::NumPhys)};
    }
    friend bool operator==(const SasIOUnitPage0_t&, const SasIOUnitPage0_t&) = default;
};

struct SasDevicePage0_t {
    static constexpr std::size_t size = 36;
    ConfigExtendedPageHeader_t Header;
    u8 TargetID = 0;
    u8 Bus = 0;
    u32 DeviceInfo = 0;  // MPI_SAS_DEVICE_INFO_SATA_DEVICE for a SATA device
    static constexpr auto fields()
    {
        using R = SasDevicePage0_t;
        // TargetID comes before Bus here too, but at 26 and 27, far from their places at 0 and 1
        // in the requests; copy them by member, not by offset.
        return std::tuple{field("Header", 0, 8, &R::Header), field("TargetID", 26, 1, &R::TargetID),
                          field("Bus", 27, 1, &R::Bus), field("DeviceInfo", 28, 4, &R::DeviceInfo)};
    }
    friend bool operator==(const SasDevicePage0_t&, const SasDevicePage0_t&) = default;
};

// The driver's pass-through request (4-byte packing); the pointers carry
// whole 64-bit addresses.
struct SYM_PASS_THRU {
    // The sum of the field widths, with no padding at the end. Where u64 is aligned to 8 bytes,
    // sizeof of this struct is 56, so the driver's record has to be made with encode and measured
    // with this constant.
    static constexpr std::size_t size = 52;
    // A plain number to this record: it neither owns nor keeps alive the buffer behind it, which
    // must exist until the request has been answered.
    u64 PtrRequest = 0;
    u64 PtrReply = 0;
    u64 PtrData = 0;
    u32 RequestSize = 0;
    u32 ReplySize = 0;
    u32 DataSize = 0;
    u32 DataDirection = 0;
    u64 PtrDataOut = 0;
    u32 DataOutSize = 0;
    static constexpr auto fields()
    {
        using R = SYM_PASS_THRU;
        // Each field begins where the one before ends, from 0 to 52, so a wider field moves all
        // those after it.
        return std::tuple{field("PtrRequest", 0, 8, &R::PtrRequest),
                          field("PtrReply", 8, 8, &R::PtrReply),
                          field("PtrData", 16, 8, &R::PtrData),
                          field("RequestSize", 24, 4, &R::RequestSize),
                          field("ReplySize", 28, 4, &R::ReplySize),
                          field("DataSize", 32, 4, &R::DataSize),
                          field("DataDirection", 36, 4, &R::DataDirection),
                          field("PtrDataOut", 40, 8, &R::PtrDataOut),
                          field("DataOutSize", 48, 4, &R::DataOutSize)};
    }
    friend bool operator==(const SYM_PASS_THRU&, const SYM_PASS_THRU&) = default;
};

struct SYM_REG_ACCESS {
    // Three 4-byte numbers without a gap, so every byte of the record has a name.
    static constexpr std::size_t size = 12;
    u32 Command = 0;
    u32 RegOffset = 0;
    u32 RegData = 0;
    static constexpr auto fields()
    {
        using R = SYM_REG_ACCESS;
        return std::tuple{field("Command", 0, 4, &R::Command), field("RegOffset", 4, 4, &R::RegOffset),
                          field("RegData", 8, 4, &R::RegData)};
    }
    friend bool operator==(const SYM_REG_ACCESS&, const SYM_REG_ACCESS&) = default;
};

struct SYM_GET_PROPERTY {
    // Two addresses and three 4-byte numbers, 16 + 12 bytes. As with SYM_PASS_THRU, sizeof can be
    // larger through padding, 32 with 8-byte alignment, and is not the length of the record.
    static constexpr std::size_t size = 28;
    u64 PtrName = 0;
    u64 PtrBuffer = 0;
    u32 NameLen = 0;
    u32 BufferLen = 0;
    u32 PropertyLen = 0;
    static constexpr auto fields()
    {
        using R = SYM_GET_PROPERTY;
        return std::tuple{field("PtrName", 0, 8, &R::PtrName), field("PtrBuffer", 8, 8, &R::PtrBuffer),
                          field("NameLen", 16, 4, &R::NameLen), field("BufferLen", 20, 4, &R::BufferLen),
                          field("PropertyLen", 24, 4, &R::PropertyLen)};
    }
    friend bool operator==(const SYM_GET_PROPERTY&, const SYM_GET_PROPERTY&) = default;
};

// The address of a buffer as a driver record carries it, and back.
inline u64 address_of(const void* p) { return u64(reinterpret_cast<std::uintptr_t>(p)); }
// T cannot be deduced from the number, so the caller names it, as in pointer_from<u8>(address).
// Nothing checks the choice: the address must come from this same process and point to an object
// of that type.
template <class T>
T* pointer_from(u64 address)
{
    // Goes through uintptr_t because a pointer may be narrower than 64 bits; a value made by
    // address_of fits and comes back as the same pointer.
    return reinterpret_cast<T*>(std::uintptr_t(address));
}

}  // namespace mpi
