/*
 * Checks how a disk's temperature gets from raw log page bytes to the printed text. The first
 * tests give bytes straight to the two page readers and compare the LOG SENSE command byte by
 * byte. The later ones put a scripted disk behind a fake host: vesk_temperature sends its commands
 * there, the disk logs each one and answers or refuses it, and the test compares the text, the
 * value, the output and the log. The informational exceptions page supplies the reading when the
 * temperature page is refused, and a busy disk ends the run at either page.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "test_tables.h"
#include "uscsi_spc.h"
#include "vesk.h"

namespace {

using page_t = std::vector<unsigned char>;

// An Informational Exceptions page of 12 bytes with parameter length `len`,
// current temperature 31 and trip temperature 65.
page_t iec_page(unsigned char len)
{
    // The page stays 12 bytes long whatever `len` says, so a test can claim more or fewer
    // parameter bytes than are there.
    page_t p(12, 0);
    p[0] = 0x2F;
    p[7] = len;
    p[10] = 31;
    p[11] = 65;
    return p;
}

// Byte 9 is returned as it is, even 255, and the only condition is that the page reaches it: ten
// bytes give a reading, nine give none.
TEST(TemperaturePageReading, ByteNineUnchecked)
{
    page_t ff(11, 0xFF);
    page_t forty(11, 0);
    forty[9] = 40;
    struct {
        const char* name;
        page_t page;
        std::optional<int> reading;
    } const cases[] = {
        {"forty degrees", forty, 40},
        {"zero degrees", page_t(11, 0), 0},
        {"nothing checked", ff, 255},
        {"page of ten bytes", page_t(10, 7), 7},
        {"page too short", page_t(9, 7), std::nullopt},
        {"empty page", page_t(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::uint8_t> r = temperature_page_reading(c.page);
        ASSERT_EQ(r.has_value(), c.reading.has_value());
        if (r) {
            EXPECT_EQ(*r, *c.reading);
        }
    }
}

// A reading needs the length byte, byte 7, and a length of at least 2. The current temperature
// counts from length 3 and the trip temperature from length 4; until then each stays 0.
TEST(IecPageReading, ParameterLengthDecidesWhatIsRead)
{
    // Claims the full length but ends before bytes 10 and 11, so there is a reading whose two
    // values are 0.
    page_t eight = iec_page(4);
    eight.resize(8);
    struct {
        const char* name;
        page_t page;
        bool reading;
        int current;
        int trip;
    } const cases[] = {
        {"length 0", iec_page(0), false, 0, 0},
        {"length 1", iec_page(1), false, 0, 0},
        {"length 2 gives zero degrees", iec_page(2), true, 0, 0},
        {"length 3 gives the current reading", iec_page(3), true, 31, 0},
        {"length 4 adds the trip temperature", iec_page(4), true, 31, 65},
        {"length 255", iec_page(255), true, 31, 65},
        {"readings outside the page", eight, true, 0, 0},
        {"no length byte", page_t(7, 9), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<iec_reading> r = iec_page_reading(c.page);
        ASSERT_EQ(r.has_value(), c.reading);
        if (r) {
            EXPECT_EQ(r->current, c.current);
            EXPECT_EQ(r->trip, c.trip);
        }
    }
}

TEST(LogSenseCdb, PageControlAndBigEndianAllocation)
{
    using cdb_t = std::array<unsigned char, 10>;
    // Byte 2 is 0x40 combined with the low six bits of the page code, so 0x0D gives 0x4D and 0xFF
    // gives 0x7F. Bytes 7 and 8 hold the allocation length, high byte first: 512 is 0x02, 0x00.
    struct {
        unsigned char page;
        std::uint16_t allocation;
        cdb_t cdb;
    } const cases[] = {
        {0x0D, 10, {0x4D, 0, 0x4D, 0, 0, 0, 0, 0x00, 0x0A, 0}},
        {0x2F, 12, {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x00, 0x0C, 0}},
        {0x30, 512, {0x4D, 0, 0x70, 0, 0, 0, 0, 0x02, 0x00, 0}},
        {0xFF, 0xABCD, {0x4D, 0, 0x7F, 0, 0, 0, 0, 0xAB, 0xCD, 0}},
    };
    for (const auto& c : cases) {
        // Without the cast the page code would be shown as a character.
        SCOPED_TRACE(static_cast<int>(c.page));
        EXPECT_EQ(log_sense_cdb(c.page, c.allocation), c.cdb);
    }
}

// What the disk saw of one temperature command.
struct seen {
    unsigned char page;
    int flags;
    short timeout;
    std::size_t buflen;
    unsigned rqlen;
};

// A disk that answers the temperature pages with the given pages; an empty
// page is refused with CHECK CONDITION.
struct temperature_disk {
    page_t tpage, iec;
    int tpage_errno = EIO, iec_errno = EIO;  // of a refusal
    std::vector<seen> log;

    int answer(host::uscsi_cmd& c)
    {
        // Takes off the page control bits, so 0x4D is page 0x0D again.
        unsigned char page = c.uscsi_cdb[2] & 0x3F;
        // Logged before the answer is chosen, so refused commands are counted too.
        log.push_back({page, c.uscsi_flags, c.uscsi_timeout, c.uscsi_buflen, c.uscsi_rqlen});
        const page_t& data = page == 0x0D ? tpage : iec;
        if (data.empty()) {
            errno = page == 0x0D ? tpage_errno : iec_errno;
            // A busy disk fails with errno alone and status 0; any other refusal carries status 2,
            // CHECK CONDITION.
            c.uscsi_status = errno == EAGAIN ? 0 : 2;
            return -1;
        }
        // Copies no more than the caller's buffer holds; after a shorter page the rest of the
        // buffer is left untouched.
        std::memcpy(c.uscsi_bufaddr, data.data(), std::min(data.size(), c.uscsi_buflen));
        return 0;
    }
};

struct reading {
    std::string text;
    int temp;
    captured_output printed;
};

// Runs vesk_temperature against `disk` on a fake host of its own. The handler holds the disk by
// reference, so its log can be read after the call.
reading read_temperature(temperature_disk& disk)
{
    ScopedFakeHost fake;
    fake->on_uscsi = [&disk](int, host::uscsi_cmd& c) { return disk.answer(c); };
    begin_run();
    reading r {"", 99, {}};
    // A start value that no case expects: the 0 of the None cases shows that vesk_temperature set
    // it.
    std::uint8_t temp = 99;
    r.printed = capture([&] { r.text = vesk_temperature(3, temp, "c0t0d0p0"); });
    r.temp = temp;
    return r;
}

using VeskTemperature = RunStateTest;

// Fahrenheit is cut to whole degrees: 31 C is 87.8 F and prints as 87. A temperature page reading
// of 0 is a real one, while without any reading the text is None and the value also 0.
TEST_F(VeskTemperature, FromEitherPage)
{
    page_t forty(11, 0);
    forty[9] = 40;
    struct {
        const char* name;
        page_t tpage, iec;
        std::string text;
        int temp;
    } const cases[] = {
        {"temperature page", forty, iec_page(4), " 40 C (104 F)", 40},
        {"zero by the temperature page", page_t(11, 0), {}, " 0 C (32 F)", 0},
        {"informational exceptions page", {}, iec_page(3), " 31 C (87 F)", 31},
        {"informational exceptions page without reading", {}, iec_page(1), " None", 0},
        {"both refused", {}, {}, " None", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temperature_disk disk {c.tpage, c.iec, EIO, EIO, {}};
        reading r = read_temperature(disk);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.temp, c.temp);
        EXPECT_EQ(r.printed.out, "");
        EXPECT_EQ(r.printed.err, "");
        // The status is empty as long as the run was not ended, so even a disk that refuses both
        // pages lets it go on.
        ASSERT_FALSE(r.printed.status);
        // Both pages: flags 0x1000E, 30 seconds, 255 bytes of sense, 11 and
        // 12 bytes of page.
        for (const seen& s : disk.log) {
            EXPECT_EQ(s.flags, 0x1000E);
            EXPECT_EQ(s.timeout, 30);
            EXPECT_EQ(s.rqlen, 255u);
            EXPECT_EQ(s.buflen, s.page == 0x0D ? 11u : 12u);
        }
    }
}

TEST_F(VeskTemperature, BusyDiskEndsTheRun)
{
    struct {
        const char* name;
        int tpage_errno, iec_errno;
        std::size_t commands;
    } const cases[] = {
        {"temperature page", EAGAIN, EIO, 1},
        {"informational exceptions page", EIO, EAGAIN, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temperature_disk disk {{}, {}, c.tpage_errno, c.iec_errno, {}};
        reading r = read_temperature(disk);
        EXPECT_EQ(r.printed.status, 251);
        EXPECT_EQ(r.printed.err, std::string("\n Disk unavailable :: ") + std::strerror(EAGAIN) + "\n");
        // A busy answer to the first page stops the run before the second is asked for; a plain
        // refusal lets the second command go out, hence 1 and 2.
        EXPECT_EQ(disk.log.size(), c.commands);
    }
}

}  // namespace
