// The adapter layer on fuzzed adapter replies and configuration pages.
//
// The image is a copy of the bundled Wren host cut to two of its six adapter
// ports (the others' control nodes removed: each port asked costs a SCSI IO
// request to every target it may have), asked with --jobs 1. The input is one byte that picks the listing (-O, -o, -K or a plain run), then
// records, each a kind byte, a 32-bit number and a run of bytes; each record
// becomes one line appended to the model of the first port, which holds over
// the port's own lines: the reply frames of IOC Facts and Port Facts, a
// configuration page or the header or status the adapter reports for one, a
// register, the INQUIRY answer or the status of a device behind the port, the
// SMART data of a SATA device, a function the driver fails.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_common.h"
#include "lsi.h"
#include "vesk.h"

namespace fs = std::filesystem;

namespace {

const char* const first_port = "devices/pci@1,0/pci10de,37@a/pci1000,1000@0:devctl";

struct image_t {
    fs::path root;
    std::string model;  // the first port's own model
};

const image_t& image()
{
    static const image_t img = [] {
        std::string dir = scratch_dir("vesk_fuzz_adapter");
        image_t i{fs::path(dir) / "img", {}};
        fs::copy(VESK_WREN_IMAGE, i.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const char* port : {"devices/pci@0,0/pci10de,37@d/pci1000,1000@0:devctl",
                                 "devices/pci@2,0/pci10de,37@e/pci1000,1000@0:devctl",
                                 "devices/pci@3,0/pci10de,37@b/pci1000,1000@0:devctl",
                                 "devices/pci@3,0/pci10de,37@f/pci1000,1000@0:devctl"})
            fs::remove(i.root / port);
        std::ifstream in(i.root / first_port, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        i.model = text.str();
        ::setenv("VESK_ROOT", i.root.c_str(), 1);
        if (std::freopen("/dev/null", "r", stdin) == nullptr)
            std::abort();
        return i;
    }();
    return img;
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out.empty() ? "00" : out;
}

std::string hex_word(std::uint32_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// One model line from a record.
std::string record_line(fuzz_input& in)
{
    std::uint8_t kind = in.byte();
    std::uint32_t n = in.u32();
    std::vector<unsigned char> data = in.chunk(1024);
    std::string b = std::to_string(n & 1), t = std::to_string((n >> 8) % 10), type = hex_word(n >> 24 & 0x1f);
    std::string number = std::to_string((n >> 16) & 3), address = hex_word(n & 0x1000000f);
    switch (kind % 12) {
    case 0: return "iocfacts " + hex(data);
    case 1: return "portfacts " + hex(data);
    case 2: return "config " + address + " " + hex(data);
    case 3: return "config " + type + " " + number + " " + address + " iocstatus " + hex_word(n & 0xffff);
    case 4: return "config " + type + " " + number + " " + address + " header " + hex(data);
    case 5: return "config " + type + " " + number + " " + address + " readheader " + hex(data);
    case 6: return "register " + hex_word((n >> 16) & 0xfc) + " " + hex_word((n & 0xffff) ^ (n >> 4));
    case 7: return "target " + b + " " + t + " 0 inquiry " + hex(data);
    case 8:
        return "target " + b + " " + t + " 0 iocstatus " + hex_word(n & 0xffff) + " scsi " + hex_word(n >> 16 & 0xff) +
               " sense " + hex_word(n >> 24 & 0xff) + " 24 00 transfer " + std::to_string(data.size() % 64);
    case 9: return "sata " + b + " " + t + " smart " + hex(data);
    case 10: return "sata " + b + " " + t + " iocstatus " + hex_word(n & 0xffff);
    default: return "fail " + hex_word(n & 0xff);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    const image_t& img = image();
    fuzz_input in(data, size);
    static const char* const listings[] = {"-O", "-o", "-K"};
    std::string option = listings[in.byte() % 3];
    std::string model = img.model;
    for (int lines = 0; !in.empty() && lines < 64; ++lines)
        model += record_line(in) + "\n";
    std::ofstream(img.root / first_port, std::ios::binary | std::ios::trunc) << model;
    std::string prog = "vesk", jobs = "--jobs", one = "1";
    char* argv[] = {prog.data(), jobs.data(), one.data(), option.data(), nullptr};
    vesk_main(4, argv);
    return 0;
}
