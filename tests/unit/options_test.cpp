// The table of options: the usage text, the parser, the refusals and the
// capture's option sets.
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

using words = std::vector<std::string>;

// The letters (or --NAMEs) of the options a line gave, blank between.
std::string given(const command_line& line)
{
    // An option with a letter is shown by it even when the line used its long name, so --version
    // comes out as "V". Options without a letter appear as "--jobs=8".
    std::string out;
    for (const given_option& g : line.given) {
        out += out.empty() ? "" : " ";
        out += g.spec->letter != 0 ? std::string(1, g.spec->letter) : "--" + std::string(g.spec->name);
        // The test is on the kind of option, not on the value, so an empty value still leaves its
        // sign: -e followed by "" gives "e=", while a plain -s gives just "s".
        if (g.spec->arg != option_arg::none)
            out += "=" + g.arg;
    }
    return out;
}

// The whole text is compared as one string, so a change to an option's wording, order or spacing
// in the table has to be repeated here.
TEST(Options, UsageText)
{
    const std::string want =
        " Usage: vesk [ -c(olor mode) ] [ -s(ummary) ] [ -p(latform) ]\n"
        " [ -b(ypass) to print TessarkV2100 map ]\n"
        " [ -d(iagnose)] [-f { syslog_file } ]\n"
        " [ -m { adjacent | cross | front2back | diagonal } Mapping pairs ]\n"
        " [ -w { <pci_disk_device_path> } ]\n"
        " [ -a (fdisk pArtition type) ]\n"
        " [ -q (list drive slot number in seQuential list) ]\n"
        " [ -g (list drive slot number in seQuential list with temperature ) ]\n"
        " [ -l (List TessarkV2100/V2200 available disk in physical orders) ]\n"
        " [ -r (List SMART data for all disks in drive slot number) ]\n"
        " [ -R (List SMART data's indivdual id in landscape view for all disks) ]\n"
        " [ -e <cXtY> (List SMART data for specified disk) ]\n"
        " [ -E <cXtY> (List raw hex SMART data for specified disk) ]\n"
        " [ -j (List TessarkV2100/V2200 HBA controller numbers and pci nodes) ]\n"
        " [ -T (List vtoc for all drives for TessarkV2100/V2200 platform) ]\n"
        " [ -t (List vtoc for specified drives) ]\n"
        " [ -i (List cXtY, sd# and PCI path) ]\n"
        " [ -o (List LSI HBA#, Drive Target# and cXtY) ]\n"
        " [ -x (Generate vesk_map.html) ]\n"
        "\n"
        " More options:\n"
        " [ -t <cXtY> (-t, -e and -E take cXtY, cXtYdZ, cXtYdZp0, cXtYdZs2 and on Linux sdX) ]\n"
        " [ -n (Name the HTML page after the host address and the time) ]\n"
        " [ -X (Generate vesk_map.html with sortable tables and vesk_table.js) ]\n"
        " [ -B (List boot devices) ]\n"
        " [ -D (Detail lines in the warning scan of -d and -f) ]\n"
        " [ -I (Count LSI HBAs as present when an mpt driver is loaded) ]\n"
        " [ -K (List SMART data for all disks behind LSI HBAs) ]\n"
        " [ -O (List LSI HBAs) ]\n"
        " [ -z (Trace what the program does) ]\n"
        " [ -h | --help (Print this usage text) ]\n"
        " [ -V | --version (Print the version) ]\n"
        " [ --json (Write one JSON document; only -a -c -d -D -f -I -z --metrics --jobs --timeout go with it) ]\n"
        " [ --metrics FILE (Also write the metrics for the node exporter's textfile collector) ]\n"
        " [ --jobs N (Ask N disks at once, default 64) ]\n"
        " [ --timeout SECONDS (Wait at most SECONDS for a disk to answer one request, default 30) ]\n"
        " [ --capture DIR (Copy this host into DIR as a host image that replays its output) ]\n"
        " [ --redact (With --capture: serials, names and addresses replaced by pseudonyms) ]\n"
        " (--metrics, --jobs, --timeout and --capture take their value as the next word or after =)\n"
        "\n";
    EXPECT_EQ(usage_text(), want);
}

// The --json line names the options that go with it: every letter the
// table lets through and the long options a JSON run uses.
TEST(Options, TheJsonLineNamesWhatTheTableAccepts)
{
    // The pointer is used after the loop, so the table handed out by option_table() has to outlive
    // the loop that reads it.
    const option_spec* json = nullptr;
    for (const option_spec& o : option_table())
        if (o.name == "json")
            json = &o;
    // An ASSERT rather than an EXPECT, because the test must end here instead of reading
    // more_usage through a null pointer.
    ASSERT_NE(json, nullptr);
    std::string line(json->more_usage);
    // The 5 is the length of "only ", so the cut starts at the first option and stops before " go
    // with it". The stream then splits it at blanks into words such as "-a" and "--metrics".
    std::size_t from = line.find("only ") + 5, to = line.find(" go with it");
    std::set<std::string> listed;
    std::istringstream in(line.substr(from, to - from));
    for (std::string w; in >> w;)
        listed.insert(w);
    std::set<std::string> accepted;
    for (const option_spec& o : option_table()) {
        // Options that end the run by themselves are left out, and so are json, capture and
        // redact, because the usage line does not name them even if their with_json is set.
        bool said = o.stop == option_stop::none && o.name != "json" && o.name != "capture" && o.name != "redact";
        if (o.with_json && said)
            accepted.insert(o.letter != 0 ? std::string("-") + o.letter : "--" + std::string(o.name));
    }
    // Equality checks both directions: an option newly let through but not named fails, and so
    // does one named but no longer let through. Being sets, they ignore the order of the words.
    EXPECT_EQ(listed, accepted);
}

TEST(Options, EveryLetterOnceEveryNameOnce)
{
    // insert() returns false in second when the value was already there, which is how a duplicate
    // shows. The set also sorts its letters, capitals before small ones, so the string expected
    // below is in that order and not in the table's.
    std::set<char> letters;
    std::set<std::string_view> names;
    for (const option_spec& o : option_table()) {
        // An entry may lack a letter or a name but not both, since nothing on a command line could
        // then select it.
        EXPECT_TRUE(o.letter != 0 || !o.name.empty());
        if (o.letter != 0) {
            EXPECT_TRUE(letters.insert(o.letter).second) << o.letter;
        }
        if (!o.name.empty()) {
            EXPECT_TRUE(names.insert(o.name).second) << o.name;
        }
    }
    // The letters of the program's option string.
    EXPECT_EQ(std::string(letters.begin(), letters.end()), "BDEIKORTVXabcdefghijlmnopqrstwxz");
}

TEST(Options, Parsing)
{
    struct parse_case {
        words line;
        std::string given;   // what the parser met
        // Counts from the program name at 0. The word that ends the options is not stepped over:
        // for "vesk -s -- -q" it is 2, the place of "--" itself. Rows with a fault or a stopping
        // option hold 0, which is not compared.
        std::size_t end;     // the first word after the options
        std::string fault;   // with its word
    };
    // In "-sfmsgs" the s takes no value, so parsing goes on to f, which takes the rest, "msgs". A
    // value as its own word is taken whatever it looks like, hence "f=--jobs". The first decisive
    // word wins: -h before -y hides the bad letter, -y before -h is a fault. An empty value is
    // fine for -e but refused for --metrics and --capture, and a number too long for an integer is
    // refused like any other out of range.
    const parse_case cases[] = {
        {{"vesk"}, "", 1, ""},
        {{"vesk", "-sa", "-q"}, "s a q", 3, ""},
        {{"vesk", "-sfmsgs", "-d"}, "s f=msgs d", 3, ""},
        {{"vesk", "-f", "--jobs", "-s"}, "f=--jobs s", 4, ""},
        {{"vesk", "-s", "--", "-q"}, "s", 2, ""},
        {{"vesk", "-s", "x", "-q"}, "s", 2, ""},
        {{"vesk", "-s", "-", "-q"}, "s", 2, ""},
        {{"vesk", "-e", ""}, "e=", 3, ""},
        {{"vesk", "--json", "--jobs", "8", "--timeout=5"}, "--json --jobs=8 --timeout=5", 5, ""},
        {{"vesk", "--metrics=a.prom", "--capture", "dir", "--redact"}, "--metrics=a.prom --capture=dir --redact", 5,
         ""},
        {{"vesk", "-s", "-h", "-y"}, "s h", 0, ""},
        {{"vesk", "--version", "-y"}, "V", 0, ""},
        {{"vesk", "-y", "-h"}, "", 0, "illegal option -- y"},
        {{"vesk", "-:"}, "", 0, "illegal option -- :"},
        {{"vesk", "-s", "-t"}, "s", 0, "option requires an argument -- t"},
        {{"vesk", "--metrics"}, "", 0, "option requires an argument -- metrics"},
        {{"vesk", "--metrics="}, "", 0, "option requires an argument -- metrics"},
        {{"vesk", "--metrics", ""}, "", 0, "option requires an argument -- metrics"},
        {{"vesk", "--capture"}, "", 0, "option requires an argument -- capture"},
        {{"vesk", "--capture="}, "", 0, "the directory name of --capture is empty"},
        {{"vesk", "--jobs"}, "", 0, "option requires an argument -- jobs"},
        {{"vesk", "--jobs=0"}, "", 0, "--jobs takes a number from 1 to 1024: 0"},
        {{"vesk", "--jobs", "1025"}, "", 0, "--jobs takes a number from 1 to 1024: 1025"},
        {{"vesk", "--timeout=12a"}, "", 0, "--timeout takes a number from 1 to 3600: 12a"},
        {{"vesk", "--timeout=99999999999999999999"}, "", 0,
         "--timeout takes a number from 1 to 3600: 99999999999999999999"},
        {{"vesk", "--json=1"}, "", 0, "unknown option --json=1"},
        {{"vesk", "--helpme"}, "", 0, "unknown option --helpme"},
    };
    for (const parse_case& c : cases) {
        command_line line = parse_command_line(c.line);
        std::string where = ::testing::PrintToString(c.line);
        EXPECT_EQ(given(line), c.given) << where;
        EXPECT_EQ(line.fault + line.fault_word, c.fault) << where;
        // The flag and the message have to agree: wrong is set exactly when there is a fault text.
        EXPECT_EQ(line.wrong, !c.fault.empty()) << where;
        if (c.fault.empty() && line.stop == option_stop::none) {
            EXPECT_EQ(line.end, c.end) << where;
        }
    }
}

TEST(Options, WhatTheOptionsSet)
{
    // The options land in globals shared by the tests, so each command line here starts from
    // begin_run().
    begin_run();
    apply_command_line(parse_command_line({"vesk", "-l", "-l", "-zz", "-X", "-f", "log", "-t", "a", "-e", "b",
                                           "--jobs=3", "--metrics", "m.prom"}),
                       "vesk");
    // Repeating -l leaves its flag at 1, whereas z counts: "-zz" gives 2, both in verbose and in
    // the_run.vflag.
    EXPECT_EQ(lflag, 1);
    EXPECT_EQ(verbose, 2);
    EXPECT_EQ(the_run.vflag, 2);
    EXPECT_EQ(Xflag, 1);
    // Neither -x nor -d is in the line, yet both flags are expected at 1, because other options
    // given there set them too.
    EXPECT_EQ(xflag, 1);
    EXPECT_EQ(dflag, 1);
    EXPECT_EQ(fflag, 1);
    EXPECT_EQ(msg_log, "log");
    EXPECT_EQ(tflag, 1);
    EXPECT_EQ(eflag, 1);
    // With "-t a" ahead of "-e b", it is the value of -e that remains.
    EXPECT_EQ(what, "b");
    EXPECT_EQ(display, 0);
    EXPECT_EQ(the_run.jobs, 3u);
    EXPECT_EQ(metrics_path, "m.prom");
    begin_run();
    apply_command_line(parse_command_line({"vesk", "-s", "-d", "-x"}), "vesk");
    EXPECT_EQ(display, 1);
    // Leaves no flags of this test behind for the next one.
    begin_run();
}

TEST(Options, Refusals)
{
    struct refusal_case {
        words line;
        // The letter each check reports as refused, or nullopt when every option given may go
        // along.
        std::optional<char> json, metrics;
    };
    // The lines need no --json or --metrics, as the checks look at the options applied. -X is
    // reported as 'x'. For "-q -j" the answers differ: JSON already refuses q, while metrics
    // accepts q and stops at j.
    const refusal_case cases[] = {
        {{"vesk", "-a", "-c", "-d", "-D", "-f", "x", "-I", "-z"}, std::nullopt, std::nullopt},
        {{"vesk", "-s"}, 's', std::nullopt},
        {{"vesk", "-X"}, 'x', std::nullopt},
        {{"vesk", "-p"}, 'p', 'p'},
        {{"vesk", "-e", "c0t0"}, 'e', 'e'},
        {{"vesk", "-O"}, 'O', 'O'},
        {{"vesk", "-q", "-j"}, 'q', 'j'},
    };
    for (const refusal_case& c : cases) {
        // Without a fresh start, a flag from an earlier row could be the one reported for this
        // row.
        begin_run();
        apply_command_line(parse_command_line(c.line), "vesk");
        EXPECT_EQ(json_refused_option(), c.json) << ::testing::PrintToString(c.line);
        EXPECT_EQ(metrics_refused_option(), c.metrics) << ::testing::PrintToString(c.line);
    }
    begin_run();
}

TEST(Options, TheCapturesRunsLeaveOutItsOwnOptions)
{
    struct extra_case {
        // The extra words come without the program name.
        words line, extra;
    };
    // A dropped option takes its value along, whether joined by = or in the next word. In the
    // second row "--jobs" is the value of -f and stays. Once "x" or "--" has ended the options,
    // later words are kept even if they look like the capture's own, and "--" itself is kept too.
    const extra_case cases[] = {
        {{"vesk", "--capture", "d", "--redact", "--jobs", "4", "--timeout=9", "-s"}, {"-s"}},
        {{"vesk", "-q", "--capture=d", "-f", "--jobs", "--timeout", "3"}, {"-q", "-f", "--jobs"}},
        {{"vesk", "--capture", "d", "-s", "x", "--jobs", "2"}, {"-s", "x", "--jobs", "2"}},
        {{"vesk", "--capture", "d", "--", "--redact"}, {"--", "--redact"}},
    };
    for (const extra_case& c : cases)
        EXPECT_EQ(capture_extra(c.line, parse_command_line(c.line)), c.extra) << ::testing::PrintToString(c.line);
}

TEST(Options, TheCapturesOptionSets)
{
    // Each option alone and the pairs that ask otherwise than their parts.
    const std::set<words> want = {
        {}, {"-s", "-a"}, {"-s"}, {"-a"}, {"-c"}, {"-b"}, {"-d"}, {"-d", "-D"}, {"-I"}, {"-l"}, {"-q"}, {"-g"},
        {"-r"}, {"-R"}, {"-j"}, {"-T"}, {"-i"}, {"-i", "-X"}, {"-o"}, {"-O"}, {"-K"}, {"-B"}, {"-p"}, {"-x"},
        {"-X"}, {"-n", "-x"}, {"-n"}, {"-z"}, {"-z", "-x"}, {"-z", "-o"}, {"-z", "-O"}, {"-z", "-K"}, {"-z", "-i"},
        {"-z", "-d"}, {"-z", "-T"}, {"--json"}, {"--json", "-d", "-I"}, {"-m", "adjacent"}, {"-m", "cross"},
        {"-m", "front2back"}, {"-m", "diagonal"}, {"-w", "/pci@0,0"}, {"-f", "/var/adm/messages"},
    };
    auto sets = capture_sets();
    // The first set is the run without any options, and its place at the front matters.
    EXPECT_EQ(sets.front(), words{});
    EXPECT_EQ(std::set<words>(sets.begin(), sets.end()), want);
    // Building a set above swallowed duplicates, so only the count shows that no option set is
    // listed twice.
    EXPECT_EQ(sets.size(), want.size());
    EXPECT_EQ(capture_disk_options(), (words{"-e", "-E", "-t"}));
    // Every set is a command line the program takes as it is.
    for (const words& set : sets) {
        // The parser expects the program name as word 0. For {"-m", "adjacent"} the line has 3
        // words and end must be 3: a smaller end would mean a word was left over as an operand.
        words line{"vesk"};
        line.insert(line.end(), set.begin(), set.end());
        command_line parsed = parse_command_line(line);
        EXPECT_FALSE(parsed.wrong) << ::testing::PrintToString(set);
        EXPECT_EQ(parsed.end, line.size()) << ::testing::PrintToString(set);
    }
}

}  // namespace
