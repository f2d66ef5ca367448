/*
 * Checks how a 512-byte SMART page is decoded, printed, searched for a temperature and fetched
 * from a disk. Most tests build raw bytes with put_entry, let smart_attr_t decode them and compare
 * the fields or the text printed from them. The get_smart_data tests put a fake host under the
 * call, which records the command and supplies or refuses the page. The globals verbose, wren_here
 * and lsi_here affect that call, so they are set through Global objects that restore them when a
 * test ends.
 */
#include "lsi.h"
#include "smart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fake_host.h"
#include "lsi.h"
#include "test_tables.h"
#include "run.h"

namespace {


using Bytes = smart_attr_t::bytes_t;

void put_entry(Bytes& b, int slot, std::uint8_t id, std::uint16_t status, std::uint8_t cur, std::uint8_t worst,
               std::array<std::uint8_t, 6> raw)
{
    // The entries follow the two revision bytes and take 12 bytes each. Slot 29, the last, starts
    // at 2 + 348 = 350 and ends at 361, just before the offline status at 362.
    std::size_t o = 2 + 12 * static_cast<std::size_t>(slot);
    b[o] = id;
    // The status is stored low byte first: 0x0123 becomes 0x23, 0x01.
    b[o + 1] = status & 0xFF;
    b[o + 2] = status >> 8;
    b[o + 3] = cur;
    b[o + 4] = worst;
    // The raw value fills bytes 5 to 10 of the slot. Byte 11, the reserved one, is left alone, so
    // a test that needs it sets it itself.
    std::copy(raw.begin(), raw.end(), b.begin() + static_cast<std::ptrdiff_t>(o + 5));
}

// Takes standard output only and, unlike capture, does not catch a run_stop.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Goes through the page decoder instead of filling the fields directly, so the entry is laid out
// just as one read from a disk.
smart_attr_entry_t entry(std::uint8_t id, std::uint16_t status, std::uint8_t cur, std::uint8_t worst,
                         std::array<std::uint8_t, 6> raw)
{
    Bytes b{};
    put_entry(b, 0, id, status, cur, worst, raw);
    return smart_attr_t(b).entry[0];
}

// Nearly every field gets a value of its own, so a field read from a neighbouring offset shows up.
// The entry sits in the last slot, where a wrong slot size would do the most harm.
TEST(SmartPage, DecodesLittleEndianLayout)
{
    Bytes b{};
    b[0] = 0x10;
    b[1] = 0x01;
    put_entry(b, 29, 0xC2, 0x0123, 7, 8, {1, 2, 3, 4, 5, 6});
    // Byte 11 of slot 29, at offset 361: the reserved byte that put_entry does not write.
    b[2 + 12 * 29 + 11] = 0x99;
    b[362] = 0x82;
    b[363] = 0xF1;
    // Low byte first: 0x58 + 0x02 * 256 = 88 + 512 = 600 seconds.
    b[364] = 0x58;
    b[365] = 0x02;
    b[367] = 0x5B;
    b[368] = 0x03;
    b[369] = 0x01;
    b[370] = 0x01;
    b[372] = 2;
    b[373] = 0xFF;
    b[511] = 0xAB;
    smart_attr_t p(b);
    EXPECT_EQ(p.revision, 0x0110);
    EXPECT_EQ(p.entry[29].id, 0xC2);
    EXPECT_EQ(p.entry[29].status, 0x0123);
    EXPECT_EQ(p.entry[29].current, 7);
    EXPECT_EQ(p.entry[29].worst, 8);
    EXPECT_EQ(p.entry[29].raw, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.entry[29].reserved, 0x99);
    EXPECT_EQ(p.offline_status, 0x82);
    EXPECT_EQ(p.selftest_status, 0xF1);
    EXPECT_EQ(p.seconds_to_collect, 600);
    EXPECT_EQ(p.offline_capability, 0x5B);
    EXPECT_EQ(p.smart_capability, 0x0103);
    EXPECT_EQ(p.error_logging_capability, 1);
    EXPECT_EQ(p.short_selftest_time_minutes, 2);
    EXPECT_EQ(p.ext_selftest_time_minutes, 255);
    EXPECT_EQ(p.checksum, 0xAB);
    // The page must give back all 512 bytes unchanged, including those that no field checked above
    // covers.
    EXPECT_EQ(p.bytes(), b);

    // a short buffer fills the front of the page only
    smart_attr_t s(b.data(), 3);
    EXPECT_EQ(s.revision, 0x0110);
    EXPECT_EQ(s.bytes()[2], 0);
    // The source has 0xAB at this offset, so a zero shows that bytes beyond the three supplied are
    // cleared, not read.
    EXPECT_EQ(s.bytes()[511], 0);
    // A null source gives the zero page whatever length comes with it.
    EXPECT_EQ(smart_attr_t(nullptr, 512), smart_attr_t{});
}

// The numbers rise strictly over the 49 named records, and record 49 with number 0 closes the
// table. Ids in a gap, such as 6 and 229, and the closing record's own 0 all give "Unknown".
TEST(SmartNames, Table)
{
    for (int i = 0; i < 48; ++i)
        EXPECT_LT(smart_ids[i].number, smart_ids[i + 1].number);
    EXPECT_EQ(smart_ids[48].number, 0xFA);
    EXPECT_EQ(smart_ids[49].number, 0);

    const struct {
        std::uint8_t id;
        const char* name;
    } cases[] = {
        {1, "Raw read error rate"}, {194, "Temperature"}, {220, "Disk Shifted relative to the spindle"},
        {226, "Load 'In'-time"},    {250, "Read Error Retry Rate"},
        {0, "Unknown"},             {6, "Unknown"},       {229, "Unknown"},  {255, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(id_to_name(c.id), c.name) << int(c.id);
}

// The first raw byte is the lowest. The sixth lands in bits 40 to 47, so even 0x80 there stays
// clear of the sign bit of a 64-bit value; this needs each byte widened before it is shifted.
TEST(SmartRaw, FortyEightBitsNeverNegative)
{
    EXPECT_EQ(raw_to_long_long({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 281474976710655LL);
    EXPECT_EQ(raw_to_long_long({0x34, 0x12, 0, 0, 0, 0x80}), 0x800000001234LL);
}

// Id 194 prints its raw bytes as three 16-bit values, low byte first: 0x1E, 0x01 is 0x011E = 286.
// Other ids print one 48-bit number, so 0x34, 0x12 gives 4660. A name longer than its column is
// not cut but pushes the rest to the right, and id 0 marks an empty slot that prints nothing.
TEST(SmartEntry, Lines)
{
    const struct {
        smart_attr_entry_t e;
        const char* line;
    } cases[] = {
        {entry(194, 0x22, 100, 253, {0x1E, 0, 0x14, 0, 0x28, 0}),
         "194 Temperature                    0x22       100   253  30/ 20/ 40 (degrees C cur/min/max)\n"},
        {entry(194, 0x22, 100, 253, {0x1E, 0x01, 0x14, 0, 0x28, 0}),
         "194 Temperature                    0x22       100   253 286/ 20/ 40 (degrees C cur/min/max)\n"},
        {entry(9, 0x32, 99, 98, {0x34, 0x12, 0, 0, 0, 0}),
         "  9 Power on hours count           0x32        99    98             4660\n"},
        {entry(255, 0xFFFF, 255, 255, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "255 Unknown                        0xffff     255   255  281474976710655\n"},
        {entry(220, 0x1, 1, 2, {3, 0, 0, 0, 0, 0}),
         "220 Disk Shifted relative to the spindle 0x1          1     2                3\n"},
        {entry(0, 0x22, 100, 100, {1, 0, 0, 0, 0, 0}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { print_smart_entry(c.e); }), c.line);
}

// Only id 194 counts, so ids 190 and 231 do not help, and the first such slot wins: 33 rather than
// 44. The result 255 stands for no temperature found, which is also what a page of all ones gives.
TEST(SmartTemperature, Cases)
{
    Bytes none{};
    put_entry(none, 0, 190, 0, 0, 0, {40, 0, 0, 0, 0, 0});
    put_entry(none, 1, 231, 0, 0, 0, {41, 0, 0, 0, 0, 0});
    // Only the lowest raw byte is used here: 0x1E, 0x01 reads as 30, where the printed line shows
    // 286.
    Bytes high{};
    put_entry(high, 3, 194, 0, 0, 0, {0x1E, 0x01, 0, 0, 0, 0});
    Bytes two{};
    put_entry(two, 2, 194, 0, 0, 0, {33, 0, 0, 0, 0, 0});
    put_entry(two, 5, 194, 0, 0, 0, {44, 0, 0, 0, 0, 0});
    Bytes last{};
    put_entry(last, 29, 194, 0, 0, 0, {50, 0, 0, 0, 0, 0});
    Bytes ff;
    ff.fill(0xFF);

    const struct {
        Bytes page;
        int temperature;
    } cases[] = {{Bytes{}, 255}, {none, 255}, {high, 30}, {two, 33}, {last, 50}, {ff, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(smart_current_temperature(smart_attr_t(c.page)), c.temperature);
}

// Empty slot 1 is skipped and does not end the list, so slot 2 still appears. The page fields are
// printed in decimal (0x82 as 130, 0x5B as 91) apart from the checksum, which is hexadecimal with
// two digits.
TEST(SmartReport, WholePage)
{
    Bytes b{};
    b[0] = 0x10;
    b[362] = 0x82;
    b[363] = 0;
    b[364] = 0x58;
    b[365] = 0x02;
    b[367] = 0x5B;
    b[368] = 0x03;
    b[370] = 0x01;
    b[372] = 2;
    b[373] = 0x50;
    b[511] = 0x0B;
    put_entry(b, 0, 1, 0x0F, 117, 99, {0x10, 0x27, 0, 0, 0, 0});
    put_entry(b, 2, 194, 0x22, 30, 45, {0x1E, 0, 0x14, 0, 0x28, 0});  // entry 1 is empty
    EXPECT_EQ(captured([&] { print_smart_data(smart_attr_t(b)); }),
              "Revision: 16\n"
              "Offline status 130\n"
              "Selftest status 0\n"
              "Seconds to collect 600\n"
              "Time in minutes to run short selftest 2\n"
              "Time in minutes to run extended selftest 80\n"
              "Offline capability 91\n"
              "SMART capability 3\n"
              "Error logging capability 1\n"
              "Checksum 0x0b\n"
              "Identification                     Status Current Worst         Raw data\n"
              "  1 Raw read error rate            0xf        117    99            10000\n"
              "194 Temperature                    0x22        30    45  30/ 20/ 40 (degrees C cur/min/max)\n"
              "\n");
}

// The second page has a temperature entry and a collection time but revision 0, and it still
// counts as not available.
TEST(SmartReport, NotAvailable)
{
    Bytes attrs{};
    put_entry(attrs, 0, 194, 0x22, 30, 45, {0x1E, 0, 0x14, 0, 0x28, 0});
    attrs[364] = 0x58;
    for (const Bytes& b : {Bytes{}, attrs})
        EXPECT_EQ(captured([&] { print_smart_data(smart_attr_t(b)); }), "SMART data not available.\n");
}

// Id 255 has no name but is not an empty slot, so all 30 entries are printed. The largest values
// also show that no field is taken as negative.
TEST(SmartReport, AllOnesPage)
{
    Bytes ff;
    ff.fill(0xFF);
    std::string out = captured([&] { print_smart_data(smart_attr_t(ff)); });
    const std::string line = "255 Unknown                        0xffff     255   255  281474976710655\n";
    std::string expected = "Revision: 65535\nOffline status 255\nSelftest status 255\nSeconds to collect 65535\n"
                           "Time in minutes to run short selftest 255\nTime in minutes to run extended selftest 255\n"
                           "Offline capability 255\nSMART capability 65535\nError logging capability 255\n"
                           "Checksum 0xff\n"
                           "Identification                     Status Current Worst         Raw data\n";
    for (int i = 0; i < 30; ++i)
        expected += line;
    EXPECT_EQ(out, expected + "\n");
}

// What the host saw of a log sense command. The starting values all differ from the ones expected
// later, so a field that was never recorded fails its check.
struct Sent {
    int calls = 0;
    std::vector<unsigned char> cdb;
    int flags = -1;
    std::size_t buflen = 0;
    bool has_buf = false;
    bool has_rqbuf = true;
    unsigned rqlen = 99;
    int timeout = -1;
};

TEST(GetSmartData, LogSensePage30)
{
    ScopedFakeHost h;
    Global v(verbose, 0), w(wren_here, 0), l(lsi_here, 0);
    Bytes answer{};
    answer[0] = 0x10;
    put_entry(answer, 0, 194, 0x22, 30, 45, {0x1E, 0, 0x14, 0, 0x28, 0});
    answer[511] = 0x5A;
    Sent s;
    h->on_uscsi = [&](int fd, host::uscsi_cmd& c) {
        EXPECT_EQ(fd, 7);
        ++s.calls;
        s.cdb.assign(c.uscsi_cdb, c.uscsi_cdb + c.uscsi_cdblen);
        s.flags = c.uscsi_flags;
        s.buflen = c.uscsi_buflen;
        s.has_buf = c.uscsi_bufaddr != nullptr;
        s.has_rqbuf = c.uscsi_rqbuf != nullptr;
        s.rqlen = c.uscsi_rqlen;
        s.timeout = c.uscsi_timeout;
        // The length check keeps a request with too small a buffer from being overrun; the
        // expectations below then report the wrong length.
        if (c.uscsi_bufaddr != nullptr && c.uscsi_buflen >= answer.size())
            std::memcpy(c.uscsi_bufaddr, answer.data(), answer.size());
        return 0;
    };
    // Old contents that differ from the answer show that the whole page is replaced.
    Bytes old;
    old.fill(0x33);
    smart_attr_t page(old);
    EXPECT_EQ(get_smart_data(7, page, "c1t0d0p0"), 0);
    EXPECT_EQ(s.calls, 1);
    // 0x70 is page 0x30 with the page control bits 0x40 added. Bytes 7 and 8 hold the allocation
    // length high byte first: 0x02, 0x00 is 512, the size of the page.
    EXPECT_EQ(s.cdb, (std::vector<unsigned char>{0x4D, 0, 0x70, 0, 0, 0, 0, 0x02, 0x00, 0}));
    // This command goes out without the full 0x10007 that uscsi_cmd adds to its flags, and with
    // neither a sense buffer nor a timeout.
    EXPECT_EQ(s.flags, 9);
    EXPECT_EQ(s.buflen, 512u);
    EXPECT_TRUE(s.has_buf);
    EXPECT_FALSE(s.has_rqbuf);
    EXPECT_EQ(s.rqlen, 0u);
    EXPECT_EQ(s.timeout, 0);
    EXPECT_EQ(page.bytes(), answer);
    EXPECT_EQ(smart_current_temperature(page), 30);
}

// Either a return of -1 or a non-zero status is a failure, even when the other one looks good. The
// result is 1 in each case, and only the message depends on verbose.
TEST(GetSmartData, FailuresLeaveZeroPage)
{
    const struct {
        int rc;
        short status;
        int verbosity;
        bool message;
    } cases[] = {{-1, 0, 1, true}, {0, 2, 1, true}, {-1, 0, 0, false}, {0, 8, 0, false}};
    for (const auto& c : cases) {
        ScopedFakeHost h;
        Global v(verbose, c.verbosity), w(wren_here, 0), l(lsi_here, 0);
        h->on_uscsi = [&](int, host::uscsi_cmd& cmd) {
            // The page must end up all zero, so neither these bytes nor the old 0x33 may survive a
            // failed command.
            std::memset(cmd.uscsi_bufaddr, 0x44, cmd.uscsi_buflen);  // partial data before the failure
            cmd.uscsi_status = c.status;
            errno = EIO;
            return c.rc;
        };
        Bytes old;
        old.fill(0x33);
        smart_attr_t page(old);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_smart_data(3, page, "c1t0d0p0"), 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, smart_attr_t{});
        EXPECT_EQ(err, c.message ? std::string("ioctl (log sense): ") + std::strerror(EIO) + "\n" : "");
    }
}

// With the flag set the call returns 1 before sending anything and leaves the page as it was. This
// differs from a failed command, which clears it, so a result of 1 alone does not tell what the
// page holds.
TEST(GetSmartData, AdapterCacheSendsNothing)
{
    for (int* flag : {&wren_here}) {
        ScopedFakeHost h;
        Global f(*flag, 1);
        int calls = 0;
        // Counts the call but reports success, so a command sent by mistake would show in both the
        // count and the result.
        h->on_uscsi = [&](int, host::uscsi_cmd&) { return ++calls, 0; };
        Bytes old;
        old.fill(0x33);
        smart_attr_t page(old);
        EXPECT_EQ(get_smart_data(3, page, "c1t0d0p0"), 1);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(page.bytes(), old);
    }
}

}  // namespace
