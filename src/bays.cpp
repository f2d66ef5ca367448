// The bays of each chassis, resolved from the run's record.
#include "bays.h"

#include <memory>

#include "jbod_map.h"
#include "lsi.h"
#include "map.h"
#include "run.h"
#include "smart_report.h"
#include "wren_map.h"

namespace {

// What one record of the slot table holds once the disks are entered: the
// disk entered last, the BIOS identifier a disk entered there had last, and
// whether a node whose disk did not answer is named after it.
struct position_t {
    const disk_facts* last = nullptr;
    std::optional<std::string> biosdev;
    bool silent = false;
};

bool named(const std::string& name) { return !name.empty() && name != unnamed_bay; }

// The record of the table that holds slot number `slot` under `rule`, with
// the title and BIOS identifier the lookup keeps: a later record of the
// same number replaces the name and keeps what it lacks itself.
struct slot_lookup {
    int position = -1;
    std::string name;
    std::string slot_text;
    std::optional<std::string> title;
    std::optional<std::string> biosdev;
};

slot_lookup look_up(const map_t* table, const std::vector<position_t>& held, int slot, label_rule rule)
{
    slot_lookup found;
    std::string text = std::to_string(slot);
    for (std::size_t p = 0; table[p].phy_map; p++) {
        if (*table[p].phy_map != text)
            continue;
        found.position = static_cast<int>(p);
        found.name = table[p].nimbrax_map;
        found.slot_text = *table[p].phy_map;
        if (p < held.size() && held[p].biosdev)
            found.biosdev = held[p].biosdev;
        if (p < held.size() && held[p].last)
            found.title = held[p].last->details().product;
        if (rule == label_rule::first_record)
            break;
    }
    return found;
}

// The disk of the first record named `name` that holds one; none when no
// record of that name does.
const disk_facts* first_present(const map_t* table, const std::vector<position_t>& held, const std::string& name)
{
    for (std::size_t p = 0; p < held.size(); p++)
        if (held[p].last && table[p].nimbrax_map == name)
            return held[p].last;
    return nullptr;
}

// The records of `table` with what the disks of `from` left in them.
std::vector<position_t> enter_disks(const bay_sources& from)
{
    std::vector<position_t> held;
    for (std::size_t p = 0; from.table[p].phy_map; p++)
        held.emplace_back();
    for (const disk_facts* d : from.entered)
        for (std::size_t p = 0; p < held.size(); p++)
            if (names_disk(d->device, from.table[p].nimbrax_map)) {
                held[p].last = d;
                if (d->details().biosdev)
                    held[p].biosdev = d->details().biosdev;
            }
    for (const disk_facts* d : from.silent)
        for (std::size_t p = 0; p < held.size(); p++)
            if (names_disk(d->device, from.table[p].nimbrax_map))
                held[p].silent = true;
    return held;
}

// A present bay's temperature and SMART page: the adapter's on the Wren,
// otherwise what the probe of its disk kept.
void readings(bay_facts& bay, const bay_sources& from)
{
    if (from.adapter) {
        std::optional<smart_attr_t> page = from.adapter(bay.name);
        bay.source = bay_source::adapter;
        bay.temperature = page ? smart_current_temperature(*page) : 255;
        if (page)
            bay.smart = std::make_shared<const smart_attr_t>(*page);
        return;
    }
    bay.temperature = bay.disk->details().bay_temperature;
    bay.smart = bay.disk->details().smart;
}

}  // namespace

bool names_disk(const std::string& device, const std::string& bay_name)
{
    if (!named(bay_name))
        return false;
    for (std::size_t at = device.find(bay_name); at != std::string::npos; at = device.find(bay_name, at + 1))
        if (at + bay_name.size() < device.size() && device[at + bay_name.size()] == 'd')
            return true;
    return false;
}

std::string slot_name(const map_t* table, int slot, label_rule rule) { return look_up(table, {}, slot, rule).name; }

chassis_facts resolve_chassis(const chassis_t& c, const bay_sources& from)
{
    chassis_facts record;
    record.chassis = &c;
    std::vector<position_t> held = enter_disks(from);
    for (int slot = 0; slot < map_bays; slot++) {
        slot_lookup found = look_up(from.table, held, slot, c.label);
        bay_facts bay;
        bay.slot = slot;
        bay.slot_text = c.number == number_rule::slot_number ? std::to_string(slot) : found.slot_text;
        bay.name = found.name;
        bay.title = found.title;
        bay.biosdev = found.biosdev.value_or("");
        bay.disk = first_present(from.table, held, bay.name);
        bay.present = bay.disk != nullptr;
        bay.warned = bay.present && from.warnings && from.warnings->find(bay.name) != nullptr;
        bay.boot = c.boot == boot_rule::first_two_slots ? slot == 0 || slot == 1 : !bay.biosdev.empty();
        if (bay.present)
            bay.state = bay_state::present;
        else if (found.position >= 0 && held[static_cast<std::size_t>(found.position)].silent)
            bay.state = bay_state::not_answering;
        if (bay.present)
            readings(bay, from);
        record.bays.push_back(std::move(bay));
    }
    return record;
}

namespace {

const chassis_t* const known_chassis[] = {&kestrel_chassis, &wren_chassis, &jbod_chassis};

// The Wren's adapter pages, by bay name.
std::optional<smart_attr_t> adapter_smart(const std::string& name)
{
    smart_attr_t page;
    if (lsi_smart_data(name, page) != 0)
        return std::nullopt;
    return page;
}

// The first bay of the drawn chassis that holds the disk: one it is
// present in, or for a node whose disk did not answer the one wired to it.
std::optional<disk_bay> bay_of(const disk_facts& d, const std::vector<const chassis_t*>& drawn)
{
    for (const chassis_t* c : drawn)
        for (const bay_facts& b : chassis_record(*c).bays)
            if ((b.present || !d.in_inventory) && names_disk(d.device, b.name))
                return disk_bay{c->name, b.slot};
    return std::nullopt;
}

}  // namespace

void resolve_run_bays(const std::vector<const chassis_t*>& drawn)
{
    // The disks enter the server's table (the Kestrel's on a platform that
    // is neither server) and the JBOD enclosure's.
    const map_t* server = platform_map ? platform_map : kestrel_map;
    const map_t* enclosure = jbod_here ? pci_hba_list[0].jbod_map : nullptr;
    std::vector<const disk_facts*> entered, silent;
    for (const disk_facts& d : the_run.disks) {
        if (d.in_inventory && !d.details().from_devid)
            entered.push_back(&d);
        if (!d.in_inventory)
            silent.push_back(&d);
    }
    the_run.chassis.clear();
    for (const chassis_t* c : known_chassis) {
        bay_sources from;
        from.table = c->table;
        if (c->table == server || c->table == enclosure)
            from.entered = entered;
        from.silent = silent;
        from.warnings = &msgs;
        if (wren_here)
            from.adapter = adapter_smart;
        the_run.chassis.push_back(resolve_chassis(*c, from));
    }
    for (disk_facts& d : the_run.disks)
        d.bay = bay_of(d, drawn);
}

const chassis_facts& chassis_record(const chassis_t& c)
{
    for (const chassis_facts& record : the_run.chassis)
        if (record.chassis == &c)
            return record;
    // Not resolved yet: its names alone, every bay empty.
    bay_sources names;
    names.table = c.table;
    return the_run.chassis.emplace_back(resolve_chassis(c, names));
}
