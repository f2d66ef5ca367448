// The candidate list: standard-input words, then the p0 entries of a directory.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_host.h"
#include "generic_functions.h"

namespace {

// Copies the names in list order, then hands the list to free_devices, so head must not be used
// after the call. A null head gives an empty vector.
std::vector<std::string> words(devices_list* head)
{
    std::vector<std::string> out;
    for (devices_list* n = head; n != nullptr; n = n->next)
        out.push_back(n->device);
    free_devices(head);
    return out;
}

// Feeds `input` to standard input for the next read.
void set_stdin(const std::string& input)
{
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vesk_stdin_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // The file is opened again by name, so the unlink has to come after this. The open stream
    // keeps the data readable once the name is gone.
    ASSERT_NE(std::freopen(name, "r", stdin), nullptr);
    unlink(name);
}

struct StdinCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

// A case shows as its name, not as the bytes of the record.
void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.name; }

class StdinWords : public ::testing::TestWithParam<StdinCase> {};

TEST_P(StdinWords, SplitsAsSpecified)
{
    ScopedFakeHost h;
    set_stdin(GetParam().input);
    EXPECT_EQ(words(get_stdin_devices(nullptr)), GetParam().expected);
}

// In "a b\n\nc" the empty line gives the word "", and c is dropped because no newline follows it.
// Inputs with a NUL need an explicit length: the eight bytes of nul_ends_the_text hold the word
// ab\0cd, which comes out as ab, and then e.
INSTANTIATE_TEST_SUITE_P(
    Cases, StdinWords,
    ::testing::Values(
        StdinCase{"one_line", "/dev/rdsk/c9t0d0p0\n", {"/dev/rdsk/c9t0d0p0"}},
        StdinCase{"mixed_separators_last_dropped", "a b\n\nc", {"a", "b", ""}},
        StdinCase{"empty_word_once", "\n\n \n", {""}},
        StdinCase{"duplicates_kept_once", "x x\ny\nx\n", {"x", "y"}},
        StdinCase{"tabs_and_cr_belong_to_word", "a\tb\r\n", {"a\tb\r"}},
        StdinCase{"binary_bytes_kept", std::string("\xff\x01z\n", 4), {std::string("\xff\x01z", 3)}},
        StdinCase{"nul_ends_the_text", std::string("ab\0cd e\n", 8), {"ab", "e"}},
        StdinCase{"nothing", "", {}},
        StdinCase{"long_word_cut_to_the_buffer", std::string(100000, 'w') + " b\n" + std::string(1024, 'v') + "\n",
                  {std::string(1024, 'w'), "b", std::string(1024, 'v')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StdinWords, TerminalIsNotRead)
{
    ScopedFakeHost h;
    h->terminal = true;
    // Input is waiting here, so an empty list comes from the terminal flag and not from an empty
    // stream.
    set_stdin("a\n");
    EXPECT_TRUE(words(get_stdin_devices(nullptr)).empty());
}

TEST(ScanDir, AddsNamesWithTargetInDirectoryOrder)
{
    ScopedFakeHost h;
    h->dirs["/dev/rdsk"] = {".p0hidden", "c0t0d0p0", "c0t0d0s0", "c0t1d0p0", "c1d0p0", "c2t0d0p1", "xp0y"};
    // c0t1d0p0 is in the list before the scan, so it stays first and is not added again. xp0y
    // shows that the target may stand in the middle of a name; .p0hidden is left out although it
    // contains p0.
    devices_list* head = add_device(nullptr, "/dev/rdsk/c0t1d0p0");
    EXPECT_EQ(words(scan_dir("/dev/rdsk", head, "p0")),
              (std::vector<std::string>{"/dev/rdsk/c0t1d0p0", "/dev/rdsk/c0t0d0p0", "/dev/rdsk/c1d0p0",
                                        "/dev/rdsk/xp0y"}));
}

TEST(ScanDir, MissingDirectoryAddsNothing)
{
    ScopedFakeHost h;
    EXPECT_TRUE(words(scan_dir("/dev/rdsk", nullptr, "p0")).empty());
}

}  // namespace
