// The metrics exposition: label escaping, the lines of each family, the run
// families of a failed run, the BIOS identity and the canonical disk names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "fleet_gather.h"
#include "layout.h"
#include "metrics.h"

namespace {

// Splits at each newline and drops it, so "a\n\nb\n" gives "a", "" and "b", and an empty text
// gives no line. The text must be empty or end in a newline, because the next search starts one
// past the newline found.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The run the tests start from: one disk with its values filled in, in slot 0, and three bays:
// that disk's bay, an empty one with three warnings, and an empty one without a name. Tests change
// their own copy, but a change here shifts the expected lines of several of them.
fleet_run small_run()
{
    fleet_run run;
    run.version = "1.07";
    // One time serves two families: a successful run gives it both as the last run and as the last
    // success.
    run.time = 1797837780;
    run.success = true;
    run.host = "h1";
    run.address = "10.0.0.1";
    run.platform = "Kestrel";
    run.log_asked = true;
    fleet_disk d;
    d.name = "c2t0";
    d.device = "c2t0d0p0";
    d.path = "/dev/rdsk/c2t0d0p0";
    d.vendor = "ATA";
    d.product = "HDS725050KLA360";
    d.serial = "WD-WCAS83048812";
    d.size_bytes = 500107862016ULL;
    d.temperature_c = 32;
    // The numbers after the name are value, worst and raw. All differ, so a mix-up of two fields
    // would show in the samples.
    d.smart = std::vector<fleet_smart_attribute>{{9, "Power on hours count", 97, 96, 24412}};
    d.chassis = "Kestrel";
    d.slot = 0;
    d.warnings = 0;
    // The label is expected without the directory: /dev/sdc becomes os_device="sdc".
    d.os_device = "/dev/sdc";
    d.wwn = "0x5000cca01234abcd";
    run.disks.push_back(d);
    run.bays.push_back({"Kestrel", 0, std::string("c2t0"), true, true, false, 0, bay_state::present, std::nullopt});
    run.bays.push_back({"Kestrel", 22, std::string("c6t6"), false, false, true, 3, bay_state::empty, std::nullopt});
    // With no name at all, the bay still gets its samples, with an empty name label.
    run.bays.push_back({"Kestrel", 23, std::nullopt, false, false, false, 0, bay_state::empty, std::nullopt});
    return run;
}

}  // namespace

// Only backslash, double quote and newline are escaped, each into two characters, so the
// three-character case becomes six. Tab, carriage return and valid UTF-8 pass unchanged. A byte
// that is not UTF-8 is turned into a valid sequence, not dropped.
TEST(Metrics, LabelValuesEscapedAsTheFormatSays)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad \xff byte", "bad \xc3\xbf byte"},  // Latin-1 taken for a byte that is no UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(metrics_label_value(c.in), c.out);
    }
}

TEST(Metrics, FamiliesWithHelpTypeAndTheirSamplesTogether)
{
    // The loop goes over the text as a reader of the format would and collects the family names in
    // the order they appear.
    std::vector<std::string> got = lines(metrics_text(small_run()));
    // Every family: HELP, TYPE gauge, then its samples, each family once.
    std::vector<std::string> families;
    for (std::size_t i = 0; i < got.size(); i++) {
        if (got[i].rfind("# HELP ", 0) != 0)
            continue;
        // The name stands between column 7, the length of "# HELP ", and the next space.
        std::string name = got[i].substr(7, got[i].find(' ', 7) - 7);
        EXPECT_EQ(std::count(families.begin(), families.end(), name), 0) << name;
        families.push_back(name);
        // The TYPE line is read next, so a HELP line at the very end must stop the test first.
        ASSERT_LT(i + 1, got.size());
        EXPECT_EQ(got[i + 1], "# TYPE " + name + " gauge");
        std::size_t k = i + 2;
        // Samples reach up to the next comment line. An rfind from position 0 can match only at
        // the start, so this checks that the line begins with the family's name.
        for (; k < got.size() && got[k][0] != '#'; k++)
            EXPECT_EQ(got[k].rfind(name, 0), 0u) << got[k];
        EXPECT_GT(k, i + 2) << name << " has samples";
    }
    const std::vector<std::string> expected = {
        "vesk_run_success", "vesk_last_run_timestamp_seconds", "vesk_build_info",
        "vesk_last_success_timestamp_seconds", "vesk_host_info",
        "vesk_log_scan_success", "vesk_disk_info", "vesk_disk_size_bytes", "vesk_disk_temperature_celsius",
        "vesk_disk_warnings", "vesk_disk_errors", "vesk_disk_smart_value", "vesk_disk_smart_worst",
        "vesk_disk_smart_raw", "vesk_bay_present", "vesk_bay_state", "vesk_bay_boot", "vesk_bay_warnings",
    };
    // The comparison is exact in content and order; a new family has to be entered here at the
    // place where it is written.
    EXPECT_EQ(families, expected);
    // Whole lines are compared, and exactly one must match, so a missing sample and a doubled one
    // both fail.
    auto has = [&](const std::string& line) { return std::count(got.begin(), got.end(), line) == 1; };
    EXPECT_TRUE(has("vesk_run_success 1"));
    EXPECT_TRUE(has("vesk_last_run_timestamp_seconds 1797837780"));
    EXPECT_TRUE(has("vesk_last_success_timestamp_seconds 1797837780"));
    EXPECT_TRUE(has("vesk_host_info{host=\"h1\",address=\"10.0.0.1\",platform=\"Kestrel\",product=\"\","
                    "chassis_serial=\"\"} 1"));
    // revision was never set and appears as an empty label; the label itself is not left out.
    EXPECT_TRUE(has("vesk_disk_info{name=\"c2t0\",device=\"c2t0d0p0\",path=\"/dev/rdsk/c2t0d0p0\","
                    "chassis=\"Kestrel\",slot=\"0\",vendor=\"ATA\",product=\"HDS725050KLA360\","
                    "serial=\"WD-WCAS83048812\",revision=\"\",os_device=\"sdc\",wwn=\"0x5000cca01234abcd\"} 1"));
    EXPECT_TRUE(has("vesk_disk_size_bytes{name=\"c2t0\"} 500107862016"));
    EXPECT_TRUE(has("vesk_disk_temperature_celsius{name=\"c2t0\"} 32"));
    EXPECT_TRUE(has("vesk_disk_smart_raw{name=\"c2t0\",id=\"9\",attribute=\"Power on hours count\"} 24412"));
    EXPECT_TRUE(has("vesk_disk_smart_worst{name=\"c2t0\",id=\"9\",attribute=\"Power on hours count\"} 96"));
    EXPECT_TRUE(has("vesk_bay_present{chassis=\"Kestrel\",slot=\"22\",name=\"c6t6\"} 0"));
    EXPECT_TRUE(has("vesk_bay_boot{chassis=\"Kestrel\",slot=\"0\",name=\"c2t0\"} 1"));
    EXPECT_TRUE(has("vesk_bay_warnings{chassis=\"Kestrel\",slot=\"22\",name=\"c6t6\"} 3"));
    EXPECT_TRUE(has("vesk_bay_present{chassis=\"Kestrel\",slot=\"23\",name=\"\"} 0"));
}

// An absent value must not turn into 0, which would read as a measurement. The search is for the
// bare family name, so the HELP and TYPE lines have to be gone as well, not just the sample.
TEST(Metrics, AbsentValuesGiveNoSample)
{
    fleet_run run = small_run();
    // A log nobody asked for gives no family.
    run.log_asked = false;
    fleet_disk& d = run.disks[0];
    d.size_bytes.reset();
    d.temperature_c.reset();
    d.smart.reset();
    d.warnings.reset();
    for (fleet_bay& b : run.bays)
        b.warnings.reset();
    std::string text = metrics_text(run);
    for (const char* family : {"vesk_log_scan_success", "vesk_disk_size_bytes", "vesk_disk_temperature_celsius",
                               "vesk_disk_smart_raw", "vesk_disk_warnings", "vesk_bay_warnings"})
        EXPECT_EQ(text.find(family), std::string::npos) << family;
    run.log_asked = true;
    // Here the log was asked for and could not be read, which is a result: the sample is there
    // with value 0. The newlines around it in the search make it a whole line.
    run.log_error = "/usr/sbin/dmesg: No such file or directory";
    EXPECT_NE(metrics_text(run).find("\nvesk_log_scan_success 0\n"), std::string::npos);
}

// Seven families appear only when some disk has NVMe health, and they carry the disk's name as
// their one label. The disk from small_run has no such data and gets no sample in them.
TEST(Metrics, NvmeHealthGaugesByTheDisksName)
{
    fleet_run run = small_run();
    std::string plain = metrics_text(run);
    EXPECT_EQ(plain.find("vesk_nvme_"), std::string::npos);  // no NVMe disk, no family
    fleet_disk n;
    n.name = "c1t1";
    n.device = "c1t1d0p0";
    n.path = "/dev/rdsk/c1t1d0p0";
    // The values are in the order of the families below: critical warning, spare, spare threshold,
    // percentage used, media errors, power-on hours, unsafe shutdowns. The 101 is expected
    // unchanged, so a used share above 100 is not cut off.
    n.nvme = fleet_nvme{1, 4, 10, 101, 2, 10000, 7};
    run.disks.push_back(n);
    std::vector<std::string> got = lines(metrics_text(run));
    const std::vector<std::string> want = {
        "# HELP vesk_nvme_critical_warning The critical warning bits of the NVMe controller's health log; 0 when none is set.",
        "# TYPE vesk_nvme_critical_warning gauge",
        "vesk_nvme_critical_warning{name=\"c1t1\"} 1",
        "# HELP vesk_nvme_available_spare_percent The NVMe controller's available spare capacity in percent.",
        "# TYPE vesk_nvme_available_spare_percent gauge",
        "vesk_nvme_available_spare_percent{name=\"c1t1\"} 4",
        "# HELP vesk_nvme_available_spare_threshold_percent The available spare below which the NVMe controller warns, in percent.",
        "# TYPE vesk_nvme_available_spare_threshold_percent gauge",
        "vesk_nvme_available_spare_threshold_percent{name=\"c1t1\"} 10",
        "# HELP vesk_nvme_percentage_used The estimate of the NVMe controller's rated life used, in percent.",
        "# TYPE vesk_nvme_percentage_used gauge",
        "vesk_nvme_percentage_used{name=\"c1t1\"} 101",
        "# HELP vesk_nvme_media_errors Unrecovered media and data integrity errors of the NVMe controller.",
        "# TYPE vesk_nvme_media_errors gauge",
        "vesk_nvme_media_errors{name=\"c1t1\"} 2",
        "# HELP vesk_nvme_power_on_hours The NVMe controller's power-on hours.",
        "# TYPE vesk_nvme_power_on_hours gauge",
        "vesk_nvme_power_on_hours{name=\"c1t1\"} 10000",
        "# HELP vesk_nvme_unsafe_shutdowns Shutdowns of the NVMe controller without notice.",
        "# TYPE vesk_nvme_unsafe_shutdowns gauge",
        "vesk_nvme_unsafe_shutdowns{name=\"c1t1\"} 7",
    };
    auto at = std::find(got.begin(), got.end(), want.front());
    ASSERT_NE(at, got.end());
    // The block is compared in one piece, so no other line may stand between these. The smaller of
    // the two lengths keeps the range inside the output; if the output is too short, the
    // comparison fails instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(at, at + std::ptrdiff_t(std::min<std::size_t>(want.size(), got.end() - at))),
              want);
    // After the disks' families, before the bays'.
    EXPECT_EQ(*(at + std::ptrdiff_t(want.size())), "# HELP vesk_bay_present 1 when a disk sits in the bay, else 0.");
}

// The run still holds its disk and bays, yet nothing of them may be written, as they may not be
// complete or current. The last-success family is missing too, since this run has no success to
// report.
TEST(Metrics, AFailedRunGivesTheRunFamiliesAlone)
{
    fleet_run run = small_run();
    run.success = false;
    // The whole text is compared, so help texts, order and the final newline are fixed as well.
    EXPECT_EQ(metrics_text(run),
              "# HELP vesk_run_success 1 when the last run of vesk ended with status 0, else 0.\n"
              "# TYPE vesk_run_success gauge\n"
              "vesk_run_success 0\n"
              "# HELP vesk_last_run_timestamp_seconds When the last run of vesk ended, in seconds since the epoch.\n"
              "# TYPE vesk_last_run_timestamp_seconds gauge\n"
              "vesk_last_run_timestamp_seconds 1797837780\n"
              "# HELP vesk_build_info The version of vesk that wrote these metrics; always 1.\n"
              "# TYPE vesk_build_info gauge\n"
              "vesk_build_info{version=\"1.07\"} 1\n");
}

// The text format of Prometheus allows a metric name with a given label set only once. Temperature
// is labelled by name alone, so the copy with 99 degrees clashes with the first disk's 32, and the
// first one written stays.
TEST(Metrics, ASecondSampleWithTheSameLabelsIsLeftOut)
{
    fleet_run run = small_run();
    run.disks.push_back(run.disks[0]);
    run.disks[1].temperature_c = 99;
    std::string text = metrics_text(run);
    EXPECT_NE(text.find("vesk_disk_temperature_celsius{name=\"c2t0\"} 32\n"), std::string::npos);
    EXPECT_EQ(text.find("} 99\n"), std::string::npos);
}

// Each label set is written once whatever disk it comes from: disks of one
// name (a node listed twice, two slices of one disk) and a SMART page that
// lists an attribute twice, among disks of names of their own, and disks
// handed on from the run's record as well as whole.
TEST(Metrics, EachLabelSetOnceAmongDisksOfOneName)
{
    fleet_run run = small_run();
    // Same name, other device. Families labelled by name alone clash with the first disk's, while
    // vesk_disk_info also carries device and path and so keeps a line for each.
    fleet_disk slice = run.disks[0];
    slice.device = "c2t0d0s2";
    slice.path = "/dev/rdsk/c2t0d0s2";
    // A size of its own shows which of the disks named c2t0 was written.
    slice.size_bytes = 1;
    fleet_disk twice = run.disks[0];
    twice.name = "c3t0";
    twice.device = "c3t0d0p0";
    // Attribute 9 now stands twice in one page, a repetition within a single disk and not between
    // two.
    twice.smart->push_back(twice.smart->front());
    twice.smart->push_back({194, "Temperature", 100, 100, 33});
    fleet_disk other = twice;
    // Attributes equal to those of c3t0, the doubled one included, but under another name: these
    // samples must be written, not taken for repetitions.
    other.name = "c4t0";
    other.device = "c4t0d0p0";
    // The slice stands before the copy of the first disk, yet the size expected below is the first
    // disk's. That holds because the disks in run.disks are written before those of the record.
    std::vector<fleet_disk> record = {slice, run.disks[0], twice, other};
    run.record_disks = record.size();
    // Disks are fetched by index, from 0 up to record_disks. The function refers to the local
    // vector, which therefore has to live until metrics_text is done.
    run.record_disk = [&record](std::size_t i) { return record[i]; };
    std::string text = metrics_text(run);
    // Counts whole lines by including the newline on both sides. The search moves on by one
    // character only, so the newline that ends one match can begin the next and two equal lines in
    // a row count as two.
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("\n" + line + "\n", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    // The first disk comes twice, once whole and once from the record, and its info line is still
    // expected once. The size of 1 is expected zero times.
    const struct {
        std::string line;
        std::size_t times;
    } cases[] = {
        {"vesk_disk_info{name=\"c2t0\",device=\"c2t0d0p0\",path=\"/dev/rdsk/c2t0d0p0\",chassis=\"Kestrel\","
         "slot=\"0\",vendor=\"ATA\",product=\"HDS725050KLA360\",serial=\"WD-WCAS83048812\",revision=\"\","
         "os_device=\"sdc\",wwn=\"0x5000cca01234abcd\"} 1",
         1},
        {"vesk_disk_info{name=\"c2t0\",device=\"c2t0d0s2\",path=\"/dev/rdsk/c2t0d0s2\",chassis=\"Kestrel\","
         "slot=\"0\",vendor=\"ATA\",product=\"HDS725050KLA360\",serial=\"WD-WCAS83048812\",revision=\"\","
         "os_device=\"sdc\",wwn=\"0x5000cca01234abcd\"} 1",
         1},
        {"vesk_disk_size_bytes{name=\"c2t0\"} 500107862016", 1},
        {"vesk_disk_size_bytes{name=\"c2t0\"} 1", 0},
        {"vesk_disk_size_bytes{name=\"c3t0\"} 500107862016", 1},
        {"vesk_disk_smart_value{name=\"c2t0\",id=\"9\",attribute=\"Power on hours count\"} 97", 1},
        {"vesk_disk_smart_raw{name=\"c3t0\",id=\"9\",attribute=\"Power on hours count\"} 24412", 1},
        {"vesk_disk_smart_raw{name=\"c3t0\",id=\"194\",attribute=\"Temperature\"} 33", 1},
        {"vesk_disk_smart_raw{name=\"c4t0\",id=\"9\",attribute=\"Power on hours count\"} 24412", 1},
        {"vesk_disk_smart_worst{name=\"c4t0\",id=\"194\",attribute=\"Temperature\"} 100", 1},
        {"vesk_disk_errors{name=\"c2t0\"} 0", 1},
        {"vesk_disk_errors{name=\"c4t0\"} 0", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count(c.line), c.times) << c.line;
    // Every family once, its samples together.
    for (const char* family : {"vesk_disk_info", "vesk_disk_size_bytes", "vesk_disk_smart_raw", "vesk_disk_errors"}) {
        // The space after the name keeps a family whose name merely begins the same from matching.
        std::size_t help = text.find(std::string("# HELP ") + family + " ");
        ASSERT_NE(help, std::string::npos) << family;
        EXPECT_EQ(text.find(std::string("# HELP ") + family + " ", help + 1), std::string::npos) << family;
        // From the next family's HELP line on, no sample of this family may follow; the brace in
        // the search makes the name exact.
        std::size_t next = text.find("# HELP ", help + 1);
        EXPECT_EQ(text.find(std::string("\n") + family + "{", next), std::string::npos) << family;
    }
}

// The failure comes back as text for the caller to report. The fake host has to exist before the
// call and stays in place to the end of the test.
TEST(Metrics, AFileThatCannotBeMadeGivesTheReason)
{
    ScopedFakeHost fake;
    EXPECT_EQ(write_metrics("/var/lib/prometheus/node-exporter/vesk.prom", small_run()),
              std::optional<std::string>("Read-only file system"));
}

// The partition or slice is dropped, and so is LUN 0: c0t0d0s2 becomes c0t0. Any other LUN stays,
// as in c2t4d12s2, which becomes c2t4d12. The LUN counts as a number, so d00 is dropped like d0,
// and so is a 'd' with no digits. Names without a target, such as c1d0p0 or rmt/0, come back
// unchanged.
TEST(FleetFacts, CanonicalDiskNames)
{
    const struct {
        const char* device;
        const char* name;
    } cases[] = {
        {"c1t4d0p0", "c1t4"}, {"c0t0d0s2", "c0t0"}, {"c12t15d0p0", "c12t15"},
        {"c1d0p0", "c1d0p0"}, {"rmt/0", "rmt/0"},  {"ses/0", "ses/0"}, {"", ""},
        // Another LUN of the target is another disk.
        {"c2t4d1p0", "c2t4d1"}, {"c2t4d12s2", "c2t4d12"}, {"c2t4d00p0", "c2t4"}, {"c2t4d", "c2t4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical_disk_name(c.device), c.name) << c.device;
}

// The chassis record's serial number is preferred to the system's, whichever record comes first,
// and the system's serves when there is no chassis record. A field that is not in the report gives
// no value; one that is there but blank gives an empty text.
TEST(BiosIdentity, ProductAndChassisSerial)
{
    // The space after SYS-1 is deliberate input: the expected serial has none, so values are
    // trimmed at the end.
    const std::string system = "ID    SIZE TYPE\n1     78   SMB_TYPE_SYSTEM (system information)\n\n"
                               "  Manufacturer: Tessark\n  Product: Tessark V2100\n  Serial Number: SYS-1 \n";
    const std::string chassis = "\n3     40   SMB_TYPE_CHASSIS (system enclosure or chassis)\n\n"
                                "  Manufacturer: Tessark\n  Serial Number: CH-2\n";
    const struct {
        const char* name;
        std::string report;
        std::optional<std::string> product, serial;
    } cases[] = {
        {"system record only", system, "Tessark V2100", "SYS-1"},
        {"the chassis record wins", system + chassis, "Tessark V2100", "CH-2"},
        {"chassis record first", chassis + system, "Tessark V2100", "CH-2"},
        {"no serial", "  Product: X\n", "X", std::nullopt},
        {"empty report", "", std::nullopt, std::nullopt},
        {"empty product", "  Product: \n  Serial Number: \n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bios_identity_t id = bios_identity(c.report);
        EXPECT_EQ(id.product, c.product);
        EXPECT_EQ(id.serial, c.serial);
    }
}

// Disks in no drawn bay have no chassis, and each its own name as slot: a
// join on chassis and slot finds each bay's one disk, whatever is outside.
TEST(Metrics, DisksInNoBayShareNoChassisAndSlot)
{
    // The disk already in the run sits in slot 0 of the Kestrel, and the two added ones have
    // neither chassis nor slot.
    fleet_run run = small_run();
    for (const char* name : {"c1d0p0", "c9t0"}) {
        fleet_disk d;
        d.name = name;
        // Only a name with a target gets d0p0 added: the third character of c9t0 is 't'. c1d0p0
        // has a 'd' there and is already the full device name.
        d.device = std::string(name) + (name[2] == 't' ? "d0p0" : "");
        d.path = "/dev/rdsk/" + d.device;
        run.disks.push_back(d);
    }
    std::vector<std::string> got = lines(metrics_text(run));
    auto has = [&](const std::string& line) { return std::count(got.begin(), got.end(), line) == 1; };
    // The slot label holds the disk's name in place of a number. Were it empty, both disks would
    // share one pair of chassis and slot, and a join on the two labels would find more than one
    // disk for it.
    EXPECT_TRUE(has("vesk_disk_info{name=\"c1d0p0\",device=\"c1d0p0\",path=\"/dev/rdsk/c1d0p0\",chassis=\"\","
                    "slot=\"c1d0p0\",vendor=\"\",product=\"\",serial=\"\",revision=\"\",os_device=\"\",wwn=\"\"} 1"));
    EXPECT_TRUE(has("vesk_disk_info{name=\"c9t0\",device=\"c9t0d0p0\",path=\"/dev/rdsk/c9t0d0p0\",chassis=\"\","
                    "slot=\"c9t0\",vendor=\"\",product=\"\",serial=\"\",revision=\"\",os_device=\"\",wwn=\"\"} 1"));
}
