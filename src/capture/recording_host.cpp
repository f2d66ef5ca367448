/*
 * Passes requests to an inner host and keeps the answers in one recording_state, guarded by its
 * lock. A typical request asks the inner host first, saves errno, takes the lock, compares the
 * answer with what a walk over the recorded names gives, files the answer or a fault, and restores
 * errno. A fault is a note for the image and does not change what the caller receives. Streams and
 * multipath nodes handed out share the state through a shared_ptr and go on recording as they are
 * used, while output files swallow what is written to them.
 */
#include "capture/recording_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <unistd.h>

#include "capture/recording_state.h"

namespace host {

namespace {

using kind = name_fact::kind;
using lock_hold = std::lock_guard<std::mutex>;

// The most of one file a capture keeps.
constexpr std::size_t MAX_KEPT_FILE = std::size_t(256) << 20;

// An input stream whose bytes are kept as they are read (seeking included).
class tee_buf : public std::streambuf {
public:
    tee_buf(std::unique_ptr<std::istream> in, std::shared_ptr<recording_state> s, std::string path)
        : in_(std::move(in)), state_(std::move(s)), path_(std::move(path)), buf_(CHUNK)
    {
        // The get area starts empty, so the first read comes to underflow().
        setg(buf_.data(), buf_.data(), buf_.data());
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // The buffer just used up is counted into the offset: after a full chunk of 65536 bytes
        // start_ grows by 65536. Before the first read and after a seek the area is empty and adds
        // nothing.
        start_ += std::uint64_t(egptr() - eback());
        std::streamsize n = in_->rdbuf()->sgetn(buf_.data(), std::streamsize(buf_.size()));
        if (n <= 0) {
            // start_ already counts the old buffer, so the area must be emptied here; otherwise
            // another read at the end would count the same bytes twice.
            setg(buf_.data(), buf_.data(), buf_.data());
            return traits_type::eof();
        }
        // The whole chunk is kept before the reader sees its first byte, so the record can reach
        // further than the reader does.
        keep(std::size_t(n));
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override
    {
        if ((which & std::ios::in) == 0)
            return pos_type(off_type(-1));
        auto here = off_type(start_) + off_type(gptr() - eback());
        // Asking for the position must not disturb the buffer, so it is answered from start_ and
        // the read pointer: a chunk starting at 65536 with 10 bytes taken gives 65546.
        if (dir == std::ios::cur && off == 0)
            return pos_type(here);
        // The inner stream already stands at the end of the chunk, not where the reader is, so a
        // relative seek is turned into an absolute one first. A refused seek leaves the buffer and
        // start_ as they were.
        pos_type to = dir == std::ios::cur ? in_->rdbuf()->pubseekpos(pos_type(here + off), std::ios::in)
                                           : in_->rdbuf()->pubseekoff(off, dir, std::ios::in);
        if (to == pos_type(off_type(-1)))
            return to;
        start_ = std::uint64_t(off_type(to));
        setg(buf_.data(), buf_.data(), buf_.data());
        return to;
    }

    pos_type seekpos(pos_type pos, std::ios::openmode which) override { return seekoff(off_type(pos), std::ios::beg, which); }

private:
    static constexpr std::size_t CHUNK = 64 * 1024;

    void keep(std::size_t n);

    std::unique_ptr<std::istream> in_;
    std::shared_ptr<recording_state> state_;
    std::string path_;
    std::vector<char> buf_;
    std::uint64_t start_ = 0;  // the file offset of the buffer's start
};

// Merges the chunk in buf_ into the kept content, which has no holes: a chunk may overlap the
// bytes held or follow directly on them.
void tee_buf::keep(std::size_t n)
{
    lock_hold hold(state_->lock);
    kept_file& f = state_->files[path_];
    if (f.too_large)
        return;
    f.known = true;
    std::string& c = f.content;
    // With 100 bytes kept, a chunk at offset 200 would leave a gap of unknown bytes. The flag set
    // here is the one used for size, and it stops later chunks from being kept; the bytes held so
    // far stay.
    if (start_ > c.size()) {
        f.too_large = true;
        state_->fault(path_, "read", "read past bytes it did not read");
        return;
    }
    auto at = std::size_t(start_);
    // With 100 bytes kept and 80 arriving at offset 60, common is 40: those 40 are compared, and
    // the other 40 are appended to make 140. Bytes already kept are not overwritten, and a
    // difference is reported once per file.
    std::size_t common = std::min(n, c.size() - at);
    if (c.compare(at, common, buf_.data(), common) != 0 && !f.changed) {
        f.changed = true;
        state_->fault(path_, "read", "the content changed between readings");
    }
    // The chunk that would cross the limit is not kept at all, not even the part that would fit.
    if (at + n > MAX_KEPT_FILE) {
        f.too_large = true;
        state_->fault(path_, "read", "larger than a capture keeps");
        return;
    }
    if (at + n > c.size())
        c.append(buf_.data() + common, n - common);
}

class tee_stream : public std::istream {
public:
    tee_stream(std::unique_ptr<std::istream> in, std::shared_ptr<recording_state> s, std::string path)
        : std::istream(nullptr), buf_(std::move(in), std::move(s), std::move(path))
    {
        // The base is built before buf_ exists, so it starts with a null buffer, which sets
        // badbit. Setting the buffer here also clears that state.
        rdbuf(&buf_);
    }

private:
    tee_buf buf_;
};

// Output that goes nowhere: nothing is written on a host under capture.
class discard_buf : public std::streambuf {
protected:
    // Returning eof would mean failure, so not_eof turns an eof argument, as a flush may pass,
    // into some other value.
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class discarded_output : public output_file {
public:
    discarded_output() : out_(&buf_) {}
    std::ostream& stream() override { return out_; }
    bool commit() override
    {
        if (committed_) {
            errno = EINVAL;
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    // Declared before out_, which points to it, so it is destroyed after the stream.
    discard_buf buf_;
    std::ostream out_;
    bool committed_ = false;
};

class recording_multipath : public MultipathNode {
public:
    recording_multipath(std::unique_ptr<MultipathNode> inner, std::shared_ptr<recording_state> s, std::string node)
        : inner_(std::move(inner)), state_(std::move(s)), node_(std::move(node))
    {
    }

    int client_path(const std::string& phci, const std::string& addr, std::string& client) override
    {
        int rc = inner_->client_path(phci, addr, client);
        int error = errno;
        // A failed lookup is kept as an empty optional, so success at one time and failure at
        // another compare unequal as well. emplace keeps the first answer for a pair.
        std::optional<std::string> answer;
        if (rc == 0)
            answer = client;
        lock_hold hold(state_->lock);
        auto [it, added] = state_->multipath[node_].emplace(std::pair(phci, addr), answer);
        if (!added && it->second != answer)
            state_->fault(node_, "client " + phci + " " + addr, "answered differently at different times");
        errno = error;
        return rc;
    }

private:
    std::unique_ptr<MultipathNode> inner_;
    std::shared_ptr<recording_state> state_;
    std::string node_;
};

}  // namespace

// The inner host is dereferenced before its ownership is taken over, so it must not be null.
// Moving the pointer does not move the host, and inner_ stays valid.
RecordingHost::RecordingHost(std::unique_ptr<Host> inner, std::optional<std::time_t> clock)
    : RecordingHost(*inner, clock)
{
    owned_ = std::move(inner);
}

RecordingHost::RecordingHost(Host& inner, std::optional<std::time_t> clock)
    : inner_(&inner), state_(std::make_shared<recording_state>())
{
    state_->clock = clock;
    // The qualified call sets this host's own limit alone; the override would also hand the inner
    // host's value back to it.
    Host::set_time_limit(inner_->time_limit());
}

RecordingHost::~RecordingHost() = default;

void RecordingHost::begin_pass()
{
    lock_hold hold(state_->lock);
    for (auto& [path, answers] : state_->adapters)
        answers->begin_pass();
}

void RecordingHost::set_time_limit(unsigned seconds)
{
    Host::set_time_limit(seconds);
    inner_->set_time_limit(seconds);
}

bool RecordingHost::node_of(int fd, std::string& node) const
{
    lock_hold hold(state_->lock);
    auto it = state_->fds.find(fd);
    if (it == state_->fds.end())
        return false;
    node = it->second.node;
    return true;
}

bool RecordingHost::stdin_is_terminal() { return inner_->stdin_is_terminal(); }

std::time_t RecordingHost::now()
{
    // Here the lock is held while the inner host is asked, so two threads with the first request
    // cannot settle on different times.
    lock_hold hold(state_->lock);
    if (!state_->clock)
        state_->clock = inner_->now();
    return *state_->clock;
}

std::optional<std::string> RecordingHost::hostname()
{
    auto name = inner_->hostname();
    int error = errno;
    lock_hold hold(state_->lock);
    // host_name is an optional within an optional: an empty outer one means not asked yet, an
    // empty inner one that the host gave no name. The first answer stays.
    if (state_->host_name && *state_->host_name != name)
        state_->fault("/etc/nodename", "hostname", "answered differently at different times");
    else
        state_->host_name = name;
    errno = error;
    return name;
}

std::optional<host_entry> RecordingHost::host_by_name(const std::string& name)
{
    auto entry = inner_->host_by_name(name);
    int error = errno;
    lock_hold hold(state_->lock);
    // Entries stay in the order in which the names were first asked, and the hosts lines of the
    // image are written in that order. Failed lookups are kept too, as empty entries.
    auto& seen = state_->host_entries;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == name; });
    auto same = [](const std::optional<host_entry>& a, const std::optional<host_entry>& b) {
        return a.has_value() == b.has_value() && (!a || (a->name == b->name && a->address == b->address));
    };
    if (it == seen.end())
        seen.emplace_back(name, entry);
    else if (!same(it->second, entry))
        state_->fault("/etc/hosts", name, "answered differently at different times");
    errno = error;
    return entry;
}

std::unique_ptr<std::istream> RecordingHost::open_input(const std::string& path)
{
    auto in = inner_->open_input(path);
    int error = errno;
    lock_hold hold(state_->lock);
    int walked = 0;
    auto mine = state_->walk(*inner_, path, true, walked);
    if (!in) {
        if (mine && state_->kind_of(*mine) == kind::file)
            state_->fault(*mine, "open", "does not open; the image's file would");
        errno = error;
        return nullptr;
    }
    mine = state_->resolved(*inner_, path, true, kind::file);
    if (!mine) {
        state_->fault(path, "open", "opens, but its names do not lead to a file");
        return in;
    }
    // The stream files its bytes under the resolved path, so readings through different names of
    // one file are checked against each other.
    return std::make_unique<tee_stream>(std::move(in), state_, *mine);
}

std::optional<std::string> RecordingHost::run_command(const std::string& path)
{
    held_lines held;
    auto out = inner_->run_command(path);
    int error = errno;
    const auto& lines = held.tell();
    lock_hold hold(state_->lock);
    if (!lines.empty())
        state_->fault(path, "run", told(lines));
    int walked = 0;
    // A command that ran shows that a file is there, so resolved() is told to expect one; after a
    // failure the names are merely walked.
    auto mine = out ? state_->resolved(*inner_, path, true, kind::file) : state_->walk(*inner_, path, true, walked);
    if (!mine || state_->kind_of(*mine) != kind::file) {
        if (out)
            state_->fault(path, "run", "runs, but its names do not lead to a file");
        errno = error;
        return out;
    }
    kept_file& f = state_->files[*mine];
    if (out) {
        // A command's output goes into the same field as the bytes read from a file, so reading
        // the path and running it must give the same text. The latest output replaces what was
        // held.
        if (f.known && f.content != *out)
            state_->fault(*mine, "run", "printed differently at different times");
        f.content = *out;
        f.known = true;
        // This holds only when the bit is known to be false; an unset optional does not equal
        // false.
        if (f.executable == false)
            state_->fault(*mine, "run", "ran though not executable");
        f.executable = true;
    } else {
        f.run_failed = true;
    }
    errno = error;
    return out;
}

namespace {

// The directory and the name of the path of a new file (as the image host
// takes them); false with errno for a name that names no file.
bool split_output(const std::string& path, std::string& dir, std::string& name)
{
    // /tmp/a gives /tmp and a, while both /a and a bare a give / and a. A trailing slash, as in
    // /tmp/, leaves the name empty and is refused.
    std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    dir = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    return true;
}

}  // namespace

// Nothing is written on the host: the file could be made when its directory
// is there and may be written, and the name is free or a regular file.
std::unique_ptr<output_file> RecordingHost::create_output(const std::string& path)
{
    std::string dir, name;
    if (!split_output(path, dir, name))
        return nullptr;
    lock_hold hold(state_->lock);
    int error = 0;
    // Here the walk's last argument is put to use: it supplies the errno when the directory is not
    // reached.
    auto real = state_->walk(*inner_, dir, true, error);
    if (!real || state_->kind_of(*real) != kind::directory) {
        errno = real ? ENOTDIR : error;
        return nullptr;
    }
    if (!inner_->access(*real, W_OK)) {
        error = errno;
        // The image builder marks directories in this set as not writable, so the image refuses
        // the same output. The insert may disturb errno, hence the save around it.
        state_->read_only.insert(*real);
        errno = error;
        return nullptr;
    }
    kind there = state_->fact(*inner_, below(*real, name)).what;
    if (there == kind::link || there == kind::directory) {
        errno = there == kind::link ? ELOOP : EISDIR;
        return nullptr;
    }
    return std::make_unique<discarded_output>();
}

std::unique_ptr<MultipathNode> RecordingHost::open_multipath(const std::string& path)
{
    auto node = inner_->open_multipath(path);
    int error = errno;
    lock_hold hold(state_->lock);
    if (!node) {
        int walked = 0;
        auto mine = state_->walk(*inner_, path, true, walked);
        if (mine && state_->kind_of(*mine) == kind::file)
            state_->fault(*mine, "open", "the multipath node does not open; the image's would");
        errno = error;
        return nullptr;
    }
    auto mine = state_->resolved(*inner_, path, true, kind::file);
    if (!mine) {
        state_->fault(path, "open", "opens, but its names do not lead to a file");
        return node;
    }
    // Naming the key makes an empty record, so a node that was opened but not asked about any
    // client still gets its file in the image.
    state_->multipath[*mine];
    return std::make_unique<recording_multipath>(std::move(node), state_, *mine);
}

std::optional<std::vector<dev_node>> RecordingHost::devinfo_snapshot()
{
    held_lines held;
    auto nodes = inner_->devinfo_snapshot();
    int error = errno;
    keep_snapshot(nodes, held.tell());
    errno = error;
    return nodes;
}

// The nodes are visited once the inner host's walk is over: a visit that
// asks a device tells its own lines.
bool RecordingHost::devinfo_walk(const std::function<void(const dev_node&)>& visit)
{
    std::vector<dev_node> nodes;
    held_lines held;
    bool taken = inner_->devinfo_walk([&nodes](const dev_node& n) { nodes.push_back(n); });
    int error = errno;
    keep_snapshot(taken ? std::optional(nodes) : std::nullopt, held.tell());
    errno = error;
    // After a failed walk the nodes gathered so far are dropped and none is visited.
    if (!taken)
        return false;
    // keep_snapshot() has released the lock by now. That matters because the mutex is not
    // recursive, and a visit may send requests to this same host.
    for (const dev_node& n : nodes)
        visit(n);
    return true;
}

}  // namespace host
