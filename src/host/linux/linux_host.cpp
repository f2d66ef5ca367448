/*
 * Presents a Linux machine through the Host interface as a tree of device paths, built once in the
 * constructor from what sysfs tells. A path given to a request is sorted into one of three kinds:
 * a virtual file or command answered here, a node of the tree, or a file passed on to real_.
 * open_node enters each descriptor into open_, and disk_at turns it back into the disk, its
 * channel and its NVMe object for reads and disk requests. Calls share open_ under lock_, which is
 * not held while a disk is being asked. Failures leave their reason in errno.
 */
#include "host/linux/linux_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "host/io.h"
#include "host/linux/linux_commands.h"
#include "host/linux/linux_journal.h"
#include "host/linux/linux_label.h"
#include "host/linux/linux_scsi.h"

namespace host {

using namespace linux_host;

namespace {

// Bounds the links in_tree follows for one path, so that links pointing at each other end in
// ELOOP.
constexpr int MAX_LINKS = 40;
constexpr std::size_t MAX_MODULES = 4 << 20;

// Gives "/a" for "/a/b" and "/" for "/a", for "/" itself and for a name without a slash, so a loop
// that climbs with it always arrives at "/".
std::string parent_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string current_directory()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("/");
}

// A path made absolute and plain; the working directory is asked only for
// a relative one.
std::string normal(const std::string& path)
{
    return normalise(path, !path.empty() && path[0] == '/' ? std::string("/") : current_directory());
}

// A relative path taken from the working directory, as the user means it.
std::string from_here(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    // The parts are only joined, so "b" in "/a" gives "/a/b" and any ".." stays for the real file
    // system to resolve. The root is a case of its own to avoid a double slash.
    std::string here = current_directory();
    return here == "/" ? "/" + path : here + "/" + path;
}

// The content of a regular file of at most `max` bytes (a /proc file tells
// no size: it is read to its end), opened without waiting; a FIFO, a device
// or a socket in its place is refused with NOT_REGULAR.
std::optional<std::string> read_small(const std::string& path, std::size_t max)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (!keep_regular(fd))
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf);
        // A failed read is tested first, as -1 turned into a size would be huge. The limit is
        // checked before the append, so the text never grows beyond `max`.
        if (n < 0 || text.size() + std::size_t(n) > max) {
            // Kept aside because close may change errno.
            int error = n < 0 ? errno : EFBIG;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    return text;
}

// The master boot program the host keeps, standing in where Linux has
// none: a blank sector with the boot signature.
std::string blank_boot_sector()
{
    std::string s(512, '\0');
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

// Resolves links and dots; an empty string means that the path does not exist or cannot be
// resolved. realpath allocates the result when given no buffer, so it is freed here.
std::string real_path_of(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string out = real;
    std::free(real);
    return out;
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. prefix_
// has to come before real_prefix_, sys_ and mpt_, these last two before topology_, whose walk
// already uses both, and topology_ before tree_.
LinuxHost::LinuxHost(std::string prefix)
    : prefix_(std::move(prefix)),
      real_prefix_(prefix_.empty() ? std::string() : real_path_of(prefix_)),
      sys_(prefix_ + "/sys"),
      mpt_(std::make_shared<MptControl>(prefix_ + "/dev/mptctl")),
      topology_(walk_sysfs(sys_, [this](const Controller& c, const std::vector<std::uint64_t>& wanted) {
          // Only controllers driven by mptsas are asked for their SAS targets; for any other, or
          // when no ioc is found at the address, the walk gets an empty map.
          std::map<std::uint64_t, unsigned> none;
          if (c.linux_driver != "mptsas")
              return none;
          auto ioc = mpt_->ioc_of(c.address);
          return ioc ? mpt_->sas_targets(*ioc, wanted) : none;
      })),
      tree_(topology_),
      real_("/")
{
    // When two block devices come to the same device path only one can hold it, so the other is
    // named to the user instead of just being absent.
    for (const auto& [block, path, holder] : topology_.unnamed)
        message("vesk: /dev/" + block + ": not shown, its device path " + path + " is that of /dev/" + holder);
}

// Closes the descriptors still open. close_node removes its entry, so none is closed twice. No
// other call may be running by now, hence no lock.
LinuxHost::~LinuxHost()
{
    for (const auto& [fd, o] : open_)
        ::close(fd);
}

// The MPT control keeps a limit of its own, so both have to be told.
void LinuxHost::set_time_limit(unsigned seconds)
{
    Host::set_time_limit(seconds);
    mpt_->set_time_limit(seconds);
}

bool LinuxHost::present(const std::string& prefix)
{
    struct stat st {};
    return ::stat((prefix + "/sys/class/scsi_disk").c_str(), &st) == 0 ||
           ::stat((prefix + "/sys/block").c_str(), &st) == 0;
}

// An empty optional is the good case here; otherwise the text names the directory and the reason
// taken from errno.
std::optional<std::string> LinuxHost::unreadable(const std::string& prefix)
{
    SysfsReader sys(prefix + "/sys");
    if (sys.listable("block"))
        return std::nullopt;
    return prefix + "/sys/block: " + reason_text(errno);
}

bool LinuxHost::tree_path(const std::string& path) const
{
    return tree_.owns(normal(path));
}

// Finds the node for a path and leaves in `resolved` the path it was found at, which callers use
// to list it. `follow` decides only about a link at the very end; links in the middle are always
// followed. `resolved` is changed on failure too.
std::optional<TreeNode> LinuxHost::in_tree(const std::string& path, bool follow, std::string& resolved) const
{
    resolved = normal(path);
    // Each round follows at most one link, so a path with 40 links is still found in the last
    // round.
    for (int hops = 0; hops <= MAX_LINKS; hops++) {
        if (auto n = tree_.find(resolved)) {
            if (n->kind != TreeNode::Kind::link || !follow)
                return n;
            // A relative target counts from the directory that holds the link.
            resolved = normalise(n->target, parent_of(resolved));
            continue;
        }
        // A name below something that is no directory.
        for (std::string up = parent_of(resolved); up != "/"; up = parent_of(up))
            if (auto n = tree_.find(up)) {
                // The nearest ancestor found decides. If it is a link, its target replaces the
                // front of the path and the search starts again: for "/a/b/d" with "/a/b" linked
                // to "../c", rest is "/d" and the new path is "/c/d". If it is a directory the
                // name is missing, otherwise the path runs through something that cannot hold
                // names.
                if (n->kind == TreeNode::Kind::link) {
                    std::string rest = resolved.substr(up.size());
                    resolved = normalise(normalise(n->target, parent_of(up)) + rest);
                    goto next;
                }
                errno = n->kind == TreeNode::Kind::directory ? ENOENT : ENOTDIR;
                return std::nullopt;
            }
        errno = ENOENT;
        return std::nullopt;
    next:;
    }
    errno = ELOOP;
    return std::nullopt;
}

// The match is on the whole plain path, without prefix_, and callers ask here before they try the
// tree or the real files.
LinuxHost::Virtual LinuxHost::virtual_file(const std::string& path) const
{
    std::string p = normal(path);
    if (p == "/usr/sbin/smbios")
        return Virtual::smbios;
    if (p == "/usr/sbin/modinfo")
        return Virtual::modinfo;
    if (p == "/usr/sbin/dmesg")
        return Virtual::dmesg;
    if (p == "/sbin/biosdev")
        return Virtual::biosdev;
    if (p == "/var/adm/messages")
        return Virtual::messages;
    if (p == "/usr/lib/fs/ufs/mboot")
        return Virtual::mboot;
    return Virtual::none;
}

// Maps a path of the host to the one below prefix_, or gives it back unchanged when there is no
// prefix. Below a prefix the file must exist, as its real path is compared; without one nothing is
// checked.
std::optional<std::string> LinuxHost::own_file(const std::string& path) const
{
    if (prefix_.empty())
        return path;
    std::string real = real_path_of(prefix_ + path);
    // Links are resolved before the comparison, so a link that leads out of the prefix gives
    // ENOENT. The slash is part of the comparison: with the prefix "/img", "/img2/x" does not
    // match. A prefix of "/" holds every path and needs no comparison.
    if (real_prefix_.empty() || real.empty() ||
        (real_prefix_ != "/" && real.compare(0, real_prefix_.size() + 1, real_prefix_ + "/") != 0)) {
        errno = ENOENT;
        return std::nullopt;
    }
    return prefix_ + path;
}

// Takes the first of the names that exists, in this order. Whether it can be read shows only when
// it is opened.
std::optional<std::string> LinuxHost::log_file() const
{
    for (const char* name : {"messages", "syslog", "kern.log"}) {
        auto path = own_file(std::string("/var/log/") + name);
        struct stat st {};
        if (path && ::stat(path->c_str(), &st) == 0)
            return path;
    }
    return std::nullopt;
}

bool LinuxHost::virtual_present(Virtual v) const
{
    struct stat st {};
    switch (v) {
    case Virtual::smbios:
        return sys_.exists("class/dmi/id");
    case Virtual::modinfo:
        return own_file("/proc/modules") && ::stat((prefix_ + "/proc/modules").c_str(), &st) == 0;
    // Whether the kernel log can be read turns out only when the command runs.
    case Virtual::dmesg:
        return true;
    case Virtual::biosdev:
        return has_edd(sys_);
    case Virtual::messages:
        return log_file().has_value() || journal_present(prefix_);
    // open_input has a blank sector in reserve, so this file is there on every machine.
    case Virtual::mboot:
        return true;
    case Virtual::none:
        break;
    }
    return false;
}

std::string LinuxHost::device_file(const Disk& d) const { return prefix_ + "/dev/" + d.block; }

// Compares device numbers, not names, so another node or a link to the same disk is recognised. A
// partition has its own number, matches no disk and gives -1.
int LinuxHost::disk_by_device(dev_t device) const
{
    for (std::size_t i = 0; i < topology_.disks.size(); i++) {
        auto text = sys_.attribute("block/" + topology_.disks[i].block + "/dev");
        unsigned major_number = 0, minor_number = 0;
        if (text && std::sscanf(text->c_str(), "%u:%u", &major_number, &minor_number) == 2 &&
            ::makedev(major_number, minor_number) == device)
            return int(i);
    }
    return -1;
}

int LinuxHost::open_disk(const Disk& d, Channel& channel) const
{
    // The sg node takes requests without holding the caller: opened for
    // writing too, as its asynchronous interface takes requests written
    // to it (only reading commands are ever passed on).
    if (!d.generic.empty()) {
        int fd = ::open((prefix_ + "/dev/" + d.generic).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // The node is checked after opening, as the name alone does not prove what it is. If it is
        // no sg node, or cannot be opened, the block device below takes its place.
        if (fd >= 0 && is_sg_node(fd)) {
            channel = Channel{fd, true};
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
    }
    int fd = ::open(device_file(d).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    channel = Channel{fd, false};
    return fd;
}

// Opens a tree path or a real one and enters the descriptor into open_. A disk goes through
// open_disk either way, so requests find the same kind of channel however the user named it.
int LinuxHost::open_node(const std::string& path)
{
    int fd = -1;
    int disk = -1;
    Channel channel;
    if (tree_path(path)) {
        std::string resolved;
        auto n = in_tree(path, true, resolved);
        if (!n)
            return -1;
        // Only disk minors can be opened here; controllers are reached through open_adapter.
        if (n->kind != TreeNode::Kind::disk_minor) {
            errno = ENXIO;
            return -1;
        }
        disk = int(n->index);
        fd = open_disk(topology_.disks[n->index], channel);
    } else {
        // A block device of one of the disks is asked as the disk; looked
        // at before it is opened, as opening it may wait for the disk.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            disk = disk_by_device(st.st_rdev);
        if (disk >= 0) {
            fd = open_disk(topology_.disks[std::size_t(disk)], channel);
        } else {
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            channel = Channel{fd, false};
        }
    }
    if (fd < 0)
        return -1;
    // Shared, so a DiskAt handed out by disk_at keeps the object alive even if another thread
    // closes the node during a request.
    std::shared_ptr<NvmeNamespace> nvme;
    if (disk >= 0 && topology_.disks[std::size_t(disk)].nvme)
        nvme = std::make_shared<NvmeNamespace>(prefix_ + "/dev/" + topology_.disks[std::size_t(disk)].nvme_controller,
                                               path);
    std::lock_guard hold(lock_);
    // A disk of -1 marks a plain file. The zeros start the offset at the beginning and leave the
    // sector at 0, which makes disk_bytes ask for the size on first use.
    open_[fd] = Open{disk, path, std::move(nvme), channel, 0, 0, 0};
    return fd;
}

int LinuxHost::close_node(int fd)
{
    std::lock_guard hold(lock_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    // The entry goes before the descriptor, and both under the lock: the kernel may hand the
    // number to the next open at once, and that open's new entry must not be erased.
    open_.erase(it);
    return ::close(fd);
}

bool LinuxHost::is_open(int fd)
{
    std::lock_guard hold(lock_);
    return open_.count(fd) != 0;
}

off_t LinuxHost::lseek(int fd, off_t offset, int whence)
{
    if (!is_open(fd)) {
        errno = EBADF;
        return -1;
    }
    auto at = disk_at(fd);
    if (!at)
        return ::lseek(fd, offset, whence);
    // A disk is read with READ commands: the offset is kept here.
    std::uint64_t bytes = 0;
    unsigned sector = 0;
    // Asked before lock_ is taken below, as disk_bytes takes it itself.
    if (whence == SEEK_END && !disk_bytes(*at, bytes, sector))
        bytes = 0;
    std::int64_t base = 0;
    std::lock_guard hold(lock_);
    auto it = open_.find(fd);
    if (whence == SEEK_CUR)
        base = std::int64_t(it->second.offset);
    else if (whence == SEEK_END)
        base = std::int64_t(bytes);
    else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Neither a negative position nor an overflow is let through: base 100 with offset -200 gives
    // EINVAL. A position beyond the end is allowed, and read returns 0 there.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
        errno = EINVAL;
        return -1;
    }
    it->second.offset = std::uint64_t(base + offset);
    return off_t(it->second.offset);
}

// Reads a disk from the offset kept in open_, anything else from the descriptor itself. The offset
// moves only after a successful read, so a failed one can be repeated at the same place.
ssize_t LinuxHost::read(int fd, void* buf, std::size_t count)
{
    if (!is_open(fd)) {
        errno = EBADF;
        return -1;
    }
    if (auto at = disk_at(fd)) {
        std::uint64_t bytes = 0, offset = 0;
        unsigned sector = 0;
        {
            std::lock_guard hold(lock_);
            offset = open_[fd].offset;
        }
        if (!disk_bytes(*at, bytes, sector))
            return -1;
        // Cuts the request at the end of the disk: with 1024 bytes, offset 1000 and count 100, n
        // is 24, and the next call returns 0 as at the end of a file.
        std::size_t n = offset >= bytes ? 0 : std::size_t(std::min<std::uint64_t>(count, bytes - offset));
        if (n > 0 && !read_disk(*at, offset, n, static_cast<unsigned char*>(buf)))
            return -1;
        std::lock_guard hold(lock_);
        open_[fd].offset = offset + n;
        return ssize_t(n);
    }
    return read_some(fd, buf, count);
}

// Copies what a request needs out of open_, so that the request can run without the lock. The
// errors differ on purpose: EBADF for a descriptor not opened here, ENOTTY for one that is no
// disk. The disk pointer refers into topology_ and needs its list to stay unchanged.
std::optional<LinuxHost::DiskAt> LinuxHost::disk_at(int fd)
{
    std::lock_guard hold(lock_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return std::nullopt;
    }
    if (it->second.disk < 0) {
        errno = ENOTTY;
        return std::nullopt;
    }
    return DiskAt{&topology_.disks[std::size_t(it->second.disk)], it->second.disk, it->second.path,
                  it->second.channel, it->second.nvme, fd};
}

bool LinuxHost::stdin_is_terminal()
{
    termios t {};
    return ::tcgetattr(0, &t) == 0;
}

std::optional<std::string> LinuxHost::realpath(const std::string& path)
{
    if (!tree_path(path))
        return real_.realpath(from_here(path));
    std::string resolved;
    if (!in_tree(path, true, resolved))
        return std::nullopt;
    return resolved;
}

std::optional<std::string> LinuxHost::readlink(const std::string& path)
{
    if (!tree_path(path))
        return real_.readlink(from_here(path));
    std::string resolved;
    // Not followed, as the link itself is wanted; any other node gives EINVAL as readlink(2) does.
    auto n = in_tree(path, false, resolved);
    if (!n)
        return std::nullopt;
    if (n->kind != TreeNode::Kind::link) {
        errno = EINVAL;
        return std::nullopt;
    }
    return n->target;
}

std::optional<std::vector<std::string>> LinuxHost::list_dir(const std::string& path)
{
    if (!tree_path(path))
        return real_.list_dir(from_here(path));
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n)
        return std::nullopt;
    if (n->kind != TreeNode::Kind::directory) {
        errno = ENOTDIR;
        return std::nullopt;
    }
    return tree_.list(resolved);
}

bool LinuxHost::access(const std::string& path, int mode)
{
    if (Virtual v = virtual_file(path); v != Virtual::none) {
        if (v == Virtual::messages) {
            // An existing log file is judged by its own permissions; the journal that stands in
            // for it can only be read.
            if (auto log = log_file())
                return real_.access(*log, mode);
            if (!journal_present(prefix_)) {
                errno = ENOENT;
                return false;
            }
            if (mode & (W_OK | X_OK)) {
                errno = EACCES;
                return false;
            }
            return true;
        }
        if (!virtual_present(v)) {
            errno = ENOENT;
            return false;
        }
        // mboot is data, the other names left here are commands, so only those pass a test for
        // execution. None can be written.
        bool command = v != Virtual::mboot;
        if ((mode & W_OK) || ((mode & X_OK) && !command)) {
            errno = EACCES;
            return false;
        }
        return true;
    }
    if (!tree_path(path))
        return real_.access(from_here(path), mode);
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n)
        return false;
    bool dir = n->kind == TreeNode::Kind::directory;
    // The tree is read-only, and execute permission means searching a directory, so no other node
    // has it.
    if ((mode & W_OK) || ((mode & X_OK) && !dir)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool LinuxHost::is_directory(const std::string& path)
{
    if (!tree_path(path))
        return virtual_file(path) == Virtual::none && real_.is_directory(from_here(path));
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    return n && n->kind == TreeNode::Kind::directory;
}

// Lists the path and all below it. A link given as the start is listed but not entered, as it is
// looked up without following.
std::vector<std::string> LinuxHost::find(const std::string& path)
{
    if (!tree_path(path))
        return real_.find(from_here(path));
    std::vector<std::string> out;
    std::string resolved;
    auto top = in_tree(path, false, resolved);
    if (!top)
        return out;
    out.push_back(path);
    // Depth first, each directory in byte order, as find lists a tree.
    std::function<void(const std::string&, const std::string&)> below = [&](const std::string& shown,
                                                                              const std::string& at) {
        auto names = tree_.list(at);
        if (!names)
            return;
        std::string shown_dir = shown.back() == '/' ? shown : shown + "/";
        std::string at_dir = at == "/" ? at : at + "/";
        for (const auto& name : *names) {
            out.push_back(shown_dir + name);
            below(shown_dir + name, at_dir + name);
        }
    };
    below(path, resolved);
    return out;
}

std::unique_ptr<std::istream> LinuxHost::open_input(const std::string& path)
{
    switch (virtual_file(path)) {
    case Virtual::messages:
        if (auto log = log_file())
            return real_.open_input(*log);
        if (journal_present(prefix_))
            return journal_kernel_lines(prefix_);
        errno = ENOENT;
        return nullptr;
    case Virtual::mboot:
        // A real file of that name is preferred to the blank sector.
        if (auto in = real_.open_input(from_here(path)))
            return in;
        return std::make_unique<std::istringstream>(blank_boot_sector());
    case Virtual::none:
        break;
    default:
        // What is left are the commands, which can be run but not read.
        errno = EACCES;
        return nullptr;
    }
    if (!tree_path(path))
        return real_.open_input(from_here(path));
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n)
        return nullptr;
    // Only nodes that carry content can be read as text; a device node gives EACCES.
    if (n->kind != TreeNode::Kind::file) {
        errno = n->kind == TreeNode::Kind::directory ? EISDIR : EACCES;
        return nullptr;
    }
    return std::make_unique<std::istringstream>(n->content);
}

std::unique_ptr<output_file> LinuxHost::create_output(const std::string& path)
{
    // Neither the tree nor a virtual name can be replaced by a file, even where the real directory
    // would allow it.
    if (tree_path(path) || virtual_file(path) != Virtual::none) {
        errno = EACCES;
        return nullptr;
    }
    return real_.create_output(from_here(path));
}

std::optional<std::vector<dev_node>> LinuxHost::devinfo_snapshot() { return tree_.snapshot(); }

bool LinuxHost::devinfo_walk(const std::function<void(const dev_node&)>& visit)
{
    tree_.walk(visit);
    return true;
}

std::optional<std::string> LinuxHost::run_command(const std::string& path)
{
    Virtual v = virtual_file(path);
    // The log and the boot program have virtual names too, but are no commands.
    if (v == Virtual::none || v == Virtual::messages || v == Virtual::mboot) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (!virtual_present(v)) {
        errno = ENOENT;
        return std::nullopt;
    }
    switch (v) {
    case Virtual::smbios:
        return smbios_text(sys_);
    case Virtual::modinfo: {
        auto path = own_file("/proc/modules");
        if (!path)
            return std::nullopt;
        if (auto text = read_small(*path, MAX_MODULES))
            return modinfo_text(*text);
        // Why the module list cannot be had, said once a run.
        int error = errno;
        // exchange() gives the old value and sets the flag in one step, so only the first caller
        // reports. The reason was saved before, as the message may change errno, and is put back
        // for the caller.
        if ((error == NOT_REGULAR || error == EFBIG) && !modules_refused_.exchange(true))
            message("vesk: " + *path + ": " +
                    (error == EFBIG ? "larger than " + std::to_string(MAX_MODULES >> 20) + " MiB"
                                    : reason_text(error)));
        errno = error;
        return std::nullopt;
    }
    case Virtual::dmesg: {
        // With a prefix the log must come from the files below it, not from the running kernel's
        // own buffer.
        if (prefix_.empty())
            return kernel_log();
        auto path = own_file("/proc/kmsg");
        return path ? kernel_log(*path) : std::nullopt;
    }
    case Virtual::biosdev: {
        std::vector<DiskSignature> signatures;
        // Every disk gets an entry, with signature 0 when it cannot be opened or read or has no
        // boot signature.
        for (std::size_t i = 0; i < topology_.disks.size(); i++) {
            const Disk& d = topology_.disks[i];
            DiskSignature s{d.path, 0};
            // These descriptors are never entered into open_; the fd of -1 makes disk_bytes leave
            // the table alone.
            DiskAt at{&d, int(i), device_file(d), {}, nullptr, -1};
            int fd = open_disk(d, at.channel);
            unsigned char sector[512];
            if (fd >= 0) {
                if (read_disk(at, 0, sizeof sector, sector) && sector[510] == 0x55 && sector[511] == 0xAA)
                    s.signature = std::uint32_t(sector[440]) | std::uint32_t(sector[441]) << 8 |
                                  std::uint32_t(sector[442]) << 16 | std::uint32_t(sector[443]) << 24;
                ::close(fd);
            }
            signatures.push_back(std::move(s));
        }
        return biosdev_text(sys_, signatures);
    }
    default:
        break;
    }
    errno = ENOENT;
    return std::nullopt;
}

std::unique_ptr<AdapterPort> LinuxHost::open_adapter(const std::string& path)
{
    if (!tree_path(path)) {
        errno = ENXIO;
        return nullptr;
    }
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n)
        return nullptr;
    // Of a controller's minors only devctl gives a port; the others fail like a path outside the
    // tree.
    if (n->kind != TreeNode::Kind::controller_minor || n->minor != "devctl") {
        errno = ENXIO;
        return nullptr;
    }
    auto ioc = mpt_->ioc_of(topology_.controllers[n->index].address);
    if (!ioc)
        return nullptr;
    return std::make_unique<MptPort>(mpt_, *ioc, path);
}

std::optional<std::string> LinuxHost::hostname()
{
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so the name ends with a zero even when it
    // was cut short.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    return std::string(buf);
}

std::optional<host_entry> LinuxHost::host_by_name(const std::string& name) { return real_.host_by_name(name); }

std::time_t LinuxHost::now() { return real_.now(); }

// Gives the Linux name, such as "/dev/sda", without prefix_, so it is meant for showing and not
// for opening. Anything but a disk minor gives an empty string.
std::string LinuxHost::os_device_name(const std::string& path)
{
    if (!tree_path(path))
        return {};
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n || n->kind != TreeNode::Kind::disk_minor)
        return {};
    return "/dev/" + topology_.disks[n->index].block;
}

std::string LinuxHost::disk_wwn(const std::string& path)
{
    if (!tree_path(path))
        return {};
    std::string resolved;
    auto n = in_tree(path, true, resolved);
    if (!n || n->kind != TreeNode::Kind::disk_minor)
        return {};
    auto wwid = sys_.attribute("block/" + topology_.disks[n->index].block + "/device/wwid");
    // Only these two forms hold a plain hexadecimal number; a "t10." identifier, for one, gives an
    // empty string. Both prefixes have four characters, which the cut below relies on.
    if (!wwid || (wwid->rfind("naa.", 0) != 0 && wwid->rfind("eui.", 0) != 0))
        return {};
    std::string digits = wwid->substr(4);
    // At most 32 digits, which is 16 bytes. "naa.5000C500A1B2C3D4" passes and comes out as
    // "0x5000c500a1b2c3d4".
    if (digits.empty() || digits.size() > 32 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return {};
    for (char& c : digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "0x" + digits;
}

}  // namespace host
