// Host-command outputs: smbios, biosdev, modinfo and dmesg.
#include "controllers.h"
#include "fuzz_common.h"
#include "layout.h"
#include "lsi.h"
#include "parser.h"
#include "biosdev.h"

namespace {

FakeHost& host_with_disk()
{
    // The fake host lives for the whole process, so these disk entries are filled in once and
    // stay; only the command outputs change from input to input.
    FakeHost& h = fuzz_host();
    static bool once = [&h] {
        h.dirs["/dev/rdsk"] = {"c1t0d0p0"};
        h.targets["/dev/rdsk/c1t0d0p0"] = "../../devices/pci@0,0/pci1000,30@3/sd@0,0:q,raw";
        h.resolved["/dev/rdsk/c1t0d0p0"] = "/devices/pci@0,0/pci1000,30@3/sd@0,0:q,raw";
        return true;
    }();
    (void)once;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = host_with_disk();
    fuzz_input in(data, size);
    begin_run();
    verbose = in.byte() & 1;
    // Each text is preceded by a 16-bit length, so it holds at most 65535 bytes; dmesg takes what
    // is left, and a short input leaves the later outputs empty.
    h.commands["/usr/sbin/smbios"] = in.text(1 << 16);
    h.commands["/sbin/biosdev"] = in.text(1 << 16);
    h.commands["/usr/sbin/modinfo"] = in.text(1 << 16);
    h.commands["/usr/sbin/dmesg"] = in.rest();
    as_run([] { platform_name(); });
    // Each reader has its own guard, so a run stop in one still lets the next ones run.
    as_run([] {
        auto bios = read_biosdev();
        require(bios.has_value());
        is_biosdev(&*bios, "/dev/rdsk/c1t0d0p0");
    });
    as_run([] { is_mpt(); });
    as_run([] { dmesg_parser(); });
    return 0;
}
