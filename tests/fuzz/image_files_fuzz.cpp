// path_to_inst, nodename and hosts of a host image.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "host/image/image_host.h"

namespace {

const std::string& image_root()
{
    static const std::string root = [] {
        std::string dir = scratch_dir("vesk_fuzz_image");
        for (const char* d : {"/etc", "/devices", "/devices/pci@0,0"})
            ::mkdir((dir + d).c_str(), 0755);
        // The temporary stream creates an empty regular file, which stands in for the disk's
        // device node.
        std::ofstream(dir + "/devices/pci@0,0/disk@0,0:q,raw");
        return dir;
    }();
    return root;
}

void put(const std::string& path, const std::string& content)
{
    // Truncation drops what a longer earlier input left, and the temporary stream closes at the
    // end of the statement, so the content is on file before the host reads it.
    std::ofstream(image_root() + path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_input in(data, size);
    std::string nodename = in.text(256);
    std::string hosts = in.text(4096);
    put("/etc/nodename", nodename);
    put("/etc/hosts", hosts);
    put("/etc/path_to_inst", in.rest());
    host::ImageHost img(image_root());
    auto nodes = img.devinfo_snapshot();
    // Whatever path_to_inst holds, a snapshot must come back, with absolute paths and no negative
    // instance.
    require(nodes.has_value());
    for (const auto& n : *nodes)
        require(!n.path.empty() && n.path[0] == '/' && n.instance >= 0);
    // The result of the lookup is not checked; it only has to return.
    if (auto name = img.hostname())
        img.host_by_name(*name);
    return 0;
}
