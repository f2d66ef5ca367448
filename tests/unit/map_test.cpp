// Slot tables: the Kestrel table's initial texts, the lookups, the fill and
// the bay marks.
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bays.h"
#include "map.h"
#include "wren_map.h"
#include "test_tables.h"

namespace {

// The Kestrel table as the chassis is drawn: per drawing row, twelve cells of
// slot number, default host disk name and Linux-style suffix.
const char* const kestrel_drawn[4] = {
    "36 c2t3 ab 37 c2t7 af 38 c5t3 t 39 c5t7 x 40 c7t3 ar 41 c7t7 av 42 c6t3 aj 43 c6t7 an 44 c4t3 l "
    "45 c4t7 p 46 c0t3 d 47 c0t7 h",
    "24 c2t2 aa 25 c2t6 ae 26 c5t2 s 27 c5t6 w 28 c7t2 aq 29 c7t6 au 30 c6t2 ai 31 c6t6 am 32 c4t2 k "
    "33 c4t6 o 34 c0t2 c 35 c0t6 g",
    "12 c2t1 z 13 c2t5 ad 14 c5t1 r 15 c5t5 v 16 c7t1 ap 17 c7t5 at 18 c6t1 ah 19 c6t5 al 20 c4t1 j "
    "21 c4t5 n 22 c0t1 b 23 c0t5 f",
    "0 c2t0 y 1 c2t4 ac 2 c5t0 q 3 c5t4 u 4 c7t0 ao 5 c7t4 as 6 c6t0 ag 7 c6t4 ak 8 c4t0 i 9 c4t4 m "
    "10 c0t0 a 11 c0t4 e",
};

// The expected texts are read from the drawing above, and cell c of row r is compared with
// kestrel_map[12 * r + c]. The map is therefore stored in drawing order and not by slot number:
// position 0 holds slot 36, and position 36, the first cell of the last row, holds slot 0.
TEST(KestrelMap, InitialTextsFollowTheDrawnTable)
{
    for (int r = 0; r < 4; r++) {
        std::istringstream cells(kestrel_drawn[r]);
        for (int c = 0; c < 12; c++) {
            std::string slot, name, suffix;
            cells >> slot >> name >> suffix;
            const map_t& m = kestrel_map[12 * r + c];
            SCOPED_TRACE("position " + std::to_string(12 * r + c));
            // phy_map is dereferenced on the next line, so a null one has to end the test here.
            ASSERT_TRUE(m.phy_map);
            EXPECT_EQ(*m.phy_map, slot);
            EXPECT_EQ(m.nimbrax_map, name);
            EXPECT_EQ(m.rhat_map, suffix);
        }
    }
    // The table has one more entry after the last bay, and its phy_map is unset. A loop over the
    // table can stop there.
    EXPECT_FALSE(kestrel_map[map_bays].phy_map);
    // Before any disk is entered every bay is empty.
    for (const bay_facts& b : chassis_record(kestrel_chassis).bays) {
        EXPECT_FALSE(b.present) << b.slot;
        EXPECT_FALSE(b.title) << b.slot;
        EXPECT_EQ(b.state, bay_state::empty) << b.slot;
    }
}

using Table = BayTable;

// The bays of `t` (Kestrel rules) with the disks of `devices` entered in order.
chassis_facts entered(Table& t, std::initializer_list<std::string> devices)
{
    // This list is gone when the function returns, and a bay's disk pointer leads into the list it
    // was built from. Callers may read names, titles, flags and states of the returned record, but
    // must not follow disk.
    DiskList disks;
    for (const std::string& d : devices)
        disks.add(d, "model");
    return record_of(kestrel_chassis, t, disks);
}

// A bay takes a disk when the bay's name occurs in the device name with a 'd' right after it. Thus
// c3t12d0p0 goes to c3t12 and not to c3t1, whose text is followed by '2', while c3t1p0 and a bare
// c3t1 go nowhere. Two bays of the same name both take the disk.
TEST(EnterDisks, NameMustBeFollowedByD)
{
    struct Case {
        const char* id;
        std::vector<bool> present;  // bays c3t1, c3t12, c3t1 (a second bay of the same name)
    };
    const Case cases[] = {
        {"c3t12d0p0", {false, true, false}},
        {"c3t1d0p0", {true, false, true}},
        {"c3t1p0", {false, false, false}},
        {"c3t1", {false, false, false}},
        {"xc3t1xc3t1d0", {true, false, true}},
        {"", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case gets a new table, so no disk of the case before can show up in it.
        Table t{"c3t1", "c3t12", "c3t1"};
        chassis_facts record = entered(t, {c.id});
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(record.bays[static_cast<std::size_t>(i)].present, c.present[static_cast<std::size_t>(i)])
                << "bay " << i;
            // names_disk must give the same answer as the record for each bay, so the rule cannot
            // change in one place alone.
            EXPECT_EQ(names_disk(c.id, t[i].nimbrax_map), c.present[static_cast<std::size_t>(i)]) << "bay " << i;
        }
    }
}

// The device name is made of the unnamed bay's own text followed by d0p0, which would satisfy the
// rule of the 'd'. Bays without a name therefore need a refusal of their own, in the record and in
// names_disk alike.
TEST(EnterDisks, UnnamedBaysNeverMatch)
{
    Table t{unnamed_bay, unnamed_bay, "c1t0"};
    chassis_facts record = entered(t, {std::string(unnamed_bay) + "d0p0", "c1t0d0p0"});
    EXPECT_FALSE(record.bays[0].present);
    EXPECT_FALSE(record.bays[1].present);
    EXPECT_TRUE(record.bays[2].present);
    EXPECT_FALSE(names_disk(std::string(unnamed_bay) + "d0p0", unnamed_bay));
}

// Both device names lead to bay c0t0. The record is built once with the first disk and again with
// both, from the same table and list.
TEST(EnterDisks, TheLastDiskCountsAndTheBiosdevOfAnEarlierOneStays)
{
    Table t{"c0t0"};
    DiskList disks;
    disk_facts& first = disks.add("c0t0d0p0", "ST3500630AS");
    first.details().biosdev = "0x80";
    first.details().bay_temperature = 33;
    // A text of 600 characters, far longer than the others here; the bay's own fields below must
    // come out unharmed beside it.
    first.details().part_type = std::string(600, 'x');
    chassis_facts one = record_of(kestrel_chassis, t, disks);
    EXPECT_TRUE(one.bays[0].present);
    // The bay points at the list's own element and not at a copy, so a record is good only as long
    // as its list. After the second add, only the new record is looked at.
    EXPECT_EQ(one.bays[0].disk, &disks.disks[0]);
    EXPECT_EQ(one.bays[0].temperature, 33);
    EXPECT_EQ(one.bays[0].title, "ST3500630AS");
    EXPECT_EQ(one.bays[0].biosdev, "0x80");

    // No biosdev is set for this disk, which is what lets the last check tell a kept value from a
    // replaced one.
    disk_facts& second = disks.add("c0t0d0s2", "HDS725050KLA360");
    second.details().bay_temperature = 40;
    chassis_facts two = record_of(kestrel_chassis, t, disks);
    EXPECT_EQ(two.bays[0].disk, &disks.disks[1]);
    EXPECT_EQ(two.bays[0].temperature, 40);
    EXPECT_EQ(two.bays[0].title, "HDS725050KLA360");
    // Disk, temperature and title now come from the second disk (33 became 40), but 0x80 stays
    // from the first because the second brought none.
    EXPECT_EQ(two.bays[0].biosdev, "0x80");
}

TEST(EnterDisks, NameModelAndMissingSlot)
{
    Table t{"c0t0", "c0t1"};
    chassis_facts record = entered(t, {"c0t1d0p0"});
    // Slot 48 lies past the two slots of this table and past the highest drawn slot, 47. The
    // answer is an empty text, not a failure.
    EXPECT_EQ(slot_name(t.get(), 48), "");
    EXPECT_EQ(slot_name(t.get(), 0), "c0t0");
    EXPECT_EQ(slot_name(t.get(), 1), "c0t1");
    EXPECT_EQ(record.bays[0].name, "c0t0");
    EXPECT_FALSE(record.bays[0].title);
    EXPECT_EQ(record.bays[1].name, "c0t1");
    EXPECT_EQ(record.bays[1].title, "model");
    // The slots the table lacks have no name and hold nothing.
    ASSERT_EQ(record.bays.size(), std::size_t(map_bays));
    EXPECT_EQ(record.bays[2].name, "");
    EXPECT_FALSE(record.bays[2].present);
}

// The state of each bay: a disk that answered, none, or a node of the disk
// wired to it whose disk did not answer.
TEST(EnterDisks, StatesOfTheBays)
{
    // One bay for each situation: a disk that answered, a silent one, no disk, and both kinds at
    // once.
    Table t{"c0t0", "c0t1", "c0t2", "c0t3"};
    DiskList answered, silent;
    answered.add("c0t0d0p0", "model");
    answered.add("c0t3d0p0", "model");
    silent.add("c0t1d0p0");
    // Another LUN of the target in bay 3. Its name still leads to c0t3, so an answering and a
    // silent disk compete for that bay.
    silent.add("c0t3d1p0");
    chassis_facts record = record_of(kestrel_chassis, t, answered, {}, &silent);
    EXPECT_EQ(record.bays[0].state, bay_state::present);
    EXPECT_EQ(record.bays[1].state, bay_state::not_answering);
    // A silent disk changes the state only. Code that asks present alone sees the same as for an
    // empty bay.
    EXPECT_FALSE(record.bays[1].present);
    EXPECT_EQ(record.bays[2].state, bay_state::empty);
    // A bay with a disk that answered is present whatever else is named after it.
    EXPECT_EQ(record.bays[3].state, bay_state::present);
}

// The run's bays: the server's table holds the disks, each disk gets the
// first drawn bay that holds it (a node whose disk did not answer the one
// wired to it), a disk no bay names none.
TEST(ResolveRunBays, EachDiskItsFirstDrawnBay)
{
    // The test works on state shared by the whole program: the reported disks, platform_map and
    // kestrel_here. Positions 0 to 3 checked below hold only if nothing was reported before.
    begin_run();
    platform_map = kestrel_map;
    kestrel_here = 1;
    disk_facts answered;
    answered.device = "c2t0d0p0";
    answered.details().product = "ST3500630AS";
    report_disk(answered);
    disk_facts lun = answered;
    // Same target, other LUN: c2t0 is followed by 'd' here too, so this disk shares slot 0 with
    // the first.
    lun.device = "c2t0d1p0";
    report_disk(lun);
    disk_facts silent;
    silent.device = "c2t4d0p0";
    // Marks the disk as one that did not answer; it still gets slot 1, whose state becomes
    // not_answering.
    silent.in_inventory = false;
    report_disk(silent);
    disk_facts elsewhere = answered;
    elsewhere.device = "c9t9d0p0";
    report_disk(elsewhere);
    // Runs after the last report, since it writes a bay into each disk reported so far and fills
    // the chassis records.
    resolve_run_bays({&kestrel_chassis});

    const disk_records& disks = reported_disks();
    struct Want {
        const char* chassis;
        int slot;
    };
    const std::optional<Want> want[] = {Want{"Kestrel", 0}, Want{"Kestrel", 0}, Want{"Kestrel", 1}, std::nullopt};
    for (std::size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(disks[i].device);
        // The test stops here on a mismatch, because the bay is dereferenced below whenever one is
        // wanted.
        ASSERT_EQ(disks[i].bay.has_value(), want[i].has_value());
        if (want[i]) {
            EXPECT_STREQ(disks[i].bay->chassis, want[i]->chassis);
            EXPECT_EQ(disks[i].bay->slot, want[i]->slot);
        }
    }
    const chassis_facts& kestrel = chassis_record(kestrel_chassis);
    EXPECT_EQ(kestrel.bays[0].state, bay_state::present);
    // Disks 0 and 1 both name this bay, and the one reported last is the one it shows.
    EXPECT_EQ(kestrel.bays[0].disk, &disks[1]);
    EXPECT_EQ(kestrel.bays[1].state, bay_state::not_answering);
    EXPECT_EQ(kestrel.bays[2].state, bay_state::empty);
    // The Wren's table is not the server's: it holds nothing.
    for (const bay_facts& b : chassis_record(wren_chassis).bays)
        EXPECT_FALSE(b.present) << b.slot;
    // A new run is begun so that the next test does not start with these four disks.
    begin_run();
}

// A mark is '^', then 'b' for a boot disk or the state's sign repeated, then the sign: '-' for
// absent, '+' for present, '#' for warned. Three spaces fill the plain text to six columns and
// stay outside the colour; the HTML has none. The combination of absent and warned is not among
// the cases.
TEST(BayMark, EveryStateWithAndWithoutColour)
{
    const std::string red = colour_absent, green = colour_present, yellow = colour_warned, blue = colour_boot,
                      end = colour_end;
    struct Case {
        bool present, warned, boot;
        std::string text, html, colour_text, colour_html;
    };
    // In HTML the boot letter's span sits inside the state's span. Terminal colours cannot nest,
    // so the coloured texts below end the state's colour, write the blue 'b', end that, and set
    // the state's colour again for the last sign.
    const std::string nested_red = "<span class=\"red\">^<span class=\"blue\">b</span>-</span>";
    const std::string nested_green = "<span class=\"green\">^<span class=\"blue\">b</span>+</span>";
    const std::string nested_yellow = "<span class=\"yellow\">^<span class=\"blue\">b</span>+</span>";
    const Case cases[] = {
        {false, false, false, "^--   ", "<span class=\"red\">^--</span>", red + "^--" + end + "   ",
         "<span class=\"red\">^--</span>"},
        {false, false, true, "^b-   ", nested_red, red + "^" + end + blue + "b" + end + red + "-" + end + "   ",
         nested_red},
        {true, true, false, "^##   ", "<span class=\"yellow\">^##</span>", yellow + "^##" + end + "   ",
         "<span class=\"yellow\">^##</span>"},
        {true, true, true, "^b#   ", "<span class=\"yellow\">^b#</span>",
         yellow + "^" + end + blue + "b" + end + yellow + "+" + end + "   ", nested_yellow},
        {true, false, false, "^++   ", "<span class=\"green\">^++</span>", green + "^++" + end + "   ",
         "<span class=\"green\">^++</span>"},
        {true, false, true, "^b+   ", nested_green,
         green + "^" + end + blue + "b" + end + green + "+" + end + "   ", nested_green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The last argument switches the escape codes of the text only; the HTML carries its
        // classes even without colour.
        bay_mark_t plain = bay_mark(c.present, c.warned, c.boot, false);
        EXPECT_EQ(plain.text, c.text);
        EXPECT_EQ(plain.html, c.html);
        bay_mark_t coloured = bay_mark(c.present, c.warned, c.boot, true);
        EXPECT_EQ(coloured.text, c.colour_text);
        EXPECT_EQ(coloured.html, c.colour_html);
    }
    // The cases above are built from these same constants and would follow a changed one
    // unnoticed, so the exact bytes are fixed here. Each colour first resets what was set before
    // it.
    EXPECT_EQ(red, "\x1b[m\x1b[37;41;1;5m");
    EXPECT_EQ(green, "\x1b[m\x1b[37;42;1;5m");
    EXPECT_EQ(yellow, "\x1b[m\x1b[37;43;1;5m");
    EXPECT_EQ(blue, "\x1b[m\x1b[37;44;1;5m");
    EXPECT_EQ(std::string(colour_model), "\x1b[m\x1b[37;46;1;5m");
    EXPECT_EQ(end, "\x1b[m");
}

}  // namespace
