// The JSON document: text helpers, the refused options and the document
// built from a run's state.
#include "json_report.h"
#include "options.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "fleet_gather.h"
#include "fleet_json.h"
#include "layout.h"
#include "map.h"
#include "parser.h"
#include "test_tables.h"

namespace {

// A disk record with the fields the document shows.
disk_facts facts(std::string device, std::string path, std::optional<std::string> vendor, std::string product,
                 std::optional<std::string> revision, std::string serial, bool from_devid,
                 std::optional<int> temperature, std::string part_type, int label)
{
    disk_facts d;
    d.device = std::move(device);
    d.path = std::move(path);
    d.details().vendor = std::move(vendor);
    d.details().product = std::move(product);
    d.details().revision = std::move(revision);
    d.details().serial = std::move(serial);
    d.details().from_devid = from_devid;
    d.details().temperature = temperature;
    d.details().part_type = std::move(part_type);
    // Copied from the record, not from the parameter, which has been moved from by now; this line
    // must therefore follow the one that sets part_type.
    d.details().first_part_type = d.details().part_type;
    d.details().label = label;
    return d;
}

// Adds a fake host to the run state, so host name, time and platform in the document do not depend
// on the machine that runs the tests.
struct JsonTest : RunStateTest {
    ScopedFakeHost fake;
};

// The document of the run so far, no chassis drawn.
nlohmann::ordered_json document() { return json_document(gather_fleet_facts("1.07", true, {})); }

TEST(JsonText, ValidUtf8KeepsValidSequencesAndMapsStrayBytes)
{
    // A byte that is not part of a valid sequence is taken as the Latin-1 character of that number
    // and encoded by itself. So 0xff becomes c3 bf, and in "\xc3(" the lead byte becomes c3 83
    // while the bracket is kept. Overlong forms, surrogates and cut sequences are converted byte
    // by byte in the same way. The last pair gives its length because the text contains a zero
    // byte.
    const std::pair<std::string, std::string> cases[] = {
        {"ATA", "ATA"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                  // valid two-byte sequence kept
        {"\xe2\x82\xac", "\xe2\x82\xac"},                // valid three-byte sequence kept
        {"A\xff", "A\xc3\xbf"},                          // stray byte as Latin-1
        {"\xc3(", "\xc3\x83("},                          // lead byte without continuation
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},    // surrogate
        {"\xf0\x9f", "\xc3\xb0\xc2\x9f"},                // cut at the end
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(valid_utf8(in), want);
}

TEST(JsonText, DocumentTextIsAscii)
{
    nlohmann::ordered_json doc = {{"product", valid_utf8("caf\xc3\xa9\xff")}, {"tab", "a\tb"}};
    std::string text = json_text(doc);
    // The loop variable has to be unsigned: where char is signed, a byte above 0x7f would be
    // negative and pass the comparison.
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80);
    EXPECT_NE(text.find("caf\\u00e9\\u00ff"), std::string::npos) << text;
    EXPECT_NE(text.find("a\\tb"), std::string::npos) << text;
}

TEST_F(JsonTest, RefusedOptions)
{
    EXPECT_EQ(json_refused_option(), std::nullopt);
    {
        // These options may go together with JSON output, even all at once. The inner block ends
        // their settings before the refused ones are tried.
        Global d(dflag, 1), f(fflag, 1), c(cflag, 1), a(aflag, 1), z(verbose, 1);
        EXPECT_EQ(json_refused_option(), std::nullopt);
    }
    const std::pair<char, int*> views[] = {{'s', &sflag}, {'q', &qflag}, {'x', &xflag}, {'b', &bflag},
                                           {'m', &mflag}, {'t', &tflag}, {'T', &Tflag}, {'o', &oflag}};
    // One flag is set per pass, and the answer must be its own letter. A flag still set from an
    // earlier pass could be reported instead.
    for (const auto& [letter, flag] : views) {
        Global g(*flag, 1);
        EXPECT_EQ(json_refused_option(), letter);
    }
}

TEST_F(JsonTest, TheHostSystemsOwnNameBesideTheHostName)
{
    disk_facts f = facts("c1t0d0p0", "/dev/rdsk/c1t0d0p0", "ATA", "DISK", "R1", "S1", false, std::nullopt, "", 0);
    f.details().os_device = "/dev/sdc";
    report_disk(f);
    nlohmann::ordered_json doc = document();
    ASSERT_EQ(doc["disks"].size(), 1u);
    EXPECT_EQ(doc["disks"][0]["device"], "c1t0d0p0");
    EXPECT_EQ(doc["disks"][0]["os_device"], "/dev/sdc");
}

TEST_F(JsonTest, DocumentOfAnUnknownPlatform)
{
    // The texts are padded with blanks as a device may return them, and the document must show
    // them trimmed.
    disk_facts first = facts("c0t0d0p0", "/dev/rdsk/c0t0d0p0", "ATA     ", "DISK            ", "R1  ", "  S1  ", false,
                             30, "EFI ", 2);
    // When a unit serial is present it is reported in place of the shorter serial "  S1  ".
    first.details().unit_serial = "S1-AND-THE-REST";
    first.details().total_blks = 976768065;
    report_disk(first);
    // The counterpart with hardly any values: no vendor, revision, temperature, size or label.
    // These must come out as null, not as empty text or zero.
    report_disk(facts("c1d0p0", "/dev/rdsk/c1d0p0", std::nullopt, "SDCF", std::nullopt, "X9", true, std::nullopt, "", 0));
    nlohmann::ordered_json doc = document();
    EXPECT_EQ(doc["schema_version"], 3);
    EXPECT_EQ(doc["version"], "1.07");
    EXPECT_EQ(doc["host"], nlohmann::ordered_json::parse(R"({"name":null,"address":null,"machine_id":null,"system_uuid":null})"));
    // The fake host's clock stands at 0, which gives the start of the epoch.
    EXPECT_EQ(doc["time"], "1970-01-01T00:00:00Z");
    EXPECT_TRUE(doc["platform"].is_null());
    EXPECT_TRUE(doc["product"].is_null());
    EXPECT_TRUE(doc["chassis_serial"].is_null());
    ASSERT_EQ(doc["disks"].size(), 2u);
    const auto& d = doc["disks"][0];
    EXPECT_EQ(d["vendor"], "ATA");
    EXPECT_EQ(d["product"], "DISK");
    EXPECT_EQ(d["revision"], "R1");
    // The short name drops the part from "d" on when there is a target, so c0t0d0p0 becomes c0t0;
    // c1d0p0 below has no target and keeps its full name.
    EXPECT_EQ(d["name"], "c0t0");
    EXPECT_EQ(d["serial"], "S1-AND-THE-REST");
    // Blocks of 512 bytes: 976768065 * 512 = 500105249280, which does not fit in 32 bits, hence
    // the ULL.
    EXPECT_EQ(d["size_bytes"], 976768065ULL * 512);
    EXPECT_TRUE(d["smart"].is_null());
    EXPECT_EQ(d["temperature_c"], 30);
    EXPECT_EQ(d["fdisk_types"], nlohmann::ordered_json::array({"EFI"}));
    EXPECT_EQ(d["label"], "efi");
    EXPECT_TRUE(d["os_device"].is_null());  // a host without names of its own
    EXPECT_TRUE(d["bay"].is_null());
    EXPECT_TRUE(d["chassis"].is_null());
    EXPECT_TRUE(d["slot"].is_null());
    // No log scan was asked for in this run, so the count is unknown and must not read as 0.
    EXPECT_TRUE(d["warnings"].is_null());
    const auto& e = doc["disks"][1];
    EXPECT_TRUE(e["vendor"].is_null());
    EXPECT_TRUE(e["revision"].is_null());
    EXPECT_TRUE(e["identity_from_devid"].get<bool>());
    EXPECT_TRUE(e["label"].is_null());
    EXPECT_EQ(e["name"], "c1d0p0");
    EXPECT_EQ(e["serial"], "X9");
    EXPECT_TRUE(e["size_bytes"].is_null());
    EXPECT_TRUE(doc["bays"].empty());
    // The summary of the disks: the one that answered INQUIRY counted.
    EXPECT_EQ(doc["summary"]["drives"],
              nlohmann::ordered_json::parse(R"([{"vendor":"ATA","product":"DISK","count":1}])"));
    EXPECT_EQ(doc["summary"]["partitions"], nlohmann::ordered_json::parse(R"([{"type":"EFI","count":1}])"));
    // Only the first disk has a temperature, so it is both minimum and maximum; the disk without
    // one must not pull the minimum down.
    EXPECT_EQ(doc["summary"]["temperature_min_c"], 30);
    EXPECT_EQ(doc["summary"]["temperature_max_c"], 30);
    EXPECT_TRUE(doc["warnings"].is_null());
    EXPECT_TRUE(doc["log_error"].is_null());
}

TEST_F(JsonTest, WarningsOnlyAfterAScan)
{
    report_disk(facts("c2t0d0p0", "/dev/rdsk/c2t0d0p0", "ATA", "D", "R", "S", false, std::nullopt, "", 0));
    // The message is there from the start, but the document may only show it once dflag is set:
    // the same state gives null first and 3 afterwards.
    msgs.push_back({"c2t0", 3});
    EXPECT_TRUE(document()["disks"][0]["warnings"].is_null());
    Global d(dflag, 1);
    nlohmann::ordered_json doc = document();
    EXPECT_EQ(doc["disks"][0]["warnings"], 3);
    EXPECT_EQ(doc["warnings"], nlohmann::ordered_json::parse(R"([{"disk":"c2t0","count":3}])"));
    EXPECT_TRUE(doc["log_error"].is_null());
    // No disk reported a temperature, so the minimum is null even though the summary exists.
    EXPECT_TRUE(document()["summary"]["temperature_min_c"].is_null());
}

// A log asked for that could not be read: the warnings are unknown, not none.
TEST_F(JsonTest, ALogThatCouldNotBeReadGivesNoWarnings)
{
    report_disk(facts("c2t0d0p0", "/dev/rdsk/c2t0d0p0", "ATA", "D", "R", "S", false, std::nullopt, "", 0));
    Global d(dflag, 1);
    // With dflag set, an error text is what separates a failed scan from one that found nothing;
    // both the list and the count of each disk turn to null.
    log_error = "/usr/sbin/dmesg: No such file or directory";
    nlohmann::ordered_json doc = document();
    EXPECT_TRUE(doc["warnings"].is_null());
    EXPECT_EQ(doc["log_error"], "/usr/sbin/dmesg: No such file or directory");
    EXPECT_TRUE(doc["disks"][0]["warnings"].is_null());
}

TEST(JsonFleet, TimeInUtc)
{
    EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
    // 1205589909 is 13953 whole days and 50709 seconds. The days lead to 15 March 2008, past the
    // leap day of that year, and the seconds are 14 h 5 min 9 s.
    EXPECT_EQ(iso8601_utc(1205589909), "2008-03-15T14:05:09Z");
    EXPECT_EQ(iso8601_utc(1797837780), "2026-12-21T07:23:00Z");
}

TEST(JsonFleet, DiskWithEveryValueAndWithNone)
{
    fleet_disk d;
    d.name = "c2t0";
    d.device = "c2t0d0p0";
    d.path = "/dev/rdsk/c2t0d0p0";
    // Each key is present even without a value: null for a single value, an empty array for
    // fdisk_types and errors. Objects of ordered_json compare in insertion order, so the order of
    // the keys is checked as well.
    EXPECT_EQ(disk_json(d), nlohmann::ordered_json::parse(R"({"name":"c2t0","device":"c2t0d0p0",
        "path":"/dev/rdsk/c2t0d0p0","os_device":null,"vendor":null,"product":null,"revision":null,"serial":null,
        "identity_from_devid":false,"size_bytes":null,"temperature_c":null,"smart":null,"nvme":null,"fdisk_types":[],
        "label":null,"bay":null,"chassis":null,"slot":null,"warnings":null,"errors":[]})"));
    d.vendor = "ATA";
    d.product = "P";
    d.revision = "R";
    d.serial = "WD-WCAS83048812";
    d.size_bytes = 512;
    d.temperature_c = 30;
    // The fields are id, name, value, worst and raw; worst differs from the other two numbers so
    // that a mix-up would show.
    d.smart = std::vector<fleet_smart_attribute>{{194, "Temperature", 30, 45, 30}};
    d.fdisk_types = {"EFI"};
    d.label = "efi";
    // Chassis and slot appear twice in the output, once together in "bay" and once as keys of
    // their own. With neither set, all three are null.
    d.chassis = "Wren";
    d.slot = 13;
    // A count of 0 must be written as 0, since null already means that nobody looked.
    d.warnings = 0;
    d.errors = {{"LOG SENSE page 0x0d", "no answer in 30 s"}, {"read sector 0", "Input/output error"}};
    EXPECT_EQ(disk_json(d), nlohmann::ordered_json::parse(R"({"name":"c2t0","device":"c2t0d0p0",
        "path":"/dev/rdsk/c2t0d0p0","os_device":null,"vendor":"ATA","product":"P","revision":"R","serial":"WD-WCAS83048812",
        "identity_from_devid":false,"size_bytes":512,"temperature_c":30,
        "smart":[{"id":194,"name":"Temperature","value":30,"worst":45,"raw":30}],"nvme":null,"fdisk_types":["EFI"],
        "label":"efi","bay":{"chassis":"Wren","slot":13},"chassis":"Wren","slot":13,"warnings":0,
        "errors":[{"request":"LOG SENSE page 0x0d","error":"no answer in 30 s"},
                  {"request":"read sector 0","error":"Input/output error"}]})"));
    d.smart.reset();
    // The seven numbers differ from one another, so swapped fields would be noticed. 101 is passed
    // on as it is, not cut to 100.
    d.nvme = fleet_nvme{3, 4, 10, 101, 2, 10000, 7};
    EXPECT_EQ(disk_json(d)["nvme"], nlohmann::ordered_json::parse(R"({"critical_warning":3,"available_spare":4,
        "available_spare_threshold":10,"percentage_used":101,"media_errors":2,"power_on_hours":10000,
        "unsafe_shutdowns":7})"));
}

TEST(JsonHold, HoldsStandardOutputUntilReleased)
{
    begin_run();
    testing::internal::CaptureStdout();
    // From here on output is kept in the sink. The capture has to be running already, so that text
    // slipping past the hold would turn up in the final comparison.
    the_run.sink.hold_out();
    out_printf("view text\n");
    // Taking the held text also ends the hold: the document printed next goes to standard output,
    // and the view text does not.
    std::string held = the_run.sink.take_held();
    out_text("document\n");
    // finish comes before the captured output is read, and hands back the exit status 0 it was
    // given.
    EXPECT_EQ(the_run.sink.finish(0), 0);
    EXPECT_EQ(held, "view text\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "document\n");
}

}  // namespace
