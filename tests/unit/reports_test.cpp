// Slot-ordered reports: the sequential lists, the occupied and boot bays, the
// SMART reports and summary, the slice sizes.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map.h"
#include "smart.h"
#include "test_tables.h"
#include "run.h"

namespace {


// Runs f while GoogleTest holds back standard output and returns what f printed. GoogleTest allows
// one such capture at a time, so f must not call captured itself.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

using Bytes = smart_attr_t::bytes_t;

// One table entry: an attribute number and its raw value, least significant byte first.
struct Attr {
    std::uint8_t id;
    std::array<std::uint8_t, 6> raw;
};

// A page of revision 16 holding `attrs` in its first entries.
smart_attr_t page_of(const std::vector<Attr>& attrs)
{
    // Zero-filled, so the entries after the last of `attrs` keep id 0, which gather_smart_entry
    // skips.
    Bytes b{};
    b[0] = 16;
    for (std::size_t k = 0; k < attrs.size(); k++) {
        // Entries are 12 bytes each and start after two bytes of revision; the id comes first and
        // the raw value at its byte 5. For k = 1 the id is at 14 and the raw value at 19 to 24.
        std::size_t o = 2 + 12 * k;
        b[o] = attrs[k].id;
        std::copy(attrs[k].raw.begin(), attrs[k].raw.end(), b.begin() + static_cast<std::ptrdiff_t>(o + 5));
    }
    return smart_attr_t(b);
}

// Splits the low 48 bits into bytes, lowest first, as the raw value of an entry is laid out: 258
// gives 2, 1, 0, 0, 0, 0. Higher bits are dropped.
std::array<std::uint8_t, 6> le48(unsigned long long v)
{
    std::array<std::uint8_t, 6> r{};
    for (int i = 0; i < 6; i++)
        r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return r;
}

// Bays with slot numbers 0, 1, 2, ... named as given; the table lacks every
// other slot number.
struct Table : BayTable {
    using BayTable::BayTable;

    // What a probe would have found. The setters return the object itself, so a test can build a
    // disk inside the call to probe and name just the facts it cares about. An unset temperature
    // is 0, which prints as a real reading, not as None.
    struct Disk {
        std::uint8_t temperature = 0;
        smart_attr_t smart;
        host::vtoc vtoc{};
        efi_label_t efi;
        std::uint64_t total_blks = 0;
        int t_vtoc = 0;
        std::string part_type;

        Disk& temp(std::uint8_t t) { temperature = t; return *this; }
        Disk& page(const smart_attr_t& p) { smart = p; return *this; }
        Disk& label(int kind, std::uint64_t blocks) { t_vtoc = kind; total_blks = blocks; return *this; }
        Disk& fdisk(const std::string& text) { part_type = text; return *this; }
    };
    DiskList disks;
    // Adds a disk and copies every fact of `d` into its details. The tests pass the bay's name
    // followed by d0p0, which is how the record matches a disk to its bay. A record shows the
    // disks probed before it is made, so probe first.
    void probe(const std::string& id, const Disk& d)
    {
        disk_facts& f = disks.add(id, "model");
        f.details().bay_temperature = d.temperature;
        f.details().smart = std::make_shared<const smart_attr_t>(d.smart);
        f.details().vtoc = d.vtoc;
        f.details().efi = d.efi;
        f.details().total_blks = d.total_blks;
        f.details().label = d.t_vtoc;
        f.details().part_type = d.part_type;
    }
    // The record of the bays with the disks probed so far; with `wren` the
    // temperatures and pages are the adapter's, which knows no disk.
    chassis_facts record(bool wren = false)
    {
        // An empty function makes the record use the probed readings. Any callable, even one that
        // never has a page, switches every present bay to the adapter, with no fallback to the
        // stored values.
        adapter_page none;
        if (wren)
            none = [](const std::string&) { return std::optional<smart_attr_t>(); };
        return record_of(kestrel_chassis, *this, disks, none);
    }
};

// The line of a bay that the table lacks: slot, an empty name, absent.
std::string missing_lines(int from)
{
    // Covers the slots from `from` up to the last bay, so `from` must equal the number of names in
    // the test's table. The blanks stand where the name would be.
    std::string out;
    for (int i = from; i < map_bays; i++) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%2d         absent   \n", i);
        out += buf;
    }
    return out;
}

TEST(SequentialList, PresenceAndTemperatureForms)
{
    // c0t1 is in the table but is never probed: its line keeps the name and says absent, unlike
    // the slots past the table, which have no name.
    Table t{"c0t0", "c0t1", "c10t2", "c0t3"};
    t.probe("c0t0d0p0", Table::Disk().temp(37));
    t.probe("c10t2d0p0", Table::Disk().temp(0));
    // 255 stands for no reading and prints None, while 0 above is a real temperature. Fahrenheit
    // is cut, not rounded: 37 C is 98.6 F and prints as 98.
    t.probe("c0t3d0p0", Table::Disk().temp(255));

    EXPECT_EQ(captured([&] { print_sequential_os_platform(t.record(), false); }),
              " 0    c0t0   present   \n"
              " 1    c0t1   absent   \n"
              " 2    c10t2   present   \n"
              " 3    c0t3   present   \n" +
                  missing_lines(4));
    EXPECT_EQ(captured([&] { print_sequential_os_platform(t.record(), true); }),
              " 0    c0t0   present     37 C (98 F)\n"
              " 1    c0t1   absent   \n"
              " 2    c10t2   present     0 C (32 F)\n"
              " 3    c0t3   present    None\n" +
                  missing_lines(4));
}

TEST(SequentialList, WrenAsksTheAdapterNotTheStoredReading)
{
    Table t{"c1t0", "c1t1"};
    // The stored 37 must not show through when the adapter has nothing for the bay.
    t.probe("c1t0d0p0", Table::Disk().temp(37));
    // No adapter disk is known: every present bay has no temperature.
    EXPECT_EQ(captured([&] { print_sequential_os_platform(t.record(true), true); }),
              " 0    c1t0   present    None\n"
              " 1    c1t1   absent   \n" +
                  missing_lines(2));
}

TEST(BayTemperature, PresentBaysKeepTheirDisksReading)
{
    Table t{"c0t0", "c0t1", "c0t2"};
    t.probe("c0t0d0p0", Table::Disk().temp(41));
    t.probe("c0t2d0p0", Table::Disk().temp(0));
    chassis_facts record = t.record();
    EXPECT_EQ(record.bays[0].temperature, 41);
    EXPECT_EQ(record.bays[2].temperature, 0);
    // An absent bay and a slot beyond the table both carry 255, so neither can be mistaken for a
    // disk at 0 degrees.
    EXPECT_EQ(record.bays[1].temperature, 255);
    EXPECT_EQ(record.bays[5].temperature, 255);
    EXPECT_EQ(record.bays[0].source, bay_source::probe);
    // The adapter's page and its reading on the Wren.
    smart_attr_t::bytes_t page{};
    page[0] = 16;
    // The first entry starts at byte 2 and its raw value at byte 7, so this is attribute 194 with
    // 44 in its lowest byte, which becomes the bay's temperature.
    page[2] = 194;
    page[7] = 44;
    // The adapter is asked by the bay's name, without the d0p0 of the disk.
    chassis_facts wren = record_of(kestrel_chassis, t, t.disks, [&](const std::string& name) {
        return name == "c0t2" ? std::optional<smart_attr_t>(smart_attr_t(page)) : std::nullopt;
    });
    // This disk was probed at 41 degrees, but the adapter does not know it, so the bay has neither
    // temperature nor page.
    EXPECT_EQ(wren.bays[0].temperature, 255);
    EXPECT_FALSE(wren.bays[0].smart);
    EXPECT_EQ(wren.bays[2].temperature, 44);
    ASSERT_TRUE(wren.bays[2].smart);
    EXPECT_EQ(wren.bays[2].smart->revision, 16);
    EXPECT_EQ(wren.bays[2].source, bay_source::adapter);
}

// Names come out in slot order, not in the order of probing: c10t2 is probed first and printed
// second. With no disk at all the line is still ended.
TEST(AvailList, PresentNamesOnOneLine)
{
    Table t{"c0t0", "c0t1", "c10t2", "c0t3"};
    EXPECT_EQ(captured([&] { print_avail_os_platform(t.record()); }), "\n");
    t.probe("c10t2d0p0", Table::Disk());
    t.probe("c0t0d0p0", Table::Disk());
    EXPECT_EQ(captured([&] { print_avail_os_platform(t.record()); }), "c0t0  c10t2  \n");
}

// The disk in slot 2 is present and still left out, and no lines for missing slots follow, because
// the list ends after slot 1.
TEST(BootList, SlotsZeroAndOneOnly)
{
    Table t{"c0t0", "c0t1", "c0t2"};
    t.probe("c0t1d0p0", Table::Disk());
    t.probe("c0t2d0p0", Table::Disk());
    EXPECT_EQ(captured([&] { print_os_platform_bootable(t.record()); }),
              " 0    c0t0   absent   \n"
              " 1    c0t1   present   \n");
}

// Each value follows one space. Attribute 1 is padded to 8 places, 3 to 12, and each of the three
// 16-bit words of 194 to 3; others are not padded. The bytes 0x1E, 0x01 make the word 30 + 256 =
// 286.
TEST(GatherSmartEntry, WidthsByAttribute)
{
    struct Case {
        std::vector<Attr> attrs;
        std::string summary;
    };
    const Case cases[] = {
        {{}, ""},
        {{{1, le48(12345)}, {3, le48(258)}, {194, {0x1E, 0, 0x14, 0, 0x28, 0}}, {9, le48(24412)}},
         "    12345          258  30  20  40 24412"},
        // Empty entries are skipped wherever they are.
        {{{0, le48(7)}, {5, le48(0)}, {0, {}}, {6, le48(3)}}, " 0 3"},
        // Wider values are not cut.
        {{{1, le48(0xFFFFFFFFFFFFull)}, {3, le48(1234567890123ull)}, {194, le48(0xFFFFFFFFFFFFull)}},
         " 281474976710655 1234567890123 65535 65535 65535"},
        {{{194, {0x1E, 0x01, 0, 0, 0xFF, 0x00}}}, " 286   0 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(gather_smart_entry(page_of(c.attrs)), c.summary);
    }
    // A full page of the widest entries is kept whole.
    std::vector<Attr> widest(smart_attr_t::entries, Attr{194, le48(0xFFFFFFFFFFFFull)});
    // Each entry prints three words of 65535, a space and five digits each, so 18 characters; 30
    // entries give 540.
    EXPECT_EQ(gather_smart_entry(page_of(widest)).size(), 30u * 18u);
}

// An absent bay gets no line. A present disk without a page keeps its line, which ends after the
// space that follows the name.
TEST(LandscapeView, PresentBaysWithTheirSummary)
{
    Table t{"c0t0", "c0t1", "c0t2"};
    t.probe("c0t0d0p0", Table::Disk().page(page_of({{194, {40, 0, 20, 0, 50, 0}}, {9, le48(100)}})));
    t.probe("c0t2d0p0", Table::Disk());
    EXPECT_EQ(captured([&] { print_sequential_smart(t.record()); }),
              " 0 c0t0   40  20  50 100\n"
              " 2 c0t2 \n");
    // On the Wren the page comes from the adapter, which knows no disk yet.
    EXPECT_EQ(captured([&] { print_sequential_smart(t.record(true)); }),
              " 0 c0t0 \n"
              " 2 c0t2 \n");
}

TEST(DetailSmart, HeaderAndPageReportPerPresentBay)
{
    Table t{"c0t0", "c0t1", "c0t2"};
    smart_attr_t page = page_of({{9, le48(24412)}});
    t.probe("c0t1d0p0", Table::Disk().page(page));
    t.probe("c0t2d0p0", Table::Disk());
    // The expected page text comes from print_smart_data itself, so this test fixes only the
    // headings, the order of the bays and the message for a disk without a page.
    std::string report = captured([&] { print_smart_data(page); });
    EXPECT_EQ(captured([&] { print_detail_smart(t.record()); }),
              "1 c0t1\n======\n" + report + "2 c0t2\n======\nSMART data not available.\n");
    EXPECT_EQ(captured([&] { print_detail_smart(t.record(true)); }),
              "1 c0t1\n======\nSMART data not available.\n"
              "2 c0t2\n======\nSMART data not available.\n");
}

// Sizes are counted in 512-byte blocks and whole units are cut, not rounded: 2097152 blocks are
// 1.0G, 500 are 250K, and a total of 3 blocks, 1.5K, prints as 1K. Label kind 1 takes its slices
// from the VTOC, kind 2 from the EFI table, and kind 0 fills the ten slice columns with dashes.
TEST(SliceList, LabelKindsAndFdiskText)
{
    Table t{"c0t0", "c0t1", "c0t2", "c0t3", "c0t4"};
    Table::Disk vtoc_disk;
    vtoc_disk.label(1, 20971520).fdisk("Nimbrax2 ");
    vtoc_disk.vtoc.v_nparts = 2;
    vtoc_disk.vtoc.v_part[0].p_size = 2097152;
    vtoc_disk.vtoc.v_part[1].p_size = 500;
    t.probe("c0t0d0p0", vtoc_disk);
    t.probe("c0t2d0p0", Table::Disk().label(0, 3).fdisk("None "));
    auto efi = std::make_shared<host::dk_gpt>();
    // The count and the length of efi_parts are set separately and have to agree.
    efi->efi_nparts = 1;
    efi->efi_parts.resize(1);
    efi->efi_parts[0].p_size = 3072;
    Table::Disk efi_disk;
    // The setters return efi_disk itself, so the assignment at the end of the chain reaches its
    // efi member.
    efi_disk.label(2, 2046).fdisk("EFI ").efi = efi;
    t.probe("c0t3d0p0", efi_disk);

    const std::string dashes = "   -     -     -     -     -     -     -     -     -     -  ";
    Global a(aflag, 0);
    EXPECT_EQ(captured([&] { print_sequential_vtoc(t.record()); }),
              " 0 c0t0  1.0G  250K   10G \n"
              " 2 c0t2 " + dashes + "   1K \n"
              " 3 c0t3  1.5M    0K 1023K \n");
    // With aflag set the same lines gain the fdisk text after the total size; the slice columns
    // stay as they were.
    aflag = 1;
    EXPECT_EQ(captured([&] { print_sequential_vtoc(t.record()); }),
              " 0 c0t0  1.0G  250K   10G  Nimbrax2 \n"
              " 2 c0t2 " + dashes + "   1K  None \n"
              " 3 c0t3  1.5M    0K 1023K  EFI \n");
}

TEST(PerBayLookups, FindTheFirstPresentRecordByName)
{
    // Two bays carry one name (as a Wren with fewer adapters gives); the
    // reports of either slot show the disk of the first present one.
    Table t{"c0t0", "c0t0", "c0t1", unnamed_bay};
    t.probe("c0t0d0p0", Table::Disk().label(0, 3));
    chassis_facts record = t.record();
    EXPECT_EQ(captured([&] { EXPECT_EQ(vtoc_entry_avail(record.bays[1]), 1); }),
              " 1 c0t0    -     -     -     -     -     -     -     -     -     -     1K \n");
    // Both bays lead to the same disk, which is why slot 1 prints the sizes probed once under
    // their common name.
    EXPECT_EQ(record.bays[0].disk, record.bays[1].disk);
    EXPECT_EQ(captured([&] { EXPECT_EQ(smart_entry_avail(record.bays[2]), 0); }), "");
    // A bay without a name counts as absent, like the named but unprobed c0t1 above: the result is
    // 0 and nothing is printed.
    EXPECT_EQ(captured([&] { EXPECT_EQ(smart_avail(record.bays[3]), 0); }), "");
    EXPECT_EQ(captured([&] { print_sequential_vtoc(t.record()); }),
              " 0 c0t0    -     -     -     -     -     -     -     -     -     -     1K \n"
              " 1 c0t0    -     -     -     -     -     -     -     -     -     -     1K \n");
}

}  // namespace
