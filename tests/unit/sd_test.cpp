// Device-tree disk list: lookups in the device listing and the driver walks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "sd.h"
#include "test_tables.h"
#include "run.h"

namespace {

// A fake host with a device tree snapshot (none: it cannot be taken).
struct TreeHost : FakeHost {
    // Left empty, devinfo_snapshot returns no value, which the walk takes as a failure; an engaged
    // but empty list means a tree with no nodes.
    std::optional<std::vector<host::dev_node>> snapshot;
    std::optional<std::vector<host::dev_node>> devinfo_snapshot() override { return snapshot; }
};

const std::string kpath = "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0";
// The last part holds the text cmdk; reading a listing line that contains it is what turns
// cmdk_here on in the tests below.
const std::string ide = "/pci@0,0/pci-ide@1f,2/ide@0/cmdk@0,0";

class Sd : public RunStateTest {
protected:
    Sd()
    {
        // The lookups report a cmdk line through this global, so a 1 left by another test would
        // start a cmdk walk here; the destructor puts 0 back for tests without this fixture.
        cmdk_here = 0;
        iflag = 1;
        host->dirs["/dev/rdsk"] = {};
        host->snapshot.emplace();
    }
    ~Sd() override { cmdk_here = 0; }
    // A raw whole-disk link /dev/rdsk/NAME -> its node below /devices.
    void link(const std::string& name, const std::string& path)
    {
        // Both entries are needed: the directory supplies the name, and the targets map, keyed by
        // the full path, supplies what the link points to.
        host->dirs["/dev/rdsk"].push_back(name);
        host->targets["/dev/rdsk/" + name] = "../../devices" + path + ":q,raw";
    }
    // Attachment is expressed only through the minors: an unattached node is still in the
    // snapshot, but with none.
    void node(const std::string& driver, int instance, const std::string& path, bool attached = true)
    {
        host::dev_node n;
        n.driver = driver;
        n.instance = instance;
        n.path = path;
        if (attached)
            n.minors = {"q,raw", "c,raw"};
        host->snapshot->push_back(n);
    }

    ScopedHost<TreeHost> host;
};

// The first line that contains the path decides, and the name is cut out of that line. For
// /dev/rdsk/c1t0d0p0 the cut starts after the slash and stops before the p, giving c1t0d0. The
// matching line counts as read, so a match on a cmdk line sets cmdk_here too.
TEST(Lookupcxty, NameRunsFromTheFirstSlashCToTheNextP)
{
    struct Case {
        std::vector<std::string> listing;
        const char* path;
        std::optional<std::string> name;
        int cmdk;
    };
    // A listing line is the link name followed directly by its target, with no separator between
    // them.
    const std::string line = "/dev/rdsk/c1t0d0p0../../devices" + kpath + ":q,raw";
    const std::string cmdk_line = "/dev/rdsk/c0d0p0../../devices" + ide + ":q,raw";
    const Case cases[] = {
        {{line}, "/disk@0,0", "c1t0d0", 0},
        {{cmdk_line, line}, "/disk@0,0", "c1t0d0", 1},
        {{line, cmdk_line}, "/disk@0,0", "c1t0d0", 0},    // lines after the match are not read
        {{line, cmdk_line}, "/disk@9,0", std::nullopt, 1},  // no match: every line is read
        {{cmdk_line}, "cmdk@0,0", "c0d0", 1},
        {{"/dev/rdsk/x../../devices" + kpath}, "/disk@0,0", std::nullopt, 0},  // no "/c"
        {{"/dev/rdsk/c1t0d0"}, "c1t0", std::nullopt, 0},  // no "p" after it
        {{}, "/disk@0,0", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // Without this reset a 1 from an earlier case would hide a lookup that fails to set it.
        cmdk_here = 0;
        EXPECT_EQ(lookupcxty(c.path, c.listing), c.name) << c.path;
        EXPECT_EQ(cmdk_here, c.cmdk) << c.path;
    }
    cmdk_here = 0;
}

// The index has to reproduce the plain search in its side effect on cmdk_here as well as in the
// name, since the cmdk walk depends on that flag.
TEST(Lookupcxty, OneIndexedListingAnswersEveryLookupAlike)
{
    const std::string sd = "/pci@0,0/pci1000,3150@0/sd@";
    const rdsk_list listing = {
        "/dev/rdsk/c1t1d0p0../../devices" + sd + "1,0:q,raw",
        "/dev/rdsk/c0d0p0../../devices" + ide + ":q,raw",
        "/dev/rdsk/c1t10d0p0../../devices" + sd + "10,0:q,raw",
        "/dev/rdsk/c2t1d0p0../../devices" + sd + "1,0:q,raw",
        "/dev/rdsk/c3t0d0s2../../devices/pci@1,0/sd@0,0:c,raw",
    };
    const listing_lookup lookup(listing);
    // The path sd@1 is a prefix of both sd@1,0 and sd@10,0, so the earliest line must win. The
    // last two paths would match only if the end of one line, raw, ran on into the /dev of the
    // next.
    const std::vector<std::string> paths = {sd + "1,0", sd + "10,0", sd + "1", "/sd@10",  "/sd@0,0", "/sd@9,0",
                                            ide,      "sd@1,0",    "",       sd + "1,0:q,raw/", "/sd@1,0:q,raw/dev"};
    for (const std::string& path : paths) {
        cmdk_here = 0;
        auto indexed = lookup.cxty(path);
        int indexed_cmdk = cmdk_here;
        cmdk_here = 0;
        EXPECT_EQ(indexed, lookupcxty(path, listing)) << path;
        EXPECT_EQ(indexed_cmdk, cmdk_here) << path;
    }
    cmdk_here = 0;
    EXPECT_EQ(lookup.cxty(sd + "1,0"), "c1t1d0");  // the first of two lines
    EXPECT_EQ(cmdk_here, 0);
    EXPECT_EQ(lookup.cxty(sd + "10,0"), "c1t10d0");  // the cmdk line read on the way
    EXPECT_EQ(cmdk_here, 1);
    EXPECT_EQ(lookup.cxty("/sd@1,0:q,raw/dev"), std::nullopt);  // never across two lines
    cmdk_here = 0;
}

// The snapshot order decides, not the link order or the instance number, so sd7 comes before sd2.
// The marvell88sx node gives no line, and an attached sd node without a link is printed with a
// dash for its name.
TEST_F(Sd, OneLinePerAttachedNodeInSnapshotOrder)
{
    link("c1t0d0p0", kpath);
    link("c1t1d0p0", "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@1,0");
    node("sd", 7, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@1,0");
    node("marvell88sx", 0, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1");
    node("sd", 2, kpath);
    node("sd", 3, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@2,0", false);  // not attached
    node("sd", 4, "/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0");         // not listed
    auto c = capture(sd_map);
    EXPECT_EQ(c.out, "c1t1d0 sd7 /pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@1,0\n"
                     "c1t0d0 sd2 " + kpath + "\n"
                     "- sd4 /pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0\n");
    EXPECT_EQ(c.err, "");
    EXPECT_FALSE(c.status);
}

// The cmdk link is listed first, so the lookup for sd2 reads it on the way to c1t0d0 and sets
// cmdk_here. The cmdk node stands first in the snapshot yet is printed last, because it belongs to
// a second walk.
TEST_F(Sd, CmdkNodesFollowWhenTheListingNamesCmdk)
{
    link("c0d0p0", ide);
    link("c1t0d0p0", kpath);
    node("cmdk", 0, ide);
    node("sd", 2, kpath);
    // The "cmdk is here" line expected below is looked for at this verbosity, and the text is
    // searched rather than compared whole.
    Global v(verbose, 1);
    auto out = capture(sd_map).out;
    const std::string lines = "c1t0d0 sd2 " + kpath + "\ncmdk is here\nc0d0 cmdk0 " + ide + "\n";
    EXPECT_NE(out.find(lines), std::string::npos) << out;
}

// The lookup for sd2 stops at the first line, so cmdk_here stays 0 and the cmdk node is not
// printed although it is in the snapshot.
TEST_F(Sd, NoCmdkWalkWithoutACmdkLineRead)
{
    link("c1t0d0p0", kpath);
    link("c9d0p0", ide);  // after the match of the only sd node
    node("cmdk", 0, ide);
    node("sd", 2, kpath);
    EXPECT_EQ(capture(sd_map).out, "c1t0d0 sd2 " + kpath + "\n");
}

TEST_F(Sd, NoSnapshotEndsTheRun)
{
    host->snapshot.reset();
    auto c = capture(sd_map);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "di_init() failed\n");
    EXPECT_EQ(c.status, 1);
}

// Node 0 has a link and node 1 has none, yet neither gives a line, not even one with a dash:
// missing minors rule a node out whatever the listing says.
TEST_F(Sd, NodesWithoutMinorsListNothing)
{
    link("c1t0d0p0", kpath);
    node("sd", 0, kpath, false);
    node("sd", 1, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@1,0", false);
    EXPECT_EQ(capture(sd_map).out, "");
}

}  // namespace
