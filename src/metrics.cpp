// The metrics exposition of a run.
#include "metrics.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/lines.h"
#include "json_report.h"
#include "run.h"

namespace {

using labels_t = std::vector<std::pair<const char*, std::string>>;
// Where the exposition goes, piece by piece.
using writer = std::function<void(std::string_view)>;

// One metric family: its HELP and TYPE lines, then its samples, each label
// set once (a second sample with the same labels would make the whole file
// unreadable to the collector; the first one stays).
class family {
public:
    family(const char* name, const char* help) : name_(name), help_(help), seen_(16, seen_hash{&samples_}, seen_equal{&samples_}) {}
    family(const family&) = delete;
    family& operator=(const family&) = delete;

    void add(const labels_t& labels, const std::string& value)
    {
        // The sample goes at the end of the samples; it stays only when its
        // name and labels are new. What was seen is kept as places in the
        // samples, not as copies of them.
        std::size_t start = samples_.size();
        samples_ += name_;
        if (!labels.empty()) {
            samples_ += '{';
            for (std::size_t i = 0; i < labels.size(); i++) {
                if (i > 0)
                    samples_ += ',';
                samples_ += labels[i].first;
                samples_ += "=\"";
                samples_ += metrics_label_value(labels[i].second);
                samples_ += '"';
            }
            samples_ += '}';
        }
        if (!seen_.insert({start, samples_.size() - start}).second) {
            samples_.resize(start);
            return;
        }
        samples_ += ' ';
        samples_ += value;
        samples_ += '\n';
    }
    template <typename N>
    void add(const labels_t& labels, N value)
    {
        add(labels, std::to_string(value));
    }

    // Nothing for a family without samples.
    void write(const writer& out) const
    {
        if (samples_.empty())
            return;
        out("# HELP " + name_ + " " + help_ + "\n");
        out("# TYPE " + name_ + " gauge\n");
        out(samples_);
    }

private:
    // A name and label set seen: where it stands in the samples.
    using place = std::pair<std::size_t, std::size_t>;
    struct seen_hash {
        const std::string* text;
        std::size_t operator()(const place& p) const
        {
            return std::hash<std::string_view>()(std::string_view(*text).substr(p.first, p.second));
        }
    };
    struct seen_equal {
        const std::string* text;
        bool operator()(const place& a, const place& b) const
        {
            std::string_view t(*text);
            return t.substr(a.first, a.second) == t.substr(b.first, b.second);
        }
    };

    std::string name_, help_;
    std::string samples_;
    std::unordered_set<place, seen_hash, seen_equal> seen_;
};

std::string text_or_empty(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// The slot label of a disk: its bay's slot number; for a disk in no drawn
// bay (no chassis) its own name, so that no two disks share a chassis and
// slot and a join on them matches each bay with its one disk.
std::string disk_slot(const fleet_disk& d)
{
    if (!d.chassis)
        return d.name;
    return d.slot ? std::to_string(*d.slot) : std::string();
}

// The kernel's name of a disk as the node exporter's device label has it:
// without /dev/.
std::string os_device_label(const std::optional<std::string>& os_device)
{
    if (!os_device)
        return {};
    return os_device->rfind("/dev/", 0) == 0 ? os_device->substr(5) : *os_device;
}

// The families every run writes afresh; a failed run keeps every other one
// of the file as the last good run wrote it.
bool own_family(std::string_view name)
{
    return name == "vesk_run_success" || name == "vesk_last_run_timestamp_seconds" || name == "vesk_build_info";
}

// The family a line of an exposition is about: the name after "# HELP " or
// "# TYPE ", or the sample's metric name; empty for any other line.
std::string_view family_of(std::string_view line)
{
    for (std::string_view comment : {std::string_view("# HELP "), std::string_view("# TYPE ")})
        if (line.substr(0, comment.size()) == comment) {
            line.remove_prefix(comment.size());
            return line.substr(0, line.find(' '));
        }
    if (line.empty() || line[0] == '#')
        return {};
    return line.substr(0, line.find_first_of("{ "));
}

// The longest line of an earlier metrics file that a failed run keeps.
constexpr std::size_t max_kept_line = std::size_t(1) << 20;

// Copies into `to` the lines of the metrics file at `path` that a failed run
// keeps: those of every vesk family but the run's own, as they were. Nothing
// when there is no such file.
void copy_kept_families(const std::string& path, std::ostream& to)
{
    std::unique_ptr<std::istream> in = host::current().open_input(path);
    if (!in)
        return;
    std::string line;
    bool cut = false;
    while (host::read_line(*in, line, max_kept_line, &cut)) {
        std::string_view name = family_of(line);
        if (cut || name.substr(0, 5) != "vesk_" || own_family(name))
            continue;
        line += '\n';
        the_run.sink.to_file(to, line);
    }
}

void run_families(const fleet_run& run, const writer& out)
{
    family success("vesk_run_success", "1 when the last run of vesk ended with status 0, else 0.");
    success.add({}, run.success ? 1 : 0);
    family stamp("vesk_last_run_timestamp_seconds", "When the last run of vesk ended, in seconds since the epoch.");
    stamp.add({}, static_cast<long long>(run.time));
    family build("vesk_build_info", "The version of vesk that wrote these metrics; always 1.");
    build.add({{"version", run.version}}, 1);
    for (const family* f : {&success, &stamp, &build})
        f->write(out);
}

// When the last run that ended with status 0 ended: the age of the host,
// disk and bay families, which a failed run leaves as that run wrote them.
void success_family(const fleet_run& run, const writer& out)
{
    family stamp("vesk_last_success_timestamp_seconds",
                 "When the last run of vesk that ended with status 0 ended, in seconds since the epoch; the host, "
                 "disk and bay metrics are that run's.");
    stamp.add({}, static_cast<long long>(run.time));
    stamp.write(out);
}

void host_families(const fleet_run& run, const writer& out)
{
    family host("vesk_host_info", "The host, its platform and the BIOS product and serial; always 1.");
    host.add({{"host", text_or_empty(run.host)},
              {"address", text_or_empty(run.address)},
              {"platform", text_or_empty(run.platform)},
              {"product", text_or_empty(run.product)},
              {"chassis_serial", text_or_empty(run.chassis_serial)}},
             1);
    family log("vesk_log_scan_success", "1 when the system log asked for (-d, -f) was read, else 0.");
    if (run.log_asked)
        log.add({}, run.log_error ? 0 : 1);
    host.write(out);
    log.write(out);
}

// The disk families are written one after the other as their samples are
// made, each in a pass of its own over the disks: a host of a hundred
// thousand disks is never held as text. Every disk sample's labels begin
// with the disk's name, so a sample can repeat the labels of another only
// within its disk or among disks of one name; only those are remembered.

// The names that more than one disk of the run has, and which kinds of
// sample any disk has (a family no disk has a sample for costs no pass).
struct disk_census {
    std::unordered_set<std::string> shared_names;
    bool size = false, temperature = false, warnings = false, smart = false, nvme = false;
};

disk_census take_census(const fleet_run& run)
{
    disk_census census;
    // The names' hashes first; names are kept only for hashes seen twice.
    std::vector<std::size_t> hashes;
    hashes.reserve(run.disks.size() + run.record_disks);
    each_fleet_disk(run, [&](const fleet_disk& d) {
        hashes.push_back(std::hash<std::string>()(d.name));
        census.size = census.size || d.size_bytes.has_value();
        census.temperature = census.temperature || d.temperature_c.has_value();
        census.warnings = census.warnings || d.warnings.has_value();
        census.smart = census.smart || (d.smart && !d.smart->empty());
        census.nvme = census.nvme || d.nvme.has_value();
    });
    std::vector<std::size_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> twice;
    for (std::size_t i = 1; i < sorted.size(); i++)
        if (sorted[i] == sorted[i - 1] && (twice.empty() || twice.back() != sorted[i]))
            twice.push_back(sorted[i]);
    sorted = {};
    if (twice.empty())
        return census;
    std::unordered_set<std::string> once;
    std::size_t i = 0;
    each_fleet_disk(run, [&](const fleet_disk& d) {
        if (!std::binary_search(twice.begin(), twice.end(), hashes[i++]))
            return;
        if (!once.insert(d.name).second)
            census.shared_names.insert(d.name);
    });
    return census;
}

// One disk family written as its samples come: its HELP and TYPE lines
// before the first, each label set once.
class disk_family {
public:
    disk_family(const char* name, const char* help, const disk_census& census, const writer& out)
        : name_(name), help_(help), census_(census), out_(out)
    {
    }
    disk_family(const disk_family&) = delete;
    disk_family& operator=(const disk_family&) = delete;

    // The samples that follow are the disk's.
    void disk(const fleet_disk& d)
    {
        local_.clear();
        shared_ = census_.shared_names.count(d.name) != 0;
    }

    void add(const labels_t& labels, const std::string& value)
    {
        line_.assign(name_);
        line_ += '{';
        for (std::size_t i = 0; i < labels.size(); i++) {
            if (i > 0)
                line_ += ',';
            line_ += labels[i].first;
            line_ += "=\"";
            line_ += metrics_label_value(labels[i].second);
            line_ += '"';
        }
        line_ += '}';
        if (!(shared_ ? shared_seen_ : local_).insert(line_).second)
            return;
        if (!started_) {
            out_("# HELP " + std::string(name_) + " " + help_ + "\n");
            out_("# TYPE " + std::string(name_) + " gauge\n");
            started_ = true;
        }
        line_ += ' ';
        line_ += value;
        line_ += '\n';
        out_(line_);
    }
    template <typename N>
    void add(const labels_t& labels, N value)
    {
        add(labels, std::to_string(value));
    }

private:
    const char* name_;
    const char* help_;
    const disk_census& census_;
    const writer& out_;
    bool started_ = false;
    bool shared_ = false;
    std::string line_;
    // The label sets seen: of the disk's samples so far, of every disk whose
    // name another disk has.
    std::unordered_set<std::string> local_;
    std::unordered_set<std::string> shared_seen_;
};

// Writes the family `name` of the samples `samples(disk, family)` adds.
template <typename Samples>
void write_disk_family(const fleet_run& run, const disk_census& census, const writer& out, const char* name,
                       const char* help, Samples samples)
{
    disk_family family(name, help, census, out);
    each_fleet_disk(run, [&](const fleet_disk& d) {
        family.disk(d);
        samples(d, family);
    });
}

// The health of every NVMe namespace's controller, by the disk's name.
void nvme_families(const fleet_run& run, const disk_census& census, const writer& out)
{
    if (!census.nvme)
        return;
    struct health {
        const char* name;
        const char* help;
        std::string (*value)(const fleet_nvme&);
    };
    static const health families[] = {
        {"vesk_nvme_critical_warning",
         "The critical warning bits of the NVMe controller's health log; 0 when none is set.",
         [](const fleet_nvme& h) { return std::to_string(h.critical_warning); }},
        {"vesk_nvme_available_spare_percent", "The NVMe controller's available spare capacity in percent.",
         [](const fleet_nvme& h) { return std::to_string(h.available_spare); }},
        {"vesk_nvme_available_spare_threshold_percent",
         "The available spare below which the NVMe controller warns, in percent.",
         [](const fleet_nvme& h) { return std::to_string(h.available_spare_threshold); }},
        {"vesk_nvme_percentage_used", "The estimate of the NVMe controller's rated life used, in percent.",
         [](const fleet_nvme& h) { return std::to_string(h.percentage_used); }},
        {"vesk_nvme_media_errors", "Unrecovered media and data integrity errors of the NVMe controller.",
         [](const fleet_nvme& h) { return std::to_string(h.media_errors); }},
        {"vesk_nvme_power_on_hours", "The NVMe controller's power-on hours.",
         [](const fleet_nvme& h) { return std::to_string(h.power_on_hours); }},
        {"vesk_nvme_unsafe_shutdowns", "Shutdowns of the NVMe controller without notice.",
         [](const fleet_nvme& h) { return std::to_string(h.unsafe_shutdowns); }},
    };
    for (const health& f : families)
        write_disk_family(run, census, out, f.name, f.help, [&f](const fleet_disk& d, disk_family& family) {
            if (d.nvme)
                family.add({{"name", d.name}}, f.value(*d.nvme));
        });
}

void disk_families(const fleet_run& run, const writer& out)
{
    disk_census census = take_census(run);
    write_disk_family(run, census, out, "vesk_disk_info", "A disk of the inventory: its identity and bay; always 1.",
                      [](const fleet_disk& d, disk_family& info) {
                          info.add({{"name", d.name},
                                    {"device", d.device},
                                    {"path", d.path},
                                    {"chassis", text_or_empty(d.chassis)},
                                    {"slot", disk_slot(d)},
                                    {"vendor", text_or_empty(d.vendor)},
                                    {"product", text_or_empty(d.product)},
                                    {"serial", text_or_empty(d.serial)},
                                    {"revision", text_or_empty(d.revision)},
                                    {"os_device", os_device_label(d.os_device)},
                                    {"wwn", text_or_empty(d.wwn)}},
                                   1);
                      });
    if (census.size)
        write_disk_family(run, census, out, "vesk_disk_size_bytes", "The disk's size in bytes.",
                          [](const fleet_disk& d, disk_family& size) {
                              if (d.size_bytes)
                                  size.add({{"name", d.name}}, *d.size_bytes);
                          });
    if (census.temperature)
        write_disk_family(run, census, out, "vesk_disk_temperature_celsius", "The disk's temperature in degrees Celsius.",
                          [](const fleet_disk& d, disk_family& temperature) {
                              if (d.temperature_c)
                                  temperature.add({{"name", d.name}}, *d.temperature_c);
                          });
    if (census.warnings)
        write_disk_family(run, census, out, "vesk_disk_warnings",
                          "Kernel warnings for the disk in the system log scanned.",
                          [](const fleet_disk& d, disk_family& warnings) {
                              if (d.warnings)
                                  warnings.add({{"name", d.name}}, *d.warnings);
                          });
    write_disk_family(run, census, out, "vesk_disk_errors", "The requests to the disk that failed in this run.",
                      [](const fleet_disk& d, disk_family& errors) { errors.add({{"name", d.name}}, d.errors.size()); });
    struct smart_part {
        const char* name;
        const char* help;
        std::string (*value)(const fleet_smart_attribute&);
    };
    static const smart_part smart[] = {
        {"vesk_disk_smart_value", "The current normalised value of a SMART attribute.",
         [](const fleet_smart_attribute& a) { return std::to_string(a.value); }},
        {"vesk_disk_smart_worst", "The worst normalised value of a SMART attribute.",
         [](const fleet_smart_attribute& a) { return std::to_string(a.worst); }},
        {"vesk_disk_smart_raw", "The raw value of a SMART attribute.",
         [](const fleet_smart_attribute& a) { return std::to_string(a.raw); }},
    };
    if (census.smart)
        for (const smart_part& f : smart)
            write_disk_family(run, census, out, f.name, f.help, [&f](const fleet_disk& d, disk_family& family) {
                if (!d.smart)
                    return;
                for (const fleet_smart_attribute& a : *d.smart)
                    family.add({{"name", d.name}, {"id", std::to_string(a.id)}, {"attribute", a.name}}, f.value(a));
            });
    nvme_families(run, census, out);
}

void bay_families(const fleet_run& run, const writer& out)
{
    family present("vesk_bay_present", "1 when a disk sits in the bay, else 0.");
    family boot("vesk_bay_boot", "1 for a bay the host boots from, else 0.");
    family warnings("vesk_bay_warnings", "Kernel warnings for the disk wired to the bay in the system log scanned.");
    family state("vesk_bay_state",
                 "1 for the bay's state, 0 for the others: present, empty, or not_answering (a disk whose node "
                 "exists failed INQUIRY or did not answer in time).");
    for (const fleet_bay& b : run.bays) {
        labels_t labels = {{"chassis", b.chassis}, {"slot", std::to_string(b.slot)}, {"name", text_or_empty(b.name)}};
        present.add(labels, b.present ? 1 : 0);
        for (bay_state s : bay_states)
            state.add({{"chassis", b.chassis}, {"slot", std::to_string(b.slot)}, {"state", bay_state_name(s)}},
                      s == b.state ? 1 : 0);
        boot.add(labels, b.boot ? 1 : 0);
        if (b.warnings)
            warnings.add(labels, *b.warnings);
    }
    for (const family* f : {&present, &state, &boot, &warnings})
        f->write(out);
}

}  // namespace

std::string metrics_label_value(const std::string& text)
{
    std::string out;
    for (char c : valid_utf8(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

void write_exposition(const fleet_run& run, const writer& out)
{
    run_families(run, out);
    if (!run.success)
        return;
    success_family(run, out);
    host_families(run, out);
    disk_families(run, out);
    bay_families(run, out);
}

}  // namespace

std::string metrics_text(const fleet_run& run)
{
    std::string out;
    write_exposition(run, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

std::optional<std::string> write_metrics(const std::string& path, const fleet_run& run)
{
    std::unique_ptr<host::output_file> file = host::current().create_output(path);
    if (!file)
        return host::reason_text(errno);
    write_exposition(run, [&file](std::string_view piece) { the_run.sink.to_file(file->stream(), piece); });
    if (!run.success)
        copy_kept_families(path, file->stream());
    if (!file->commit())
        return host::reason_text(errno);
    return std::nullopt;
}
