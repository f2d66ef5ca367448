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

// The coloured form needs both -c and a coloured_head; a banner with a head must set coloured_tail
// too.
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
    // An absent bay wins over a warned one: with `present` false the mark is red and "--" whatever
    // `warned` says.
    const char* cls = !present ? "red" : warned ? "yellow" : "green";
    const char* seq = !present ? colour_absent : warned ? colour_warned : colour_present;
    // The sign after the "b" of a boot bay. A warned boot bay shows "#" only without colour, and
    // "+" on yellow with it; `pair` keeps "##" either way.
    const char* third = !present ? "-" : warned && !colour ? "#" : "+";
    std::string pair = !present ? "--" : warned ? "##" : "++";
    bay_mark_t m;
    // A warned boot bay without colour gets one flat yellow span holding "^b#"; other boot bays
    // nest a blue span round the "b".
    bool nested = boot && !(warned && !colour);
    if (nested)
        m.html = std::string("<span class=\"") + cls + "\">^<span class=\"blue\">b</span>" + third + "</span>";
    else
        m.html = std::string("<span class=\"") + cls + "\">^" + (boot ? std::string("b") + third : pair) +
                 "</span>";
    // Each form is three visible characters and three blanks, six columns like the "%2s:   "
    // number cell. In the last form colour_end after the "b" also drops the bay's background, so
    // `seq` is written again.
    if (!colour)
        m.text = "^" + (boot ? std::string("b") + third : pair) + "   ";
    else if (!boot)
        m.text = std::string(seq) + "^" + pair + colour_end + "   ";
    else
        m.text = std::string(seq) + "^" + colour_end + colour_boot + "b" + colour_end + seq + third + colour_end +
                 "   ";
    return m;
}

// The walk ---------------------------------------------------------------------

std::string right2(const std::string& text)
{
    // Pads but does not cut: "7" becomes " 7" and "c1t0" stays whole. The size test also keeps the
    // unsigned 2 - size() from wrapping.
    return text.size() >= 2 ? text : std::string(2 - text.size(), ' ') + text;
}

bay_cell_t bay_cell(const chassis_t& c, const bay_facts& bay)
{
    bay_cell_t cell;
    // The record is copied into the base part first, since the lines below read it from `cell`.
    static_cast<bay_facts&>(cell) = bay;
    cell.html_number = right2(cell.slot_text) + (c.number == number_rule::slot_number ? ":" : ":   ");
    cell.number = right2(cell.slot_text) + ":   ";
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

bay_row_t bay_row(const chassis_facts& c, std::span<const int> slots)
{
    bay_row_t cells;
    cells.reserve(slots.size());
    for (int slot : slots) {
        // The slot serves as an index, so the record's bays must lie in slot order from 0.
        if (slot >= 0 && static_cast<std::size_t>(slot) < c.bays.size()) {
            cells.push_back(bay_cell(*c.chassis, c.bays[static_cast<std::size_t>(slot)]));
            continue;
        }
        // The defaults of bay_facts describe an empty bay: slot 50 of a 48-bay record is drawn as
        // "--" without a name, numbered "50:" under slot_number and a bare ":" under record_slot.
        bay_facts none;
        none.slot = slot;
        if (c.chassis->number == number_rule::slot_number)
            none.slot_text = std::to_string(slot);
        cells.push_back(bay_cell(*c.chassis, none));
    }
    return cells;
}

bay_row_t slot_order(const chassis_facts& c)
{
    bay_row_t cells;
    cells.reserve(c.bays.size());
    for (const bay_facts& bay : c.bays)
        cells.push_back(bay_cell(*c.chassis, bay));
    return cells;
}

// Writers ----------------------------------------------------------------------

void text_writer::header(const chassis_t& c) { print_banner(c, c.rear); }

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

void text_writer::footer(const chassis_t& c) { print_banner(c, c.front); }

// Takes effect for drawings begun later, as writers_t asks for the factory in its constructor;
// null goes back to text only.
void set_page_writer(page_writer_factory make) { page_writer() = make; }

namespace {

// The text writer, and the page writer when a page is open for the chassis.
struct writers_t {
    text_writer text;
    std::unique_ptr<bay_writer> page;

    explicit writers_t(const chassis_t& c)
    {
        // The factory is not called for a chassis without an HTML form; it may return null, which
        // each() checks for.
        if (c.has_html && page_writer())
            page = page_writer()(c);
    }
    // `f` runs once or twice, text writer first, so it must leave what it captures fit for a
    // second call.
    template <typename F> void each(F f)
    {
        f(static_cast<bay_writer&>(text));
        if (page)
            f(*page);
    }
};

}  // namespace

void draw_chassis(const chassis_facts& c)
{
    const chassis_t& chassis = *c.chassis;
    // One set of writers lasts the whole drawing, so a page writer gets header, rows and footer on
    // the same object.
    writers_t w(chassis);
    w.each([&](bay_writer& out) { out.header(chassis); });
    for (int r = 0; r < chassis.row_count; r++) {
        bay_row_t cells = bay_row(c, *chassis.rows[r]);
        w.each([&](bay_writer& out) { out.row(chassis, cells); });
    }
    w.each([&](bay_writer& out) { out.footer(chassis); });
}

void draw_row(const chassis_facts& c, std::span<const int> slots)
{
    // A page writer made here gets a single row() with no header() or footer().
    writers_t w(*c.chassis);
    bay_row_t cells = bay_row(c, slots);
    w.each([&](bay_writer& out) { out.row(*c.chassis, cells); });
}

// Lists ------------------------------------------------------------------------

void print_avail_line(const chassis_facts& c)
{
    std::string line;
    for (const bay_facts& bay : c.bays)
        if (bay.present)
            line += right2(shown(bay.name)) + "  ";
    out_printf("%s\n", line.c_str());
}

void print_boot_lines(const chassis_facts& c)
{
    for (const bay_facts& bay : c.bays) {
        if (!bay.boot)
            continue;
        out_printf("%s %s %s   \n", (right2(bay.slot_text) + "   ").c_str(), (right2(shown(bay.name)) + "  ").c_str(),
                    bay.present ? "present" : "absent");
    }
}

void print_pair_table(const chassis_t& c, const pair_t* pairs)
{
    // `r` and `w` are positions in the slot table, and an entry with r == pair_end must close the
    // list.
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
    // Also reached for a known type when the chassis has no pair tables, as the loop then ends at
    // once.
    out_printf("Invalid map pair type\n");
    stop_run(1);
}
