// The disk names people type after -e, -E and -t.
#include <gtest/gtest.h>

#include "disk_name.h"

namespace {

// Checks that host_disk_named reduces the accepted spellings of a disk to one short name and one
// raw device node, and refuses words outside that grammar. Both tests loop over a table, so a new
// spelling needs just one more entry.
TEST(DiskName, EveryFormOfOneDiskIsTheSameDisk)
{
    const struct {
        const char* word;
        const char* name;
        const char* node;
    } cases[] = {
        {"c1t0", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"c1t0d0", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"c1t0d0p0", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"c1t0d0s2", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"/dev/rdsk/c1t0d0p0", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"/dev/dsk/c1t0d0s2", "c1t0", "/dev/rdsk/c1t0d0p0"},
        {"c12t34d00p0", "c12t34", "/dev/rdsk/c12t34d0p0"},
        // A LUN other than 0 keeps its number in the name.
        {"c3t2d1", "c3t2d1", "/dev/rdsk/c3t2d1p0"},
        {"c3t2d1p0", "c3t2d1", "/dev/rdsk/c3t2d1p0"},
        {"c3t2d07s2", "c3t2d7", "/dev/rdsk/c3t2d7p0"},
        // A target that is a world-wide name.
        {"c0t5000C500A1B2C3D4d0p0", "c0t5000C500A1B2C3D4", "/dev/rdsk/c0t5000C500A1B2C3D4d0p0"},
    };
    for (const auto& c : cases) {
        auto disk = host_disk_named(c.word);
        // A refused word ends the test here, since the checks below dereference the result.
        ASSERT_TRUE(disk) << c.word;
        EXPECT_EQ(disk->name, c.name) << c.word;
        EXPECT_EQ(disk->node, c.node) << c.word;
    }
}

// Near misses of the accepted forms: p0 and s2 pass after a d part, while p1, s0, a missing d part
// and trailing text or blanks are refused, so the whole word has to match.
TEST(DiskName, OtherWordsNameNoDisk)
{
    for (const char* word : {"", "c", "c1", "c1t", "ct0", "c1x0", "c1t0d", "c1t0d0p", "c1t0d0p1", "c1t0d0s0",
                             "c1t0p0", "c1t0s2", "c1t0d0p0x", "c1t0d0p0d0p0", "sdc", "/dev/sdc", "d1t0",
                             "c1t0 ", " c1t0", "c1t0e", "/dev/rdsk/", "/dev/rmt/c1t0d0p0", "c1tabc"})
        EXPECT_FALSE(host_disk_named(word)) << '"' << word << '"';
}

}  // namespace
