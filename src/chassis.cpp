// Chassis descriptions, the bay walk and the text writer.
#include "chassis.h"

#include <cstdio>

#include "safe_text.h"
#include "run.h"

namespace {

// The page writer the page installed for this run.
struct writer_choice {
    page_writer_factory page_writer = nullptr;
};
page_writer_factory& page_writer() { return run_part<writer_choice>().page_writer; }

void print_banner(const chassis_t& c, const banner_t& b)
{
    if (cflag && b.coloured_head)
        out_printf("%s%s%s%s%s", b.coloured_head, colour_model, c.colour_label, colour_end, b.coloured_tail);
    else
        out_printf("%s", b.plain);
}

}  // namespace

bay_mark_t bay_mark(bool present, bool warned, bool boot, bool colour)
{
    const char* cls = !present ? "red" : warned ? "yellow" : "green";
    const char* seq = !present ? colour_absent : warned ? colour_warned : colour_present;
    const char* third = !present ? "-" : warned && !colour ? "#" : "+";
    std::string pair = !present ? "--" : warned ? "##" : "++";
    bay_mark_t m;
    bool nested = boot && !(warned && !colour);
    if (nested)
        m.html = std::string("<span class=\"") + cls + "\">^<span class=\"blue\">b</span>" + third + "</span>";
    else
        m.html = std::string("<span class=\"") + cls + "\">^" + (boot ? std::string("b") + third : pair) +
                 "</span>";
    if (!colour)
        m.text = "^" + (boot ? std::string("b") + third : pair) + "   ";
    else if (!boot)
        m.text = std::string(seq) + "^" + pair + colour_end + "   ";
    else
        m.text = std::string(seq) + "^" + colour_end + colour_boot + "b" + colour_end + seq + third + colour_end +
                 "   ";
    return m;
}

bool bay_present(const std::string& id, int os, const map_t* table)
{
    if (os != 1 && os != 2)
        return false;
    for (const map_t* m = table; m->phy_map; m++) {
        const std::string& name = os == 1 ? m->nimbrax_map : m->rhat_map;
        if (name == id && m->present)
            return true;
    }
    return false;
}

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
    cell.present = bay_present(cell.name, os, table);
    cell.warned = cell.present && msgs.find(cell.name) != nullptr;
    cell.boot = c.boot == boot_rule::first_two_slots ? slot == 0 || slot == 1 : !cell.biosdev.empty();
    cell.mark = bay_mark(cell.present, cell.warned, cell.boot, cflag != 0);
    cell.link_title = cell.title.value_or("Absent");
    cell.link_target = cell.title ? cell.name : std::string("tablebanner");
    return cell;
}

std::string bay_link(const bay_cell_t& cell)
{
    return "<a title=\"" + html_escape(cell.link_title) + "\" href=\"#" + html_escape(cell.link_target) +
           "\" class=\"info\">";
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
        // Under -X the trace shows each bay's page link, page or no page.
        if (c.has_html && Xflag && verbose)
            out_printf("w_href =%s\n", bay_link(cell).c_str());
        numbers += cell.number;
        names += right2(shown(cell.name)) + c.names_gap;
        marks += cell.mark.text;
    }
    out_printf("%s\n%s\n%s\n", numbers.c_str(), names.c_str(), marks.c_str());
}

void text_writer::footer(const chassis_t& c, const map_t*) { print_banner(c, c.front); }

void set_page_writer(page_writer_factory make) { page_writer() = make; }

namespace {

// The text writer, and the page writer when the table holds an open page.
struct writers_t {
    text_writer text;
    std::unique_ptr<bay_writer> page;

    writers_t(const chassis_t& c, std::ostream* page_fp)
    {
        if (c.has_html && page_writer() && page_fp)
            page = page_writer()(c, *page_fp);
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
            line += right2(shown(cell.name)) + "  ";
    out_printf("%s\n", line.c_str());
}

void print_boot_lines(const chassis_t& c, int os, const map_t* table)
{
    for (const bay_cell_t& cell : slot_order(c, os, table)) {
        if (!cell.boot)
            continue;
        out_printf("%s %s %s   \n", (right2(cell.slot_text) + "   ").c_str(), (right2(shown(cell.name)) + "  ").c_str(),
                    cell.present ? "present" : "absent");
    }
}

void print_pair_table(const chassis_t& c, const pair_t* pairs)
{
    for (int i = 0; pairs[i].r != pair_end; i++)
        out_printf("%d  %s <=> %s \n", i, shown(c.table[pairs[i].r].nimbrax_map).c_str(),
                    shown(c.table[pairs[i].w].nimbrax_map).c_str());
}

void print_chassis_pairs(const chassis_t& c, const std::string& type)
{
    static const char* const kinds[4] = {"adjacent", "cross", "front2back", "diagonal"};
    for (int k = 0; c.pairs && k < 4; k++)
        if (type == kinds[k]) {
            print_pair_table(c, c.pairs[k]);
            return;
        }
    out_printf("Invalid map pair type\n");
    stop_run(1);
}
