// The Kestrel chassis, the naming of slot tables, the Kestrel bay map and
// the slot-ordered reports.
#include "map.h"

#include <cstdio>
#include <string>
#include <vector>

#include "chassis.h"
#include "smart_report.h"
#include "label_text.h"
#include "wiring.h"
#include "run.h"
#include "safe_text.h"

namespace {

// Slot numbers of the drawn rows, twelve to a row. Together the four rows hold each of the slots 0
// to 47 exactly once.
const int kestrel_row_top[12] = {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
const int kestrel_row_upper[12] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
const int kestrel_row_lower[12] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
const int kestrel_row_front[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Controller row h's wiring table.
const std::span<const int> kestrel_ports[6] = {*kestrel_wiring[0], *kestrel_wiring[1], *kestrel_wiring[2],
                                               *kestrel_wiring[3], *kestrel_wiring[4], *kestrel_wiring[5]};

const pair_t* const kestrel_pairs[4] = {adjacent_pair, cross_pair, front2back_pair, diagonal_pair};

}  // namespace

// Each element points to a whole row of twelve, so a row of another length would not compile. The
// declaration in map.h makes this const array visible to other files.
const int (*const kestrel_rows[4])[12] = {&kestrel_row_top, &kestrel_row_upper, &kestrel_row_lower,
                                          &kestrel_row_front};

// The description that the shared drawing and report code works from. `row_count` must match the
// length of kestrel_rows, as the pointer to the rows does not carry it.
const chassis_t kestrel_chassis = {
    .name = "Kestrel",
    .table = kestrel_map,
    .rows = kestrel_rows,
    .row_count = 4,
    .rear = {"\n---------------------TessarkV2100------Rear----------------------------\n\n"},
    .front = {"-------*-----------*-TessarkV2100--*---Front-----*-----------*----------\n\n"},
    .colour_label = "Tessark V2100",
    .names_gap = "  ",
    .number = number_rule::slot_number,
    .boot = boot_rule::first_two_slots,
    .label = label_rule::last_record,
    .has_html = true,
    .html_caption = "Tessark V2100",
    .html_banner = "V2100 Rear",
    .html_model = "V2100",
    .wiring = kestrel_ports,
    .pairs = kestrel_pairs,
};

// Bay map -----------------------------------------------------------------

void print_os_platform_row(int x, int y, const chassis_facts& kestrel)
{
    // The range is half open: x = 12 and y = 24 give slots 12 to 23, and x = y gives an empty
    // list.
    std::vector<int> slots;
    for (int i = x; i < y; i++)
        slots.push_back(i);
    draw_row(kestrel, slots);
}

void list_os_platform_map(const chassis_facts& kestrel) { draw_chassis(kestrel); }

// Slot-ordered reports ------------------------------------------------------

namespace {

// A kept temperature byte as a reading: 255 is none.
std::optional<int> reading(std::uint8_t t) { return t == 255 ? std::nullopt : std::optional<int>(t); }

// A bay without a SMART page reads as a shared page of zeros, so the reports need no null test.
// Otherwise the result refers to the bay's own page and lives only as long as that does.
const smart_attr_t& page_of(const bay_facts& bay)
{
    static const smart_attr_t zeros;
    return bay.smart ? *bay.smart : zeros;
}

}  // namespace

void print_sequential_os_platform(const chassis_facts& c, bool temperature)
{
    for (const bay_facts& bay : c.bays) {
        std::string state = bay.present ? "present   " : "absent   ";
        // An absent bay's temperature byte is not looked at; its line ends with the state.
        if (temperature && bay.present) {
            // The adapter's reading (the Wren's) as it stands; the probe's
            // after one more blank.
            if (bay.source == bay_source::adapter)
                state += temperature_text(reading(bay.temperature));
            else
                state += bay.temperature == 255 ? std::string(" None") : " " + temperature_text(reading(bay.temperature));
        }
        out_printf("%s %s %s\n", (right2(bay.slot_text) + "   ").c_str(), (right2(shown(bay.name)) + "  ").c_str(),
                    state.c_str());
    }
}

void print_avail_os_platform(const chassis_facts& c) { print_avail_line(c); }

void print_os_platform_bootable(const chassis_facts& c) { print_boot_lines(c); }

int smart_avail(const bay_facts& bay)
{
    // The result tells whether something was printed. A present bay without a SMART page still
    // gets its heading and a report of zeros.
    if (!bay.present)
        return 0;
    out_printf("%d %s\n", bay.slot, shown(bay.name).c_str());
    out_printf("======\n");
    print_smart_data(page_of(bay));
    return 1;
}

void print_detail_smart(const chassis_facts& c)
{
    for (const bay_facts& bay : c.bays)
        smart_avail(bay);
}

std::string gather_smart_entry(const smart_attr_t& data)
{
    std::string result;
    for (const smart_attr_entry_t& e : data.entry) {
        // Id 0 marks an unused entry, not the end of the table, so the loop goes on to the entries
        // after it.
        if (e.id == 0)
            continue;
        // Large enough for each format below: a long long takes at most 20 characters, three
        // 16-bit words at most 17.
        char buf[48];
        long long raw = raw_to_long_long(e.raw);
        switch (e.id) {
        // The widths of 8 and 12 keep the values of these two attributes in columns from line to
        // line.
        case 1: std::snprintf(buf, sizeof buf, "%8lld", raw); break;
        case 3: std::snprintf(buf, sizeof buf, "%12lld", raw); break;
        case 194: {
            // Attribute 194 is shown as three 16-bit words with the low byte first, not as one
            // number: the bytes 0x2C 0x01 make 44 + 256 = 300.
            auto word = [&](int k) { return e.raw[2 * k] | (e.raw[2 * k + 1] << 8); };
            std::snprintf(buf, sizeof buf, "%3d %3d %3d", word(0), word(1), word(2));
            break;
        }
        default: std::snprintf(buf, sizeof buf, "%lld", raw); break;
        }
        result += ' ';
        result += buf;
    }
    return result;
}

int smart_entry_avail(const bay_facts& bay)
{
    if (!bay.present)
        return 0;
    // A bay without a SMART page gives a line with the slot and name but no values, since every id
    // in the zero page is 0.
    std::string line =
        right2(std::to_string(bay.slot)) + " " + shown(bay.name) + " " + gather_smart_entry(page_of(bay));
    out_printf("%s\n", line.c_str());
    return 1;
}

void print_sequential_smart(const chassis_facts& c)
{
    for (const bay_facts& bay : c.bays)
        smart_entry_avail(bay);
}

int vtoc_entry_avail(const bay_facts& bay)
{
    // A bay can be present with no disk record, so the pointer is tested before it is followed.
    if (!bay.present || bay.disk == nullptr)
        return 0;
    const disk_facts& d = *bay.disk;
    const disk_details& info = d.details();
    // The EFI pointer is only lent for the call; the disk's details keep ownership.
    std::string sizes = prt_vtoc_efi_phygeom(info.vtoc, info.efi.get(), info.total_blks, info.label);
    std::string line = right2(std::to_string(bay.slot)) + " " + shown(bay.name) + " " + sizes;
    // The bay kept at most 512 bytes of the fdisk text.
    if (aflag)
        line += " " + info.part_type.substr(0, 512);
    out_printf("%s\n", line.c_str());
    return 1;
}

void print_sequential_vtoc(const chassis_facts& c)
{
    for (const bay_facts& bay : c.bays)
        vtoc_entry_avail(bay);
}

void fill_controller(map_t* table, const std::optional<std::string>& cname, std::span<const int> mv)
{
    // The position in `mv` is the target number and its value the bay: with cname "c2" and mv =
    // {5, 9}, table[5] becomes "c2t0" and table[9] "c2t1". Every value must be a valid index into
    // `table`, as none is checked.
    for (std::size_t t = 0; t < mv.size(); t++) {
        // Without a controller name the bays are still written, so no earlier name stays behind in
        // them.
        std::string name = cname ? *cname + "t" + std::to_string(t) : std::string(unnamed_bay);
        table[mv[t]].nimbrax_map = name;
        if (verbose)
            out_printf("index =%d --> %s\n", mv[t], shown(name).c_str());
    }
}
