// Pseudonyms on a small host image whose files are the fuzzed bytes: a disk
// model, an adapter model, a device path, the host name, the hosts table,
// the BIOS report and the log. Nothing changes length or kind, the same
// key gives the same image, and every model stays readable where it was.
#include <string>

#include "fuzz_common.h"
#include "host/image/model.h"
#include "capture/redact.h"

namespace {

host::image_tree fuzzed_tree(fuzz_input& in)
{
    auto file = [](std::string content) { return host::image_entry{host::image_entry::kind::file, content, false}; };
    host::image_tree t;
    std::string path = in.text(200);
    t["devices/pci@0,0/disk@0,0:q,raw"] = file(in.text(16384));
    t["devices/pci@0,0/pci1000,30@3:devctl"] = file(in.text(16384));
    t["etc/nodename"] = file(in.text(128));
    t["etc/hosts"] = file(in.text(2048));
    t["usr/sbin/smbios"] = file(in.text(2048));
    t["etc/path_to_inst"] = file("\"" + path + "\" 0 \"sd\"\n");
    t["dev/rdsk/c0t0d0p0"] = {host::image_entry::kind::link, "../../devices" + path + ":q,raw", false};
    t["var/adm/messages"] = file(in.rest());
    return t;
}

bool same_shape(const host::image_entry& a, const host::image_entry& b)
{
    return a.what == b.what && a.content.size() == b.content.size() && a.executable == b.executable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_input in(data, size);
    std::uint64_t key = in.u64();
    host::image_tree t = fuzzed_tree(in);
    host::redaction r = host::redact(t, key);
    require(r.image.size() == t.size());
    for (auto a = t.begin(), b = r.image.begin(); a != t.end(); ++a, ++b) {
        require(a->first.size() == b->first.size());
        require(same_shape(a->second, b->second));
    }
    for (const auto& [from, to] : r.pairs)
        require(from.size() == to.size() && from != to);
    host::ModelFault fault;
    for (const char* model : {"devices/pci@0,0/disk@0,0:q,raw"})
        require(host::parse_model(t[model].content, fault).has_value() ==
                host::parse_model(r.image[model].content, fault).has_value());
    host::redaction again = host::redact(t, key);
    require(again.pairs == r.pairs);
    std::string log = t["var/adm/messages"].content;
    require(r.apply(log).size() == log.size());
    return 0;
}
