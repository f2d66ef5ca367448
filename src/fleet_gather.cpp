// The facts of a run, gathered from its state once the probe is done.
#include "fleet_gather.h"

#include <map>
#include <memory>
#include <utility>

#include "bays.h"
#include "chassis.h"
#include "host/host.h"
#include "host/lines.h"
#include "jbod_layout.h"
#include "jbod_map.h"
#include "json_report.h"
#include "layout.h"
#include "lsi.h"
#include "lsi/discovery.h"
#include "map.h"
#include "parser.h"
#include "slot_table.h"
#include "smart.h"
#include "run.h"
#include "vtoc.h"
#include "wren_map.h"

namespace {

// An absent string and one that unpads to nothing both come back as none, so the views never have
// to tell an empty vendor, product or serial from a missing one.
std::optional<std::string> unpadded_or_none(const std::optional<std::string>& s)
{
    if (!s)
        return std::nullopt;
    std::string text = unpadded(*s);
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// An empty name and the unnamed_bay placeholder both count as no name.
bool named(const std::string& name) { return !name.empty() && name != unnamed_bay; }

// The result is 0 both for a disk without messages and when no log was read, so callers test dflag
// and log_error first to keep the two apart.
int warning_count(const std::string& cxty)
{
    const warn_msg_t* m = msgs.find(cxty);
    return m ? m->count : 0;
}

// Entries with id 0 are dropped, so an index into the result is not an index into the page.
std::vector<fleet_smart_attribute> attributes(const smart_attr_t& page)
{
    std::vector<fleet_smart_attribute> list;
    for (const smart_attr_entry_t& e : page.entry)
        if (e.id != 0)
            list.push_back({e.id, id_to_name(e.id), e.current, e.worst,
                            static_cast<std::uint64_t>(raw_to_long_long(e.raw))});
    return list;
}

// Builds the full facts of one disk afresh on each call; the run's record_disk calls it whenever a
// view asks for a disk.
fleet_disk disk_of(const disk_facts& f)
{
    const disk_details& info = f.details();
    fleet_disk d;
    d.device = valid_utf8(f.device);
    d.name = valid_utf8(canonical_disk_name(f.device));
    d.path = valid_utf8(f.path);
    if (!info.os_device.empty())
        d.os_device = valid_utf8(info.os_device);
    if (!info.wwn.empty())
        d.wwn = info.wwn;
    d.vendor = unpadded_or_none(info.vendor);
    d.product = unpadded_or_none(info.product);
    d.revision = unpadded_or_none(info.revision);
    // The choice is made on the raw unit_serial, before unpadding: one that unpads to nothing
    // gives no serial and does not fall back to info.serial. serial_of chooses the same way, and
    // the two must agree for a disk and its bay to show one serial.
    d.serial = unpadded_or_none(info.unit_serial.empty() ? info.serial : info.unit_serial);
    d.identity_from_devid = info.from_devid;
    // Blocks count as 512 bytes here, so 2048 blocks give 1048576. A count of 0 leaves the size
    // absent instead of reporting an empty disk.
    if (info.total_blks > 0)
        d.size_bytes = info.total_blks * 512;
    d.temperature_c = info.temperature;
    // A page marked as read but not held is replaced by a default one, so the list is still
    // present; none is kept for a page that was not read.
    if (info.smart_read)
        d.smart = attributes(info.smart ? *info.smart : smart_attr_t{});
    if (info.nvme)
        d.nvme = fleet_nvme{info.nvme->critical_warning, info.nvme->available_spare, info.nvme->available_spare_threshold,
                            info.nvme->percentage_used, info.nvme->media_errors, info.nvme->power_on_hours,
                            info.nvme->unsafe_shutdowns};
    // Splits the text at blanks. "DOS-BIG EFI " gives "DOS-BIG" from 0 to 7, then "EFI" from 8 to
    // 11, and the search from 11 finds nothing more. A last name without a trailing blank sets
    // `at` to npos, which also ends the loop.
    for (std::size_t at = 0; (at = info.part_type.find_first_not_of(' ', at)) != std::string::npos;) {
        std::size_t end = info.part_type.find(' ', at);
        d.fdisk_types.push_back(valid_utf8(info.part_type.substr(at, end == std::string::npos ? end : end - at)));
        at = end;
    }
    if (info.label == LABEL_VTOC)
        d.label = "vtoc";
    else if (info.label == LABEL_EFI)
        d.label = "efi";
    // Chassis and slot are set together or not at all; disk_json builds its bay object only from
    // the pair.
    if (f.bay) {
        d.chassis = f.bay->chassis;
        d.slot = f.bay->slot;
    }
    // Here 0 means the log was read and held nothing for this disk. The key is cut at the first
    // "d", c1t0d0p0 giving c1t0, so all LUNs of a target share one count although
    // canonical_disk_name keeps them apart.
    if (dflag && !log_error)
        d.warnings = warning_count(host_disk_name(f.device));
    for (const request_error& e : f.errors)
        d.errors.emplace_back(valid_utf8(e.request), valid_utf8(e.error));
    return d;
}

// The adapters of the scan with their targets; none when no adapter was found.
std::optional<std::vector<fleet_adapter>> adapters()
{
    using namespace mpt;
    // No adapter gives none rather than an empty list, which the JSON can then tell apart.
    if (!lsi_here || ports().total_lsi_hba <= 0)
        return std::nullopt;
    std::vector<fleet_adapter> list;
    // The count is capped at MAX_HBAS because it indexes lsi_hba; the index also becomes the
    // adapter's number.
    for (int i = 0; i < ports().total_lsi_hba && i < MAX_HBAS; i++) {
        const lsi_mpt_t& a = ports().lsi_hba[static_cast<std::size_t>(i)];
        fleet_adapter adapter{i, valid_utf8(a.portName), unpadded(a.chipNameRev), {}};
        // A negative target marks an entry to skip, while target 0 is a real one. An entry without
        // an sdname is still listed, only without a disk.
        for (const lsi_disk_t& d : a.lsi_disk_map)
            if (d.target >= 0)
                adapter.targets.push_back({d.target, d.bus, d.lun, unpadded(d.deviceType),
                                           d.sdname.empty() ? std::nullopt
                                                            : std::optional(valid_utf8(canonical_disk_name(d.sdname)))});
        list.push_back(std::move(adapter));
    }
    return list;
}

// The host's machine ID: the first line of /etc/machine-id when it is an ID
// (hex digits, at most 64); none otherwise.
std::optional<std::string> machine_id(host::Host& h)
{
    std::unique_ptr<std::istream> in = h.open_input("/etc/machine-id");
    std::string line;
    bool cut = false;
    // A line that was cut is refused, not shortened, so part of an ID is never taken for a whole
    // one.
    if (!in || !host::read_line(*in, line, 64, &cut) || cut)
        return std::nullopt;
    // Trailing blanks and carriage returns go first because the digit check below would refuse
    // them; leading ones are left and make the line invalid. Hyphens pass the check, so an ID in
    // UUID form is accepted.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    if (line.empty() || line.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
        return std::nullopt;
    return line;
}

// The whole serial of a disk, if it has one.
std::optional<std::string> serial_of(const disk_facts& d)
{
    return unpadded_or_none(d.details().unit_serial.empty() ? d.details().serial : d.details().unit_serial);
}

// The first disk of the list that each drawn bay holds (its first bay),
// by chassis and slot.
std::map<std::pair<std::string, int>, const disk_facts*> first_disks(const disk_records& record)
{
    // emplace leaves an existing key alone, which is what keeps the first disk of a bay. The map
    // holds pointers into the record, so it must not outlive it.
    std::map<std::pair<std::string, int>, const disk_facts*> first;
    for (const disk_facts& d : record)
        if (d.bay)
            first.emplace(std::make_pair(std::string(d.bay->chassis), d.bay->slot), &d);
    return first;
}

}  // namespace

// Call this after gather_fleet_facts, which sets run.platform; without an identified platform
// nothing is read and the line stays none.
void gather_platform_line(fleet_run& run)
{
    if (!run.platform)
        return;
    run.platform_line = platform_name();
    if (run.platform_line && !run.platform_line->empty() && run.platform_line->back() == '\n')
        run.platform_line->pop_back();
}

fleet_run gather_fleet_facts(const std::string& version, bool success, const std::vector<const chassis_t*>& drawn)
{
    fleet_run run;
    run.version = version;
    run.success = success;
    host::Host& h = host::current();
    run.time = h.now();
    run.status = success ? 0 : 1;
    if (auto name = h.hostname()) {
        run.host = valid_utf8(*name);
        if (auto entry = h.host_by_name(*name); entry && !entry->address.empty())
            run.address = entry->address;
    }
    // The sign test has to come before the lookup, as a negative this_platform is no index into
    // x86_vesk.
    if (this_platform >= 0 && x86_vesk[this_platform].platform != nullptr)
        run.platform = x86_vesk[this_platform].platform;
    bios_identity_t bios = host_bios_identity();
    run.product = unpadded_or_none(bios.product);
    run.chassis_serial = unpadded_or_none(bios.serial);
    run.system_uuid = unpadded_or_none(bios.uuid);
    run.machine_id = machine_id(h);
    run.log_asked = dflag != 0;
    if (run.log_asked && log_error)
        run.log_error = valid_utf8(*log_error);
    // Each disk's bay was resolved with the bays; the disk itself is read
    // from the record when a view asks for it.
    const disk_records& record = reported_disks();
    // run.disks stays empty here, so each_fleet_disk reaches the disks through record_disk alone.
    // The lambda holds a reference to the record, which must stay in place for as long as the
    // run's disks are read.
    run.record_disks = record.size();
    run.record_disk = [&record](std::size_t i) { return disk_of(record[i]); };
    auto first = first_disks(record);
    for (const chassis_t* c : drawn)
        for (const bay_facts& b : chassis_record(*c).bays) {
            fleet_bay bay;
            bay.chassis = c->name;
            bay.slot = b.slot;
            if (named(b.name))
                bay.name = valid_utf8(b.name);
            bay.present = b.present;
            bay.state = b.state;
            bay.boot = b.boot;
            bay.warned = b.warned;
            // With the log read, a bay without a name counts 0 warnings; without it the count is
            // absent.
            if (dflag && !log_error)
                bay.warnings = named(b.name) ? warning_count(b.name) : 0;
            // The key must be built as in first_disks, from chassis name and slot. A present bay
            // with no disk in the record keeps no serial.
            if (b.present)
                if (auto held = first.find({c->name, b.slot}); held != first.end())
                    bay.serial = serial_of(*held->second);
            run.bays.push_back(bay);
        }
    run.adapters = adapters();
    return run;
}
