// Slot tables: the Kestrel table's initial texts, the lookups, the fill and
// the bay marks.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map.h"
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

TEST(KestrelMap, InitialTextsFollowTheDrawnTable)
{
    // Position runs row by row, 12 * r + c, so row 1, cell 2 is position 14 and must hold slot 26,
    // c5t2 and s.
    for (int r = 0; r < 4; r++) {
        std::istringstream cells(kestrel_drawn[r]);
        for (int c = 0; c < 12; c++) {
            std::string slot, name, suffix;
            // Extraction skips white space, so three words are taken per cell; the string literals
            // of a row join into one text and need the space that ends the first of them.
            cells >> slot >> name >> suffix;
            const map_t& m = kestrel_map[12 * r + c];
            SCOPED_TRACE("position " + std::to_string(12 * r + c));
            // Has to be fatal, because the next line dereferences phy_map.
            ASSERT_TRUE(m.phy_map);
            EXPECT_EQ(*m.phy_map, slot);
            EXPECT_EQ(m.nimbrax_map, name);
            EXPECT_EQ(m.rhat_map, suffix);
            // Holds only while nothing has filled the shared kestrel_map; the tests below fill
            // BayTable objects of their own for that reason.
            EXPECT_FALSE(m.present);
            EXPECT_FALSE(m.model);
        }
    }
    // The entry at index map_bays must have no slot number, which tells it apart from the 48 drawn
    // ones.
    EXPECT_FALSE(kestrel_map[map_bays].phy_map);
}

using Table = BayTable;

// Calls search_fill_table with naming 1, the one that matches names like c0t0, and with empty
// SMART and label data. The BIOS device goes in twice, as its own argument and inside p, so a test
// sets it once in p.biosdev.
void fill(Table& t, const std::string& id, const param_t& p, std::uint8_t temperature = 0,
          const std::string& part_type = "")
{
    smart_attr_t smart;
    host::vtoc vtoc{};
    search_fill_table(id, t.get(), 1, temperature, &smart, &vtoc, nullptr, 0, 0, part_type, p.biosdev, &p);
}

// A bay name counts as found only where a d comes right after it. Without that rule c3t1 would
// also match c3t12d0p0, where the next character is 2.
TEST(SearchFillTable, NameMustBeFollowedByD)
{
    struct Case {
        const char* id;
        std::vector<bool> present;  // bays c3t1, c3t12, c3t1 (a second bay of the same name)
    };
    // The name may stand anywhere in the ID, and a first occurrence without a d does not end the
    // search: in xc3t1xc3t1d0 the first c3t1 is followed by x, the second by d. Bays that share a
    // name are all filled, not just the first.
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
        // A new table for each case, since presence set by one ID would otherwise carry over to
        // the next.
        Table t{"c3t1", "c3t12", "c3t1"};
        fill(t, c.id, param_t{});
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(t[i].present, c.present[static_cast<std::size_t>(i)]) << "bay " << i;
    }
}

// Bays marked unnamed_bay stay empty even for an ID made of that very text followed by d, which
// would satisfy the usual rule.
TEST(SearchFillTable, UnnamedBaysNeverMatch)
{
    Table t{unnamed_bay, unnamed_bay, "c1t0"};
    fill(t, std::string(unnamed_bay) + "d0p0", param_t{});
    // The named bay comes after two unnamed ones, so finding it also shows that unnamed bays do
    // not stop the search.
    fill(t, "c1t0d0p0", param_t{});
    EXPECT_FALSE(t[0].present);
    EXPECT_FALSE(t[1].present);
    EXPECT_EQ(ispresent(unnamed_bay, 1, t.get()), 0);
    EXPECT_EQ(ispresent("c1t0", 1, t.get()), 1);
}

TEST(SearchFillTable, CopiesResultsAndKeepsBiosdevOfFirstDisk)
{
    Table t{"c0t0"};
    // 600 characters go in and 512 are kept, the limit checked below.
    std::string long_type(600, 'x');
    param_t first;
    first.model = "ST3500630AS";
    first.biosdev = "0x80";
    fill(t, "c0t0d0p0", first, 33, long_type);
    EXPECT_TRUE(t[0].present);
    EXPECT_EQ(t[0].temperature, 33);
    EXPECT_EQ(t[0].part_type.size(), 512u);
    EXPECT_EQ(t[0].model, "ST3500630AS");
    EXPECT_EQ(t[0].biosdev, "0x80");

    // The second disk on the same bay leaves biosdev unset. Its temperature and model replace the
    // first ones, while 0x80 from the first disk stays.
    param_t second;
    second.model = "HDS725050KLA360";
    fill(t, "c0t0d0s2", second, 40);
    EXPECT_EQ(t[0].temperature, 40);
    EXPECT_EQ(t[0].model, "HDS725050KLA360");
    EXPECT_EQ(t[0].biosdev, "0x80");
}

TEST(SearchFillTable, LinuxNamingFillsNothing)
{
    Table t{"c0t0"};
    smart_attr_t smart;
    host::vtoc vtoc{};
    param_t p;
    // Called directly because fill always passes naming 1. The same ID would match c0t0 under
    // naming 1; under naming 2 the table must stay untouched.
    search_fill_table("c0t0d0p0", t.get(), 2, 0, &smart, &vtoc, nullptr, 0, 0, "", p.biosdev, &p);
    EXPECT_FALSE(t[0].present);
}

TEST(Labels, NameModelAndMissingSlot)
{
    Table t{"c0t0", "c0t1"};
    param_t p;
    p.model = "ST3500630AS";
    fill(t, "c0t1d0p0", p);

    title_t title;
    // The slot number is looked up in the table, whose bays count from 0 here. An unknown slot
    // gives an empty label and leaves title alone.
    EXPECT_EQ(labels("48", t.get(), 1, title), "");
    EXPECT_FALSE(title.title);
    EXPECT_EQ(labels("0", t.get(), 1, title), "c0t0");
    // The bay exists but holds no disk, so there is a label and still no title.
    EXPECT_FALSE(title.title);
    EXPECT_EQ(labels("1", t.get(), 1, title), "c0t1");
    EXPECT_EQ(title.title, "ST3500630AS");
    // Naming 2 picks the Linux-style suffix of the same bay, b for the second one.
    EXPECT_EQ(labels("1", t.get(), 2, title), "b");
    // Slots are compared as text, not as numbers, so 01 does not find slot 1.
    EXPECT_EQ(labels("01", t.get(), 1, title), "");
}

TEST(Ispresent, NamingAndPresence)
{
    Table t{"c0t0", "c0t1"};
    fill(t, "c0t1d0p0", param_t{});
    EXPECT_EQ(ispresent("c0t0", 1, t.get()), 0);
    EXPECT_EQ(ispresent("c0t1", 1, t.get()), 1);
    EXPECT_EQ(ispresent("b", 2, t.get()), 1);
    // Naming 3 matches nothing, although c0t1 is filled and found under naming 1.
    EXPECT_EQ(ispresent("c0t1", 3, t.get()), 0);
    EXPECT_EQ(ispresent("", 1, t.get()), 0);
}

TEST(BayMark, EveryStateWithAndWithoutColour)
{
    const std::string red = colour_absent, green = colour_present, yellow = colour_warned, blue = colour_boot,
                      end = colour_end;
    // The three flags are the input; the four strings are the text and HTML expected first without
    // and then with colour.
    struct Case {
        bool present, warned, boot;
        std::string text, html, colour_text, colour_html;
    };
    // In HTML the boot letter has a blue span of its own inside the span of the bay's colour, so
    // the outer colour resumes by itself after the b.
    const std::string nested_red = "<span class=\"red\">^<span class=\"blue\">b</span>-</span>";
    const std::string nested_green = "<span class=\"green\">^<span class=\"blue\">b</span>+</span>";
    const std::string nested_yellow = "<span class=\"yellow\">^<span class=\"blue\">b</span>+</span>";
    // Plain text is the three-character mark and three spaces of padding; HTML has no padding. In
    // coloured text the padding follows the end sequence, so it is not coloured, and around the
    // boot letter the bay's colour is ended and started again because the sequences do not nest.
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
        bay_mark_t plain = bay_mark(c.present, c.warned, c.boot, false);
        EXPECT_EQ(plain.text, c.text);
        EXPECT_EQ(plain.html, c.html);
        bay_mark_t coloured = bay_mark(c.present, c.warned, c.boot, true);
        EXPECT_EQ(coloured.text, c.colour_text);
        EXPECT_EQ(coloured.html, c.colour_html);
    }
    // The expected strings above are built from these same constants, so a changed constant would
    // go unnoticed there; spelling out the bytes here pins them.
    EXPECT_EQ(red, "\x1b[m\x1b[37;41;1;5m");
    EXPECT_EQ(green, "\x1b[m\x1b[37;42;1;5m");
    EXPECT_EQ(yellow, "\x1b[m\x1b[37;43;1;5m");
    EXPECT_EQ(blue, "\x1b[m\x1b[37;44;1;5m");
    EXPECT_EQ(std::string(colour_model), "\x1b[m\x1b[37;46;1;5m");
    EXPECT_EQ(end, "\x1b[m");
}

}  // namespace
