// NVMe namespaces as disks: the decoders of the Identify Controller data
// and the SMART / Health log, the SCSI requests answered from them, and a
// Linux host whose sysfs has NVMe controllers (a tree made for each test).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "host/linux/linux_host.h"
#include "host/linux/linux_nvme.h"
#include "host/linux/linux_sysfs.h"
#include "host/image/model.h"
#include "host/nvme_data.h"
#include "host/linux/nvme_scsi.h"

namespace fs = std::filesystem;
using namespace host::nvme;

namespace {

void put(std::span<unsigned char> data, std::size_t at, const std::string& text)
{
    std::memcpy(data.data() + at, text.data(), text.size());
}

// Identify Controller data as a controller fills it: blank-padded fields.
std::array<unsigned char, IDENTIFY_SIZE> identify(const std::string& serial, const std::string& model,
                                                  const std::string& firmware, std::uint16_t warning = 343)
{
    std::array<unsigned char, IDENTIFY_SIZE> d{};
    put(d, 4, (serial + std::string(20, ' ')).substr(0, 20));
    put(d, 24, (model + std::string(40, ' ')).substr(0, 40));
    put(d, 64, (firmware + std::string(8, ' ')).substr(0, 8));
    d[266] = warning & 0xFF;
    d[267] = warning >> 8;
    d[268] = 373 & 0xFF;
    d[269] = 373 >> 8;
    return d;
}

std::array<unsigned char, HEALTH_LOG_SIZE> health(std::uint8_t warning, std::uint16_t kelvin)
{
    std::array<unsigned char, HEALTH_LOG_SIZE> d{};
    d[0] = warning;
    d[1] = kelvin & 0xFF;
    d[2] = kelvin >> 8;
    d[3] = 97;   // available spare
    d[4] = 10;   // its threshold
    d[5] = 3;    // percentage used
    d[128] = 0x10;  // power-on hours 0x2710 = 10000
    d[129] = 0x27;
    d[144] = 7;     // unsafe shutdowns
    d[160] = 2;     // media errors
    return d;
}

// ---- the decoders

TEST(NvmeText, FieldsTakenAsTheFormatWritesThem)
{
    struct Case {
        std::string bytes;
        const char* text;
        bool blank, not_ascii;
    } cases[] = {
        {"S3EVNX0K123456      ", "S3EVNX0K123456", false, false},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", false, false},  // fills the field: no end needed
        {"  LEADING           ", "  LEADING", false, false},
        {std::string(20, ' '), "", true, false},
        {std::string(20, '\0'), "", true, false},
        {std::string("SHORT\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), "SHORT", false, true},  // a C string
        {std::string("AB\0CD               ", 20), "AB", false, true},
        {"BAD\x01SERIAL          ", "BAD\x01SERIAL", false, true},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> data(c.bytes.begin(), c.bytes.end());
        TextField f = text_field(data, 0, 20);
        EXPECT_EQ(f.text, c.text) << c.bytes;
        EXPECT_EQ(f.blank, c.blank) << c.bytes;
        EXPECT_EQ(f.not_ascii, c.not_ascii) << c.bytes;
    }
    // Never past what arrived.
    std::vector<unsigned char> few{'A', 'B'};
    EXPECT_EQ(text_field(few, 0, 20).text, "AB");
    EXPECT_TRUE(text_field(few, 4, 20).blank);
}

TEST(NvmeIdentify, ControllerDecodedAndItsFaultsNamed)
{
    auto d = identify("NVME0SERIAL123456789", "QEMU NVMe Ctrl", "7.2.22");
    ControllerIdentity id = decode_identify_controller(d);
    EXPECT_EQ(id.serial.text, "NVME0SERIAL123456789");
    EXPECT_EQ(id.model.text, "QEMU NVMe Ctrl");
    EXPECT_EQ(id.firmware.text, "7.2.22");
    EXPECT_EQ(id.warning_temperature, 343);
    EXPECT_EQ(id.critical_temperature, 373);
    EXPECT_TRUE(identity_faults(id).empty());

    auto bad = identify("", "MODEL", "1.0");
    bad[67] = 0;  // the firmware revision ends in a zero byte
    std::vector<std::string> want{"the serial number is blank", "the firmware revision is not blank-padded ASCII"};
    EXPECT_EQ(identity_faults(decode_identify_controller(bad)), want);

    auto part = std::span<const unsigned char>(d).first(30);
    ControllerIdentity cut = decode_identify_controller(part);
    EXPECT_EQ(cut.serial.text, "NVME0SERIAL123456789");
    EXPECT_EQ(cut.model.text, "QEMU N");
    EXPECT_EQ(identity_faults(cut).front(), "the identify data are short (30 of 4096 bytes)");
}

TEST(NvmeHealth, LogDecoded)
{
    auto d = health(WARN_SPARE | WARN_TEMPERATURE, 323);
    auto h = decode_health_log(d);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->critical_warning, 3);
    EXPECT_EQ(h->composite_temperature, 323);
    EXPECT_EQ(h->available_spare, 97);
    EXPECT_EQ(h->available_spare_threshold, 10);
    EXPECT_EQ(h->percentage_used, 3);
    EXPECT_EQ(h->power_on_hours, 10000u);
    EXPECT_EQ(h->unsafe_shutdowns, 7u);
    EXPECT_EQ(h->media_errors, 2u);
    d[160 + 8] = 1;  // past 64 bits
    EXPECT_EQ(decode_health_log(d)->media_errors, UINT64_MAX);
    EXPECT_FALSE(decode_health_log(std::span<const unsigned char>(d).first(511)));
}

TEST(NvmeHealth, KelvinToTheLogPageByte)
{
    EXPECT_FALSE(celsius_byte(0));
    EXPECT_EQ(celsius_byte(323), 50);
    EXPECT_EQ(celsius_byte(273), 0);
    EXPECT_EQ(celsius_byte(200), 0);    // below freezing: the byte holds no sign
    EXPECT_EQ(celsius_byte(600), 254);  // 255 would say there is none
}

// ---- the translation

struct Controller {
    std::array<unsigned char, IDENTIFY_SIZE> identify_data = identify("NVME0SERIAL123456789", "QEMU NVMe Ctrl", "7.2.22");
    std::array<unsigned char, HEALTH_LOG_SIZE> log = health(0, 323);
    AdminResult identify_result, log_result;
    std::vector<std::string> said;
    std::vector<std::pair<unsigned, std::uint32_t>> asked;  // opcode, cdw10

    Translator translator()
    {
        return Translator(
            [this](AdminCommand& c) {
                asked.emplace_back(c.opcode, c.cdw10);
                const auto& from = c.opcode == OP_IDENTIFY ? std::span<const unsigned char>(identify_data)
                                                           : std::span<const unsigned char>(log);
                AdminResult r = c.opcode == OP_IDENTIFY ? identify_result : log_result;
                if (r.ok())
                    std::copy_n(from.begin(), std::min(from.size(), c.data.size()), c.data.begin());
                return r;
            },
            [this](const std::string& line) { said.push_back(line); });
    }
};

struct Request {
    std::vector<unsigned char> cdb;
    std::vector<unsigned char> data = std::vector<unsigned char>(255, 0xEE);
    std::array<unsigned char, 32> sense{};
    host::uscsi_cmd cmd;
    bool timed_out = false;

    explicit Request(std::vector<unsigned char> c, std::size_t buflen = 255) : cdb(std::move(c))
    {
        data.resize(buflen);
        cmd.uscsi_cdb = cdb.data();
        cmd.uscsi_cdblen = static_cast<unsigned char>(cdb.size());
        cmd.uscsi_bufaddr = data.data();
        cmd.uscsi_buflen = data.size();
        cmd.uscsi_flags = host::USCSI_READ | host::USCSI_RQENABLE;
        cmd.uscsi_rqbuf = sense.data();
        cmd.uscsi_rqlen = sense.size();
    }
    int send(Translator& t) { return t.answer(cmd, timed_out); }
    std::size_t moved() const { return cmd.uscsi_buflen - cmd.uscsi_resid; }
    std::string text(std::size_t at, std::size_t n) const { return std::string(data.begin() + at, data.begin() + at + n); }
};

std::vector<unsigned char> inquiry_cdb(bool evpd, unsigned char page, unsigned char length)
{
    return {0x12, static_cast<unsigned char>(evpd ? 1 : 0), page, 0, length, 0};
}

std::vector<unsigned char> log_sense_cdb(unsigned char page, std::uint16_t length)
{
    return {0x4D, 0, static_cast<unsigned char>(0x40 | page), 0, 0, 0, 0,
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF), 0};
}

TEST(NvmeTranslation, InquiryAndTheSerialPage)
{
    Controller c;
    Translator t = c.translator();
    Request std_inquiry(inquiry_cdb(false, 0, 48), 48);
    ASSERT_EQ(std_inquiry.send(t), 0);
    EXPECT_EQ(std_inquiry.moved(), 36u);
    EXPECT_EQ(std_inquiry.data[0], 0x00);
    EXPECT_EQ(std_inquiry.data[4], 31);
    EXPECT_EQ(std_inquiry.text(8, 8), "NVMe    ");
    EXPECT_EQ(std_inquiry.text(16, 16), "QEMU NVMe Ctrl  ");
    EXPECT_EQ(std_inquiry.text(32, 4), "7.2.");

    Request header(inquiry_cdb(true, 0x80, 4));
    ASSERT_EQ(header.send(t), 0);
    EXPECT_EQ(header.moved(), 4u);
    EXPECT_EQ(header.data[1], 0x80);
    EXPECT_EQ(header.data[3], 20);
    Request page(inquiry_cdb(true, 0x80, 24));
    ASSERT_EQ(page.send(t), 0);
    EXPECT_EQ(page.text(4, 20), "NVME0SERIAL123456789");  // whole

    Request supported(inquiry_cdb(true, 0x00, 255));
    ASSERT_EQ(supported.send(t), 0);
    EXPECT_EQ(std::vector<unsigned char>(supported.data.begin(), supported.data.begin() + 6),
              (std::vector<unsigned char>{0, 0, 0, 2, 0x00, 0x80}));
    // Identify Controller was asked once for all of them.
    EXPECT_EQ(c.asked.size(), 1u);
    EXPECT_EQ(c.asked[0], (std::pair<unsigned, std::uint32_t>{0x06, 1}));
    EXPECT_TRUE(c.said.empty());
}

TEST(NvmeTranslation, TemperatureAndExceptionPages)
{
    Controller c;
    c.log = health(0, 323);
    Translator t = c.translator();
    Request temp(log_sense_cdb(0x0D, 10), 11);
    ASSERT_EQ(temp.send(t), 0);
    EXPECT_EQ(temp.moved(), 10u);
    EXPECT_EQ(temp.data[0], 0x0D);
    EXPECT_EQ(temp.data[9], 50);  // 323 K
    Request whole(log_sense_cdb(0x0D, 255));
    ASSERT_EQ(whole.send(t), 0);
    EXPECT_EQ(whole.moved(), 16u);
    EXPECT_EQ(whole.data[15], 70);  // the warning threshold, 343 K
    EXPECT_EQ(c.asked[0], (std::pair<unsigned, std::uint32_t>{0x02, 127u << 16 | 2}));

    struct Case {
        std::uint8_t warning;
        unsigned char asc, ascq;
    } cases[] = {
        {0, 0, 0},
        {WARN_TEMPERATURE, 0x0B, 0x01},
        {WARN_SPARE, 0x5D, 0},
        {WARN_RELIABILITY | WARN_TEMPERATURE, 0x5D, 0},
        {WARN_READ_ONLY, 0x5D, 0},
        {WARN_BACKUP, 0x5D, 0},
    };
    for (const auto& k : cases) {
        Controller w;
        w.log = health(k.warning, 310);
        Translator tw = w.translator();
        Request ie(log_sense_cdb(0x2F, 12), 12);
        ASSERT_EQ(ie.send(tw), 0);
        EXPECT_EQ(ie.data[0], 0x2F);
        EXPECT_EQ(ie.data[7], 4);
        EXPECT_EQ(ie.data[8], k.asc) << int(k.warning);
        EXPECT_EQ(ie.data[9], k.ascq) << int(k.warning);
        EXPECT_EQ(ie.data[10], 37);
        EXPECT_EQ(ie.data[11], 70);
    }
}

TEST(NvmeTranslation, WhatItDoesNotAnswerIsAnIllegalRequest)
{
    struct Case {
        std::vector<unsigned char> cdb;
        unsigned char asc;
    } cases[] = {
        {log_sense_cdb(0x30, 512), 0x24},       // no ATA SMART page
        {inquiry_cdb(true, 0x83, 255), 0x24},   // no other VPD page
        {inquiry_cdb(false, 0x80, 48), 0x24},   // a page without EVPD
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20},  // READ CAPACITY
        {{0x4D, 0, 0x4D, 0, 0, 0}, 0x24},       // a short LOG SENSE
    };
    for (const auto& k : cases) {
        Controller c;
        Translator t = c.translator();
        Request r(k.cdb);
        EXPECT_EQ(r.send(t), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(r.cmd.uscsi_status, 0x02);
        EXPECT_EQ(r.sense[2], 0x05);
        EXPECT_EQ(r.sense[12], k.asc);
        EXPECT_EQ(r.cmd.uscsi_rqresid, 32 - 18);
        EXPECT_EQ(r.moved(), 0u);
    }
    // No temperature reported: neither page has one to give.
    Controller cold;
    cold.log = health(0, 0);
    Translator t = cold.translator();
    Request temp(log_sense_cdb(0x0D, 10));
    EXPECT_EQ(temp.send(t), -1);
    EXPECT_EQ(temp.sense[12], 0x24);
    Request ie(log_sense_cdb(0x2F, 12));
    EXPECT_EQ(ie.send(t), -1);
}

TEST(NvmeTranslation, FailedCommandsToldOnceAndEveryRequestFails)
{
    // The controller refuses the log page: a device error, told once.
    Controller refused;
    refused.log_result.status = 0x109;
    Translator t = refused.translator();
    for (unsigned char page : {0x0D, 0x2F, 0x0D}) {
        Request r(log_sense_cdb(page, 12));
        EXPECT_EQ(r.send(t), -1);
        EXPECT_EQ(r.cmd.uscsi_status, 0x02);
        EXPECT_EQ(r.sense[2], 0x04);
        EXPECT_FALSE(r.timed_out);
    }
    std::array<unsigned char, HEALTH_LOG_SIZE> page{};
    bool late = false;
    EXPECT_EQ(t.health_log(page, late), -1);
    EXPECT_EQ(refused.said, (std::vector<std::string>{"Get Log Page (SMART / Health) failed: status 0x109"}));
    EXPECT_EQ(refused.asked.size(), 1u);

    // The controller is gone: the transport fails it, no status.
    Controller gone;
    gone.identify_result.error = ENODEV;
    Translator g = gone.translator();
    Request r(inquiry_cdb(false, 0, 48));
    EXPECT_EQ(g.answer(r.cmd, r.timed_out), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(r.cmd.uscsi_status, 0);
    EXPECT_EQ(gone.said, (std::vector<std::string>{std::string("Identify Controller failed: ") + std::strerror(ENODEV)}));

    // No answer in time: the caller tells that, once; later requests do not wait.
    Controller slow;
    slow.identify_result.timed_out = true;
    slow.identify_result.error = ETIMEDOUT;
    Translator s = slow.translator();
    Request first(inquiry_cdb(true, 0x80, 4));
    EXPECT_EQ(first.send(s), -1);
    EXPECT_TRUE(first.timed_out);
    Request again(inquiry_cdb(false, 0, 48));
    EXPECT_EQ(again.send(s), -1);
    EXPECT_FALSE(again.timed_out);
    EXPECT_TRUE(slow.said.empty());
    EXPECT_EQ(slow.asked.size(), 1u);
}

TEST(NvmeTranslation, BadIdentifyDataToldAndStillAnswered)
{
    Controller c;
    c.identify_data = identify("", std::string(40, ' '), "1.0");
    Translator t = c.translator();
    Request std_inquiry(inquiry_cdb(false, 0, 48), 48);
    ASSERT_EQ(std_inquiry.send(t), 0);
    EXPECT_EQ(std_inquiry.text(16, 16), std::string(16, ' '));
    Request serial(inquiry_cdb(true, 0x80, 255));
    ASSERT_EQ(serial.send(t), 0);
    EXPECT_EQ(serial.data[3], 0);
    EXPECT_EQ(c.said, (std::vector<std::string>{"Identify Controller: the serial number is blank",
                                                "Identify Controller: the model number is blank"}));
}

TEST(NvmeAdmin, ADeviceThatIsNoControllerRefusesTheCommand)
{
    // The command goes to the kernel on a thread of its own; a file that is
    // no NVMe device refuses it at once, and nothing lands in the buffer.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::array<unsigned char, IDENTIFY_SIZE> data{};
    data.fill(0xEE);
    AdminCommand cmd = identify_controller_command(data);
    AdminResult r = host::linux_host::nvme_admin(fd, cmd, 5);
    EXPECT_EQ(r.error, ENOTTY);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(data[0], 0xEE);
    ::close(fd);
    AdminResult closed = host::linux_host::nvme_admin(fd, cmd, 5);
    EXPECT_EQ(closed.error, EBADF);
}

TEST(NvmeAdmin, ARequestThatDoesNotEndInTimeIsLeftBehind)
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto slow = [](int, unsigned char* data, std::size_t size) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fill(data, data + size, 0x55);
        return 0;
    };
    auto start = std::chrono::steady_clock::now();
    host::linux_host::BoundedResult late = host::linux_host::bounded(fd, 16, 0, slow);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(late.timed_out);
    EXPECT_EQ(late.rc, -1);
    EXPECT_LT(waited, std::chrono::milliseconds(250));
    host::linux_host::BoundedResult done = host::linux_host::bounded(fd, 16, 5, slow);
    EXPECT_FALSE(done.timed_out);
    EXPECT_EQ(done.rc, 0);
    EXPECT_EQ(done.data, std::vector<unsigned char>(16, 0x55));
    ::close(fd);
    // The first one ends on its own, with its own descriptor and buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(NvmeAdmin, SectorsReadWithinTheLimit)
{
    fs::path file = fs::temp_directory_path() / ("vesk-nvme-read-" + std::to_string(::getpid()));
    std::string bytes(2048, '\0');
    for (std::size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char(i * 7);
    std::ofstream(file) << bytes;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::array<unsigned char, 512> sector{};
    bool late = true;
    ASSERT_TRUE(host::linux_host::bounded_read(fd, 1024, sector.size(), sector.data(), 5, late));
    EXPECT_FALSE(late);
    EXPECT_EQ(std::string(sector.begin(), sector.end()), bytes.substr(1024, 512));
    // Past the end: a read that falls short fails.
    EXPECT_FALSE(host::linux_host::bounded_read(fd, 1800, sector.size(), sector.data(), 5, late));
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(late);
    ::close(fd);
    fs::remove(file);
}

// ---- the model lines of an image

TEST(NvmeModel, LogPageLines)
{
    host::ModelFault fault;
    auto m = host::parse_model("nvme log 02 0102 03\nnvme log 03 error EIO\n", fault);
    ASSERT_TRUE(m);
    std::array<unsigned char, 8> page{};
    page.fill(0xEE);
    EXPECT_EQ(m->nvme_log(0x02, page), 0);
    EXPECT_EQ(page, (std::array<unsigned char, 8>{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m->nvme_log(0x03, page), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(m->nvme_log(0x04, page), -1);
    EXPECT_EQ(errno, ENOTTY);
    auto none = host::parse_model("scsi inquiry 00\n", fault);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->nvme_log(0x02, page), -1);
    EXPECT_EQ(errno, ENOTTY);
    for (const char* bad : {"nvme smart 00\n", "nvme log 2 00\n", "nvme log 02 error ENOSUCH\n", "nvme log 02 0\n"})
        EXPECT_FALSE(host::parse_model(bad, fault)) << bad;
}

// ---- a Linux host with NVMe controllers

class NvmeTree : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("vesk-nvme-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());

    void SetUp() override
    {
        fs::remove_all(root);
        // Controller nvme1 at 00:05.0 with namespaces 1 and 3 (the kernel's
        // nvme1n1 and nvme1n2); controller nvme0 at 00:03.0 whose one
        // namespace 2 is a multipath head.
        pci("0000:00:05.0", "0x1af4", "0x1100");
        pci("0000:00:03.0", "0x144d", "0xa801");
        ns("devices/pci0000:00/0000:00:05.0/nvme/nvme1", "nvme1n1", 1);
        ns("devices/pci0000:00/0000:00:05.0/nvme/nvme1", "nvme1n2", 3);
        fs::create_directories(root / "sys/devices/pci0000:00/0000:00:03.0/nvme/nvme0/nvme0c0n1");
        fs::create_directories(root / "sys/devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1/multipath");
        file("sys/devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1/nsid", "2\n");
        fs::create_directory_symlink("../../../../../pci0000:00/0000:00:03.0/nvme/nvme0/nvme0c0n1",
                                     root / "sys/devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1/multipath/nvme0c0n1");
        fs::create_directories(root / "sys/block");
        fs::create_directory_symlink("../devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1", root / "sys/block/nvme0n1");
        // The kernel may list the head's path as a block device of its own.
        fs::create_directory_symlink("../devices/pci0000:00/0000:00:03.0/nvme/nvme0/nvme0c0n1",
                                     root / "sys/block/nvme0c0n1");
        // The block devices themselves, as plain files; no controller devices.
        for (const char* b : {"nvme1n1", "nvme1n2", "nvme0n1"})
            file(std::string("dev/") + b, std::string(4096, '\0'));
    }
    void TearDown() override { fs::remove_all(root); }

    void file(const std::string& rel, const std::string& content)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << content;
    }
    void pci(const std::string& fn, const std::string& sub_vendor, const std::string& sub_device)
    {
        std::string dir = "sys/devices/pci0000:00/" + fn + "/";
        file(dir + "vendor", "0x1b36\n");
        file(dir + "device", "0x0010\n");
        file(dir + "subsystem_vendor", sub_vendor + "\n");
        file(dir + "subsystem_device", sub_device + "\n");
        fs::create_directories(root / "sys/bus/pci/drivers/nvme");
        fs::create_directory_symlink("../../../bus/pci/drivers/nvme", root / (dir + "driver"));
    }
    void ns(const std::string& controller, const std::string& name, unsigned nsid)
    {
        file("sys/" + controller + "/" + name + "/nsid", std::to_string(nsid) + "\n");
        fs::create_directories(root / "sys/block");
        fs::create_directory_symlink("../" + controller + "/" + name, root / ("sys/block/" + name));
    }
};

TEST_F(NvmeTree, NamespacesAreDisksAtTheirNamespaceIds)
{
    host::linux_host::SysfsReader sys((root / "sys").string());
    auto t = host::linux_host::walk_sysfs(sys);
    ASSERT_EQ(t.controllers.size(), 2u);
    EXPECT_EQ(t.controllers[0].path, "/pci@0,0/pci144d,a801@3");
    EXPECT_EQ(t.controllers[0].driver, "nvme");
    EXPECT_EQ(t.controllers[0].number, 0);
    EXPECT_EQ(t.controllers[1].path, "/pci@0,0/pci1af4,1100@5");
    EXPECT_EQ(t.controllers[1].number, 1);
    struct D {
        const char* path;
        const char* name;
        const char* block;
        const char* controller;
    } disks[] = {
        {"/pci@0,0/pci144d,a801@3/disk@2,0", "c0t2d0", "nvme0n1", "nvme0"},
        {"/pci@0,0/pci1af4,1100@5/disk@1,0", "c1t1d0", "nvme1n1", "nvme1"},
        {"/pci@0,0/pci1af4,1100@5/disk@3,0", "c1t3d0", "nvme1n2", "nvme1"},
    };
    ASSERT_EQ(t.disks.size(), std::size(disks));
    for (std::size_t i = 0; i < t.disks.size(); i++) {
        EXPECT_EQ(t.disks[i].path, disks[i].path);
        EXPECT_EQ(t.disks[i].link_name(t.controllers[t.disks[i].controller].number), disks[i].name);
        EXPECT_EQ(t.disks[i].block, disks[i].block);
        EXPECT_EQ(t.disks[i].nvme_controller, disks[i].controller);
        EXPECT_TRUE(t.disks[i].nvme);
        EXPECT_FALSE(t.disks[i].ata);
    }
}

TEST_F(NvmeTree, NamesAndAControllerThatIsGone)
{
    host::LinuxHost h(root.string());
    auto rdsk = h.list_dir("/dev/rdsk");
    ASSERT_TRUE(rdsk);
    EXPECT_EQ(*rdsk, (std::vector<std::string>{"c0t2d0p0", "c0t2d0s2", "c1t1d0p0", "c1t1d0s2", "c1t3d0p0",
                                               "c1t3d0s2"}));
    EXPECT_EQ(h.realpath("/dev/rdsk/c1t3d0p0"), "/devices/pci@0,0/pci1af4,1100@5/disk@3,0:q,raw");
    EXPECT_EQ(h.os_device_name("/dev/rdsk/c1t3d0p0"), "/dev/nvme1n2");
    auto in = h.open_input("/etc/path_to_inst");
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "\"/pci@0,0/pci144d,a801@3\" 0 \"nvme\"\n"
              "\"/pci@0,0/pci144d,a801@3/disk@2,0\" 0 \"sd\"\n"
              "\"/pci@0,0/pci1af4,1100@5\" 1 \"nvme\"\n"
              "\"/pci@0,0/pci1af4,1100@5/disk@1,0\" 1 \"sd\"\n"
              "\"/pci@0,0/pci1af4,1100@5/disk@3,0\" 2 \"sd\"\n");

    // The block device opens, its controller's device is not there: one
    // line, and the requests fail as requests the transport failed.
    std::vector<std::string> said;
    host::message_receiver to([&](const std::string& line) { said.push_back(line); });
    int fd = h.open_node("/dev/rdsk/c1t3d0p0");
    ASSERT_GE(fd, 0);
    Request r(inquiry_cdb(false, 0, 48), 48);
    EXPECT_EQ(h.uscsi(fd, r.cmd), -1);
    EXPECT_EQ(errno, EIO);
    Request t(log_sense_cdb(0x0D, 10));
    EXPECT_EQ(h.uscsi(fd, t.cmd), -1);
    std::array<unsigned char, HEALTH_LOG_SIZE> page{};
    EXPECT_EQ(h.nvme_log(fd, HEALTH_LOG_ID, page), -1);
    EXPECT_EQ(said, (std::vector<std::string>{"vesk: /dev/rdsk/c1t3d0p0: cannot open its controller " +
                                              (root / "dev/nvme1").string() + ": " + std::strerror(ENOENT)}));
    h.close_node(fd);

    // Every block device is a disk of the run, the head's path with its head.
    EXPECT_TRUE(h.devices_not_shown().empty());

    // A file that is no disk of the tree has no NVMe log.
    int other = h.open_node((root / "dev/nvme0n1").string());
    ASSERT_GE(other, 0);
    EXPECT_EQ(h.nvme_log(other, HEALTH_LOG_ID, page), -1);
    EXPECT_EQ(errno, ENOTTY);
    h.close_node(other);
}

}  // namespace
