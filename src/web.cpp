// The HTML map page: naming, head, disk, chassis and summary tables, end.
#include "web.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "chassis.h"
#include "host/host.h"
#include "run.h"
#include "safe_text.h"

namespace {

// The files of this run's page and script until they are completed, the
// stream the page is written to while it is open, the chassis it is for,
// and the page's path (empty once it cannot be completed).
struct page_state {
    // Owned here; a file released without a commit is dropped and does not take its final name.
    std::unique_ptr<host::output_file> page_file, script_file;
    // Not owned: it points into page_file's stream or at a stream of web_write_to's caller, so it
    // must be cleared when page_file is released.
    std::ostream* page = nullptr;
    // Serves as an identity only: make_page_writer compares the address and nothing here reads
    // through it.
    const chassis_t* chassis = nullptr;
    // Outlives web_close, so that web_page_path can still answer after the page has ended.
    std::string path;
};
page_state& page_part() { return run_part<page_state>(); }

std::ostream* open_page() { return page_part().page; }

// These overloads let one put call mix strings, literals and numbers. They escape nothing, so text
// from a disk or host has to pass through html_escape first.
std::string text_of(const std::string& s) { return s; }
std::string text_of(const char* s) { return s; }
std::string text_of(int n) { return std::to_string(n); }

// Writes the texts, in order, to the page when one is open.
template <typename... Texts> void put(const Texts&... texts)
{
    // The comma fold writes the texts from left to right. With no page open nothing is written,
    // though the caller has already evaluated its arguments.
    if (std::ostream* out = open_page())
        (the_run.sink.to_file(*out, text_of(texts)), ...);
}

// The names r0, r1, over, sortedAsc and sortedDesc are set on rows and cells by the script below,
// so a rename has to be made in both places.
const char* const style_lines[] = {
    "      table.one { table-layout: automatic }\n",
    "      span.highlight { background-color:yellow }\n",
    "      span.blue { background: #0000ff; color: #ffffff; }\n",
    "      span.green { background: #00ff00; color: #ffffff; }\n",
    "      span.red { background: #d12124; color: #ffffff; }\n",
    "      span.yellow { background: yellow; color: #ffffff; }\n",
    "      span.z1 { background: #ff00ff; color: #ffffff; }\n",
    "      th.fan {border-left: none; border-right: none; font-size: large; font-weight: bold; }\n",
    "      th.fan-left { border-right: none; font-size: large; font-weight: bold; }\n",
    "      th.fan-right { border-left: none; font-size: large; font-weight: bold; }\n",
    "      th.platform { border-left: none; border-right: none; }\n",
    "      th.front { border-left: none; border-right: none; }\n",
    "      a.info {font-weight: normal; font-style: normal; color: blue; background: white;}\n",
    "      a.info:hover {font-weight: normal; background: blue; color: white;}\n",
    "      .vesk_table {border-collapse:collapse; margin-left: 2px;}\n",
    "      .vesk_table th, .vesk_table td {border:1px solid #000000; padding:3px;}\n",
    "      .vesk_table th {background-color:#999999; color:#FFFFFF;}\n",
    "      .vesk_table .r0 td {}\n",
    "      .vesk_table .r1 td {background-color:#CCFFFF;}\n",
    "      .vesk_table .over td {background-color:#99CC33;}\n",
    "      .vesk_table .sortedAsc {background-color:#CC99FF;}\n",
    "      .vesk_table .sortedDesc {background-color:#9966FF;}\n",
};

// The page name under -n: the host's address (or "vesk") and the local time.
std::string address_page_name()
{
    // Stays "vesk" when the host name or its lookup is not to be had; the file name then begins
    // with vesk_vesk_.
    std::string address = "vesk";
    if (auto name = host::current().hostname()) {
        // The lookup takes at most the first 64 characters of the host name.
        if (auto entry = host::current().host_by_name(name->substr(0, 64))) {
            if (verbose)
                out_printf("hostname =%s\n", shown(entry->name).c_str());
            address = entry->address;
            if (verbose)
                out_printf("host IP =%s\n", shown(address).c_str());
        }
    }
    std::time_t now = host::current().now();
    std::tm local{};
    // Stays empty if the local time cannot be worked out, and the name then ends in "_.html". The
    // format needs 15 characters: six for the date, a colon and eight for the time.
    char stamp[64] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%m%d%y:%H:%M:%S", &local);
    if (verbose)
        out_printf(" ==> %s\n", stamp);
    return web_dir + "vesk_" + address + "_" + stamp + ".html";
}

// The page name of this run, with its traces.
std::string page_name()
{
    std::string path;
    if (nflag) {
        path = address_page_name();
        if (verbose)
            out_printf("html_path = %s\n", shown(path).c_str());
    }
    // Comes second, so with both flags set the fixed name replaces the -n name, after both have
    // been traced.
    if (xflag) {
        path = web_dir + "vesk_map.html";
        if (verbose)
            out_printf("html_path = %s\n", shown(path).c_str());
    }
    return path;
}

// The one line on standard error for a page or script that was asked for
// and is not written; `where` tells where a file that cannot be created
// was looked for.
void not_written(const std::string& path, const char* why, const std::string& where = {})
{
    // Pending output goes first, so the error line does not overtake text printed before it.
    out_flush();
    err_printf("vesk: can't write %s%s: %s\n", shown(path).c_str(), shown(where).c_str(), why);
}

// A new output file for `path`, traced under verbose when it cannot be had.
std::unique_ptr<host::output_file> open_output(const std::string& path)
{
    auto file = host::current().create_output(path);
    if (!file) {
        // Saved before the trace, whose printing may change errno and with it the reason given
        // below.
        int error = errno;
        if (verbose)
            out_printf("can't open %s\n", shown(path).c_str());
        not_written(path, host::reason_text(error).c_str(), host::in_image_note());
    }
    return file;
}

// Completes an output file; false when it is not completely written, which
// ends the run with a write error naming the file.
bool commit_output(host::output_file& file, const std::string& path)
{
    if (file.commit())
        return true;
    // Taken before the trace for the same reason as in open_output: the sink must get the error of
    // the commit.
    int error = errno;
    if (verbose)
        out_printf("can't write %s\n", shown(path).c_str());
    the_run.sink.file_failed(path, error);
    return false;
}

// The title is only a hint. The click itself is attached by the script to the cells of a table's
// first row, so without -X the heading does not sort.
void th_sortable(const std::string& text)
{
    put("        <th title=\"click to sort\" >", html_escape(text), "</th>\n");
}

// First cell of a data row: its id makes the row a link target, and the script sorts the columns
// by this row when it is clicked.
void td_anchor(const std::string& anchor, const std::string& text)
{
    put("        <td title=\"click to sort\" ><a id=\"", html_escape(anchor), "\">", html_escape(text),
        "</a></td>\n");
}

void td(const std::string& text) { put("        <td>", html_escape(text), "</td>\n"); }

}  // namespace

// For example, "c1t2d0" gives "c1t2", and so does "c1t2d1": disks that differ only after the "d"
// share an anchor. A name that starts with "d" gives an empty one.
std::string web_anchor(const std::string& device)
{
    std::size_t d = device.find('d');
    if (d == std::string::npos)
        return "none";
    return device.substr(0, std::min<std::size_t>(d, 63));
}

// The stream pointer is cleared before the file that may own the stream is released. The path is
// left alone, and calling this with nothing open does no harm.
void web_close()
{
    page_part().page = nullptr;
    page_part().chassis = nullptr;
    page_part().page_file.reset();
    page_part().script_file.reset();
}

// Closing first drops a page file still in progress. As page_file is then null, web_end writes its
// closing tags to the caller's stream but completes nothing, and the path keeps its earlier value.
void web_write_to(std::ostream* page, const chassis_t* chassis)
{
    web_close();
    page_part().page = page;
    page_part().chassis = page ? chassis : nullptr;
}

// The reference is to the run's own state, so its text changes when web opens a page or web_end
// fails to complete one.
const std::string& web_page_path() { return page_part().path; }

// Nothing is escaped here; the caller hands over finished HTML.
void web_text(std::string_view text)
{
    if (std::ostream* out = open_page())
        the_run.sink.to_file(*out, text);
}

void web(const chassis_t* server)
{
    // Done before the flags are looked at, so that a call that wants no page also ends with none
    // open.
    web_close();
    // Set anew on each call, as an earlier one may have left the fallback directory. File names
    // are appended directly, so the final slash is needed.
    web_dir = "/opt/VXPKvesk/web/";
    if (!xflag && !nflag) {
        if (verbose)
            out_printf("xflag=%d, nflag=%d\n", xflag, nflag);
        return;
    }
    if (!host::current().is_directory(web_dir))
        web_dir = "/tmp/";
    // Must be called before xflag is set below: page_name would otherwise take -n for -x as well
    // and return the fixed name.
    std::string path = page_name();
    if (nflag)
        xflag = 1;
    // Tested after the naming, so that the message can say which page is refused.
    if (server == nullptr) {
        not_written(path, "the page is only for TessarkV2100/V2200");
        return;
    }
    // Emptied before the attempt, so that a page that cannot be created leaves no path behind; it
    // is set again once the file is open.
    page_part().path.clear();
    page_part().page_file = open_output(path);
    if (!page_part().page_file)
        return;
    // The stream has to be in place before web_header, since put writes nothing without it.
    page_part().page = &page_part().page_file->stream();
    page_part().chassis = server;
    page_part().path = path;
    // Hands the bay map drawings the factory for their page output; it still decides per chassis
    // whether a drawing goes to the page.
    set_page_writer(make_page_writer);
    web_header();
    if (Xflag)
        web_js();
}

// Leaves the body element open for the tables that follow; web_end closes it.
void web_header()
{
    put("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n", "  <head>\n", "    <title>vesk</title>\n",
        "    <style type=\"text/css\">\n");
    for (const char* line : style_lines)
        put(line);
    put("    </style>\n");
    // The reference is relative, so the script must lie in the page's own directory, which is
    // where web_js puts it.
    if (Xflag)
        put("    <script type=\"text/javascript\" src=\"vesk_table.js\"></script>\n");
    put("  </head>\n", "  <body>\n");
}

// Leaves the table open for web_table6_entry rows until web_table_end. The heading row must come
// first, because the script takes row 0 as the one that sorts by column.
void web_table6_start(const std::string& h1, const std::string& h2, const std::string& h3,
                      const std::string& h4, const std::string& h5, const std::string& h6)
{
    put("    <table class=\"vesk_table\">\n", "      <tr>\n");
    for (const std::string* h : {&h1, &h2, &h3, &h4, &h5, &h6})
        th_sortable(*h);
    put("      </tr>\n");
}

void web_table6_entry(const std::string& e1, const std::string& e2, const std::string& e3,
                      const std::string& e4, const std::string& e5, const std::string& e6)
{
    // Without a page the anchor trace is skipped too, not just the row.
    if (!open_page())
        return;
    std::string anchor = web_anchor(e1);
    if (verbose)
        out_printf("anchor = %s \n", shown(anchor).c_str());
    put("      <tr>\n");
    td_anchor(anchor, e1);
    for (const std::string* e : {&e2, &e3, &e4, &e5, &e6})
        td(*e);
    put("      </tr>\n");
}

// A vendor or revision the disk did not report becomes an empty cell, which sets it apart from the
// "-" of a disk known by its device ID.
void web_disk_row(const disk_facts& d)
{
    const disk_details& info = d.details();
    if (info.from_devid)
        web_table6_entry(d.device, info.serial, "-", info.product, "-", "None");
    else
        web_table6_entry(d.device, info.serial, info.vendor.value_or(""), info.product, info.revision.value_or(""),
                         temperature_text(info.temperature));
}

// The first heading carries no click hint, unlike the other two, but the script still makes it
// sortable because it handles the whole first row.
void web_table3_start(const std::string& h1, const std::string& h2, const std::string& h3)
{
    put("      <tr>\n", "        <th>", html_escape(h1), "</th>\n");
    th_sortable(h2);
    th_sortable(h3);
    put("      </tr>\n");
}

// The first text serves as its own anchor and is not cut by web_anchor.
void web_table3_entry(const std::string& e1, const std::string& e2, const std::string& e3)
{
    put("      <tr>\n");
    td_anchor(e1, e1);
    td(e2);
    td(e3);
    put("      </tr>\n");
}

void web_table_end() { put("    </table>\n"); }

// Counts of 12 and 36 give a last row with 48; an empty summary gives a Total of 0. To the script
// the Total row is a data row like the others, so a sort by column may move it.
void web_statistic_drive(const disk_summary& summary)
{
    put("    <br/>\n", "    <center>\n",
        "       <table class=\"vesk_table\" cellpadding=\"2\" cellspacing=\"2\" >\n",
        "     <caption>Summary</caption>\n");
    web_table3_start("Vendor", "Product", "Count");
    int total = 0;
    for (const drive_count& d : summary.drives) {
        web_table3_entry(d.vendor, d.product, std::to_string(d.count));
        total += d.count;
    }
    web_table3_entry(" ", "Total", std::to_string(total));
    web_table_end();
    put("    </center>\n");
}

// The closing tags must be written before the commit, and the commit must come before web_close,
// which would drop an uncommitted file.
void web_end()
{
    if (!open_page())
        return;
    put("  </body>\n", "</html>\n");
    // page_file is null when the page is a stream from web_write_to, which has nothing to
    // complete. After a failed commit the path is emptied, so web_page_path does not name a page
    // that is not there.
    if (page_part().page_file && !commit_output(*page_part().page_file, page_part().path))
        page_part().path.clear();
    web_close();
}

// Depends on an open page, so web calls it after the page has been created.
void web_js()
{
    if (!open_page())
        return;
    std::string path = web_dir + "vesk_table.js";
    // If this fails the page goes on without its script; open_output has already reported it.
    page_part().script_file = open_output(path);
    if (!page_part().script_file)
        return;
    the_run.sink.to_file(page_part().script_file->stream(), web_script());
    // A failure is recorded by commit_output, and the page and its path are left as they are. The
    // file object is kept until web_close.
    commit_output(*page_part().script_file, path);
}

// The chassis table ---------------------------------------------------------

void web_platform_header(const chassis_t& c)
{
    // The caption and banner are written unescaped, so the chassis must supply them as HTML. The
    // table body opened here is closed by web_footer.
    put("    <br/>\n", "    <br/>\n", "    <center>\n",
        "       <table class=\"one\" border=\"10\" width=\"480\" cellpadding=\"2\" cellspacing=\"2\" >\n",
        "     <caption>", c.html_caption, "</caption>\n");
    // Twelve columns, the width that the banner's colspan and the footer's spans add up to.
    for (int i = 0; i < 12; i++)
        put("        <col width=\"8%\"/>\n");
    put("       <thead>\n", "         <tr>\n", "          <th colspan=\"12\">\n",
        "            <p><a id=\"tablebanner\">", c.html_banner, "</a></p>\n", "          </th>\n", "         </tr>\n",
        "       </thead>\n", "       <tbody>\n");
}

namespace {

// A fan cell of the footer row; under -X its star links to the banner.
void fan_cell(const char* cls, int span, int fan)
{
    // Ample for the calls below: the longest, with "fan-right", takes 45 characters.
    char head[96];
    std::snprintf(head, sizeof head, "          <th class=\"%s\"; colspan=\"%d\">", cls, span);
    // The link leads to the tablebanner anchor that web_platform_header writes, and its title
    // numbers the fan, as in "Fan: ft3".
    if (Xflag)
        put(head, "<a title=\"Fan: ft", fan, "\" href=\"#tablebanner\" class=\"info\">*</a></th>\n");
    else
        put(head, "*</th>\n");
}

}  // namespace

// The spans 2, 2, 2, 1, 1, 2 and 2 must add up to the table's 12 columns; change one and another
// has to make up for it.
void web_footer(const chassis_t& c)
{
    put("         <tr>\n");
    fan_cell("fan-left", 2, 0);
    fan_cell("fan", 2, 1);
    put("          <th class=\"platform\"; colspan=\"2\">", c.html_model, "</th>\n");
    fan_cell("fan", 1, 2);
    put("          <th class=\"front\"; colspan=\"1\">Front</th>\n");
    fan_cell("fan", 2, 3);
    fan_cell("fan-right", 2, 4);
    put("         </tr>\n", "       </tbody>\n", "       </table>\n", "    </center>\n", "     <br/>\n");
}

namespace {

// Writes the chassis table of one drawing: header, a row of cells per
// drawing row, footer.
class page_writer : public bay_writer {
public:
    // The writer keeps a reference to the stream, so it must not be used after the page has been
    // closed.
    explicit page_writer(std::ostream& page) : page_(page) {}

    // Goes through put to the open page rather than through page_; make_page_writer passes that
    // same stream, so header, rows and footer end up in one place and in order.
    void header(const chassis_t& c) override { web_platform_header(c); }

    void row(const chassis_t&, const bay_row_t& cells) override
    {
        // The row is gathered into one string and handed to the sink in a single write.
        std::string text = "         <tr>\n";
        for (const bay_cell_t& cell : cells)
            text += bay_html(cell) + "\n";
        text += "         </tr>\n";
        the_run.sink.to_file(page_, text);
    }

    void footer(const chassis_t& c) override { web_footer(c); }

private:
    // Only the name is escaped; the number and the mark are taken as finished HTML.
    static std::string bay_html(const bay_cell_t& cell)
    {
        std::string name = html_escape(cell.name);
        if (!Xflag)
            return "           <td>" + cell.html_number + "<br/>" + name + "<br/>" + cell.mark.html + "</td>";
        // bay_link supplies the opening tag of the link, which is closed here after the name.
        return "           <td>" + cell.html_number + "<br/>" + bay_link(cell) + name + "</a><br/>" +
               cell.mark.html + "</td>";
    }

    std::ostream& page_;
};

}  // namespace

// The chassis is matched by address, so a copy with equal contents gets no writer. A caller has to
// expect null, both for another chassis and when no page is open.
std::unique_ptr<bay_writer> make_page_writer(const chassis_t& c)
{
    if (open_page() == nullptr || page_part().chassis != &c)
        return nullptr;
    return std::make_unique<page_writer>(*open_page());
}

// The table-sorting script -----------------------------------------------------

namespace {

// Written from the behaviour of the page's tables; every data table of the
// page (class vesk_table) gets it, the chassis table does not.
const char script_text[] = R"js(/* Sortable tables of the vesk page: shading, pointer highlight, and a
   sort on a click on a header cell (rows by that column) or on the first
   cell of a row (columns by that row's texts). A second click on the same
   key reverses the order. */

function init_vesk_table() {
    var tables = document.getElementsByTagName("table");
    var found = [];
    for (var i = 0; i < tables.length; i++) {
        var cls = tables[i].getAttribute("class");
        if (cls && cls.indexOf("vesk_table") != -1)
            found.push(tables[i]);
    }
    for (var k = 0; k < found.length; k++)
        vesk_table(found[k]);
}

function vesk_table(t) {
    if (t.tBodies.length > 0) {
        var rows = t.tBodies[0].rows;
        for (var i = 0; i < rows.length; i++) {
            rows[i].className = (i % 2 == 0) ? "r0" : "r1";
            rows[i].onmouseover = function () { this.className += " over"; };
            rows[i].onmouseout = function () { this.className = this.className.replace(/\s+over/g, ""); };
        }
    }
    for (var r = 0; r < t.rows.length; r++) {
        var cells = t.rows[r].cells;
        for (var c = 0; c < cells.length; c++) {
            if (r == 0)
                (function (cell, n) { cell.onclick = function () { col_sort(cell, n); }; })(cells[c], c);
            else if (c == 0)
                (function (cell, n) { cell.onclick = function () { row_sort(cell, n); }; })(cells[c], r);
        }
    }
}

function row_sort(th, r) {
    var t = th;
    while (t && !(t.tagName && t.tagName.toLowerCase() == "table"))
        t = t.parentNode;
    if (!t)
        return;
    var dir = 1;
    if (t.sortedRow && Math.abs(t.sortedRow) == r + 1)
        dir = (t.sortedRow == r + 1) ? -1 : 1;
    var vals = [];
    var cells = t.rows[r].cells;
    for (var i = 1; i < cells.length; i++)
        vals.push({ n: i, v: cells[i].innerHTML });
    vals.sort(cell_sort);
    if (dir == -1)
        vals.reverse();
    var copy = t.cloneNode(true);
    for (var j = 0; j < copy.rows.length; j++) {
        var row = copy.rows[j];
        if (j != 0 && row.cells.length > 0) {
            var first = row.cells[0];
            first.className = first.className.replace(/\s*sorted(Asc|Desc)/g, "");
            if (j == r)
                first.className += (dir == 1) ? " sortedAsc" : " sortedDesc";
        }
        for (var k = 0; k < vals.length; k++) {
            var from = t.rows[j].cells[vals[k].n];
            var to = row.cells[k + 1];
            if (from && to)
                row.replaceChild(from.cloneNode(true), to);
        }
    }
    t.parentNode.replaceChild(copy, t);
    copy.sortedRow = (r + 1) * dir;
    vesk_table(copy);
}

function col_sort(th, c) {
    var t = th;
    while (t && !(t.tagName && t.tagName.toLowerCase() == "table"))
        t = t.parentNode;
    if (!t)
        return;
    var dir = 1;
    if (t.sortedCol && Math.abs(t.sortedCol) == c + 1)
        dir = (t.sortedCol == c + 1) ? -1 : 1;
    var vals = [];
    for (var i = 1; i < t.rows.length; i++) {
        var cell = t.rows[i].cells[c];
        vals.push({ n: i, v: cell ? cell.innerHTML : 0 });
    }
    vals.sort(cell_sort);
    if (dir == -1)
        vals.reverse();
    var copy = t.cloneNode(true);
    var head = copy.rows[0].cells;
    for (var h = 0; h < head.length; h++)
        head[h].className = head[h].className.replace(/\s*sorted(Asc|Desc)/g, "");
    if (head[c])
        head[c].className += (dir == 1) ? " sortedAsc" : " sortedDesc";
    for (var k = 0; k < vals.length; k++) {
        var old = copy.rows[k + 1];
        old.parentNode.replaceChild(t.rows[vals[k].n].cloneNode(true), old);
    }
    t.parentNode.replaceChild(copy, t);
    copy.sortedCol = (c + 1) * dir;
    vesk_table(copy);
}

function cell_sort(a, b) {
    if (a.v == b.v)
        return 0;
    return (a.v < b.v) ? -1 : 1;
}

function addLoadEvent(func) {
    var previous = window.onload;
    if (typeof window.onload != "function") {
        window.onload = func;
    } else {
        window.onload = function () {
            if (previous)
                previous();
            func();
        };
    }
}

addLoadEvent(function () { init_vesk_table(); });
)js";

}  // namespace

// The text is a constant that lasts as long as the program, so callers need not copy or free it.
// Its sorts compare the cells' HTML as text, so a count of 10 comes before 9. The last key is kept
// as its index plus one with the direction as its sign, so that index 0 can be reversed too.
const char* web_script() { return script_text; }
