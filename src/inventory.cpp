// The inventory table's texts.
#include "inventory.h"

#include <cstdio>

#include "run.h"

namespace {

// `format` with the texts, as printf would print them.
template <typename... Texts> std::string format(const char* fmt, const Texts&... texts)
{
    // The first call only measures; the second writes into a string of that length, with the extra
    // byte for the terminator that the string's storage already has. A failed or empty measurement
    // gives an empty string.
    int n = std::snprintf(nullptr, 0, fmt, texts.c_str()...);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::snprintf(out.data(), out.size() + 1, fmt, texts.c_str()...);
    return out;
}

}  // namespace

std::string inventory_header(bool with_types)
{
    const std::string lines[3][6] = {
        {"      ", "      ", "      ", "       ", "            ", "       "},
        {"Device", "Serial", "Vendor", "  Model", "    Rev ", "Temperature"},
        {"------", "------", "------", "  -----", "    ----", "-----------"},
    };
    // Indexed by with_types, then by header line. Without types the column is printed as blanks,
    // not dropped, so the header lines still end in padding.
    const std::string last[2][3] = {{"     ", "    ", "    "}, {"fdisk", "Type", "----"}};
    std::string text;
    for (int i = 0; i < 3; i++) {
        // The first five widths match those of inventory_row_head(), so a change to one needs the
        // same change to the other. Blanks inside the texts, as in "  Model", shift a title within
        // its column.
        text += format("%-8s  %-12s  %-6s %-14s  %-4s %-4s ", lines[i][0], lines[i][1], lines[i][2],
                       lines[i][3], lines[i][4], lines[i][5]);
        text += format("%-4s\n", last[with_types ? 1 : 0][i]);
    }
    return text;
}

// Ends without a newline, since inventory_row_tail() finishes the same line. A vendor or revision
// that is absent leaves a padded, empty cell.
std::string inventory_row_head(const disk_facts& d)
{
    const disk_details& info = d.details();
    return format("%-8s  %-12s  %-6s %-14s  %-4s", shown(d.device), shown(info.serial), shown(info.vendor.value_or("")),
                  shown(info.product), shown(info.revision.value_or("")));
}

std::string inventory_row_tail(const disk_facts& d, bool with_types)
{
    // Follows the revision column with no blank of its own, so any gap after a full revision cell
    // has to come from the temperature text.
    std::string text = format("%-10s", temperature_text(d.details().shown_temperature));
    return text + (with_types ? format(" %-8s\n", d.details().part_type) : std::string("\n"));
}

// Writes the whole line in one piece, newline included. The constant cells are wrapped in
// std::string because format() calls c_str() on each text.
std::string inventory_devid_row(const disk_facts& d)
{
    return format("%-8s  %-12s  %-6s  %-15s   %-5s%-5s\n", shown(d.device), shown(d.details().serial), std::string("-"),
                  shown(d.details().product), std::string("-"), std::string("None"));
}

// Each total is summed while its rows are printed, so it agrees with the counts listed above it.
// Without aflag the function ends after the drives, and neither partitions nor temperatures are
// shown.
void statistic_drive(const disk_summary& summary)
{
    out_printf("\nSummary:\n");
    out_printf("\tVendor\t\tModel\t\t\tCount\n");
    out_printf("\t------\t\t-----\t\t\t-----\n");
    int total = 0;
    for (const drive_count& d : summary.drives) {
        out_printf("\t%s\t%s\t%2d\n", shown(d.vendor).c_str(), shown(d.product).c_str(), d.count);
        total += d.count;
    }
    out_printf("\n\t\t\tTotal Storage Devices = %d\n", total);
    out_printf("\n\n");
    if (!aflag)
        return;
    out_printf("\tPartition Type\t\t\t\t\t\tCount\n");
    out_printf("\t--------------\t\t\t\t\t\t-----\n");
    total = 0;
    for (const partition_count& p : summary.partitions) {
        out_printf("\t%-40s\t\t%2d\n", p.type.c_str(), p.count);
        total += p.count;
    }
    out_printf("\n\t\t\tTotal partition type = %d\n", total);
    // A maximum of 0 stands for no temperature read; summary_json() uses the same test.
    if (summary.max_temp != 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Current Temperature: Min = %d C (%d F), Max = %d C (%d F)",
                      summary.min_temp, fahrenheit(summary.min_temp), summary.max_temp,
                      fahrenheit(summary.max_temp));
        out_printf("\n\t%s\n", line);
    }
    out_printf("\n");
}
