// The Linux layer's requests to disks: the asynchronous sg request bounded
// by its time limit (on a socket pair standing in for the sg node), the
// READ commands of sector reads, the commands passed on, the temperature
// page made from ATA SMART data; and the names of disks that share an ATA
// port or a target.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <scsi/sg.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fleet_facts.h"
#include "host/linux/linux_scsi.h"
#include "host/linux/linux_sysfs.h"
#include "host/waits.h"
#include "uscsi_spc.h"

namespace fs = std::filesystem;
using namespace host::linux_host;

namespace {

// ---- the request on an sg node

// A socket pair: the near end is the program's node, the far end the driver.
struct FakeNode {
    int fd[2] = {-1, -1};
    FakeNode() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd), 0); }
    ~FakeNode()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    // The request the driver got.
    sg_io_hdr_t take()
    {
        sg_io_hdr_t h{};
        EXPECT_EQ(::read(fd[1], &h, sizeof h), ssize_t(sizeof h));
        return h;
    }
    void answer(sg_io_hdr_t h) { EXPECT_EQ(::write(fd[1], &h, sizeof h), ssize_t(sizeof h)); }
};

sg_io_hdr_t request()
{
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_NONE;
    return h;
}

TEST(SgRequest, AnAnswerInTimeIsRead)
{
    FakeNode node;
    std::thread driver([&] {
        sg_io_hdr_t got = node.take();
        got.status = 0x02;
        got.sb_len_wr = 18;
        node.answer(got);
    });
    sg_io_hdr_t h = request();
    bool answered = false;
    SgResult r = sg_request(node.fd[0], h, 5, answered);
    driver.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(r.ioctl_result, 0);
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.sense_written, 18);
}

TEST(SgRequest, NoAnswerCostsTheLimitAndNoMore)
{
    FakeNode node;
    sg_io_hdr_t h = request();
    bool answered = true;
    auto start = std::chrono::steady_clock::now();
    SgResult r = sg_request(node.fd[0], h, 1, answered);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(answered);
    EXPECT_EQ(r.ioctl_result, -1);
    EXPECT_EQ(r.ioctl_errno, EIO);
    // It waited for the limit, and did not wait for an answer that never comes.
    EXPECT_GE(took, 0.99);
    EXPECT_LT(took, 10.0);
    // The request did go to the driver.
    sg_io_hdr_t got = node.take();
    EXPECT_EQ(got.pack_id, h.pack_id);
}

TEST(SgRequest, TheAnswerOfARequestGivenUpOnIsNotTaken)
{
    FakeNode node;
    sg_io_hdr_t h = request();
    std::thread driver([&] {
        sg_io_hdr_t got = node.take();
        sg_io_hdr_t stale = got;
        stale.pack_id = got.pack_id + 1000;
        stale.status = 0x08;
        node.answer(stale);
        got.status = 0;
        got.resid = 7;
        node.answer(got);
    });
    bool answered = false;
    SgResult r = sg_request(node.fd[0], h, 5, answered);
    driver.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.resid, 7);
}

// While the answer is awaited the thread says it waits for a device, so
// that the disks behind it can be asked from other threads meanwhile.
TEST(SgRequest, TheWaitForTheAnswerIsAWaitForADevice)
{
    FakeNode node;
    const host::device_waits& mine = host::device_waits_of_this_thread();
    std::uint64_t before = mine.begun.load();
    int while_asked = -1;
    std::thread driver([&] {
        sg_io_hdr_t got = node.take();
        // The request is written before the wait begins: the driver looks
        // once the program is in it.
        for (int i = 0; i < 500 && mine.under_way.load() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while_asked = mine.under_way.load();
        node.answer(got);
    });
    sg_io_hdr_t h = request();
    bool answered = false;
    sg_request(node.fd[0], h, 5, answered);
    driver.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(while_asked, 1);
    EXPECT_EQ(mine.under_way.load(), 0);
    EXPECT_EQ(mine.begun.load(), before + 1);
}

TEST(SgRequest, ANodeThatIsGoneFailsAtOnce)
{
    FakeNode node;
    ::close(node.fd[1]);
    node.fd[1] = -1;
    sg_io_hdr_t h = request();
    bool answered = false;
    auto start = std::chrono::steady_clock::now();
    SgResult r = sg_request(node.fd[0], h, 5, answered);
    // Well before the limit of 5 s.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
    EXPECT_TRUE(answered);
    EXPECT_EQ(r.ioctl_result, -1);
}

// The driver's answers are written into the caller's buffers here as the
// kernel writes them: the fake driver shares the address space.
TEST(SgRequest, AReadIsAskedAgainAfterAUnitAttention)
{
    FakeNode node;
    std::thread driver([&] {
        sg_io_hdr_t got = node.take();
        EXPECT_EQ(static_cast<unsigned char*>(got.cmdp)[0], 0x28);
        unsigned char ua[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00};
        std::memcpy(got.sbp, ua, sizeof ua);
        got.status = 0x02;
        got.sb_len_wr = sizeof ua;
        node.answer(got);
        got = node.take();
        std::memset(got.dxferp, 0xA5, got.dxfer_len);
        got.status = 0;
        got.sb_len_wr = 0;
        node.answer(got);
    });
    std::array<unsigned char, 512> sector{};
    Outcome outcome;
    EXPECT_EQ(read_blocks(Channel{node.fd[0], true}, 0, 1, 512, sector.data(), 5, outcome), 0);
    driver.join();
    EXPECT_EQ(sector[0], 0xA5);
    EXPECT_EQ(sector[511], 0xA5);
    EXPECT_FALSE(outcome.timed_out);
}

TEST(SgRequest, AReadThatTheDiskFailsIsAnError)
{
    FakeNode node;
    std::thread driver([&] {
        sg_io_hdr_t got = node.take();
        unsigned char medium[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
        std::memcpy(got.sbp, medium, sizeof medium);
        got.status = 0x02;
        got.sb_len_wr = sizeof medium;
        node.answer(got);
    });
    std::array<unsigned char, 4096> block{};
    Outcome outcome;
    errno = 0;
    EXPECT_EQ(read_blocks(Channel{node.fd[0], true}, 7, 1, 4096, block.data(), 5, outcome), -1);
    driver.join();
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(outcome.timed_out);
}

TEST(SgRequest, AReadWithoutAnswerIsAbandoned)
{
    FakeNode node;
    std::array<unsigned char, 512> sector{};
    Outcome outcome;
    EXPECT_EQ(read_blocks(Channel{node.fd[0], true}, 0, 1, 512, sector.data(), 1, outcome), -1);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_TRUE(outcome.abandoned);
}

TEST(SgRequest, ASocketIsNoSgNode)
{
    FakeNode node;
    EXPECT_FALSE(is_sg_node(node.fd[0]));
}

// ---- commands

TEST(DiskCommands, ReadsOfTenAndSixteenBytes)
{
    struct Case {
        std::uint64_t lba;
        std::uint32_t blocks;
        std::vector<unsigned char> cdb;
    } cases[] = {
        {0, 1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {0x12345678, 0x100, {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x00, 0}},
        {0xFFFFFFFE, 1, {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0}},
        // Beyond the 32-bit block addresses of READ (10).
        {0xFFFFFFFF, 1, {0x88, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0}},
        {0x123456789Aull, 8, {0x88, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 8, 0, 0}},
        // More blocks than READ (10) counts.
        {0, 0x10000, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_cdb(c.lba, c.blocks), c.cdb) << c.lba << " " << c.blocks;
}

TEST(DiskCommands, OnlyReadingCommandsArePassedOn)
{
    struct Case {
        std::vector<unsigned char> cdb;
        bool passed;
    } cases[] = {
        {{0x12, 0, 0, 0, 36, 0}, true},                        // INQUIRY
        {{0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 10, 0}, true},         // LOG SENSE
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true},             // READ (10)
        {{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, true},  // READ CAPACITY (16)
        {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false},            // WRITE (10)
        {{0x1B, 0, 0, 0, 0, 0}, false},                        // START STOP UNIT
        {{0x04, 0, 0, 0, 0, 0}, false},                        // FORMAT UNIT
        {{0x4C, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},            // LOG SELECT
        {{0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, false},  // ATA PASS-THROUGH
        {{0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reading_command(c.cdb.data(), c.cdb.size()), c.passed) << int(c.cdb.empty() ? -1 : c.cdb[0]);
}

TEST(DiskCommands, ARequestThatCouldWriteNeverReachesTheDisk)
{
    unsigned char cdb[6] = {0x1B, 0, 0, 0, 0, 0};
    host::uscsi_cmd cmd;
    cmd.uscsi_cdb = cdb;
    cmd.uscsi_cdblen = sizeof cdb;
    Outcome outcome;
    errno = 0;
    // No descriptor at all: it is refused before anything is sent.
    EXPECT_EQ(issue(Channel{-1, true}, cmd, false, 5, outcome), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(outcome.timed_out);
}

// ---- the temperature of an ATA disk

std::array<unsigned char, 512> smart_page(std::vector<std::pair<unsigned char, unsigned char>> attributes)
{
    std::array<unsigned char, 512> page{};
    page[0] = 0x10;
    for (std::size_t i = 0; i < attributes.size(); i++) {
        unsigned char* a = &page[2 + 12 * i];
        a[0] = attributes[i].first;
        a[3] = 100;
        a[5] = attributes[i].second;  // the raw value's first byte
        a[6] = 0x55;                  // the rest of it is no temperature
    }
    return page;
}

TEST(AtaTemperature, Attribute194ElseAttribute190)
{
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned char, unsigned char>> attributes;
        std::optional<unsigned char> celsius;
    } cases[] = {
        {"194 alone", {{1, 9}, {194, 38}}, 38},
        {"190 alone, as QEMU's disks", {{1, 9}, {9, 7}, {190, 31}}, 31},
        {"194 before 190 wherever it sits", {{190, 31}, {194, 40}}, 40},
        {"neither", {{1, 9}, {5, 0}}, std::nullopt},
        {"none at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto page = smart_page(c.attributes);
        EXPECT_EQ(smart_temperature(page.data(), page.size()), c.celsius) << c.what;
    }
    auto page = smart_page({{194, 40}});
    EXPECT_EQ(smart_temperature(page.data(), 100), std::nullopt);  // too short to hold the table
    EXPECT_EQ(smart_temperature(nullptr, 512), std::nullopt);
}

TEST(AtaTemperature, ThePageReadsAsTheTemperaturePage)
{
    auto page = temperature_page(31);
    // The program asks for 10 bytes and finds the temperature in them.
    EXPECT_EQ(temperature_page_reading(std::span<const unsigned char>(page.data(), 11)), 31);
    EXPECT_EQ(page[0], 0x0D);
    EXPECT_EQ(page[3], 12);                      // two parameters of 6 bytes
    EXPECT_EQ(page[5], 0);                       // parameter 0: the temperature
    EXPECT_EQ(page[11], 1);                      // parameter 1: the reference
    EXPECT_EQ(page[15], 0xFF);                   // not known
    unsigned char log0d[10] = {0x4D, 0, 0x4D, 0, 0, 0, 0, 0x00, 10, 0};
    unsigned char log2f[10] = {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x00, 12, 0};
    unsigned char sub[10] = {0x4D, 0, 0x4D, 1, 0, 0, 0, 0x00, 10, 0};
    EXPECT_TRUE(is_temperature_log_sense(log0d, sizeof log0d));
    EXPECT_FALSE(is_temperature_log_sense(log2f, sizeof log2f));
    EXPECT_FALSE(is_temperature_log_sense(sub, sizeof sub));  // a subpage
    EXPECT_FALSE(is_temperature_log_sense(log0d, 6));
}

// ---- disks that share an ATA port or a target

// A sysfs-shaped tree made in a temporary directory.
class SysTree {
public:
    SysTree() : root_(fs::temp_directory_path() / ("vesk-sys-" + std::to_string(::getpid())))
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~SysTree() { fs::remove_all(root_); }
    std::string root() const { return root_.string(); }

    void file(const std::string& rel, const std::string& text)
    {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text << "\n";
    }
    // A PCI function with its identity and driver, and its SCSI host.
    void controller(const std::string& fn, const std::string& driver, const std::string& host,
                    const std::string& between = "")
    {
        std::string dir = "devices/pci0000:00/" + fn;
        file(dir + "/vendor", "0x8086");
        file(dir + "/device", "0x7010");
        file(dir + "/subsystem_vendor", "0x1af4");
        file(dir + "/subsystem_device", "0x1100");
        fs::create_directories(root_ / "bus/pci/drivers" / driver);
        fs::create_symlink(root_ / "bus/pci/drivers" / driver, root_ / dir / "driver");
        std::string h = dir + "/" + between + host;
        fs::create_directories(root_ / h / "scsi_host" / host);
        fs::create_directories(root_ / "class/scsi_host");
        fs::create_symlink(root_ / h / "scsi_host" / host, root_ / "class/scsi_host" / host);
    }
    // A disk at `address` ("0:0:1:0") below a host directory.
    void disk(const std::string& host_dir, const std::string& address, const std::string& block,
              const std::string& vendor)
    {
        std::string target = address.substr(0, address.rfind(':'));
        std::string dir = host_dir + "/target" + target + "/" + address;
        fs::create_directories(root_ / dir / "scsi_disk" / address);
        file(dir + "/vendor", vendor);
        fs::create_directories(root_ / dir / "block" / block);
        fs::create_directories(root_ / "block");
        fs::create_symlink(root_ / dir / "block" / block, root_ / "block" / block);
        fs::create_symlink(root_ / dir, root_ / dir / "block" / block / "device");
    }

private:
    fs::path root_;
};

TEST(SharedPorts, EachDeviceOfAnAtaPortGetsItsOwnUnitAddress)
{
    SysTree t;
    // An IDE channel with master and slave; a SATA port behind a port
    // multiplier with two links.
    t.controller("0000:00:01.1", "ata_piix", "host0", "ata1/");
    t.file("class/ata_port/ata1/port_no", "1");
    t.disk("devices/pci0000:00/0000:00:01.1/ata1/host0", "0:0:0:0", "sda", "ATA");
    t.disk("devices/pci0000:00/0000:00:01.1/ata1/host0", "0:0:1:0", "sdb", "ATA");
    t.controller("0000:00:05.0", "ahci", "host2", "ata3/");
    t.file("class/ata_port/ata3/port_no", "1");
    t.disk("devices/pci0000:00/0000:00:05.0/ata3/host2", "2:0:0:0", "sdc", "ATA");
    t.disk("devices/pci0000:00/0000:00:05.0/ata3/host2", "2:1:0:0", "sdd", "ATA");
    t.disk("devices/pci0000:00/0000:00:05.0/ata3/host2", "2:2:0:0", "sde", "ATA");
    SysfsReader sys(t.root());
    Topology topo = walk_sysfs(sys);
    struct Want {
        const char* path;
        const char* link;
        const char* block;
    } want[] = {
        {"/pci@0,0/pci1af4,1100@1,1/disk@0,0", "c0t0d0", "sda"},
        {"/pci@0,0/pci1af4,1100@1,1/disk@0,1", "c0t0d1", "sdb"},
        {"/pci@0,0/pci1af4,1100@5/disk@0,0", "c1t0d0", "sdc"},
        {"/pci@0,0/pci1af4,1100@5/disk@0,1", "c1t0d1", "sdd"},
        {"/pci@0,0/pci1af4,1100@5/disk@0,2", "c1t0d2", "sde"},
    };
    ASSERT_EQ(topo.disks.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); i++) {
        const Disk& d = topo.disks[i];
        EXPECT_EQ(d.path, want[i].path);
        EXPECT_EQ(d.link_name(topo.controllers[d.controller].number), want[i].link);
        EXPECT_EQ(d.block, want[i].block);
    }
    EXPECT_TRUE(topo.unnamed.empty());
}

TEST(SharedPorts, ADiskThatCannotBeNamedIsTold)
{
    SysTree t;
    // Two channels of one SCSI controller with a disk at target 3 each: one
    // path for both.
    t.controller("0000:00:07.0", "megaraid_sas", "host4");
    t.disk("devices/pci0000:00/0000:00:07.0/host4", "4:0:3:0", "sdf", "DELL");
    t.disk("devices/pci0000:00/0000:00:07.0/host4", "4:1:3:0", "sdg", "DELL");
    SysfsReader sys(t.root());
    Topology topo = walk_sysfs(sys);
    ASSERT_EQ(topo.disks.size(), 1u);
    EXPECT_EQ(topo.disks[0].block, "sdf");
    ASSERT_EQ(topo.unnamed.size(), 1u);
    EXPECT_EQ(topo.unnamed[0], (std::array<std::string, 3>{"sdg", "/pci@0,0/pci1af4,1100@7/sd@3,0", "sdf"}));
}

TEST(SharedPorts, LunsOfOneTargetAreTwoNames)
{
    EXPECT_EQ(canonical_disk_name("c2t4d0p0"), "c2t4");
    EXPECT_EQ(canonical_disk_name("c2t4d1p0"), "c2t4d1");
    EXPECT_NE(canonical_disk_name("c2t4d0p0"), canonical_disk_name("c2t4d1p0"));
}

}  // namespace
