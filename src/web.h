// The HTML map page and its table-sorting script.
//
// The page is opened once per run (web) and filled while the run goes on:
// the disk table around the probe, the chassis table by the bay map
// drawings, the summary, and the page end. Every writer takes the active
// slot table and writes to the page held in its first record; with no
// table or no open page it writes nothing. The page and the script are
// written to new files beside their final names and take those names only
// when complete.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "facts.h"
#include "safe_text.h"

struct map_t;
struct chassis_t;
struct bay_cell_t;
class bay_writer;

// Names and opens the page under -x, -X or -n, writes its head and, under
// -X, the script file.
void web(map_t* map);
void web_header(const map_t* map);
// Start and end of the chassis table, around the bay rows: the caption, the
// banner and the model cell are the chassis's.
void web_platform_header(const chassis_t& c, const map_t* map);
void web_footer(const chassis_t& c, const map_t* map);
// The disk table.
void web_table6_start(const map_t* map, const std::string& h1, const std::string& h2, const std::string& h3,
                      const std::string& h4, const std::string& h5, const std::string& h6);
void web_table6_entry(const map_t* map, const std::string& e1, const std::string& e2, const std::string& e3,
                      const std::string& e4, const std::string& e5, const std::string& e6);
// The disk table's row of a disk record: its name, serial number, vendor,
// product, revision and the temperature the probe read ("-", "-" and "None"
// for a disk known by its device ID).
void web_disk_row(const map_t* map, const disk_facts& d);
// A header row and a data row of three columns; the caller opens the table.
void web_table3_start(const map_t* map, const std::string& h1, const std::string& h2, const std::string& h3);
void web_table3_entry(const map_t* map, const std::string& e1, const std::string& e2, const std::string& e3);
void web_table_end(const map_t* map);
// The summary table of the drive models.
void web_statistic_drive(const map_t* map, const disk_summary& summary);
// Ends the page and gives it its final name; a page that cannot be
// completed loses its path.
void web_end(map_t* map);
// Writes the table-sorting script beside the page.
void web_js(map_t* map);
// The script text.
const char* web_script();

// Drops a page or script that was not completed (the run stopped early).
void web_close();

// The anchor of a disk row: the device name cut before its first "d"
// ("none" without one), at most 63 characters.
std::string web_anchor(const std::string& device);

// The page writer of the bay map drawings: the chassis table with one cell
// per bay.
std::unique_ptr<bay_writer> make_page_writer(const chassis_t& c, std::ostream& page);
