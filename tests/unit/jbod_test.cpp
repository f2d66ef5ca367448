// JBOD adapter search, naming, targets and slot assignment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "generic_functions.h"
#include "jbod_layout.h"
#include "jbod_map.h"
#include "layout.h"
#include "map.h"
#include "parser.h"
#include "test_tables.h"
#include "run.h"

namespace {

// Drives the JBOD code in the order a run uses it: get_jbod_hba picks adapter paths out of the
// device tree, gen_jbod_controller_list gives each adapter a controller name and targets from the
// disks behind it, and update_jbod_map names the bays. The last tests draw the enclosure from the
// filled map. These steps share global state, namely pci_hba_list, jbod_map and jbod_here, so the
// fixture starts and ends each test with begin_run. Several tests set up the result of an earlier
// step by hand and start in the middle.
const std::string adapter = "/devices/pci@7c,0/pci10de,5d@e/pci1000,3170@0";
const std::string adapter2 = "/devices/pci@7d,0/pci10de,5d@e/pci1000,3170@0";

class Jbod : public RunStateTest {
protected:
    Jbod() { begin_run(); }
    // The tests leave their marks in globals, so the platform index, the hba_list rows and the
    // device list are put back here for whichever test runs next.
    ~Jbod() override
    {
        begin_run();
        free_devices(devices);
        this_platform = -1;
        for (hba_t& h : hba_list)
            h = hba_t{};
    }
    // A disk cCtTd0p0 behind `path`, in the device list.
    void disk(const std::string& name, const std::string& path)
    {
        std::string dev = "/dev/rdsk/" + name;
        // Each disk gets the same ending behind its adapter, so the path only tells which adapter
        // it belongs to; controller and target have to come from the name.
        host->resolved[dev] = path + "/sd@0,0:q,raw";
        devices = add_device(devices, dev);
    }
    std::string bay(int slot)
    {
        return slot_name(jbod_map, slot);
    }
    // Does by hand what get_jbod_hba would leave behind for one adapter, so a test can begin at
    // the naming step.
    void one_adapter(const std::string& path = adapter)
    {
        pci_hba_list[0].node = path;
        jbod_here = 1;
    }

    ScopedFakeHost host;
    devices_list* devices = nullptr;
};

TEST(JbodWiring, TargetToPositionAndSlot)
{
    // jb turns a target number into an index of jbod_map, and that index is not the slot number:
    // the table starts with the top row of the drawing. Target 0 gives index 36, whose phy_map is
    // "0", while target 3 gives index 0, whose phy_map is "36".
    const int first[] = {36, 24, 12, 0, 37, 25, 13, 1, 38, 26, 14, 2};
    for (int t = 0; t < 12; t++)
        EXPECT_EQ(jb[t], first[t]);
    EXPECT_EQ(jb[44], 47);
    EXPECT_EQ(jb[45], 35);
    EXPECT_EQ(jb[46], 23);
    EXPECT_EQ(jb[47], 11);
    // Four consecutive targets form a column, one in each row of twelve. Target 13 is in row 13 %
    // 4 = 1 and column 13 / 4 = 3, so its slot is 12 + 3 = 15.
    for (int t = 0; t < jbod_targets; t++)
        EXPECT_EQ(*jbod_map[jb[t]].phy_map, std::to_string((t % 4) * 12 + t / 4)) << "target " << t;
}

TEST_F(Jbod, TableStartsLikeTheKestrelTable)
{
    for (int p = 0; p < map_bays; p++) {
        EXPECT_EQ(jbod_map[p].phy_map, kestrel_map[p].phy_map) << p;
        EXPECT_EQ(jbod_map[p].nimbrax_map, kestrel_map[p].nimbrax_map) << p;
        EXPECT_EQ(jbod_map[p].rhat_map, kestrel_map[p].rhat_map) << p;
    }
    // The row after the last bay has no phy_map and so marks the end of the table.
    EXPECT_FALSE(jbod_map[map_bays].phy_map);
    // All adapter rows point to the same two tables, which is why a second adapter overwrites the
    // names of the first.
    for (const pci_hba_t& row : pci_hba_list) {
        EXPECT_EQ(row.jb, jb);
        EXPECT_EQ(row.jbod_map, jbod_map);
    }
}

TEST_F(Jbod, AdapterSearchFiltersAndSortsTheTree)
{
    // adapter2 is listed before adapter, so the expected order below can only come from sorting.
    // Children, minor nodes and paths with another bridge or unit address must not take a row.
    host->tree = {
        "/devices",
        adapter2,
        adapter,
        adapter + "/sd@0,0",                              // below the adapter
        adapter + ":devctl",                              // a minor node
        "/devices/pci@7e,0/pci10de,37@e/pci1000,3170@0",  // other bridge
        "/devices/pci@7f,0/pci10de,5d@e/pci1000,3170@1",  // other unit address
    };
    get_jbod_hba();
    // Stays 1 with two adapters found: it says that there is a JBOD, not how many.
    EXPECT_EQ(jbod_here, 1);
    EXPECT_EQ(pci_hba_list[0].node, adapter);
    EXPECT_EQ(pci_hba_list[1].node, adapter2);
    EXPECT_FALSE(pci_hba_list[2].node);
}

TEST_F(Jbod, NoAdapterNoJbod)
{
    host->tree = {"/devices", "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1"};
    get_jbod_hba();
    EXPECT_EQ(jbod_here, 0);
    EXPECT_FALSE(pci_hba_list[0].node);
    EXPECT_EQ(capture([] { update_jbod_map(); }).out, "");
}

TEST_F(Jbod, FiveAdapterPathsKeepTheFirstFour)
{
    // Pushed in the order 5 to 1, so that keeping the first four means the first four after
    // sorting: pci@1 to pci@4, with pci@5 dropped.
    for (char c : std::string("54321"))
        host->tree.push_back(std::string("/devices/pci@") + c + ",0/pci10de,5d@e/pci1000,3170@0");
    Global v(verbose, 1);
    auto out = capture([] { get_jbod_hba(); }).out;
    // The total counts all five matches, while the numbered trace lines stop at index 3, the last
    // row that is kept.
    EXPECT_NE(out.find("Total hbd_list =  5 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("***> 3  /devices/pci@4,0/"), std::string::npos) << out;
    EXPECT_EQ(out.find("***> 4"), std::string::npos) << out;
    for (int i = 0; i < jbod_hba_max; i++)
        EXPECT_EQ(pci_hba_list[i].node, "/devices/pci@" + std::to_string(i + 1) + ",0/pci10de,5d@e/pci1000,3170@0");
    auto counted = capture([] { update_jbod_map(); }).out;
    EXPECT_EQ(counted.rfind("Total of 4 JBOD Controllers found\n ", 0), 0u) << counted;
}

TEST_F(Jbod, DiskNamesTheControllerAndItsTarget)
{
    one_adapter();
    disk("c3t12d0p0", adapter);
    disk("c3t13d0p0", adapter);
    gen_jbod_controller_list(devices);
    EXPECT_EQ(pci_hba_list[0].cname, "c3");
    ASSERT_EQ(pci_hba_list[0].p0_count, 2);
    EXPECT_EQ(pci_hba_list[0].target[0].ty, "t12");
    EXPECT_EQ(pci_hba_list[0].target[1].ty, "t13");
    EXPECT_FALSE(pci_hba_list[0].target[2].ty);

    auto out = capture([] { update_jbod_map(); }).out;
    EXPECT_EQ(out, "Total of 1 JBOD Controllers found\n jbod with 2 disk \n");
    // Target 12 is in row 0 and column 3, so slot 3; target 13 is one row up, so slot 15.
    EXPECT_EQ(bay(3), "c3t12");
    EXPECT_EQ(bay(15), "c3t13");
    // Every bay is named, whatever targets were seen.
    EXPECT_EQ(bay(0), "c3t0");
    EXPECT_EQ(bay(47), "c3t47");
    EXPECT_EQ(bay(36), "c3t3");
}

TEST_F(Jbod, FullAndOneShortEnclosure)
{
    // A full enclosure of 48 prints no "jbod with" line; one disk fewer brings it back.
    for (int count : {48, 47}) {
        SCOPED_TRACE(count);
        // The second pass must not see the targets of the first. begin_run comes before
        // one_adapter because the adapter row is part of the state to be set up anew, and the list
        // is set to null because disk() adds to it.
        begin_run();
        one_adapter();
        free_devices(devices);
        devices = nullptr;
        for (int t = 0; t < count; t++)
            disk("c3t" + std::to_string(t) + "d0p0", adapter);
        gen_jbod_controller_list(devices);
        auto out = capture([] { update_jbod_map(); }).out;
        std::string expected = "Total of 1 JBOD Controllers found\n ";
        if (count != 48)
            expected += "jbod with 47 disk \n";
        EXPECT_EQ(out, expected);
        // The names come from the target number alone, so slot 47 is called c3t47 even in the pass
        // where that disk is absent.
        for (int t = 0; t < jbod_targets; t++)
            EXPECT_EQ(bay((t % 4) * 12 + t / 4), "c3t" + std::to_string(t));
    }
}

TEST_F(Jbod, SameDiskTwiceAndNamesWithoutTargetOrDisk)
{
    // The three nodes of c3t5 must count as one target. c3t6 has no resolved path to match against
    // the adapter, and c5t1 resolves to a different controller, so neither adds a target.
    one_adapter();
    disk("c3t5d0p0", adapter);
    disk("c3t5d0s2", adapter);
    disk("c3t5d0p1", adapter);
    disk("c7d0p0", adapter);      // no "t": no name, no target
    disk("c4t9", adapter);        // no "d" after the "t"
    disk("xyz", adapter);
    devices = add_device(devices, "/dev/rdsk/c3t6d0p0");  // no link
    disk("c5t1d0p0", "/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1");
    gen_jbod_controller_list(devices);
    EXPECT_EQ(pci_hba_list[0].cname, "c3");
    EXPECT_EQ(pci_hba_list[0].p0_count, 1);
    EXPECT_EQ(pci_hba_list[0].target[0].ty, "t5");
}

TEST_F(Jbod, AdapterWithoutDisksNamesNoBay)
{
    one_adapter();
    gen_jbod_controller_list(devices);
    auto out = capture([] { update_jbod_map(); }).out;
    EXPECT_EQ(out, "Total of 1 JBOD Controllers found\n jbod with 0 disk \n");
    // Without a disk there is no controller name to build bay names from, so the bays keep their
    // unnamed mark although the adapter itself is counted.
    for (int p = 0; p < map_bays; p++)
        EXPECT_EQ(jbod_map[p].nimbrax_map, unnamed_bay) << p;
}

TEST_F(Jbod, TwoAdaptersFillOneTableTheSecondWins)
{
    one_adapter();
    pci_hba_list[1].node = adapter2;
    disk("c3t0d0p0", adapter);
    disk("c9t1d0p0", adapter2);
    gen_jbod_controller_list(devices);
    EXPECT_EQ(pci_hba_list[0].cname, "c3");
    EXPECT_EQ(pci_hba_list[1].cname, "c9");
    auto out = capture([] { update_jbod_map(); }).out;
    // jbod_here is still 1 from one_adapter, so the total of 2 has to come from the adapter rows.
    EXPECT_EQ(out, "Total of 2 JBOD Controllers found\n jbod with 1 disk \njbod with 1 disk \n");
    for (int p = 0; p < map_bays; p++)
        EXPECT_EQ(jbod_map[p].nimbrax_map.substr(0, 3), "c9t") << p;
}

// Of 60 different names the first 48 are kept and the rest dropped, so the last place holds t47.
// The repeated t0 changes nothing either.
TEST_F(Jbod, TargetListHoldsFortyEightNames)
{
    pci_hba_t row;
    for (int t = 0; t < 60; t++)
        update_target_list(row, "t" + std::to_string(t));
    update_target_list(row, "t0");
    EXPECT_EQ(row.p0_count, 48);
    EXPECT_EQ(row.target[47].ty, "t47");
}

TEST_F(Jbod, SearchOnlyOnAnIdentifiedPlatform)
{
    host->tree = {adapter};
    disk("c3t0d0p0", adapter);
    all_devices = devices;
    // The list now belongs to all_devices, which layout() reads; without this the fixture would
    // also free it through devices.
    devices = nullptr;
    auto unidentified = capture([] { layout(); });
    EXPECT_EQ(this_platform, -1);
    EXPECT_EQ(jbod_here, 0);
    // Counts the searches of the device tree: none may happen before a platform is known, even
    // though the tree holds an adapter.
    EXPECT_EQ(host->finds, 0);
    EXPECT_EQ(unidentified.out, "");

    // A Tui disk identifies the platform: the enclosure is found and laid out.
    const std::string tui = "/devices/pci@0,0/pci1022,7458@2/pci1000,3060@0";
    host->resolved["/dev/rdsk/c1t0d0p0"] = tui + "/sd@0,0:q,raw";
    all_devices = add_device(all_devices, "/dev/rdsk/c1t0d0p0");
    display = 0;
    auto identified = capture([] { layout(); });
    EXPECT_EQ(x86_vesk[this_platform].platform, std::string("Tui"));
    EXPECT_EQ(jbod_here, 1);
    EXPECT_EQ(identified.out, "Total of 1 JBOD Controllers found\n jbod with 1 disk \n");
    EXPECT_EQ(bay(0), "c3t0");
}

TEST_F(Jbod, VerboseTraceOfNamingAndFill)
{
    one_adapter();
    pci_hba_list[1].node = adapter2;
    disk("c3t0d0p0", adapter);
    Global v(verbose, 1);
    auto out = capture([this] { gen_jbod_controller_list(devices); }).out;
    // An adapter without disks is traced with NULL in place of a controller name.
    EXPECT_EQ(out, "0 " + adapter + " c3\n1 " + adapter2 + " NULL\n");
    out = capture([] { fill_jbod_map(pci_hba_list[0]); }).out;
    // The trace runs in target order and shows table indexes, not slots: jb[0] is 36 and jb[1] is
    // 24.
    EXPECT_EQ(out.rfind("jbod with 1 disk \nindex =36 --> c3t0\nindex =24 --> c3t1\n", 0), 0u) << out;
}

// The enclosure of controller c3 with the disks of `present` targets probed.
DiskList probed;
// Sets the controller name directly, in place of the naming step, and fills the map before the
// disks are added. Targets left out of `present` still have a named bay but no probed disk, which
// is what the drawing shows as absent.
void probed_enclosure(const std::vector<int>& present)
{
    pci_hba_list[0].cname = "c3";
    fill_jbod_map(pci_hba_list[0]);
    probed = DiskList();
    for (int t : present)
        probed.add("c3t" + std::to_string(t) + "d0p0", "model").details().bay_temperature = 30;
}
// Built anew on each call, so warnings counted beforehand with count_cxty can show in the next
// drawing.
chassis_facts enclosure_record() { return record_of(jbod_chassis, jbod_map, probed); }

TEST_F(Jbod, FullEnclosureDrawing)
{
    one_adapter();
    std::vector<int> all;
    for (int t = 0; t < jbod_targets; t++)
        all.push_back(t);
    capture([&] { probed_enclosure(all); });
    auto out = capture([] { jbod_list_os_platform_map(enclosure_record()); }).out;
    // Ten marks are common to both rows: the top row adds two more of the same kind, the bottom
    // row starts with the two boot bays 0 and 1 instead.
    std::string plus10;
    for (int i = 0; i < 10; i++)
        plus10 += "^++   ";
    const std::string top = "36:   37:   38:   39:   40:   41:   42:   43:   44:   45:   46:   47:   \n"
                            "c3t3 c3t7 c3t11 c3t15 c3t19 c3t23 c3t27 c3t31 c3t35 c3t39 c3t43 c3t47 \n" +
                            plus10 + "^++   ^++   \n";
    const std::string bottom = " 0:    1:    2:    3:    4:    5:    6:    7:    8:    9:   10:   11:   \n"
                               "c3t0 c3t4 c3t8 c3t12 c3t16 c3t20 c3t24 c3t28 c3t32 c3t36 c3t40 c3t44 \n"
                               "^b+   ^b+   " + plus10 + "\n";
    const std::string rear = "\n---------------------TessarkJBOD-------Rear----------------------------\n\n";
    const std::string front = "-------*-----------*-TessarkJBOD---*---Front-----*-----------*----------\n\n";
    ASSERT_EQ(out.rfind(rear + top, 0), 0u) << out;
    // Only the first and last rows are compared in full; the tail is cut out by length because the
    // rows between them also end in such marks.
    EXPECT_EQ(out.substr(out.size() - bottom.size() - front.size()), bottom + front);
}

TEST_F(Jbod, ColouredMarksAbsentWarnedAndBoot)
{
    one_adapter();
    // Bays 0, 1 and 2 belong to targets 0, 4 and 8. So bay 0 is present, bay 1 is absent and bay 2
    // is present with a warning, which covers the three marks in one row.
    capture([] { probed_enclosure({0, 8}); });
    count_cxty("c3t8");
    Global c(cflag, 1);
    auto out = capture([] { jbod_print_os_platform_row(0, 3, enclosure_record()); }).out;
    msgs.clear();
    // Green is for a present disk, red for an absent one, yellow for one with warnings and blue
    // for the boot letter. Each mark switches its colour on and off again, so the letter in the
    // middle splits a bay into three coloured pieces.
    const std::string g = "\033[m\033[37;42;1;5m", r = "\033[m\033[37;41;1;5m", y = "\033[m\033[37;43;1;5m";
    const std::string b = "\033[m\033[37;44;1;5m", e = "\033[m";
    EXPECT_EQ(out, " 0:    1:    2:   \nc3t0 c3t4 c3t8 \n" + g + "^" + e + b + "b" + e + g + "+" + e + "   " + r +
                       "^" + e + b + "b" + e + r + "-" + e + "   " + y + "^##" + e + "   \n");
    Global plain(cflag, 0);
    // The messages were cleared after the first drawing, so the warning is counted again to give
    // the plain drawing the same state.
    count_cxty("c3t8");
    out = capture([] { jbod_print_os_platform_row(0, 3, enclosure_record()); }).out;
    msgs.clear();
    EXPECT_EQ(out, " 0:    1:    2:   \nc3t0 c3t4 c3t8 \n^b+   ^b-   ^##   \n");
}

}  // namespace
