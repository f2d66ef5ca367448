// Wren adapter discovery and slot assignment.
#include "wren_layout.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "controllers.h"
#include "host/host.h"
#include "map.h"
#include "run.h"
#include "wiring.h"
#include "wren_map.h"

namespace {

// The text after the second "@", or the empty text.
std::string_view third_field(std::string_view line)
{
    // For "/a@1/b@2,3" the second find starts just past the first "@", so the key is "2,3". With
    // fewer than two "@" the position ends as npos and the key is empty.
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
        // std::sort does not keep the order of equal elements, so the whole line settles equal
        // keys and the result does not depend on the input order.
        return a < b;
    });
}

std::vector<std::string> wren_adapter_lines(const std::vector<std::string>& listing)
{
    std::vector<std::string> paths = node_lines(listing, wren_adapter_node, wren_pci, wren_cntl);
    // With four paths n is 3: the head takes paths 1 to 3 and the tail 2 to 4, so the six lines
    // hold paths 2 and 3 twice.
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
    // update_wren_map() returns early without this flag, so discovery has to run before it.
    if (set_hba_list(wren_adapter_lines(host::current().find("/devices"))) > 0)
        wren_here = 1;
}

void fill_wren_map(const std::optional<std::string>& cname, std::span<const int> mv)
{
    fill_controller(wren_chassis.table, cname, mv);
}

int update_wren_map()
{
    if (!wren_here)
        return 0;
    int count = hba_count();
    if (verbose)
        out_printf("Total of %d wren Controllers found\n ", count);
    // No check of the count: a row not in use has no name.
    for (int k = 0; k < 6; k++)
        fill_wren_map(hba_list[k].cname, wren_chassis.wiring[k]);
    return 0;
}
