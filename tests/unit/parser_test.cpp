// The system log warning scan, the raw disk listing and the device path lookup.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "layout.h"
#include "parser.h"
#include "rdsk_index.h"
#include "test_tables.h"
#include "run.h"

namespace {

// Log text, link tables and command output are served from memory, and the exact text that the
// scan prints and the table of counted disks are compared with literals. The ParserTest fixture
// installs an RdskHost whose links tie device paths to cXtY names and fills hba_list, which ties
// Marvell controller numbers to controller names. Most scan tests pass a string through scan() to
// parse_log and then read the shared msgs table through counts() or iscxty; others start at parser
// or dmesg_parser. The lookups beneath the scan, gen_rdsk_list, is_dev_here and is_mv_here, are
// also called directly. Host, hba_list and msgs are global, so the fixture must put them back.
const std::string disk2 = "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@2,0";

// A host with a /dev/rdsk directory of links.
struct RdskHost : FakeHost {
    // A link needs both entries: the directory entry makes the name appear in a listing, and the
    // target, keyed by the full path, makes it readable as a link. A name pushed without a target
    // stands for a plain file.
    void link(const std::string& name, const std::string& target)
    {
        dirs["/dev/rdsk"].push_back(name);
        targets["/dev/rdsk/" + name] = target;
    }
    // The device paths of the disks by the kernel's names, and the names asked.
    std::map<std::string, std::string> kernel;
    // Holds the names in the order of the calls, repeats included, so a test can tell a remembered
    // answer from a second question.
    std::vector<std::string> asked;
    // The name is recorded before the lookup, so a name the kernel map lacks shows up in asked as
    // well. An unknown name gives nullopt, a known one its device path without the /devices
    // prefix.
    std::optional<std::string> kernel_disk(const std::string& name) override
    {
        asked.push_back(name);
        auto it = kernel.find(name);
        return it == kernel.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// Installs an RdskHost, resets the scan state and the options it reads, and
// restores them afterwards.
struct ParserTest : RunStateTest {
    // The installed host owns this object; the raw pointer is kept so that tests can change its
    // tables. It must be declared before saved, because members are initialized in declaration
    // order and saved's initializer wraps this pointer.
    RdskHost* fake = new RdskHost;
    std::unique_ptr<host::Host> saved = host::install(std::unique_ptr<host::Host>(fake));

    ParserTest()
    {
        fake->link("c1t0d0p0", "../../devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw");
        fake->link("c1t0d0s2", "../../devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:c,raw");
        fake->link("c1t2d0p0", "../../devices" + disk2 + ":q,raw");
        fake->link("c4t0d0p0", "../../devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0:q,raw");
        for (auto& h : hba_list)
            h = hba_t{};
        // The second controller is called c6 here, while the link for its disk says c4t0. A result
        // of c6tN therefore came from the Marvell controller number, and c4t0 from the device
        // path. The third row has a node but no controller name, which is_mv_here must answer with
        // nothing.
        hba_list[0] = {"/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1", "c1"};
        hba_list[1] = {"/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1", "c6"};
        hba_list[2] = {"/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1", std::nullopt};
        msgs.clear();
    }
    // Reinstalling the saved host displaces the RdskHost, so fake must not be used after that
    // call. The global tables are emptied too, or the next test would inherit these controllers
    // and counts.
    ~ParserTest() override
    {
        host::install(std::move(saved));
        for (auto& h : hba_list)
            h = hba_t{};
        msgs.clear();
    }

    // The text comes from the string stream, and the file name is just a label that the verbose
    // summary prints; no such file needs to exist in the fake. The return value is checked inside
    // the captured call, so callers get the printed text alone.
    std::string scan(const std::string& log)
    {
        std::istringstream in(log);
        return capture([&] { EXPECT_EQ(parse_log(in, "/var/adm/messages"), 0); }).out;
    }

    // Flattens msgs into plain pairs, so one comparison checks the names, their counts and their
    // order.
    std::vector<std::pair<std::string, int>> counts() const
    {
        std::vector<std::pair<std::string, int>> v;
        for (const auto& m : msgs)
            v.emplace_back(m.cxty, m.count);
        return v;
    }
};

TEST_F(ParserTest, ListingPairsNodesWithTargetsInNameOrder)
{
    // The fixture's own links would otherwise appear in the expected list.
    fake->dirs.clear();
    fake->targets.clear();
    // A target of more than 3000 characters must come through whole, which a fixed path buffer
    // would not manage.
    const std::string long_target = "../../devices/pci@0,0/" + std::string(3000, 'a') + "/disk@0,0:q,raw";
    fake->link("c2t0d0p0", "../../devices/x/disk@0,0:q,raw");
    fake->link("c0t5d0p0", long_target);
    fake->link("c0t5d0s0", "../../devices/y/disk@5,0:a,raw");      // neither contains p0
    fake->link("c3t0d0s2", "../../devices/sp0@1/disk@0,0:c,raw");  // the target does
    fake->link(".c0t0d0p0", "../../devices/hidden:q,raw");          // not matched by *
    fake->dirs["/dev/rdsk"].push_back("c0t9d0p0");                              // not a link
    // Each entry is the link's path with its target joined on directly, and the p0 test applies to
    // that joined text. That is why c3t0d0s2 stays, through sp0@1 in its target. c2t0d0p0 was
    // added first but comes after c0t5d0p0, since the names are sorted.
    EXPECT_EQ(gen_rdsk_list(), (rdsk_list{
                                   "/dev/rdsk/c0t5d0p0" + long_target,
                                   "/dev/rdsk/c2t0d0p0../../devices/x/disk@0,0:q,raw",
                                   "/dev/rdsk/c3t0d0s2../../devices/sp0@1/disk@0,0:c,raw",
                               }));
}

TEST_F(ParserTest, ListingOfAMissingDirectoryIsEmpty)
{
    // Fails the way a real host does for a missing directory: no value, with errno set.
    struct NoDir : RdskHost {
        std::optional<std::vector<std::string>> list_dir(const std::string&) override
        {
            errno = ENOENT;
            return std::nullopt;
        }
    };
    // The fixture's host is kept in prev and put back before the test ends, because the destructor
    // and the fake pointer both count on it being the installed one.
    auto prev = host::install(std::make_unique<NoDir>());
    EXPECT_TRUE(gen_rdsk_list().empty());
    host::install(std::move(prev));
}

TEST(IsDevHere, NamesTheFirstMatchingLine)
{
    // The order matters, since the first line containing the searched text decides the answer. The
    // second and third lines share the same device path, but the second has no controller name, so
    // it hides the usable c7t1 behind it.
    const rdsk_list listing = {
        "/dev/rdsk/c1t10d0p0../../devices/pci@0,0/pci11ab,11ab@1/disk@a,0:q,raw",
        "/dev/rdsk/x../../devices/nocontroller/disk@1,0:q,raw",
        "/dev/rdsk/c7t1d0p0../../devices/nocontroller/disk@1,0:q,raw",
        "/dev/rdsk/c8t1p0../../pci@9/now/e:q,raw",
        "/dev/rdsk/c2t3d0p0../../devices/pci@0,0/pci11ab,11ab@1/disk@3,0:q,raw",
    };
    // A name is cut from the matching line, starting after the slash of its first "/c" and ending
    // before the next "d": "/dev/rdsk/c1t10d0p0..." gives c1t10. If that line yields no name, the
    // search does not go on to a later match. The text may match anywhere in the line, so
    // "/dev/rdsk/c7" finds c7t1 by its link name.
    const struct {
        std::string dev;
        std::optional<std::string> name;
    } cases[] = {
        {"pci@0,0/pci11ab,11ab@1/disk@a,0", "c1t10"},
        {"/devices/pci@0,0/pci11ab,11ab@1/disk@3,0", "c2t3"},
        {"pci@0,0/pci11ab,11ab@1", "c1t10"},  // a shared controller path: the first disk
        {"nocontroller", std::nullopt},       // the first match has no "/c" ... "d"
        {"pci@9", std::nullopt},              // "/c" without a later "d"
        {"disk@3,0:a,raw", std::nullopt},
        {"pci@5", std::nullopt},
        {"/disk@1,0", std::nullopt},  // the first of two lines has no "/c"
        {"/dev/rdsk/c7", "c7t1"},
        {"/pci@0,0/pci11ab,11ab@1/disk@", "c1t10"},
        {":q,raw/dev/rdsk", std::nullopt},  // never across two lines
        {"/", "c1t10"},
    };
    // The same answers through the index built once for a whole scan.
    const rdsk_index indexed(listing);
    // Both overloads run on the same cases, so the plain search over the list defines what the
    // index has to answer.
    for (const auto& c : cases) {
        EXPECT_EQ(is_dev_here(c.dev, listing), c.name) << c.dev;
        EXPECT_EQ(is_dev_here(c.dev, indexed), c.name) << c.dev;
    }
    // Positions follow the order of the listing, so two searches can be compared to see which
    // matches earlier. "raw/dev" would appear if the lines were simply joined, since one ends in
    // raw and the next begins with /dev; it must not be found.
    EXPECT_EQ(indexed.first_position("/dev/rdsk/x"), indexed.position(*indexed.first_line("/dev/rdsk/x")));
    EXPECT_LT(*indexed.first_position("/dev/rdsk/c1"), *indexed.first_position("nocontroller"));
    EXPECT_EQ(indexed.first_position("raw/dev"), std::nullopt);
}

TEST_F(ParserTest, MarvellRowAndPort)
{
    // The name is the controller name of the row, then "t" and the port: row 1 holds c6, so port 4
    // gives c6t4. Ports 0 to 7 are accepted; 8 and negative numbers give nothing, as does a row
    // without a controller name.
    const struct {
        int cntrl, target;
        std::optional<std::string> name;
    } cases[] = {
        {1, 4, "c6t4"}, {0, 0, "c1t0"}, {0, 7, "c1t7"}, {6, 0, std::nullopt}, {1, 8, std::nullopt},
        {-1, 0, std::nullopt}, {0, -1, std::nullopt}, {2, 3, std::nullopt}, {5, 3, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_mv_here(c.cntrl, c.target), c.name) << c.cntrl << "," << c.target;
}

TEST_F(ParserTest, CountsInFirstSeenOrderWithoutLimit)
{
    count_cxty("c1t2");
    count_cxty("c4t0");
    count_cxty("c1t2");
    // Sixty more names on top of c1t2 and c4t0 make 62 rows; the repeated c1t2 raises its count to
    // 2 without adding a row.
    for (int i = 0; i < 60; i++)
        count_cxty("c9t" + std::to_string(i));
    ASSERT_EQ(msgs.size(), 62u);
    EXPECT_EQ(counts()[0], (std::pair<std::string, int>{"c1t2", 2}));
    EXPECT_EQ(counts()[1], (std::pair<std::string, int>{"c4t0", 1}));
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(iscxty("c9t" + std::to_string(i)), 1) << i;
    // The whole name has to match: c1t is a prefix of a counted name and c1t20 an extension of
    // one, and neither is found.
    EXPECT_EQ(iscxty("c1t"), 0);
    EXPECT_EQ(iscxty("c1t20"), 0);
    EXPECT_EQ(iscxty("c4t1"), 0);

    // A cleared table knows none of them; rows added directly are found.
    msgs.clear();
    // msgs is changed directly here, so any lookup kept beside it has to notice. The row pushed
    // with 5 goes to 6, and c1t2 starts again at 1 instead of continuing from its earlier 2.
    EXPECT_EQ(iscxty("c1t2"), 0);
    msgs.push_back({"c4t0", 5});
    count_cxty("c4t0");
    count_cxty("c1t2");
    EXPECT_EQ(counts(), (std::vector<std::pair<std::string, int>>{{"c4t0", 6}, {"c1t2", 1}}));
}

// The text "marvell88sx:" in this prefix is what marks a line as Marvell's. A message that merely
// says "marvell88sx1:" without the prefix is counted as a warning but not as storage related.
const std::string mv_tag = "Dec 20 10:05:40 demo marvell88sx: [ID 812950 kern.warning] ";
const std::string sd_tag = "Dec 20 10:01:02 demo scsi: [ID 107833 kern.warning] ";

// out is the complete printed text and counts the complete table after the scan, in order of first
// sight, so an extra row or line fails as well.
struct ScanCase {
    const char* what;
    std::string log;
    std::string out;
    std::vector<std::pair<std::string, int>> counts;
};

TEST_F(ParserTest, ScanCases)
{
    const std::string w2 = sd_tag + "WARNING: " + disk2 + " (sd2):\n";
    const std::string mv14 = mv_tag + "WARNING: marvell88sx1: error on port 4:\n";
    // One mebibyte of filler between WARNING and the path, to show that a line is not split at a
    // buffer's size. The second WARNING at the end of that line must not count it twice.
    const std::string big(1 << 20, 'z');
    const std::string long_line = "WARNING: " + big + " " + disk2 + " (sd2) WARNING again:\n";
    // The length 12 is needed because the constructor would otherwise stop at the NUL after 7
    // characters: 7 letters, the NUL, two invalid bytes, a colon and a blank.
    const std::string nul_line = std::string("WARNING\0\xff\xfe: ", 12) + disk2 + " \x80\xc3(\n";
    // A WARNING line goes through two independent tests: a pci path after the word, and the
    // Marvell controller and port. Each adds to the storage related number, which can therefore
    // exceed the number of warnings; the line with both prints two blocks and counts c1t2 and
    // c1t5. A line can also be storage related yet name no disk, as with port 8, and then no block
    // is printed. A port text without digits reads as 0, but a number too large gives no name.
    const ScanCase cases[] = {
        {"device path, cut at the blank", w2,
         "\nWarning from: \n" + w2 + "\n" "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c1t2", 1}}},
        {"marvell controller and port", mv14,
         "\nWarning from: \n" + mv14 + "\n" "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c6t4", 1}}},
        {"case-sensitive WARNING", "Dec 20 warning: " + disk2 + " (sd2):\nWarning: x\n", "\n", {}},
        {"no warnings at all", "a\n\nb\n", "\n", {}},
        {"empty log", "", "\n", {}},
        {"pci before WARNING only", "sd2 at " + disk2 + " WARNING: reset\n",
         "Total WARNING occurrence = 1 [Storage Device related = 0 ] \n\n", {}},
        {"pci before WARNING, marvell tag", mv_tag + disk2 + " WARNING: reset\n",
         "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n", {}},
        {"path naming no disk", "WARNING: /pci@7,0/disk@0,0 (sd9):\n",
         "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n", {}},
        {"path cut at the end of the line", "WARNING: " + disk2 + "\nWARNING: " + disk2,
         "\nWarning from: \nWARNING: " + disk2 + "\n\n" "\nWarning from: \nWARNING: " + disk2 + "\n"
         "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n",
         {{"c1t2", 2}}},
        {"path cut before a tab", "WARNING: " + disk2 + "\t(sd2)\n",
         "\nWarning from: \nWARNING: " + disk2 + "\t(sd2)\n\n"
         "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c1t2", 1}}},
        {"marvell port after the word port", mv_tag + "WARNING: marvell88sx1: status error on port 5:\n",
         "\nWarning from: \n" + mv_tag + "WARNING: marvell88sx1: status error on port 5:\n\n"
         "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c6t5", 1}}},
        {"marvell port word needs digits; report is no port word",
         mv_tag + "WARNING: marvell88sx1: tx report 3 on ports:\n" + mv_tag + "WARNING: marvell88sx0: at port x:\n",
         "\nWarning from: \n" + mv_tag + "WARNING: marvell88sx1: tx report 3 on ports:\n\n"
         "\nWarning from: \n" + mv_tag + "WARNING: marvell88sx0: at port x:\n\n"
         "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n",
         {{"c6t0", 1}, {"c1t0", 1}}},
        {"controller 6 and port 8",
         mv_tag + "WARNING: marvell88sx6: error on port 1:\n" + mv_tag + "WARNING: marvell88sx1: error on port 8:\n",
         "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n", {}},
        {"marvell88sx without colon or port",
         mv_tag + "WARNING: marvell88sx\n" + mv_tag + "WARNING: marvell88sx1 error\n" + "WARNING: marvell88sx1: port 1:\n",
         "Total WARNING occurrence = 3 [Storage Device related = 2 ] \n\n", {}},
        {"huge numbers", mv_tag + "WARNING: marvell88sx99999999999: error on port 99999999999:\n" + mv_tag +
                             "WARNING: marvell88sx1: error on port 99999999999:\n" + mv_tag +
                             "WARNING: marvell88sx-1: error on port -4:\n",
         "Total WARNING occurrence = 3 [Storage Device related = 3 ] \n\n", {}},
        {"empty port text reads as 0", mv_tag + "WARNING: marvell88sx1: at:\n",
         "\nWarning from: \n" + mv_tag + "WARNING: marvell88sx1: at:\n\n"
         "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c6t0", 1}}},
        {"both tests on one line", mv_tag + "WARNING: " + disk2 + " marvell88sx0: error on port 5:\n",
         "\nWarning from: \n" + mv_tag + "WARNING: " + disk2 + " marvell88sx0: error on port 5:\n\n"
         "\nWarning from: \n" + mv_tag + "WARNING: " + disk2 + " marvell88sx0: error on port 5:\n\n"
         "Total WARNING occurrence = 1 [Storage Device related = 2 ] \n\n",
         {{"c1t2", 1}, {"c1t5", 1}}},
        {"last line without a line feed", "x\n" + w2.substr(0, w2.size() - 1),
         "\nWarning from: \n" + w2 + "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c1t2", 1}}},
        {"a 1 MB line is one line", long_line + w2,
         "\nWarning from: \n" + long_line + "\n" "\nWarning from: \n" + w2 + "\n"
         "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n",
         {{"c1t2", 2}}},
        {"NUL bytes and invalid UTF-8", nul_line,
         "\nWarning from: \n" + nul_line + "\n" "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n",
         {{"c1t2", 1}}},
    };
    // All cases share one fixture and msgs is not cleared between them, so the empty expected
    // tables also depend on parse_log dropping the counts of the scan before.
    for (const auto& c : cases) {
        EXPECT_EQ(scan(c.log), c.out) << c.what;
        EXPECT_EQ(counts(), c.counts) << c.what;
    }
}

// Kernel lines that name disks as Linux does: the host says which disk a
// name is; each name is asked once a scan. A line that names a disk by its
// device path too is counted once.
TEST_F(ParserTest, KernelNamesAskedOfTheHost)
{
    // Three outcomes are set up: sdc and ata3.00 lead to linked disks, 2:0:9:0 to a path that no
    // link has, and sdz, left out here, is unknown to the host.
    fake->kernel["sdc"] = disk2;
    fake->kernel["ata3.00"] = "/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0";
    fake->kernel["2:0:9:0"] = "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@9,0";  // no link
    const std::string io = "<3>[    5.1] blk_update_request: I/O error, dev sdc, sector 0\n";
    const std::string ata = "Jan  4 12:00:01 host kernel: [    5.2] ata3.00: failed command: READ DMA\n";
    const std::string unlinked = "<4>sd 2:0:9:0: [sdz] reset\n";
    const std::string info = "<6>sd 2:0:2:0: [sdc] Attached SCSI disk\n";
    const std::string calm = "Jan  4 12:00:01 host kernel: [sdc] Write Protect is off\n";
    const std::string both = "<4>WARNING: " + disk2 + " (sd2): [sdc] timed out\n";
    const std::string block = "\nWarning from: \n";
    // Seven lines go in and five count: the <6> line and the Write Protect line are no warnings.
    // The unlinked line is in the total but gets no block, because neither of its names leads to a
    // cXtY name.
    EXPECT_EQ(scan(io + info + ata + calm + unlinked + io + both),
              block + io + "\n" + block + ata + "\n" + block + io + "\n" + block + both + "\n" +
                  "Total WARNING occurrence = 5 [Storage Device related = 5 ] \n\n");
    // The line with both names is the device path test's: counted once.
    EXPECT_EQ(counts(), (std::vector<std::pair<std::string, int>>{{"c1t2", 3}, {"c4t0", 1}}));
    // sdc occurs on several lines but is asked once, and the failed lookup of 2:0:9:0 leads on to
    // sdz on the same line.
    EXPECT_EQ(fake->asked, (std::vector<std::string>{"sdc", "ata3.00", "2:0:9:0", "sdz"}));
}

TEST_F(ParserTest, LineBeyondTheBoundIsScannedOverItsHeadAndPrintedWhole)
{
    const std::string head = "WARNING: " + disk2 + " ";
    // Five mebibytes of filler put the Marvell text past the part that is scanned, while the path
    // in head stays within it.
    const std::string tail(5 << 20, 'y');
    const std::string line = head + tail + " marvell88sx:\n";
    const std::string block = "\nWarning from: \n" + line + "\n";
    // Detail output puts the disk's name and the line before the usual block, so the long line has
    // to be printed whole twice for each warning.
    Dflag = 1;
    EXPECT_EQ(scan(line + line), "c1t2 : \n" + line + "\n" + block + "c1t2 : \n" + line + "\n" + block +
                                     "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n");
    EXPECT_EQ(counts(), (std::vector<std::pair<std::string, int>>{{"c1t2", 2}}));
    // "marvell88sx:" lies beyond the scanned head: the line is not Marvell's
    // (else the storage-related count above would be 4).

    Dflag = 0;
    // The same lines arrive through the command's output, the last one without its line feed. The
    // scan supplies one there, so the blank line that otherwise follows a block is absent.
    fake->commands["/usr/sbin/dmesg"] = "x\n" + line + line.substr(0, line.size() - 1);
    EXPECT_EQ(capture(dmesg_parser).out,
              block + "\nWarning from: \n" + line + "Total WARNING occurrence = 2 [Storage Device related = 2 ] \n\n");
}

TEST_F(ParserTest, EachPathIsNamedAsTheListingNamesIt)
{
    // The added names sort as text, so c3t10 comes before c3t2 in the listing. A lookup that
    // confused list order with target number would return a wrong name.
    for (int i = 0; i < 300; i++)
        fake->link("c3t" + std::to_string(i) + "d0p0", "../../devices/pci@3,0/disk@" + std::to_string(i) + ",0:q,raw");
    std::string log;
    // Stepping down from 299 by 7 ends at 5, which makes 43 paths, and three rounds give each a
    // count of 3. Going downwards keeps the order of first sight apart from the listing's order.
    for (int round = 0; round < 3; round++)
        for (int i = 299; i >= 0; i -= 7)
            log += "WARNING: /pci@3,0/disk@" + std::to_string(i) + ",0 (sd):\n";
    scan(log);
    ASSERT_EQ(msgs.size(), 43u);
    for (int k = 0; k < 43; k++)
        EXPECT_EQ(counts()[std::size_t(k)], (std::pair<std::string, int>{"c3t" + std::to_string(299 - 7 * k), 3}));
}

TEST_F(ParserTest, DetailAndVerboseSummary)
{
    const std::string w2 = sd_tag + "WARNING: " + disk2 + " (sd2):\n";
    const std::string w4 = "WARNING: /pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0 (sd4):\n";
    Dflag = 1;
    // The second w2 gets its detail lines again; they are not limited to the first sight of a
    // disk.
    EXPECT_EQ(scan(w2 + w4 + w2),
              "c1t2 : \n" + w2 + "\n\nWarning from: \n" + w2 + "\n" + "c4t0 : \n" + w4 + "\n\nWarning from: \n" + w4 +
                  "\n" + "c1t2 : \n" + w2 + "\n\nWarning from: \n" + w2 + "\n" +
                  "Total WARNING occurrence = 3 [Storage Device related = 3 ] \n\n");
    Dflag = 0;
    verbose = 1;
    // With verbose set, the closing line gives way to a table of disks. The bare WARNING makes the
    // total 5 against 4 storage related, and the occurrence figure sums the rows, 3 + 1 = 4.
    EXPECT_EQ(scan(w2 + w4 + w2 + w2 + "WARNING\n"),
              "\nWarning from: \n" + w2 + "\n\nWarning from: \n" + w4 + "\n\nWarning from: \n" + w2 +
                  "\n\nWarning from: \n" + w2 + "\n" +
                  "/var/adm/messages : WARNING Total = 5 [Storage Device = 4 ] \n"
                  "\n\tc1t2\t3\n\tc4t0\t1\n\n\tTotal occurrence = 4\n\n\n"
                  "name=/var/adm/messages, msg_log=/var/adm/messages\n");
    // Printing the summary must leave the table filled, since iscxty is asked after the scan.
    EXPECT_EQ(iscxty("c1t2"), 1);
    EXPECT_EQ(iscxty("c4t0"), 1);
    EXPECT_EQ(iscxty("c1t0"), 0);
}

TEST_F(ParserTest, EachScanStartsAfresh)
{
    scan("WARNING: " + disk2 + " (sd2):\n");
    EXPECT_EQ(iscxty("c1t2"), 1);
    // The second scan names no disk, so c1t2 can disappear only if parse_log clears the old counts
    // itself.
    EXPECT_EQ(scan("WARNING: reset\n"), "Total WARNING occurrence = 1 [Storage Device related = 0 ] \n\n");
    EXPECT_EQ(iscxty("c1t2"), 0);
}

TEST_F(ParserTest, UnreadableFileStopsWithOne)
{
    // The stop is caught by capture and reported as status 1. The readable message goes to
    // standard output and the system's reason to standard error.
    captured_output c = capture([] { parser("/var/adm/gone"); });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "can't read /var/adm/gone\n");
    EXPECT_EQ(c.err, "fopen: No such file or directory\n");
}

TEST_F(ParserTest, NamedFileIsScanned)
{
    fake->files["/var/log/other"] = "WARNING: " + disk2 + " (sd2):\n";
    capture([] { parser("/var/log/other"); });
    EXPECT_EQ(counts(), (std::vector<std::pair<std::string, int>>{{"c1t2", 1}}));
    // Scanning must leave the file in place.
    EXPECT_EQ(fake->files.count("/var/log/other"), 1u);
}

TEST_F(ParserTest, DmesgOutputIsScanned)
{
    // The output has no final line feed, yet the line is still scanned. Controller 1 selects the
    // c6 row, which gives c6t4.
    fake->commands["/usr/sbin/dmesg"] = mv_tag + "WARNING: marvell88sx1: error on port 4:";
    EXPECT_EQ(capture(dmesg_parser).out,
              "\nWarning from: \n" + mv_tag + "WARNING: marvell88sx1: error on port 4:\n" +
                  "Total WARNING occurrence = 1 [Storage Device related = 1 ] \n\n");
    EXPECT_EQ(iscxty("c6t4"), 1);
}

TEST_F(ParserTest, DmesgThatCannotRunScansNothing)
{
    // No dmesg command is registered, so running it fails. The verbose summary shows that an empty
    // scan still finishes: no rows, no warning total, and the command's name in the last line.
    verbose = 1;
    captured_output c = capture(dmesg_parser);
    EXPECT_EQ(c.out, "\n\n\tTotal occurrence = 0\n\n\nname=/usr/sbin/dmesg, msg_log=/var/adm/messages\n");
    EXPECT_EQ(c.err, "vesk: /usr/sbin/dmesg: No such file or directory\n");
}

TEST_F(ParserTest, Whatis)
{
    // A path of more than 1500 characters has to be matched and echoed whole; adding one x must
    // make it fail instead of matching on a shortened part.
    const std::string long_path = "/pci@0,0/" + std::string(1500, 'q') + "/disk@1,0";
    fake->link("c5t1d0p0", "../../devices" + long_path + ":q,raw");
    // An accepted path is echoed as it was given, with its /devices prefix or :q,raw ending. A
    // controller path resolves to its first listed disk, c1t0. The :c,raw path is refused although
    // a link has it, because that link is not a p0 entry of the listing. Link names such as
    // c1t2d0p0 are refused too, though the listing contains them.
    const struct {
        std::string path;
        std::string out;
        int status;  // 0: resolved, no stop
    } cases[] = {
        {disk2, "\n\tc1t2 = " + disk2 + "\n\n", 0},
        {"/devices" + disk2, "\n\tc1t2 = /devices" + disk2 + "\n\n", 0},
        {disk2 + ":q,raw", "\n\tc1t2 = " + disk2 + ":q,raw\n\n", 0},
        {"/pci@0,0/pci1022,7458@1/pci11ab,11ab@1", "\n\tc1t0 = /pci@0,0/pci1022,7458@1/pci11ab,11ab@1\n\n", 0},
        {long_path, "\n\tc5t1 = " + long_path + "\n\n", 0},
        {long_path + "x", "\tInvalid pci_drive path\n", 1},
        {disk2 + ":a,raw", "\tInvalid pci_drive path\n", 1},
        {"/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:c,raw", "\tInvalid pci_drive path\n", 1},
        {"c1t2d0", "\tInvalid pci_drive path\n", 1},
        {"c1t2d0p0", "\tInvalid pci_drive path\n", 1},
        {"", "\tInvalid pci_drive path\n", 1},
    };
    for (const auto& c : cases) {
        // The check on the return value runs only if whatis returns; a refused path stops with
        // status 1 instead. The failure messages are cut to 80 characters because of the very long
        // paths.
        captured_output out = capture([&] { EXPECT_EQ(whatis(c.path), 1); });
        EXPECT_EQ(out.out, c.out) << c.path.substr(0, 80);
        EXPECT_EQ(out.status.value_or(0), c.status) << c.path.substr(0, 80);
    }
}

}  // namespace
