/*
 * Runs fdisk, and its sector decoder fdisk_type_text on its own, against a scripted host and
 * checks the return code, the partition text and what goes to each output stream. good_disk sets
 * up a host on which fdisk succeeds, with a sector built by make_sector; a test then breaks one
 * answer and calls run_fdisk, which captures the output and returns everything as one outcome. The
 * table from partition_cases serves two tests, so the full path and the decoder are held to the
 * same texts. The fake host has to be installed before the call, and a changed verbose level lasts
 * as long as the object that set it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "fdisk.h"
#include "test_tables.h"
#include "run.h"

namespace {

// Used both as the key under which the fake serves the file and, spelled out, in the expected
// messages, so the two have to stay equal.
const std::string mboot_path = "/usr/lib/fs/ufs/mboot";
// The partition text before each call. Tests of failures compare with it to show that fdisk leaves
// the caller's string as it was.
const std::string untouched = "untouched";

using sector_t = std::array<unsigned char, 512>;

// A sector 0 whose partition entries carry the given type ids.
sector_t make_sector(std::initializer_list<unsigned char> types, bool signature = true)
{
    sector_t s {};
    std::size_t i = 0;
    for (unsigned char t : types) {
        // The entries start at byte 446 and take 16 bytes each, so the second one starts at 462
        // and its type id is at 466. Four entries reach byte 510, where the signature begins; the
        // loop does not check this, so at most four types may be passed.
        unsigned char* e = s.data() + 446 + 16 * i++;
        // The active flag, a start sector of 63 and a size of 16, the last two as the low bytes of
        // little-endian numbers. An entry of type 0 gets them as well, so the empty cases show
        // that the type id alone decides.
        e[0] = 0x80;
        e[4] = t;
        e[8] = 0x3f;
        e[12] = 0x10;
    }
    if (signature) {
        // Stored low byte first, so the two bytes read as the number 0xAA55.
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

std::string as_text(const sector_t& s) { return std::string(s.begin(), s.end()); }

// Sets the global verbose level for a scope and restores it even when a failed assertion leaves
// the test early. It needs a named variable: a temporary would restore the level at once.
struct verbose_as {
    int saved;
    explicit verbose_as(int v) : saved(verbose) { verbose = v; }
    ~verbose_as() { verbose = saved; }
};

struct outcome {
    int rc;
    std::string part;
    std::string out;
    std::string err;
};

// Calls fdisk once on the installed host. The name matters for the messages that quote it; the
// fake ignores it.
outcome run_fdisk(const std::string& name = "c0t0d0p0")
{
    outcome o {0, untouched, "", ""};
    // Descriptor 3 is what the fake's open_node hands out. No node is opened here, because the
    // fake answers for whatever number it is given.
    captured_output c = capture([&] { o.rc = fdisk(3, name, o.part); });
    o.out = c.out;
    o.err = c.err;
    return o;
}

// A disk with geometry, DKIOCGMBOOT answering `sector`, and a valid master
// boot program.
void good_disk(ScopedFakeHost& fake, const sector_t& sector)
{
    // The order is cylinders, heads, sectors, as the zero heads and zero sectors cases of the
    // Geometry test show.
    fake->on_phygeom = [](int, host::dk_geom& g) {
        g = {1000, 255, 63};
        return 0;
    };
    // The sector is captured by value, because the callback stays in the fake after the caller's
    // argument may be gone.
    fake->on_mboot = [sector](int, sector_t& s) {
        s = sector;
        return 0;
    };
    // An empty partition table with a good signature is enough for the master boot file to be
    // accepted.
    fake->files[mboot_path] = as_text(make_sector({}));
}

struct partition_case {
    const char* name;
    sector_t sector;
    std::string part;
};

// Sectors and the partition text each one gives.
std::vector<partition_case> partition_cases()
{
    // The signature bytes are 0xFF too, so this sector is turned down for its signature before its
    // type ids count.
    sector_t all_ff;
    all_ff.fill(0xFF);
    sector_t swapped = make_sector({0xBF});
    std::swap(swapped[510], swapped[511]);
    // Empty slots are skipped and the rest keep their order, each name followed by a space: {0,
    // 0xBF, 0, 0xEE} gives "Nimbrax2 EFI ". Type 0x64 gives no name in its own place but adds None
    // at the end, so {0x64, 0x06} gives "DOS-BIG None ". Without a good signature the type ids are
    // ignored and the text is "None ".
    return {
        {"packed, order kept", make_sector({0, 0xBF, 0, 0xEE}), "Nimbrax2 EFI "},
        {"one host partition", make_sector({0xBF}), "Nimbrax2 "},
        {"two partitions", make_sector({0x06, 0xBF}), "DOS-BIG Nimbrax2 "},
        {"no signature", make_sector({0xBF, 0x06}, false), "None "},
        {"signature bytes swapped", swapped, "None "},
        {"four empty", make_sector({0, 0, 0, 0}), "None "},
        {"vacant marker read from disk", make_sector({0x64, 0x06}), "DOS-BIG None "},
        {"unlisted id", make_sector({3}), "OtherOS "},
        {"high ids", make_sector({0x82, 0x83, 0xA5, 0x65}), "Nimbrax LinuxNative BSD-OS Netware3.x+ "},
        {"all 0xFF", all_ff, "None "},
    };
}

TEST(Fdisk, PartitionText)
{
    // At level 0 a successful run prints nothing on either stream, which the two last expectations
    // check.
    verbose_as quiet(0);
    for (const auto& c : partition_cases()) {
        SCOPED_TRACE(c.name);
        ScopedFakeHost fake;
        good_disk(fake, c.sector);
        outcome o = run_fdisk();
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.part, c.part);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

TEST(FdiskTypeText, FromTheSectorAlone)
{
    // Level 1 on purpose: the decoder has to stay silent on standard output even when fdisk itself
    // would print a trace.
    verbose_as loud(1);
    for (const auto& c : partition_cases()) {
        SCOPED_TRACE(c.name);
        std::string part;
        captured_output printed = capture([&] { part = fdisk_type_text(c.sector); });
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(part, c.part);
    }
}

TEST(Fdisk, VerboseTrace)
{
    // The p_start line appears for 0x3f and is missing for 0. The numbers in the listing count
    // packed entries: 0xBF and 0xEE from slots 2 and 4 are shown as 1 and 2. A 0x64 entry keeps
    // its number but has no text, so the 0x0B after it is shown as 2.
    struct {
        const char* name;
        sector_t sector;
        long p_start;
        std::string out;
    } const cases[] = {
        {"two used", make_sector({0, 0xBF, 0, 0xEE}), 0x3f,
         "DKIOCPARTINFO p_start = 0x3f\n"
         "\n          1       Nimbrax2     \n          2       EFI          \n\n"
         "\tpart_type =>Nimbrax2 EFI <=\n--> Nimbrax2 EFI  <--\n"},
        {"none", make_sector({}), 0,
         "\n\n\n\nWARNING: no partitions are defined!\n\tpart_type =>None <=\n--> None  <--\n"},
        {"vacant first", make_sector({0x64, 0x0B}), 0,
         "\n\n          2       Win95FAT32   \n\nWARNING: no partitions are defined!\n"
         "\tpart_type =>Win95FAT32 None <=\n--> Win95FAT32 None  <--\n"},
    };
    verbose_as loud(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeHost fake;
        good_disk(fake, c.sector);
        // Capturing c by reference works because the cases array outlives the fake, which is gone
        // at the end of each round.
        fake->on_partinfo = [&c](int, host::part_info& p) {
            p = {c.p_start, 1000};
            return 0;
        };
        outcome o = run_fdisk();
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
}

TEST(Fdisk, MasterBootFile)
{
    // The bytes 0x34 0x12 read low byte first as 0x1234, which is the number the message quotes.
    sector_t bad = make_sector({});
    bad[510] = 0x34;
    bad[511] = 0x12;
    // The bytes after the first 512 must be ignored, so this file has to count as good.
    std::string longer = as_text(make_sector({})) + "trailing";
    struct {
        const char* name;
        // No value means that the file does not exist, an empty string that it exists with nothing
        // in it. The two give different messages.
        std::optional<std::string> file;
        std::string err;
    } const cases[] = {
        {"missing", std::nullopt, "fdisk: Cannot open master boot file /usr/lib/fs/ufs/mboot.\n"},
        {"empty", std::string(), "fdisk: Cannot read master boot file /usr/lib/fs/ufs/mboot.\n"},
        {"short", as_text(make_sector({})).substr(0, 511),
         "fdisk: Cannot read master boot file /usr/lib/fs/ufs/mboot.\n"},
        {"bad signature", as_text(bad),
         "fdisk: Invalid master boot file /usr/lib/fs/ufs/mboot.\n"
         "Bad magic number: is 1234, but should be aa55.\n"},
        {"longer than a sector", longer, ""},
    };
    // The same messages are expected at both levels, so these errors do not depend on verbose.
    for (int v : {0, 1}) {
        verbose_as level(v);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (v ? " verbose" : ""));
            // A new host for each case is needed because the result of reading the boot file is
            // kept for as long as the host stays the same.
            ScopedFakeHost fake;
            good_disk(fake, make_sector({0xBF}));
            // good_disk has put a valid file here. It is removed so that the missing case really
            // has none.
            fake->files.erase(mboot_path);
            if (c.file)
                fake->files[mboot_path] = *c.file;
            outcome o = run_fdisk();
            EXPECT_EQ(o.err, c.err);
            // A case without an expected message is one where fdisk must succeed; the others must
            // fail and leave the partition text alone.
            if (c.err.empty()) {
                EXPECT_EQ(o.rc, 0);
                EXPECT_EQ(o.part, "Nimbrax2 ");
            } else {
                EXPECT_EQ(o.rc, 1);
                EXPECT_EQ(o.part, untouched);
                EXPECT_EQ(o.out, "can't mboot_read\n");
            }
        }
    }
}

TEST(Fdisk, MasterBootFileReadOncePerHost)
{
    const std::string cannot_open = "fdisk: Cannot open master boot file /usr/lib/fs/ufs/mboot.\n";
    {
        // The inner block ends the life of this host before the next one is installed, so that the
        // second part starts with nothing remembered.
        ScopedFakeHost fake;
        good_disk(fake, make_sector({0xBF}));
        fake->files.erase(mboot_path);
        for (int call = 0; call < 2; ++call) {
            outcome o = run_fdisk();
            EXPECT_EQ(o.rc, 1);
            EXPECT_EQ(o.err, cannot_open);  // every call says so
            EXPECT_EQ(o.out, "can't mboot_read\n");
        }
        // The outcome of the first read holds for the rest of the run.
        fake->files[mboot_path] = as_text(make_sector({}));
        // The file is valid by now, yet the call still fails with the old message, which shows
        // that it was not read again.
        EXPECT_EQ(run_fdisk().err, cannot_open);
    }
    // With a new host the boot file is read afresh, and the earlier failure no longer counts.
    ScopedFakeHost next;
    good_disk(next, make_sector({0xBF}));
    outcome o = run_fdisk();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.part, "Nimbrax2 ");
}

TEST(Fdisk, Geometry)
{
    // ENOTTY is reported and then treated as missing geometry, so these two lines follow it.
    // Another error prints nothing on standard output and reaches standard error only when
    // verbose.
    const std::string missing = "WARNING: critical disk geometry information missing!\ncan't disptbl\n";
    struct {
        const char* name;
        int v;
        // A null function leaves the fake's callback empty, and the request then fails with
        // ENOTTY.
        std::function<int(int, host::dk_geom&)> phygeom;
        std::string out;
        std::string err;
    } const cases[] = {
        {"zero heads", 0, [](int, host::dk_geom& g) { g = {1000, 0, 63}; return 0; }, missing, ""},
        {"zero sectors", 0, [](int, host::dk_geom& g) { g = {1000, 255, 0}; return 0; }, missing, ""},
        {"not supported", 0, nullptr, "DKIOCG_PHYGEOM :ENOTTY\n" + missing, ""},
        // A failed request may leave anything in the record.
        {"not supported, record scribbled", 0,
         [](int, host::dk_geom& g) { g = {1000, 255, 63}; errno = ENOTTY; return -1; },
         "DKIOCG_PHYGEOM :ENOTTY\n" + missing, ""},
        {"other error", 0, [](int, host::dk_geom&) { errno = EIO; return -1; }, "", ""},
        {"other error, verbose", 1, [](int, host::dk_geom&) { errno = EIO; return -1; }, "",
         "c5t1d0p0: Cannot get physical disk geometry.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verbose_as level(c.v);
        ScopedFakeHost fake;
        good_disk(fake, make_sector({0xBF}));
        // Has to follow good_disk, which sets a geometry that would otherwise win.
        fake->on_phygeom = c.phygeom;
        outcome o = run_fdisk("c5t1d0p0");
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.part, untouched);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// A disk without geometry after one with geometry is judged on its own.
TEST(Fdisk, NoGeometryAfterAGoodDisk)
{
    verbose_as quiet(0);
    ScopedFakeHost fake;
    good_disk(fake, make_sector({0xBF}));
    outcome first = run_fdisk("c0t0d0p0");
    ASSERT_EQ(first.rc, 0);
    // The same host now fails the request, so a geometry kept from the first disk would show up as
    // a success here.
    fake->on_phygeom = nullptr;
    outcome second = run_fdisk("c0t1d0p0");
    EXPECT_EQ(second.rc, 1);
    EXPECT_EQ(second.part, untouched);
    EXPECT_EQ(second.out, "DKIOCG_PHYGEOM :ENOTTY\nWARNING: critical disk geometry information missing!\n"
                          "can't disptbl\n");
}

TEST(Fdisk, SectorReadFallback)
{
    // This sector gives "EFI ", while the one that good_disk answers with gives "Nimbrax2 ", so
    // the text tells which source was used.
    const std::string valid = as_text(make_sector({0, 0xEE}));
    struct {
        const char* name;
        int v;
        int mboot_errno;
        // What read delivers when DKIOCGMBOOT fails. Fewer than 512 bytes, such as 300 or 511,
        // count as no partitions: the text is "None " and fdisk still returns 0.
        std::string disk;
        std::string part;
        std::string err;
    } const cases[] = {
        {"not supported", 0, ENOTTY, valid, "EFI ", ""},
        {"not supported, verbose", 1, ENOTTY, valid, "EFI ", ""},
        {"failed", 0, EIO, valid, "EFI ", ""},
        {"failed, verbose", 1, EIO, valid, "EFI ", "Error in ioctl DKIOCGMBOOT: Input/output error\n"},
        {"short read", 0, ENOTTY, valid.substr(0, 300), "None ", ""},
        {"short read, verbose", 1, ENOTTY, valid.substr(0, 511), "None ",
         "fdisk: Error reading partition table.\n"},
        {"nothing read, verbose", 1, ENOTTY, "", "None ", "fdisk: Error reading partition table.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verbose_as level(c.v);
        ScopedFakeHost fake;
        good_disk(fake, make_sector({0xBF}));
        fake->on_mboot = [&c](int, sector_t& s) {
            s.fill(0xBF);  // whatever a failed request leaves is not used
            errno = c.mboot_errno;
            return -1;
        };
        fake->disk = c.disk;
        fake->pos = 4096;  // the read starts at offset 0
        outcome o = run_fdisk();
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.part, c.part);
        EXPECT_EQ(o.err, c.err);
    }
}

// A host on which the sector can be had neither by request nor by reading: on_mboot stays unset,
// so fdisk falls back to reading, and the seek before the read fails.
struct seek_fails : FakeHost {
    off_t lseek(int, off_t, int) override
    {
        errno = ESPIPE;
        return -1;
    }
};

TEST(Fdisk, SeekFailure)
{
    verbose_as quiet(0);
    // Kept as a plain pointer to set the answers. The host layer owns the object from the next
    // line on.
    auto* fake = new seek_fails;
    auto saved = host::install(std::unique_ptr<host::Host>(fake));
    fake->on_phygeom = [](int, host::dk_geom& g) {
        g = {1000, 255, 63};
        return 0;
    };
    fake->files[mboot_path] = as_text(make_sector({}));
    outcome o = run_fdisk("c2t3d0p0");
    // The earlier host goes back before the checks, so a failed check cannot leave this one
    // installed. After this line fake must not be used; the checks need just the outcome.
    host::install(std::move(saved));
    // A failed seek ends fdisk with 1, whereas a short read in the test above still gives 0 and
    // "None ".
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.part, untouched);
    EXPECT_EQ(o.out, "can't dev_mboot_read\n");
    EXPECT_EQ(o.err, "fdisk: Error seeking to partition table on c2t3d0p0.\n");
}

}  // namespace
