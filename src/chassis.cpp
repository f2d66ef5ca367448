// Chassis descriptions, the bay walk and the text writer.
#include "chassis.h"

#include <cstdio>

#include "parser.h"
#include "vesk_state.h"
#include "wren_layout.h"
#include "wren_map.h"

namespace {

const int kestrel_row_top[12] = {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
const int kestrel_row_upper[12] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
const int kestrel_row_lower[12] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
const int kestrel_row_front[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const int (*const wren_rows[4])[12] = {&row3, &row2, &row1, &row0};

// Controller row h's wiring table.
const std::span<const int> kestrel_ports[6] = {*kestrel_wiring[0], *kestrel_wiring[1], *kestrel_wiring[2],
                                               *kestrel_wiring[3], *kestrel_wiring[4], *kestrel_wiring[5]};
const std::span<const int> wren_ports[6] = {*wren_wiring[0], *wren_wiring[1], *wren_wiring[2],
                                            *wren_wiring[3], *wren_wiring[4], *wren_wiring[5]};

const pair_t* const kestrel_pairs[4] = {adjacent_pair, cross_pair, front2back_pair, diagonal_pair};
const pair_t* const wren_pairs[4] = {wren_adjacent_pair, wren_cross_pair, wren_front2back_pair,
                                     wren_diagonal_pair};

page_writer_factory page_writer = nullptr;

void print_banner(const chassis_t& c, const banner_t& b)
{
    if (cflag && b.coloured_head)
        std::printf("%s%s%s%s%s", b.coloured_head, colour_model, c.colour_label, colour_end, b.coloured_tail);
    else
        std::printf("%s", b.plain);
}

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

const chassis_t wren_chassis = {
    .name = "Wren",
    .table = wren_map,
    .rows = wren_rows,
    .row_count = 4,
    .rear = {"\n---------------------TessarkV2200-------Rear----------------------------\n\n",
             "\n-----------------------------", "-------Rear-----------------\n"},
    .front = {"-------*-----------*-TessarkV2200---*---Front----*---------*--------\n\n",
              "-------*---------*-----------", "---*---Front-----*-------*---\n"},
    .colour_label = "Tessark V2200",
    .names_gap = "  ",
    .number = number_rule::record_slot,
    .boot = boot_rule::bios_listed,
    .label = label_rule::first_record,
    .has_html = true,
    .html_caption = "Tessark V2200",
    .html_banner = "V2200 Rear",
    .html_model = "V2200",
    .wiring = wren_ports,
    .pairs = wren_pairs,
};

// The walk ---------------------------------------------------------------------

std::string right2(const std::string& text)
{
    return text.size() >= 2 ? text : std::string(2 - text.size(), ' ') + text;
}

bay_lookup_t lookup_bay(label_rule rule, const std::string& id, const map_t* table, int os)
{
    bay_lookup_t b;
    for (const map_t* m = table; m->phy_map; m++) {
        if (*m->phy_map != id)
            continue;
        b.found = true;
        if (os == 1) {
            b.name = m->nimbrax_map;
            b.slot_text = *m->phy_map;
            if (m->biosdev)
                b.biosdev = m->biosdev;
            if (m->model)
                b.title = m->model;
        } else if (os == 2) {
            b.name = m->rhat_map;
        }
        if (rule == label_rule::first_record)
            break;
    }
    return b;
}

bay_cell_t bay_cell(const chassis_t& c, int slot, int os, const map_t* table)
{
    bay_cell_t cell;
    cell.slot = slot;
    bay_lookup_t b = lookup_bay(c.label, std::to_string(slot), table, os);
    cell.name = b.name;
    cell.title = b.title;
    cell.biosdev = b.biosdev.value_or("");
    if (c.number == number_rule::slot_number) {
        cell.slot_text = std::to_string(slot);
        cell.html_number = right2(cell.slot_text) + ":";
    } else {
        cell.slot_text = b.slot_text;
        cell.html_number = right2(cell.slot_text) + ":   ";
    }
    cell.number = right2(cell.slot_text) + ":   ";
    cell.present = ispresent(cell.name, os, table) != 0;
    cell.warned = cell.present && iscxty(cell.name) != 0;
    cell.boot = c.boot == boot_rule::first_two_slots ? slot == 0 || slot == 1 : !cell.biosdev.empty();
    cell.mark = bay_mark(cell.present, cell.warned, cell.boot, cflag != 0);
    cell.link_title = cell.title.value_or("Absent");
    cell.link_target = cell.title ? cell.name : std::string("tablebanner");
    return cell;
}

bay_row_t bay_row(const chassis_t& c, std::span<const int> slots, int os, const map_t* table)
{
    bay_row_t cells;
    cells.reserve(slots.size());
    for (int slot : slots)
        cells.push_back(bay_cell(c, slot, os, table));
    return cells;
}

bay_row_t slot_order(const chassis_t& c, int os, const map_t* table)
{
    bay_row_t cells;
    cells.reserve(map_bays);
    for (int slot = 0; slot < map_bays; slot++)
        cells.push_back(bay_cell(c, slot, os, table));
    return cells;
}

// Writers ----------------------------------------------------------------------

void text_writer::header(const chassis_t& c, const map_t*) { print_banner(c, c.rear); }

void text_writer::row(const chassis_t& c, const bay_row_t& cells)
{
    std::string numbers, names, marks;
    for (const bay_cell_t& cell : cells) {
        numbers += cell.number;
        names += right2(cell.name) + c.names_gap;
        marks += cell.mark.text;
    }
    std::printf("%s\n%s\n%s\n", numbers.c_str(), names.c_str(), marks.c_str());
}

void text_writer::footer(const chassis_t& c, const map_t*) { print_banner(c, c.front); }

void set_page_writer(page_writer_factory make) { page_writer = make; }

namespace {

// The text writer, and the page writer when the table holds an open page.
struct writers_t {
    text_writer text;
    std::unique_ptr<bay_writer> page;

    writers_t(const chassis_t& c, std::ostream* page_fp)
    {
        if (c.has_html && page_writer && page_fp)
            page = page_writer(c, *page_fp);
    }
    template <typename F> void each(F f)
    {
        f(static_cast<bay_writer&>(text));
        if (page)
            f(*page);
    }
};

}  // namespace

void draw_chassis(const chassis_t& c, int os, const map_t* table)
{
    writers_t w(c, table[0].html_fp.get());
    w.each([&](bay_writer& out) { out.header(c, table); });
    for (int r = 0; r < c.row_count; r++) {
        bay_row_t cells = bay_row(c, *c.rows[r], os, table);
        w.each([&](bay_writer& out) { out.row(c, cells); });
    }
    w.each([&](bay_writer& out) { out.footer(c, table); });
}

void draw_row(const chassis_t& c, std::span<const int> slots, int os, const map_t* table, std::ostream* page)
{
    writers_t w(c, page);
    bay_row_t cells = bay_row(c, slots, os, table);
    w.each([&](bay_writer& out) { out.row(c, cells); });
}

// Lists ------------------------------------------------------------------------

void print_avail_line(const chassis_t& c, int os, const map_t* table)
{
    std::string line;
    for (const bay_cell_t& cell : slot_order(c, os, table))
        if (cell.present)
            line += right2(cell.name) + "  ";
    std::printf("%s\n", line.c_str());
}

void print_boot_lines(const chassis_t& c, int os, const map_t* table)
{
    for (const bay_cell_t& cell : slot_order(c, os, table)) {
        if (!cell.boot)
            continue;
        std::printf("%s %s %s   \n", (right2(cell.slot_text) + "   ").c_str(), (right2(cell.name) + "  ").c_str(),
                    cell.present ? "present" : "absent");
    }
}

void print_pair_table(const chassis_t& c, const pair_t* pairs)
{
    for (int i = 0; pairs[i].r != pair_end; i++)
        std::printf("%d  %s <=> %s \n", i, c.table[pairs[i].r].nimbrax_map.c_str(),
                    c.table[pairs[i].w].nimbrax_map.c_str());
}

void print_chassis_pairs(const chassis_t& c, const std::string& type)
{
    static const char* const kinds[4] = {"adjacent", "cross", "front2back", "diagonal"};
    for (int k = 0; c.pairs && k < 4; k++)
        if (type == kinds[k]) {
            print_pair_table(c, c.pairs[k]);
            return;
        }
    std::printf("Invalid map pair type\n");
    stop_run(1);
}
