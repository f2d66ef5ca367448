// JBOD adapter discovery, naming and slot assignment.
#include "jbod_layout.h"

#include <cstdio>
#include <string_view>

#include "controllers.h"
#include "generic_functions.h"
#include "host/host.h"
#include "safe_text.h"
#include "vesk_state.h"

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool init_jbod_map()
{
    for (int p = 0; p < map_bays; p++) {
        map_t& m = jbod_map[p];
        m = map_t{};
        m.phy_map = std::to_string((3 - p / 12) * 12 + p % 12);
        bay_names_t names = kestrel_default_names(p);
        m.nimbrax_map = names.nimbrax_map;
        m.rhat_map = names.rhat_map;
    }
    jbod_map[map_bays] = map_t{};
    return true;
}

void reset_rows()
{
    for (pci_hba_t& row : pci_hba_list) {
        row = pci_hba_t{};
        row.jb = jb;
        row.jbod_map = jbod_map;
    }
}

int rows_in_use()
{
    int n = 0;
    while (n < jbod_hba_max && pci_hba_list[n].node)
        n++;
    return n;
}

// The target name of a disk name: from its first "t" up to the first "d"
// after it; none when the name has no controller part or no "d".
std::optional<std::string> target_name(const std::string& device)
{
    if (!controller_name(device))
        return std::nullopt;
    std::size_t t = device.find('t');
    std::size_t d = device.find('d', t);
    if (d == std::string::npos)
        return std::nullopt;
    return device.substr(t, d - t);
}

}  // namespace

// Four targets climb one drawing column from the bottom row up.
const int jb[jbod_targets] = {
    36, 24, 12, 0, 37, 25, 13, 1, 38, 26, 14, 2,
    39, 27, 15, 3, 40, 28, 16, 4, 41, 29, 17, 5,
    42, 30, 18, 6, 43, 31, 19, 7, 44, 32, 20, 8,
    45, 33, 21, 9, 46, 34, 22, 10, 47, 35, 23, 11,
};

map_t jbod_map[map_bays + 1];
pci_hba_t pci_hba_list[jbod_hba_max];
int jbod_here;

namespace {
[[maybe_unused]] const bool jbod_ready = (init_jbod_map(), reset_rows(), true);
}

void reset_jbod()
{
    init_jbod_map();
    reset_rows();
    jbod_here = 0;
}

std::vector<std::string> jbod_adapter_lines(const std::vector<std::string>& listing)
{
    return node_lines(listing, jbod_adapter_node, jbod_pci, jbod_cntl);
}

void get_jbod_hba()
{
    std::vector<std::string> lines = jbod_adapter_lines(host::current().find("/devices"));
    reset_rows();
    // Paths beyond the four rows are left out.
    std::vector<std::string> nodes = node_paths(lines, jbod_hba_max);
    for (std::size_t i = 0; i < nodes.size(); i++)
        pci_hba_list[i].node = std::move(nodes[i]);
    jbod_here = nodes.empty() ? 0 : 1;
}

void update_target_list(pci_hba_t& list, const std::string& tn)
{
    int i = 0;
    for (; i < jbod_targets && list.target[i].ty; i++)
        if (*list.target[i].ty == tn)
            return;
    // Names beyond the 48 the row holds are not recorded.
    if (i == jbod_targets)
        return;
    list.target[i].ty = tn;
    list.p0_count++;
}

void gen_jbod_controller_list(const devices_list* head)
{
    const int rows = rows_in_use();
    walk_resolved(head, [&](const devices_list& d, const std::string& resolved) {
        for (int i = 0; i < rows; i++) {
            pci_hba_t& row = pci_hba_list[i];
            if (!contains(resolved, jbod_pci) || !contains(resolved, jbod_cntl) || !contains(resolved, *row.node))
                continue;
            auto cname = controller_name(d.device);
            auto tn = target_name(d.device);
            if (!cname || !tn)
                continue;
            row.cname = std::move(cname);
            update_target_list(row, *tn);
        }
        return false;
    });
    if (verbose)
        for (int i = 0; i < rows; i++)
            std::printf("%d %s %s\n", i, shown(*pci_hba_list[i].node).c_str(),
                        pci_hba_list[i].cname ? shown(*pci_hba_list[i].cname).c_str() : "NULL");
}

void fill_jbod_map(pci_hba_t& list)
{
    if (list.p0_count != jbod_targets)
        std::printf("jbod with %d disk \n", list.p0_count);
    for (int t = 0; t < jbod_targets; t++) {
        std::string name = list.cname ? *list.cname + "t" + std::to_string(t) : std::string(unnamed_bay);
        list.jbod_map[list.jb[t]].nimbrax_map = name;
        if (verbose)
            std::printf("index =%d --> %s\n", list.jb[t], shown(name).c_str());
    }
}

int update_jbod_map()
{
    if (!jbod_here)
        return 0;
    const int rows = rows_in_use();
    std::printf("Total of %d JBOD Controllers found\n ", rows);
    for (int i = 0; i < rows; i++)
        fill_jbod_map(pci_hba_list[i]);
    return 0;
}
