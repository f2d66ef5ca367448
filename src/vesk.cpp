// The driver: the run sequence in its phases (early exits, discovery, the
// one-disk SMART report, the probe of every disk taken in list order, the
// bays resolved, the views in their fixed order), the JSON run and the
// metrics.
#include "vesk.h"

#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "bays.h"
#include "biosdev.h"
#include "capture/capture.h"
#include "chassis.h"
#include "controllers.h"
#include "disk_name.h"
#include "generic_functions.h"
#include "inventory.h"
#include "host/host.h"
#include "jbod_layout.h"
#include "jbod_map.h"
#include "fleet_gather.h"
#include "json_report.h"
#include "metrics.h"
#include "options.h"
#include "layout.h"
#include "probe.h"
#include "lsi.h"
#include "map.h"
#include "parser.h"
#include "sd.h"
#include "smart.h"
#include "uscsi_generic.h"
#include "uscsi_spc.h"
#include "request_errors.h"
#include "side_by_side.h"
#include "vtoc.h"
#include "web.h"
#include "wren_map.h"
#include "safe_text.h"

namespace {

// The disk path of -t, -e and -E is built in an 80-character buffer.
constexpr std::size_t what_max = 65;


// The chassis of the identified server; none on any other platform.
const chassis_t* server_chassis();

// The inventory row marks of what a disk said, rendered from its record.
void render_row_mark(const disk_facts& d, int mark)
{
    if (mark == mark_row_head)
        out_text(inventory_row_head(d));
    else if (mark == mark_row_tail)
        out_text(inventory_row_tail(d, aflag != 0));
    else if (mark == mark_devid_row)
        out_text(inventory_devid_row(d));
}

// A probed node in its turn, on the driver's thread: what it said (its
// inventory row among it), then its record onto the page and into the
// run's disks; a stop it met ends the run here. The bays are resolved from
// the disks once the probe is done.
void take_probed(probed_disk&& disk)
{
    disk_facts& d = disk.facts;
    the_run.sink.replay(d.said, [&d](int mark) { render_row_mark(d, mark); });
    // Once written, what the disk said is needed by no view.
    transcript().swap(d.said);
    if (disk.stop)
        stop_run(*disk.stop);
    if (!disk.recorded)
        return;
    // The page shows what the probe read; a Virtual device is not asked.
    if (d.in_inventory && xflag)
        web_disk_row(d);
    report_disk(std::move(d));
}

}  // namespace

int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device)
{
    take_probed(probe_open_node(fd, scsi_structures, device));
    return 0;
}

namespace {

// The disk the host's own system calls `word` (sdc or /dev/sdc on Linux):
// the whole-disk node of /dev/rdsk that the host layer names so.
std::optional<named_disk> os_named_disk(const std::string& word)
{
    std::string os = word.rfind("/dev/", 0) == 0 ? word : "/dev/" + word;
    if (word.empty() || os.find('/', 5) != std::string::npos)
        return std::nullopt;
    auto nodes = host::current().list_dir("/dev/rdsk");
    if (!nodes)
        return std::nullopt;
    for (const std::string& node : *nodes) {
        auto disk = host_disk_named(node);
        if (disk && node.size() > 2 && node.compare(node.size() - 2, 2, "p0") == 0 &&
            host::current().os_device_name("/dev/rdsk/" + node) == os)
            return disk;
    }
    return std::nullopt;
}

// The whole-disk node of the disk -t, -e or -E names, in any form of its
// host disk name or by the host system's own name; `what` becomes its host
// disk name. Any other word is taken as a host disk name as it stands.
std::string what_disk_node()
{
    auto disk = host_disk_named(what);
    if (!disk)
        disk = os_named_disk(what);
    if (!disk)
        return "/dev/rdsk/" + what + "d0p0";
    what = disk->name;
    return disk->node;
}

// Opens the node of the disk named for -t, -e and -E; a disk that cannot be
// opened ends the run.
void open_what_disk(std::optional<host::node_fd>& fd)
{
    if (what.size() > what_max) {
        out_flush();
        err_printf("vesk: disk name longer than %zu characters: %s\n", what_max, shown(what).c_str());
        stop_run(1);
    }
    std::string path = what_disk_node();
    if (verbose)
        out_printf("dev = %s\n", shown(path).c_str());
    fd.emplace(path);
    if (fd->get() < 0) {
        out_printf("can't access %s [%s]\n", shown(what).c_str(), shown(path).c_str());
        stop_run(1);
    }
}

// Early exits: the options that end the run before any disk is listed.
void early_exits()
{
    // The device-tree disk list alone; with -X it goes into the page instead.
    if (iflag && !Xflag) {
        sd_map();
        stop_run(0);
    }
    if (wflag) {
        whatis(what);
        stop_run(0);
    }
    if (tflag) {
        std::optional<host::node_fd> fd;
        open_what_disk(fd);
        host::vtoc vtoc{};
        std::shared_ptr<const host::dk_gpt> efi;
        int t_vtoc = 0;
        std::uint64_t total_blks = 0;
        get_vtoc_phygeom(fd->get(), vtoc, efi, t_vtoc, total_blks);
        out_printf("        0     1     2     3     4     5     6     7     8     9   total\n");
        out_printf("%s %s\n", shown(what).c_str(), prt_vtoc_efi_phygeom(vtoc, efi.get(), total_blks, t_vtoc).c_str());
        stop_run(0);
    }
}

// The active slot table follows the identified platform.
void choose_platform_map()
{
    if (is_row(this_platform, "Kestrel")) {
        platform_map = kestrel_map;
        kestrel_here = 1;
    }
    if (is_row(this_platform, "Wren")) {
        platform_map = wren_map;
        wren_here = 1;
    }
}

// The system log scan: the named file, or the kernel message buffer.
void scan_system_log()
{
    if (!dflag && !fflag)
        return;
    if (!fflag) {
        dmesg_parser();
        return;
    }
    if (!host::current().access(msg_log, R_OK)) {
        log_error = msg_log + ": " + host::reason_text(errno);
        out_printf("can't access %s\n", shown(msg_log).c_str());
        stop_run(1);
    }
    parser(msg_log);
}

// The adapter scan, when an mpt-family driver is loaded; -O, -o and -K end
// the run inside it.
void adapter_scan()
{
    if (is_mpt())
        lsi();
}

// Discovery: the candidate list, the platform and its wiring, the active
// table, the adapter scan and the system log scan.
void discover()
{
    all_devices = get_stdin_devices(all_devices);
    all_devices = scan_dir("/dev/rdsk", all_devices, "p0");
    if (pflag) {
        platform_type();
        stop_run(0);
    }
    layout();
    choose_platform_map();
    // The page is for the two 48-bay servers only.
    if (xflag && !wren_here && !kestrel_here) {
        out_printf(" -x option is only for TessarkV2100/V2200\n");
        stop_run(1);
    }
    web(server_chassis());
    adapter_scan();
    scan_system_log();
}

// The SMART page of the one disk of -e or -E, which ends the run.
void one_disk_smart()
{
    if (!eflag && !Eflag)
        return;
    std::optional<host::node_fd> fd;
    open_what_disk(fd);
    if (Eflag) {
        if (!lsi_here)
            out_printf("The -E option is for LSI based HBA\n");
        else if (const smart_attr_t::bytes_t* page = get_lsi_smart_hex_data(what))
            print_hex_smart_data(*page);
        else
            out_printf("SMART data not available on %s\n", what.c_str());
        stop_run(0);
    }
    smart_attr_t page;
    if (get_smart_data(fd->get(), page, what) == 0)
        print_smart_data(page);
    else
        out_printf("SMART data not available on %s\n", shown(what).c_str());
    stop_run(0);
}

// A run that lists no disk on a host that has block devices says which
// they are and why none of them is a disk here.
void say_why_no_disk()
{
    for (const disk_facts& d : reported_disks())
        if (d.in_inventory)
            return;
    auto unshown = host::current().devices_not_shown();
    if (unshown.empty())
        return;
    std::string line = "vesk: not SCSI disks, not shown:";
    for (std::size_t i = 0; i < unshown.size(); i++)
        line += (i == 0 ? " " : ", ") + shown(unshown[i].name) + " (" + shown(unshown[i].why) + ")";
    out_flush();
    err_printf("%s\n", line.c_str());
}

// The probe of every disk in list order, with the inventory table: the
// disks asked side by side (--jobs at a time), each taken in list order.
void probe_all()
{
    if (rows_shown())
        out_text(inventory_header(aflag != 0));
    std::vector<const std::string*> nodes;
    for (devices_list* n = all_devices; n != nullptr; n = n->next)
        nodes.push_back(&n->device);
    bool at_once = the_run.jobs > 1 && nodes.size() > 1;
    probe_begin(at_once);
    if (xflag)
        web_table6_start("Device", "Serial", "Vendor", "Model", "Rev", "Temperature");
    if (!at_once) {
        for (const std::string* node : nodes)
            take_probed(probe_node(*node));
    } else {
        output_is_terminal();
        side_by_side(nodes.size(), the_run.jobs, [&](std::size_t i) { return probe_node(*nodes[i]); },
                     [](std::size_t, probed_disk&& disk) {
                         take_probed(std::move(disk));
                         return true;
                     });
    }
    if (xflag)
        web_table_end();
    say_why_no_disk();
}

// Views ---------------------------------------------------------------------

// The chassis of the identified server, the Kestrel's or the Wren's; none
// on any other platform. The views, the page and the document take it from
// here.
const chassis_t* server_chassis()
{
    if (wren_here)
        return &wren_chassis;
    if (kestrel_here)
        return &kestrel_chassis;
    return nullptr;
}

// The chassis the text run draws: the server's, then the JBOD enclosure.
std::vector<const chassis_t*> drawn_chassis()
{
    std::vector<const chassis_t*> list;
    if (const chassis_t* c = server_chassis())
        list.push_back(c);
    if (jbod_here)
        list.push_back(&jbod_chassis);
    return list;
}

// The slot-ordered views that only the two 48-bay servers have end the run
// silently elsewhere; the server's chassis otherwise.
const chassis_t& servers_only()
{
    const chassis_t* c = server_chassis();
    if (c == nullptr)
        stop_run(1);
    return *c;
}

// The chassis whose record the slot reports walk: the server's, or the
// Kestrel's on a platform that is neither server (its table holds the disks
// there).
const chassis_facts& reported_chassis()
{
    const chassis_t* c = server_chassis();
    return chassis_record(c ? *c : kestrel_chassis);
}

void view_bay_map()
{
    // -b draws the Kestrel map whatever the platform.
    if (bflag)
        draw_chassis(chassis_record(kestrel_chassis));
    else if (const chassis_t* c = server_chassis(); display && c)
        draw_chassis(chassis_record(*c));
    // The enclosure after the server's map, whether or not one was drawn.
    if (!bflag && display && jbod_here)
        draw_chassis(chassis_record(jbod_chassis));
}

// The page's summary and end, and the page's path.
void view_html()
{
    web_statistic_drive(summarize(the_run.disks));
    // The device-tree list of -i -X, in text and on the page.
    if (iflag && Xflag)
        sd_map();
    web_end();
    if (!web_page_path().empty())
        out_printf("\nhtml: %s\n\n", web_page_path().c_str());
}

void view_summary() { statistic_drive(summarize(the_run.disks)); }

void view_pairs() { print_chassis_pairs(servers_only(), map_type); }

void view_sequential()
{
    if (const chassis_t* c = server_chassis())
        print_sequential_os_platform(chassis_record(*c), false);
    if (jbod_here)
        print_sequential_os_platform(chassis_record(jbod_chassis), false);
}

void view_temperatures() { print_sequential_os_platform(chassis_record(servers_only()), true); }

void view_smart_landscape() { print_sequential_smart(chassis_record(servers_only())); }

void view_smart_detail() { print_detail_smart(chassis_record(servers_only())); }

void view_available() { print_avail_line(chassis_record(servers_only())); }

void view_bootable() { print_boot_lines(chassis_record(servers_only())); }

void view_slices()
{
    if (aflag)
        out_printf("           0     1     2     3     4     5     6     7     8     9   total fdisk\n");
    else
        out_printf("           0     1     2     3     4     5     6     7     8     9   total\n");
    print_sequential_vtoc(reported_chassis());
}

bool always() { return true; }
bool summary_asked() { return sflag != 0; }
bool html_asked() { return xflag != 0; }
bool pairs_asked() { return mflag != 0; }
bool sequential_asked() { return qflag != 0; }
bool temperatures_asked() { return gflag != 0; }
bool landscape_asked() { return Rflag != 0; }
bool detail_asked() { return rflag != 0; }
bool available_asked() { return lflag != 0; }
bool bootable_asked() { return Bflag != 0; }
bool slices_asked() { return Tflag != 0; }

// The views in their fixed order, whatever the order of the options.
struct view_t {
    bool (*asked)();
    void (*print)();
};
const view_t views[] = {
    {always, view_bay_map},
    {summary_asked, view_summary},
    {html_asked, view_html},
    {pairs_asked, view_pairs},
    {sequential_asked, view_sequential},
    {temperatures_asked, view_temperatures},
    {landscape_asked, view_smart_landscape},
    {detail_asked, view_smart_detail},
    {available_asked, view_available},
    {bootable_asked, view_bootable},
    {slices_asked, view_slices},
};

void print_views()
{
    for (const view_t& v : views)
        if (v.asked())
            v.print();
}

// Writes the metrics of a run that ended with `status`; a file that cannot
// be written makes the run fail.
int finish_metrics(int status)
{
    out_flush();
    resolve_run_bays(drawn_chassis());
    if (auto failure = write_metrics(metrics_path, gather_fleet_facts(version_text, status == 0, drawn_chassis()))) {
        err_printf("vesk: cannot write metrics %s%s: %s\n", shown(metrics_path).c_str(), shown(host::in_image_note()).c_str(),
                   failure->c_str());
        return status == 0 ? 1 : status;
    }
    return status;
}

// --json: the inventory rows are not rendered and the sink holds what the
// run prints on standard output; the document alone goes there, every time:
// a run that stops with a failure shows the held text on standard error,
// and its document the status, those lines and what was gathered.
int json_run()
{
    int status = 0;
    the_run.sink.hold_out();
    try {
        discover();
        probe_all();
    } catch (const run_stop& s) {
        status = s.status;
    }
    resolve_run_bays(drawn_chassis());
    fleet_run facts = gather_fleet_facts(version_text, status == 0, drawn_chassis());
    std::string held = the_run.sink.take_held();
    // A run that stopped with a failure tells why on standard error, and its
    // document says so with what it gathered before.
    if (status != 0) {
        err_text(held);
        facts.status = status;
        for (std::size_t at = 0; at < held.size();) {
            std::size_t end = std::min(held.find('\n', at), held.size());
            if (end > at)
                facts.messages.push_back(held.substr(at, end - at));
            at = end + 1;
        }
    }
    // The document is written as it is rendered, disk by disk.
    gather_platform_line(facts);
    write_json(members_of(facts), facts, [](std::string_view piece) { out_text(piece); });
    free_devices(all_devices);
    all_devices = nullptr;
    return status;
}

// The capture this command line asks for, with the standard input its runs
// read; false when that input cannot be read (the run fails).
bool capture_of(const std::vector<std::string>& words, const command_line& line,
                std::optional<capture_request>& capture)
{
    capture_request request;
    request.dir = the_run.capture_dir;
    request.redact = the_run.redact_flag != 0;
    request.extra = capture_extra(words, line);
    request.jobs = the_run.jobs;
    request.timeout = the_run.timeout;
    request.version = version_text;
    request.run = run_once;
    request.run_for_disks = run_for_disks;
    // Standard input first: one that is too long makes nothing.
    std::string failure;
    request.input = read_capture_input(failure);
    if (!failure.empty()) {
        err_printf("vesk: cannot capture: %s\n", failure.c_str());
        return false;
    }
    capture = std::move(request);
    return true;
}

// The start of every run: the user, the command line and its refusals, the
// host (chosen here unless the caller gave one), a capture's request; the
// status when the run ends there.
std::optional<int> start_run(const std::vector<std::string>& words, bool host_given,
                             std::optional<capture_request>& capture)
{
    const char* prog = words.empty() ? "vesk" : words[0].c_str();
    if (host::effective_uid() != 0) {
        err_printf("%s can only be executed as root.\n", prog);
        return 1;
    }
    command_line line = parse_command_line(words);
    apply_command_line(line, prog);
    if (auto refused = json_flag ? json_refused_option() : std::nullopt) {
        err_printf("%s: --json cannot be combined with -%c\n", prog, *refused);
        return 1;
    }
    if (the_run.redact_flag && the_run.capture_dir.empty()) {
        err_printf("%s: --redact goes only with --capture\n", prog);
        return 1;
    }
    if (auto refused = metrics_path.empty() ? std::nullopt : metrics_refused_option()) {
        err_printf("%s: --metrics cannot be combined with -%c\n", prog, *refused);
        return 1;
    }
    if (!host_given) {
        if (auto failure = host::select_host()) {
            err_printf("%s: %s\n", prog, failure->c_str());
            return 1;
        }
    }
    if (!the_run.capture_dir.empty())
        return capture_of(words, line, capture) ? 0 : 1;
    the_run.metrics_due = !metrics_path.empty();
    host::current().set_time_limit(the_run.timeout);
    return std::nullopt;
}

int run(const std::vector<std::string>& words, bool host_given, std::optional<capture_request>& capture)
{
    if (auto ended = start_run(words, host_given, capture))
        return *ended;
    if (json_flag)
        return json_run();
    early_exits();
    discover();
    one_disk_smart();
    probe_all();
    resolve_run_bays(drawn_chassis());
    print_views();
    free_devices(all_devices);
    all_devices = nullptr;
    return 0;
}

// The record of a run made fresh, its text sent to `output` and its
// standard input read from `input`.
void fresh_record(diverted_output* output, const std::string* input)
{
    begin_run();
    the_run.sink.send_to(output);
    the_run.sink.read_from(input);
}

// The record's text and input are its caller's, which may go once the run
// is over: whatever comes after the run goes to the process's streams.
void release_record()
{
    the_run.sink.send_to(nullptr);
    the_run.sink.read_from(nullptr);
}

// What the host layer tells on the driver's thread goes with the run's
// standard error, after what its standard output has so far.
void host_line(const std::string& line)
{
    out_flush();
    err_text(line + "\n");
}

// The end of every run: the page closed, the metrics written, the output
// completed; the run's status.
int end_run(int status)
{
    web_close();
    if (the_run.metrics_due)
        status = finish_metrics(status);
    // Standard output and the files were written completely, or the run
    // ends with status 1 after one line that says why.
    return the_run.sink.finish(status);
}

// The one option of a command line made for every disk whose runs may share
// what comes before the disk: -t, which asks only the disk, or -e or -E,
// which read it once the host is discovered (with --jobs and --timeout
// besides); 0 when there is none.
char shared_disk_option(const std::vector<std::string>& words)
{
    command_line line = parse_command_line(words);
    if (line.wrong || line.stop != option_stop::none || line.end != words.size())
        return 0;
    char option = 0;
    for (const given_option& g : line.given) {
        if (g.spec->number != nullptr)
            continue;
        if (option != 0 || (g.spec->letter != 'e' && g.spec->letter != 'E' && g.spec->letter != 't') ||
            g.word + g.words != words.size())
            return 0;
        option = g.spec->letter;
    }
    return option;
}

}  // namespace

int run_once(const std::vector<std::string>& arguments, host::Host* host, diverted_output* output,
             const std::string* input)
{
    fresh_record(output, input);
    std::optional<host::run_host> on;
    if (host != nullptr)
        on.emplace(*host);
    std::optional<capture_request> capture;
    int status = 0;
    {
        host::message_receiver said(host_line);
        try {
            status = run(arguments, host != nullptr, capture);
        } catch (const run_stop& s) {
            status = s.status;
        }
        status = end_run(status);
    }
    release_record();
    if (capture)
        status = capture_host(*capture, host::current(), output);
    return status;
}

std::vector<int> run_for_disks(const std::vector<std::string>& arguments, const std::vector<std::string>& disks,
                               host::Host& host, std::vector<diverted_output>& outputs, const std::string* input,
                               const std::function<void(std::size_t)>& done)
{
    outputs.assign(disks.size(), diverted_output{});
    std::vector<int> statuses(disks.size(), 0);
    std::vector<std::string> first = arguments;
    first.push_back(disks.empty() ? std::string() : disks[0]);
    char option = shared_disk_option(first);
    for (std::size_t i = 0; option == 0 && i < disks.size(); ++i) {
        std::vector<std::string> words = arguments;
        words.push_back(disks[i]);
        statuses[i] = run_once(words, &host, &outputs[i], input);
        if (done)
            done(i);
    }
    if (option == 0 || disks.empty())
        return statuses;
    // What every run makes before it reads its disk, once, and what it said.
    diverted_output before;
    fresh_record(&before, input);
    host::run_host on(host);
    host::message_receiver said(host_line);
    std::optional<int> ended;
    try {
        std::optional<capture_request> none;
        ended = start_run(first, true, none);
        if (!ended && option != 't') {
            early_exits();
            discover();
        }
    } catch (const run_stop& s) {
        ended = s.status;
    }
    for (std::size_t i = 0; i < disks.size(); ++i) {
        outputs[i] = before;
        the_run.sink.send_to(&outputs[i]);
        int status = ended.value_or(0);
        if (!ended) {
            what = disks[i];
            try {
                if (option == 't')
                    early_exits();
                one_disk_smart();
            } catch (const run_stop& s) {
                status = s.status;
            }
        }
        statuses[i] = end_run(status);
        if (done)
            done(i);
    }
    free_devices(all_devices);
    all_devices = nullptr;
    release_record();
    return statuses;
}

int vesk_main(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        words.emplace_back(argv[i]);
    return run_once(words, nullptr, nullptr, nullptr);
}
