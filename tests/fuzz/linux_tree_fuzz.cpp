// The Linux layer's readers on a hostile tree shaped like a Linux host's
// /sys and /proc: a copy of the unit tests' Linux fixture in which the input
// puts, in place of its entries, files of the fuzzed bytes (huge ones, many
// lines, any bytes), links (to another entry, out of the tree, to
// themselves, anywhere), FIFOs, directories, or nothing. The sysfs walk, the
// host over the tree (its device tree, snapshot, commands, host name and
// log) read it; nothing may crash or wait, no attribute is more than one
// line of at most MAX_ATTRIBUTE bytes, and nothing of the file outside the
// tree that links point to is ever read. Each input starts from the fixture
// afresh.
//
// The input is records of an operation byte, an entry (16 bits, an index
// into the fixture's entries in byte order) and a run of bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "host/linux/linux_host.h"
#include "host/linux/linux_sysfs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* outside_text = "outside-the-tree";

struct tree_t {
    fs::path pristine, root, outside;
    std::vector<std::string> entries;  // relative to the root, in byte order
};

const tree_t& tree()
{
    static const tree_t t = [] {
        fs::path dir = scratch_dir("vesk_fuzz_linux");
        tree_t made{dir / "pristine", dir / "root", dir / "outside", {}};
        for (const fs::path& p : {made.pristine, made.root})
            fs::copy(VESK_LINUX_FIXTURE, p, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directory(made.outside);
        std::ofstream(made.outside / "secret") << outside_text << "\n";
        std::set<std::string> names;
        for (auto it = fs::recursive_directory_iterator(made.pristine); it != fs::recursive_directory_iterator();
             ++it)
            names.insert(fs::relative(it->path(), made.pristine).generic_string());
        made.entries.assign(names.begin(), names.end());
        // What the host's own files name: they may be missing from the fixture.
        for (const char* own : {"proc/modules", "var/log/messages", "sys/class/dmi/id/board_serial"})
            if (!names.count(own))
                made.entries.push_back(own);
        return made;
    }();
    return t;
}

// Whether the input itself writes the text of the file outside the tree.
bool input_has_outside_text = false;

// Nothing of the file outside the tree.
void inside(const std::string& text)
{
    require(input_has_outside_text || text.find(outside_text) == std::string::npos);
}
void inside(const std::optional<std::string>& text)
{
    if (text)
        inside(*text);
}

// The entries an input changed, put back from the pristine copy afterwards.
struct changes {
    std::set<std::string> touched;

    ~changes()
    {
        const tree_t& t = tree();
        std::error_code ignored;
        // The shallowest first: putting back a directory puts back its entries.
        std::set<std::string> done;
        for (const std::string& rel : touched) {
            bool under = false;
            for (const std::string& d : done)
                under = under || rel.rfind(d + "/", 0) == 0;
            if (under)
                continue;
            fs::path at = t.root / rel;
            fs::permissions(at.parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(at, ignored);
            if (fs::exists(fs::symlink_status(t.pristine / rel, ignored)))
                fs::copy(t.pristine / rel, at, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
            done.insert(rel);
        }
    }
};

void apply(fuzz_input& in, changes& c)
{
    const tree_t& t = tree();
    std::uint8_t op = in.byte();
    const std::string& rel = t.entries[in.u16() % t.entries.size()];
    std::string bytes = in.text(4096);
    fs::path at = t.root / rel;
    std::error_code ignored;
    // Below a link that an earlier change made, a change would land where no
    // entry is put back from (another entry's directory, or outside the
    // tree) and stay for the inputs after this one.
    for (fs::path p = at.parent_path(); p != t.root && p.has_relative_path(); p = p.parent_path())
        if (fs::is_symlink(fs::symlink_status(p, ignored)))
            return;
    c.touched.insert(rel);
    fs::remove_all(at, ignored);
    fs::create_directories(at.parent_path(), ignored);
    switch (op % 10) {
    case 0:  // a file of the bytes
        std::ofstream(at, std::ios::binary) << bytes;
        break;
    case 1: {  // a huge file: the bytes again and again, up to 256 KiB
        std::ofstream out(at, std::ios::binary);
        std::string unit = bytes.empty() ? std::string("x") : bytes;
        for (std::size_t n = 0; n < (256u << 10); n += unit.size())
            out << unit;
        break;
    }
    case 2:  // many lines
        std::ofstream(at, std::ios::binary) << bytes << "\n" << bytes << "\nsecond line\n\n";
        break;
    case 3:  // a link to another entry of the tree
        fs::create_symlink(t.root / t.entries[(bytes.size() * 31 + std::size_t(op)) % t.entries.size()], at, ignored);
        break;
    case 4:  // a link out of the tree
        fs::create_symlink(bytes.empty() ? t.outside / "secret" : t.outside, at, ignored);
        break;
    case 5:  // a link to itself
        fs::create_symlink(at.filename(), at, ignored);
        break;
    case 6:  // a link to whatever the bytes say
        if (!bytes.empty() && bytes.find('\0') == std::string::npos)
            fs::create_symlink(bytes, at, ignored);
        break;
    case 7:  // a FIFO nobody writes into
        ::mkfifo(at.c_str(), 0644);
        break;
    case 8:  // an empty directory
        fs::create_directory(at, ignored);
        break;
    default:  // nothing
        break;
    }
}

void read_all(std::istream* in)
{
    if (in == nullptr)
        return;
    std::string line;
    while (std::getline(*in, line))
        inside(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tree_t& t = tree();
    input_has_outside_text =
        std::string_view(reinterpret_cast<const char*>(data), size).find(outside_text) != std::string_view::npos;
    fuzz_input in(data, size);
    changes made;
    for (int records = 0; !in.empty() && records < 16; ++records)
        apply(in, made);

    host::linux_host::SysfsReader sys((t.root / "sys").string());
    for (const std::string& rel : t.entries) {
        if (rel.rfind("sys/", 0) != 0)
            continue;
        auto value = sys.attribute(rel.substr(4));
        inside(value);
        require(!value || (value->size() <= host::linux_host::MAX_ATTRIBUTE && value->find('\n') == std::string::npos));
    }
    host::linux_host::Topology walked = host::linux_host::walk_sysfs(sys);
    for (const auto& d : walked.disks) {
        require(d.controller < walked.controllers.size());
        inside(d.vendor);
        inside(d.sas_address);
    }

    host::LinuxHost h(t.root.string());
    if (auto nodes = h.devinfo_snapshot())
        for (const auto& n : *nodes)
            inside(n.driver);
    h.find("/devices");
    h.list_dir("/dev/rdsk");
    for (const char* command : {"/usr/sbin/smbios", "/usr/sbin/modinfo", "/usr/sbin/dmesg", "/sbin/biosdev"})
        inside(h.run_command(command));
    inside(h.hostname());
    read_all(h.open_input("/var/adm/messages").get());
    read_all(h.open_input("/etc/path_to_inst").get());
    for (const auto& d : h.topology().disks)
        h.os_device_name(d.path);
    return 0;
}
