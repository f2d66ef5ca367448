// The controller table and the device-tree filter.
#include "controllers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "run.h"
#include "safe_text.h"

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// An empty `pci` or `cntl` matches every line. Duplicates are kept, so a path listed twice yields
// two lines.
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
            // The length test comes first because the subtraction is unsigned and would wrap on a
            // line shorter than the node name.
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

std::vector<std::string> node_paths(const std::vector<std::string>& lines, std::size_t max)
{
    std::vector<std::string> nodes;
    for (const std::string& line : lines) {
        std::size_t at = line.find("/devices");
        // Matches past `max` are dropped, which lets set_hba_list index its table by the result
        // without a bound of its own.
        if (at != std::string::npos && nodes.size() < max)
            nodes.push_back(line.substr(at));
    }
    if (verbose) {
        out_printf("Total hbd_list =  %d \n", static_cast<int>(lines.size()));
        for (std::size_t i = 0; i < nodes.size(); i++)
            out_printf("***> %d  %s\n", static_cast<int>(i), shown(nodes[i]).c_str());
        out_printf("\n");
    }
    return nodes;
}

int set_hba_list(const std::vector<std::string>& lines)
{
    // Every row is cleared first, so a shorter list leaves no row of an earlier one behind;
    // hba_count relies on that.
    for (hba_t& h : hba_list)
        h = hba_t{};
    std::vector<std::string> nodes = node_paths(lines, hba_max);
    for (std::size_t i = 0; i < nodes.size(); i++)
        hba_list[i].node = std::move(nodes[i]);
    return static_cast<int>(nodes.size());
}

int hba_count()
{
    int count = 0;
    // Rows fill from the front, so the first one without a node ends the count. The bound is
    // tested before the row is read.
    while (count < hba_max && hba_list[count].node)
        count++;
    return count;
}

std::optional<std::string> controller_name(const std::string& device)
{
    auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
    std::size_t c = device.find('c');
    std::size_t t = device.find('t');
    // At least one character must stand between the two letters: "ct0" gives c = 0 and t = 1, and
    // 1 < 2 rejects it. A first t that precedes the c fails the same test.
    if (c == std::string::npos || t == std::string::npos || t < c + 2)
        return std::nullopt;
    if (!std::all_of(device.begin() + static_cast<std::ptrdiff_t>(c) + 1,
                     device.begin() + static_cast<std::ptrdiff_t>(t), digit))
        return std::nullopt;
    if (t + 1 >= device.size() || !digit(device[t + 1]))
        return std::nullopt;
    // For "c10t3d0", c is 0 and t is 3, so the result is "c10".
    return device.substr(c, t - c);
}
