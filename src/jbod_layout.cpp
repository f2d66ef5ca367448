// JBOD adapter discovery, naming and slot assignment.
#include "jbod_layout.h"

#include <cstdio>
#include <string_view>

#include "controllers.h"
#include "generic_functions.h"
#include "host/host.h"
#include "jbod_map.h"
#include "safe_text.h"
#include "run.h"

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void reset_rows()
{
    // A fresh row drops the node, name and targets of an earlier search; the two pointers are what
    // fill_jbod_map() later writes through.
    for (pci_hba_t& row : pci_hba_list) {
        row = pci_hba_t{};
        row.jb = jbod_chassis.wiring[0].data();
        row.jbod_map = jbod_map;
    }
}

int rows_in_use()
{
    // Rows are filled from the front, so the first one without a node ends the count. The bound is
    // tested before the row is read.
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
    // "c2t5d0" gives "t5". Without a "t" the search for "d" starts at npos and fails too, so the
    // one test below covers both letters.
    std::size_t t = device.find('t');
    std::size_t d = device.find('d', t);
    if (d == std::string::npos)
        return std::nullopt;
    return device.substr(t, d - t);
}

}  // namespace

std::vector<std::string> jbod_adapter_lines(const std::vector<std::string>& listing)
{
    return node_lines(listing, jbod_adapter_node, jbod_pci, jbod_cntl);
}

void get_jbod_hba()
{
    std::vector<std::string> lines = jbod_adapter_lines(host::current().find("/devices"));
    // Has to come before the nodes are stored, as it clears them.
    reset_rows();
    // Paths beyond the four rows are left out.
    std::vector<std::string> nodes = node_paths(lines, jbod_hba_max);
    for (std::size_t i = 0; i < nodes.size(); i++)
        pci_hba_list[i].node = std::move(nodes[i]);
    // Moving the strings out leaves the vector's size as it was, so this still tells whether an
    // adapter was found. update_jbod_map() does nothing while it is 0.
    jbod_here = nodes.empty() ? 0 : 1;
}

void update_target_list(pci_hba_t& list, const std::string& tn)
{
    // Targets are packed from the front, so the loop stops at a match or at the first free place.
    // With t0 and t1 held, "t1" returns early and "t2" goes to index 2, making p0_count 3.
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
    // Needs the nodes from get_jbod_hba(); counting them first also makes the dereference of
    // row.node below valid.
    const int rows = rows_in_use();
    walk_resolved(head, [&](const devices_list& d, const std::string& resolved) {
        for (int i = 0; i < rows; i++) {
            pci_hba_t& row = pci_hba_list[i];
            // A disk belongs to a row when its resolved path holds both adapter identities and
            // that row's own node path.
            if (!contains(resolved, jbod_pci) || !contains(resolved, jbod_cntl) || !contains(resolved, *row.node))
                continue;
            auto cname = controller_name(d.device);
            auto tn = target_name(d.device);
            if (!cname || !tn)
                continue;
            // Each matching disk sets the name again, so the last one walked decides it.
            row.cname = std::move(cname);
            update_target_list(row, *tn);
        }
        return false;
    });
    if (verbose)
        for (int i = 0; i < rows; i++)
            out_printf("%d %s %s\n", i, shown(*pci_hba_list[i].node).c_str(),
                        pci_hba_list[i].cname ? shown(*pci_hba_list[i].cname).c_str() : "NULL");
}

void fill_jbod_map(pci_hba_t& list)
{
    if (list.p0_count != jbod_targets)
        out_printf("jbod with %d disk \n", list.p0_count);
    for (int t = 0; t < jbod_targets; t++) {
        // All 48 bays are named, whether or not a disk was seen there: under controller "c3",
        // target 5 writes "c3t5" at table index jb[5]. A row that no disk named gets the unnamed
        // mark throughout.
        std::string name = list.cname ? *list.cname + "t" + std::to_string(t) : std::string(unnamed_bay);
        list.jbod_map[list.jb[t]].nimbrax_map = name;
        if (verbose)
            out_printf("index =%d --> %s\n", list.jb[t], shown(name).c_str());
    }
}

int update_jbod_map()
{
    // Names come from gen_jbod_controller_list(), which therefore has to run before this.
    if (!jbod_here)
        return 0;
    const int rows = rows_in_use();
    out_printf("Total of %d JBOD Controllers found\n ", rows);
    for (int i = 0; i < rows; i++)
        fill_jbod_map(pci_hba_list[i]);
    return 0;
}
