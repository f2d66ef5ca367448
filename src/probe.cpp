// The probe of one node: opened, asked who it is, how hot, how labelled and
// how healthy, closed; its facts and what it said, and nothing else.
#include "probe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biosdev.h"
#include "disk_name.h"
#include "fdisk.h"
#include "fleet_facts.h"
#include "host/host.h"
#include "nvme_health.h"
#include "request_errors.h"
#include "run.h"
#include "safe_text.h"
#include "smart.h"
#include "temperature.h"
#include "uscsi_generic.h"
#include "uscsi_spc.h"
#include "vtoc.h"

namespace {

// The output of /sbin/biosdev for the device loop (none without the
// command).
struct probe_state {
    std::optional<biosdev_output> bp;
};
probe_state& probe_part() { return run_part<probe_state>(); }

// The node being probed, handed to each step of its probe: what it yields
// (its facts are the disk's record), its host path, the requests of it that
// failed so far, and the count of unanswered requests before it was opened.
struct probed_node {
    probed_disk disk;
    std::string path;
    std::vector<request_error> errors;
    unsigned long no_answers_before = 0;
};

// The probe's outcome and errors of the node, into the disk's record.
void record_outcome(probed_node& node)
{
    disk_facts& d = node.disk.facts;
    d.errors = node.errors;
    if (host::no_answers() != node.no_answers_before)
        d.outcome = probe_outcome::no_answer;
    else if (!d.errors.empty())
        d.outcome = probe_outcome::failed;
    node.disk.recorded = true;
}

}  // namespace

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

// The queries whose results the bays keep; a virtual disk gets none.
void query_disk(int fd, disk_facts& d)
{
    d.details().bay_temperature = 0;
    d.details().temperature.reset();
    if (!d.details().is_virtual) {
        smart_attr_t page;
        d.details().smart_read = get_smart_data(fd, page, d.device) == 0;
        // The record keeps a page only when there is one to keep.
        if (d.details().smart_read || page.bytes() != smart_attr_t{}.bytes())
            d.details().smart = std::make_shared<const smart_attr_t>(page);
        d.details().temperature = read_temperature(fd, d.details().bay_temperature, d.device);
        if (d.details().vendor && is_nvme_vendor(*d.details().vendor))
            if (auto health = read_nvme_health(fd))
                d.details().nvme = std::make_shared<const host::nvme::HealthLog>(*health);
        get_vtoc_phygeom(fd, d.details().vtoc, d.details().efi, d.details().label, d.details().total_blks);
        fdisk_traced(fd, d.device, d.details().part_type);
    }
    std::string dev = "/dev/rdsk/" + d.device;
    d.details().biosdev = is_biosdev(probe_part().bp ? &*probe_part().bp : nullptr, dev);
    if (d.details().biosdev && verbose)
        out_printf("name = %s, biosdev= %s\n", shown(dev).c_str(), shown(*d.details().biosdev).c_str());
}

// A node whose disk did not answer: no row, no bay, no count; its record
// keeps its name, path and errors.
void record_not_answering(probed_node& node, const std::string& device)
{
    disk_facts& d = node.disk.facts;
    transcript said = std::move(d.said);
    d = disk_facts{};
    d.said = std::move(said);
    d.device = device;
    d.path = node.path;
    d.in_inventory = false;
    d.outcome = probe_outcome::failed;
    record_outcome(node);
}

// The identity of a disk from its INQUIRY data.
void inquiry_identity(disk_facts& d, const unsigned char* inq, const std::string& device, const std::string& path)
{
    d.device = device;
    d.path = path;
    d.details().vendor = inquiry_field(inq, 8, 8);
    d.details().product = inquiry_field(inq, 16, 16);
    d.details().revision = inquiry_field(inq, 32, 4);
    d.details().serial = inquiry_field(inq, 36, 12);
    d.details().is_virtual = is_virtual(d.details().product);
}

// A disk that answered INQUIRY. Its row is said in two pieces around the
// first temperature reading, so a disk that stops the run there leaves its
// identity on the line.
void probe_identified(probed_node& node, int fd, const uscsi_data& inquired, const std::string& device)
{
    disk_facts& d = node.disk.facts;
    inquiry_identity(d, inquired.inq, device, node.path);
    d.details().unit_serial = inquired.unit_serial;
    if (!d.details().is_virtual)
        fdisk_traced(fd, device, d.details().first_part_type);
    d.details().part_type = d.details().first_part_type;
    if (rows_shown()) {
        say_mark(mark_row_head);
        std::uint8_t t = 0;
        d.details().shown_temperature = d.details().is_virtual ? std::nullopt : read_temperature(fd, t, device);
        say_mark(mark_row_tail);
    }
    query_disk(fd, d);
    d.details().os_device = host::current().os_device_name(d.path);
    d.details().wwn = host::current().disk_wwn(d.path);
    record_outcome(node);
}

// An ATA disk that does not answer INQUIRY is shown by its device ID;
// false when it has none.
bool probe_by_devid(probed_node& node, int fd, const std::string& device)
{
    disk_facts& d = node.disk.facts;
    d.device = device;
    d.path = node.path;
    d.details().from_devid = true;
    d.details().vendor.reset();
    d.details().revision.reset();
    if (get_devid(fd, d.details().product, d.details().serial, &d.details().unit_serial) != 0)
        return false;
    if (rows_shown())
        say_mark(mark_devid_row);
    d.details().os_device = host::current().os_device_name(d.path);
    d.details().wwn = host::current().disk_wwn(d.path);
    record_outcome(node);
    return true;
}

// A failed INQUIRY of an open node lands in the disk's errors, whatever the
// disk answered (a disk that takes no SCSI command at all included).
void note_inquiry_failure(const probed_node& node, int fd, const uscsi_data& asked, int result, int err)
{
    if (fd < 0 || !collecting_request_errors())
        return;
    for (const request_error& e : node.errors)
        if (e.request == "INQUIRY")
            return;
    host::uscsi_cmd answer = asked.ucmd;
    answer.uscsi_rqbuf = nullptr;
    note_failed_request("INQUIRY", result > 0 || answer.uscsi_status != 0 ? scsi_failure_text(answer, err)
                                                                          : std::string(std::strerror(err)));
}

// The probe of `node`, open as `fd`.
void probe_inquired(probed_node& node, int fd, uscsi_data scsi_structures, const std::string& device)
{
    int result = inquiry(fd, scsi_structures);
    if (result == 0) {
        probe_identified(node, fd, scsi_structures, device);
        return;
    }
    int err = errno;
    if (device.find('t') == std::string::npos && probe_by_devid(node, fd, device))
        return;
    note_inquiry_failure(node, fd, scsi_structures, result, err);
    record_not_answering(node, device);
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

// Probes one node: `ask(node)` opens it and makes the requests. What the
// node says is kept with its facts; a run stop is kept too.
template <typename Ask> probed_disk probe_with(const std::string& path, Ask&& ask)
{
    probed_node node;
    node.path = path;
    node.no_answers_before = host::no_answers();
    {
        keep_said keep(node.disk.facts.said);
        host::message_receiver said([](const std::string& line) {
            out_flush();
            err_text(line + "\n");
        });
        request_errors_collection collect(node.errors);
        try {
            ask(node);
        } catch (const run_stop& stop) {
            node.disk.stop = stop.status;
        }
        tell_failed_requests(path, node.errors);
    }
    return std::move(node.disk);
}

}  // namespace

bool rows_shown() { return display && !json_flag; }

void probe_begin(bool side_by_side)
{
    probe_part().bp = read_biosdev();
    // What the disks share is made before they are asked side by side.
    if (side_by_side && probe_part().bp)
        probe_part().bp->prepare();
}

// One node of the candidate list: opened, asked, closed.
probed_disk probe_node(const std::string& path)
{
    return probe_with(path, [&](probed_node& node) {
        std::optional<host::node_fd> fd;
        disk_request("open", [&] {
            fd.emplace(path);
            return fd->get();
        });
        probe_inquired(node, fd->get(), uscsi_data{}, displayed_name(path));
    });
}

probed_disk probe_open_node(int fd, const uscsi_data& scsi_structures, const std::string& device)
{
    return probe_with(std::string(),
                      [&](probed_node& node) { probe_inquired(node, fd, scsi_structures, device); });
}
