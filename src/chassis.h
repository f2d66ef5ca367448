// Chassis descriptions and the one walk over their bays.
//
// A chassis is data: its slot table (the names wired to each bay), its
// drawing rows, banners, the format of its names and number cells, its boot
// and label rules, its wiring and its pair tables. What its bays hold is the
// run's record, a chassis_facts resolved once the probe is done (bays.h).
// Every view of a chassis (the drawing, the occupied and boot lists, the
// slot-ordered reports) walks the record's bays through bay_cell(), which
// adds each bay's texts once, and hands the cells to writers; the pairs read
// the names of the slot table.
//
// Adding a chassis: define a `const chassis_t` beside its slot table in the
// chassis's own module, resolve it with the others (bays.cpp) and call
// draw_chassis() and the lists with its record. A JBOD-shaped enclosure is
// kestrel_rows, names_gap " ", number_rule::slot_number,
// boot_rule::first_two_slots, label_rule::last_record, has_html false and no
// pair tables.
//
// The HTML writer: a page writer derives from bay_writer; the page installs
// its factory with set_page_writer(). draw_chassis() then asks it for a
// writer beside the text writer when the chassis has an HTML form; the page
// gives one when it is open for that chassis. It receives header() before
// the first row, row() for each drawing row with the row's cells (slot text,
// name, link title and target, status HTML), and footer() after the last. No
// page writer is installed by default, so the drawing writes text only.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "facts.h"
#include "slot_table.h"
#include "wiring.h"

// How a bay's slot is shown. slot_number: the slot number asked for, "%2d:"
// in the HTML cell; record_slot: the slot text of the bay's record (empty
// when the table lacks the slot), "%2s:   " in the HTML cell. The numbers
// line is "%2s:   " of that text either way.
enum class number_rule { slot_number, record_slot };
// Which bays are boot bays: slots 0 and 1, or those whose disk the BIOS lists.
enum class boot_rule { first_two_slots, bios_listed };
// Which record of a slot number names the bay: every match is copied so the
// last wins (`labels`), or the first match ends the scan (`wren_labels`).
enum class label_rule { last_record, first_record };

// A banner line; under -c `coloured` (when set) replaces `plain`, with the
// chassis's colour_label in the model colour between its two parts.
struct banner_t {
    const char* plain;
    const char* coloured_head = nullptr;
    const char* coloured_tail = nullptr;
};

struct chassis_t {
    const char* name;
    map_t* table;                              // the chassis's own slot table
    const int (*const* rows)[12];              // drawing rows, in printed order
    int row_count;
    banner_t rear, front;
    const char* colour_label;                  // model text of the coloured banners
    const char* names_gap;                     // after each name in the names line
    number_rule number;
    boot_rule boot;
    label_rule label;
    bool has_html;
    const char* html_caption;                  // table caption, "Tessark V2100"
    const char* html_banner;                   // rear banner text, "V2100 Rear"
    const char* html_model;                    // model cell of the footer, "V2100"
    std::span<const std::span<const int>> wiring;  // per controller row: target -> table position
    const pair_t* const* pairs;                // adjacent, cross, front2back, diagonal; or null
};

// The Kestrel's and the Wren's are kestrel_chassis (map.h) and wren_chassis
// (wren_map.h).

// Colours of the bay maps: reset, then white bold blinking text on a background.
inline constexpr const char colour_absent[] = "\033[m\033[37;41;1;5m";
inline constexpr const char colour_present[] = "\033[m\033[37;42;1;5m";
inline constexpr const char colour_warned[] = "\033[m\033[37;43;1;5m";
inline constexpr const char colour_boot[] = "\033[m\033[37;44;1;5m";
inline constexpr const char colour_model[] = "\033[m\033[37;46;1;5m";
inline constexpr const char colour_end[] = "\033[m";

// The mark of one bay: its text in the marks line and its status in the
// HTML map cell.
struct bay_mark_t {
    std::string text;
    std::string html;
};
bay_mark_t bay_mark(bool present, bool warned, bool boot, bool colour);

// One bay, built once for every writer: the bay's record and how the
// chassis shows it.
struct bay_cell_t : bay_facts {
    std::string number;                // numbers-line text, "%2s:   "
    std::string html_number;           // slot text of the HTML cell
    bay_mark_t mark;                   // marks-line text and status HTML (-c applied)
    std::string link_title;            // the model, or "Absent"
    std::string link_target;           // the name, or "tablebanner"
};
using bay_row_t = std::vector<bay_cell_t>;

bay_cell_t bay_cell(const chassis_t& c, const bay_facts& bay);
// The opening of a bay's page link, "<a title=... href=\"#...\" class=\"info\">".
std::string bay_link(const bay_cell_t& cell);
// The cells of `slots`, in order; a slot the record lacks is an empty bay.
bay_row_t bay_row(const chassis_facts& c, std::span<const int> slots);
// The cells of slots 0 to 47, in slot order.
bay_row_t slot_order(const chassis_facts& c);

// Receives a drawing: header, one call per drawing row, footer.
class bay_writer {
public:
    virtual ~bay_writer() = default;
    virtual void header(const chassis_t& c) = 0;
    virtual void row(const chassis_t& c, const bay_row_t& cells) = 0;
    virtual void footer(const chassis_t& c) = 0;
};

// The text drawing on standard output: banners and three lines per row.
class text_writer : public bay_writer {
public:
    void header(const chassis_t& c) override;
    void row(const chassis_t& c, const bay_row_t& cells) override;
    void footer(const chassis_t& c) override;
};

// Makes the writer of the open page for one drawing of chassis `c`; none
// when no page is open for that chassis.
using page_writer_factory = std::unique_ptr<bay_writer> (*)(const chassis_t& c);
void set_page_writer(page_writer_factory make);

// Draws the chassis from its record with the text writer and, when the
// chassis has an HTML form and a page is open for it, the page writer.
void draw_chassis(const chassis_facts& c);
// Draws one row of bays the same way.
void draw_row(const chassis_facts& c, std::span<const int> slots);

// "%2s": the text right-aligned in two columns.
std::string right2(const std::string& text);

// The names of the present bays on one line (-l).
void print_avail_line(const chassis_facts& c);
// One line per boot bay: slot, name, present or absent (-B).
void print_boot_lines(const chassis_facts& c);
// One line per pair: the host disk names of both bays in the chassis's table.
void print_pair_table(const chassis_t& c, const pair_t* pairs);
// Prints the chassis's pair table of kind `type`; an unknown kind prints
// "Invalid map pair type" and ends the run with status 1.
void print_chassis_pairs(const chassis_t& c, const std::string& type);
