/*
 * Checks uscsi_cmd, which sends one SCSI command and reduces its outcome to a number, and inquiry,
 * which uses three commands to fill a uscsi_data record. The inquiry first reads the header of the
 * serial number page, then the page at the length the header gives, then the standard data, and
 * lays the serial number over bytes 36 to 47 of that data. disk_model plays the disk: it logs
 * every command and can refuse the page, cut it short or report a wrong residue. Records start out
 * filled with 0xEE so that leftover bytes show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "uscsi_generic.h"
#include "uscsi_spc.h"

namespace {

using bytes = std::vector<unsigned char>;

// Copies by length, so zero bytes inside the string are kept.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// What the device saw of one command.
struct sent {
    bytes cdb;
    int flags;
    std::size_t buflen;
    short timeout;
    // The two addresses are kept for comparison only; the buffer behind one may be gone by the
    // time the log is examined.
    const unsigned char* bufaddr;
    const unsigned char* rqbuf;
    unsigned rqlen;
};

// A SCSI disk that answers INQUIRY: the standard data and, when `serial_page`
// is set, the Unit Serial Number page. The transfer is the shortest of the
// buffer, the allocation length and the data.
struct disk_model {
    explicit disk_model(bytes standard_data) : standard(std::move(standard_data)) {}
    bytes standard;
    bool serial_page = true;
    bytes page;                   // the whole page, header included
    bool overrun = false;         // also writes data past the transfer
    std::size_t page_limit = 0;   // when set, at most this many page bytes
    std::size_t bad_resid = 0;    // when set, the residue of every EVPD answer
    std::vector<sent> log;

    int answer(host::uscsi_cmd& c)
    {
        // Logged before the answer is chosen, so refused commands are counted too.
        log.push_back({bytes(c.uscsi_cdb, c.uscsi_cdb + c.uscsi_cdblen), c.uscsi_flags, c.uscsi_buflen,
                       c.uscsi_timeout, c.uscsi_bufaddr, c.uscsi_rqbuf, c.uscsi_rqlen});
        bool evpd = c.uscsi_cdb[1] & 1;
        // Of the vital product data pages only 0x80 exists; any other is refused with CHECK
        // CONDITION, as is 0x80 itself when serial_page is off.
        if (evpd && (!serial_page || c.uscsi_cdb[2] != 0x80)) {
            c.uscsi_status = 2;
            errno = EIO;
            return -1;
        }
        const bytes& data = evpd ? page : standard;
        std::size_t limit = evpd && page_limit ? std::min(page_limit, data.size()) : data.size();
        // The allocation length is the single byte 4 of the command, so no transfer is longer than
        // 255 bytes.
        std::size_t n = std::min({c.uscsi_buflen, std::size_t(c.uscsi_cdb[4]), limit});
        // With overrun set, the buffer receives more than the residue admits to: for a 24-byte
        // page limited to 10, all 24 are written but the residue says 14. A reader that trusts the
        // length in the page instead of the residue would pick up the surplus.
        std::size_t written = overrun ? std::min(c.uscsi_buflen, data.size()) : n;
        std::copy_n(data.begin(), written, c.uscsi_bufaddr);
        c.uscsi_resid = evpd && bad_resid ? bad_resid : c.uscsi_buflen - n;
        c.uscsi_status = 0;
        return 0;
    }
};

// The parts add up to 4 + 4 + 8 + 16 + 4 + 12 = 48 bytes, which puts the serial number at byte 36.
// A length of 36 cuts exactly that part off.
bytes standard_inquiry(std::size_t len = 48)
{
    bytes d = text(std::string("\0\0\x05\x02", 4) + std::string(4, '\0') + "ATA     " + "ST3500630AS     " +
                   "K   " + "STDSERIAL123");
    d.resize(len);
    return d;
}

bytes serial_page(const std::string& serial)
{
    bytes p = text(std::string(4, '\0') + serial);
    p[1] = 0x80;
    // The length is one byte and does not count the four header bytes, so a serial number may have
    // at most 255 characters.
    p[3] = static_cast<unsigned char>(serial.size());
    return p;
}

// Always 12 bytes long, zero bytes included, so the comparisons check the filling as well as the
// text.
std::string field(const uscsi_data& d) { return std::string(reinterpret_cast<const char*>(d.inq + 36), 12); }

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Runs inquiry against the model on a record that starts out dirty.
int run_inquiry(ScopedFakeHost& fake, disk_model& m, uscsi_data& d)
{
    std::memset(d.cdb, 0xEE, sizeof d.cdb);
    std::memset(d.inq, 0xEE, sizeof d.inq);
    // Each call puts its own model in place, so one host can serve several disks in turn.
    fake->on_uscsi = [&m](int, host::uscsi_cmd& c) { return m.answer(c); };
    return inquiry(3, d);
}

struct serial_case {
    const char* name;
    bytes page;
    std::string field;
    std::string whole;  // the record's whole serial number
};

// Trailing blanks go first, then the last 12 characters are kept: the 16 left of "ABCDEFGHIJKLMNOP
// " give EFGHIJKLMNOP. A shorter number is filled up with zeros. Leading blanks stay in the field
// but not in unit_serial. A page of blanks clears the field, while a page of length 0 leaves the
// standard data's serial number there.
TEST(Inquiry, SerialFieldFromThePage)
{
    bytes long_page = serial_page("ABCDEFGHIJKLMNOP    ");
    const serial_case cases[] = {
        {"twelve and blanks", serial_page("ABCDEFGHIJKL    "), "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
        {"only blanks", serial_page("          "), zeros(12), ""},
        {"twenty characters", serial_page("ABCDEFGHIJKLMNOPQRST"), "IJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
        {"sixteen and blanks", long_page, "EFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"thirteen", serial_page("ABCDEFGHIJKLM"), "BCDEFGHIJKLM", "ABCDEFGHIJKLM"},
        {"leading blanks kept", serial_page("  XY12345"), "  XY12345" + zeros(3), "XY12345"},
        {"single character", serial_page("Z"), "Z" + zeros(11), "Z"},
        {"zero byte ends the copy", serial_page(std::string("AB\0CD", 5)), "AB" + zeros(10), "AB"},
        {"page length 0", serial_page(""), "STDSERIAL123", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeHost fake;
        disk_model m(standard_inquiry());
        m.page = c.page;
        uscsi_data d;
        EXPECT_EQ(run_inquiry(fake, m, d), 0);
        EXPECT_EQ(field(d), c.field);
        EXPECT_EQ(d.unit_serial, c.whole);
        // The vendor name must survive, since the serial number is written into the same buffer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.inq + 8), 8), "ATA     ");
    }
}

// The header announces 20 characters, so the second command asks for 4 + 20 = 24 bytes. The
// standard data comes last and fills d.inq, so the serial number can only be put there afterwards;
// any earlier and it would be overwritten.
TEST(Inquiry, CommandsSent)
{
    ScopedFakeHost fake;
    disk_model m(standard_inquiry());
    m.page = serial_page("ABCDEFGHIJKLMNOPQRST");
    uscsi_data d;
    ASSERT_EQ(run_inquiry(fake, m, d), 0);
    ASSERT_EQ(m.log.size(), 3u);
    const bytes cdbs[] = {{0x12, 1, 0x80, 0, 4, 0}, {0x12, 1, 0x80, 0, 24, 0}, {0x12, 0, 0, 0, 48, 0}};
    const std::size_t lens[] = {4, 24, 48};
    for (std::size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.log[i].cdb, cdbs[i]);
        // This is the 0x10007 that uscsi_cmd adds, together with 0x8.
        EXPECT_EQ(m.log[i].flags, 0x1000F);
        EXPECT_EQ(m.log[i].buflen, lens[i]);
        EXPECT_EQ(m.log[i].timeout, 10);
        EXPECT_EQ(m.log[i].rqbuf, d.sense);
        EXPECT_EQ(m.log[i].rqlen, 20u);
    }
    EXPECT_EQ(m.log[2].bufaddr, d.inq);
    // The command takes 6 bytes; the other ten of the array must be cleared of the 0xEE they
    // started with.
    EXPECT_EQ(std::count(d.cdb + 6, d.cdb + 16, 0), 10);
    // Nothing in the record refers to the released page buffer.
    EXPECT_EQ(d.ucmd.uscsi_bufaddr, d.inq);
}

// A refused header skips the second page request, is not reported as a failure, and leaves the
// serial number of the standard data in place.
TEST(Inquiry, PageNotSupported)
{
    ScopedFakeHost fake;
    disk_model m(standard_inquiry());
    m.serial_page = false;
    uscsi_data d;
    EXPECT_EQ(run_inquiry(fake, m, d), 0);
    EXPECT_EQ(field(d), "STDSERIAL123");
    ASSERT_EQ(m.log.size(), 2u);  // the page header, then the standard data
    EXPECT_EQ(m.log[1].cdb, (bytes {0x12, 0, 0, 0, 48, 0}));
}

// Every command fails here, the page request included. A non-zero SCSI status is the result, even
// when the call itself returned 0; without a status the result is -1.
TEST(Inquiry, StandardInquiryFailureIsTheResult)
{
    struct {
        int rc;
        short status;
        int expected;
    } const cases[] = {{-1, 2, 2}, {-1, 0, -1}, {0, 8, 8}};
    for (const auto& c : cases) {
        ScopedFakeHost fake;
        fake->on_uscsi = [&c](int, host::uscsi_cmd& cmd) {
            cmd.uscsi_status = c.status;
            errno = EIO;
            return c.rc;
        };
        uscsi_data d;
        EXPECT_EQ(inquiry(3, d), c.expected);
    }
}

// Pages the one allocation byte cannot cover, and answers that do not fill
// what they claim: only transferred bytes are looked at.
TEST(Inquiry, PagesLongerThanTransferred)
{
    std::string serial251;
    for (int k = 0; k < 251; k++)
        serial251 += static_cast<char>('A' + k % 26);
    struct long_case {
        const char* name;
        bytes page;
        std::size_t page_limit;
        bool overrun;
        std::size_t bad_resid;
        unsigned char second_alloc;
        std::string field;
    };
    // Length 255 would need 259 bytes, but the request stops at 255, so 251 characters arrive and
    // the last 12 start at 239. A residue of 1000 on a 4-byte header counts as nothing received:
    // the length is then taken as 0 and the second request is for 4 bytes. When only the header
    // comes back, the standard serial number stays although the buffer holds more.
    const long_case cases[] = {
        {"length 255", serial_page(serial251 + "WXYZ"), 0, false, 0, 255, serial251.substr(239)},
        {"length 252", serial_page(serial251 + "W"), 0, false, 0, 255, serial251.substr(239)},
        {"length 251", serial_page(serial251), 0, false, 0, 255, serial251.substr(239)},
        {"claims more than returned", serial_page("SHORT1GARBAGEGARBAGE"), 10, true, 0, 24,
         "SHORT1" + zeros(6)},
        {"residue larger than buffer", serial_page("ABCDEFGH"), 0, false, 1000, 4, "STDSERIAL123"},
        {"header only", serial_page("ABCDEFGH"), 4, true, 0, 12, "STDSERIAL123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeHost fake;
        disk_model m(standard_inquiry());
        m.page = c.page;
        m.page_limit = c.page_limit;
        m.overrun = c.overrun;
        m.bad_resid = c.bad_resid;
        uscsi_data d;
        EXPECT_EQ(run_inquiry(fake, m, d), 0);
        ASSERT_EQ(m.log.size(), 3u);
        EXPECT_EQ(m.log[1].cdb[4], c.second_alloc);
        EXPECT_EQ(m.log[1].buflen, c.second_alloc);
        EXPECT_EQ(field(d), c.field);
    }
}

// The disk returns 36 of the 48 bytes asked for, so bytes 36 to 47 would still hold 0xEE if they
// were not cleared. A serial number from the page is written over the cleared bytes just the same.
TEST(Inquiry, ShortStandardDataIsZeroFilled)
{
    for (bool page : {false, true}) {
        SCOPED_TRACE(page);
        ScopedFakeHost fake;
        disk_model m(standard_inquiry(36));
        m.serial_page = page;
        m.page = serial_page("XY12");
        uscsi_data d;
        EXPECT_EQ(run_inquiry(fake, m, d), 0);
        EXPECT_EQ(field(d), page ? "XY12" + zeros(8) : zeros(12));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.inq + 32), 4), "K   ");
    }
}

TEST(Inquiry, CopiedRecordIsIndependent)
{
    ScopedFakeHost fake;
    disk_model first(standard_inquiry());
    first.page = serial_page("FIRST");
    uscsi_data a;
    ASSERT_EQ(run_inquiry(fake, first, a), 0);
    // The first run left a.ucmd pointing into a's own buffers. The second run must point the copy
    // at b.inq, or it would overwrite the data of a.
    uscsi_data b = a;
    disk_model second(standard_inquiry());
    second.page = serial_page("SECOND");
    ASSERT_EQ(run_inquiry(fake, second, b), 0);
    EXPECT_EQ(second.log[2].bufaddr, b.inq);
    EXPECT_EQ(field(a), "FIRST" + zeros(7));
    EXPECT_EQ(field(b), "SECOND" + zeros(6));
}

// A non-zero status wins over the return value, so -1 with status 2 gives 2, and 0 with status 8
// gives 8. With status 0 the return value itself is the result. Nothing is printed for a failure;
// reporting is left to the caller.
TEST(UscsiCmd, ResultsAndFlags)
{
    struct {
        const char* name;
        int flags;
        int rc;
        short status;
        int err;
        int expected;
    } const cases[] = {
        {"success", host::USCSI_READ, 0, 0, 0, 0},
        {"check condition", host::USCSI_READ, -1, 2, EIO, 2},
        {"status with success", 0, 0, 8, 0, 8},
        {"never reached the device", host::USCSI_READ, -1, 0, EIO, -1},
        {"invalid descriptor", 0, -1, 0, EBADF, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeHost fake;
        int seen_flags = -1;
        fake->on_uscsi = [&](int, host::uscsi_cmd& cmd) {
            seen_flags = cmd.uscsi_flags;
            cmd.uscsi_status = c.status;
            errno = c.err;
            return c.rc;
        };
        host::uscsi_cmd cmd;
        cmd.uscsi_flags = c.flags;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = uscsi_cmd(-1, cmd);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r, c.expected);
        // The caller's flags are kept and the fixed bits are added to them, even when the caller
        // set none.
        EXPECT_EQ(seen_flags, c.flags | 0x10007);
        // The status also stays in the command, where the caller can still read it.
        EXPECT_EQ(cmd.uscsi_status, c.status);
    }
}

}  // namespace
