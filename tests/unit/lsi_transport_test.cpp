// Adapter records, the command transport, configuration pages and the image
// host's adapter emulation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "adapter_models.h"
#include "host/image/adapter_model.h"
#include "host/image/image_host.h"
#include "lsi/transport.h"

using namespace mpt;

namespace {

// A model that does not parse fails the test with the parser's line and fault, and an empty model
// stands in for it, so the caller still gets an adapter and no empty result is dereferenced.
std::unique_ptr<host::EmulatedAdapter> emulated(const std::string& text)
{
    host::ModelFault fault;
    auto m = host::parse_adapter_model(text, fault);
    EXPECT_TRUE(m) << "line " << fault.line << ": " << fault.fault;
    return std::make_unique<host::EmulatedAdapter>(m ? std::move(*m) : host::AdapterModel{});
}

// The version goes on the port because getConfigPage picks its read action by it; tests that do
// not care get 0x0105.
MPT_PORT port_of(const std::string& text, int version = 0x0105)
{
    MPT_PORT p;
    p.portName = "mpt0";
    p.mptVersion = version;
    p.fileHandle = emulated(text);
    return p;
}

TEST(Records, LittleEndianFieldsAndWholeAddresses)
{
    SYM_PASS_THRU p;
    // Eight different bytes make order and width visible: the lowest, 0x88, must land in byte 0
    // and the highest, 0x11, in byte 7. An address cut to 32 bits would pass the first check and
    // fail the second.
    p.PtrRequest = 0x1122334455667788ull;
    p.DataOutSize = 0xA0B0C0D0;
    // DataOutSize is the last field, bytes 48 to 51, which gives the 52 bytes that pass_through
    // takes.
    auto b = mpi::encode(p);
    EXPECT_EQ(b[0], 0x88);
    EXPECT_EQ(b[7], 0x11);  // the high half of the address travels
    EXPECT_EQ(b[48], 0xD0);
    EXPECT_EQ(b[51], 0xA0);
    EXPECT_EQ(mpi::decode<SYM_PASS_THRU>(b).PtrRequest, p.PtrRequest);

    IOCFactsReply_t f;
    f.MsgVersion = 0x0105;
    f.FWVersion = 0x01020304;
    f.MaxDevices = 0x80;
    auto fb = mpi::encode(f);
    EXPECT_EQ(fb[0], 0x05);
    EXPECT_EQ(fb[56], 0x04);
    EXPECT_EQ(fb[46], 0x80);
    EXPECT_EQ(mpi::decode<IOCFactsReply_t>(fb).FWVersion, 0x01020304u);
}

// A port that records each pass-through and answers from a script of replies.
struct ScriptedPort : host::AdapterPort {
    // Each request that succeeds uses up the front reply, so a test needs one entry for every send
    // it expects to be answered.
    std::deque<std::vector<u8>> replies;
    std::vector<SYM_PASS_THRU> sent;
    int fail_from = 1000;  // the request index from which the driver fails
    int pass_through(std::array<unsigned char, 52>& record) override
    {
        sent.push_back(mpi::decode<SYM_PASS_THRU>(record));
        // The request is recorded before this check, so a failed one counts in sent too: with an
        // empty script the first request returns -1 and sent holds 1.
        if (int(sent.size()) > fail_from || replies.empty())
            return -1;
        // PtrReply is an address in this very process, so the answer is copied straight into the
        // caller's buffer, cut to the shorter of ReplySize and the scripted reply.
        auto r = sent.back();
        std::memcpy(pointer_from<u8>(r.PtrReply), replies.front().data(),
                    std::min<std::size_t>(r.ReplySize, replies.front().size()));
        replies.pop_front();
        return 0;
    }
    int register_access(std::array<unsigned char, 12>&) override { return -1; }
    int get_property(std::array<unsigned char, 28>&) override { return -1; }
};

// The sizes, not the pointers, set the direction: both buffers are passed in each case, yet one of
// size 0 must leave no trace in the record.
TEST(Transport, DataFieldsByDirection)
{
    u8 req[12] = {}, rep[80] = {}, in[4] = {}, out[4] = {};
    struct {
        int inSize, outSize;
        u32 direction;
        const u8* data;
        u32 dataSize;
        // Filled only when data goes both ways. For output alone (sizes 0 and 3) the out buffer
        // travels in PtrData with DataSize 3, and PtrDataOut stays null.
        const u8* dataOut;
    } cases[] = {
        {0, 0, 0, nullptr, 0, nullptr}, {4, 0, 1, in, 4, nullptr}, {0, 3, 2, out, 3, nullptr}, {4, 3, 3, in, 4, out},
    };
    for (const auto& c : cases) {
        auto script = std::make_unique<ScriptedPort>();
        script->replies.push_back(std::vector<u8>(80));
        // The port takes ownership of the script below, so this plain pointer is kept to look at
        // what was sent; it is good for as long as the port lives.
        ScriptedPort* s = script.get();
        MPT_PORT port;
        port.fileHandle = std::move(script);
        EXPECT_EQ(doMptCommand(port, req, 12, rep, 80, in, c.inSize, out, c.outSize, 10), 1);
        const auto& p = s->sent.at(0);
        EXPECT_EQ(p.DataDirection, c.direction);
        EXPECT_EQ(p.PtrData, address_of(c.data));
        EXPECT_EQ(p.DataSize, c.dataSize);
        EXPECT_EQ(p.PtrDataOut, address_of(c.dataOut));
        EXPECT_EQ(p.DataOutSize, c.direction == 3 ? 3u : 0u);
        EXPECT_EQ(p.PtrRequest, address_of(req));
        EXPECT_EQ(p.RequestSize, 12u);
        EXPECT_EQ(p.ReplySize, 80u);
    }
}

// Builds a whole encoded reply frame; the port later cuts it to the reply size asked for. The
// sense bytes are copied without a bound, so they must fit the frame's sense array.
std::vector<u8> scsi_reply(u16 status, u8 scsi = 0, std::vector<u8> sense = {}, u32 transfer = 0)
{
    SCSI_REPLY r;
    r.reply.header.IOCStatus = status;
    r.reply.SCSIStatus = scsi;
    r.reply.TransferCount = transfer;
    std::copy(sense.begin(), sense.end(), r.sense.begin());
    r.reply.SenseCount = u32(sense.size());
    auto b = mpi::encode(r);
    return {b.begin(), b.end()};
}

// Fixed-format sense data of 18 bytes. Byte 2 holds flags above the key: 0x25 is the
// incorrect-length bit 0x20 together with key 5.
std::vector<u8> sense(u8 code, u8 key, u8 asc, u8 ascq)
{
    std::vector<u8> s(18);
    s[0] = code;
    s[2] = key;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Three outcomes are told apart here: success, a failure with a text, and a failure that stays
// silent. A check condition, busy, terminated or task set full is sent once more; a missing
// device, a protocol error or a reservation conflict is not.
TEST(Transport, ScsiIoRetryAndSense)
{
    // The adapter itself reports success (IOCStatus 0); the failure is in the SCSI status, 0x02
    // for check condition.
    auto cc = [](std::vector<u8> s) { return scsi_reply(0, 0x02, std::move(s)); };
    struct {
        const char* what;
        std::vector<std::vector<u8>> replies;
        // The size of the answer asked for also decides what is told: 25h/00h is silent at 36
        // bytes but reported at 512.
        int payIn;
        // Short data still counts as success if some arrived: status 0045 with 5 bytes transferred
        // gives 1, the same status with none gives 0.
        int result;
        // Counts the requests that reached the driver. "device not there" scripts a good second
        // reply that must stay unused, which shows that no retry took place.
        std::size_t sends;
        std::string out;
    } cases[] = {
        {"unit attention, then good", {cc(sense(0x70, 6, 0x29, 0)), scsi_reply(0)}, 36, 1, 2, ""},
        {"check condition twice", {cc(sense(0x70, 6, 0x29, 0)), cc(sense(0x70, 6, 0x29, 0))}, 36, 0, 2,
         "ScsiIo failed, Check Condition, Key = 6, ASC/ASCQ = 29h/00h\n"},
        {"device not there", {scsi_reply(0x0043), scsi_reply(0)}, 36, 0, 1, ""},
        {"busy, then not there", {scsi_reply(0x0002), scsi_reply(0x0043)}, 36, 0, 2,
         "ScsiIo failed, IOCStatus = 0043 (Device Not There)\n"},
        {"terminated, then good", {scsi_reply(0x004B), scsi_reply(0)}, 36, 1, 2, ""},
        {"short answer", {scsi_reply(0x0045, 0, {}, 5)}, 36, 1, 1, ""},
        {"underrun, nothing", {scsi_reply(0x0045)}, 36, 0, 1, ""},
        {"residual mismatch", {scsi_reply(0x0049, 0, {}, 2)}, 36, 1, 1, ""},
        {"unsupported LUN, inquiry size", {cc(sense(0x70, 5, 0x25, 0)), cc(sense(0x70, 5, 0x25, 0))}, 36, 0, 2, ""},
        {"invalid field, 32 bytes", {cc(sense(0x70, 5, 0x24, 0)), cc(sense(0x70, 5, 0x24, 0))}, 32, 0, 2, ""},
        {"unsupported LUN, 512 bytes", {cc(sense(0x70, 5, 0x25, 0)), cc(sense(0x70, 5, 0x25, 0))}, 512, 0, 2,
         "ScsiIo failed, Check Condition, Key = 5, ASC/ASCQ = 25h/00h\n"},
        {"ili with F0", {cc(sense(0xF0, 0x25, 0, 0)), cc(sense(0xF0, 0x25, 0, 0))}, 512, 0, 2, ""},
        {"ili with 70", {cc(sense(0x70, 0x25, 0x20, 0)), cc(sense(0x70, 0x25, 0x20, 0))}, 36, 0, 2,
         "ScsiIo failed, Check Condition, Key = 5, ASC/ASCQ = 20h/00h\n"},
        {"empty sense", {cc({}), cc({})}, 512, 0, 2, ""},
        {"reservation conflict", {scsi_reply(0, 0x18)}, 36, 0, 1, "ScsiIo failed, SCSIStatus = 18\n"},
        {"task set full twice", {scsi_reply(0, 0x28), scsi_reply(0, 0x28)}, 36, 0, 2,
         "ScsiIo failed, SCSIStatus = 28\n"},
        {"protocol error", {scsi_reply(0x0047)}, 36, 0, 1, "ScsiIo failed, IOCStatus = 0047 (Protocol Error)\n"},
        {"driver fails", {}, 36, 0, 1, ""},
    };
    for (const auto& c : cases) {
        auto script = std::make_unique<ScriptedPort>();
        for (const auto& r : c.replies)
            script->replies.push_back(r);
        ScriptedPort* s = script.get();
        MPT_PORT port;
        port.fileHandle = std::move(script);
        std::array<u8, 48> req{};
        mpi::frame<SCSI_REPLY> rep{};
        std::vector<u8> data(std::size_t(c.payIn));
        // Starts with old text, so the cases that expect an empty string also prove that doScsiIo
        // clears it, on success as well as on silent failures.
        std::string told = "left from before";
        testing::internal::CaptureStdout();
        int r = doScsiIo(port, req.data(), 48, rep.data(), 68, data.data(), c.payIn, nullptr, 0, 10, told);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;  // told, not printed
        EXPECT_EQ(told, c.out) << c.what;
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(s->sent.size(), c.sends) << c.what;
    }
}

// A code without a text gives an empty string and not a null pointer; EXPECT_STREQ tells the two
// apart.
TEST(Transport, IocStatusTexts)
{
    EXPECT_STREQ(translateIocStatus(0x0000), "Success");
    EXPECT_STREQ(translateIocStatus(0x004A), "Task Managment Failed");
    EXPECT_STREQ(translateIocStatus(0x00A0), "Diagnostic Buffer Released");
    EXPECT_STREQ(translateIocStatus(0x0005), "");
    EXPECT_STREQ(translateIocStatus(0x0100), "");
}

const std::string IOC_PAGE = models::ioc_page0(0x0058, 8);

TEST(ConfigPage, ActionByAttributeAndVersion)
{
    // A persistent IOC page 0 whose current values cannot be read, or whose
    // non-volatile copy is invalid.
    auto persistent = models::page(1, 0, 28, 2);
    // Marks the page, so that a result of 1 can be checked against bytes that really arrived.
    persistent[16] = 7;
    std::string page = models::config(0, persistent);
    // Each case makes one read action fail and shows by the result whether that action was needed.
    // With version 0x0105, status 23 on action 6 leads on to the current values, while status 22
    // there ends the read. Failing action 0 ends it too, since the header is asked for first.
    struct {
        std::string lines;
        int version;
        int result;
    } cases[] = {
        {"config 1 0 0 iocstatus 22 action 1\n", 0x0100, 0},  // read current at once
        {"config 1 0 0 iocstatus 22 action 1\n", 0x0101, 1},  // non-volatile copy
        {"config 1 0 0 iocstatus 23 action 6\n", 0x0105, 1},  // then current, silently
        {"config 1 0 0 iocstatus 22 action 6\n", 0x0105, 0},
        {"config 1 0 0 iocstatus 8000\n", 0x0105, 0},          // log-information bit alone
        {"config 1 0 0 iocstatus 22 action 0\n", 0x0105, 0},
        {"config 1 0 0 iocstatus 22\nconfig 1 0 0 iocstatus 0\n", 0x0105, 1},  // the later line holds
        {"config 1 0 0 iocstatus 22 action 6\nconfig 1 0 0 iocstatus 0\n", 0x0105, 1},
        {"config 1 0 0 iocstatus 0\nconfig 1 0 0 iocstatus 22 action 6\n", 0x0105, 0},
    };
    for (const auto& c : cases) {
        MPT_PORT port = port_of(page + c.lines, c.version);
        std::array<u8, 28> buf{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(getConfigPage(port, 1, 0, 0, buf.data(), 28), c.result) << c.lines << c.version;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        if (c.result) {
            EXPECT_EQ(buf[16], 7);
        }
    }
}

TEST(ConfigPage, LogInfoBitFailsConfigButNotCheck)
{
    // The config line stands before its page here and after it in the test above; it takes effect
    // either way.
    MPT_PORT port = port_of("config 1 0 0 iocstatus 8000\n" + IOC_PAGE);
    Config_t c;
    c.Function = MPI_FUNCTION_CONFIG;
    c.Header.PageType = 1;
    auto req = mpi::encode(c);
    mpi::frame<ConfigReply_t> rep{};
    std::string told;
    // Status 8000 carries the log-information bit and no error code. The general check masks it
    // and succeeds without a text, while the header read below treats the same reply as a failure.
    EXPECT_EQ(doMptCommandCheck(port, req.data(), 28, rep.data(), 24, nullptr, 0, nullptr, 0, 10, told), 1);
    EXPECT_EQ(told, "");
    EXPECT_EQ(getConfigPageHeader(port, 1, 0, 0, nullptr), 0);
}

// A mismatch between the two replies is printed and the read still succeeds; a READ reply whose
// length is 0 fails without a word.
TEST(ConfigPage, WarningsNeverFail)
{
    auto ext = models::page(0x10, 0, 32);
    ext[12] = 8;
    // The model gives header bytes in memory order, the warnings print them as one little-endian
    // word: 00 08 00 01 becomes 01000800, that is type 1, number 0, length 8. Lengths count 4-byte
    // words, so the 28-byte page has length 7.
    struct {
        std::string model;
        int type;
        int result;
        std::string out;
    } cases[] = {
        {IOC_PAGE + "config 1 0 0 readheader 00 08 00 01\n", 1, 1,
         "Warning, header in HEADER reply does not match header in READ reply\n  (01000700 vs. 01000800)\n"
         "Warning, page length in reply does not match page length in buffer\n  (8 vs. 7)\n"},
        {IOC_PAGE + "config 1 0 0 readheader 00 00 00 01\n", 1, 0, ""},
        {models::config(0, ext) + "config 10 0 0 header 00 00 00 0f 09 00 10 00\n", 0x10, 1,
         "Warning, length in HEADER reply does not match length in READ reply\n  (9 vs. 8)\n"},
        {models::config(0, ext) + "config 10 0 0 readheader 00 00 00 0f 00 00 10 00\n", 0x10, 0, ""},
        {models::config(0, ext), 0x10, 1, ""},
    };
    for (const auto& c : cases) {
        MPT_PORT port = port_of(c.model);
        std::array<u8, 32> buf{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(getConfigPage(port, c.type, 0, 0, buf.data(), 32), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

TEST(ConfigPage, MissingPageAndFailedDriver)
{
    // The page is in the model, so the failure comes from the fail line alone; the second port has
    // no such line and lacks the page asked for instead.
    MPT_PORT port = port_of(IOC_PAGE + "fail 4\n");
    std::array<u8, 28> buf{};
    EXPECT_EQ(getConfigPage(port, 1, 0, 0, buf.data(), 28), 0);
    MPT_PORT other = port_of(IOC_PAGE);
    EXPECT_EQ(getConfigPage(other, 6, 0, 0x01000000, buf.data(), 28), 0);
}

// Emulation: whatever sizes a request gives, nothing lands past its buffers.
TEST(Emulation, RepliesAndDataCutToTheirBuffers)
{
    // Target 1 answers normally, target 2 with a check condition and sense data, target 3 claims a
    // transfer far larger than the buffer.
    std::string model = models::inquiry(0, 1, 0) + "target 0 2 0 iocstatus 0 scsi 02 sense 06 29 00\n" +
                        "target 0 3 0 iocstatus 45 transfer 500\n" + models::inquiry(0, 3, 0) + IOC_PAGE;
    MPT_PORT port = port_of(model);
    for (int target : {1, 2, 3}) {
        SCSIIORequest_t req;
        req.TargetID = u8(target);
        req.CDB[0] = 0x12;
        // The command allows 255 bytes while the data buffer is given as 10, so the smaller buffer
        // size has to win.
        req.CDB[4] = 255;
        auto b = mpi::encode(req);
        std::array<u8, 80> rep;
        // The arrays are larger than the sizes passed on, and the 0xEE bytes behind those sizes
        // must survive: from 40 on in the reply, from 10 on in the data.
        rep.fill(0xEE);
        std::array<u8, 16> data;
        data.fill(0xEE);
        ASSERT_EQ(doMptCommand(port, b.data(), 48, rep.data(), 40, data.data(), 10, nullptr, 0, 10), 1);
        EXPECT_TRUE(std::all_of(rep.begin() + 40, rep.end(), [](u8 c) { return c == 0xEE; })) << target;
        EXPECT_TRUE(std::all_of(data.begin() + 10, data.end(), [](u8 c) { return c == 0xEE; })) << target;
        // Decoding needs a whole frame, so the 40 bytes received are laid over a zeroed one.
        mpi::frame<SCSI_REPLY> full{};
        std::copy(rep.begin(), rep.begin() + 40, full.begin());
        auto r = mpi::decode<SCSI_REPLY>(full);
        EXPECT_EQ(r.reply.header.MsgLength, 9);
        // The count tells what was really delivered: 10 for target 3 despite the model's 500, and
        // 0 where the command ended in a check condition.
        EXPECT_EQ(r.reply.TransferCount, target == 2 ? 0u : 10u) << target;
        EXPECT_EQ(r.reply.SenseCount, target == 2 ? 18u : 0u);
    }
    std::array<u8, 8> page;
    page.fill(0xEE);
    // A buffer shorter than the page is no error: the first 4 bytes are delivered and the fifth
    // stays 0xEE.
    EXPECT_EQ(getConfigPage(port, 1, 0, 0, page.data(), 4), 1);
    EXPECT_EQ(page[4], 0xEE);
}

TEST(Emulation, CountedAnswersThenNormal)
{
    // The busy status holds for one command only; after that the inquiry data of the same target
    // is answered.
    MPT_PORT port = port_of(models::inquiry(0, 0, 0) + "target 0 0 0 iocstatus 2 count 1\n");
    std::array<u8, 36> inq{};
    SCSIIORequest_t req;
    req.CDB[0] = 0x12;
    req.CDB[4] = 36;
    auto b = mpi::encode(req);
    mpi::frame<SCSI_REPLY> rep{};
    std::string told;
    EXPECT_EQ(doScsiIo(port, b.data(), 48, rep.data(), 68, inq.data(), 36, nullptr, 0, 10, told), 1);  // busy, retried
    EXPECT_EQ(told, "");
    // The additional length of a 36-byte inquiry answer: 36 less the 5 bytes up to and including
    // this field.
    EXPECT_EQ(inq[4], 31);
    req.CDB[0] = 0x00;  // any other operation code
    // b is an encoded copy, so a change to req reaches the adapter only after encoding again.
    b = mpi::encode(req);
    EXPECT_EQ(doMptCommand(port, b.data(), 48, rep.data(), 68, inq.data(), 36, nullptr, 0, 10), 1);
    auto r = mpi::decode<SCSI_REPLY>(rep);
    EXPECT_EQ(r.reply.SCSIStatus, 0x02);
    // Key 5 with ASC 20h is the standard answer to an operation code the target does not support.
    EXPECT_EQ(r.sense[2], 5);
    EXPECT_EQ(r.sense[12], 0x20);
}

TEST(Emulation, ModelFaultsNameTheLine)
{
    struct {
        const char* text;
        int line;
    } cases[] = {
        {"register 0 20000000\nregister zz 1\n", 2},
        {"# ok\nconfig 1 0 0 header 00 01\n", 2},
        {"target 0 1 0 iocstatus 0 scsi 02 sense 5\n", 1},
        {"sata 0 1 smart\n", 1},
        {"scsi inquiry 00\n", 1},
        {"config 0 00 01\n", 1},
    };
    for (const auto& c : cases) {
        host::ModelFault fault;
        EXPECT_FALSE(host::parse_adapter_model(c.text, fault)) << c.text;
        EXPECT_EQ(fault.line, c.line) << c.text;
    }
}

TEST(Emulation, RegistersAndProperties)
{
    MPT_PORT port = port_of("register 0 10000000\nproperty target-1-wwn-nv 0102030405060708\n");
    u32 value = 7;
    EXPECT_EQ(doReadRegister(port, 0, &value), 1);
    EXPECT_EQ(value, 0x10000000u);
    EXPECT_EQ(doReadRegister(port, 4, &value), 0);
    std::array<u8, 16> buf{};
    EXPECT_EQ(getProperty(port, "target-1-wwn-nv", buf.data(), 16), 8);
    EXPECT_EQ(buf[7], 8);
    // The return value is the property's full length of 8 even when only 4 bytes may be written,
    // so a caller can see that its buffer was too small. An unknown property gives 0.
    EXPECT_EQ(getProperty(port, "target-1-wwn-nv", buf.data(), 4), 8);  // the length, not past the buffer
    EXPECT_EQ(getProperty(port, "target-2-wwn-nv", buf.data(), 16), 0);
}

}  // namespace

namespace {

// Control nodes of a host image directory.
TEST(ImageAdapters, ControlNodesOpenFromTheImage)
{
    namespace fs = std::filesystem;
    // mkdtemp replaces the X's in place, so the name must be a writable string, and root may be
    // taken from it only afterwards.
    std::string name = (fs::temp_directory_path() / "lsi_image.XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    fs::path root = name;
    fs::create_directories(root / "devices/pci@0,0");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the host reads it.
    std::ofstream(root / "devices/pci@0,0/pci1000,3150@1:devctl") << "register 0 20000000\n";
    std::ofstream(root / "devices/pci@0,0/pci1000,3150@2:devctl") << "register 0 20000000\nscsi inquiry 00\n";
    std::ofstream(root / "devices/scsi_vhci:devctl") << "client /pci@0,0/fp@0,0 w1,0 /scsi_vhci/disk@g1\n";
    host::ImageHost img(root.string());

    auto good = img.open_adapter("/devices/pci@0,0/pci1000,3150@1:devctl");
    ASSERT_TRUE(good);
    MPT_PORT port;
    port.fileHandle = std::move(good);
    u32 doorbell = 0;
    EXPECT_EQ(doReadRegister(port, 0, &doorbell), 1);
    EXPECT_EQ(doorbell, 0x20000000u);

    testing::internal::CaptureStderr();
    // Cleared so that EINVAL below can only come from this open.
    errno = 0;
    EXPECT_FALSE(img.open_adapter("/devices/pci@0,0/pci1000,3150@2:devctl"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: /devices/pci@0,0/pci1000,3150@2:devctl: line 2: unknown line\n");
    // Neither a node without a file nor a plain directory opens as an adapter.
    EXPECT_FALSE(img.open_adapter("/devices/pci@0,0/pci1000,3150@3:devctl"));
    EXPECT_FALSE(img.open_adapter("/devices/pci@0,0"));

    // The client line maps an initiator path and a target address to a client path; both must
    // match, so w2,0 gives -1.
    auto vhci = img.open_multipath("/devices/scsi_vhci:devctl");
    ASSERT_TRUE(vhci);
    std::string client;
    EXPECT_EQ(vhci->client_path("/pci@0,0/fp@0,0", "w1,0", client), 0);
    EXPECT_EQ(client, "/scsi_vhci/disk@g1");
    EXPECT_EQ(vhci->client_path("/pci@0,0/fp@0,0", "w2,0", client), -1);
    fs::remove_all(root);
}

// Models too large to be kept together are read again when their node is
// next asked; what a node has answered (a counted status) holds across.
TEST(ImageAdapters, DroppedModelsAreReadAgainAndKeepTheirCounts)
{
    namespace fs = std::filesystem;
    std::string name = (fs::temp_directory_path() / "lsi_image.XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    fs::path root = name;
    fs::create_directories(root / "devices/pci@0,0");
    // Each file over half the 16 MiB the host keeps of them.
    const std::string padding(9 << 20, '#');
    // The two files differ in the last digit of register 0, which shows whose model answered. The
    // padding starts with # and is read as comment lines; with two of 9 MiB each file exceeds 16
    // MiB.
    for (int i : {1, 2})
        std::ofstream(root / ("devices/pci@0,0/pci1000,3150@" + std::to_string(i) + ":devctl"))
            << "register 0 2000000" << i << "\n" << models::inquiry(0, 0, 0)
            << "target 0 0 0 iocstatus 2 count 1\n" << padding << "\n" << padding << "\n";
    host::ImageHost img(root.string());
    MPT_PORT ports[2];
    for (int i : {0, 1}) {
        ports[i].fileHandle = img.open_adapter("/devices/pci@0,0/pci1000,3150@" + std::to_string(i + 1) + ":devctl");
        ASSERT_TRUE(ports[i].fileHandle);
    }
    SCSIIORequest_t req;
    req.CDB[0] = 0x12;
    req.CDB[4] = 36;
    auto b = mpi::encode(req);
    std::array<u8, 36> inq{};
    mpi::frame<SCSI_REPLY> rep{};
    // Asking the nodes in turn means the other large model has been used before a node is asked
    // again, so the second round needs a model read anew.
    for (int round = 0; round < 2; ++round)
        for (int i : {0, 1}) {
            u32 doorbell = 0;
            EXPECT_EQ(doReadRegister(ports[i], 0, &doorbell), 1);
            EXPECT_EQ(doorbell, 0x20000001u + u32(i));
            // Sent with doMptCommand because doScsiIo would retry the busy status itself and hide
            // it. If rereading reset the count, the second round would give 2 again instead of 0.
            EXPECT_EQ(doMptCommand(ports[i], b.data(), 48, rep.data(), 68, inq.data(), 36, nullptr, 0, 10), 1);
            // Busy once, then the answer.
            EXPECT_EQ(mpi::decode<SCSI_REPLY>(rep).reply.header.IOCStatus, round == 0 ? 2 : 0) << round << i;
        }
    fs::remove_all(root);
}

}  // namespace
