// Slot tables, their fill from the probe, and the Kestrel bay map.
#include "map.h"

#include <cstdio>
#include <string>

#include "parser.h"
#include "vesk.h"

map_t kestrel_map[map_bays + 1];

namespace {

// Initial wiring texts of the Kestrel table, by rule. Position p is drawing
// row p / 12 (top first) and column p % 12.
bool init_kestrel_map()
{
    static const char* const column_controller[12] = {"c2", "c2", "c5", "c5", "c7", "c7",
                                                      "c6", "c6", "c4", "c4", "c0", "c0"};
    static const char* const letter_order[6] = {"c0", "c4", "c5", "c2", "c6", "c7"};
    for (int p = 0; p < map_bays; p++) {
        int r = p / 12, c = p % 12;
        int target = (3 - r) + 4 * (c % 2);
        std::string controller = column_controller[c];
        int rank = 0;
        while (controller != letter_order[rank])
            rank++;
        int n = 8 * rank + target;
        map_t& m = kestrel_map[p];
        m.phy_map = std::to_string((3 - r) * 12 + c);
        m.nimbrax_map = controller + "t" + std::to_string(target);
        m.rhat_map = n < 26 ? std::string(1, static_cast<char>('a' + n))
                            : std::string("a") + static_cast<char>('a' + (n - 26));
    }
    return true;
}

[[maybe_unused]] const bool kestrel_map_ready = init_kestrel_map();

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
    std::string buf;
    for (const map_t* m = table; m->phy_map; m++) {
        if (*m->phy_map != id)
            continue;
        if (os == 1) {
            buf = m->nimbrax_map;
            if (m->model)
                label.title = m->model;
        } else if (os == 2) {
            buf = m->rhat_map;
        }
    }
    return buf;
}

int ispresent(const std::string& id, int os, const map_t* table)
{
    if (os != 1 && os != 2)
        return 0;
    for (const map_t* m = table; m->phy_map; m++) {
        const std::string& name = os == 1 ? m->nimbrax_map : m->rhat_map;
        if (name == id && m->present)
            return 1;
    }
    return 0;
}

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

void print_os_platform_row(int x, int y, int os, map_t* table, std::ostream* fp)
{
    // The open HTML page (fp, under -x) receives one cell per bay: the slot
    // text, the name and the mark's status.
    (void)fp;
    std::string numbers, names, marks;
    for (int i = x; i < y; i++) {
        title_t label;
        std::string name = labels(std::to_string(i), table, os, label);

        char cell[1024];
        std::snprintf(cell, sizeof cell, "%2d:   ", i);
        numbers += cell;
        names += name.size() >= 2 ? name : std::string(2 - name.size(), ' ') + name;
        names += "  ";

        bool present = ispresent(name, os, table) != 0;
        bool warned = present && iscxty(name) != 0;
        bool boot = i == 0 || i == 1;
        bay_mark_t mark = bay_mark(present, warned, boot, cflag != 0);
        marks += mark.text;
    }
    std::printf("%s\n%s\n%s\n", numbers.c_str(), names.c_str(), marks.c_str());
}

void list_os_platform_map(int os, map_t* table)
{
    // The open HTML page, if any, receives the map table: its header, each
    // row between <tr> and </tr>, its footer.
    std::ostream* fp = table[0].html_fp.get();
    std::printf("\n---------------------TessarkV2100------Rear----------------------------\n\n");
    for (int first : {36, 24, 12, 0})
        print_os_platform_row(first, first + 12, os, table, fp);
    std::printf("-------*-----------*-TessarkV2100--*---Front-----*-----------*----------\n\n");
}
