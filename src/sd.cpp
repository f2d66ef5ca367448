// Device-tree disk list.
#include "sd.h"

#include <cstdio>
#include <initializer_list>

#include "run.h"
#include "web.h"
#include "safe_text.h"

namespace {

// The disk name column of a node whose path names no listed disk.
const char no_disk_name[] = "-";

// Writes the lines to the page when one is open.
void page_lines(std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        web_text(line);
}

}  // namespace

listing_lookup::listing_lookup(const rdsk_list& listing)
    : index_(listing), first_cmdk_(index_.first_position("cmdk"))
{
}

std::optional<std::string> listing_lookup::cxty(const std::string& phys_path) const
{
    auto line = index_.first_line(phys_path);
    // The lines are read up to the match, or all of them.
    std::size_t read_to = line ? index_.position(*line) : index_.end();
    if (first_cmdk_ && *first_cmdk_ <= read_to)
        cmdk_here = 1;
    if (!line)
        return std::nullopt;
    return listed_name(*line, 'p');
}

std::optional<std::string> lookupcxty(const std::string& phys_path, const rdsk_list& listing)
{
    return listing_lookup(listing).cxty(phys_path);
}

void prt_diskinfo(const host::dev_node& node, const listing_lookup& listing, const std::string& disk_driver)
{
    if (node.minors.empty())
        return;
    auto name = listing.cxty(node.path);
    const std::string& disk = name ? *name : std::string(no_disk_name);
    if (Xflag)
        web_table3_entry(disk, disk_driver + std::to_string(node.instance) + "\n", node.path);
    if (iflag)
        out_printf("%s %s%d %s\n", shown(disk).c_str(), shown(disk_driver).c_str(), node.instance,
                    shown(node.path).c_str());
}

bool walk_disknodes(const std::string& disk_driver)
{
    const listing_lookup listing(gen_rdsk_list());
    // The snapshot is walked, not kept: a device tree may be huge.
    return host::current().devinfo_walk([&](const host::dev_node& node) {
        if (node.driver == disk_driver)
            prt_diskinfo(node, listing, disk_driver);
    });
}

void sd_map()
{
    if (Xflag) {
        page_lines({"    <br/>\n", "    <center>\n",
                    "       <table class=\"vesk_table\" cellpadding=\"2\" cellspacing=\"2\" >\n",
                    "     <caption>cXtY, sd#, devfs path Mappings</caption>\n"});
        web_table3_start("cXtY", "sd# ", "devfs path");
    }
    if (!walk_disknodes("sd")) {
        out_flush();
        err_printf("di_init() failed\n");
        stop_run(1);
    }
    if (cmdk_here) {
        if (verbose)
            out_printf("cmdk is here\n");
        walk_disknodes("cmdk");
    }
    if (Xflag) {
        web_table_end();
        page_lines({"    </center>\n"});
    }
}
