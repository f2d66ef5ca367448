// Slot tables, their fill from the probe, the Kestrel bay map and the
// slot-ordered reports.
#include "map.h"

#include <cstdio>
#include <string>
#include <vector>

#include "chassis.h"
#include "lsi.h"
#include "smart_report.h"
#include "label_text.h"
#include "wiring.h"
#include "run.h"
#include "safe_text.h"

namespace {

const int kestrel_row_top[12] = {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
const int kestrel_row_upper[12] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
const int kestrel_row_lower[12] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
const int kestrel_row_front[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Controller row h's wiring table.
const std::span<const int> kestrel_ports[6] = {*kestrel_wiring[0], *kestrel_wiring[1], *kestrel_wiring[2],
                                               *kestrel_wiring[3], *kestrel_wiring[4], *kestrel_wiring[5]};

const pair_t* const kestrel_pairs[4] = {adjacent_pair, cross_pair, front2back_pair, diagonal_pair};

}  // namespace

const int (*const kestrel_rows[4])[12] = {&kestrel_row_top, &kestrel_row_upper, &kestrel_row_lower,
                                          &kestrel_row_front};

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

namespace {

// `name` occurs in `id` and is followed there by "d".
bool names_disk(const std::string& id, const std::string& name)
{
    if (name.empty() || name == unnamed_bay)
        return false;
    for (std::size_t at = id.find(name); at != std::string::npos; at = id.find(name, at + 1))
        if (at + name.size() < id.size() && id[at + name.size()] == 'd')
            return true;
    return false;
}

}  // namespace

std::string labels(const std::string& id, const map_t* table, int os, title_t& label)
{
    bay_lookup_t b = lookup_bay(label_rule::last_record, id, table, os);
    if (b.title)
        label.title = b.title;
    return b.name;
}

int ispresent(const std::string& id, int os, const map_t* table) { return bay_present(id, os, table) ? 1 : 0; }

void search_fill_table(const std::string& id, map_t* table, int os, std::uint8_t temperature,
                       const smart_attr_t* smart_data, const host::vtoc* vtoc, const efi_label_t& efi,
                       std::uint64_t total_blks, int t_vtoc, const std::string& part_type,
                       const std::optional<std::string>& biosdev, const param_t* p)
{
    // Only the host naming places disks.
    if (os != 1)
        return;
    for (map_t* m = table; m->phy_map; m++) {
        if (!names_disk(id, m->nimbrax_map))
            continue;
        m->present = true;
        m->smart = smart_data ? *smart_data : smart_attr_t{};
        m->efi = efi;
        m->temperature = temperature;
        m->t_vtoc = t_vtoc;
        m->total_blks = total_blks;
        m->vtoc = vtoc ? *vtoc : host::vtoc{};
        m->part_type = part_type.substr(0, 512);
        if (biosdev)
            m->biosdev = biosdev;
        if (p && p->model)
            m->model = p->model;
    }
}

// Bay map -----------------------------------------------------------------

void print_os_platform_row(int x, int y, int os, map_t* table, std::ostream* fp)
{
    std::vector<int> slots;
    for (int i = x; i < y; i++)
        slots.push_back(i);
    draw_row(kestrel_chassis, slots, os, table, fp);
}

void list_os_platform_map(int os, map_t* table) { draw_chassis(kestrel_chassis, os, table); }

// Slot-ordered reports ------------------------------------------------------

namespace {

// The first present record whose host disk name is `id`; the per-bay
// reports find their bay by it whatever naming they were given.
const map_t* present_bay(const std::string& id, const map_t* table)
{
    for (const map_t* m = table; m->phy_map; m++)
        if (m->nimbrax_map == id && m->present)
            return m;
    return nullptr;
}

// The SMART page of a present bay: from the adapter cache on the Wren (zeros
// when it lacks the disk), otherwise the page the probe stored.
smart_attr_t bay_smart(const std::string& id, const map_t& bay)
{
    if (!wren_here)
        return bay.smart;
    smart_attr_t page;
    lsi_smart_data(id, page);
    return page;
}

// A stored temperature byte as a reading: 255 is none.
std::optional<int> reading(std::uint8_t t) { return t == 255 ? std::nullopt : std::optional<int>(t); }

}  // namespace

std::uint8_t temperature_avail(const std::string& id, const map_t* table, int os)
{
    if (os != 1)
        return 255;
    const map_t* m = present_bay(id, table);
    return m ? m->temperature : 255;
}

void print_sequential_os_platform(int os, map_t* table, int temperature)
{
    for (const bay_cell_t& bay : slot_order(kestrel_chassis, os, table)) {
        std::string state = bay.present ? "present   " : "absent   ";
        if (temperature && bay.present) {
            // The Wren asks the adapter; elsewhere the probe's reading counts,
            // shown after one more blank.
            if (wren_here) {
                state += temperature_text(reading(lsi_smart_current_temperature(bay.name)));
            } else {
                std::uint8_t t = temperature_avail(bay.name, table, os);
                state += t == 255 ? std::string(" None") : " " + temperature_text(reading(t));
            }
        }
        out_printf("%s %s %s\n", (right2(bay.slot_text) + "   ").c_str(), (right2(shown(bay.name)) + "  ").c_str(),
                    state.c_str());
    }
}

void print_avail_os_platform(int os, map_t* table) { print_avail_line(kestrel_chassis, os, table); }

void print_os_platform_bootable(int os, map_t* table) { print_boot_lines(kestrel_chassis, os, table); }

int smart_avail(const std::string& id, int os, const map_t* table, int slot)
{
    (void)os;
    const map_t* m = present_bay(id, table);
    if (!m)
        return 0;
    out_printf("%d %s\n", slot, shown(id).c_str());
    out_printf("======\n");
    print_smart_data(bay_smart(id, *m));
    return 1;
}

void print_detail_smart(int os, map_t* table)
{
    for (const bay_cell_t& bay : slot_order(kestrel_chassis, os, table))
        smart_avail(bay.name, os, table, bay.slot);
}

std::string gather_smart_entry(const smart_attr_t& data)
{
    std::string result;
    for (const smart_attr_entry_t& e : data.entry) {
        if (e.id == 0)
            continue;
        char buf[48];
        long long raw = raw_to_long_long(e.raw);
        switch (e.id) {
        case 1: std::snprintf(buf, sizeof buf, "%8lld", raw); break;
        case 3: std::snprintf(buf, sizeof buf, "%12lld", raw); break;
        case 194: {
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

int smart_entry_avail(const std::string& id, int os, const map_t* table, int slot)
{
    (void)os;
    const map_t* m = present_bay(id, table);
    if (!m)
        return 0;
    std::string line = right2(std::to_string(slot)) + " " + shown(id) + " " + gather_smart_entry(bay_smart(id, *m));
    out_printf("%s\n", line.c_str());
    return 1;
}

void print_sequential_smart(int os, map_t* table)
{
    for (const bay_cell_t& bay : slot_order(kestrel_chassis, os, table))
        smart_entry_avail(bay.name, os, table, bay.slot);
}

int vtoc_entry_avail(const std::string& id, int os, const map_t* table, int slot)
{
    (void)os;
    const map_t* m = present_bay(id, table);
    if (!m)
        return 0;
    std::string sizes = prt_vtoc_efi_phygeom(m->vtoc, m->efi.get(), m->total_blks, m->t_vtoc);
    std::string line = right2(std::to_string(slot)) + " " + shown(id) + " " + sizes;
    if (aflag)
        line += " " + m->part_type;
    out_printf("%s\n", line.c_str());
    return 1;
}

void print_sequential_vtoc(int os, map_t* table)
{
    for (const bay_cell_t& bay : slot_order(kestrel_chassis, os, table))
        vtoc_entry_avail(bay.name, os, table, bay.slot);
}

void fill_controller(map_t* table, const std::optional<std::string>& cname, std::span<const int> mv)
{
    for (std::size_t t = 0; t < mv.size(); t++) {
        std::string name = cname ? *cname + "t" + std::to_string(t) : std::string(unnamed_bay);
        table[mv[t]].nimbrax_map = name;
        if (verbose)
            out_printf("index =%d --> %s\n", mv[t], shown(name).c_str());
    }
}
