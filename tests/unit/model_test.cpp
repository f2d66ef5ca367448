// Device model reader and the answers a model device gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/image/model.h"

using host::Model;
using host::ModelFault;
using host::parse_model;

namespace {

// Reports a fault together with its text and line, then returns an empty Model instead of
// stopping, so a caller can go on without checking.
Model parse_ok(const std::string& text)
{
    ModelFault f;
    auto m = parse_model(text, f);
    EXPECT_TRUE(m) << text << " -> line " << f.line << ": " << f.fault;
    return m ? std::move(*m) : Model{};
}

// Writes count bytes as two hex digits and a space each, rising from first and wrapping after ff:
// hex_bytes(3, 0xfe) gives fe ff 00. The counterpart for expected data is bytes.
std::string hex_bytes(int count, int first = 0)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < count; ++i) {
        int b = (first + i) & 0xFF;
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

TEST(ModelParse, FaultsNameLineAndReason)
{
    // Most limits follow from the field that takes the number, 65535 or 2147483647 for example.
    // The largest block count, 18014398509481983, is 2 to the 54th less one, so that times 512 it
    // still fits a signed 64-bit size. The last sector number is one lower, and 513 bytes there
    // need a sector beyond it.
    const struct {
        std::string text;
        int line;
        // Hex words are judged one at a time from the left. Within a word a bad digit is reported
        // before an odd count, so 0g0 is a bad digit, but in 0 0g the first word is already odd
        // and the second is not reached.
        std::string fault;
    } cases[] = {
        {"bogus 1", 1, "unknown line"},
        {"# note\n\n   \t\nscsi inquiry 00 0", 4, "odd number of hex digits"},
        {"scsi inquiry 000", 1, "odd number of hex digits"},
        {"scsi inquiry 00 0g", 1, "bad hex digit"},
        {"scsi inquiry 0x00", 1, "bad hex digit"},
        {"scsi inquiry 0g0", 1, "bad hex digit"},    // a bad digit before an odd count
        {"scsi inquiry 00g", 1, "bad hex digit"},
        {"scsi inquiry 0 0g", 1, "odd number of hex digits"},  // word by word
        {"\t scsi\tinquiry  00\t0 ", 1, "odd number of hex digits"},
        {"scsi inquiry", 1, "missing words"},
        {"scsi mode 00", 1, "unknown SCSI command"},
        {"scsi vpd 8 00", 1, "page code is not two hex digits"},
        {"scsi vpd 080 00", 1, "page code is not two hex digits"},
        {"scsi inquiry error EWHAT", 1, "unknown error name"},
        {"scsi inquiry error EIO EIO", 1, "extra words"},
        {"scsi log 0d status 100", 1, "number out of range"},
        {"scsi log 0d status 02 sense 10 24 00", 1, "number out of range"},
        {"scsi log 0d status 02 sense 5 24", 1, "missing words"},
        {"scsi log 0d status 02 sense 5 24 00 00", 1, "extra words"},
        {"scsi log 0d status 02 check", 1, "unknown status word"},
        {"open error EIO now", 1, "extra words"},
        {"open fails", 1, "unknown open answer"},
        {"dkio phygeom 65536 1 1", 1, "number out of range"},
        {"dkio phygeom 1 1", 1, "missing words"},
        {"dkio phygeom 1 1 1 1", 1, "extra words"},
        {"dkio phygeom 1 x 1", 1, "bad number"},
        {"dkio partinfo 9223372036854775808 1", 1, "number out of range"},
        {"dkio partinfo 0 2147483648", 1, "number out of range"},
        {"dkio partinfo -1 1", 1, "bad number"},
        {"dkio geom yes", 1, "expected ok or error"},
        {"dkio mboot", 1, "missing words"},
        {"dkio label ok", 1, "unknown disk request"},
        {"sector 18014398509481983 00", 1, "number out of range"},
        {"sector 18014398509481982 " + hex_bytes(513), 1, "number out of range"},
        {"sector 0", 1, "missing words"},
        {"blocks 18014398509481984", 1, "number out of range"},
        {"blocks 99999999999999999999999", 1, "number out of range"},
        {"blocks 1 2", 1, "extra words"},
        {"vtoc 65536", 1, "number out of range"},
        {"vtoc 8 2147483648", 1, "number out of range"},
        {"vtoc 8 -2147483649", 1, "number out of range"},
        {"vtoc 16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", 1, "too many sizes"},
        {"vtoc error 0", 1, "number out of range"},
        {"vtoc error -0", 1, "number out of range"},
        {"vtoc 8 -", 1, "bad number"},
        {"vtoc error -2147483649", 1, "number out of range"},
        {"efi 1025", 1, "number out of range"},
        {"efi 2 1 2 3", 1, "too many sizes"},
        {"efi 1 18446744073709551616", 1, "number out of range"},
        {"efi 1 -1", 1, "bad number"},
        {"efi error 3", 1, "number out of range"},
        {"osname", 1, "missing words"},
        {"osname /dev/sdc /dev/sdd", 1, "extra words"},
        {"delay", 1, "missing words"},
        {"delay 4294967296", 1, "number out of range"},
        {"delay -1", 1, "bad number"},
        {"delay 1.5", 1, "bad number"},
        {"delay 10 ms", 1, "extra words"},
        {"hang now", 1, "extra words"},
        {"scsi inquiry 00\nblocks 1\nblocks two", 3, "bad number"},
    };
    for (const auto& c : cases) {
        // A new fault for each case, so nothing is left over from the one before.
        ModelFault f;
        EXPECT_FALSE(parse_model(c.text, f)) << c.text;
        EXPECT_EQ(f.line, c.line) << c.text;
        EXPECT_EQ(f.fault, c.fault) << c.text;
    }
}

TEST(ModelParse, ReadsEveryLineKind)
{
    // Lines may be indented and their words separated by tabs. In the first vpd line the leading
    // 80 is the page code and the rest is data; one word, like 41424344, may hold several bytes.
    Model m = parse_ok(" \t# comment\n"
                       "open error EBUSY\n"
                       "scsi vpd 80 00 80 00 04\t41424344\n"
                       "scsi vpd 83 status 0x08\n"
                       "scsi log 30 status 02 sense 3 0x11 00\n"
                       "dkio partinfo 9223372036854775807 2147483647\n"
                       "vtoc 8 -1 2147483647 -2147483648\n"
                       "efi 2 18446744073709551615\n"
                       "devid   id1,cmdk@AST3500630AS=__ 9QG0EXDQ \t\n");
    EXPECT_EQ(m.open_error, EBUSY);
    // One scsi line of whatever command is enough to set this, even though no inquiry was given.
    EXPECT_TRUE(m.has_scsi);
    EXPECT_FALSE(m.inquiry);
    EXPECT_EQ(m.vpd.at(0x80).data, (std::vector<unsigned char>{0, 0x80, 0, 4, 'A', 'B', 'C', 'D'}));
    EXPECT_EQ(m.vpd.at(0x83).status, 0x08);
    // A status line without the word sense records that there is none, which is different from
    // sense data full of zeros.
    EXPECT_FALSE(m.vpd.at(0x83).sense);
    const auto& s = m.log.at(0x30);
    EXPECT_EQ(s.kind, host::ScsiAnswer::Kind::status);
    EXPECT_TRUE(s.sense);
    EXPECT_EQ(s.key, 3);
    // Status and sense numbers are read as hex whether or not they start with 0x;
    // AnswersByTheRules writes the same code as plain 11.
    EXPECT_EQ(s.asc, 0x11);
    EXPECT_EQ(m.partinfo_values.p_start, INT64_MAX);
    EXPECT_EQ(m.partinfo_values.p_length, INT32_MAX);
    // The partition count comes from the first number, not from how many sizes follow: three are
    // given here for eight partitions.
    EXPECT_EQ(m.vtoc_label.v_nparts, 8);
    EXPECT_EQ(m.vtoc_label.v_part[0].p_size, -1);
    EXPECT_EQ(m.vtoc_label.v_part[2].p_size, INT32_MIN);
    // Only the one size named is kept although the line speaks of two partitions; the rest are
    // filled in when the label is read.
    EXPECT_EQ(m.efi_sizes, std::vector<std::uint64_t>{UINT64_MAX});
    // The ID is the rest of the line, with its inner space kept and the blanks around it removed.
    EXPECT_EQ(m.devid, "id1,cmdk@AST3500630AS=__ 9QG0EXDQ");
}

// A bare devid line is an ID the library has but cannot encode; the later
// of two devid lines holds, as does the later osname.
TEST(ModelParse, DeviceIdThatCannotBeEncodedAndTheHostsOwnName)
{
    const struct {
        const char* text;
        int rc;
        std::optional<std::string> encoded;
        std::string osname;
    } cases[] = {
        {"devid\n", 0, std::nullopt, ""},
        {"devid id1,sd@x=__1\ndevid\n", 0, std::nullopt, ""},
        {"devid\ndevid id1,sd@x=__1\nosname /dev/sdc\n", 0, "id1,sd@x=__1", "/dev/sdc"},
        {"osname /dev/sdc\nosname /dev/sdd\n", -1, std::nullopt, "/dev/sdd"},
    };
    for (const auto& c : cases) {
        ModelFault f;
        auto m = parse_model(c.text, f);
        // Fatal, since m is dereferenced from here on.
        ASSERT_TRUE(m) << c.text << f.fault;
        // Starts with a value so that the comparison shows devid_get clearing it, both when the ID
        // cannot be encoded (0) and when there is no ID at all (-1).
        std::optional<std::string> encoded = "untouched";
        EXPECT_EQ(m->devid_get(encoded), c.rc) << c.text;
        EXPECT_EQ(encoded, c.encoded) << c.text;
        EXPECT_EQ(m->osname, c.osname) << c.text;
    }
}

TEST(ModelParse, DelayAndHangTellWhenTheNodeAnswersTheLaterHolding)
{
    // delay and hang cancel each other. A hang after delay 200 sets the delay back to 0, and a
    // delay after hang clears the hang, even when it is delay 0.
    const struct {
        const char* text;
        std::uint32_t delay_ms;
        bool hang;
    } cases[] = {
        {"scsi inquiry 00", 0, false},
        {"delay 200", 200, false},
        {"delay 4294967295", UINT32_MAX, false},
        {"hang", 0, true},
        {"delay 200\nhang", 0, true},
        {"hang\ndelay 0", 0, false},
        {"hang\n  delay\t150 ", 150, false},
    };
    for (const auto& c : cases) {
        Model m = parse_ok(c.text);
        EXPECT_EQ(m.delay_ms, c.delay_ms) << c.text;
        EXPECT_EQ(m.hang, c.hang) << c.text;
    }
}

// One pass-through request against a model, with guard bytes past each buffer.
struct Outcome {
    // The return value of the request, with errno as it stood right after it.
    int rc;
    int err;
    short status;
    // Bytes of the data buffer left unfilled, or the starting value 12345 when the request was
    // refused before it got that far.
    std::size_t resid;
    unsigned rqresid;
    std::vector<unsigned char> data;   // the bytes transferred
    std::vector<unsigned char> sense;  // the sense bytes that arrived
};

// Builds a read request from the given command bytes, runs it on the model and collects what came
// back. It also checks that nothing was written past either buffer.
Outcome issue(const Model& m, std::vector<unsigned char> cdb, std::size_t buflen, unsigned char rqlen,
              bool rqenable = true)
{
    // Eight extra bytes follow each buffer while the request is told only the real length; a byte
    // there that is no longer 0xEE means an overrun.
    std::vector<unsigned char> buf(buflen + 8, 0xEE), rq(std::size_t(rqlen) + 8, 0xEE);
    host::uscsi_cmd c;
    c.uscsi_flags = host::USCSI_READ | (rqenable ? host::USCSI_RQENABLE : 0);
    c.uscsi_cdb = cdb.data();
    c.uscsi_cdblen = static_cast<unsigned char>(cdb.size());
    c.uscsi_bufaddr = buf.data();
    c.uscsi_buflen = buflen;
    c.uscsi_rqbuf = rq.data();
    c.uscsi_rqlen = rqlen;
    // Both starting values are larger than the buffers used here, so an untouched count cannot
    // pass for a real one.
    c.uscsi_resid = 12345;
    c.uscsi_rqresid = 77;
    // Cleared so that an error left by an earlier call is not taken for this one's.
    errno = 0;
    // A braced list is evaluated from left to right, so the request runs first and errno and the
    // counts are read after it. The order of the members in Outcome therefore matters.
    Outcome o{m.uscsi(c), errno, c.uscsi_status, c.uscsi_resid, c.uscsi_rqresid, {}, {}};
    for (std::size_t i = buflen; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "data written past the buffer";
    for (std::size_t i = rqlen; i < rq.size(); ++i)
        EXPECT_EQ(rq[i], 0xEE) << "sense written past the buffer";
    // Skipped while resid still holds 12345, as the subtraction would wrap. With a buffer of 48
    // and a resid of 12, the first 36 bytes are taken.
    if (o.resid <= buflen)
        o.data.assign(buf.begin(), buf.begin() + std::ptrdiff_t(buflen - o.resid));
    // The same for sense data: 20 bytes offered and 2 left over give the 18 that arrived.
    if (o.rqresid <= rqlen)
        o.sense.assign(rq.begin(), rq.begin() + (rqlen - o.rqresid));
    return o;
}

std::vector<unsigned char> bytes(int count, int first = 0)
{
    std::vector<unsigned char> v;
    for (int i = 0; i < count; ++i)
        v.push_back(static_cast<unsigned char>(first + i));
    return v;
}

// Expected sense data in the fixed format: response code 0x70, the key in byte 2, the additional
// length 10 in byte 7, which makes 18 bytes in all, and the two code bytes at 12 and 13. A smaller
// cut keeps only the front, as a short sense buffer would.
std::vector<unsigned char> sense(unsigned char key, unsigned char asc, unsigned char ascq, std::size_t cut = 18)
{
    std::vector<unsigned char> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    s.resize(cut);
    return s;
}

TEST(ModelScsi, AnswersByTheRules)
{
    // Covers the kinds of answer: data for inquiry, one vpd page and one log page, an injected
    // error, a status without sense and a status with it.
    const Model m = parse_ok("scsi inquiry " + hex_bytes(36) +
                             "\nscsi vpd 80 " + hex_bytes(8, 0x80) +
                             "\nscsi log 0d " + hex_bytes(10, 0x40) +
                             "\nscsi log 2f error EAGAIN"
                             "\nscsi vpd 83 status 08"
                             "\nscsi log 30 status 02 sense 3 11 00\n");
    using V = std::vector<unsigned char>;
    // Byte 4 is the allocation length, 36 here.
    const V inq36 = {0x12, 0, 0, 0, 36, 0};
    // The bytes transferred are the least of the buffer, the allocation length and the answer, and
    // resid is the buffer length less that. A buffer of 48, an allocation of 20 and an answer of
    // 36 transfer 20 and leave 28. A failed command that was carried out leaves the whole buffer
    // length; a command block too short for its operation is refused with EINVAL and leaves resid
    // as it was.
    const struct {
        const char* what;
        V cdb;
        std::size_t buflen;
        unsigned char rqlen;
        bool rqenable;
        int rc, err;
        short status;
        std::size_t resid;
        V data, sense;
    } cases[] = {
        {"inquiry, buffer larger", inq36, 48, 20, true, 0, 0, 0, 12, bytes(36), {}},
        {"inquiry, allocation shorter", {0x12, 0, 0, 0, 20, 0}, 48, 20, true, 0, 0, 0, 28, bytes(20), {}},
        {"inquiry, buffer shorter", {0x12, 0, 0, 0, 96, 0}, 10, 20, true, 0, 0, 0, 0, bytes(10), {}},
        {"inquiry, allocation 0", {0x12, 0, 0, 0, 0, 0}, 48, 20, true, 0, 0, 0, 48, {}, {}},
        {"vpd page", {0x12, 1, 0x80, 0, 255, 0}, 255, 20, true, 0, 0, 0, 247, bytes(8, 0x80), {}},
        {"vpd page not named", {0x12, 1, 0x81, 0, 255, 0}, 255, 20, true, -1, EIO, 2, 255, {}, sense(5, 0x24, 0)},
        {"sense cut to rqlen", {0x12, 1, 0x81, 0, 255, 0}, 255, 8, true, -1, EIO, 2, 255, {}, sense(5, 0x24, 0, 8)},
        {"sense not asked for", {0x12, 1, 0x81, 0, 255, 0}, 255, 20, false, -1, EIO, 2, 255, {}, {}},
        {"unknown operation", {0x1A, 0, 0x3F, 0, 255, 0}, 255, 20, true, -1, EIO, 2, 255, {}, sense(5, 0x20, 0)},
        {"log sense, page control ignored", {0x4D, 0, 0x4D, 0, 0, 0, 0, 1, 0, 0}, 64, 20, true, 0, 0, 0, 54,
         bytes(10, 0x40), {}},
        {"log sense, allocation big-endian", {0x4D, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0}, 64, 20, true, 0, 0, 0, 60,
         bytes(4, 0x40), {}},
        {"log page not named", {0x4D, 0, 0x0E, 0, 0, 0, 0, 1, 0, 0}, 64, 20, true, -1, EIO, 2, 64, {},
         sense(5, 0x24, 0)},
        {"injected error", {0x4D, 0, 0x2F, 0, 0, 0, 0, 1, 0, 0}, 64, 20, true, -1, EAGAIN, 0, 64, {}, {}},
        {"status without sense", {0x12, 1, 0x83, 0, 255, 0}, 255, 20, true, -1, EIO, 8, 255, {}, {}},
        {"status with sense", {0x4D, 0, 0x30, 0, 0, 0, 0, 2, 0, 0}, 512, 18, true, -1, EIO, 2, 512, {},
         sense(3, 0x11, 0)},
        {"inquiry cdb too short", {0x12, 0, 0, 0, 36}, 48, 20, true, -1, EINVAL, 0, 12345, {}, {}},
        {"log sense cdb too short", {0x4D, 0, 0x0D, 0, 0, 0}, 48, 20, true, -1, EINVAL, 0, 12345, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = issue(m, c.cdb, c.buflen, c.rqlen, c.rqenable);
        EXPECT_EQ(o.rc, c.rc);
        // errno means something only after a failure.
        if (c.rc != 0) {
            EXPECT_EQ(o.err, c.err);
        }
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.resid, c.resid);
        // After EINVAL the counts still hold their starting values, so rqresid is 77 and there is
        // nothing to compare.
        if (c.err != EINVAL) {
            EXPECT_EQ(o.data, c.data);
            EXPECT_EQ(o.sense, c.sense);
            // Counts the unused sense bytes: 20 offered and 18 sent leave 2, a buffer of 8 is used
            // up and leaves 0, and with no sense all of rqlen is left.
            EXPECT_EQ(o.rqresid, c.rqlen - c.sense.size());
        }
    }
}

TEST(ModelScsi, NullCdbIsInvalid)
{
    const Model m = parse_ok("scsi inquiry 00");
    // Left as constructed, so it has no command block; the call must refuse it without reading
    // through the pointer.
    host::uscsi_cmd c;
    EXPECT_EQ(m.uscsi(c), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A model without scsi lines refuses the request itself with ENOTTY. One that has them answers an
// unknown operation with a check condition and EIO, as in AnswersByTheRules.
TEST(ModelScsi, NoScsiLineMeansNoPassThrough)
{
    for (const char* text : {"", "dkio geom ok\nsector 0 55aa"}) {
        Outcome o = issue(parse_ok(text), {0x12, 0, 0, 0, 36, 0}, 48, 20);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, ENOTTY);
    }
}

TEST(ModelScsi, LaterLineHolds)
{
    // Tried in both directions, an error after data and data after an error, so neither kind takes
    // precedence over the other.
    const Model m = parse_ok("scsi log 0d 0d 00 00 00\nscsi log 0d error EAGAIN\n"
                             "scsi inquiry error EIO\nscsi inquiry " + hex_bytes(36) + "\n");
    Outcome log = issue(m, {0x4D, 0, 0x0D, 0, 0, 0, 0, 1, 0, 0}, 64, 20);
    EXPECT_EQ(log.rc, -1);
    EXPECT_EQ(log.err, EAGAIN);
    Outcome inq = issue(m, {0x12, 0, 0, 0, 36, 0}, 36, 20);
    EXPECT_EQ(inq.rc, 0);
    EXPECT_EQ(inq.data, bytes(36));
}

TEST(ModelDkio, AnswersAndFailures)
{
    const struct {
        const char* text;
        // Each request has its own answer: with only a geom line, the other three still give
        // ENOTTY. An error line also overrides an earlier line with values.
        int phygeom, geom, partinfo, mboot;  // 0 or the errno
    } cases[] = {
        {"", ENOTTY, ENOTTY, ENOTTY, ENOTTY},
        {"dkio phygeom 1000 16 63\ndkio geom ok\ndkio partinfo 2048 4096\ndkio mboot ok", 0, 0, 0, 0},
        {"dkio phygeom 1 2 3\ndkio phygeom error EIO\ndkio geom error ENOTSUP\ndkio mboot error ENXIO\n"
         "dkio partinfo error EINVAL",
         EIO, ENOTSUP, EINVAL, ENXIO},
        {"dkio geom ok", ENOTTY, 0, ENOTTY, ENOTTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Model m = parse_ok(c.text);
        host::dk_geom g;
        host::part_info p;
        std::array<unsigned char, 512> s{};
        // The list is evaluated in order and each errno is read right after its own call, before
        // the next call can change it.
        const int got[] = {m.dkio_phygeom(g) == 0 ? 0 : errno, m.dkio_geom(g) == 0 ? 0 : errno,
                           m.dkio_partinfo(p) == 0 ? 0 : errno, m.dkio_mboot(s) == 0 ? 0 : errno};
        EXPECT_EQ(got[0], c.phygeom);
        EXPECT_EQ(got[1], c.geom);
        EXPECT_EQ(got[2], c.partinfo);
        EXPECT_EQ(got[3], c.mboot);
    }
}

TEST(ModelDkio, Values)
{
    // 510 counted bytes and the two bytes 55 aa fill sector 0 exactly. The geom answer takes its
    // numbers from the phygeom line, and mboot hands out sector 0.
    const Model m = parse_ok("dkio phygeom 1000 16 63\ndkio geom ok\ndkio partinfo 2048 4096\n"
                             "dkio mboot ok\nsector 0 " + hex_bytes(510) + "55 aa\n");
    host::dk_geom g;
    ASSERT_EQ(m.dkio_geom(g), 0);
    EXPECT_EQ(g.dkg_ncyl, 1000);
    EXPECT_EQ(g.dkg_nhead, 16);
    EXPECT_EQ(g.dkg_nsect, 63);
    host::part_info p;
    ASSERT_EQ(m.dkio_partinfo(p), 0);
    EXPECT_EQ(p.p_start, 2048);
    EXPECT_EQ(p.p_length, 4096);
    std::array<unsigned char, 512> s{};
    ASSERT_EQ(m.dkio_mboot(s), 0);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);

    // Starts with sevens so that the zeros must have been written: geom ok without a phygeom line
    // succeeds and gives an empty geometry.
    host::dk_geom z{7, 7, 7};
    ASSERT_EQ(parse_ok("dkio geom ok").dkio_geom(z), 0);
    EXPECT_EQ(z.dkg_ncyl + z.dkg_nhead + z.dkg_nsect, 0);
}

TEST(ModelLabels, VtocEfiDevid)
{
    // A model with no label lines: both label reads give -4, no table is allocated, and the device
    // ID call fails.
    const Model none = parse_ok("");
    host::vtoc v;
    std::unique_ptr<host::dk_gpt> e;
    std::optional<std::string> id = "x";
    EXPECT_EQ(none.read_vtoc(v), -4);
    EXPECT_EQ(none.efi_alloc_and_read(e), -4);
    EXPECT_FALSE(e);
    EXPECT_NE(none.devid_get(id), 0);

    // The error line replaces the good vtoc line before it, and its number is returned unchanged.
    const Model errs = parse_ok("vtoc 8 1\nvtoc error -5\nefi error -3\n");
    EXPECT_EQ(errs.read_vtoc(v), -5);
    EXPECT_EQ(errs.efi_alloc_and_read(e), -3);

    // Fewer sizes than partitions: the rest read as 0, and -1 is kept as given. The efi table gets
    // all nine entries although two sizes are named.
    const Model m = parse_ok("vtoc 8 100 -1\nefi 9 1 2\ndevid id1,sd@n5000c500\n");
    ASSERT_EQ(m.read_vtoc(v), 0);
    EXPECT_EQ(v.v_nparts, 8);
    EXPECT_EQ(v.v_part[0].p_size, 100);
    EXPECT_EQ(v.v_part[1].p_size, -1);
    EXPECT_EQ(v.v_part[15].p_size, 0);
    ASSERT_EQ(m.efi_alloc_and_read(e), 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->efi_nparts, 9u);
    ASSERT_EQ(e->efi_parts.size(), 9u);
    EXPECT_EQ(e->efi_parts[1].p_size, 2u);
    EXPECT_EQ(e->efi_parts[8].p_size, 0u);
    ASSERT_EQ(m.devid_get(id), 0);
    EXPECT_EQ(id, "id1,sd@n5000c500");
}

TEST(ModelRead, SizeAndContents)
{
    // A blocks line decides the size first, then the product of the phygeom numbers, then the end
    // of the last sector named. 2 * 2 * 2 sectors give 4096 bytes; once phygeom is replaced by an
    // error, sector 1 gives 1024. With blocks 4 the device ends at 2048 even though sector 9 is
    // named.
    const struct {
        std::string text;
        std::uint64_t size;
    } sizes[] = {
        {"", 0},
        {"sector 5 ab", 6 * 512},
        {"sector 0 " + hex_bytes(513), 1024},
        {"dkio phygeom 2 2 2\nsector 1 ff", 4096},
        {"dkio phygeom 2 2 2\ndkio phygeom error EIO\nsector 1 ff", 1024},
        {"blocks 4\nsector 9 ff", 2048},
        {"blocks 18014398509481983", 18014398509481983ull * 512},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(parse_ok(c.text).size(), c.size) << c.text;

    // 2048 digits are 1024 bytes of 0x11, sectors 0 and 1. The 513 bytes at sector 3 spill one
    // byte into sector 4, so the device has five sectors and sector 2 is a gap that reads as
    // zeros.
    const Model m = parse_ok("sector 0 " + std::string(1024 * 2, '1') + "\nsector 0 22\nsector 3 " +
                             hex_bytes(513, 1) + "\n");
    std::vector<unsigned char> buf(4096, 0xEE);
    // The buffer is larger than the device, so the read stops at its end and the rest of the
    // buffer stays untouched.
    ASSERT_EQ(m.read_at(0, buf.data(), buf.size()), 5u * 512);
    EXPECT_EQ(buf[0], 0x22);  // the later sector 0 replaced the first
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[512], 0x11);  // sector 1 of the earlier line remains
    EXPECT_EQ(buf[1024], 0);
    EXPECT_EQ(buf[3 * 512 + 7], 8);
    EXPECT_EQ(buf[4 * 512], 1);      // byte 512 of the line
    EXPECT_EQ(buf[4 * 512 + 1], 0);  // padding
    EXPECT_EQ(buf[5 * 512], 0xEE);

    // Starts inside sector 3 and crosses into sector 4. The bytes rise from 1, so number 510 of
    // the line is 255, the next wraps to 0 and the last is 1; padding follows.
    ASSERT_EQ(m.read_at(3 * 512 + 510, buf.data(), 4), 4u);
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(buf[3], 0);
    // Reading from exactly the end gives 0 bytes, not an error.
    EXPECT_EQ(m.read_at(5 * 512, buf.data(), 10), 0u);

    // The largest device allowed. Starting 513 bytes before its end takes the last byte of a
    // sector never named, then the whole final sector, so offsets near the top of the range must
    // not overflow.
    const Model huge = parse_ok("blocks 18014398509481983\nsector 18014398509481982 " + hex_bytes(2, 0xA0));
    std::uint64_t end = 18014398509481983ull * 512;
    ASSERT_EQ(huge.read_at(end - 513, buf.data(), 4096), 513u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xA0);
    EXPECT_EQ(buf[2], 0xA1);
}

TEST(ModelRead, LaterSectorLinesCutEarlierRuns)
{
    // Sectors 0-3 of 0x11, then sector 1 and sectors 3-4 named again.
    const Model m = parse_ok("sector 0 " + std::string(4 * 1024, '1') + "\nsector 1 22\nsector 3 " +
                             std::string(1024 + 2, '3') + "\nsector 9 00\n");
    // The gap between sector 4 and sector 9 counts towards the size.
    EXPECT_EQ(m.size(), 10u * 512);
    std::vector<unsigned char> buf(m.size(), 0xEE);
    ASSERT_EQ(m.read_at(0, buf.data(), buf.size()), buf.size());
    // The offsets stand on both sides of each cut: sector 2 at 1024 keeps 0x11 although sector 1
    // before it was replaced, and sector 4 has one byte of 0x33 at 2048 and zeros after it.
    const struct {
        std::size_t at;
        unsigned char value;
    } bytes[] = {
        {0, 0x11}, {511, 0x11}, {512, 0x22}, {513, 0}, {1023, 0}, {1024, 0x11}, {1535, 0x11},
        {1536, 0x33}, {2047, 0x33}, {2048, 0x33}, {2049, 0}, {2559, 0}, {2560, 0}, {5119, 0},
    };
    for (const auto& b : bytes)
        EXPECT_EQ(buf[b.at], b.value) << b.at;

    // Lines in any order: each sector shows the last line that named it.
    const Model mixed = parse_ok("sector 6 66\nsector 2 " + std::string(3 * 1024, 'a') + "\nsector 0 " +
                                 std::string(2 * 1024 + 2, 'b') + "\nsector 3 cc\nsector 1 dd\nsector 9 99\n");
    const unsigned char firsts[] = {0xbb, 0xdd, 0xbb, 0xcc, 0xaa, 0, 0x66, 0, 0, 0x99};
    ASSERT_EQ(mixed.size(), 10u * 512);
    for (std::size_t lba = 0; lba < 10; ++lba) {
        unsigned char first = 0xEE;
        ASSERT_EQ(mixed.read_at(lba * 512, &first, 1), 1u);
        EXPECT_EQ(first, firsts[lba]) << lba;
    }
    unsigned char two[2] = {};
    ASSERT_EQ(mixed.read_at(2 * 512, two, 2), 2u);
    EXPECT_EQ(two[1], 0);  // the third sector of the b line has one byte
    // Takes the last byte of the a line's run and the first byte of sector 5, which has no line.
    ASSERT_EQ(mixed.read_at(4 * 512 + 511, two, 2), 2u);
    EXPECT_EQ(two[0], 0xaa);
    EXPECT_EQ(two[1], 0);
}

TEST(ModelRead, SectorLinesInAnyOrderReadAsTheirLastLine)
{
    // Lines of one to three sectors, many naming the same first sector,
    // some inside longer ones: each sector reads as the last line that
    // named it gave it (the rest of that line's last sector zeros).
    std::mt19937 random(20);
    // The generator has a fixed seed, so a failing round comes back on the next run.
    for (int round = 0; round < 200; ++round) {
        // At most 40 first sectors for up to 60 lines, so overlaps and repeated starts are common.
        const std::uint64_t span = 1 + random() % 40;
        std::vector<unsigned char> want;  // the device as the lines leave it
        std::string text;
        const int lines = 1 + int(random() % 60);
        for (int i = 0; i < lines; ++i) {
            std::uint64_t lba = random() % span;
            std::size_t length = 1 + random() % (random() % 4 == 0 ? 3 * 512 : 40);
            std::size_t sectors = (length + 511) / 512;
            // Grows to the end of the furthest sector named and never shrinks, which is the size
            // the model must report.
            if (want.size() < (lba + sectors) * 512)
                want.resize((lba + sectors) * 512, 0);
            // A line replaces its sectors whole, so they are cleared before its bytes go in;
            // otherwise the tail of an earlier line would remain in want.
            std::fill_n(want.begin() + std::ptrdiff_t(lba * 512), sectors * 512, 0);
            text += "sector " + std::to_string(lba);
            for (std::size_t b = 0; b < length; ++b) {
                // Never 0, so a byte that was given cannot be mistaken for padding.
                auto v = static_cast<unsigned char>(1 + random() % 255);
                want[lba * 512 + b] = v;
                // Room for the space, two digits and the terminating null.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", v);
                text += hex;
            }
            text += "\n";
        }
        const Model m = parse_ok(text);
        ASSERT_EQ(m.size(), want.size()) << text;
        std::vector<unsigned char> got(want.size(), 0xEE);
        ASSERT_EQ(m.read_at(0, got.data(), got.size()), got.size());
        ASSERT_EQ(got, want) << text;
        // The stored runs must stay sorted and apart: each ends at or before the first sector of
        // the next.
        for (std::size_t i = 1; i < m.sectors.size(); ++i)
            ASSERT_LE(m.sectors[i - 1].end(), m.sectors[i].lba) << text;
    }
}

}  // namespace

// The writing side of the language: each line as its grammar spells it, and
// read back as the answer it was written from.
TEST(ModelWrite, LinesSpellTheAnswersTheReaderTakesBack)
{
    using host::ScsiAnswer;
    ScsiAnswer data;
    data.data = {0x00, 0x80, 0x00, 0x02, 0x41, 0xFE};
    ScsiAnswer none;  // data, but no byte of it
    ScsiAnswer busy;
    busy.kind = ScsiAnswer::Kind::error;
    busy.error = EBUSY;
    ScsiAnswer check;
    check.kind = ScsiAnswer::Kind::status;
    check.status = 0x02;
    check.key = 0x05;
    check.asc = 0x24;
    check.ascq = 0x0A;
    host::vtoc v;
    v.v_nparts = 8;
    v.v_part[0].p_size = 100;
    v.v_part[1].p_size = -1;
    host::dk_gpt g;
    g.efi_nparts = 3;
    g.efi_parts = {{7}, {0}, {0}};
    std::string why;
    const struct {
        std::string written, expected;
    } cases[] = {
        {host::open_error_line(ENXIO), "open error ENXIO"},
        {host::failed_line("dkio geom", EIO), "dkio geom error EIO"},
        {host::failed_line("dkio geom", ENOTTY), ""},
        {host::scsi_line(host::scsi_command_words(true, false, 0x80), data, false, why), "scsi vpd 80 0080000241fe"},
        {host::scsi_line(host::scsi_command_words(false, false, 0), none, false, why), "scsi inquiry 00"},
        {host::scsi_line(host::scsi_command_words(false, true, 0x2F), busy, false, why), "scsi log 2f error EBUSY"},
        {host::scsi_line("log 0d", check, true, why), "scsi log 0d status 02 sense 05 24 0a"},
        {host::scsi_line("log 0d", check, false, why), "scsi log 0d status 02"},
        {host::geometry_line("dkio phygeom", {1023, 255, 63}), "dkio phygeom 1023 255 63"},
        {host::ok_line("dkio mboot"), "dkio mboot ok"},
        {host::partinfo_line({34, 2048}), "dkio partinfo 34 2048"},
        {host::vtoc_line(v), "vtoc 8 100 -1"},
        {host::efi_line(g), "efi 3 7"},
        {host::label_error_line("efi", -3), "efi error -3"},
        {host::devid_line(std::string("id1,sd@n5000c500")), "devid id1,sd@n5000c500"},
        {host::devid_line(std::nullopt), "devid"},
        {host::nvme_log_line(0x02, std::vector<unsigned char>{0x01, 0xA0}), "nvme log 02 01a0"},
        {host::nvme_log_line(0x02, {}), "nvme log 02 00"},
        {host::sector_line(16, std::vector<unsigned char>{0x55, 0xAA}), "sector 16 55aa"},
        {host::blocks_line(976773168), "blocks 976773168"},
        {host::named_line("osname", "/dev/sdc"), "osname /dev/sdc"},
        {host::kernel_line({"sdc", "2:0:3:0"}), "kernel sdc 2:0:3:0"},
    };
    std::string text;
    for (const auto& c : cases) {
        EXPECT_EQ(c.written, c.expected);
        if (!c.written.empty())
            text += c.written + "\n";
    }
    EXPECT_TRUE(why.empty()) << why;

    // One model of them all: the later line of a kind holds.
    const Model m = parse_ok(text);
    EXPECT_EQ(m.open_error, ENXIO);
    EXPECT_EQ(m.vpd.at(0x80).data, data.data);
    ASSERT_TRUE(m.inquiry);
    EXPECT_EQ(m.inquiry->data, std::vector<unsigned char>{0x00});
    EXPECT_EQ(m.log.at(0x2F).error, EBUSY);
    EXPECT_EQ(m.log.at(0x0D).status, 0x02);
    EXPECT_FALSE(m.log.at(0x0D).sense);
    EXPECT_EQ(m.geom_answer.error, EIO);
    ASSERT_TRUE(m.phygeom_values);
    EXPECT_EQ(m.phygeom_values->dkg_nsect, 63);
    EXPECT_TRUE(m.mboot_answer.named);
    EXPECT_EQ(m.partinfo_values.p_start, 34);
    EXPECT_EQ(m.vtoc_label.v_part[1].p_size, -1);
    EXPECT_EQ(m.efi_answer.code, -3);
    EXPECT_EQ(m.devid, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(m.nvme_logs.at(0x02).data, std::vector<unsigned char>{0x00});
    EXPECT_EQ(m.blocks, 976773168u);
    EXPECT_EQ(m.osname, "/dev/sdc");
    EXPECT_EQ(m.kernel_names, (std::vector<std::string>{"sdc", "2:0:3:0"}));
    unsigned char sector[2] = {};
    EXPECT_EQ(m.read_at(16 * 512, sector, 2), 2u);
    EXPECT_EQ(sector[1], 0xAA);

    // An answer no line says: an error without a name.
    ScsiAnswer nameless;
    nameless.kind = ScsiAnswer::Kind::error;
    nameless.error = 4095;
    EXPECT_EQ(host::scsi_line("inquiry", nameless, false, why), "");
    EXPECT_EQ(why, "an error without a name");
}

TEST(ModelWrite, WordsAndTextALineHolds)
{
    const struct {
        std::string text;
        bool word, rest;
    } cases[] = {
        {"sdc", true, true},
        {"id1,cmdk@AST3500630AS=__ 9QG0EXDQ", false, true},
        {"", false, false},
        {" lead", false, false},
        {"trail\t", false, false},
        {"two\nlines", false, false},
        {"tab\tinside", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::holds_text(c.text, true), c.word) << c.text;
        EXPECT_EQ(host::holds_text(c.text, false), c.rest) << c.text;
    }
    EXPECT_EQ(host::hex_byte(0x1AB), "ab");
    EXPECT_EQ(host::error_text(ENOENT), "ENOENT");
    EXPECT_EQ(host::error_text(4095), "4095");
}
