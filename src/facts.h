// What the run learns, as records its renderings share: one record per disk
// (the probe gathers it) and one per bay of each chassis (resolved from the
// disks once the probe is done). The inventory row, the page's disk row and
// the JSON disk are renderings of a disk record; the bay maps, the lists,
// the slot reports and the JSON bays of bay records.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk_label.h"
#include "host/host.h"
#include "host/nvme_data.h"
#include "output.h"
#include "request_errors.h"
#include "smart_page.h"

// A bay of a drawn chassis that holds the disk.
struct disk_bay {
    const char* chassis = nullptr;  // the chassis's name, "Kestrel"
    int slot = 0;
};

// How a disk answered the probe: it answered; a request failed (its
// errors say which and how); a request got no answer within the time limit.
enum class probe_outcome { answered, failed, no_answer };

// What the probe learned of a disk that answered: its identity, label,
// temperature and SMART data. Every field starts empty.
struct disk_details {
    std::string os_device;               // the host system's own name of the disk (/dev/sdc); empty for none
    std::string wwn;                     // the logical unit's world-wide name as the host keeps it; empty for none
    // Identity: INQUIRY fields as delivered (trailing blanks kept), or the
    // device ID's model and serial number.
    std::optional<std::string> vendor;   // none for a disk known by its device ID
    std::string product;
    std::optional<std::string> revision;
    std::string serial;                  // at most 12 characters, as the row shows it
    std::string unit_serial;             // the whole unit serial number (INQUIRY), or empty
    bool from_devid = false;             // identity from the device ID, not INQUIRY
    bool is_virtual = false;             // the product names a virtual disk: no queries
    // Temperature: the reading of the disk's queries (degrees C; none when
    // the disk gave none or is virtual), the reading its inventory row
    // showed (taken when the row was written, before the queries), and the
    // byte its bays keep (0 when not read and on the Wren, where the
    // adapter has it).
    std::optional<int> temperature;
    std::optional<int> shown_temperature;
    std::uint8_t bay_temperature = 0;
    // Partition types: the fdisk text, type names each followed by a blank.
    std::string part_type;
    // The partition types of the first fdisk read, before the queries: what
    // the inventory row and the summary show.
    std::string first_part_type;
    // Label and size.
    int label = LABEL_NONE;              // LABEL_NONE, LABEL_VTOC or LABEL_EFI
    host::vtoc vtoc{};
    efi_label_t efi;
    std::uint64_t total_blks = 0;        // 0 when the geometry was not read
    // The SMART page: read, and what was read (none when nothing was, so
    // zeros; shared, since the bays show the same page).
    bool smart_read = false;
    std::shared_ptr<const smart_attr_t> smart;
    // The SMART / Health log of an NVMe namespace's controller; none for
    // any other disk and when it could not be read (held apart: most disks
    // have none).
    std::shared_ptr<const host::nvme::HealthLog> nvme;
    // The BIOS identifier of the disk, when the BIOS lists it.
    std::optional<std::string> biosdev;
};

// The details of a disk, held apart from its record and made on first
// write: a large tree may have many disks that never answer, and those keep
// their name, path and errors only. Copies are deep; a record without
// details reads as one whose details are all empty.
class disk_details_box {
public:
    disk_details_box() = default;
    disk_details_box(const disk_details_box& other)
        : held_(other.held_ ? std::make_unique<disk_details>(*other.held_) : nullptr)
    {
    }
    disk_details_box(disk_details_box&&) noexcept = default;
    disk_details_box& operator=(const disk_details_box& other)
    {
        if (this != &other)
            held_ = other.held_ ? std::make_unique<disk_details>(*other.held_) : nullptr;
        return *this;
    }
    disk_details_box& operator=(disk_details_box&&) noexcept = default;
    ~disk_details_box() = default;

    const disk_details& get() const
    {
        static const disk_details none;
        return held_ ? *held_ : none;
    }
    disk_details& get()
    {
        if (!held_)
            held_ = std::make_unique<disk_details>();
        return *held_;
    }

private:
    std::unique_ptr<disk_details> held_;
};

// What the probe learned of one disk: of every disk that got an inventory
// row, and of every node whose disk did not answer (INQUIRY failed or ran
// out of time), which has its name, path and errors only.
struct disk_facts {
    // Where it came from.
    std::string device;                  // the displayed name, c1t0d0p0
    std::string path;                    // the host path of its node
    // Identity, label, temperature and SMART data (empty for a disk that
    // did not answer).
    disk_details_box more;
    const disk_details& details() const { return more.get(); }
    disk_details& details() { return more.get(); }
    // The first bay of the drawn chassis (in chassis and slot order) that
    // holds the disk: one it is present in, or for a node whose disk did not
    // answer the one wired to it; resolved once every disk is entered.
    std::optional<disk_bay> bay;
    // The probe's outcome: the disk got an inventory row; how it answered,
    // and each request that failed, in the order they were made.
    bool in_inventory = true;
    probe_outcome outcome = probe_outcome::answered;
    std::vector<request_error> errors;
    // What the probe of the disk said, in order: its trace (-z), the host's
    // lines about it, and the marks where its inventory row goes.
    transcript said;
};

// The summary of the disks: each vendor and product, and each partition
// type text, with its count, in order of first sight among the disks that
// answered INQUIRY; the lowest and highest temperature read (the lowest
// starts at 100; no reading when the highest is 0).
struct drive_count {
    std::string vendor;
    std::string product;
    int count = 0;
};
struct partition_count {
    std::string type;
    int count = 0;
};
struct disk_summary {
    std::vector<drive_count> drives;
    std::vector<partition_count> partitions;
    std::uint8_t min_temp = 100;
    std::uint8_t max_temp = 0;
};
// The disks of a run in list order (a deque: a record never moves once
// entered, and the list grows without copies).
using disk_records = std::deque<disk_facts>;
disk_summary summarize(const disk_records& disks);

// What a bay holds: a disk that answered, nothing, or a disk whose node
// exists but that failed INQUIRY or did not answer in time.
enum class bay_state { present, empty, not_answering };
// Every state, in that order.
inline constexpr bay_state bay_states[] = {bay_state::present, bay_state::empty, bay_state::not_answering};

// Where a bay's temperature and SMART page come from: its disk's probe, or
// (on the Wren) the adapter the disk is behind.
enum class bay_source { probe, adapter };

// One bay of a chassis as the run resolved it once the probe was done. The
// disk the slot reports show is the disk entered last into the first
// present bay of the chassis's table named like this one (two bays may
// carry one name).
struct bay_facts {
    int slot = 0;                      // slot number
    std::string slot_text;             // as the chassis shows it
    std::string name;                  // host disk name; empty for a missing slot
    std::optional<std::string> title;  // the model of the disk entered last, none for an empty bay
    std::string biosdev;               // BIOS identifier, empty when none
    bool present = false;
    bool warned = false;
    bool boot = false;
    bay_state state = bay_state::empty;
    const disk_facts* disk = nullptr;  // the slot reports' disk; none when not present
    bay_source source = bay_source::probe;
    std::uint8_t temperature = 255;    // degrees C as the disk or adapter keeps it; 255 none
    std::shared_ptr<const smart_attr_t> smart;  // the SMART page the reports show; none: zeros
};

// A chassis as the run resolved it: its description (the chassis module's)
// and its bays in slot order, slots 0 to 47.
struct chassis_t;
struct chassis_facts {
    const chassis_t* chassis = nullptr;
    std::vector<bay_facts> bays;
};

// " %d C (%d F)" of a reading, or " None" without one.
std::string temperature_text(std::optional<int> celsius);
// Degrees Fahrenheit of degrees C, as the texts show them.
int fahrenheit(int celsius);
