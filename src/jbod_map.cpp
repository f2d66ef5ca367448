// JBOD bay map over the chassis walk.
#include "jbod_map.h"

#include <vector>

#include "wiring.h"

namespace {

// The wiring is a list of port lists, and this enclosure has a single one. The span only refers to
// `jb` and does not copy it.
const std::span<const int> jbod_ports[1] = {jb};

}  // namespace

const chassis_t jbod_chassis = {
    .name = "JBOD",
    .table = jbod_map,
    .rows = kestrel_rows,
    .row_count = 4,
    .rear = {"\n---------------------TessarkJBOD-------Rear----------------------------\n\n"},
    .front = {"-------*-----------*-TessarkJBOD---*---Front-----*-----------*----------\n\n"},
    .colour_label = "",
    .names_gap = " ",
    .number = number_rule::slot_number,
    .boot = boot_rule::first_two_slots,
    .label = label_rule::last_record,
    .has_html = false,
    .html_caption = nullptr,
    .html_banner = nullptr,
    .html_model = nullptr,
    .wiring = jbod_ports,
    .pairs = nullptr,
};

// Expands the half-open range into slot numbers: x = 4 and y = 8 give 4, 5, 6, 7. With x equal to
// or above y, draw_row() is handed an empty list.
void jbod_print_os_platform_row(int x, int y, const chassis_facts& enclosure)
{
    std::vector<int> slots;
    for (int i = x; i < y; i++)
        slots.push_back(i);
    draw_row(enclosure, slots);
}

void jbod_list_os_platform_map(const chassis_facts& enclosure) { draw_chassis(enclosure); }
