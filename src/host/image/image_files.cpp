/*
 * Answers file questions from the tree of an image: links, listings, access, searches, reading,
 * writing, the device instance list and stored command output. A path is first resolved within the
 * image by resolve or resolve_mode, and the system is then asked about local() of the result.
 * Simple questions run inside looked_up, while list_dir, find and create_output take lock_
 * exclusively and call resolve themselves. Output goes to a temporary file beside its final name
 * and takes that name only when commit succeeds.
 */
#include "host/image/image_names.h"
#include "host/image/image_reading.h"
#include "host/lines.h"

#include "host/io.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <list>
#include <ostream>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <unordered_map>
#include <utility>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace host {

bool ImageHost::stdin_is_terminal()
{
    termios t {};
    // tcgetattr fails on anything but a terminal, so its success is the answer. Descriptor 0 is
    // that of the running process, not one from the image's node table.
    return ::tcgetattr(0, &t) == 0;
}

std::optional<std::string> ImageHost::realpath(const std::string& path)
{
    return looked_up([&]() -> std::optional<std::string> {
        std::string resolved;
        if (!resolve(path, Last::follow, resolved))
            return std::nullopt;
        return resolved;
    });
}

std::optional<std::string> ImageHost::readlink(const std::string& path)
{
    return looked_up([&]() -> std::optional<std::string> {
        std::string resolved;
        Entry* e = nullptr;
        if (!resolve(path, Last::keep, resolved, &e))
            return std::nullopt;
        // The root is tested by name first, so its entry is not consulted. Anything that is not a
        // link gives EINVAL, as readlink(2) does.
        if (resolved == "/" || !S_ISLNK(e->mode)) {
            errno = EINVAL;
            return std::nullopt;
        }
        const std::string_view* target = link_target(resolved, *e);
        if (target == nullptr)
            return std::nullopt;
        // The target is copied out here, so the caller keeps no view into the entry's storage.
        return std::string(*target);
    });
}

std::optional<std::vector<std::string>> ImageHost::list_dir(const std::string& path)
{
    // Taken exclusively because the seeding below changes the entry tree.
    std::lock_guard<std::shared_mutex> hold(lock_);
    std::string resolved;
    Entry* e = nullptr;
    if (!resolve(path, Last::follow, resolved, &e))
        return std::nullopt;
    auto typed = typed_entries(local(resolved));
    if (!typed)
        return std::nullopt;
    // The listing tells the kind of each entry: a walk through them need not
    // look at them again, once lstat is seen to search the directory.
    std::string dir = resolved == "/" ? resolved : resolved + "/";
    // Names can be listed in a directory that may not be searched, so one lstat of the first name
    // proves the search before the listed kinds are taken over. When it fails nothing is seeded.
    // The mode it returned is complete, permission bits included, and is kept for that first
    // entry.
    if (!e->listed && !typed->empty()) {
        struct stat st {};
        if (::lstat(local(dir + typed->front().name).c_str(), &st) == 0) {
            seed(*e, *typed);
            Entry& first = e->add(typed->front().name, &arena_);
            first.mode = st.st_mode;
            first.whole_mode = true;
        }
    }
    std::vector<std::string> names;
    names.reserve(typed->size());
    // The names are moved out last, since the seeding above still reads them.
    for (auto& d : *typed)
        names.push_back(std::move(d.name));
    return names;
}

bool ImageHost::access(const std::string& path, int mode)
{
    return looked_up([&]() -> bool {
        std::string resolved;
        mode_t have = 0;
        // The final true is passed here and in run_command, which look at permission bits and not
        // just at the file type.
        if (!resolve_mode(path, resolved, have, true))
            return false;
        // Only the owner's bits count, whoever runs the process. For R_OK | W_OK on a file of mode
        // 0444, need is 0600 and have & need is 0400, so the answer is EACCES. F_OK leaves need at
        // 0, and a path that resolves passes.
        mode_t need = 0;
        if (mode & R_OK)
            need |= S_IRUSR;
        if (mode & W_OK)
            need |= S_IWUSR;
        if (mode & X_OK)
            need |= S_IXUSR;
        if ((have & need) != need) {
            errno = EACCES;
            return false;
        }
        return true;
    });
}

bool ImageHost::is_directory(const std::string& path)
{
    return looked_up([&]() -> bool {
        std::string resolved;
        mode_t mode = 0;
        return resolve_mode(path, resolved, mode) && S_ISDIR(mode);
    });
}

// Walks depth first, each directory's name before its contents. Two paths advance together: the
// shown one goes into the results, the resolved one is listed. A directory that cannot be listed
// keeps its own line and adds nothing below it. The caller holds lock_; nothing here takes it.
void ImageHost::find_below(const std::string& shown, const std::string& resolved,
                           std::vector<std::string>& out) const
{
    auto names = typed_entries(local(resolved));
    if (!names)
        return;
    std::string shown_dir = shown.empty() || shown.back() != '/' ? shown + "/" : shown;
    std::string resolved_dir = resolved == "/" ? resolved : resolved + "/";
    for (const auto& e : *names) {
        out.push_back(shown_dir + e.name);
        if (e.is_dir())
            find_below(shown_dir + e.name, resolved_dir + e.name, out);
    }
}

std::vector<std::string> ImageHost::find(const std::string& path)
{
    std::lock_guard<std::shared_mutex> hold(lock_);
    std::vector<std::string> out;
    std::string resolved;
    Entry* e = nullptr;
    if (!resolve(path, Last::keep, resolved, &e))
        return out;
    // The walk knows the kind of what it reached; the root is looked at.
    mode_t type = e->mode;
    struct stat st {};
    // A mode of 0 means the entry's kind is not yet known. The root was resolved with Last::keep,
    // so a link given as the path is reported but not entered.
    if (type == 0) {
        if (::lstat(local(resolved).c_str(), &st) != 0)
            return out;
        type = st.st_mode;
    }
    out.push_back(path);
    if (S_ISDIR(type))
        find_below(path, resolved, out);
    return out;
}

std::unique_ptr<std::istream> ImageHost::open_input(const std::string& path)
{
    return looked_up([&] { return input(path); });
}

std::unique_ptr<std::istream> ImageHost::input(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!resolve_mode(path, resolved, mode))
        return nullptr;
    if (!S_ISREG(mode)) {
        errno = S_ISDIR(mode) ? EISDIR : NOT_REGULAR;
        return nullptr;
    }
    // Opened again as a regular file: what took its place since is refused.
    int fd = open_regular(local(resolved));
    if (fd < 0)
        return nullptr;
    return std::make_unique<FdIStream>(fd);
}

namespace {

// errno for a final name that may not be replaced: anything but a regular
// file, a link above all, is left alone.
bool replaceable(int dir, const std::string& name)
{
    struct stat st {};
    // ENOENT is the good case: the name is free. As links are not followed, a link whose target is
    // missing is still found here, and refused.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return true;
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : NOT_REGULAR;
    return false;
}

// A new file in a directory held open, renamed over the final name on commit.
class ImageOutput : public output_file {
public:
    // Takes over both the directory and the file descriptor.
    ImageOutput(int dir, std::string final_name, std::string temp_name, int fd)
        : dir_(dir), final_(std::move(final_name)), temp_(std::move(temp_name)), out_(fd)
    {
    }
    // Without a successful commit the temporary file is removed, so an abandoned output leaves the
    // final name as it was. The removal needs dir_, which is therefore closed after it.
    ~ImageOutput() override
    {
        if (!committed_)
            ::unlinkat(dir_, temp_.c_str(), 0);
        ::close(dir_);
    }
    ImageOutput(const ImageOutput&) = delete;
    ImageOutput& operator=(const ImageOutput&) = delete;

    std::ostream& stream() override { return out_; }

    // The order matters: the output must be complete before the rename, or a partly written file
    // could take the final name. The name is checked again because it may have changed since
    // create_output. After a failure committed_ stays false, so the destructor still removes the
    // temporary file.
    bool commit() override
    {
        if (committed_) {
            errno = EINVAL;
            return false;
        }
        if (!out_.complete())
            return false;
        if (!replaceable(dir_, final_) || ::renameat(dir_, temp_.c_str(), dir_, final_.c_str()) != 0)
            return false;
        committed_ = true;
        return true;
    }

private:
    int dir_;
    std::string final_, temp_;
    FdOStream out_;
    bool committed_ = false;
};

// Creates a new file named after `name` in `dir`, exclusively and through
// no link; -1 when it cannot.
int create_beside(int dir, const std::string& name, std::string& temp)
{
    // Shared by all threads, so two outputs of one process get different names; the process id and
    // a random number keep other processes apart. For "log" a name may be ".log.812.1.40377".
    static std::atomic<unsigned> serial = 0;
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + "." +
               std::to_string(random() % 1000000);
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        // O_EXCL reports a taken name as EEXIST, and only that is tried again, up to 100 times.
        // Any other error goes back at once with its errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

std::unique_ptr<output_file> ImageHost::create_output(const std::string& path)
{
    std::lock_guard<std::shared_mutex> hold(lock_);
    std::size_t slash = path.rfind('/');
    // "/var/adm/log" splits into "/var/adm" and "log"; "/log" and a bare "log" both belong to "/".
    // A path ending in a slash leaves an empty name and is refused as a directory.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string dir_path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    std::string resolved;
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return nullptr;
    }
    // A link to a directory counts as that directory: the path it resolves
    // to names the directory itself, opened through no link.
    if (!resolve(dir_path, Last::follow, resolved))
        return nullptr;
    int dir = ::open(local(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return nullptr;
    struct stat st {};
    std::string temp;
    int fd = -1;
    // The owner's write bit is tested explicitly, so a process privileged to write anywhere is
    // refused as well.
    if (::fstat(dir, &st) != 0 || (st.st_mode & S_IWUSR) == 0)
        errno = EACCES;
    else if (replaceable(dir, name))
        fd = create_beside(dir, name, temp);
    if (fd < 0) {
        // close may change errno, so the reason of the failure is kept across it.
        int saved = errno;
        ::close(dir);
        errno = saved;
        return nullptr;
    }
    return std::make_unique<ImageOutput>(dir, name, temp, fd);
}

std::optional<std::vector<dev_node>> ImageHost::devinfo_snapshot()
{
    std::vector<dev_node> nodes;
    if (!devinfo_walk([&nodes](const dev_node& n) { nodes.push_back(n); }))
        return std::nullopt;
    return nodes;
}

bool ImageHost::devinfo_walk(const std::function<void(const dev_node&)>& visit)
{
    // The lock is held while the layer looks things up, never while a node
    // is visited (the visitor may open nodes).
    std::unique_ptr<std::istream> in = open_input("/etc/path_to_inst");
    // Malformed lines are reported until one walk has reached the end of the file; later walks
    // skip them silently.
    bool tell = !inst_faults_told_;
    if (!in)
        return false;
    // The listings of the parent directories that are there, each taken
    // once; a missing one is looked for again (and takes no room).
    std::unordered_map<std::string, std::vector<dir_entry>> listed;
    const std::vector<dir_entry> none;
    std::string line;
    int number = 0;
    bool cut = false;
    while (read_line(*in, line, MAX_LINE, &cut)) {
        ++number;
        std::size_t first = line.find_first_not_of(" \t");
        // A line cut at MAX_LINE that is blank so far may hold text further on, so it counts as
        // malformed and not as empty. A cut comment is still skipped.
        if (first == std::string::npos ? !cut : line[first] == '#')
            continue;
        auto n = cut ? std::nullopt : parse_inst_line(line);
        if (!n) {
            if (tell)
                message("vesk: /etc/path_to_inst: line " + std::to_string(number) + ": malformed entry");
            continue;
        }
        // For "/pci@0/scsi@1" the listing is that of "/devices/pci@0", and the minors are sought
        // there by the prefix "scsi@1:". When the parent is missing, the node is visited with the
        // empty listing.
        std::size_t slash = n->path.rfind('/');
        std::string parent = "/devices" + n->path.substr(0, slash);
        auto it = listed.find(parent);
        const std::vector<dir_entry>* listing = &none;
        if (it != listed.end()) {
            listing = &it->second;
        } else {
            std::string resolved;
            std::optional<std::vector<dir_entry>> names;
            if (looked_up([&] { return resolve(parent, Last::follow, resolved); }))
                names = typed_entries(local(resolved));
            if (names)
                listing = &listed.emplace(parent, std::move(*names)).first->second;
        }
        n->minors = minors_of(*listing, n->path.substr(slash + 1) + ":");
        visit(*n);
    }
    inst_faults_told_ = true;
    return true;
}

// Nothing is executed: the text of the file at the command's path is returned as its output. The
// owner's execute bit must still be set, as for a real command.
std::optional<std::string> ImageHost::run_command(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode, true); }))
        return std::nullopt;
    if (!S_ISREG(mode) || (mode & S_IXUSR) == 0) {
        // A regular file gets here only without its execute bit, so it shares EACCES with
        // directories.
        errno = S_ISREG(mode) || S_ISDIR(mode) ? EACCES : NOT_REGULAR;
        return std::nullopt;
    }
    return read_file(local(resolved), MAX_COMMAND_OUTPUT, path, "output");
}

}  // namespace host
