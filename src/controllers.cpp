// The controller table and the device-tree filter.
#include "controllers.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "vesk_state.h"
#include "safe_text.h"

hba_t hba_list[hba_max + 1];

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::vector<std::string> node_lines(const std::vector<std::string>& listing, const std::string& node,
                                    const std::string& pci, const std::string& cntl)
{
    const std::string_view tail = node;
    std::vector<std::string> lines;
    for (const std::string& path : listing) {
        // The listing is read as lines: a path with a line feed is two lines.
        std::string_view rest = path;
        for (;;) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail &&
                contains(line, pci) && contains(line, cntl))
                lines.emplace_back(line);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

int set_hba_list(const std::vector<std::string>& lines)
{
    for (hba_t& h : hba_list)
        h = hba_t{};
    int rows = 0;
    for (const std::string& line : lines) {
        std::size_t at = line.find("/devices");
        if (at == std::string::npos || rows == hba_max)
            continue;
        hba_list[rows++].node = line.substr(at);
    }
    if (verbose) {
        std::printf("Total hbd_list =  %d \n", static_cast<int>(lines.size()));
        for (int i = 0; i < rows; i++)
            std::printf("***> %d  %s\n", i, shown(*hba_list[i].node).c_str());
        std::printf("\n");
    }
    return rows;
}

int hba_count()
{
    int count = 0;
    while (count < hba_max && hba_list[count].node)
        count++;
    return count;
}

