// The system log warning scan.
#include <cstdio>
#include <sstream>
#include <string>

#include "controllers.h"
#include "fuzz_common.h"
#include "parser.h"

namespace {

void set_up(FakeHost& h)
{
    // The disks are appended to a list that outlives the input, so a second filling would list
    // each of them twice.
    static bool once = [&h] {
        const char* disks[][2] = {
            {"c1t0d0p0", "../../devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw"},
            {"c1t2d0p0", "../../devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@2,0:q,raw"},
            {"c4t0d0p0", "../../devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1/disk@0,0:q,raw"},
            {"c5t3d0s2", "../../devices/pci@1,0/pci1022,7458@1/pci11ab,11ab@1/disk@3,0:c,raw"},
        };
        for (const auto& d : disks) {
            h.dirs["/dev/rdsk"].push_back(d[0]);
            h.targets[std::string("/dev/rdsk/") + d[0]] = d[1];
        }
        return true;
    }();
    (void)once;
}

// The totals the scan printed last: lines holding "WARNING" and the
// storage-related findings; none when it printed no totals. What the log
// says comes before them, so the last such line is the scan's own.
bool printed_totals(const std::string& out, bool verbose, int& lines, int& storage)
{
    // A space in the form matches any run of white space, even none. The result is 2 once both
    // numbers are read; text after the second number does not change it.
    const char* form = verbose ? " : WARNING Total = %d [Storage Device = %d ] " :
                                 "Total WARNING occurrence = %d [Storage Device related = %d ] ";
    std::size_t at = out.rfind(verbose ? " : WARNING Total = " : "Total WARNING occurrence = ");
    if (at == std::string::npos)
        return false;
    return std::sscanf(out.c_str() + at, form, &lines, &storage) == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    set_up(h);
    fuzz_input in(data, size);
    begin_run();
    std::uint8_t flags = in.byte();
    Dflag = flags & 1;
    verbose = (flags >> 1) & 1;
    for (auto& row : hba_list)
        row = hba_t{};
    // Three of the four disks sit under these two controllers: c1t0d0p0 and c1t2d0p0 under the
    // first, c4t0d0p0 under the second. The path of c5t3d0s2 starts with pci@1,0 and matches
    // neither row.
    hba_list[0] = {"/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1", "c1"};
    hba_list[1] = {"/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1", "c4"};
    std::istringstream log(in.rest());
    diverted_output printed;
    the_run.sink.send_to(&printed);
    as_run([&] { parse_log(log, "/var/adm/messages"); });
    // The sink holds a pointer to a local object, so it must be reset before this function
    // returns. The guard above catches a run stop, so this line is reached then too.
    the_run.sink.send_to(nullptr);
    int total = 0;
    for (const auto& m : msgs) {
        require(m.count > 0 && iscxty(m.cxty) == 1);
        total += m.count;
    }
    int lines = 0, storage = 0;
    // The counts of the messages may add up to at most twice the printed lines: with 3 lines, a
    // total of 6 passes and 7 aborts. Without printed totals, as after an early stop, no message
    // may have been counted.
    if (printed_totals(printed.out, verbose, lines, storage))
        require(lines > 0 && total <= 2 * lines && storage <= 2 * lines);
    else
        require(total == 0);
    return 0;
}
