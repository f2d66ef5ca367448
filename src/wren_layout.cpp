// Wren adapter discovery and slot assignment.
#include "wren_layout.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "chassis.h"
#include "host/host.h"
#include "layout.h"
#include "map.h"
#include "vesk_state.h"
#include "wren_map.h"

const int wren0[8] = {0, 12, 24, 36, 1, 13, 25, 37};
const int wren1[8] = {2, 14, 26, 38, 3, 15, 27, 39};
const int wren2[8] = {4, 16, 28, 40, 5, 17, 29, 41};
const int wren3[8] = {6, 18, 30, 42, 7, 19, 31, 43};
const int wren4[8] = {8, 20, 32, 44, 9, 21, 33, 45};
const int wren5[8] = {10, 22, 34, 46, 11, 23, 35, 47};

const int (*const wren_wiring[6])[8] = {&wren0, &wren1, &wren2, &wren3, &wren4, &wren5};

namespace {

// The text after the second "@", or the empty text.
std::string_view third_field(std::string_view line)
{
    std::size_t at = line.find('@');
    if (at != std::string_view::npos)
        at = line.find('@', at + 1);
    return at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
}

}  // namespace

void sort_by_third_field(std::vector<std::string>& lines)
{
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        std::string_view ka = third_field(a), kb = third_field(b);
        if (ka != kb)
            return ka < kb;
        return a < b;
    });
}

std::vector<std::string> wren_adapter_lines(const std::vector<std::string>& listing)
{
    std::vector<std::string> paths = node_lines(listing, wren_adapter_node, wren_pci, wren_cntl);
    std::size_t n = std::min<std::size_t>(3, paths.size());
    std::vector<std::string> head(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::string> tail(paths.end() - static_cast<std::ptrdiff_t>(n), paths.end());
    sort_by_third_field(head);
    sort_by_third_field(tail);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

void get_wren_hba()
{
    if (set_hba_list(wren_adapter_lines(host::current().find("/devices"))) > 0)
        wren_here = 1;
}

void fill_wren_map(const std::optional<std::string>& cname, const int (&mv)[8])
{
    fill_controller(wren_chassis.table, cname, mv);
}

int update_wren_map()
{
    if (!wren_here)
        return 0;
    int count = hba_count();
    if (verbose)
        std::printf("Total of %d wren Controllers found\n ", count);
    // No check of the count: a row not in use has no name.
    for (int k = 0; k < 6; k++)
        fill_wren_map(hba_list[k].cname, *wren_wiring[k]);
    return 0;
}
