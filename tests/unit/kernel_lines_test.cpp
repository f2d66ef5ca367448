// Kernel lines of the Linux kind: their level and the names of disks in them.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_lines.h"

namespace {

using kernel_lines::disk_names;
using kernel_lines::is_complaint;
using kernel_lines::level_of;

// The number in angle brackets is facility * 8 + severity. <14> is 1 * 8 + 6, so severity 6 from
// facility 1 and not the kernel. <191> is 23 * 8 + 7, the highest value taken, and <192> would be
// facility 24.
TEST(KernelLines, LevelsAsTheLinesSayThem)
{
    const struct {
        std::string line;
        std::optional<int> severity;
        // Compared only when a level was found. In the rows with nullopt the true is a filler and
        // says nothing about the line.
        bool kernel;
    } cases[] = {
        {"<3>[    5.1] sd 2:0:0:0: [sda] x", 3, true},
        {"<4>text", 4, true},
        {"<7>", 7, true},
        {"<14>Jan  4 12:00:00 host smartd: x", 6, false},  // user facility
        {"<191>x", 7, false},
        {"<192>x", std::nullopt, true},  // beyond every facility
        {"<1234>x", std::nullopt, true},
        {"<>x", std::nullopt, true},
        {"<3x", std::nullopt, true},
        {" <3>x", std::nullopt, true},
        {"kern  :err   : [    5.1] ata3.00: failed command", 3, true},
        {"kern  :warn  : x", 4, true},
        {"kern  :info  : x", 6, true},
        {"daemon:err   : x", 3, false},
        {"kern  :loud  : x", std::nullopt, true},
        {"Jan  4 12:00:00 host kernel: [sda] x", std::nullopt, true},
        {"", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto l = level_of(c.line);
        // This has to be an ASSERT: the checks below dereference c.severity, which is valid only
        // once both sides are known to agree on having a value.
        ASSERT_EQ(l.has_value(), c.severity.has_value()) << c.line;
        if (l) {
            EXPECT_EQ(l->severity, *c.severity) << c.line;
            EXPECT_EQ(l->kernel, c.kernel) << c.line;
        }
    }
}

// Severities 0, 3 and 4 count as complaints, 5 and 6 do not. The text can clear a line of severity
// 4, but not one of severity 3, as the two "Power-on" rows show. <11> is 1 * 8 + 3: severe enough,
// but from facility 1. Where no level is found, the text alone decides.
TEST(KernelLines, WarningsErrorsAndTextsThatReadAsThem)
{
    const struct {
        std::string line;
        bool complaint;
    } cases[] = {
        {"<0>x", true},
        {"<3>sd 2:0:0:0: [sda] Attached", true},  // the level holds, whatever the text
        {"<4>x", true},
        // A warning that tells of a unit attention is a notice, not a fault.
        {"<4>[    6.8] sd 9:0:4:0: Power-on or device reset occurred", false},
        {"<4>sd 2:0:0:0: [sda] Capacity data has changed", false},
        {"<4>sd 2:0:0:0: Mode parameters changed", false},
        {"<3>sd 2:0:0:0: Power-on or device reset occurred", true},
        {"<4>ata2.00: NCQ disabled due to excessive errors", true},
        {"<5>I/O error, dev sda", false},
        {"<6>sd 2:0:0:0: [sda] Sense Key : Medium Error [current]", false},
        {"<11>I/O error, dev sda", false},  // not the kernel's
        {"kern  :err   : x", true},
        {"kern  :notice: I/O error", false},
        // Without a level, as a syslog file keeps kernel lines.
        {"Jan  4 12:00:00 host kernel: [   5.1] blk_update_request: I/O error, dev sda", true},
        {"Jan  4 12:00:00 host kernel: [   5.1] sd 2:0:0:0: [sda] tag#0 FAILED Result: x", true},
        {"ata3.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x0", true},
        {"sd 2:0:0:0: [sda] tag#3 timing out command, waited 30s", false},
        {"sd 2:0:0:0: timed out", true},
        {"sd 2:0:0:0: rejecting I/O to offline device", true},
        {"sd 2:0:0:0: [sda] Attached SCSI disk", false},
        {"ata3.00: configured for UDMA/100", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_complaint(c.line), c.complaint) << c.line;
}

// Names come back in the order of the text and must stand as whole words. An ATA name needs
// exactly two digits after the dot, and a SAS address exactly 16 hex digits, returned in lower
// case. A SCSI address counts only after the word "sd", so the "scsi" and "usd" rows give nothing
// for theirs.
TEST(KernelLines, DiskNamesInTheOrderTheyStand)
{
    using names = std::vector<std::string>;
    const struct {
        std::string line;
        names found;
    } cases[] = {
        {"<3>sd 2:0:3:0: [sdc] tag#0 FAILED", {"2:0:3:0", "sdc"}},
        {"blk_update_request: I/O error, dev sdab, sector 8", {"sdab"}},
        {"Buffer I/O error on dev sdc1, logical block 0", {"sdc1"}},
        {"[sdc1] x", {"sdc1"}},
        {"ata3.00: failed command: READ DMA", {"ata3.00"}},
        {"ata12.01: x and ata3.15", {"ata12.01", "ata3.15"}},
        {"ata3: SATA link up", {}},         // the port, not its disk
        {"ata3.0: x ata3.000 libata3.00", {}},
        {"sas_addr 0x5000C50012345678, phy 3", {"0x5000c50012345678"}},
        {"sas_addr(0x5000c50012345678)", {"0x5000c50012345678"}},
        {"0x5000c5001234567 0x5000c500123456789 x0x5000c50012345678", {}},
        {"[sda] [sr0] [sd] [sdA] [nvme0n1]", {"sda"}},
        {"dev sda dev  sdb devsdc udev sdd", {"sda"}},
        {"Dev sdd: unable to read RDB block 0", {"sdd"}},
        {"sd 2:0:0:0 sd 2:0:0 usd 1:2:3:4 sd 1:2:3:4.5 sd 1:2:3:4x", {"2:0:0:0"}},
        {"scsi 2:0:0:0: Direct-Access", {}},
        {"", {}},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(disk_names(c.line), c.found) << c.line;
}

}  // namespace
