// Recording adapter ports: the model written from what a port answered makes
// the image host answer the same requests with the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "adapter_models.h"
#include "host/image/adapter_model.h"
#include "capture/adapter_recording.h"
#include "host/image/image_host.h"
#include "capture/image_tree.h"
#include "lsi/discovery.h"
#include "output.h"
#include "run.h"
#include "vesk.h"

namespace fs = std::filesystem;
using namespace mpt;

namespace {

// Checks that requests sent to an adapter port can be recorded, written out as model text and
// replayed with the same results. The fixture tests run the whole program on an image with
// recorders around its adapter nodes, write the models into a copy of the image, run again there
// and compare the output and the logged exchanges. The other tests send single requests through a
// recorder to an emulated or hand-made port, and check which of them reach it and what the model
// text says afterwards. The answers live in a shared object that outlasts the ports, so one record
// can gather several openings and runs. begin_pass marks the start of the next run, and model_text
// is asked once the requests are over.
std::string hex_of(std::uint64_t address, std::size_t n)
{
    // An absent buffer must not be read through. It logs as "-", which keeps it apart from a
    // buffer full of zeros.
    if (address == 0 || n == 0)
        return "-";
    const auto* p = mpi::pointer_from<const unsigned char>(address);
    return models::hex(std::vector<unsigned char>(p, p + n));
}

// Every exchange as the caller saw it, run by run.
struct Log {
    // Taken by add, so that ports used on different threads can share one log. next_run goes
    // without it and belongs between runs, when no port is in use.
    std::mutex lock;
    // The 1 is a count, not an element: the log starts with one empty run, so add has a back() to
    // write to before next_run is first called.
    std::vector<std::vector<std::string>> runs{1};
    void add(std::string line)
    {
        std::lock_guard hold(lock);
        runs.back().push_back(std::move(line));
    }
    // Called after every run, the last one too, so four runs leave five entries with the fifth
    // empty. Both logs of a round trip end that way, and their sizes still compare equal.
    void next_run() { runs.emplace_back(); }
};

// Passes every request to `inner` and logs it with its answer.
struct Logged : host::AdapterPort {
    Logged(std::unique_ptr<host::AdapterPort> in, Log& to) : inner(std::move(in)), log(to) {}
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override
    {
        // Decoded before the call: the addresses and sizes are the caller's own, and serve again
        // after the call to read the reply and the data.
        auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
        // Data is logged only when some of it comes back from the device. For output, or for no
        // data at all, the field is "-".
        bool in = r.DataDirection == mpi::SYM_DATA_IN || r.DataDirection == mpi::SYM_DATA_BOTH;
        std::string line = "pass " + hex_of(r.PtrRequest, r.RequestSize) + " sizes " + std::to_string(r.ReplySize) +
                           " " + std::to_string(r.DataSize) + " dir " + std::to_string(r.DataDirection);
        int result = inner->pass_through(record);
        // The buffers are logged at their full given size, not just where the port wrote. A replay
        // that disturbs bytes the port had left alone therefore shows as a difference.
        log.add(line + " -> " + std::to_string(result) + " reply " + hex_of(r.PtrReply, r.ReplySize) + " data " +
                (in ? hex_of(r.PtrData, r.DataSize) : "-"));
        return result;
    }
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override
    {
        // Question and answer share the bytes of this one record, so it is turned into text once
        // before the call and once after it.
        std::string line = "register " + models::hex(record);
        int result = inner->register_access(record);
        log.add(line + " -> " + std::to_string(result) + " " + models::hex(record));
        return result;
    }
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override
    {
        auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
        std::string line = "property " + hex_of(r.PtrName, r.NameLen) + " " + std::to_string(r.BufferLen);
        int result = inner->get_property(record);
        // The port puts the length into the record itself, so the record is decoded a second time;
        // `r` still holds what was there before the call.
        auto after = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
        log.add(line + " -> " + std::to_string(result) + " " + hex_of(r.PtrBuffer, r.BufferLen) + " length " +
                std::to_string(after.PropertyLen));
        return result;
    }
    std::unique_ptr<host::AdapterPort> inner;
    Log& log;
};

std::unique_ptr<host::AdapterPort> logged(std::unique_ptr<host::AdapterPort> port, Log& log)
{
    // Wrapping a null port would make a node that does not open look open, so null is handed on.
    if (!port)
        return nullptr;
    return std::make_unique<Logged>(std::move(port), log);
}

using Answers = std::map<std::string, std::shared_ptr<host::adapter_answers>>;

// The image host with every control node recorded, one set of answers a
// node, and the answers logged as the program saw them.
struct RecordingImage : host::ImageHost {
    RecordingImage(const fs::path& root, Answers& a, Log& l) : ImageHost(root.string()), answers(a), log(l) {}
    std::unique_ptr<host::AdapterPort> open_adapter(const std::string& path) override
    {
        // The entry is made at the first opening of a path, even if that opening fails. Later
        // openings of the same path add to the same answers.
        auto& kept = answers[path];
        if (!kept)
            kept = std::make_shared<host::adapter_answers>();
        // The log is the outermost layer, so it sees the answers given from the record as well as
        // those that came from the port.
        return logged(host::record_adapter(ImageHost::open_adapter(path), kept), log);
    }
    // References, because the host is destroyed at the end of run_on while the answers and the log
    // are still read after it.
    Answers& answers;
    Log& log;
};

// The image host with its answers logged.
struct LoggingImage : host::ImageHost {
    LoggingImage(const fs::path& root, Log& l) : ImageHost(root.string()), log(l) {}
    std::unique_ptr<host::AdapterPort> open_adapter(const std::string& path) override
    {
        return logged(ImageHost::open_adapter(path), log);
    }
    Log& log;
};

// One run of the program on `h`: its standard output, standard error and
// status.
std::string run_on(std::unique_ptr<host::Host> h, const std::vector<std::string>& options)
{
    diverted_output d;
    std::vector<std::string> words = {"vesk"};
    words.insert(words.end(), options.begin(), options.end());
    int status = run_once(words, h.get(), &d, nullptr);
    // One string holds all three results, so a single comparison of two runs covers output, errors
    // and status.
    return d.out + "\n[standard error]\n" + d.err + "[status " + std::to_string(status) + "]\n";
}

// Gives each test a temporary directory of its own; TearDown removes it with everything dir made
// below it.
class RecordedImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique ending over the six X in place, so `base` can take the name
        // only after the call.
        std::string name = (fs::temp_directory_path() / "adapter_recording_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base = name;
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path dir(const std::string& name)
    {
        fs::path p = base / name;
        fs::create_directory(p);
        return p;
    }

    // Runs each option set on the image at `root` with its control nodes
    // recorded, writes the models into a copy of the image and runs the
    // same there: the outputs and every exchange must be the same. The
    // lines the models leave unsaid.
    std::vector<std::string> round_trip(const fs::path& root, const std::vector<std::vector<std::string>>& runs)
    {
        Answers answers;
        Log live, replayed;
        std::vector<std::string> outputs;
        for (const auto& options : runs) {
            // Failures are counted by pass, so each set of answers known so far starts a new one
            // before the run. At the first run the map is still empty: the sets appear as the
            // nodes are opened.
            for (auto& entry : answers)
                entry.second->begin_pass();
            outputs.push_back(run_on(std::make_unique<RecordingImage>(root, answers, live), options));
            live.next_run();
        }
        std::vector<std::string> unsaid;
        // Starts from the original image, so the copy differs from it only in the nodes that were
        // recorded.
        auto tree = host::read_image(root.string());
        EXPECT_TRUE(tree.has_value());
        // With no recorded node the comparisons below would pass without having tested a model.
        EXPECT_FALSE(answers.empty());
        // Node paths start with a slash and the keys of the tree do not: the text for
        // "/devices/x:devctl" goes under "devices/x:devctl".
        for (const auto& [node, kept] : answers)
            (*tree)[node.substr(1)].content = kept->model_text(node, unsaid);
        fs::path copy = dir("copy-of-" + root.filename().string());
        EXPECT_EQ(host::write_image(copy.string(), *tree), std::nullopt);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // No recorder here: what the adapters answer now comes from the written models alone.
            // The first option labels a failure, so an option set needs at least one word.
            EXPECT_EQ(run_on(std::make_unique<LoggingImage>(copy, replayed), runs[i]), outputs[i])
                << runs[i].front();
            replayed.next_run();
        }
        EXPECT_EQ(replayed.runs.size(), live.runs.size());
        // A difference in the number of runs was reported just above; the smaller number keeps the
        // index inside both logs.
        for (std::size_t i = 0; i < std::min(live.runs.size(), replayed.runs.size()); ++i) {
            const auto &want = live.runs[i], &got = replayed.runs[i];
            EXPECT_EQ(got.size(), want.size()) << "run " << i;
            // Only the first exchange that differs is shown, since later ones may differ because
            // of it. If one log is merely shorter, mismatch stops at its end and the size check
            // alone reports it.
            auto first = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
            if (first.first != want.end() && first.second != got.end()) {
                EXPECT_EQ(*first.second, *first.first) << "run " << i << " request " << (first.first - want.begin());
            }
        }
        return unsaid;
    }

    fs::path base;
};

// The instance table, the control node and the disk nodes of port_image are all built from this
// one path, which is what ties the disks to the adapter.
constexpr const char* PORT_PATH = "/pci@0,0/pci10de,5d@e/pci1000,3150@0";
const std::string MODINFO = " 98 fffffffff7a2c000  1d3c0 185   1  mpt (MPT HBA Driver v1.72)\n";

// A host image with one adapter port of `driver` holding `model`, and disk
// links for the targets `disks` behind it.
host::image_tree port_image(const std::string& driver, const std::string& model, std::vector<int> disks)
{
    host::image_tree t;
    t["etc/path_to_inst"].content = std::string("\"") + PORT_PATH + "\" 0 \"" + driver + "\"\n";
    t[std::string("devices") + PORT_PATH + ":devctl"].content = model;
    t["usr/sbin/modinfo"] = {host::image_entry::kind::file, MODINFO, true};
    for (int target : disks) {
        std::string node = std::string("devices") + PORT_PATH + "/sd@" + std::to_string(target) + ",0:c,raw";
        t[node].content = "";
        // The link is relative to dev/rdsk, so "../../" leads back to the image root. Target 2
        // gives dev/rdsk/c1t2d0s2, pointing to the node ending in /sd@2,0:c,raw.
        t["dev/rdsk/c1t" + std::to_string(target) + "d0s2"] = {host::image_entry::kind::link, "../../" + node, false};
    }
    return t;
}

// The common start of the SAS models, to which the cases append their lines. The "no doorbell"
// case cuts off the first line of this text and so depends on what facts writes first.
std::string sas(models::Facts f = {}) { return models::facts(f) + models::ioc_page0(0x0058, 8); }

models::Facts fc_facts()
{
    models::Facts f;
    f.product = 0x1000;
    f.scsiId = 7;
    return f;
}

models::Facts scsi_facts()
{
    models::Facts f;
    f.product = 0x0000;
    f.maxDevices = 16;
    f.portMaxDevices = 16;
    return f;
}

// A config line for page 0 of type 0x10, 32 bytes long. Callers choose only the attribute: 0, or 2
// in the case where the non-volatile read is refused and the current page is read instead.
std::string unit_page(int attribute)
{
    auto unit = models::page(0x10, 0, 32, attribute);
    unit[12] = 4;
    return models::config(0, unit);
}

// A header as a header line holds it, for a page of `type` and `size` bytes.
std::string header_of(int type, std::size_t size, int version)
{
    // The page is made at full size first, so that its header is the one for `size` bytes, and is
    // cut down to the header afterwards.
    auto p = models::page(type, 0, size);
    p[0] = mpi::u8(version);
    // Types above 15 have the extended header of 8 bytes, the others one of 4. Type 0x12 thus
    // gives 16 hex digits and type 1 gives 8.
    p.resize(type > 15 ? 8 : 4);
    return models::hex(p);
}

// `model` is the text of the control node and `disks` the targets that get a device node and a
// link. The two need not agree: one case has targets 5 and 6 in its model and links only for 1, 2
// and 4.
struct PortCase {
    const char* name;
    std::string driver;
    std::string model;
    std::vector<int> disks;
};

// Each case has to stay within what the model language can say, because the test expects no unsaid
// line. A failure line with a count stands beside the good answer for the same target: with `count
// 1`, target 1 is busy once and then gives its INQUIRY data.
std::vector<PortCase> port_cases()
{
    // Targets 1, 2 and 4 answer INQUIRY and have a SAS device page; only 1 and 4 have a SMART page
    // as well.
    std::string disks = models::inquiry(0, 1, 0) + models::inquiry(0, 2, 0) + models::inquiry(0, 4, 0) +
                        models::sas_device(0, 1, true) + models::sas_device(0, 2, false) +
                        models::sas_device(0, 4, true) + models::sata_smart(0, 1, 31) + models::sata_smart(0, 4, 35);
    return {
        {"sas disks and SMART pages", "mpt", sas() + disks + unit_page(0), {1, 2, 4}},
        {"a busy target, a unit attention and a SMART failure", "mpt",
         sas() + disks + "target 0 1 0 iocstatus 0002 count 1\n" +
             "target 0 2 0 iocstatus 0000 scsi 02 sense 06 29 00 count 1\n" + "sata 0 4 iocstatus 0004\n",
         {1, 2, 4}},
        {"a target busy on every request and one in error with sense", "mpt",
         sas() + disks + "target 0 1 0 iocstatus 0002 count 2\n" + models::inquiry(0, 5, 0) +
             "target 0 5 0 iocstatus 0000 scsi 02 sense 03 11 00 code 71\n" +
             "target 0 6 0 iocstatus 0045 transfer 5\n" + models::inquiry(0, 6, 0),
         {1, 2, 4}},
        {"non-volatile page read invalid, current read instead", "mpt",
         sas() + unit_page(2) + "config 10 0 0 iocstatus 0023 action 6\n" + models::inquiry(0, 1, 0), {1}},
        {"header replies other than the page's", "mpt",
         sas() + models::inquiry(0, 1, 0) + models::sas_device(0, 1, true) + models::sata_smart(0, 1, 30) +
             "config 1 0 0 header " + header_of(1, 28, 1) + "\n" + "config 12 0 10000001 readheader " +
             header_of(0x12, 40, 0) + "\n",
         {1}},
        {"a page whose header is answered and whose read fails", "mpt",
         sas() + "config 10 0 0 header " + header_of(0x10, 32, 0) + "\n" + models::inquiry(0, 1, 0), {1}},
        {"port facts failing", "mpt", sas() + "fail 05\n", {}},
        {"every SCSI IO failing", "mpt", sas() + "fail 00\n", {}},
        {"not operational", "mpt", sas() + "register 0 10000000\n" + models::inquiry(0, 1, 0), {1}},
        {"no doorbell", "mpt", sas().substr(sas().find('\n') + 1) + models::inquiry(0, 1, 0), {1}},
        {"fibre channel targets by world wide name and by port identifier", "itmptfc",
         models::facts(fc_facts()) + models::ioc_page0(0x0646, 1) + models::fc_device(0, 0x50060e80, 0x1234, 1) +
             models::fc_device(1, 0x50060e80, 0x5678, 2) + "property target-0-wwn-nv 3412000080 0e0650\n" +
             "property target-1-did-cf 02000000\n" + models::inquiry(0, 0, 0) + models::inquiry(0, 1, 0),
         {}},
        {"parallel SCSI LUNs", "mpt",
         models::facts(scsi_facts()) + models::ioc_page0(0x0030, 8) + models::inquiry(0, 0, 0, 0, 2) +
             models::inquiry(0, 0, 3, 0x01) + models::inquiry(0, 0, 5, 0x7F) + models::inquiry(0, 9, 0, 0x01, 3),
         {0}},
    };
}

TEST_F(RecordedImages, WrittenModelsAnswerTheProgramsScanAsThePortsDid)
{
    // -O comes twice on purpose: the last run repeats the first when the answers already hold
    // three passes, and it must still replay exchange for exchange.
    const std::vector<std::vector<std::string>> runs = {{"-O"}, {"-o"}, {"-K"}, {"-O"}};
    int n = 0;
    for (const auto& c : port_cases()) {
        SCOPED_TRACE(c.name);
        // The case names are prose, so the directories are numbered. round_trip puts its copy
        // beside them, as copy-of-case0 and so on, which needs every name to be different.
        fs::path root = dir("case" + std::to_string(n++));
        ASSERT_EQ(host::write_image(root.string(), port_image(c.driver, c.model, c.disks)), std::nullopt);
        // An empty list means the models could express everything the ports answered.
        EXPECT_EQ(round_trip(root, runs), std::vector<std::string>{});
    }
}

TEST_F(RecordedImages, WrittenModelsOfTheExampleServerAnswerAsItsOwn)
{
    // Found relative to the fixtures. The copy that receives the written models goes into the
    // temporary directory, not here.
    fs::path root = fs::path(VESK_FIXTURES) / ".." / ".." / ".." / "examples" / "wren";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_EQ(round_trip(root, {{"-O"}, {"-o"}, {"-K"}, {"-r"}}), std::vector<std::string>{});
}

// A port to requests made one by one: the adapter emulation of `model`
// behind a recorder, and the count of requests that reach the emulation.
struct Recorded {
    // The run begins before the first request and another begins in the destructor, so each test
    // makes its requests in a run of its own.
    explicit Recorded(const std::string& model) : answers(std::make_shared<host::adapter_answers>())
    {
        begin_run();
        host::ModelFault fault;
        auto m = host::parse_adapter_model(model, fault);
        // EXPECT, since the ASSERT macros of gtest return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(m.has_value()) << fault.fault;
        inner = std::make_shared<const host::AdapterModel>(std::move(*m));
        reopen();
    }
    ~Recorded() { begin_run(); }
    // Sits between the recorder and the emulation, so `reached` rises only for requests the
    // recorder passes on and stands still for those it answers itself.
    struct Counted : host::AdapterPort {
        host::EmulatedAdapter emulated;
        int& reached;
        Counted(std::shared_ptr<const host::AdapterModel> m, int& r) : emulated([m] { return m; }), reached(r) {}
        // The comma operator counts first and then yields the result of the emulation; the other
        // two requests do the same.
        int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& r) override { return ++reached, emulated.pass_through(r); }
        int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& r) override
        {
            return ++reached, emulated.register_access(r);
        }
        int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& r) override
        {
            return ++reached, emulated.get_property(r);
        }
    };
    // Puts a new port on the same answers, emulated model and counter. The assignment replaces
    // whatever port was held before.
    void reopen() { port.fileHandle = host::record_adapter(std::make_unique<Counted>(inner, reached), answers); }

    std::shared_ptr<host::adapter_answers> answers;
    std::shared_ptr<const host::AdapterModel> inner;
    int reached = 0;
    // Declared last and therefore destroyed first: the Counted port inside it refers to `reached`,
    // which must still exist then.
    MPT_PORT port;
};

// Gives 1 when the target answered and 0 when it did not. The buffer has 36 bytes on every call,
// so that a repeated call is the same request to the recorder. gtest allows one capture of stdout
// at a time, so a caller must not hold one.
int inquiry(MPT_PORT& port, int target)
{
    unsigned char buf[36] = {};
    testing::internal::CaptureStdout();
    int r = doInquiry(port, 0, target, 0, buf, int(sizeof buf));
    testing::internal::GetCapturedStdout();
    return r;
}

TEST(Recording, ANodeThatDoesNotOpenRecordsNothing)
{
    auto answers = std::make_shared<host::adapter_answers>();
    // A null port stays null through the recorder, and its answers then yield neither model text
    // nor unsaid lines.
    EXPECT_EQ(host::record_adapter(nullptr, answers), nullptr);
    EXPECT_FALSE(answers->opened());
    std::vector<std::string> unsaid;
    EXPECT_EQ(answers->model_text("/devices/x:devctl", unsaid), "");
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    Recorded r(sas());
    // A port counts as opened as soon as the recorder wraps it, before any request.
    EXPECT_TRUE(r.answers->opened());
}

// `reached` tells the two sources apart. It is 1 after the first success and stays there for the
// repeat, 3 after two tries at the absent target 3, 7 after three busy answers and one good one
// from target 2, 8 after the shorter buffer and 9 after two doorbell reads.
TEST(Recording, SuccessesAnsweredFromTheRecordFailuresAskedAgain)
{
    // The count of 3 is odd so that it spans two calls: each inquiry tries a busy target twice, so
    // the first call uses up two busy answers and the second call meets the third before it
    // succeeds.
    Recorded r(sas() + models::inquiry(0, 1, 0) + "target 0 2 0 iocstatus 0002 count 3\n" + models::inquiry(0, 2, 0));
    EXPECT_EQ(inquiry(r.port, 1), 1);
    EXPECT_EQ(r.reached, 1);
    EXPECT_EQ(inquiry(r.port, 1), 1);
    EXPECT_EQ(r.reached, 1);  // the same request, answered from the record
    EXPECT_EQ(inquiry(r.port, 3), 0);
    EXPECT_EQ(inquiry(r.port, 3), 0);
    EXPECT_EQ(r.reached, 3);  // device not there: asked every time
    EXPECT_EQ(inquiry(r.port, 2), 0);  // busy, busy (the retry)
    EXPECT_EQ(inquiry(r.port, 2), 1);  // busy, then the answer
    EXPECT_EQ(r.reached, 7);
    unsigned char shorter[8] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(doInquiry(r.port, 0, 1, 0, shorter, int(sizeof shorter)), 1);  // other sizes: asked
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.reached, 8);
    EXPECT_EQ(shorter[2], 5);
    for (int i = 0; i < 2; ++i) {
        // Set to zero on each turn, so the second value can only have come from the record, as
        // `reached` confirms below.
        u32 doorbell = 0;
        EXPECT_EQ(doReadRegister(r.port, 0, &doorbell), 1);
        EXPECT_EQ(doorbell, 0x20000000u);
    }
    EXPECT_EQ(r.reached, 9);
}

// A port that writes a few bytes of its reply and data buffers and leaves
// the rest as the caller handed them.
struct Sparse : host::AdapterPort {
    int reached = 0;
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override
    {
        ++reached;
        auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
        // Bytes 3, 6, 14 and 15 of the reply and byte 1 of the data are the only ones touched; the
        // test relies on the others keeping the caller's fill.
        auto* reply = mpi::pointer_from<unsigned char>(r.PtrReply);
        reply[3] = mpi::MPI_FUNCTION_IOC_FACTS;
        reply[6] = 9;
        reply[14] = reply[15] = 0;  // IOCStatus: success
        mpi::pointer_from<unsigned char>(r.PtrData)[1] = 0x42;
        return 0;
    }
    // errno is set before -1 is returned, the way a failing ioctl reports.
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>&) override { return errno = ENOTTY, -1; }
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>&) override { return errno = ENOTTY, -1; }
};

TEST(Recording, AnswersFromTheRecordChangeOnlyWhatThePortWrote)
{
    auto answers = std::make_shared<host::adapter_answers>();
    auto sparse = std::make_unique<Sparse>();
    // Taken before the move. The pointer stays good as long as `port`, which owns the object from
    // then on.
    Sparse* inner = sparse.get();
    auto port = host::record_adapter(std::move(sparse), answers);
    auto ask = [&](unsigned char fill) {
        mpi::FactsRequest_t req;
        req.Function = mpi::MPI_FUNCTION_IOC_FACTS;
        auto request = mpi::encode(req);
        // Both buffers start with the same fill, so any byte the port or the record does not write
        // shows up in the result.
        std::vector<unsigned char> reply(24, fill), data(4, fill);
        mpi::SYM_PASS_THRU p;
        p.PtrRequest = mpi::address_of(request.data());
        p.RequestSize = 12;
        p.PtrReply = mpi::address_of(reply.data());
        p.ReplySize = 24;
        p.PtrData = mpi::address_of(data.data());
        p.DataSize = 4;
        p.DataDirection = mpi::SYM_DATA_IN;
        auto record = mpi::encode(p);
        EXPECT_EQ(port->pass_through(record), 0);
        return models::hex(reply) + " " + models::hex(data);
    };
    // In the 24 reply bytes, 03 stands at offset 3, 09 at 6 and zeros at 14 and 15; in the 4 data
    // bytes, 42 stands at offset 1. Everything else is the fill.
    std::string aa = "aaaaaa03aaaa09aaaaaaaaaaaaaa0000aaaaaaaaaaaaaaaa aa42aaaa";
    EXPECT_EQ(ask(0xAA), aa);
    EXPECT_EQ(ask(0xAA), aa);
    EXPECT_EQ(inner->reached, 1);
    // The untouched bytes must now read 55. An aa among them would mean that bytes of an earlier
    // caller's buffer had been handed out as part of the answer.
    EXPECT_EQ(ask(0x55), "555555035555095555555555555500005555555555555555 55425555");
    EXPECT_EQ(inner->reached, 2);  // other buffers handed in: asked
}

// Requests to a port whose answers the model language cannot all say: each
// such request is one line of `unsaid`, and the model keeps the rest.
struct Quirk {
    const char* name;
    // Changes what the emulation answered; `n` counts the port's requests.
    std::function<int(int result, const std::array<unsigned char, 64>& request, unsigned char* reply, int n)> change;
    std::function<void(MPT_PORT&)> ask;
    const char* unsaid;  // the line, without the node
    const char* kept;    // a line the model still holds, or ""
};

// The emulation answers first; the quirk then edits the reply and decides the result, so the
// recorder takes the edited answer for the port's own. The quirk is held by reference and must
// outlive the port.
struct Quirky : host::AdapterPort {
    host::EmulatedAdapter emulated;
    const Quirk& quirk;
    int n = 0;
    Quirky(host::AdapterModel m, const Quirk& q) : emulated(std::move(m)), quirk(q) {}
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override
    {
        auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
        // Padded with zeros to a fixed 64 bytes, so a quirk may look at byte 24 even when the
        // request has only 4. Longer requests are cut off.
        std::array<unsigned char, 64> request{};
        std::memcpy(request.data(), mpi::pointer_from<const unsigned char>(r.PtrRequest),
                    std::min<std::size_t>(r.RequestSize, 64));
        int result = emulated.pass_through(record);
        // The quirk gets the number from before the increment, so the first request is number 0.
        // Properties and pass-through requests share the count.
        return quirk.change(result, request, mpi::pointer_from<unsigned char>(r.PtrReply), n++);
    }
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& r) override { return emulated.register_access(r); }
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& r) override
    {
        int result = emulated.get_property(r);
        auto p = mpi::decode<mpi::SYM_GET_PROPERTY>(r);
        // A property has no request frame, so the quirk sees 64 zeros, whose byte 3 reads like
        // function 00. Its reply pointer is the value buffer here.
        return quirk.change(result, {}, mpi::pointer_from<unsigned char>(p.PtrBuffer), n++);
    }
};

// SMART READ DATA through the SATA pass-through, as the adapter scan asks it.
void read_smart(MPT_PORT& port, int target)
{
    SataPassthroughRequest_t req;
    req.TargetID = u8(target);
    req.Function = MPI_FUNCTION_SATA_PASSTHROUGH;
    req.PassthroughFlags = 0x0011;
    req.DataLength = 512;
    // A host to device register FIS: command B0 with feature D0 and the signature 4F C2 is the
    // SMART READ DATA of ATA.
    req.CommandFIS = {0x27, 0x80, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
    auto bytes = mpi::encode(req);
    mpi::frame<SataPassthroughReply_t> rep{};
    std::array<unsigned char, 512> page{};
    testing::internal::CaptureStdout();
    doMptCommandCheck(port, bytes.data(), int(SataPassthroughRequest_t::sent), rep.data(), int(rep.size()),
                      page.data(), 512, nullptr, 0, 10);
    testing::internal::GetCapturedStdout();
}

// Sends a 6 byte command holding nothing but its operation code, with no data and no sense buffer.
int scsi(MPT_PORT& port, int target, unsigned char op)
{
    SCSIIORequest_t req;
    req.Function = MPI_FUNCTION_SCSI_IO_REQUEST;
    req.TargetID = u8(target);
    req.CDBLength = 6;
    req.CDB[0] = op;
    auto bytes = mpi::encode(req);
    mpi::frame<SCSI_REPLY> rep{};
    testing::internal::CaptureStdout();
    int r = doScsiIo(port, bytes.data(), int(SCSIIORequest_t::sent), rep.data(), int(rep.size()), nullptr, 0, nullptr,
                     0, 20);
    testing::internal::GetCapturedStdout();
    return r;
}

std::vector<Quirk> quirks()
{
    return {
        {"a status FIS in the SATA reply",
         [](int result, const std::array<unsigned char, 64>& req, unsigned char* reply, int) {
             if (req[3] == MPI_FUNCTION_SATA_PASSTHROUGH)
                 reply[20] = 0x34;
             return result;
         },
         [](MPT_PORT& p) { read_smart(p, 1); },
         "SATA pass-through to 0 1, SMART READ DATA: reply byte 20 is 34, the model answers 00", "sata 0 1 smart "},
        {"a device that fails at the driver while others answer",
         [](int result, const std::array<unsigned char, 64>& req, unsigned char*, int) {
             // Byte 0 is the target, so only target 2 fails; the comma sets errno before -1
             // becomes the result.
             return req[3] == MPI_FUNCTION_SCSI_IO_REQUEST && req[0] == 2 ? (errno = EIO, -1) : result;
         },
         [](MPT_PORT& p) {
             // Both are needed: target 1 completes the same function that fails for target 2, and
             // a model line failing the whole function would be wrong for one of them.
             inquiry(p, 1);
             inquiry(p, 2);
         },
         "SCSI IO to 0 2 0, INQUIRY: failed by the driver, which completed other requests of function 00; the model "
         "fails a function as a whole",
         "target 0 1 0 inquiry "},
        {"a context the driver leaves in every reply",
         [](int result, const std::array<unsigned char, 64>&, unsigned char* reply, int) {
             reply[8] = 0x5a;
             return result;
         },
         [](MPT_PORT& p) {
             // Target 1 comes twice, but the repeat is answered from the record. That leaves three
             // requests with the odd byte, which the expected line counts as one and "2 more
             // requests alike".
             for (int target : {1, 2, 1, 3})
                 inquiry(p, target);
         },
         "SCSI IO to 0 1 0, INQUIRY: reply byte 8, which no field names, is 5a, the model answers 00 (and 2 more "
         "requests alike)",
         "target 0 2 0 inquiry "},
        {"another operation code that succeeds",
         [](int result, const std::array<unsigned char, 64>& req, unsigned char* reply, int) {
             // The model answers no operation but INQUIRY, so the failure it gives for operation
             // 00 is rewritten here into a success.
             if (req[3] == MPI_FUNCTION_SCSI_IO_REQUEST && req[24] == 0x00) {
                 std::memset(reply + 12, 0, 2);  // good status, no sense
                 std::memset(reply + 24, 0, 4);
             }
             return result;
         },
         [](MPT_PORT& p) { scsi(p, 1, 0x00); },
         "SCSI IO to 0 1 0, operation 00: completed; the model answers the standard INQUIRY only", ""},
        {"a page read that fails the first time only",
         [](int result, const std::array<unsigned char, 64>& req, unsigned char* reply, int n) {
             // Request 0 asks for the page header and request 1 reads the page, and only that read
             // is made to fail. The second getConfigPage reads the page again and succeeds, which
             // gives the record both outcomes for one request.
             if (req[3] == MPI_FUNCTION_CONFIG && req[0] == 1 && n == 1)
                 reply[14] = 0x04;
             return result;
         },
         [](MPT_PORT& p) {
             mpi::frame<IOCPage0_t> page{};
             getConfigPage(p, MPI_CONFIG_PAGETYPE_IOC, 0, 0, page.data(), int(page.size()));
             getConfigPage(p, MPI_CONFIG_PAGETYPE_IOC, 0, 0, page.data(), int(page.size()));
         },
         "config 1 0 0 action 1: failed at one time and completed at another; the model keeps the completion",
         "config 0 "},
        {"a property whose name holds a blank",
         [](int, const std::array<unsigned char, 64>&, unsigned char*, int) { return 0; },
         [](MPT_PORT& p) {
             unsigned char value[8];
             getProperty(p, "two words", value, 8);
         },
         "property two\\x20words: a name the model cannot write", ""},
        {"a property changing its value",
         [](int result, const std::array<unsigned char, 64>&, unsigned char* value, int n) {
             // The first byte of the value is the request number, so no two answers are alike: 00
             // 020304 for request 0, then 01 in front for request 1.
             value[0] = mpi::u8(n);
             return result;
         },
         [](MPT_PORT& p) {
             unsigned char value[8] = {};
             getProperty(p, "target-0-did-nv", value, 4);
             // The larger buffer makes this a different request, so it goes to the port instead of
             // being answered from the record. The model keeps the first answer, the one starting
             // with 00.
             getProperty(p, "target-0-did-nv", value, 8);
         },
         "property target-0-did-nv: answered otherwise at another time; the model keeps one answer",
         "property target-0-did-nv 00"},
        {"a function the model does not answer",
         [](int result, const std::array<unsigned char, 64>& req, unsigned char*, int) {
             // Turns the emulation's refusal of function 2A into a completion, which the model has
             // no line for.
             return req[3] == 0x2A ? 0 : result;
         },
         [](MPT_PORT& p) {
             MPIRequestHeader_t h;
             h.Function = 0x2A;
             auto req = mpi::encode(h);
             mpi::frame<MPIDefaultReply_t> rep{};
             doMptCommand(p, req.data(), 4, rep.data(), int(rep.size()), nullptr, 0, nullptr, 0, 10);
         },
         "function 2a: completed; the model does not answer this function", ""},
    };
}

TEST(Recording, WhatTheModelCannotSayIsOneLineEach)
{
    // One model serves all quirks; each of them disturbs only the requests it makes itself.
    std::string model = sas() + models::inquiry(0, 1, 0) + models::inquiry(0, 2, 0) + models::sas_device(0, 1, true) +
                        models::sata_smart(0, 1, 30) + "property target-0-did-nv 01020304\n";
    for (const auto& q : quirks()) {
        SCOPED_TRACE(q.name);
        begin_run();
        auto answers = std::make_shared<host::adapter_answers>();
        host::ModelFault fault;
        MPT_PORT port;
        port.fileHandle = host::record_adapter(std::make_unique<Quirky>(*host::parse_adapter_model(model, fault), q),
                                               answers);
        q.ask(port);
        std::vector<std::string> unsaid;
        std::string text = answers->model_text("/devices/pci@0,0:devctl", unsaid);
        // Exactly one line is expected: several alike requests must be merged, and nothing else
        // may be reported beside it.
        EXPECT_EQ(unsaid, std::vector<std::string>{std::string("/devices/pci@0,0:devctl: ") + q.unsaid}) << text;
        if (*q.kept) {
            // The newline in front of both strings makes the line match only at the start of a
            // line, the first line of the text included.
            EXPECT_NE(("\n" + text).find(std::string("\n") + q.kept), std::string::npos) << text;
        }
        host::ModelFault written;
        // Whatever had to be left out, the text that remains must still be a valid model.
        EXPECT_TRUE(host::parse_adapter_model(text, written).has_value()) << written.fault;
    }
    begin_run();
}

// A busy target is recorded with the number of failures within one run, not their sum over all
// runs. Two runs with one busy answer each must give `count 1`, not 2.
TEST(Recording, FailureCountsByRun)
{
    // Busy twice in the first run, then answered; once in the next run.
    struct Flaky : host::AdapterPort {
        host::EmulatedAdapter emulated;
        // Needs an entry for each value `run` takes; it is indexed without a check.
        std::vector<int> busy;  // busy requests left, by run
        int run = 0;
        explicit Flaky(host::AdapterModel m) : emulated(std::move(m)) {}
        int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override
        {
            int result = emulated.pass_through(record);
            auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
            // The function is tested first, so only SCSI IO uses up the busy answers. Past zero
            // the number just goes on below it, and the requests are answered as usual.
            if (mpi::pointer_from<const unsigned char>(r.PtrRequest)[3] == 0 && busy[std::size_t(run)]-- > 0) {
                // The emulation has already written a good answer, so it is turned into a busy
                // one: status 0002, no bytes transferred and no INQUIRY data left behind.
                auto* reply = mpi::pointer_from<unsigned char>(r.PtrReply);
                reply[14] = 0x02;
                std::memset(reply + 20, 0, 4);  // nothing transferred
                std::memset(mpi::pointer_from<unsigned char>(r.PtrData), 0, r.DataSize);
            }
            return result;
        }
        int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& r) override { return emulated.register_access(r); }
        int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& r) override { return emulated.get_property(r); }
    };
    // With 2, the first inquiry and its retry are both busy and the second inquiry succeeds; with
    // 1, the retry already succeeds. For {2, 1} the runs disagree: the model says 2, and the
    // disagreement is one unsaid line.
    const struct {
        std::vector<int> busy;
        const char* line;
        std::size_t unsaid;
    } cases[] = {
        {{1, 1}, "target 0 1 0 iocstatus 0002 count 1\n", 0},
        {{2, 2}, "target 0 1 0 iocstatus 0002 count 2\n", 0},
        {{2, 1}, "target 0 1 0 iocstatus 0002 count 2\n", 1},
    };
    for (const auto& c : cases) {
        auto answers = std::make_shared<host::adapter_answers>();
        host::ModelFault fault;
        for (int run = 0; run < 2; ++run) {
            begin_run();
            // Starts the count of failures anew before the port of this run is opened on the
            // answers of the run before.
            answers->begin_pass();
            auto flaky = std::make_unique<Flaky>(*host::parse_adapter_model(sas() + models::inquiry(0, 1, 0), fault));
            flaky->busy = c.busy;
            flaky->run = run;
            MPT_PORT port;
            port.fileHandle = host::record_adapter(std::move(flaky), answers);
            inquiry(port, 1);
            // The second call is what makes a target that was busy twice answer in the end, so the
            // record holds the INQUIRY data beside the failures.
            inquiry(port, 1);
        }
        std::vector<std::string> unsaid;
        std::string text = answers->model_text("/devices/x:devctl", unsaid);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(unsaid.size(), c.unsaid) << (unsaid.empty() ? "" : unsaid.front());
    }
    begin_run();
}

// Four threads each open a port of their own on one shared set of answers and send 50 requests,
// 200 in all. The results of single requests are not checked, only that the model afterwards is
// whole and nothing is unsaid.
TEST(Recording, OpeningsOnSeveralThreads)
{
    auto answers = std::make_shared<host::adapter_answers>();
    host::ModelFault fault;
    auto model = std::make_shared<const host::AdapterModel>(
        *host::parse_adapter_model(sas() + models::inquiry(0, 1, 0) + models::inquiry(0, 2, 0), fault));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto port = host::record_adapter(std::make_unique<host::EmulatedAdapter>([model] { return model; }),
                                             answers);
            for (int i = 0; i < 50; ++i) {
                SCSIIORequest_t req;
                req.Function = MPI_FUNCTION_SCSI_IO_REQUEST;
                // The targets go round 1, 2, 3 and each thread starts one further on, so the
                // threads ask for different targets at the same moment and still overlap on all
                // three.
                req.TargetID = u8(1 + (i + t) % 3);
                req.CDB[0] = 0x12;
                req.CDB[4] = 36;
                req.DataLength = 36;
                auto bytes = mpi::encode(req);
                mpi::frame<SCSI_REPLY> rep{};
                std::array<unsigned char, 36> data{};
                mpi::SYM_PASS_THRU p;
                p.PtrRequest = mpi::address_of(bytes.data());
                p.RequestSize = 48;
                p.PtrReply = mpi::address_of(rep.data());
                p.ReplySize = 68;
                p.PtrData = mpi::address_of(data.data());
                p.DataSize = 36;
                p.DataDirection = mpi::SYM_DATA_IN;
                auto record = mpi::encode(p);
                port->pass_through(record);
                // New passes begin while other threads are in the middle of requests: five from
                // each thread, twenty in all.
                if (i % 10 == 0)
                    answers->begin_pass();
            }
        });
    // The threads use `answers` and `model` by reference, so they have to end before the function
    // does. The model text is also read only after them.
    for (auto& t : threads)
        t.join();
    std::vector<std::string> unsaid;
    std::string text = answers->model_text("/devices/x:devctl", unsaid);
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    EXPECT_NE(text.find("target 0 1 0 inquiry "), std::string::npos);
    EXPECT_NE(text.find("target 0 2 0 inquiry "), std::string::npos);
    EXPECT_EQ(text.find("target 0 3 0"), std::string::npos);  // not there, as the image host says by itself
}

}  // namespace
