// Platform identification, controller search and naming, Kestrel slot
// assignment.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "generic_functions.h"
#include "layout.h"
#include "bays.h"
#include "map.h"
#include "run.h"

namespace {

// The global tables as they were, restored after each test.
class Layout : public ::testing::Test {
protected:
    // update_map() writes into the global kestrel_map, so the whole table is saved before a test
    // touches it. Platform 0 is the one under which the tests below see the controllers' names
    // enter the table.
    void SetUp() override
    {
        std::copy(std::begin(kestrel_map), std::end(kestrel_map), saved_map);
        this_platform = 0;
    }
    // The global tables outlive the fixture object. Without the reset, controller rows left by one
    // test would be counted by update_map() in the next.
    void TearDown() override
    {
        std::copy(std::begin(saved_map), std::end(saved_map), kestrel_map);
        for (hba_t& h : hba_list)
            h = hba_t{};
        this_platform = -1;
        free_devices(devices);
    }
    // Fills hba_list from row 0. A null name still sets the node, because rows are counted by
    // their node; the row then exists but has no controller name.
    void name_rows(std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const char* n : names) {
            hba_list[i].node = "/devices/controller" + std::to_string(i);
            if (n != nullptr)
                hba_list[i].cname = n;
            i++;
        }
    }
    std::string bay(int slot)
    {
        return slot_name(kestrel_map, slot);
    }
    // add_device() returns the list to use from then on, so the result has to be stored back for
    // TearDown to free the whole list.
    void add(const std::string& name) { devices = add_device(devices, name); }

    // SetUp copies kestrel_map from begin to end into this array, so it must not be shorter than
    // that table.
    map_t saved_map[map_bays + 1];
    devices_list* devices = nullptr;
};

const std::string ctl = "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1";

// The positions form four rows of twelve. Table k owns columns 2k and 2k + 1, and targets 0 to 3
// climb the first of them from the last row. For mv0, target 0 is 3 * 12 = 36 and target 5 is 2 *
// 12 + 1 = 25. Together the six tables reach each of the 48 positions once.
TEST(Wiring, TablesFollowTheRuleAndThePairing)
{
    const int(*tables[6])[8] = {&mv0, &mv1, &mv2, &mv3, &mv4, &mv5};
    for (int k = 0; k < 6; k++)
        for (int t = 0; t < 8; t++)
            EXPECT_EQ((*tables[k])[t], (3 - t % 4) * 12 + 2 * k + t / 4) << "mv" << k << " t" << t;
    // The order in which controller rows take the tables: row 0 is wired by mv5, row 3 by mv0. A
    // change here moves whole controllers to other columns even when the tables themselves are
    // right.
    const int(*paired[6])[8] = {&mv5, &mv4, &mv1, &mv0, &mv3, &mv2};
    for (int h = 0; h < 6; h++)
        EXPECT_EQ(kestrel_wiring[h], paired[h]) << "row " << h;
}

// The built-in table is what these six names produce, so saved_map can serve as the expected
// result. A change to the wiring or to the built-in names alone makes the two disagree.
TEST_F(Layout, DefaultNamingReproducesTheInitialTable)
{
    name_rows({"c0", "c4", "c5", "c2", "c6", "c7"});
    EXPECT_EQ(update_map(), 0);
    for (int p = 0; p < map_bays; p++)
        EXPECT_EQ(kestrel_map[p].nimbrax_map, saved_map[p].nimbrax_map) << "position " << p;
}

// Slots count from the row that holds target 0, positions from the other end. Slot 10 is position
// 36 + 10 = 46, which is target 0 of mv5; row 0 uses mv5 and is named c1, hence c1t0. Slot 39 is
// position 3, target 7 of mv1, which belongs to row 2, hence c3t7.
TEST_F(Layout, ControllersNamedC1ToC6)
{
    name_rows({"c1", "c2", "c3", "c4", "c5", "c6"});
    update_map();
    EXPECT_EQ(bay(0), "c4t0");
    EXPECT_EQ(bay(10), "c1t0");
    EXPECT_EQ(bay(39), "c3t7");
    EXPECT_EQ(bay(19), "c5t5");
    // Row h owns the columns of its wiring table; targets 0-3 climb one column.
    EXPECT_EQ(bay(12), "c4t1");
    EXPECT_EQ(bay(47), "c1t7");
}

// Too few and too many controllers both stop the run through a run_stop exception with status 1.
// The rows have nodes but no names, since the count alone matters here.
TEST_F(Layout, ControllerCountOtherThanSixEndsTheRun)
{
    for (int count : {0, 1, 5, 7, 9}) {
        SCOPED_TRACE(count);
        for (int i = 0; i < count; i++)
            hba_list[i].node = "/devices/c" + std::to_string(i);
        try {
            update_map();
            ADD_FAILURE() << "no stop";
        } catch (const run_stop& s) {
            EXPECT_EQ(s.status, 1);
        }
        for (hba_t& h : hba_list)
            h = hba_t{};
        // The stop must come before the first write to the table, so the names in use are still
        // the old ones after the exception.
        for (int p = 0; p < map_bays; p++)
            ASSERT_EQ(kestrel_map[p].nimbrax_map, saved_map[p].nimbrax_map);
    }
}

// With platform 3, three controllers are no reason to stop and their names are not used. Slot 0
// keeps c2t0, which the built-in table gives to row 3.
TEST_F(Layout, OtherPlatformsKeepTheDefaultNames)
{
    this_platform = 3;
    name_rows({"c9", "c9", "c9"});
    EXPECT_EQ(update_map(), 0);
    EXPECT_EQ(bay(0), "c2t0");
}

// An eleven-character controller name must come through whole. The unnamed second row is wired by
// mv4, columns 8 and 9, so slots 8, 9 and 45 show unnamed_bay while its neighbours keep their
// names.
TEST_F(Layout, UnnamedAndLongControllerNames)
{
    name_rows({"c1234567890", nullptr, "c3", "c4", "c5", "c6"});
    update_map();
    EXPECT_EQ(bay(10), "c1234567890t0");
    EXPECT_EQ(bay(11), "c1234567890t4");
    EXPECT_EQ(bay(8), unnamed_bay);
    EXPECT_EQ(bay(45), unnamed_bay);
    EXPECT_EQ(bay(9), unnamed_bay);
}

// The first line with "Product" in it is taken, even if a better one follows. Then each "
// Product: " is cut out, with both leading blanks and the one after the colon, and a single blank
// at the end goes too. "  Product: A  Product: B" becomes "AB", and a line feed is added if there
// was none.
TEST(ProductLine, FilteredAsThePipelineWould)
{
    struct Case {
        const char* output;
        const char* line;
    };
    const Case cases[] = {
        {"  Manufacturer: Tessark\n  Product: Tessark V2100\n  Version: 1.0\n", "Tessark V2100\n"},
        {"  Product: Tessark V2100 \n", "Tessark V2100\n"},
        {"  Product: Tessark V2100  \n", "Tessark V2100 \n"},
        {"  Product: \n", "\n"},
        {"  Product:\n", "  Product:\n"},
        {"Product: X\n  Product: Y\n", "Product: X\n"},
        {"  Product: A  Product: B", "AB\n"},
        {"\tProduct: T\n", "\tProduct: T\n"},
        {"  Manufacturer: Tessark\n", ""},
        {"", ""},
        {"ProductProduct\n", "ProductProduct\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(product_line(c.output), c.line) << c.output;
}

// The name holds at most 127 characters and ends at a NUL byte. A missing command gives no value
// at all, while a report without a product line gives an empty name; callers can tell the two
// apart.
TEST_F(Layout, PlatformNameIsCutToOneBufferLine)
{
    ScopedFakeHost host;
    EXPECT_FALSE(platform_name());
    host->commands["/usr/sbin/smbios"] = "  Product: " + std::string(200, 'P') + "\n";
    auto name = platform_name();
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, std::string(127, 'P'));
    // The length is given because the literal contains a NUL: 11 characters of label, 3 + 1 + 4 of
    // name and the line feed make 20.
    host->commands["/usr/sbin/smbios"] = std::string("  Product: Tes\0sark\n", 20);
    EXPECT_EQ(platform_name(), "Tes");
    host->commands["/usr/sbin/smbios"] = "nothing\n";
    EXPECT_EQ(platform_name(), "");
}

TEST_F(Layout, ReportThatCannotBeHadGivesNoName)
{
    // Executable, but its report cannot be had (refused as too large,
    // unreadable): no name, as when the command is missing.
    ScopedFakeHost host;
    host->files["/usr/sbin/smbios"] = "";
    EXPECT_FALSE(platform_name());
    // One run shows that the command was tried and failed, and was not merely taken for missing.
    EXPECT_EQ(host->runs, 1);
}

// A row matches when the resolved path holds both of its identities, in either order, and the
// lowest matching row wins. A disk with no link or no matching row is passed over, so a later disk
// can still decide. Once a disk matches, later ones do not count: the 10de disk before k gives 7,
// not 0.
TEST_F(Layout, PlatformRowsInOrderFirstMatchingDiskDecides)
{
    struct Case {
        std::vector<std::string> paths;  // resolved paths of the disks, in list order ("" = no link)
        int row;
    };
    const std::string k = "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw";
    const Case cases[] = {
        {{k}, 0},
        {{"/devices/pci@0,0/pci1022,7450@2/pci1000,50@0/sd@0,0:q,raw"}, 1},
        {{"/devices/pci@0,0/pci1022,7450@2/pci1000,3060@0/sd@0,0:q,raw"}, 1},
        {{"/devices/pci@0,0/pci1022,7458@2/pci1000,3060@0/sd@0,0:q,raw"}, 3},
        {{"/devices/pci@0,0/pci1022,7458@2/pci1000,3060@0/pci11ab,11ab@1/sd@0,0:q,raw"}, 0},
        {{"/devices/pci@0,0/pci1022,7450@2/pci17c2,10@0/sd@0,0:q,raw"}, 5},
        {{"/devices/pci@0,0/pci8086,1460@2/pci8086,341a@0/sd@0,0:q,raw"}, 6},
        {{"/devices/pci@0,0/pci10de,37@e/pci1000,1000@0/sd@0,0:q,raw"}, 7},
        {{"/devices/pci11ab,11ab@1/pci@0,0/pci1022,7458@1/sd@0,0:q,raw"}, 0},
        {{"/devices/pci@0,0/pci1022,7458@1/sd@0,0:q,raw"}, -1},
        {{"", "/devices/pci@0,0/pci-ide@1/sd@0,0:q,raw", k}, 0},
        {{"/devices/pci@0,0/pci10de,37@e/pci1000,1000@0/sd@0,0:q,raw", k}, 7},
        {{}, -1},
    };
    for (const Case& c : cases) {
        ScopedFakeHost host;
        devices_list* list = nullptr;
        for (std::size_t i = 0; i < c.paths.size(); i++) {
            std::string name = "/dev/rdsk/c0t" + std::to_string(i) + "d0p0";
            if (!c.paths[i].empty())
                host->resolved[name] = c.paths[i];
            list = add_device(list, name);
        }
        EXPECT_EQ(get_vesk_platform(list), c.row) << (c.paths.empty() ? "" : c.paths.back());
        free_devices(list);
    }
}

// Entries are split at line feeds first, so one entry can yield a match in its second line. The
// node must end right after its unit: "@10", ":devctl" and a disk below it are refused. The result
// is sorted by bytes and keeps duplicates, which is why the first wanted line stands twice.
TEST(ControllerLines, EndInTheNodeHoldBothIdentitiesSorted)
{
    const std::vector<std::string> listing = {
        "/devices",
        "/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0:q,raw",
        "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@10",
        "/devices/pci@0,0/pci1022,7450@1/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1:devctl",
        "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@1/x\n/devices/pci@Z/pci1022,7458@9/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1\nrest",
    };
    const std::vector<std::string> want = {
        "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1",
        "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1",
        "/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1",
        "/devices/pci@Z/pci1022,7458@9/pci11ab,11ab@1",
    };
    EXPECT_EQ(controller_lines(listing, "pci1022,7458", "pci11ab,11ab"), want);
    EXPECT_TRUE(controller_lines(listing, "pci1022,7458", "pci1000,").empty());
}

// Twelve controllers match, but nine rows are kept. Sorting is by bytes, so @10 and @11 come
// before @2 and the ninth row is @6. The row after the last stays without a node and ends the
// list. Nine is not six, so update_map() then stops the run.
TEST_F(Layout, ControllerSearchKeepsNineRows)
{
    ScopedFakeHost host;
    for (int i = 11; i >= 0; i--)
        host->tree.push_back("/devices/pci@" + std::to_string(i) + ",0/pci1022,7458@1/pci11ab,11ab@1");
    host->tree.push_back("pci1022,7458/pci11ab,11ab@1");
    get_hba(0);
    int rows = 0;
    while (rows < hba_max + 1 && hba_list[rows].node)
        rows++;
    ASSERT_EQ(rows, 9);
    EXPECT_EQ(*hba_list[0].node, "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1");
    EXPECT_EQ(*hba_list[1].node, "/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1");
    EXPECT_EQ(*hba_list[2].node, "/devices/pci@10,0/pci1022,7458@1/pci11ab,11ab@1");
    EXPECT_EQ(*hba_list[8].node, "/devices/pci@6,0/pci1022,7458@1/pci11ab,11ab@1");
    EXPECT_FALSE(hba_list[9].node);
    try {
        update_map();
        ADD_FAILURE() << "no stop";
    } catch (const run_stop& s) {
        EXPECT_EQ(s.status, 1);
    }
}

// The search for controllers and the naming of them both need the tree, and listing it is the
// costly part. The controllers are pushed in reverse, so the rows come out right only if they are
// sorted.
TEST_F(Layout, LargeTreeIsListedOnce)
{
    ScopedFakeHost host;
    const char* bridges[6] = {"pci@0,0/pci1022,7458@1", "pci@0,0/pci1022,7458@2", "pci@1,0/pci1022,7458@1",
                              "pci@1,0/pci1022,7458@2", "pci@2,0/pci1022,7458@1", "pci@2,0/pci1022,7458@2"};
    for (int i = 0; i < 60000; i++)
        host->tree.push_back("/devices/pci@7,0/pci8086,25f8@" + std::to_string(i) + "/disk@0,0:q,raw");
    for (int h = 5; h >= 0; h--) {
        std::string c = std::string("/devices/") + bridges[h] + "/pci11ab,11ab@1";
        host->tree.push_back(c);
        for (int t = 0; t < 8; t++) {
            std::string disk = c + "/disk@" + std::to_string(t) + ",0:q,raw";
            host->tree.push_back(disk);
            std::string name = "/dev/rdsk/c" + std::to_string(10 + h) + "t" + std::to_string(t) + "d0p0";
            host->resolved[name] = disk;
            add(name);
        }
    }
    get_hba(0);
    gen_controller_list(devices);
    // One listing has to serve both get_hba() and gen_controller_list().
    EXPECT_EQ(host->finds, 1);
    for (int h = 0; h < 6; h++) {
        ASSERT_TRUE(hba_list[h].node);
        EXPECT_EQ(*hba_list[h].node, std::string("/devices/") + bridges[h] + "/pci11ab,11ab@1");
        EXPECT_EQ(hba_list[h].cname, "c" + std::to_string(10 + h));
    }
    EXPECT_FALSE(hba_list[6].node);
}

// The name must be bare or directly below /dev/rdsk/, with at least one digit after the c and
// after the t. The digits of the controller number are not limited to the usual one or two, as the
// ten-digit row shows.
TEST(ControllerName, OnlyTheCnTkForm)
{
    struct Case {
        const char* device;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/dev/rdsk/c0t0d0p0", "c0"},
        {"/dev/rdsk/c10t3d0p0", "c10"},
        {"/dev/rdsk/c1234567890t0d0p0", "c1234567890"},
        {"c5t1", "c5"},
        {"/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw", std::nullopt},
        {"/dev/rdsk/ct", std::nullopt},
        {"/dev/rdsk/c1t", std::nullopt},
        {"/dev/rdsk/c1tx", std::nullopt},
        {"/dev/rdsk/ct0d0p0", std::nullopt},
        {"/dev/rdsk/cache0t0", std::nullopt},
        {"/tmp/c1t0d0p0", std::nullopt},
        {"c", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controller_name(c.device), c.name) << c.device;
}

// Disks are matched to rows by their resolved path. Row 0 sees c3, then c9, then its own /devices
// path, which has no cNtK form and so leaves c9 in place. Row 1 has just "ct" behind it and stays
// unnamed, and "c4t4" has the right form but resolves to nothing.
TEST_F(Layout, ControllerNamesComeFromTheDisksBehindThem)
{
    ScopedFakeHost host;
    hba_list[0].node = ctl;
    hba_list[1].node = "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1";
    hba_list[2].node = "/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1";
    const std::string disk0 = ctl + "/disk@0,0:q,raw";
    host->resolved["/dev/rdsk/c3t0d0p0"] = disk0;
    host->resolved["/dev/rdsk/c9t1d0p0"] = ctl + "/disk@1,0:q,raw";
    host->resolved[disk0] = disk0;
    host->resolved["/dev/rdsk/ct"] = "/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0:q,raw";
    host->resolved["/dev/rdsk/c7t0d0p0"] = "/devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw";
    for (const char* d : {"/dev/rdsk/c3t0d0p0", "/dev/rdsk/c9t1d0p0", disk0.c_str(), "/dev/rdsk/ct", "c4t4",
                          "/dev/rdsk/c7t0d0p0"})
        add(d);
    // The last disk seen behind a controller names it; words that are not
    // disk names never do.
    gen_controller_list(devices);
    EXPECT_EQ(hba_list[0].cname, "c9");
    EXPECT_FALSE(hba_list[1].cname);
    EXPECT_EQ(hba_list[2].cname, "c7");
}

}  // namespace
