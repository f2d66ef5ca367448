// The per-disk probe: which requests reach a disk, and in which order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "uscsi_generic.h"
#include "test_tables.h"
#include "vesk.h"
#include "controllers.h"
#include "jbod_layout.h"
#include "json_report.h"
#include "layout.h"
#include "map.h"
#include "parser.h"
#include "sd.h"
#include "web.h"
#include "wren_map.h"

namespace {

// Runs the disk probe against a host that writes down each request, then checks the pieces around
// it. The probe() helper calls scsi_inquiry on a LoggingHost and returns its log, which the Probe
// tests compare with named groups of requests put together by join. The other tests call get_devid
// with prepared ids, build disk records by hand for summarize and statistic_drive, and dirty the
// global state before begin_run. The flags display and xflag steer the probe and are global, so
// the tests that set them for a probe put them back.
struct LoggingHost : FakeHost {
    std::vector<std::string> log;
    bool answers = true;  // the disk answers INQUIRY

    LoggingHost()
    {
        // 510 zero bytes and the signature 55 aa make a boot block of exactly 512 bytes.
        files["/usr/lib/fs/ufs/mboot"] = std::string(510, '\0') + "\x55\xaa";
        // Opcode 0x12 is INQUIRY; any other command is logged as a log sense. That entry shows
        // byte 2 whole, page control bits included, and joins bytes 7 and 8 with the high byte
        // first, so 2 and 0 read as 512.
        on_uscsi = [this](int, host::uscsi_cmd& c) {
            char entry[64];
            const unsigned char* cdb = c.uscsi_cdb;
            if (cdb[0] == 0x12)
                std::snprintf(entry, sizeof entry, "inquiry evpd=%d page=%02x len=%d", cdb[1] & 1, cdb[2], cdb[4]);
            else
                std::snprintf(entry, sizeof entry, "log sense %02x len=%d", cdb[2], cdb[7] << 8 | cdb[8]);
            log.push_back(entry);
            // Only the standard INQUIRY, with the EVPD bit clear, gets an answer. The serial
            // number page fails even on an answering disk.
            if (cdb[0] == 0x12 && answers && !(cdb[1] & 1)) {
                // The reply has 36 bytes: 8 of header, 8 of vendor, 16 of product and 4 of
                // revision. Its fifth byte agrees, as 0x1f is 31 further bytes after the first 5.
                // The array also holds a closing NUL, hence the minus one below.
                const char inq[] = "\0\0\5\2\x1f\0\0\0ATA     DISK            0001";
                std::memcpy(c.uscsi_bufaddr, inq, std::min<std::size_t>(sizeof inq - 1, c.uscsi_buflen));
                // The residue is the part of the buffer left unfilled: a 48-byte request leaves
                // 12.
                c.uscsi_resid = c.uscsi_buflen - std::min<std::size_t>(sizeof inq - 1, c.uscsi_buflen);
                return 0;
            }
            // Status 2 is a SCSI check condition; together with the -1 and errno it makes the
            // request fail both as a command and as a call.
            c.uscsi_status = 2;
            errno = EIO;
            return -1;
        };
        // The physical geometry succeeds with 100 x 16 x 63 = 100800 sectors, while the partition,
        // boot block and label requests after it fail. Those failures bring out the whole series
        // of fallbacks in the log.
        on_phygeom = [this](int, host::dk_geom& g) {
            log.push_back("phygeom");
            g.dkg_ncyl = 100, g.dkg_nhead = 16, g.dkg_nsect = 63;
            return 0;
        };
        on_geom = [this](int, host::dk_geom&) { log.push_back("geom"); return 0; };
        on_partinfo = [this](int, host::part_info&) { log.push_back("partinfo"); return fail(ENOTTY); };
        on_mboot = [this](int, std::array<unsigned char, 512>&) { log.push_back("mboot"); return fail(ENOTTY); };
        on_read_vtoc = [this](int, host::vtoc&) { log.push_back("read_vtoc"); return -5; };
        on_efi = [this](int, std::unique_ptr<host::dk_gpt>&) { log.push_back("efi"); return -4; };
        on_devid = [this](int, std::optional<std::string>&) { log.push_back("devid"); return -1; };
    }
    // The overrides of lseek and read log the call and then leave the work to FakeHost, so raw
    // reads appear in order among the other requests.
    off_t lseek(int fd, off_t offset, int whence) override
    {
        log.push_back("lseek");
        return FakeHost::lseek(fd, offset, whence);
    }
    ssize_t read(int fd, void* buf, std::size_t count) override
    {
        log.push_back("read");
        return FakeHost::read(fd, buf, count);
    }
};

const std::vector<std::string> inquiry_cmds = {
    "inquiry evpd=1 page=80 len=4", "inquiry evpd=0 page=00 len=48"};
// The partition table is sought in three ways: two requests that fail here, then a seek and a read
// on the raw disk.
const std::vector<std::string> fdisk_cmds = {"phygeom", "partinfo", "mboot", "lseek", "read"};
// Both pages are refused by this host, so one temperature query always shows as these two entries.
const std::vector<std::string> temperature_cmds = {"log sense 4d len=10", "log sense 6f len=12"};
const std::vector<std::string> smart_cmds = {"log sense 70 len=512"};
const std::vector<std::string> label_cmds = {"geom", "read_vtoc", "efi", "phygeom"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<std::string> probe(bool shown, bool answers, const std::string& name = "c0t0d0p0")
{
    ScopedHost<LoggingHost> h;
    h->answers = answers;
    // display is global and decides whether the table row is shown, so it is set for the one call
    // and then restored. The log is copied into the return value before the scoped host goes away.
    int saved_display = display;
    display = shown;
    capture([&] { scsi_inquiry(3, uscsi_data{}, name); });
    display = saved_display;
    return h->log;
}

TEST(Probe, ShownDiskGetsEveryQueryInOrder)
{
    // The temperature and the partition table are each asked for twice when the row is shown. The
    // lists fix that repetition as well as the order, so dropping or merging a query has to change
    // them.
    EXPECT_EQ(probe(true, true), join({inquiry_cmds, fdisk_cmds, temperature_cmds, smart_cmds, temperature_cmds,
                                       label_cmds, fdisk_cmds}));
}

TEST(Probe, HiddenTableAsksTheTemperatureOnce)
{
    // Compared with a shown disk, just the temperature query before the SMART page is missing.
    EXPECT_EQ(probe(false, true),
              join({inquiry_cmds, fdisk_cmds, smart_cmds, temperature_cmds, label_cmds, fdisk_cmds}));
}

TEST(Probe, PageRowTakesWhatTheProbeRead)
{
    // The page writes nothing here (no page is open), but its row must not
    // ask the disk again.
    Global x(xflag, 1);
    EXPECT_EQ(probe(true, true), join({inquiry_cmds, fdisk_cmds, temperature_cmds, smart_cmds, temperature_cmds,
                                       label_cmds, fdisk_cmds}));
}

TEST(Probe, SilentDiskWithTargetIsLeftAlone)
{
    // c0t0d0p0 has a target number, so after two unanswered inquiries nothing more is sent.
    EXPECT_EQ(probe(true, false), inquiry_cmds);
}

TEST(Probe, SilentDiskWithoutTargetIsAskedForItsDeviceId)
{
    // c1d0p0 has no target part, and for such a name the device id is tried as another source of
    // model and serial.
    EXPECT_EQ(probe(true, false, "c1d0p0"), join({inquiry_cmds, {"devid"}}));
}

}  // namespace

namespace {

struct DevidCase {
    std::optional<std::string> encoded;
    int result;
    std::string model, serial;
};

TEST(GetDevid, ModelAndSerialCuts)
{
    // The model starts one character after the @, ends before the = and is cut to 16 characters:
    // VERYLONGMODELNAME12345 becomes VERYLONGMODELNAM. The serial follows the underscores after
    // the = and is cut to 12. Without an @ the model stays empty. A successful call that delivers
    // no id still returns 0, with both strings empty.
    const DevidCase cases[] = {
        {"id1,cmdk@AST380815AS=____________4QZ0CRMH", 0, "ST380815AS", "4QZ0CRMH"},
        {"id1,cmdk@AWDC_WD5000AAKS=______WD-WCAS1234", 0, "WDC_WD5000AAKS", "WD-WCAS1234"},
        {"id1,sd@AVERYLONGMODELNAME12345=__X", 0, "VERYLONGMODELNAM", "X"},
        {"id1,cmdk@AM=___ABCDEFGHIJKLMNOP", 0, "M", "ABCDEFGHIJKL"},
        {"id1,cmdk@AMODEL=SERIAL", 0, "MODEL", "SERIAL"},
        {"id1,cmdk=___S", 0, "", "S"},
        {"id1,cmdk@AMODEL=____", 0, "MODEL", ""},
        {std::nullopt, 0, "", ""},
    };
    for (const DevidCase& c : cases) {
        ScopedFakeHost h;
        h->on_devid = [&](int, std::optional<std::string>& id) { id = c.encoded; return 0; };
        std::string model, serial;
        EXPECT_EQ(get_devid(3, model, serial), c.result);
        EXPECT_EQ(model, c.model) << c.encoded.value_or("(none)");
        EXPECT_EQ(serial, c.serial) << c.encoded.value_or("(none)");
    }
}

TEST(GetDevid, NoDeviceId)
{
    ScopedFakeHost h;
    std::string model = "m", serial = "s";
    // A failed request returns 1 and leaves the caller's strings as they were, so earlier values
    // survive.
    EXPECT_EQ(get_devid(3, model, serial), 1);
    EXPECT_EQ(model + serial, "ms");
}

// A disk record that answered INQUIRY, for the summary.
disk_facts answered(const std::string& vendor, const std::string& product, const std::string& types,
                    std::optional<int> shown, std::optional<int> read)
{
    disk_facts d;
    d.device = "c0t0d0p0";
    d.details().vendor = vendor;
    d.details().product = product;
    d.details().first_part_type = types;
    // The two type fields differ on purpose: if the summary counted part_type, "later " would
    // appear in its kinds.
    d.details().part_type = types + "later ";
    d.details().shown_temperature = shown;
    d.details().temperature = read;
    return d;
}

TEST(Summary, MoreThanFiftyKindsAreAllCounted)
{
    // Sixty products plus a second P59 make 61 devices of 60 kinds. Seeing a count of 2 for the
    // last kind shows that it was found again after fifty others.
    disk_records disks;
    for (int i = 0; i < 60; i++)
        disks.push_back(answered("V", "P" + std::to_string(i), "", std::nullopt, std::nullopt));
    disks.push_back(answered("V", "P59", "", std::nullopt, std::nullopt));
    testing::internal::CaptureStdout();
    statistic_drive(summarize(disks));
    // The captured text is read from the underlying stream, so buffered output has to be flushed
    // first.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\tV\tP59\t 2\n"), std::string::npos);
    EXPECT_NE(out.find("Total Storage Devices = 61\n"), std::string::npos);
}

// The summary is derived from the records: kinds in order of first sight
// among the disks that answered INQUIRY, the partition types the row showed,
// and the extremes of every reading.
TEST(Summary, DerivedFromTheDisks)
{
    disk_facts devid;
    devid.device = "c1d0p0";
    devid.details().product = "SDCF";
    devid.details().from_devid = true;
    disk_facts silent;
    silent.device = "c2t3d0p0";
    silent.in_inventory = false;
    // The record made from a device id and the silent one are placed between the answering disks,
    // and neither may add a kind. B is seen first and again at the end, which gives B2 before A1.
    disk_records disks = {
        answered("ATA", "B", "EFI ", 41, 40),       devid, silent,
        answered("ATA", "A", "Nimbrax2 ", std::nullopt, 29), answered("ATA", "B", "EFI ", 35, 44),
    };
    disk_summary s = summarize(disks);
    ASSERT_EQ(s.drives.size(), 2u);
    EXPECT_EQ(s.drives[0].product + std::to_string(s.drives[0].count), "B2");
    EXPECT_EQ(s.drives[1].product + std::to_string(s.drives[1].count), "A1");
    ASSERT_EQ(s.partitions.size(), 2u);
    EXPECT_EQ(s.partitions[0].type + std::to_string(s.partitions[0].count), "EFI 2");
    EXPECT_EQ(s.partitions[1].type + std::to_string(s.partitions[1].count), "Nimbrax2 1");
    // The lowest value, 29, comes from a disk that showed no temperature, and the highest, 44,
    // from one whose row showed 35. Readings count even where the row displayed something else or
    // nothing.
    EXPECT_EQ(s.min_temp, 29);
    EXPECT_EQ(s.max_temp, 44);
    disk_summary none = summarize({devid, silent});
    EXPECT_TRUE(none.drives.empty());
    EXPECT_EQ(none.min_temp + none.max_temp, 100);
}

TEST(Modules, ResetLeavesNothingOfAnEarlierRun)
{
    {
        // The fake host lives just for this block, while the disk record it produced stays behind
        // for the reset to remove.
        ScopedHost<LoggingHost> h;
        capture([&] { scsi_inquiry(3, uscsi_data{}, "c0t0d0p0"); });
    }
    // Without this check, and the one on the chassis below, the later tests for emptiness could
    // pass without anything having been cleared.
    ASSERT_FALSE(reported_disks().empty());
    json_flag = 1;
    msgs.push_back({"c1t0", 2});
    // 0 differs from the reset value -1, so a reset that merely zeroed the variable would fail.
    this_platform = 0;
    cmdk_here = jbod_here = 1;
    hba_list[0].node = "pci11ab,11ab@1";
    resolve_run_bays({&kestrel_chassis});
    ASSERT_FALSE(the_run.chassis.empty());
    wren_map[47].nimbrax_map = "c1t0";
    web_dir = "/tmp/";
    xflag = 1;

    begin_run();
    EXPECT_TRUE(reported_disks().empty());
    EXPECT_EQ(json_flag, 0);
    EXPECT_TRUE(msgs.empty());
    EXPECT_EQ(this_platform, -1);
    EXPECT_EQ(cmdk_here + jbod_here + xflag, 0);
    EXPECT_FALSE(hba_list[0].node);
    EXPECT_TRUE(the_run.chassis.empty());
    // The map entry and web_dir must return to their default values; clearing them would not be
    // enough.
    EXPECT_EQ(wren_map[47].nimbrax_map, kestrel_default_names(47).nimbrax_map);
    EXPECT_EQ(web_dir, "/opt/VXPKvesk/web/");
}

}  // namespace
