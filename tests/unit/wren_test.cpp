// The Wren: slot table and wiring, adapter search and ordering, slot
// assignment, BIOS boot devices, the bay map rows and lists, mirror pairs.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "layout.h"
#include "map.h"
#include "run.h"
#include "wren_layout.h"
#include "biosdev.h"
#include "test_tables.h"
#include "wren_map.h"

namespace {

// The function must not throw: an exception would skip the last call and leave standard output
// captured. A test that expects a run_stop catches it inside the function it passes.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Turns a position in wren_map into the slot number written there. The position must be below
// map_bays, because the end record has no phy_map to read.
int slot_at(int p) { return std::stoi(*wren_map[p].phy_map); }

// A host whose commands may lack the execute bit.
struct WrenHost : FakeHost {
    std::set<std::string> noexec;
    bool access(const std::string& p, int mode) override
    {
        // A path exists when it has an entry in commands. Being listed in noexec makes a
        // difference only when the mode asked for is exactly X_OK.
        return commands.count(p) && (mode != X_OK || !noexec.count(p));
    }
};

// The global tables and flags as they were, restored after each test.
class Wren : public ::testing::Test {
protected:
    // The copy takes in the end record, which is why saved has map_bays + 1 elements.
    void SetUp() override { std::copy(std::begin(wren_map), std::end(wren_map), saved); }
    // The table gets its saved contents back, but the controller rows and the three flags are
    // simply cleared, so each test of this fixture has to set the ones it needs.
    void TearDown() override
    {
        std::copy(std::begin(saved), std::end(saved), wren_map);
        for (hba_t& h : hba_list)
            h = hba_t{};
        wren_here = 0;
        cflag = 0;
        verbose = 0;
    }
    // Names the controller rows; null leaves a row in use without a name.
    void name_rows(std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const char* n : names) {
            // The node is what marks a row as in use, so it is set even where no name is given.
            // Rows past the end of the list are left alone.
            hba_list[i].node = "/devices/adapter" + std::to_string(i);
            if (n != nullptr)
                hba_list[i].cname = n;
            i++;
        }
    }
    // Takes a slot number, not a table position: slot 20 is at position 5.
    std::string bay(int slot) { return slot_name(wren_map, slot, label_rule::first_record); }
    // A disk in the bay with that slot number, optionally BIOS-listed.
    void fill(int slot, const char* biosdev = nullptr)
    {
        // The device name is built from the bay's name at the time of the call, so
        // update_wren_map() has to come first where a test assigns names. With row 0 named c1,
        // fill(4) adds the disk c1t4d0p0.
        disk_facts& d = disks.add(slot_name(wren_map, slot, label_rule::first_record) + "d0p0", "model");
        if (biosdev)
            d.details().biosdev = biosdev;
    }
    // Builds a new record from the table and disks as they stand, so changes made after the call
    // do not show in it.
    chassis_facts record() { return record_of(wren_chassis, wren_map, disks); }
    DiskList disks;
    map_t saved[map_bays + 1];
};

// Table and wiring ------------------------------------------------------------

TEST(WrenTable, SlotNumbersByRuleAndKestrelNamesUntilAssigned)
{
    // Collects the numbers so that the size check after the loop shows that no slot occurs twice.
    std::set<int> slots;
    for (int p = 0; p < map_bays; p++) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(wren_map[p].phy_map);
        // Numbers run up a column of four before moving to the next column: position 5 is slot 4 *
        // 5 + 0 = 20, and position 17, right above it, is 4 * 5 + 1 = 21.
        EXPECT_EQ(slot_at(p), 4 * (p % 12) + p / 12);
        slots.insert(slot_at(p));
        EXPECT_EQ(wren_map[p].nimbrax_map, kestrel_map[p].nimbrax_map);
        EXPECT_EQ(wren_map[p].rhat_map, kestrel_map[p].rhat_map);
    }
    EXPECT_EQ(slots.size(), 48u);
    // The record after the last bay has no slot number, which is how the end of the table is told.
    EXPECT_FALSE(wren_map[map_bays].phy_map);
}

// The wiring rows hold table positions, so they are turned into slot numbers before comparing. Row
// 2, target 5 must come to slot 8 * 2 + 5 = 21, which is position 17.
TEST(WrenTable, TargetOfEachRowSitsInSlotEightRowsPlusTarget)
{
    for (int k = 0; k < 6; k++)
        for (int t = 0; t < 8; t++)
            EXPECT_EQ(slot_at((*wren_wiring[k])[t]), 8 * k + t) << "row " << k << " target " << t;
}

TEST(WrenTable, DrawingRowRShowsPositions12RTo12RPlus11)
{
    // Pointers to whole arrays keep the length 12 in the type. Unlike the wiring, the drawing rows
    // hold slot numbers themselves: row1 has 21 in column 5.
    const int (*rows[4])[12] = {&row0, &row1, &row2, &row3};
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 12; k++)
            EXPECT_EQ((*rows[r])[k], slot_at(12 * r + k)) << "row " << r << " column " << k;
}

// Adapter search ------------------------------------------------------------

// Six adapter paths in byte order, and unrelated nodes of the same tree.
const std::string P1 = "/devices/pci@0,0/pci10de,37@c/pci1000,1000@0";
// The letter after the second "@" orders the paths differently from their whole text: P3 has a, P5
// b, P1 c, P2 d, P4 e and P6 f. A search that sorted by the full path alone would therefore give
// other rows.
const std::string P2 = "/devices/pci@0,0/pci10de,37@d/pci1000,1000@0";
const std::string P3 = "/devices/pci@1,0/pci10de,37@a/pci1000,1000@0";
const std::string P4 = "/devices/pci@2,0/pci10de,37@e/pci1000,1000@0";
const std::string P5 = "/devices/pci@3,0/pci10de,37@b/pci1000,1000@0";
const std::string P6 = "/devices/pci@3,0/pci10de,37@f/pci1000,1000@0";
const std::vector<std::string> noise = {
    "/devices",
    "/devices/pci@0,0/pci10de,37@c/pci1000,1000@0/sd@0,0:q,raw",  // a disk below
    "/devices/pci@0,0/pci10de,37@c/pci1000,1000@1",               // another unit
    "/devices/pci@0,0/pci10de,5c@9/pci1000,1000@0",               // another bridge
};

std::vector<std::string> listing(std::vector<std::string> paths)
{
    // The unrelated nodes go into the middle and the whole list is then reversed, so the search
    // can rely neither on the order of the tree nor on the adapters standing together.
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2), noise.begin(), noise.end());
    std::reverse(paths.begin(), paths.end());
    return paths;
}

// The paths are taken in byte order, then the first three and the last three are sorted
// separately. With fewer than six the groups overlap and paths repeat: of four, P2 and P3 are in
// both groups, giving P3 P1 P2 and then P3 P2 P4. A single path fills two rows, and none gives no
// rows.
TEST(WrenAdapters, FirstThreeThenLastThreeEachByTheTextAfterTheSecondAt)
{
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::vector<std::string> rows;
    } cases[] = {
        {"six", {P1, P2, P3, P4, P5, P6}, {P3, P1, P2, P5, P4, P6}},
        {"five", {P1, P2, P3, P5, P6}, {P3, P1, P2, P3, P5, P6}},
        {"four", {P1, P2, P3, P4}, {P3, P1, P2, P3, P2, P4}},
        {"two", {P2, P3}, {P3, P2, P3, P2}},
        {"one", {P4}, {P4, P4}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wren_adapter_lines(listing(c.paths)), c.rows);
    }
}

TEST(WrenAdapters, ThirdFieldOrderFallsBackToTheWholeLineInByteOrder)
{
    // "a@b" has just one "@", so its key is as empty as that of "z". The byte 0xe9 has to compare
    // as unsigned: as a negative char it would sort before the "Z" of the line next to it.
    std::vector<std::string> lines = {"x@1@b", "y@0@a", "z", "a@b", "w@9@a", "q@1@a\xe9", "q@1@aZ@1"};
    sort_by_third_field(lines);
    // Empty keys first; "a" ties broken by the whole line; the key runs to
    // the end of the line, later "@" included; bytes above 0x7f last.
    EXPECT_EQ(lines, (std::vector<std::string>{"a@b", "z", "w@9@a", "y@0@a", "q@1@aZ@1", "q@1@a\xe9", "x@1@b"}));
}

TEST_F(Wren, SearchFillsTheRowsAndRaisesTheFlagOnlyWhenItFindsAdapters)
{
    ScopedHost<WrenHost> h;
    h->tree = listing({P1, P2, P3, P4});
    // Lies beyond the six rows that this search fills, so it shows that old entries are cleared
    // and not merely overwritten from the front.
    hba_list[7].node = "stale";
    get_wren_hba();
    std::vector<std::string> rows;
    // Rows are filled without gaps from 0, so the first one without a node ends the list.
    for (int i = 0; i < hba_max && hba_list[i].node; i++) {
        rows.push_back(*hba_list[i].node);
        // The search finds device nodes only; controller names are not set by it.
        EXPECT_FALSE(hba_list[i].cname);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{P3, P1, P2, P3, P2, P4}));
    EXPECT_FALSE(hba_list[7].node);
    EXPECT_EQ(wren_here, 1);

    // Lowered by hand so that the second search can be seen not to raise it again. That search
    // must also empty the rows left by the first.
    wren_here = 0;
    h->tree = noise;
    get_wren_hba();
    EXPECT_FALSE(hba_list[0].node);
    EXPECT_EQ(wren_here, 0);
}

// Slot assignment -------------------------------------------------------------

TEST_F(Wren, AssignmentPutsTargetTOfRowKIntoSlot8KPlusT)
{
    wren_here = 1;
    // The name c7 stands out of sequence in row 2, so the result shows that bays follow the row
    // index and not the number within the controller name.
    name_rows({"c1", "c2", "c7", "c4", "c5", "c6"});
    update_wren_map();
    for (int s = 0; s < 48; s++) {
        const char* names[] = {"c1", "c2", "c7", "c4", "c5", "c6"};
        EXPECT_EQ(bay(s), std::string(names[s / 8]) + "t" + std::to_string(s % 8)) << "slot " << s;
    }
    // Slot 21 is 8 * 2 + 5: row 2, named c7, and target 5.
    EXPECT_EQ(bay(21), "c7t5");
    EXPECT_EQ(wren_map[12 * 1 + 5].nimbrax_map, "c7t5");  // drawing row 1, column 5
}

TEST_F(Wren, RowsWithoutANameOrNotInUseGiveUnnamedBays)
{
    wren_here = 1;
    // Row 0 names slots 0 to 7. Row 1 is in use but nameless, so slots 8 to 15 get the same
    // unnamed label as those of the unused rows, rather than keeping their Kestrel names.
    name_rows({"c3", nullptr});  // rows 2 to 5 not in use
    update_wren_map();
    for (int s = 0; s < 48; s++)
        EXPECT_EQ(bay(s), s < 8 ? "c3t" + std::to_string(s) : std::string(unnamed_bay)) << "slot " << s;
}

TEST_F(Wren, AssignmentDoesNothingOffTheWren)
{
    name_rows({"c1", "c2", "c3", "c4", "c5", "c6"});
    // wren_here is still 0, so the named controller rows must have no effect on the table.
    update_wren_map();
    for (int p = 0; p < map_bays; p++)
        EXPECT_EQ(wren_map[p].nimbrax_map, kestrel_map[p].nimbrax_map);
}

// Bay lookup and drawing ------------------------------------------------------

TEST_F(Wren, BaysGiveNameSlotIdentifierAndModelOfTheFirstRecord)
{
    map_t* m = &wren_map[5];  // slot 20
    m->nimbrax_map = "c2t4";
    disks.add("c2t4d0p0", "ST3500630NS").details().biosdev = "0x81";
    chassis_facts r = record();
    // The record's bays are indexed by slot number, so position 5 of the table is found at 20.
    const bay_facts& b = r.bays[20];
    EXPECT_EQ(b.name, "c2t4");
    EXPECT_EQ(b.slot_text, "20");
    EXPECT_EQ(b.biosdev, "0x81");
    EXPECT_EQ(b.title, "ST3500630NS");
    EXPECT_TRUE(b.present && b.boot);
    // A number past the last slot gives an empty text, which differs from the label of a bay that
    // exists but is unnamed.
    EXPECT_EQ(slot_name(wren_map, 48, label_rule::first_record), "");
}

TEST_F(Wren, RowMarksBootBaysByTheirBiosIdentifierNotBySlot)
{
    wren_here = 1;
    name_rows({"c1", "c2", "c3", "c4", "c5", "c6"});
    update_wren_map();
    // A listed disk in slot 4 and an unlisted one in slot 0 show that the "b" mark comes from the
    // BIOS identifier. Slot 44 is row 5, target 4, hence c6t4 in the last column.
    fill(0);           // present, not listed
    fill(4, "0x80");   // present and listed
    fill(44, "0x81");
    std::string out = captured([&] { wren_print_os_platform_row(row0, record()); });
    EXPECT_EQ(out,
              " 0:    4:    8:   12:   16:   20:   24:   28:   32:   36:   40:   44:   \n"
              "c1t0  c1t4  c2t0  c2t4  c3t0  c3t4  c4t0  c4t4  c5t0  c5t4  c6t0  c6t4  \n"
              "^++   ^b+   ^--   ^--   ^--   ^--   ^--   ^--   ^--   ^--   ^--   ^b+   \n");
}

TEST_F(Wren, ChassisRowOrderAndBothBannerForms)
{
    std::string plain = captured([&] { wren_list_os_platform_map(record()); });
    EXPECT_EQ(plain.rfind("\n---------------------TessarkV2200-------Rear----------------------------\n\n"
                          " 3:    7:   11:",
                          0),
              0u);
    // npos is the largest value, so once r0 is known to be found, r2 < r1 < r0 proves that the
    // other two were found as well.
    std::size_t r2 = plain.find("\n 2:    6:"), r1 = plain.find("\n 1:    5:"), r0 = plain.find("\n 0:    4:");
    EXPECT_TRUE(r2 != std::string::npos && r2 < r1 && r1 < r0 && r0 != std::string::npos);
    EXPECT_TRUE(plain.ends_with("\n-------*-----------*-TessarkV2200---*---Front----*---------*--------\n\n"));

    // With cflag set the banner is drawn with terminal colour codes, and the blank line that
    // follows it in the plain form is gone, so the first row of slots comes directly after.
    cflag = 1;
    std::string colour = captured([&] { wren_list_os_platform_map(record()); });
    EXPECT_EQ(colour.rfind("\n-----------------------------\033[m\033[37;46;1;5mTessark V2200\033[m"
                           "-------Rear-----------------\n 3:",
                           0),
              0u);
    EXPECT_TRUE(colour.ends_with("\n-------*---------*-----------\033[m\033[37;46;1;5mTessark V2200\033[m"
                                 "---*---Front-----*-------*---\n"));
}

TEST_F(Wren, BootListShowsOnlyBiosListedBaysInSlotOrder)
{
    wren_here = 1;
    name_rows({"c1", "c2", "c3", "c4", "c5", "c6"});
    update_wren_map();
    // Filled out of order on purpose: the lists must come out by slot. The disk in slot 1 has no
    // BIOS identifier, so it is absent from the boot list but present in the list of available
    // disks.
    fill(20, "0x81");
    fill(0, "0x80");
    fill(1);
    EXPECT_EQ(captured([&] { wren_print_os_platform_bootable(record()); }),
              " 0    c1t0   present   \n"
              "20    c3t4   present   \n");
    EXPECT_EQ(captured([&] { wren_print_avail_os_platform(record()); }), "c1t0  c1t1  c3t4  \n");
}

// BIOS boot devices -----------------------------------------------------------

TEST(WrenBiosdev, ReadOnceWhenExecutableAndSplitIntoLines)
{
    ScopedHost<WrenHost> h;
    // A missing command and one without the execute bit both give no result, and the run count
    // stays at 0 because neither is started.
    EXPECT_FALSE(read_biosdev());
    EXPECT_EQ(h->runs, 0);
    h->commands["/sbin/biosdev"] = "0x80 /a\n0x81 /b";
    h->noexec.insert("/sbin/biosdev");
    EXPECT_FALSE(read_biosdev());
    EXPECT_EQ(h->runs, 0);
    h->noexec.clear();
    auto out = read_biosdev();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "0x80 /a\n0x81 /b");
    EXPECT_EQ(h->runs, 1);
}

TEST(WrenBiosdev, FirstWordOfTheFirstLineNamingTheDiskPath)
{
    ScopedHost<WrenHost> h;
    // The resolved link adds "/devices" in front and a minor name after a colon. Both must be
    // there, and both are taken off before the path is looked for in the lines.
    const std::string disk = "/pci@0,0/pci10de,37@c/pci1000,1000@0/sd@1,0";
    h->resolved["/dev/rdsk/c1t1d0p0"] = "/devices" + disk + ":q,raw";
    h->resolved["/dev/rdsk/nominor"] = "/devices" + disk;
    h->resolved["/dev/rdsk/nodevices"] = "/elsewhere" + disk + ":q,raw";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* dev;
        std::optional<std::string> id;
    } cases[] = {
        {"listed", {"0x80     " + disk}, "/dev/rdsk/c1t1d0p0", "0x80"},
        {"blanks and tabs first", {"garbage", " \t0x82\t" + disk + " extra"}, "/dev/rdsk/c1t1d0p0", "0x82"},
        {"first of two lines", {"0x83 " + disk, "0x84 " + disk}, "/dev/rdsk/c1t1d0p0", "0x83"},
        {"another target only", {"0x80 /pci@0,0/pci10de,37@c/pci1000,1000@0/sd@10,0"}, "/dev/rdsk/c1t1d0p0",
         std::nullopt},
        {"not listed", {}, "/dev/rdsk/c1t1d0p0", std::nullopt},
        {"no link", {"0x80 " + disk}, "/dev/rdsk/c9t9d0p0", std::nullopt},
        {"no minor name", {"0x80 " + disk}, "/dev/rdsk/nominor", std::nullopt},
        {"outside /devices", {"0x80 " + disk}, "/dev/rdsk/nodevices", std::nullopt},
    };
    // Lines that do not fit, such as "garbage", are passed over, and text after the path does not
    // spoil a match. The path has to match in full, so sd@1,0 is not found in a line for sd@10,0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        biosdev_output out{c.lines};
        EXPECT_EQ(is_biosdev(&out, c.dev), c.id);
    }
    // Without any command output there is no identifier. The lookup works on the lines it is given
    // and never runs the command itself.
    EXPECT_EQ(is_biosdev(nullptr, "/dev/rdsk/c1t1d0p0"), std::nullopt);
    EXPECT_EQ(h->runs, 0);
}

// Mirror pairs ----------------------------------------------------------------

struct Kind {
    const char* name;
    // Ends with an entry whose r and w are both pair_end.
    const pair_t* pairs;
    std::function<pair_t(int)> expected;  // the k-th pair, as positions
};

// Pairs of columns within one drawing row, rows from the bottom (slots 0, 4, ...) up.
std::function<pair_t(int)> within_rows(const int (&columns)[6][2])
{
    // Six pairs fill one drawing row, so k / 6 picks the row and k % 6 the columns: adjacent pair
    // 7 is 12 + 1 and 12 + 3, positions 13 and 15. The columns are kept by reference, so the array
    // passed in must outlive the function returned.
    return [&columns](int k) {
        int start = 12 * (k / 6);
        return pair_t{start + columns[k % 6][0], start + columns[k % 6][1]};
    };
}

// Each table names the 12 columns once, which is what lets 4 rows of 6 pairs cover the 48 bays.
const int adjacent_columns[6][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {8, 10}, {9, 11}};
const int cross_columns[6][2] = {{0, 4}, {1, 5}, {2, 8}, {3, 9}, {6, 10}, {7, 11}};

// Front2back pairs the outer rows first, then the inner ones: pair 12 is positions 12 and 24,
// slots 1 and 2. Diagonal walks the slots upwards: pair 5 is position 13, slot 5, with position
// 34, slot 42.
const Kind kinds[] = {
    {"adjacent", wren_adjacent_pair, within_rows(adjacent_columns)},
    {"cross", wren_cross_pair, within_rows(cross_columns)},
    {"front2back", wren_front2back_pair, [](int k) { return k < 12 ? pair_t{k, 36 + k} : pair_t{k, k + 12}; }},
    {"diagonal", wren_diagonal_pair, [](int k) { return pair_t{12 * (k % 4) + k / 4, 47 - (12 * (k % 4) + k / 4)}; }},
};

TEST(WrenPairs, FollowTheirRelationAndCoverEveryBayOnce)
{
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::set<int> seen;
        int k = 0;
        for (; kind.pairs[k].r != pair_end; k++) {
            pair_t want = kind.expected(k);
            EXPECT_EQ(kind.pairs[k].r, want.r) << "pair " << k;
            EXPECT_EQ(kind.pairs[k].w, want.w) << "pair " << k;
            seen.insert(kind.pairs[k].r);
            seen.insert(kind.pairs[k].w);
        }
        EXPECT_EQ(k, 24);
        EXPECT_EQ(kind.pairs[24].w, pair_end);
        // 24 pairs give 48 positions, so a set of 48 means that no bay is used twice.
        EXPECT_EQ(seen.size(), 48u);
    }
    // In slot numbers: the diagonal runs (0,47) (1,46) ...; front2back starts at slots 0 and 3.
    for (int k = 0; k < 24; k++)
        EXPECT_EQ(slot_at(wren_diagonal_pair[k].r) + slot_at(wren_diagonal_pair[k].w), 47);
    EXPECT_EQ(slot_at(wren_diagonal_pair[1].r), 1);
    EXPECT_EQ(slot_at(wren_front2back_pair[0].w), 3);
}

TEST_F(Wren, PairsPrintTheAssignedNames)
{
    wren_here = 1;
    // Row 5 has no name, so slots 40 to 47 print as a dot. Diagonal pair k joins slots k and 47 -
    // k, which puts the dots in pairs 0 to 7, while pair 23 joins slots 23 and 24, c3t7 and c4t0.
    name_rows({"c1", "c2", "c3", "c4", "c5", nullptr});
    update_wren_map();
    std::string out = captured([] { wren_map_pair("diagonal"); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);
    EXPECT_TRUE(out.starts_with("0  c1t0 <=> .    \n1  c1t1 <=> .    \n"));
    EXPECT_TRUE(out.ends_with("23  c3t7 <=> c4t0 \n"));
    EXPECT_TRUE(captured([] { wren_map_pair("adjacent"); }).starts_with("0  c1t0 <=> c2t0 \n1  c1t4 <=> c2t4 \n"
                                                                           "2  c3t0 <=> c4t0 \n"));
}

TEST(WrenPairs, UnknownKindEndsTheRunWithStatusOne)
{
    // The word must match exactly, in lower case and without a trailing blank.
    for (const char* word : {"Adjacent", "CROSS", "front2Back", "diagonal ", "", "pairs"}) {
        SCOPED_TRACE(word);
        int status = -1;
        std::string out = captured([&] {
            // Caught inside the captured function, so that the capture is ended and the message
            // can be read.
            try {
                wren_map_pair(word);
            } catch (const run_stop& s) {
                status = s.status;
            }
        });
        EXPECT_EQ(out, "Invalid map pair type\n");
        EXPECT_EQ(status, 1);
    }
}

}  // namespace
