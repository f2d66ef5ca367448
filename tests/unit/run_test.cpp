// Runs of the whole program one after the other in one process: each run's
// standard output, standard error and status are those of a fresh process.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run.h"
#include "vesk.h"

// Runs a list of command lines twice each, once in a new process and once through vesk_main()
// inside the test process, and requires equal output, error text and status. Only the in-process
// runs share globals and stdio state, so anything one run leaves behind shows up as a difference
// in a later one. Both ways find their host image through VESK_ROOT. Images not taken from the
// examples are built by mkimage in a temporary directory that lives as long as the test. The
// environ declared here is the base of each child's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A host whose second disk reports itself busy on the temperature page:
// the run stops with 251 in the middle of the inventory.
const char busy_host[] = R"(mboot
disk c0t0d0 /pci@0,0/pci8086,2829@1f,2/disk@0,0
    vendor ATA
    product DISK
    serial S0t0
    phygeom 1000 16 63
    mbr bf
    temp 33
disk c0t1d0 /pci@0,0/pci8086,2829@1f,2/disk@1,0
    vendor ATA
    product DISK
    serial S0t1
    phygeom 1000 16 63
    fail temp EAGAIN
)";

// A Kestrel with one disk, after the bundled Kestrel with all of them.
const char one_disk_kestrel[] = R"(preset kestrel nodisks
bay 3
    vendor ATA
    product ONLYDISK
    inquiry-serial ONE03
    temp 30
    phygeom 60801 255 63
mboot
)";

// A status of -1 means that no process was started.
struct result {
    std::string out, err;
    int status = -1;
};

std::string slurp(const fs::path& p)
{
    // Binary mode and stream-buffer iterators keep every byte, whitespace included, so the
    // comparison is exact. A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RepeatedRuns : public testing::Test {
protected:
    void SetUp() override
    {
        mkimage_ = VESK_SOURCE_DIR "/tools/mkimage";
        vesk_ = VESK_PROGRAM;
        examples_ = fs::path(VESK_SOURCE_DIR) / "examples";
        std::string dir = (fs::temp_directory_path() / "run_test.XXXXXX").string();
        // mkdtemp() replaces the XXXXXX in place, so it needs the writable buffer of dir. work_ is
        // set only after it succeeds.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        work_ = dir;
    }
    void TearDown() override
    {
        // An empty work_ means SetUp() stopped early and there is no directory to remove.
        if (!work_.empty())
            fs::remove_all(work_);
    }

    // Builds an image from a description.
    std::string image(const std::string& name, const std::string& desc)
    {
        fs::path d = work_ / (name + ".desc"), root = work_ / name;
        // The stream is a temporary, closed at the end of this statement, so the description is
        // fully on disk before mkimage reads it.
        std::ofstream(d) << desc;
        // The empty root leaves VESK_ROOT out of the environment of mkimage.
        result r = spawn({mkimage_, d.string(), root.string()}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        return root.string();
    }

    // The program in a process of its own, standard input /dev/null.
    result fresh(const std::string& root, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{vesk_};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, root);
    }

    // vesk_main in this process, standard input /dev/null.
    result in_process(const std::string& root, const std::vector<std::string>& args)
    {
        ::setenv("VESK_ROOT", root.c_str(), 1);
        // argv will point into these strings, so the vector must be complete before the first
        // pointer is taken; growing it later could move them.
        std::vector<std::string> words{"vesk"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // Descriptor 0 belongs to the whole test process, so it is kept here and put back after
        // the run.
        int saved_in = ::dup(0);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
        // The end-of-file mark on stdin outlives the change of descriptor; a fresh process would
        // start without it.
        std::clearerr(stdin);
        result r;
        // Text still buffered from before would otherwise be written into the capture and counted
        // as output of this run.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The call has to return even when a run stops early with 251; an exit inside it would end
        // the test program. The count leaves out the closing null pointer.
        r.status = vesk_main(int(words.size()), argv.data());
        // Pushes out the rest of the run's text while descriptor 1 still leads to the capture.
        std::fflush(stdout);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        ::dup2(saved_in, 0);
        ::close(saved_in);
        std::clearerr(stdin);
        ::unsetenv("VESK_ROOT");
        return r;
    }

private:
    result spawn(const std::vector<std::string>& args, const std::string& root)
    {
        // Each call truncates and reuses the same two files, so runs must follow one another, and
        // the text is read before returning.
        fs::path out = work_ / "out", err = work_ / "err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env;
        // An inherited VESK_ROOT is dropped, so the child sees the one added below or none at all.
        for (char** e = environ; *e != nullptr; e++)
            if (std::string(*e).rfind("VESK_ROOT=", 0) != 0)
                env.emplace_back(*e);
        if (!root.empty())
            env.push_back("VESK_ROOT=" + root);
        // These hold bare pointers into args and env; both must stay unchanged until posix_spawn()
        // has returned.
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        result r;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            // Death by a signal is kept apart from ordinary exits: signal 6 gives 134.
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string mkimage_, vesk_;

protected:
    fs::path examples_, work_;
};

TEST_F(RepeatedRuns, EachRunIsTheRunOfAFreshProcess)
{
    std::string kestrel = (examples_ / "demo").string();
    std::string wren = (examples_ / "wren").string();
    std::string jbod = (examples_ / "jbod").string();
    std::string busy = image("busy", busy_host);
    std::string one = image("one", one_disk_kestrel);
    struct step {
        // A reference, so the root must be a named string that outlives the array, as the five
        // above do.
        const std::string& root;
        std::vector<std::string> args;
    };
    // The order is part of the test: a full Kestrel before a one-disk one,
    // --json twice, a text run after --json, a stopped run before others.
    const step steps[] = {
        {kestrel, {}},
        {one, {}},
        {kestrel, {"--json"}},
        {kestrel, {"--json"}},
        {one, {"-s", "-a"}},
        {jbod, {"-q"}},
        {wren, {}},
        {busy, {}},
        {kestrel, {"-s", "-g"}},
        {busy, {"--json"}},
        {wren, {"--json", "-d"}},
        {one, {"-q"}},
        {wren, {"-r"}},
        {jbod, {}},
    };
    int n = 0;
    for (const step& s : steps) {
        // Gives each step a label for failure messages, such as "run 5 on one -s -a"; the number
        // matters because the same command can occur twice.
        std::string what = "run " + std::to_string(++n) + " on " + fs::path(s.root).filename().string();
        for (const std::string& a : s.args)
            what += " " + a;
        SCOPED_TRACE(what);
        result want = fresh(s.root, s.args);
        result got = in_process(s.root, s.args);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.err, want.err);
    }
}

}  // namespace
