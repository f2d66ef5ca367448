// The recorder's names: links, directories, listings, the tree below a path
// and the device tree snapshot, passed on and kept.
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "capture/recording_host.h"
#include "capture/recording_state.h"

namespace host {

namespace {

using kind = name_fact::kind;
using lock_hold = std::lock_guard<std::mutex>;

// True when each name sorts strictly before the next. greater_equal also matches equal neighbours,
// so a repeated name fails too: {a, b} passes and {a, b, b} does not. An empty list passes.
bool in_byte_order(const std::vector<std::string>& names)
{
    return std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end();
}

// Keeps the complete listing of `dir`.
void keep_listing(recording_state& s, const std::string& dir, const std::vector<std::string>& names)
{
    if (!in_byte_order(names))
        s.fault(dir, "list", "names not in byte order");
    // emplace leaves an existing entry alone, so the first listing of a directory stays the kept
    // one; a later one that differs is reported and dropped.
    auto [it, added] = s.listings.emplace(dir, names);
    if (!added && it->second != names)
        s.fault(dir, "list", "listed differently at different times");
}

// The last name of a path, and the path above it.
std::pair<std::string, std::string> split_last(const std::string& path)
{
    // The pair holds the parent first and the name second. The path must be absolute: /a/b gives
    // {/a, b}, and /a gives {/, a}, where a plain substr would leave the parent empty.
    std::size_t slash = path.rfind('/');
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_nodes(const std::vector<dev_node>& a, const std::vector<dev_node>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const dev_node& x, const dev_node& y) {
        return x.driver == y.driver && x.instance == y.instance && x.path == y.path && x.minors == y.minors;
    });
}

}  // namespace

std::optional<std::string> RecordingHost::realpath(const std::string& path)
{
    auto answer = inner_->realpath(path);
    // The walk below asks the inner host again and may change errno, so the value that belongs to
    // this answer is taken now and put back before returning.
    int error = errno;
    lock_hold hold(state_->lock);
    int walked = 0;
    auto mine = state_->walk(*inner_, path, true, walked);
    // Two empty optionals are equal, so a path that resolves on neither side is no fault.
    if (answer != mine)
        state_->fault(path, "realpath", "resolves to " + answer.value_or("nothing") + ", in the image to " +
                                            mine.value_or("nothing"));
    errno = error;
    return answer;
}

std::optional<std::string> RecordingHost::readlink(const std::string& path)
{
    auto answer = inner_->readlink(path);
    int error = errno;
    lock_hold hold(state_->lock);
    int walked = 0;
    // With false the walk may end on the link itself, which is what the kind check after it looks
    // for.
    auto mine = state_->walk(*inner_, path, false, walked);
    bool link = mine && state_->kind_of(*mine) == kind::link;
    // Two disagreements count: one side sees a link and the other does not, or both do and the
    // targets differ. The second half runs only when answer has a value, so *answer is never read
    // empty.
    if (answer.has_value() != link || (link && state_->facts[*mine].target != *answer))
        state_->fault(path, "readlink", "the link reads otherwise in the image");
    errno = error;
    return answer;
}

std::optional<std::vector<std::string>> RecordingHost::list_dir(const std::string& path)
{
    auto names = inner_->list_dir(path);
    int error = errno;
    lock_hold hold(state_->lock);
    if (names) {
        // The listing is filed under the path that resolved() returns, not the one asked, so
        // spellings that lead to one directory are compared with each other.
        if (auto dir = state_->resolved(*inner_, path, true, kind::directory))
            keep_listing(*state_, *dir, *names);
        else
            state_->fault(path, "list", "lists, but its names do not lead to a directory");
    } else {
        int walked = 0;
        auto mine = state_->walk(*inner_, path, true, walked);
        if (mine && state_->kind_of(*mine) == kind::directory)
            state_->fault(*mine, "list", "cannot be listed; the image's directory can");
    }
    errno = error;
    return names;
}

bool RecordingHost::is_directory(const std::string& path)
{
    bool answer = inner_->is_directory(path);
    lock_hold hold(state_->lock);
    // A yes is handed to resolved() as the kind to expect of the path; a no is merely compared
    // with what the walk finds.
    if (answer) {
        if (!state_->resolved(*inner_, path, true, kind::directory))
            state_->fault(path, "is a directory", "its names do not lead to a directory");
    } else {
        int walked = 0;
        auto mine = state_->walk(*inner_, path, true, walked);
        if (mine && state_->kind_of(*mine) == kind::directory)
            state_->fault(*mine, "is a directory", "said no; the image's is one");
    }
    return answer;
}

bool RecordingHost::access(const std::string& path, int mode)
{
    bool answer = inner_->access(path, mode);
    int error = errno;
    lock_hold hold(state_->lock);
    int walked = 0;
    auto mine = state_->walk(*inner_, path, true, walked);
    if (answer && !mine)
        mine = state_->resolved(*inner_, path, true, kind::file);
    std::string request = "access " + std::to_string(mode);
    if (!mine) {
        if (answer)
            state_->fault(path, request, "allowed, but its names lead nowhere");
        errno = error;
        return answer;
    }
    // An image's directories allow everything, its files all but what the
    // execute bit says.
    kind what = state_->kind_of(*mine);
    // With X_OK alone a refusal can be pinned on the execute bit and is kept as executable =
    // false. A refusal of R_OK | X_OK does not tell which part was denied, so it goes to the fault
    // below instead.
    bool only_execute = (mode & X_OK) != 0 && (mode & (R_OK | W_OK)) == 0;
    if (what == kind::file && (mode & X_OK) != 0 && (answer || only_execute)) {
        kept_file& f = state_->files[*mine];
        if (f.executable && *f.executable != answer)
            state_->fault(*mine, request, "answered differently at different times");
        f.executable = answer;
    } else if (!answer) {
        state_->fault(*mine, request, "refused; the image allows it");
    }
    errno = error;
    return answer;
}

std::vector<std::string> RecordingHost::find(const std::string& path)
{
    auto listed = inner_->find(path);
    lock_hold hold(state_->lock);
    int walked = 0;
    auto top = state_->walk(*inner_, path, false, walked);
    if (listed.empty()) {
        if (top)
            state_->fault(path, "find", "lists nothing; the image has it");
        return listed;
    }
    // More than one entry means that something lies below the top, so a directory is expected; a
    // single entry is expected to be a file.
    if (!top)
        top = state_->resolved(*inner_, path, false, listed.size() > 1 ? kind::directory : kind::file);
    if (!top || listed.front() != path) {
        state_->fault(path, "find", "lists what its names do not lead to");
        return listed;
    }
    // The slash at the end keeps a neighbour out: for /dev/a the prefix is /dev/a/, which /dev/ab
    // does not match.
    std::string shown = path.back() == '/' ? path : path + "/";
    // Every directory the walk went through, with the names it listed there.
    std::map<std::string, std::vector<std::string>> dirs;
    // Naming the key makes an empty listing, so a directory with nothing in it is kept as listed
    // and empty.
    if (state_->fact(*inner_, *top).what == kind::directory || *top == "/")
        dirs[*top];
    for (std::size_t i = 1; i < listed.size(); ++i) {
        const std::string& p = listed[i];
        if (p.compare(0, shown.size(), shown) != 0 || p.size() == shown.size()) {
            state_->fault(path, "find", "lists " + p + ", which is not below it");
            return listed;
        }
        // Entries are moved from the spelling asked to the resolved top: with /l/ leading to /x,
        // the entry /l/y/z becomes /x/y/z and adds z to the names of /x/y.
        std::string real = below(*top, p.substr(shown.size()));
        auto [dir, name] = split_last(real);
        dirs[dir].push_back(name);
        if (state_->fact(*inner_, real).what == kind::directory)
            dirs[real];
    }
    for (const auto& [dir, names] : dirs) {
        if (state_->kind_of(dir) != kind::directory && !state_->imply(dir, kind::directory))
            state_->fault(dir, "find", "lists names below what is no directory");
        keep_listing(*state_, dir, names);
    }
    return listed;
}

// The snapshot is kept whole; the directories of the nodes with minors
// are resolved, so that the minor files go where the image host looks.
void RecordingHost::keep_snapshot(const std::optional<std::vector<dev_node>>& nodes,
                                  const std::vector<std::string>& lines)
{
    lock_hold hold(state_->lock);
    if (!lines.empty())
        state_->fault("/etc/path_to_inst", "snapshot", "the host said: " + lines.front());
    if (!nodes) {
        if (state_->snapshot)
            state_->fault("/etc/path_to_inst", "snapshot", "taken at one time, not at another");
        state_->snapshot_failed = true;
        return;
    }
    // The flag set by a failed attempt catches a failure followed by a success; the branch above
    // catches the opposite order.
    if (state_->snapshot_failed || (state_->snapshot && !same_nodes(*state_->snapshot, *nodes)))
        state_->fault("/etc/path_to_inst", "snapshot", "differs from one taken before");
    if (state_->snapshot)
        return;
    state_->snapshot = *nodes;
    for (const dev_node& n : *nodes) {
        if (n.minors.empty())
            continue;
        // Node /pci@0/disk@1 gives /devices/pci@0, and a node directly below the root, such as
        // /pci@0, gives /devices.
        std::string parent = "/devices" + n.path.substr(0, n.path.rfind('/'));
        if (state_->node_dirs.count(parent) != 0)
            continue;
        auto dir = state_->resolved(*inner_, parent, true, kind::directory);
        if (!dir)
            state_->fault(parent, "snapshot", "the directory of attached nodes is no directory");
        // A directory that did not resolve is stored as an empty string: it is not tried again for
        // the next node, and the image builder skips nodes whose entry is empty.
        state_->node_dirs[parent] = dir.value_or(std::string());
    }
}

}  // namespace host
