// The adapter message records against golden bytes. Each expected frame
// below is written by hand from the record layouts of the adapter message
// page (offsets, widths, little-endian), with every field of the record set
// to a value of its own, so a field at a wrong offset or width shows here
// however the program and the host layer's emulation agree with each other.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "mpi/records.h"

using namespace mpi;

namespace {

// "05 01 14 03 ..." as bytes; blanks and '|' only separate.
std::vector<u8> hex(const std::string& text)
{
    // Collects the digits of the whole text first and cuts them into pairs afterwards, so
    // separators may stand anywhere: "05 01" becomes "0501" and then 0x05, 0x01.
    std::vector<u8> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // An odd count fails the test but does not stop it; the loop below then drops the last digit
    // instead of reading past the end.
    EXPECT_EQ(digits.size() % 2, 0u) << text;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(u8(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The named field a byte of R belongs to, or "reserved".
template <class R>
std::string field_at(std::size_t offset)
{
    // Each extent covers a half-open range: offset 14 with width 2 claims bytes 14 and 15, not 16.
    // The first extent that holds the byte gives the name.
    for (const extent& e : extents<R>())
        if (offset >= e.offset && offset < e.offset + e.width)
            return std::string(e.name);
    return "reserved";
}

// `r` encodes to exactly `expected`, and `expected` decodes to `r`.
template <class R>
void golden(const char* what, const R& r, const std::string& expected)
{
    SCOPED_TRACE(what);
    std::vector<u8> want = hex(expected);
    // A fatal assertion, because the loop below indexes `want` up to R::size. It leaves only this
    // function, so the calling test goes on with its next record.
    ASSERT_EQ(want.size(), R::size);
    frame<R> got = encode(r);
    // Compares byte by byte rather than whole frames, so a failure names each wrong byte and the
    // field it belongs to.
    for (std::size_t i = 0; i < R::size; i++) {
        // snprintf cuts at 95 characters plus the terminator, so a long field name shortens the
        // message and cannot overrun the buffer.
        char line[96];
        std::snprintf(line, sizeof line, "byte %zu (%s): %02x, expected %02x", i, field_at<R>(i).c_str(), got[i],
                      want[i]);
        EXPECT_EQ(got[i], want[i]) << line;
    }
    // Decodes the handwritten bytes and not `got`: an encoder and decoder that share one wrong
    // offset would otherwise agree with each other and pass.
    EXPECT_TRUE(decode<R>(want) == r);
}

// The part of a request frame that is sent.
template <class R>
std::vector<u8> sent_part(const std::string& expected)
{
    // Keeps the first R::sent bytes and drops the tail. Decoding the result shows that a buffer of
    // the sent length is enough, although it is shorter than R::size.
    std::vector<u8> b = hex(expected);
    b.resize(R::sent);
    return b;
}

// Sets four fields and leaves the rest at their defaults, which the frames expect as zero. In the
// encoded header they lie at bytes 2, 3, 14-15 and 16-19; several replies place fields of their
// own in the gaps between.
MPIDefaultReply_t reply_header(u8 length, u8 function, u16 status, u32 loginfo)
{
    MPIDefaultReply_t h;
    h.MsgLength = length;
    h.Function = function;
    h.IOCStatus = status;
    h.IOCLogInfo = loginfo;
    return h;
}

ConfigPageHeader_t page_header(u8 version, u8 length, u8 number, u8 type)
{
    ConfigPageHeader_t h;
    h.PageVersion = version;
    h.PageLength = length;
    h.PageNumber = number;
    h.PageType = type;
    return h;
}

// The arguments do not follow the byte order: the length comes after the type but is stored at
// bytes 4-5, as 09 01 for 0x0109. Byte 1 has no argument and is expected to be 00.
ConfigExtendedPageHeader_t extended_header(u8 version, u8 number, u8 type, u16 length, u8 ext_type)
{
    ConfigExtendedPageHeader_t h;
    h.PageVersion = version;
    h.PageNumber = number;
    h.PageType = type;
    h.ExtPageLength = length;
    h.ExtPageType = ext_type;
    return h;
}

// Consecutive values make each element of an array different, so a shifted or swapped byte shows.
// The cast wraps above 0xFF; run_from<32>(0xE0) ends exactly at 0xFF and repeats nothing.
template <std::size_t N>
std::array<u8, N> run_from(u8 first)
{
    std::array<u8, N> a{};
    for (std::size_t i = 0; i < N; i++)
        a[i] = u8(first + i);
    return a;
}

}  // namespace

TEST(MpiGolden, ReplyHeaderAndFacts)
{
    MPIRequestHeader_t request;
    request.Function = 0x1C;
    golden("MPIRequestHeader_t", request, "00 00 00 1c");
    golden("MPIDefaultReply_t", reply_header(0x05, 0x17, 0x8123, 0x31323334),
           "00 00 05 17 | 00 00 00 00 | 00 00 00 00 | 00 00 23 81 | 34 33 32 31");

    // PortNumber is a single byte at offset 6, after the function byte at 3 and two zero bytes.
    FactsRequest_t q;
    q.Function = 0x05;
    q.PortNumber = 0x2A;
    golden("FactsRequest_t", q, "00 00 00 05 | 00 00 2a 00 | 00 00 00 00");

    // MsgVersion and IOCNumber lie at bytes 0-1 and 6, inside the 20 bytes of the embedded reply
    // header but in places it leaves unused. Both must survive the encoding of the header,
    // whichever is written first.
    IOCFactsReply_t f;
    f.MsgVersion = 0x0105;
    f.header = reply_header(0x14, 0x03, 0x0042, 0xA1A2A3A4);
    f.IOCNumber = 0x07;
    f.WhoInit = 0x09;
    f.Flags = 0x0B;
    f.Reserved_0101_FWVersion = 0x0C0D;
    f.ProductID = 0x2E2F;
    f.CurReplyFrameSize = 0x4041;
    // MaxDevices and MaxBuses are one byte each here, at 42 and 43, right after the two bytes of
    // CurReplyFrameSize.
    f.MaxDevices = 0x80;
    f.MaxBuses = 0x02;
    f.FWImageSize = 0x11223344;
    f.IOCCapabilities = 0x55667788;
    f.FWVersion = 0x01170200;
    golden("IOCFactsReply_t", f,
           "05 01 14 03 | 00 00 07 00 | 00 00 00 00 | 00 00 42 00 | a4 a3 a2 a1 |"  //  0-19
           "00 09 00 0b | 00 00 00 00 | 0d 0c 2f 2e | 00 00 00 00 | 00 00 00 00 |"  // 20-39
           "00 00 00 00 | 41 40 80 02 | 44 33 22 11 | 88 77 66 55 | 00 02 17 01 |"  // 40-59
           "00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");  // 60-79

    PortFactsReply_t p;
    p.header = reply_header(0x0A, 0x05, 0x0001, 0x0B0C0D0E);
    p.PortNumber = 0x03;
    p.PortType = 0x30;
    // Two bytes wide in this record, at 22-23, unlike the one-byte field of the same name in
    // IOCFactsReply_t. The value 0x0100 would read as zero if only its low byte were kept.
    p.MaxDevices = 0x0100;
    p.PortSCSIID = 0x003F;
    p.ProtocolFlags = 0x0C08;
    p.MaxPersistentIDs = 0x1234;
    golden("PortFactsReply_t", p,
           "00 00 0a 05 | 00 00 03 00 | 00 00 00 00 | 00 00 01 00 | 0e 0d 0c 0b |"  //  0-19
           "00 30 00 01 | 3f 00 08 0c | 00 00 34 12 | 00 00 00 00 | 00 00 00 00");  // 20-39
}

TEST(MpiGolden, Configuration)
{
    golden("ConfigPageHeader_t", page_header(0x01, 0x07, 0x02, 0x21), "01 07 02 21");
    // as_u32 gives the four bytes as one little-endian word, with PageVersion lowest and PageType
    // highest: 01 07 02 21 becomes 0x21020701.
    EXPECT_EQ(page_header(0x01, 0x07, 0x02, 0x21).as_u32(), 0x21020701u);
    golden("ConfigExtendedPageHeader_t", extended_header(0x03, 0x01, 0x3F, 0x0109, 0x12), "03 00 01 3f | 09 01 12 00");

    // The embedded page header starts at byte 20 and PageAddress follows at 24, so the last field
    // ends exactly where the sent part does, at byte 28.
    Config_t c;
    c.Action = 0x06;
    c.AliasIndex = 0x02;
    c.Function = 0x04;
    c.ExtPageLength = 0x0809;
    c.ExtPageType = 0x10;
    c.Header = page_header(0x01, 0x05, 0x03, 0x0F);
    c.PageAddress = 0x10000203;
    const char* config = "06 02 00 04 | 09 08 10 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"  //  0-19
                         "01 05 03 0f | 03 02 00 10 |"                                            // 20-27
                         "00 00 00 00 | 00 00 00 00 | 00 00 00 00";  // 28-39, not sent
    golden("Config_t", c, config);
    // Only the 28 sent bytes are given here; the missing 12 hold no field, so the record must
    // still compare equal.
    EXPECT_TRUE(decode<Config_t>(sent_part<Config_t>(config)) == c);

    // `header` and `Header` are two fields that differ only in case: the reply header spread over
    // bytes 0-19, and the page header at 20-23. Swapping them moves the values to the wrong end of
    // the frame.
    ConfigReply_t r;
    r.Action = 0x01;
    r.header = reply_header(0x06, 0x04, 0x0022, 0x40414243);
    r.ExtPageLength = 0x0008;
    r.ExtPageType = 0x12;
    r.Header = page_header(0x02, 0x09, 0x01, 0x1F);
    golden("ConfigReply_t", r,
           "01 00 06 04 | 08 00 12 00 | 00 00 00 00 | 00 00 22 00 | 43 42 41 40 | 02 09 01 1f");
}

TEST(MpiGolden, Pages)
{
    IOCPage0_t ioc;
    ioc.Header = page_header(0x02, 0x07, 0x03, 0x01);
    ioc.VendorID = 0x1000;
    ioc.DeviceID = 0x0058;
    ioc.RevisionID = 0x08;
    golden("IOCPage0_t", ioc,
           "02 07 03 01 | 00 00 00 00 | 00 00 00 00 | 00 10 58 00 | 08 00 00 00 | 00 00 00 00 | 00 00 00 00");

    // The low word comes first, at 12-15, and the high word at 16-19, so the eight bytes together
    // read as the little-endian value 0x50060E8021000011.
    FCDevicePage0_t fc;
    fc.Header = page_header(0x04, 0x09, 0x05, 0x06);
    fc.WWPNLow = 0x21000011;
    fc.WWPNHigh = 0x50060E80;
    fc.PortIdentifier = 0x00010203;
    golden("FCDevicePage0_t", fc,
           "04 09 05 06 | 00 00 00 00 | 00 00 00 00 | 11 00 00 21 | 80 0e 06 50 | 03 02 01 00 |"  //  0-23
           "00 00 00 00 | 00 00 00 00 | 00 00 00 00");                                          // 24-35

    // The extended header takes eight bytes instead of four, and NumPhys follows at byte 12 after
    // four zero bytes.
    SasIOUnitPage0_t unit;
    unit.Header = extended_header(0x05, 0x01, 0x1F, 0x0008, 0x10);
    unit.NumPhys = 0x04;
    golden("SasIOUnitPage0_t", unit,
           "05 00 01 1f | 08 00 10 00 | 00 00 00 00 | 04 00 00 00 |"   //  0-15
           "00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");  // 16-31

    // TargetID and Bus are neighbouring bytes, 26 and 27, directly before DeviceInfo at 28-31.
    // DeviceInfo is the last field; the four bytes after it are reserved.
    SasDevicePage0_t dev;
    dev.Header = extended_header(0x06, 0x02, 0x2F, 0x0009, 0x12);
    dev.TargetID = 0x0A;
    dev.Bus = 0x01;
    dev.DeviceInfo = 0x00000480;
    golden("SasDevicePage0_t", dev,
           "06 00 02 2f | 09 00 12 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"  //  0-23
           "00 00 0a 01 | 80 04 00 00 | 00 00 00 00");                                          // 24-35
}

TEST(MpiGolden, ScsiIo)
{
    SCSIIORequest_t q;
    q.TargetID = 0x11;
    q.Bus = 0x01;
    q.Function = 0x7F;
    // The length says 6, yet all 16 bytes of CDB are set and expected in the frame: encoding
    // writes the whole array and does not look at the length.
    q.CDBLength = 0x06;
    q.SenseBufferLength = 0x20;
    q.AliasIndex = 0x03;
    q.LUN = run_from<8>(0xA0);
    q.Control = 0x02000080;
    q.CDB = run_from<16>(0xC0);
    q.DataLength = 0x24;
    const char* request = "11 01 00 7f | 06 20 03 00 | 00 00 00 00 | a0 a1 a2 a3 | a4 a5 a6 a7 |"  //  0-19
                          "80 00 00 02 | c0 c1 c2 c3 | c4 c5 c6 c7 | c8 c9 ca cb | cc cd ce cf |"  // 20-39
                          "24 00 00 00 | 00 00 00 00 |"                                            // 40-47
                          "00 00 00 00 | 00 00 00 00 | 00 00 00 00";  // 48-59, not sent
    golden("SCSIIORequest_t", q, request);
    EXPECT_TRUE(decode<SCSIIORequest_t>(sent_part<SCSIIORequest_t>(request)) == q);

    // Three levels deep: the reply header lies inside `reply`, which takes bytes 0-35, and `sense`
    // begins at 36. All 32 sense bytes are expected, although SenseCount is set to 0x12, which is
    // 18.
    SCSI_REPLY r;
    r.reply.TargetID = 0x11;
    r.reply.Bus = 0x04;
    r.reply.header = reply_header(0x09, 0x7E, 0x0045, 0x50515253);
    r.reply.SCSIStatus = 0x02;
    r.reply.SCSIState = 0x01;
    r.reply.TransferCount = 0x0124;
    r.reply.SenseCount = 0x12;
    r.sense = run_from<32>(0xE0);
    golden("SCSI_REPLY", r,
           "11 04 09 7e | 00 00 00 00 | 00 00 00 00 | 02 01 45 00 | 53 52 51 50 |"  //  0-19
           "24 01 00 00 | 12 00 00 00 | 00 00 00 00 | 00 00 00 00 |"               // 20-35
           "e0 e1 e2 e3 | e4 e5 e6 e7 | e8 e9 ea eb | ec ed ee ef |"               // 36-51 sense
           "f0 f1 f2 f3 | f4 f5 f6 f7 | f8 f9 fa fb | fc fd fe ff");               // 52-67
}

TEST(MpiGolden, SataPassthrough)
{
    SataPassthroughRequest_t q;
    q.TargetID = 0x05;
    q.Bus = 0x01;
    q.Function = 0x1C;
    q.PassthroughFlags = 0x0204;
    q.ConnectionRate = 0x08;
    q.DataLength = 0x0200;
    // Twenty different values, to fill bytes 28-47 without a repeat that could hide an exchange of
    // two bytes.
    q.CommandFIS = {0x27, 0x80, 0xB0, 0xD0, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                    0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50};
    const char* request = "05 01 00 1c | 04 02 08 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |"  //  0-19
                          "00 00 00 00 | 00 02 00 00 |"                                            // 20-27
                          "27 80 b0 d0 | 41 42 43 44 | 45 46 47 48 | 49 4a 4b 4c | 4d 4e 4f 50 |"  // 28-47 FIS
                          "00 00 00 00 | 00 00 00 00 | 00 00 00 00";  // 48-59, not sent
    golden("SataPassthroughRequest_t", q, request);
    EXPECT_TRUE(decode<SataPassthroughRequest_t>(sent_part<SataPassthroughRequest_t>(request)) == q);

    SataPassthroughReply_t r;
    r.header = reply_header(0x0C, 0x1C, 0x0007, 0x60616263);
    r.PassthroughFlags = 0x0104;
    // SASStatus is a single byte at 13, just before IOCStatus at 14-15, in the part of the reply
    // header that the header itself leaves at zero.
    r.SASStatus = 0x02;
    r.StatusFIS = {0x34, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                   0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x70, 0x71, 0x72};
    r.StatusControlRegisters = 0x0113;
    r.TransferCount = 0x0200;
    golden("SataPassthroughReply_t", r,
           "00 00 0c 1c | 04 01 00 00 | 00 00 00 00 | 00 02 07 00 | 63 62 61 60 |"  //  0-19
           "34 50 51 52 | 53 54 55 56 | 57 58 59 5a | 5b 5c 5d 5e | 5f 70 71 72 |"  // 20-39 FIS
           "13 01 00 00 | 00 02 00 00");                                            // 40-47
}

TEST(MpiGolden, DriverRequests)
{
    // The record ends at byte 51 with no padding. A plain struct with 8-byte members would usually
    // be rounded up to 56, so the length has to come from the record's own size and not from
    // sizeof.
    SYM_PASS_THRU p;
    p.PtrRequest = 0x1122334455667788;
    p.PtrReply = 0x0102030405060708;
    p.PtrData = 0xA1A2A3A4A5A6A7A8;
    p.RequestSize = 0x30;
    p.ReplySize = 0x44;
    p.DataSize = 0x0200;
    p.DataDirection = 3;
    p.PtrDataOut = 0xB1B2B3B4B5B6B7B8;
    p.DataOutSize = 0xC0C1C2C3;
    golden("SYM_PASS_THRU", p,
           "88 77 66 55 44 33 22 11 | 08 07 06 05 04 03 02 01 | a8 a7 a6 a5 a4 a3 a2 a1 |"  //  0-23 pointers
           "30 00 00 00 | 44 00 00 00 | 00 02 00 00 | 03 00 00 00 |"                        // 24-39 sizes
           "b8 b7 b6 b5 b4 b3 b2 b1 | c3 c2 c1 c0");                                        // 40-51

    SYM_REG_ACCESS reg;
    reg.Command = 3;
    reg.RegOffset = 0xB0;
    reg.RegData = 0xF0123456;
    golden("SYM_REG_ACCESS", reg, "03 00 00 00 | b0 00 00 00 | 56 34 12 f0");

    // Pointers take eight bytes even when their upper two are zero, so NameLen starts at 16.
    SYM_GET_PROPERTY g;
    g.PtrName = 0x00007FFF12345678;
    g.PtrBuffer = 0x0000555566667777;
    g.NameLen = 0x11;
    g.BufferLen = 0x0100;
    g.PropertyLen = 0x0208;
    golden("SYM_GET_PROPERTY", g,
           "78 56 34 12 ff 7f 00 00 | 77 77 66 66 55 55 00 00 | 11 00 00 00 | 00 01 00 00 | 08 02 00 00");
}

namespace {

// Tables a record may not have.
struct Overlapping {
    static constexpr std::size_t size = 8;
    u16 a = 0;
    u32 b = 0;
    static constexpr auto fields()
    {
        // `a` covers bytes 0-1 and `b` bytes 1-4: both claim byte 1.
        return std::tuple{field("a", 0, 2, &Overlapping::a), field("b", 1, 4, &Overlapping::b)};
    }
};
struct PastTheEnd {
    static constexpr std::size_t size = 8;
    u32 a = 0;
    // Starts inside the record but ends at 6 + 4 = 10, beyond its 8 bytes.
    static constexpr auto fields() { return std::tuple{field("a", 6, 4, &PastTheEnd::a)}; }
};
struct PastWhatIsSent {
    static constexpr std::size_t size = 8;
    static constexpr std::size_t sent = 4;
    u8 a = 0;
    // Byte 5 is within the 8 bytes of the record but beyond the 4 that are sent, so the value
    // would never leave the host.
    static constexpr auto fields() { return std::tuple{field("a", 5, 1, &PastWhatIsSent::a)}; }
};

}  // namespace

TEST(MpiRecord, TablesCheckedAndShortBuffersRefused)
{
    // Checked at compile time: if the table check accepts one of these, the build stops before a
    // test can run.
    static_assert(!well_formed<Overlapping>());
    static_assert(!well_formed<PastTheEnd>());
    static_assert(!well_formed<PastWhatIsSent>());
    static_assert(well_formed<SCSI_REPLY>());
    // Nested records count in their place: the reply header of SCSI_REPLY
    // lies inside its reply, the sense after it.
    auto e = extents<SCSI_REPLY>();
    // Ten fields inside `reply`, four of them from its header, plus `sense`. Nested records are
    // counted by their fields and not as entries of their own.
    EXPECT_EQ(e.size(), 11u);
    EXPECT_EQ(field_at<SCSI_REPLY>(15), "IOCStatus");
    EXPECT_EQ(field_at<SCSI_REPLY>(40), "sense");
    EXPECT_EQ(field_at<SCSI_REPLY>(8), "reserved");

    std::vector<u8> short_reply(SCSI_REPLY::size - 1);
    EXPECT_THROW(decode<SCSI_REPLY>(short_reply), std::out_of_range);
    // 36 - 5 leaves 31 bytes, so only the last byte of DeviceInfo lacks room. This is the smallest
    // shortage that must be refused.
    std::vector<u8> short_page(SasDevicePage0_t::size - 5);  // DeviceInfo ends at 32
    EXPECT_THROW(encode_into(SasDevicePage0_t{}, short_page), std::out_of_range);
    std::vector<u8> tiny(2);
    EXPECT_THROW(decode<MPIDefaultReply_t>(tiny), std::out_of_range);
}
