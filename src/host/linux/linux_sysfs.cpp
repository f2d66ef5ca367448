/*
 * Reads a sysfs tree and turns it into a list of controllers and disks with device paths built
 * from their PCI position. SysfsReader keeps lookups beneath its root, handing paths to the
 * kernel's openat2 or, where that cannot decide, checking them with realpath. Walk uses it to
 * resolve each SCSI host and block device to its real directory, finds the PCI place in that path,
 * and collects controllers and disks under indexes in order of discovery. Its last step asks the
 * resolver for adapter targets, builds the paths, drops disks whose path is taken and renumbers
 * everything in path order, so it must run after all disks are found.
 */
#include "host/linux/linux_sysfs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/host.h"
#include "host/io.h"

namespace host::linux_host {

namespace {

// Hexadecimal digits, at least one, at most `max` of them.
bool hex(std::string_view s, unsigned& out, std::size_t max = 8)
{
    // Eight digits fill 32 bits, so the default limit rules out overflow; a caller may pass a
    // smaller one. On failure `out` keeps its old value.
    if (s.empty() || s.size() > max)
        return false;
    unsigned v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        // "1f" gives 1, then 1 * 16 + 15 = 31.
        v = v * 16 + d;
    }
    out = v;
    return true;
}

// Digits only, no sign or blanks. Nine digits at most, since 999999999 fits 32 bits and some
// ten-digit numbers do not. `out` is written only on success.
bool decimal(std::string_view s, unsigned& out)
{
    if (s.empty() || s.size() > 9)
        return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    out = v;
    return true;
}

std::string hex_text(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// An identity register file ("0x1000").
unsigned id_value(const SysfsReader& sys, const std::string& rel)
{
    // A file that cannot be opened and one that does not hold a hexadecimal number both give 0,
    // which pci_node_name() takes as "no subsystem vendor".
    auto text = sys.attribute(rel);
    unsigned v = 0;
    if (!text)
        return 0;
    std::string_view s = *text;
    // The prefix has to go first, because hex() refuses the 'x'.
    if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")
        s.remove_prefix(2);
    return hex(s, v) ? v : 0;
}

// Splits at slashes and drops empty parts, so "a//b/" gives "a" and "b". The views point into the
// caller's string, which must outlive them.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> out;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view c = path.substr(0, slash);
        if (!c.empty())
            out.push_back(c);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The first `count` parts with slashes between them and none in front, which makes the result
// usable as a path relative to the sysfs root. A count past the end takes all parts.
std::string join(const std::vector<std::string_view>& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); i++) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

// SCSI vendor names are padded with blanks to a fixed width; text of blanks alone becomes empty.
std::string trim_blanks(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// A name of letters, digits, '_', '-' and '.', as drivers are named.
bool plain_name(const std::string& s)
{
    if (s.empty() || s.size() > 64)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Where a sysfs device directory sits in the PCI topology.
struct Place {
    // Views into the path given to place_of(), which must stay alive and unchanged as long as the
    // Place is used.
    std::vector<std::string_view> parts;
    std::size_t controller = 0;   // index of the last PCI function
    std::size_t root = 0;         // index of the PCI root
    std::optional<std::size_t> ata;  // index of an "ataN" below the controller
};

// For devices/pci0000:00/0000:00:1c.0/0000:01:00.0/ata3/host2 the root is 1, the run of PCI
// functions covers 2 and 3, the controller is therefore 3, and `ata` is 4. Empty for a path
// outside the PCI tree or on USB.
std::optional<Place> place_of(std::string_view rel)
{
    Place p;
    p.parts = components(rel);
    if (p.parts.size() < 3 || p.parts[0] != "devices" || !parse_pci_root(p.parts[1]))
        return std::nullopt;
    p.root = 1;
    std::size_t i = 2;
    while (i < p.parts.size() && parse_pci_function(p.parts[i]))
        i++;
    // A root with no function right below it has no controller to name.
    if (i == 2)
        return std::nullopt;
    p.controller = i - 1;
    // The scan goes from the controller downwards and ends at the first "ataN" or "hostN". A
    // "usbN" stands above its "hostN" in the path, so it is met before the scan ends.
    for (; i < p.parts.size(); i++) {
        std::string_view c = p.parts[i];
        unsigned n = 0;
        // Disks on USB have a host of their own each, all at target 0.
        if (c.substr(0, 3) == "usb")
            return std::nullopt;
        if (c.size() > 3 && c.substr(0, 3) == "ata" && decimal(c.substr(3), n)) {
            p.ata = i;
            break;
        }
        if (c.size() > 4 && c.substr(0, 4) == "host" && decimal(c.substr(4), n))
            break;
    }
    return p;
}

}  // namespace

std::optional<PciAddress> parse_pci_function(std::string_view name)
{
    // DDDD:BB:DD.F
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.')
        return std::nullopt;
    // The fixed length and separator positions above give each field its exact digit count; PCI
    // has 5 bits for the device and 3 for the function, hence the limits 0x1f and 7.
    PciAddress a;
    if (!hex(name.substr(0, 4), a.domain) || !hex(name.substr(5, 2), a.bus) || !hex(name.substr(8, 2), a.device) ||
        !hex(name.substr(11, 1), a.function) || a.device > 0x1f || a.function > 7)
        return std::nullopt;
    return a;
}

std::optional<std::pair<unsigned, unsigned>> parse_pci_root(std::string_view name)
{
    // pciDDDD:BB
    if (name.size() != 10 || name.substr(0, 3) != "pci" || name[7] != ':')
        return std::nullopt;
    unsigned domain = 0, bus = 0;
    if (!hex(name.substr(3, 4), domain) || !hex(name.substr(8, 2), bus))
        return std::nullopt;
    return std::pair{domain, bus};
}

// Host, channel, target and LUN in decimal: "2:0:1:0" gives {2, 0, 1, 0}.
std::optional<std::array<unsigned, 4>> parse_scsi_address(std::string_view name)
{
    std::array<unsigned, 4> out{};
    for (std::size_t i = 0; i < 4; i++) {
        std::size_t colon = name.find(':');
        // The first three numbers must be followed by a colon and the fourth must not, so both
        // "2:0:1" and "2:0:1:0:5" are refused.
        if ((i < 3) != (colon != std::string_view::npos))
            return std::nullopt;
        if (!decimal(name.substr(0, colon), out[i]))
            return std::nullopt;
        if (colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
    }
    return out;
}

// The subsystem's IDs are preferred to the device's own as a pair, decided by the subsystem vendor
// alone. Numbers are hexadecimal without leading zeros: subsystem 1028,1f10 at device 5 is
// "pci1028,1f10@5", and its function 1 is "pci1028,1f10@5,1".
std::string pci_node_name(const PciIds& ids, const PciAddress& at)
{
    bool sub = ids.subsystem_vendor != 0;
    std::string name = "pci" + hex_text(sub ? ids.subsystem_vendor : ids.vendor) + "," +
                       hex_text(sub ? ids.subsystem_device : ids.device) + "@" + hex_text(at.device);
    if (at.function != 0)
        name += "," + hex_text(at.function);
    return name;
}

// The bus comes before the domain, the reverse of the sysfs name: pci0000:80 becomes "/pci@80,0".
std::string pci_root_path(unsigned domain, unsigned bus)
{
    return "/pci@" + hex_text(bus) + "," + hex_text(domain);
}

// Target and LUN are decimal here but hexadecimal in the device path that finish() builds: target
// 10 is "t10" in the link and "@a" in the path.
std::string Disk::link_name(int controller_number) const
{
    return "c" + std::to_string(controller_number) + "t" + std::to_string(target) + "d" + std::to_string(lun);
}

// Readers hold the descriptor through a shared_ptr, so it is closed once, when the last holder
// goes.
SysfsReader::Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

SysfsReader::SysfsReader(std::string root) : root_(std::move(root))
{
    // A root of "/" alone keeps its slash.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    // When the root does not exist real_root_ stays empty, and inside() then refuses every path
    // with ENOENT.
    if (char* real = ::realpath(root_.c_str(), nullptr)) {
        real_root_ = real;
        std::free(real);
    }
    auto d = std::make_shared<Descriptor>();
    // O_PATH is enough for a directory that serves only as the starting point of openat2, and
    // needs no read permission on it.
    if (!real_root_.empty())
        d->fd = ::open(real_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    root_fd_ = std::move(d);
}

namespace {

// Whether the kernel resolves paths beneath a directory (openat2); found
// out at the first try.
std::atomic<bool> kernel_beneath{true};

}  // namespace

// Returns a descriptor the caller must close, or -1 with errno set. Links are followed as long as
// they stay beneath the root.
int SysfsReader::open_beneath(const std::string& rel, int flags) const
{
    if (root_fd_->fd < 0) {
        errno = ENOENT;
        return -1;
    }
    if (kernel_beneath.load(std::memory_order_relaxed)) {
        // Must start zeroed: openat2 refuses a nonzero mode when no file is being created.
        open_how how{};
        how.flags = std::uint64_t(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename anywhere on the machine raced a ".." of the
        // path; the kernel asks to try again, and after a few tries the
        // path is looked at below.
        long fd = -1;
        for (int tries = 0; tries < 8; tries++) {
            // The kernel refuses an empty path, so the root itself is opened as ".".
            fd = ::syscall(SYS_openat2, root_fd_->fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
            if (fd >= 0)
                return int(fd);
            if (errno != EAGAIN)
                break;
        }
        // EXDEV: a link that leads out, or an absolute one, which may still
        // land inside (a tree made with absolute links): looked at below.
        if (errno != ENOSYS && errno != EPERM && errno != EXDEV && errno != EAGAIN)
            return -1;
        // What is left is ENOSYS, a kernel without the call, or EPERM, as a seccomp filter may
        // answer. Either turns openat2 off for the whole process, while EXDEV and EAGAIN concern
        // this path alone. The flag guards no other data, so relaxed order suffices.
        if (errno != EXDEV && errno != EAGAIN)
            kernel_beneath.store(false, std::memory_order_relaxed);
    }
    auto path = inside(rel);
    if (!path)
        return -1;
    return ::open(path->c_str(), flags | O_CLOEXEC);
}

// The absolute path of `rel` with its links followed, or empty with errno set when it does not
// exist or leads out of the root.
std::optional<std::string> SysfsReader::inside(const std::string& rel) const
{
    if (real_root_.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    char* real = ::realpath((root_ + "/" + rel).c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string path = real;
    std::free(real);
    // The slash after the root matters: without it "/sysfoo" would pass as lying inside "/sys". A
    // root of "/" contains every path and skips the comparison.
    if (path != real_root_ && (real_root_ != "/" && path.compare(0, real_root_.size() + 1, real_root_ + "/") != 0)) {
        errno = ENOENT;
        return std::nullopt;
    }
    return path;
}

bool SysfsReader::listable(const std::string& rel) const
{
    int fd = open_beneath(rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Sorted as text, so the order does not depend on the directory's and "host10" comes before
// "host2". A directory that cannot be opened gives an empty list; each_entry() tells the two
// apart.
std::vector<std::string> SysfsReader::list(const std::string& rel) const
{
    std::vector<std::string> out;
    each_entry(rel, [&out](std::string_view name) { out.emplace_back(name); });
    std::sort(out.begin(), out.end());
    return out;
}

// Visits names in the directory's own order. The view points into the readdir entry and holds only
// during the call, so a visitor that keeps the name must copy it.
bool SysfsReader::each_entry(const std::string& rel, const std::function<void(std::string_view)>& visit) const
{
    int fd = open_beneath(rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..")
            visit(name);
    }
    ::closedir(dir);
    return true;
}

// Takes the descriptor over when it answers false: it is closed and errno tells why. On true it
// stays open and the caller's.
bool keep_regular(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return true;
    // Kept aside because close() may change errno.
    int error = S_ISDIR(st.st_mode) ? EISDIR : NOT_REGULAR;
    ::close(fd);
    errno = error;
    return false;
}

std::optional<std::string> SysfsReader::attribute(const std::string& rel) const
{
    // O_NONBLOCK keeps the open from hanging on a FIFO. The file type is checked on the open
    // descriptor, so the file checked is the one read.
    int fd = open_beneath(rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    if (!keep_regular(fd))
        return std::nullopt;
    // Attributes are one page at most, and the kernel gives a whole one in
    // one read: a read that comes back short has reached the end.
    std::string text(4096, '\0');
    ssize_t n = read_some(fd, text.data(), text.size());
    // A read that fails counts as no bytes, so the caller gets empty text and not an empty
    // optional.
    std::size_t got = n > 0 ? std::size_t(n) : 0;
    ::close(fd);
    // Keeps the first line only: "0x1000\n" reads 7 bytes and is cut to 6. The length 3 is spelled
    // out because the NUL in the set would otherwise end it. With no such character found, npos is
    // the larger and `got` decides.
    text.resize(std::min(got, text.find_first_of(std::string_view("\n\r\0", 3))));
    if (text.size() > MAX_ATTRIBUTE)
        text.resize(MAX_ATTRIBUTE);
    return text;
}

// The link's own text, not followed and not checked against the root: it may be relative or point
// anywhere, and is not a path to open.
std::optional<std::string> SysfsReader::link(const std::string& rel) const
{
    // The directory that holds the link lies inside the root.
    std::size_t slash = rel.rfind('/');
    int dir = open_beneath(slash == std::string::npos ? std::string() : rel.substr(0, slash), O_PATH | O_DIRECTORY);
    if (dir < 0)
        return std::nullopt;
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(dir, (slash == std::string::npos ? rel : rel.substr(slash + 1)).c_str(), buf, sizeof buf);
    ::close(dir);
    // readlinkat cuts silently, so a full buffer may hold only part of the text and is refused.
    if (n < 0 || std::size_t(n) >= sizeof buf)
        return std::nullopt;
    return std::string(buf, std::size_t(n));
}

// The real directory behind a path, relative to the root: "block/sda" gives something like
// "devices/pci0000:00/.../block/sda", the form place_of() reads. The root itself gives an empty
// result.
std::optional<std::string> SysfsReader::resolve(const std::string& rel) const
{
    // Where the kernel took the path, as the descriptor's link tells.
    std::optional<std::string> path;
    int fd = open_beneath(rel, O_PATH);
    if (fd < 0)
        return std::nullopt;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    ::close(fd);
    // Where /proc is not mounted or the answer does not fit, realpath finds the path instead.
    if (n > 0 && std::size_t(n) < sizeof buf && buf[0] == '/')
        path = std::string(buf, std::size_t(n));
    else
        path = inside(rel);
    // A root of "/" already ends in the slash; adding another would match no path.
    std::string prefix = real_root_ == "/" ? "/" : real_root_ + "/";
    if (!path || path->compare(0, prefix.size(), prefix) != 0 || path->size() == prefix.size())
        return std::nullopt;
    return path->substr(prefix.size());
}

bool SysfsReader::exists(const std::string& rel) const
{
    // Links are followed, so a dangling one does not exist. O_PATH asks for no read permission on
    // the file.
    int fd = open_beneath(rel, O_PATH);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool is_fusion_mpt(const std::string& linux_driver)
{
    return linux_driver == "mptsas" || linux_driver == "mptfc" || linux_driver == "mptspi";
}

// Names without a translation pass through unchanged, the empty one included, which
// Walk::controller() replaces.
std::string host_driver_name(const std::string& linux_driver)
{
    if (is_fusion_mpt(linux_driver))
        return "mpt";
    if (linux_driver == "sata_mv")
        return "marvell88sx";
    return linux_driver;
}

namespace {

// Works for one run() only, as finish() consumes what was collected. It holds references to the
// reader and the resolver, which must outlive it.
class Walk {
public:
    Walk(const SysfsReader& sys, const TargetResolver& resolve) : sys_(sys), resolve_(resolve) {}

    Topology run()
    {
        // Hosts come first so that a SCSI controller without disks is listed too. An NVMe
        // controller comes in only through its namespaces.
        for (const auto& name : sys_.list("class/scsi_host"))
            if (auto rel = sys_.resolve("class/scsi_host/" + name))
                if (auto place = place_of(*rel))
                    controller(*place);
        std::vector<Disk> found;
        for (const auto& name : sys_.list("block")) {
            auto d = name.compare(0, 4, "nvme") == 0 ? nvme_disk(name) : disk(name);
            if (d)
                found.push_back(std::move(*d));
        }
        return finish(std::move(found));
    }

private:
    // The controller of a place, made on first sight.
    std::size_t controller(const Place& p)
    {
        // The path down to the controller's PCI function is the key, so several hosts or ATA ports
        // of one function share one controller.
        std::string sysfs = join(p.parts, p.controller + 1);
        if (auto it = by_sysfs_.find(sysfs); it != by_sysfs_.end())
            return it->second;
        // Dereferenced below without a test, as is each parse_pci_function(): place_of() has
        // already parsed these very parts.
        auto root = parse_pci_root(p.parts[p.root]);
        Controller c;
        c.path = pci_root_path(root->first, root->second);
        // Every bridge on the way adds a node to the path; the address is overwritten each time
        // and ends as that of the last function, the controller.
        for (std::size_t i = p.root + 1; i <= p.controller; i++) {
            std::string dir = join(p.parts, i + 1);
            PciIds ids{id_value(sys_, dir + "/vendor"), id_value(sys_, dir + "/device"),
                       id_value(sys_, dir + "/subsystem_vendor"), id_value(sys_, dir + "/subsystem_device")};
            auto at = parse_pci_function(p.parts[i]);
            c.path += "/" + pci_node_name(ids, *at);
            c.address = *at;
        }
        c.sysfs = sysfs;
        if (auto target = sys_.link(sysfs + "/driver")) {
            std::size_t slash = target->rfind('/');
            c.linux_driver = slash == std::string::npos ? *target : target->substr(slash + 1);
            // The name goes between quotes into path_to_inst, which has no
            // escapes: a name that would break its line is no name.
            if (!plain_name(c.linux_driver))
                c.linux_driver.clear();
        }
        c.driver = host_driver_name(c.linux_driver);
        if (c.driver.empty())
            c.driver = "unknown";
        c.fusion_mpt = is_fusion_mpt(c.linux_driver);
        controllers_.push_back(std::move(c));
        by_sysfs_.emplace(sysfs, controllers_.size() - 1);
        // An index in order of discovery. It stays valid while the walk adds controllers, and
        // finish() exchanges it for the final one.
        return controllers_.size() - 1;
    }

    // The 0-based port of an ATA port within its controller.
    unsigned ata_port(const Place& p)
    {
        // Needs `p.ata` to be set. The kernel's port_no counts from 1, so port 3 gives 2.
        std::string ata(p.parts[*p.ata]);
        unsigned n = 0;
        if (auto text = sys_.attribute("class/ata_port/" + ata + "/port_no"); text && decimal(*text, n) && n > 0)
            return n - 1;
        // Else its rank among the controller's ATA ports, by number.
        std::vector<unsigned> numbers;
        for (const auto& e : sys_.list(join(p.parts, p.controller + 1)))
            if (e.size() > 3 && e.compare(0, 3, "ata") == 0 && decimal(std::string_view(e).substr(3), n))
                numbers.push_back(n);
        std::sort(numbers.begin(), numbers.end());
        // The loop above used `n` for other ports, so this port's number is read again. Among
        // ata5, ata6 and ata7, ata6 has rank 1.
        decimal(std::string_view(ata).substr(3), n);
        return unsigned(std::lower_bound(numbers.begin(), numbers.end(), n) - numbers.begin());
    }

    std::optional<Disk> disk(const std::string& name)
    {
        std::string base = "block/" + name + "/device";
        // Only disks the sd driver holds: CD drives and other block devices are not.
        if (!sys_.exists(base + "/scsi_disk"))
            return std::nullopt;
        // The link leads to the SCSI device's directory, whose last part is its address, such as
        // "2:0:1:0".
        auto rel = sys_.resolve(base);
        if (!rel)
            return std::nullopt;
        std::string_view leaf = *rel;
        leaf.remove_prefix(leaf.rfind('/') == std::string_view::npos ? 0 : leaf.rfind('/') + 1);
        auto address = parse_scsi_address(leaf);
        auto place = place_of(*rel);
        // Tested before controller() is called, so a disk that is turned down adds no controller.
        if (!address || !place)
            return std::nullopt;
        Disk d;
        d.controller = controller(*place);
        d.scsi = *address;
        d.block = name;
        // On an ATA port the SCSI target does not tell the port, so the port becomes the target.
        // Address 2:1:0:0 behind a port multiplier gets LUN 1 from its channel, and 0:0:1:0 on an
        // IDE channel gets LUN 1 from its target.
        if (place->ata) {
            d.ata = true;
            d.ata_port = std::string(place->parts[*place->ata]);
            d.target = ata_port(*place);
            // The device on the port: libata numbers the link of a port
            // multiplier as the channel, the device of an IDE channel as
            // the target.
            d.lun = (*address)[1] != 0 ? (*address)[1] : (*address)[2];
        } else {
            d.target = (*address)[2];
            d.lun = (*address)[3];
        }
        if (auto v = sys_.attribute(base + "/vendor"))
            d.vendor = trim_blanks(*v);
        for (const auto& g : sys_.list(base + "/scsi_generic")) {
            d.generic = g;
            break;
        }
        // The SAS address hangs on the end device above the disk, in a directory that repeats its
        // name: end_device-0:1/sas_device/end_device-0:1/sas_address. Without one sas_address
        // stays as it was and the target remains Linux's.
        for (std::size_t i = place->controller + 1; i < place->parts.size(); i++) {
            std::string_view c = place->parts[i];
            if (c.substr(0, 11) != "end_device-")
                continue;
            std::string end(c);
            if (auto sas = sys_.attribute(join(place->parts, i + 1) + "/sas_device/" + end + "/sas_address"))
                d.sas_address = *sas;
            break;
        }
        return d;
    }

    // An NVMe namespace: its block device below the controller
    // (.../0000:00:05.0/nvme/nvme0/nvme0n1), or a multipath head whose
    // paths (nvme0c0n1) are.
    std::optional<Disk> nvme_disk(const std::string& name)
    {
        // The caller has seen the "nvme" prefix. "nvme0n1" leaves "0n1", split into 0 and 1;
        // "nvme0c0n1" leaves "0c0n1", whose first half "0c0" is no number.
        std::string_view rest = std::string_view(name).substr(4);
        unsigned number = 0;
        std::size_t n = rest.find('n');
        if (n == std::string_view::npos || !decimal(rest.substr(0, n), number) || !decimal(rest.substr(n + 1), number))
            return std::nullopt;  // a path of a multipath head, or no namespace at all
        unsigned nsid = 0;
        auto id = sys_.attribute("block/" + name + "/nsid");
        if (!id || !decimal(*id, nsid) || nsid == 0)
            return std::nullopt;
        // The place's parts are views of `rel`, which lives as long as it.
        auto rel = sys_.resolve("block/" + name);
        std::optional<Place> place = rel ? place_of(*rel) : std::nullopt;
        // Reached with a place when the namespace lies below its controller. A multipath head does
        // not, and takes the place of its first path that has one, in name order.
        for (const auto& path : sys_.list("block/" + name + "/multipath")) {
            if (place)
                break;
            if ((rel = sys_.resolve("block/" + name + "/multipath/" + path)))
                place = place_of(*rel);
        }
        if (!place)
            return std::nullopt;
        Disk d;
        // The directory after "nvme" is the controller's; the bound i + 1 leaves a name to read
        // after it.
        for (std::size_t i = place->controller + 1; i + 1 < place->parts.size(); i++)
            if (place->parts[i] == "nvme")
                d.nvme_controller = std::string(place->parts[i + 1]);
        unsigned instance = 0;
        // Four characters or fewer leave no number after "nvme"; this also catches a path in which
        // no controller was found.
        if (d.nvme_controller.size() <= 4 || !decimal(std::string_view(d.nvme_controller).substr(4), instance))
            return std::nullopt;
        d.controller = controller(*place);
        d.nvme = true;
        d.block = name;
        // The namespace ID serves as the target, so namespace 1 is "/disk@1,0" and "t1d0".
        d.target = nsid;
        d.lun = 0;
        // After every SCSI address: of two disks with one path, a SCSI one keeps it.
        d.scsi = {~0u, instance, nsid, 0};
        return d;
    }

    // SAS disks of Fusion-MPT adapters at the adapter's targets.
    void adapter_targets(std::vector<Disk>& found)
    {
        // Without a resolver the disks keep the targets Linux gave them.
        if (!resolve_)
            return;
        for (std::size_t c = 0; c < controllers_.size(); c++) {
            if (!controllers_[c].fusion_mpt)
                continue;
            // All addresses of one adapter are gathered so that the resolver is called once for
            // it, and not at all when there are none.
            std::vector<std::uint64_t> wanted;
            for (const auto& d : found)
                if (d.controller == c && !d.ata && !d.nvme)
                    if (auto a = parse_sas_address(d.sas_address))
                        wanted.push_back(*a);
            if (wanted.empty())
                continue;
            auto targets = resolve_(controllers_[c], wanted);
            // A disk whose address the resolver did not return keeps its Linux target. NVMe disks
            // drop out because their empty SAS address does not parse.
            for (auto& d : found)
                if (auto a = parse_sas_address(d.sas_address); a && d.controller == c && !d.ata)
                    if (auto it = targets.find(*a); it != targets.end())
                        d.target = it->second;
        }
    }

    Topology finish(std::vector<Disk> found)
    {
        // Has to come before the paths are built, since it changes the targets they are made from.
        adapter_targets(found);
        // Lower Linux addresses first, so that of two disks with one path
        // the first one the kernel found keeps it.
        std::sort(found.begin(), found.end(), [](const Disk& a, const Disk& b) { return a.scsi < b.scsi; });
        std::vector<bool> has_disk(controllers_.size(), false);
        Topology t;
        for (auto& d : found) {
            const Controller& c = controllers_[d.controller];
            // The longest unit, "/disk@ffffffff,ffffffff", takes 24 bytes with its NUL.
            char unit[32];
            // An NVMe namespace is at LUN 0.
            std::snprintf(unit, sizeof unit, d.ata || d.nvme ? "/disk@%x,%x" : "/sd@%x,%x", d.target, d.lun);
            d.path = c.path + unit;
        }
        // In path order, the first of each path (in the order above) kept;
        // the others are told in that order too.
        std::vector<std::uint32_t> by_path(found.size());
        for (std::size_t i = 0; i < by_path.size(); i++)
            by_path[i] = std::uint32_t(i);
        std::stable_sort(by_path.begin(), by_path.end(),
                         [&found](std::uint32_t a, std::uint32_t b) { return found[a].path < found[b].path; });
        std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // a disk left out, the one with its path
        std::vector<bool> first(by_path.size(), true);
        // Equal paths now stand side by side and `holder` marks the first of the run. With paths
        // A, A, B the second is taken by index 0, then B becomes the holder at 2.
        for (std::size_t i = 1, holder = 0; i < by_path.size(); i++) {
            if (found[by_path[i]].path != found[by_path[holder]].path) {
                holder = i;
                continue;
            }
            taken.emplace_back(by_path[i], by_path[holder]);
            first[i] = false;
        }
        // Back to address order, since the pairs begin with the index in `found`.
        std::sort(taken.begin(), taken.end());
        // Must precede the moves below, which empty the kept disks' strings.
        for (const auto& [left, holder] : taken)
            t.unnamed.push_back({found[left].block, found[left].path, found[holder].block});
        std::vector<Disk> kept;
        kept.reserve(by_path.size() - taken.size());
        for (std::size_t i = 0; i < by_path.size(); i++)
            if (first[i])
                kept.push_back(std::move(found[by_path[i]]));
        found.clear();
        found.shrink_to_fit();
        found.swap(kept);
        // Counted after the duplicates are gone, so a controller left without a disk is not marked
        // here.
        for (const auto& d : found)
            has_disk[d.controller] = true;
        // Controllers in path order, and their numbers.
        std::vector<std::size_t> order(controllers_.size());
        for (std::size_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [this](std::size_t a, std::size_t b) { return controllers_[a].path < controllers_[b].path; });
        // Maps the index of discovery to the place in path order. If controller 0 is under
        // /pci@80,0 and controller 1 under /pci@0,0, the order is {1, 0}, so disks of 0 move to 1
        // and those of 1 to 0.
        std::vector<std::size_t> new_index(controllers_.size());
        int number = 0;
        for (std::size_t i : order) {
            Controller c = controllers_[i];
            // Numbers run without gaps over controllers with disks and Fusion-MPT adapters, which
            // count even without one. Others are listed but use up no number.
            if (has_disk[i] || c.fusion_mpt)
                c.number = number++;
            new_index[i] = t.controllers.size();
            t.controllers.push_back(std::move(c));
        }
        for (auto& d : found)
            d.controller = new_index[d.controller];
        found.shrink_to_fit();
        t.disks = std::move(found);
        return t;
    }

    const SysfsReader& sys_;
    const TargetResolver& resolve_;
    std::vector<Controller> controllers_;
    // Controller directory to its index in controllers_, so that each is made once.
    std::map<std::string, std::size_t> by_sysfs_;
};

}  // namespace

Topology walk_sysfs(const SysfsReader& sys, const TargetResolver& resolve) { return Walk(sys, resolve).run(); }

std::optional<std::uint64_t> parse_sas_address(std::string_view text)
{
    // "0x" and 1 to 16 digits make 3 to 18 characters, and 16 digits fill the 64 bits exactly.
    // Empty text, as of a disk without a SAS address, is refused here.
    if (text.size() < 3 || text.size() > 18 || text.substr(0, 2) != "0x")
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text.substr(2)) {
        unsigned d = 0;
        // One digit at a time, because hex() yields no more than 32 bits.
        if (!hex(std::string_view(&c, 1), d))
            return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

}  // namespace host::linux_host
