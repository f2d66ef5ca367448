/*
 * Checks how disk label sizes become columns of text and how a label is read from a disk. The
 * formatting tests build labels in memory and compare whole output lines. The reading tests set up
 * a Disk, which answers the fake host's calls, and hand it to probe, which runs get_vtoc_phygeom
 * once and returns what it set and printed. The global verbose flag decides whether messages
 * appear, so a small guard sets it and puts the old value back.
 */
#include "vtoc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "fake_host.h"
#include "run.h"

namespace {

constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
// Ten columns of six characters, the same width as ten slice sizes on a VTOC line, so the total
// that follows lands in the same place.
const std::string NONE_COLUMNS = "   -     -     -     -     -     -     -     -     -     -  ";

struct Verbose {
    // Initialised before the constructor body runs, so it holds the old value by the time verbose
    // is overwritten.
    int saved = verbose;
    explicit Verbose(int v) { verbose = v; }
    ~Verbose() { verbose = saved; }
};

// The count is stored as given and need not match the number of sizes, which lets a test claim
// 65535 slices or none. The checked at() throws if there are more sizes than the label has room
// for.
host::vtoc make_vtoc(std::uint16_t nparts, std::initializer_list<std::int32_t> sizes)
{
    host::vtoc v;
    v.v_nparts = nparts;
    std::size_t i = 0;
    for (auto s : sizes)
        v.v_part.at(i++).p_size = s;
    return v;
}

// The entries grow with the sizes given, so a count of 128 with one size makes a label that claims
// more than it holds.
host::dk_gpt make_efi(std::uint32_t nparts, std::vector<std::uint64_t> sizes)
{
    host::dk_gpt e;
    e.efi_nparts = nparts;
    for (auto s : sizes)
        e.efi_parts.push_back({s});
    return e;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Sizes are counts of 512-byte blocks shown in powers of 1024: 3072 blocks are 1536K, and 1536 /
// 1024 gives 1.5M. The all-ones count is a special value that comes out as a bare -1 with no
// padding.
TEST(NumberToScaledString, Columns)
{
    const struct {
        std::uint64_t blocks;
        const char* text;
    } cases[] = {
        {2097152, " 1.0G "},     // 1 GiB
        {20971520, "  10G "},    // ten units or more: integer form
        {500, " 250K "},
        {3, "   1K "},           // conversion to K truncates
        {0, "   0K "},
        {3072, " 1.5M "},
        {2046, "1023K "},        // no scaling below 1024
        {2048, " 1.0M "},
        {20478, " 10.0M "},      // quotient 9, rounds to 10.0: seven characters
        {ALL_ONES, "-1"},
        {1ULL << 63, "4096E "},  // beyond 2^64 / 512: divide first
        {ALL_ONES - 1, "8192E "},
        {1ULL << 54, " 8.0E "},  // E is the last unit
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_to_scaled_string(c.blocks, 512, 1024), c.text) << c.blocks;
}

// Integer division by zero is undefined, so a zero in either place has to yield the zero column
// before any division is tried.
TEST(NumberToScaledString, ZeroDivisorIsNoFault)
{
    EXPECT_EQ(number_to_scaled_string(100, 0, 1024), "   0K ");
    EXPECT_EQ(number_to_scaled_string(100, 512, 0), "   0K ");
}

// A line has one column for each slice the count covers, ten at most, then the total. In the 65535
// case the first ten slices are 1K and the rest would be 2K, so a limit applied too late would
// show. A size of -1 widens to the all-ones value and prints as -1.
TEST(Puttable, VtocLines)
{
    const std::string total = "  10G ";
    const struct {
        host::vtoc label;
        std::string line;
    } cases[] = {
        {make_vtoc(8, {2097152, 3072, 0, -1, 500, 3, 20478, 2046}),
         " 1.0G  1.5M    0K -1 250K    1K  10.0M 1023K " + total},
        // slices 10 to 15 never show
        {make_vtoc(16, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152}),
         repeat("   0K ", 10) + total},
        {make_vtoc(0, {2097152}), total},
        {make_vtoc(65535, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4}), repeat("   1K ", 10) + total},
        {make_vtoc(1, {-2}), "8192E " + total},  // sign-extended
    };
    for (const auto& c : cases)
        EXPECT_EQ(puttable(c.label, 20971520), c.line);
}

// An EFI line has a column for each entry, a fixed zero column and then the total, so nine entries
// make 11 columns. There is no limit of ten here: 128 entries all appear.
TEST(Puttable, EfiLines)
{
    const std::string zero = "   0K ";
    const std::string total = " 1.0G ";
    host::dk_gpt nine = make_efi(9, {2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 2097152, 16384});
    std::string line = puttable64(nine, 2097152);
    EXPECT_EQ(line, repeat(" 1.0G ", 8) + " 8.0M " + zero + total);
    EXPECT_EQ(line.size(), 11u * 6);

    EXPECT_EQ(puttable64(make_efi(0, {}), 2097152), zero + total);
    EXPECT_EQ(puttable64(make_efi(128, std::vector<std::uint64_t>(128, 3072)), 2097152),
              repeat(" 1.5M ", 128) + zero + total);
    // The three zero columns are the second entry, the fixed column and the total.
    EXPECT_EQ(puttable64(make_efi(2, {ALL_ONES, 0}), 0), "-1" + zero + zero + zero);
    // a count beyond the entries held reads only the entries held
    EXPECT_EQ(puttable64(make_efi(128, {3072}), 2097152), " 1.5M " + zero + total);
}

// The label type picks the line format, but an EFI type with a null record falls back to the
// dashes. The two labels hold different sizes, 1.5M and 250K, so the output tells which one was
// used.
TEST(Puttable, NoneLineAndDispatch)
{
    EXPECT_EQ(puttable_none(0), NONE_COLUMNS + "   0K ");
    EXPECT_EQ(puttable_none(ALL_ONES), NONE_COLUMNS + "-1");

    host::vtoc v = make_vtoc(1, {3072});
    host::dk_gpt e = make_efi(1, {500});
    EXPECT_EQ(prt_vtoc_efi_phygeom(v, &e, 0, LABEL_NONE), NONE_COLUMNS + "   0K ");
    EXPECT_EQ(prt_vtoc_efi_phygeom(v, &e, 0, LABEL_VTOC), " 1.5M    0K ");
    EXPECT_EQ(prt_vtoc_efi_phygeom(v, &e, 0, LABEL_EFI), " 250K    0K    0K ");
    EXPECT_EQ(prt_vtoc_efi_phygeom(v, nullptr, 0, LABEL_EFI), NONE_COLUMNS + "   0K ");
}

TEST(Puttable, VerboseEchoesLine)
{
    Verbose on(1);
    testing::internal::CaptureStdout();
    std::string line = puttable(make_vtoc(1, {3}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
}

// Answers of the fake host for one disk.
struct Disk {
    int geom_errno = 0;                  // 0: DKIOCGGEOM succeeds
    int vtoc_rc = 0;
    host::vtoc vtoc = make_vtoc(2, {3072, 500});
    int efi_rc = -4;
    // When false, the EFI call can report success and still hand over no record.
    bool efi_allocates = true;
    bool phygeom = true;
    host::dk_geom phys{1000, 16, 63};
    int vtoc_calls = 0;

    // The handlers capture this, so the Disk must outlive the host they are installed in.
    void install(ScopedFakeHost& h)
    {
        h->on_geom = [this](int, host::dk_geom&) { return geom_errno ? FakeHost::fail(geom_errno) : 0; };
        h->on_read_vtoc = [this](int, host::vtoc& v) {
            ++vtoc_calls;
            v = vtoc;
            return vtoc_rc;
        };
        h->on_efi = [this](int, std::unique_ptr<host::dk_gpt>& e) {
            if (efi_allocates)
                e = std::make_unique<host::dk_gpt>(make_efi(3, {1, 2, 3}));
            return efi_rc;
        };
        h->on_phygeom = [this](int, host::dk_geom& g) {
            if (!phygeom)
                return FakeHost::fail(ENOTTY);
            g = phys;
            return 0;
        };
    }
};

struct Result {
    host::vtoc vtoc;
    efi_label_t efi;
    // This and the 77 below match no expected label type or computed total, so an output left
    // untouched can be told from one that was set.
    int t_vtoc = -7;
    std::uint64_t total = 77;
    std::string out;
};

// The call returns 0 even when no label is found; the outcome is read from the label type instead.
Result probe(Disk& d, int verbosity = 0, efi_label_t efi = nullptr)
{
    ScopedFakeHost h;
    d.install(h);
    Verbose v(verbosity);
    Result r;
    r.efi = std::move(efi);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_vtoc_phygeom(3, r.vtoc, r.efi, r.t_vtoc, r.total), 0);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

TEST(GetVtocPhygeom, VtocLabel)
{
    Disk d;
    Result r = probe(d);
    EXPECT_EQ(r.t_vtoc, LABEL_VTOC);
    EXPECT_EQ(r.vtoc.v_nparts, 2);
    EXPECT_EQ(r.total, 1000u * 16 * 63);
    EXPECT_EQ(r.efi, nullptr);
    EXPECT_EQ(r.out, "");
}

// ENOTSUP from the geometry call still lets the label be read, while EIO ends the label search
// before the VTOC call. The physical geometry is read either way, giving 1000 * 16 * 63 = 1008000.
TEST(GetVtocPhygeom, GeometryGate)
{
    Disk notsup;
    notsup.geom_errno = ENOTSUP;
    EXPECT_EQ(probe(notsup).t_vtoc, LABEL_VTOC);

    Disk eio;
    eio.geom_errno = EIO;
    Result r = probe(eio, 1);
    EXPECT_EQ(r.t_vtoc, LABEL_NONE);
    EXPECT_EQ(eio.vtoc_calls, 0);
    EXPECT_EQ(r.total, 1000u * 16 * 63);
    EXPECT_EQ(r.out, "Unable to read Disk geometry errno = 0x5");
}

TEST(GetVtocPhygeom, EfiLabel)
{
    Disk d;
    d.vtoc_rc = VT_ENOTSUP;
    d.efi_rc = 0;
    Result r = probe(d);
    EXPECT_EQ(r.t_vtoc, LABEL_EFI);
    ASSERT_NE(r.efi, nullptr);
    EXPECT_EQ(r.efi->efi_nparts, 3u);

    // the label stays with its holders after the read
    efi_label_t kept = r.efi;
    r.efi.reset();
    EXPECT_EQ(kept->efi_parts.size(), 3u);
}

TEST(GetVtocPhygeom, EfiWithoutRecordIsNotRead)
{
    Disk d;
    d.vtoc_rc = VT_ENOTSUP;
    d.efi_rc = 0;
    d.efi_allocates = false;
    Result r = probe(d);
    EXPECT_EQ(r.t_vtoc, LABEL_NONE);
    EXPECT_EQ(r.efi, nullptr);
}

// The first four rows would succeed as EFI if it were tried, so LABEL_NONE shows that those VTOC
// codes end the search. Code -5 moves on to EFI, and there the caller passes in an old record to
// show that a failed read clears it.
TEST(GetVtocPhygeom, FailureCodes)
{
    const struct {
        int vtoc_rc;
        int efi_rc;
        const char* message;
    } cases[] = {
        {-4, 0, "Invalid VTOC\n"},
        {-3, 0, "Unable to read VTOC\n"},
        {-2, 0, "Unknown problem reading VTOC\n"},
        {-9, 0, ""},
        {-5, -4, "Invalid EFI VTOC\n"},
        {-5, -3, "Unable to read EFI VTOC\n"},
        {-5, -2, "Unknown problem reading EFI VTOC\n"},
        {-5, -5, ""},
    };
    for (const auto& c : cases) {
        Disk d;
        d.vtoc_rc = c.vtoc_rc;
        d.efi_rc = c.efi_rc;
        Result r = probe(d, 1, c.vtoc_rc == -5 ? std::make_shared<host::dk_gpt>() : nullptr);
        EXPECT_EQ(r.t_vtoc, LABEL_NONE) << c.vtoc_rc << " " << c.efi_rc;
        EXPECT_EQ(r.efi, nullptr) << c.vtoc_rc << " " << c.efi_rc;
        EXPECT_EQ(r.out, c.message) << c.vtoc_rc << " " << c.efi_rc;
    }
}

// Negative codes come back unchanged, while a positive answer such as 4 is turned into 0.
TEST(GetVtocPhygeom, PassesOtherCodes)
{
    ScopedFakeHost h;
    h->on_read_vtoc = [](int, host::vtoc&) { return -9; };
    h->on_efi = [](int, std::unique_ptr<host::dk_gpt>&) { return -5; };
    host::vtoc v;
    efi_label_t e;
    EXPECT_EQ(readvtoc(3, v), -9);
    EXPECT_EQ(readefi(3, e), -5);
    h->on_read_vtoc = [](int, host::vtoc&) { return 4; };
    EXPECT_EQ(readvtoc(3, v), 0);
}

TEST(GetVtocPhygeom, PhysicalGeometry)
{
    Disk big;
    big.phys = {65535, 65535, 65535};
    // The product is about 2.8e14, far beyond 32 bits, so the multiplication itself has to be done
    // in 64 bits.
    EXPECT_EQ(probe(big).total, 65535ULL * 65535 * 65535);

    Disk none;
    // Without physical geometry the total keeps the 77 it started with, and the label found
    // earlier still stands.
    none.phygeom = false;
    Result r = probe(none, 1);
    EXPECT_EQ(r.total, 77u);
    EXPECT_EQ(r.t_vtoc, LABEL_VTOC);
    EXPECT_EQ(r.out, "No DKIOCG_PHYGEOM\n");
}

}  // namespace
