// The system log warning scan.
#include <sstream>

#include "controllers.h"
#include "fuzz_common.h"
#include "parser.h"

namespace {

// The guard matters because push_back on the persistent host would list the same disks again for
// each input.
void set_up(FakeHost& h)
{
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
    // hba_list is global, so rows left from an earlier input are blanked before the two known ones
    // are set.
    for (auto& row : hba_list)
        row = hba_t{};
    // These paths are the parents of the c1 and c4 disks in set_up. The parent of c5t3d0s2 is
    // under pci@1,0 and has no row here.
    hba_list[0] = {"/devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1", "c1"};
    hba_list[1] = {"/devices/pci@0,0/pci1022,7458@2/pci11ab,11ab@1", "c4"};
    std::istringstream log(in.rest());
    as_run([&] { parse_log(log, "/var/adm/messages"); });
    int total = 0;
    for (const auto& m : msgs) {
        require(m.count > 0 && iscxty(m.cxty) == 1);
        total += m.count;
    }
    // Both totals may reach twice wcount but not exceed it: with wcount at 3, a total of 6 passes
    // and 7 aborts. The checks also run after a stopped parse, on whatever was gathered by then.
    require(total <= 2 * wcount && wcnt <= 2 * wcount);
    return 0;
}
