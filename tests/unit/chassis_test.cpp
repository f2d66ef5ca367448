// The chassis walk: the cells of a Kestrel and a Wren row, the label rules,
// a JBOD-shaped description drawn by the text writer, and the page writer seam.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chassis.h"
#include "jbod_map.h"
#include "map.h"
#include "wren_map.h"
#include "test_tables.h"

namespace {

struct Chassis : RunStateTest {
    ~Chassis() override
    {
        msgs.clear();
        set_page_writer(nullptr);
    }
    DiskList disks;
    // A disk in the bay named `name`, with its model and a BIOS identifier
    // when given.
    void enter(const std::string& name, const char* model = "", const char* biosdev = nullptr)
    {
        disk_facts& d = disks.add(name + "d0p0", model);
        if (biosdev)
            d.details().biosdev = biosdev;
    }
};

TEST_F(Chassis, KestrelCellsCarryNumberNameMarkAndLink)
{
    BayTable t{"c0t0", "c0t1", "c0t2", "c0t3"};
    enter("c0t0", "ST3500630AS");
    enter("c0t2", "", "0x80");
    enter("c0t3");
    msgs.push_back({"c0t3", 2});
    const int slots[] = {0, 1, 2, 3, 20};
    bay_row_t row = bay_row(record_of(kestrel_chassis, t, disks), slots);
    ASSERT_EQ(row.size(), 5u);

    const bay_cell_t& boot = row[0];
    EXPECT_EQ(boot.number, " 0:   ");
    EXPECT_EQ(boot.html_number, " 0:");
    EXPECT_EQ(boot.name, "c0t0");
    EXPECT_EQ(boot.title, "ST3500630AS");
    EXPECT_TRUE(boot.present && boot.boot && !boot.warned);
    EXPECT_EQ(boot.mark.text, "^b+   ");
    EXPECT_EQ(boot.link_title, "ST3500630AS");
    EXPECT_EQ(boot.link_target, "c0t0");

    // Slot 1 is a boot bay even when empty; the BIOS list does not count here.
    EXPECT_EQ(row[1].mark.text, "^b-   ");
    EXPECT_EQ(row[1].link_title, "Absent");
    EXPECT_EQ(row[1].link_target, "tablebanner");
    EXPECT_EQ(row[2].mark.text, "^++   ");
    EXPECT_FALSE(row[2].boot);
    EXPECT_TRUE(row[3].warned);
    EXPECT_EQ(row[3].mark.text, "^##   ");
    EXPECT_EQ(row[3].mark.html, "<span class=\"yellow\">^##</span>");

    // A slot the table lacks: the number is still shown, the name is empty.
    EXPECT_EQ(row[4].number, "20:   ");
    EXPECT_EQ(row[4].name, "");
    EXPECT_EQ(row[4].mark.text, "^--   ");
}

TEST_F(Chassis, WrenCellsTakeTheRecordSlotTextAndTheBiosListForBoot)
{
    BayTable t{"c1t0", "c1t1"};
    enter("c1t0");
    enter("c1t1", "HDS725050KLA360", "0x81");
    Global c(cflag, 1);
    const int slots[] = {0, 1, 30};
    bay_row_t row = bay_row(record_of(wren_chassis, t, disks), slots);

    EXPECT_FALSE(row[0].boot);
    EXPECT_EQ(row[0].mark.text, std::string(colour_present) + "^++" + colour_end + "   ");
    EXPECT_TRUE(row[1].boot);
    EXPECT_EQ(row[1].biosdev, "0x81");
    EXPECT_EQ(row[1].html_number, " 1:   ");
    EXPECT_EQ(row[1].mark.html, "<span class=\"green\">^<span class=\"blue\">b</span>+</span>");
    // The Wren shows the slot text of the record, so a missing slot has none.
    EXPECT_EQ(row[2].slot_text, "");
    EXPECT_EQ(row[2].number, "  :   ");
    EXPECT_EQ(row[2].html_number, "  :   ");
}

struct LabelCase {
    const char* name;
    const chassis_t* chassis;
    std::string bay_name;
    std::optional<std::string> title;
    std::string biosdev;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelRule : public Chassis, public testing::WithParamInterface<LabelCase> {};

// Two records carry slot number 0: the first named c0t0 holding a disk with
// a model and a BIOS identifier, the second named c9t9 holding none. The
// last record names the bay and keeps what it lacks from the first.
TEST_P(LabelRule, PicksTheRecordOfTheRule)
{
    BayTable t{"c0t0", "c9t9"};
    enter("c0t0", "ST3500630AS", "0x80");
    t[1].phy_map = "0";
    EXPECT_EQ(slot_name(t.get(), 0, GetParam().chassis->label), GetParam().bay_name);
    chassis_facts record = record_of(*GetParam().chassis, t, disks);
    const bay_facts& b = record.bays[0];
    EXPECT_EQ(b.name, GetParam().bay_name);
    EXPECT_EQ(b.title, GetParam().title);
    EXPECT_EQ(b.biosdev, GetParam().biosdev);
    EXPECT_EQ(b.present, GetParam().bay_name == "c0t0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelRule,
    testing::Values(LabelCase{"last_record_wins_and_keeps_the_model", &kestrel_chassis, "c9t9", "ST3500630AS", "0x80"},
                    LabelCase{"first_record_stops_the_scan", &wren_chassis, "c0t0", "ST3500630AS", "0x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// The JBOD enclosure: Kestrel rows and rules, one blank after each name, no
// HTML form and no pairs.
const chassis_t& enclosure = jbod_chassis;

// 48 bays in Kestrel order, target t of controller c3 in slot
// (t mod 4) * 12 + t div 4, and a disk in every bay.
struct full_enclosure {
    std::vector<map_t> table = std::vector<map_t>(map_bays + 1);
    DiskList disks;
    full_enclosure()
    {
        for (int p = 0; p < map_bays; p++) {
            int slot = (3 - p / 12) * 12 + p % 12;
            table[static_cast<std::size_t>(p)].phy_map = std::to_string(slot);
            table[static_cast<std::size_t>(p)].nimbrax_map = "c3t" + std::to_string(4 * (slot % 12) + slot / 12);
            disks.add(table[static_cast<std::size_t>(p)].nimbrax_map + "d0p0");
        }
    }
    chassis_facts record(const chassis_t& c) { return record_of(c, table.data(), disks); }
};

TEST_F(Chassis, EnclosureDrawsWithOneBlankAfterEachName)
{
    full_enclosure full;
    std::string out = capture([&] { draw_chassis(full.record(enclosure)); }).out;
    EXPECT_TRUE(out.starts_with("\n---------------------TessarkJBOD-------Rear----------------------------\n\n"
                                "36:   37:   38:   39:   40:   41:   42:   43:   44:   45:   46:   47:   \n"
                                "c3t3 c3t7 c3t11 c3t15 c3t19 c3t23 c3t27 c3t31 c3t35 c3t39 c3t43 c3t47 \n"));
    EXPECT_TRUE(out.ends_with(" 0:    1:    2:    3:    4:    5:    6:    7:    8:    9:   10:   11:   \n"
                              "c3t0 c3t4 c3t8 c3t12 c3t16 c3t20 c3t24 c3t28 c3t32 c3t36 c3t40 c3t44 \n"
                              "^b+   ^b+   ^++   ^++   ^++   ^++   ^++   ^++   ^++   ^++   ^++   ^++   \n"
                              "-------*-----------*-TessarkJBOD---*---Front-----*-----------*----------\n\n"));
    captured_output pairs = capture([] { print_chassis_pairs(enclosure, "adjacent"); });
    EXPECT_EQ(pairs.out, "Invalid map pair type\n");
    EXPECT_EQ(pairs.status, 1);
}

// Records what a page writer receives.
struct recording_writer : bay_writer {
    std::ostream& page;
    explicit recording_writer(std::ostream& p) : page(p) {}
    void header(const chassis_t& c) override { page << "header " << c.html_caption << "\n"; }
    void row(const chassis_t&, const bay_row_t& cells) override
    {
        page << "row";
        for (const bay_cell_t& cell : cells)
            page << " " << cell.html_number << cell.link_target;
        page << "\n";
    }
    void footer(const chassis_t& c) override { page << "footer " << c.html_model << "\n"; }
};

// What the test's page writer factory was asked for and writes to.
std::ostringstream* test_page = nullptr;
std::vector<std::string> asked_for;
std::unique_ptr<bay_writer> test_page_writer(const chassis_t& c)
{
    asked_for.push_back(c.name);
    if (test_page == nullptr)
        return nullptr;
    return std::make_unique<recording_writer>(*test_page);
}

TEST_F(Chassis, PageWriterGetsTheRowsOnlyWhenThePageGivesOneAndTheChassisHasAForm)
{
    full_enclosure full;
    std::string enclosure_text = capture([&] { draw_chassis(full.record(enclosure)); }).out;
    std::string kestrel_text = capture([&] { draw_chassis(full.record(kestrel_chassis)); }).out;

    std::ostringstream page;
    test_page = &page;
    asked_for.clear();
    set_page_writer(test_page_writer);
    // The enclosure has no HTML form: the same text, the page not asked.
    EXPECT_EQ(capture([&] { draw_chassis(full.record(enclosure)); }).out, enclosure_text);
    EXPECT_EQ(page.str(), "");
    EXPECT_TRUE(asked_for.empty());

    // The Kestrel form: header, four rows top first, footer; the text is unchanged.
    EXPECT_EQ(capture([&] { draw_chassis(full.record(kestrel_chassis)); }).out, kestrel_text);
    EXPECT_EQ(asked_for, std::vector<std::string>{"Kestrel"});
    std::istringstream lines(page.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    // Every disk has an empty model, so every link goes to the bay.
    auto row = [](int first) {
        std::string r = "row";
        for (int s = first; s < first + 12; s++)
            r += std::string(s < 10 ? "  " : " ") + std::to_string(s) + ":c3t" + std::to_string(4 * (s % 12) + s / 12);
        return r;
    };
    EXPECT_EQ(got, (std::vector<std::string>{"header Tessark V2100", row(36), row(24), row(12), row(0),
                                             "footer V2100"}));

    // A page that gives no writer for the chassis gets nothing.
    test_page = nullptr;
    EXPECT_EQ(capture([&] { draw_chassis(full.record(kestrel_chassis)); }).out, kestrel_text);
    test_page = nullptr;
}

}  // namespace
