// The HTML map page and its table-sorting script.
//
// The page is opened once per run (web) and filled while the run goes on:
// the disk table around the probe, the chassis table by the bay map
// drawings, the summary, and the page end. The page module keeps its files
// and the stream it writes; with no open page every writer writes nothing.
// The page and the script are written to new files beside their final
// names and take those names only when complete.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "facts.h"
#include "safe_text.h"

struct chassis_t;
struct bay_cell_t;
class bay_writer;

// Names and opens the page under -x, -X or -n for the chassis of the server
// (none: the page is refused), writes its head and, under -X, the script
// file.
void web(const chassis_t* server);
void web_header();
// Start and end of the chassis table, around the bay rows: the caption, the
// banner and the model cell are the chassis's.
void web_platform_header(const chassis_t& c);
void web_footer(const chassis_t& c);
// The disk table.
void web_table6_start(const std::string& h1, const std::string& h2, const std::string& h3, const std::string& h4,
                      const std::string& h5, const std::string& h6);
void web_table6_entry(const std::string& e1, const std::string& e2, const std::string& e3, const std::string& e4,
                      const std::string& e5, const std::string& e6);
// The disk table's row of a disk record: its name, serial number, vendor,
// product, revision and the temperature the probe read ("-", "-" and "None"
// for a disk known by its device ID).
void web_disk_row(const disk_facts& d);
// A header row and a data row of three columns; the caller opens the table.
void web_table3_start(const std::string& h1, const std::string& h2, const std::string& h3);
void web_table3_entry(const std::string& e1, const std::string& e2, const std::string& e3);
void web_table_end();
// Text as it stands onto the open page.
void web_text(std::string_view text);
// The summary table of the drive models.
void web_statistic_drive(const disk_summary& summary);
// Ends the page and gives it its final name; a page that cannot be
// completed loses its path.
void web_end();
// Writes the table-sorting script beside the page.
void web_js();
// The script text.
const char* web_script();

// The page's path, once named; empty when no page was wanted or it could
// not be created or completed.
const std::string& web_page_path();

// Drops a page or script that was not completed (the run stopped early).
void web_close();
// The writers write to `page` from now on, as the page of `chassis`, until
// the page is closed (a stream of the caller's, never named or completed;
// null writes nothing).
void web_write_to(std::ostream* page, const chassis_t* chassis);

// The anchor of a disk row: the device name cut before its first "d"
// ("none" without one), at most 63 characters.
std::string web_anchor(const std::string& device);

// The page writer of the bay map drawings: the chassis table with one cell
// per bay, for the chassis the page is open for; none for another.
std::unique_ptr<bay_writer> make_page_writer(const chassis_t& c);
