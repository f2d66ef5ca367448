// The driver: command line, run sequence, per-disk probe, temperature and
// summary.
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
#include "fdisk.h"
#include "generic_functions.h"
#include "inventory.h"
#include "host/host.h"
#include "jbod_layout.h"
#include "jbod_map.h"
#include "fleet_gather.h"
#include "json_report.h"
#include "metrics.h"
#include "nvme_health.h"
#include "options.h"
#include "layout.h"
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

// The output of /sbin/biosdev for the device loop (none without the
// command).
struct probe_state {
    std::optional<biosdev_output> bp;
};
probe_state& probe_part() { return run_part<probe_state>(); }

// What the probe of one node yields: the disk's record (entered into the
// run's unless the disk has none: a node that is not shown at all, or a run
// stopped during it), with what the probe said in order, and the status of
// a stop. A node asked on a worker thread comes back as this and nothing
// else; its turn enters it.
struct probed_disk {
    disk_facts facts;
    bool recorded = false;
    std::optional<int> stop;
};

// The node this thread probes: what it yields, its host path, the requests
// of it that failed so far, and the count of unanswered requests before it
// was opened.
struct probed_node {
    probed_disk disk;
    std::string path;
    std::vector<request_error> errors;
    unsigned long no_answers_before = 0;
};
thread_local probed_node* probed = nullptr;

// The probe's outcome and errors of the node this thread probes, into the
// disk's facts; the facts are the disk's record.
void record_outcome(disk_facts& d)
{
    if (probed == nullptr)
        return;
    d.errors = probed->errors;
    if (host::no_answers() != probed->no_answers_before)
        d.outcome = probe_outcome::no_answer;
    else if (!d.errors.empty())
        d.outcome = probe_outcome::failed;
    probed->disk.recorded = true;
}

std::string probed_path() { return probed ? probed->path : std::string(); }

// The facts of the disk this thread probes.
disk_facts& probed_facts() { return probed->disk.facts; }

// The chassis of the identified server; none on any other platform.
const chassis_t* server_chassis();

// The marks of the inventory rows in what a disk says.
enum row_mark { mark_row_head = 1, mark_row_tail, mark_devid_row };

}  // namespace

// Summary -----------------------------------------------------------------

void statistic_drive(const disk_summary& summary)
{
    out_printf("\nSummary:\n");
    out_printf("\tVendor\t\tModel\t\t\tCount\n");
    out_printf("\t------\t\t-----\t\t\t-----\n");
    int total = 0;
    for (const drive_count& d : summary.drives) {
        out_printf("\t%s\t%s\t%2d\n", shown(d.vendor).c_str(), shown(d.product).c_str(), d.count);
        total += d.count;
    }
    out_printf("\n\t\t\tTotal Storage Devices = %d\n", total);
    out_printf("\n\n");
    if (!aflag)
        return;
    out_printf("\tPartition Type\t\t\t\t\t\tCount\n");
    out_printf("\t--------------\t\t\t\t\t\t-----\n");
    total = 0;
    for (const partition_count& p : summary.partitions) {
        out_printf("\t%-40s\t\t%2d\n", p.type.c_str(), p.count);
        total += p.count;
    }
    out_printf("\n\t\t\tTotal partition type = %d\n", total);
    if (summary.max_temp != 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Current Temperature: Min = %d C (%d F), Max = %d C (%d F)",
                      summary.min_temp, fahrenheit(summary.min_temp), summary.max_temp,
                      fahrenheit(summary.max_temp));
        out_printf("\n\t%s\n", line);
    }
    out_printf("\n");
}

// Probe -------------------------------------------------------------------

namespace {

// The displayed name of a node path.
std::string displayed_name(const std::string& path)
{
    auto from = [&](std::size_t start) { return start < path.size() ? path.substr(start) : std::string(); };
    if (path.find("dsk") != std::string::npos)
        return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (auto p = path.find("ses"); p != std::string::npos)
        return path.substr(p);
    if (auto p = path.find("rmt"); p != std::string::npos)
        return path.substr(p);
    if (auto p = path.find("changer"); p != std::string::npos)
        return from(p + 8);
    if (auto p = path.find("dev"); p != std::string::npos)
        return from(p + 4);
    return path;
}

// An INQUIRY field: cut at its width or at the first zero byte.
std::string inquiry_field(const unsigned char* inq, std::size_t offset, std::size_t width)
{
    std::string s;
    for (std::size_t i = 0; i < width && inq[offset + i] != 0; i++)
        s.push_back(static_cast<char>(inq[offset + i]));
    return s;
}

bool is_virtual(const std::string& product) { return product.find("Virtual") != std::string::npos; }

void fdisk_traced(int fd, const std::string& device, std::string& part_type)
{
    if (fdisk(fd, device, part_type) != 0 && verbose)
        out_printf("can't get fdisk for %s\n", shown(device).c_str());
}

}  // namespace

int get_devid(int fd, std::string& model, std::string& serial, std::string* whole_serial)
{
    std::optional<std::string> encoded;
    if (host::current().devid_get(fd, encoded) != 0) {
        if (verbose)
            out_printf("can't devid_get \n");
        return 1;
    }
    if (!encoded)
        return 0;
    const std::string& id = *encoded;
    std::size_t at = id.find('@');
    std::size_t eq = at == std::string::npos ? std::string::npos : id.find('=', at);
    if (at != std::string::npos && eq != std::string::npos && at + 2 <= eq)
        model = id.substr(at + 2, eq - (at + 2)).substr(0, 16);
    // The serial follows the run of "_" that pads it, after the "=".
    std::size_t start = eq == std::string::npos ? 0 : eq + 1;
    std::size_t pad = id.find('_', start);
    if (pad != std::string::npos)
        start = id.find_first_not_of('_', pad);
    else if (eq == std::string::npos)
        start = std::string::npos;
    if (start != std::string::npos) {
        serial = id.substr(start, 12);
        if (whole_serial)
            *whole_serial = id.substr(start);
    }
    return 0;
}

namespace {

// The inventory rows are the text run's; --json renders the records only.
bool rows_shown() { return display && !json_flag; }

// The queries whose results the bays keep; a virtual disk gets none.
void query_disk(int fd, disk_facts& d)
{
    d.bay_temperature = 0;
    d.temperature.reset();
    if (!d.is_virtual) {
        smart_attr_t page;
        d.smart_read = get_smart_data(fd, page, d.device) == 0;
        // The record keeps a page only when there is one to keep.
        if (d.smart_read || page.bytes() != smart_attr_t{}.bytes())
            d.smart = std::make_shared<const smart_attr_t>(page);
        d.temperature = read_temperature(fd, d.bay_temperature, d.device);
        if (d.vendor && is_nvme_vendor(*d.vendor))
            if (auto health = read_nvme_health(fd))
                d.nvme = std::make_shared<const host::nvme::HealthLog>(*health);
        get_vtoc_phygeom(fd, d.vtoc, d.efi, d.label, d.total_blks);
        fdisk_traced(fd, d.device, d.part_type);
    }
    std::string dev = "/dev/rdsk/" + d.device;
    d.biosdev = is_biosdev(probe_part().bp ? &*probe_part().bp : nullptr, dev);
    if (d.biosdev && verbose)
        out_printf("name = %s, biosdev= %s\n", shown(dev).c_str(), shown(*d.biosdev).c_str());
}

// A node whose disk did not answer: no row, no bay, no count; its record
// keeps its name, path and errors.
void record_not_answering(const std::string& device)
{
    disk_facts& d = probed_facts();
    transcript said = std::move(d.said);
    d = disk_facts{};
    d.said = std::move(said);
    d.device = device;
    d.path = probed_path();
    d.in_inventory = false;
    d.outcome = probe_outcome::failed;
    record_outcome(d);
}

// The identity of a disk from its INQUIRY data.
void inquiry_identity(disk_facts& d, const unsigned char* inq, const std::string& device)
{
    d.device = device;
    d.path = probed_path();
    d.vendor = inquiry_field(inq, 8, 8);
    d.product = inquiry_field(inq, 16, 16);
    d.revision = inquiry_field(inq, 32, 4);
    d.serial = inquiry_field(inq, 36, 12);
    d.is_virtual = is_virtual(d.product);
}

// A disk that answered INQUIRY. Its row is said in two pieces around the
// first temperature reading, so a disk that stops the run there leaves its
// identity on the line.
void probe_identified(int fd, const uscsi_data& inquired, const std::string& device)
{
    disk_facts& d = probed_facts();
    inquiry_identity(d, inquired.inq, device);
    d.unit_serial = inquired.unit_serial;
    if (!d.is_virtual)
        fdisk_traced(fd, device, d.first_part_type);
    d.part_type = d.first_part_type;
    if (rows_shown()) {
        say_mark(mark_row_head);
        std::uint8_t t = 0;
        d.shown_temperature = d.is_virtual ? std::nullopt : read_temperature(fd, t, device);
        say_mark(mark_row_tail);
    }
    query_disk(fd, d);
    d.os_device = host::current().os_device_name(d.path);
    d.wwn = host::current().disk_wwn(d.path);
    record_outcome(d);
}

// An ATA disk that does not answer INQUIRY is shown by its device ID;
// false when it has none.
bool probe_by_devid(int fd, const std::string& device)
{
    disk_facts& d = probed_facts();
    d.device = device;
    d.path = probed_path();
    d.from_devid = true;
    d.vendor.reset();
    d.revision.reset();
    if (get_devid(fd, d.product, d.serial, &d.unit_serial) != 0)
        return false;
    if (rows_shown())
        say_mark(mark_devid_row);
    d.os_device = host::current().os_device_name(d.path);
    d.wwn = host::current().disk_wwn(d.path);
    record_outcome(d);
    return true;
}

// A failed INQUIRY of an open node lands in the disk's errors, whatever the
// disk answered (a disk that takes no SCSI command at all included).
void note_inquiry_failure(int fd, const uscsi_data& asked, int result, int err)
{
    if (fd < 0 || !collecting_request_errors())
        return;
    for (const request_error& e : probed->errors)
        if (e.request == "INQUIRY")
            return;
    host::uscsi_cmd answer = asked.ucmd;
    answer.uscsi_rqbuf = nullptr;
    note_failed_request("INQUIRY", result > 0 || answer.uscsi_status != 0 ? scsi_failure_text(answer, err)
                                                                          : std::string(std::strerror(err)));
}

// The probe of the open node `fd` as the node this thread probes.
void probe_inquired(int fd, uscsi_data scsi_structures, const std::string& device)
{
    int result = inquiry(fd, scsi_structures);
    if (result == 0) {
        probe_identified(fd, scsi_structures, device);
        return;
    }
    int err = errno;
    if (device.find('t') == std::string::npos && probe_by_devid(fd, device))
        return;
    note_inquiry_failure(fd, scsi_structures, result, err);
    record_not_answering(device);
}

// One line on standard error for each kind of read of a disk's contents
// (its boot sector, its labels) that failed, so that a disk whose reads fail
// does not pass for a blank one; a request that got no answer the host has
// told already. A node that does not open or answer INQUIRY is no disk of
// the inventory (an empty bay's).
bool reads_contents(const std::string& request)
{
    return request == "DKIOCGMBOOT" || request.rfind("read sector", 0) == 0 || request == "read_vtoc" ||
           request == "efi_alloc_and_read";
}

void tell_failed_requests(const std::string& path, const std::vector<request_error>& errors)
{
    for (const request_error& e : errors)
        if (e.request == "open" || e.request == "INQUIRY")
            return;
    std::string name = canonical_disk_name(path.substr(path.rfind('/') + 1));
    for (const request_error& e : errors)
        if (reads_contents(e.request) && e.error.rfind("no answer in ", 0) != 0) {
            out_flush();
            err_text("vesk: " + name + ": " + e.request + " failed: " + e.error + "\n");
        }
}

// Probes one node: `ask` opens it and makes the requests. What the node
// says is kept with its facts; a run stop is kept too.
template <typename Ask> probed_disk probe_with(const std::string& path, Ask&& ask)
{
    probed_node node;
    node.path = path;
    node.no_answers_before = host::no_answers();
    probed_node* outer = probed;
    probed = &node;
    {
        keep_said keep(node.disk.facts.said);
        host::message_receiver said([](const std::string& line) {
            out_flush();
            err_text(line + "\n");
        });
        request_errors_collection collect(node.errors);
        try {
            ask();
        } catch (const run_stop& stop) {
            node.disk.stop = stop.status;
        } catch (...) {
            probed = outer;
            throw;
        }
        tell_failed_requests(path, node.errors);
    }
    probed = outer;
    return std::move(node.disk);
}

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
    take_probed(probe_with(std::string(), [&] { probe_inquired(fd, scsi_structures, device); }));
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

// One node of the candidate list: opened, asked, closed.
probed_disk probe_node(const std::string& path)
{
    return probe_with(path, [&] {
        std::optional<host::node_fd> fd;
        disk_request("open", [&] {
            fd.emplace(path);
            return fd->get();
        });
        probe_inquired(fd->get(), uscsi_data{}, displayed_name(path));
    });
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
    probe_part().bp = read_biosdev();
    if (xflag)
        web_table6_start("Device", "Serial", "Vendor", "Model", "Rev", "Temperature");
    std::vector<const std::string*> nodes;
    for (devices_list* n = all_devices; n != nullptr; n = n->next)
        nodes.push_back(&n->device);
    if (the_run.jobs <= 1 || nodes.size() <= 1) {
        for (const std::string* node : nodes)
            take_probed(probe_node(*node));
    } else {
        // What the disks share is made before they are asked side by side.
        if (probe_part().bp)
            probe_part().bp->prepare();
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
    return statuses;
}

int vesk_main(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        words.emplace_back(argv[i]);
    return run_once(words, nullptr, nullptr, nullptr);
}
