// A run as a value: run_once on the host, output and input it is given, and
// the runs of one disk option for every disk made with what comes before
// the disk once.
#include "vesk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/image/image_host.h"
#include "output.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

using words = std::vector<std::string>;

std::string example(const char* name) { return (fs::path(VESK_SOURCE_DIR) / "examples" / name).string(); }

// An image host that counts the links it resolves and the directories it
// lists: what a run asks of the whole host.
struct CountingImage : host::ImageHost {
    explicit CountingImage(const std::string& root) : ImageHost(root) {}
    std::optional<std::string> realpath(const std::string& path) override
    {
        ++resolved;
        return ImageHost::realpath(path);
    }
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override
    {
        ++listed;
        return ImageHost::list_dir(path);
    }
    // Whatever this process's standard input is, the run reads the text it
    // is given.
    bool stdin_is_terminal() override { return false; }
    unsigned long resolved = 0, listed = 0;
};

std::string said(const diverted_output& d, int status)
{
    return d.out + "\n[standard error]\n" + d.err + "[status " + std::to_string(status) + "]\n";
}

// The run's text goes where it is sent, its standard input is the text it
// is given, and the host is the one it is given.
TEST(RunOnce, OnTheHostOutputAndInputItIsGiven)
{
    CountingImage demo(example("demo"));
    // The names of standard input come first in the inventory.
    const std::string input = "/dev/rdsk/c0t2d0p0\n";
    diverted_output out;
    int status = run_once({"vesk"}, &demo, &out, &input);
    EXPECT_EQ(status, 0);
    const std::string header = "------    ------        ------   -----             ---- -----------     \n";
    std::size_t rows = out.out.find(header);
    ASSERT_NE(rows, std::string::npos) << out.out;
    EXPECT_EQ(out.out.compare(rows + header.size(), 10, "c0t2d0p0  "), 0) << out.out;
    EXPECT_GT(demo.listed, 0u);
    diverted_output again;
    EXPECT_EQ(run_once({"vesk"}, &demo, &again, &input), 0);
    EXPECT_EQ(said(again, 0), said(out, status));
    // Without input the list begins with the first node of /dev/rdsk.
    const std::string none;
    diverted_output plain;
    EXPECT_EQ(run_once({"vesk"}, &demo, &plain, &none), 0);
    EXPECT_EQ(plain.out.compare(plain.out.find(header) + header.size(), 10, "c0t0d0p0  "), 0) << plain.out;
    // A command line the program refuses: its message into the output.
    diverted_output refused;
    EXPECT_EQ(run_once({"prog", "--json", "-q"}, &demo, &refused, nullptr), 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "prog: --json cannot be combined with -q\n");
}

// The runs of each disk option for every disk print what run_once prints
// for each disk alone, and ask the host's names as one run does.
TEST(RunOnce, TheRunsOfEveryDiskAsOneByOne)
{
    for (const char* name : {"demo", "wren", "jbod"}) {
        SCOPED_TRACE(name);
        CountingImage image(example(name));
        const words disks = {"c1t0", "c1t5", "c2t3", "c9t9", "c0t0d0p0", std::string(70, 'c')};
        for (const char* option : {"-e", "-E", "-t"}) {
            SCOPED_TRACE(option);
            const words line = {"vesk", "--jobs", "4", option};
            std::vector<diverted_output> outputs;
            std::vector<std::size_t> done;
            image.resolved = image.listed = 0;
            std::vector<int> statuses =
                run_for_disks(line, disks, image, outputs, nullptr, [&](std::size_t i) { done.push_back(i); });
            unsigned long resolved = image.resolved, listed = image.listed;
            ASSERT_EQ(statuses.size(), disks.size());
            ASSERT_EQ(outputs.size(), disks.size());
            EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
            image.resolved = image.listed = 0;
            for (std::size_t i = 0; i < disks.size(); ++i) {
                words one = line;
                one.push_back(disks[i]);
                diverted_output alone;
                int status = run_once(one, &image, &alone, nullptr);
                EXPECT_EQ(said(outputs[i], statuses[i]), said(alone, status)) << disks[i];
                if (i == 0) {
                    // All the disks together ask no more of the host's names than one run.
                    EXPECT_LE(resolved, image.resolved + disks.size());
                    EXPECT_LE(listed, image.listed + disks.size());
                }
            }
        }
    }
}

// A command line whose runs share nothing before the disk is run once for
// each disk; so is a refused one, which says so for each.
TEST(RunOnce, OtherCommandLinesForEveryDiskRunOneByOne)
{
    host::ImageHost demo(example("demo"));
    const words disks = {"c1t0", "c1t1"};
    for (const words& line : {words{"vesk", "-s", "-e"}, words{"vesk", "-t", "c1t0", "-e"}, words{"vesk", "-q", "-w"},
                              words{"vesk", "--json", "-e"}}) {
        SCOPED_TRACE(::testing::PrintToString(line));
        std::vector<diverted_output> outputs;
        std::vector<int> statuses = run_for_disks(line, disks, demo, outputs, nullptr);
        for (std::size_t i = 0; i < disks.size(); ++i) {
            words one = line;
            one.push_back(disks[i]);
            diverted_output alone;
            int status = run_once(one, &demo, &alone, nullptr);
            EXPECT_EQ(said(outputs[i], statuses[i]), said(alone, status));
        }
    }
}

}  // namespace
