#include "host/image/image_host.h"
#include "host/lines.h"

#include "host/image/adapter_model.h"
#include "host/io.h"
#include "host/waits.h"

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

// One directory entry: its name and file type (0 when not known).
struct dir_entry {
    std::string name;
    mode_t type = 0;
    bool is_dir() const { return S_ISDIR(type); }
    bool operator<(const dir_entry& other) const { return name < other.name; }
};

namespace {

constexpr int MAX_LINKS = 40;
constexpr std::size_t MAX_LINE = MAX_INST_LINE;

std::optional<std::string> read_link(const std::string& local)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink(local.c_str(), buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (std::size_t(n) < buf.size())
            return std::string(buf.data(), std::size_t(n));
        buf.resize(buf.size() * 2);
    }
}

// The file type a directory entry tells; 0 when it does not.
mode_t entry_type(unsigned char d_type)
{
    switch (d_type) {
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_REG: return S_IFREG;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
    }
}

// Entries of a directory in byte order of their names, without "." and "..".
// The kind comes from the directory itself where it tells, else from lstat.
std::optional<std::vector<dir_entry>> typed_entries(const std::string& local)
{
    DIR* dir = ::opendir(local.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::vector<dir_entry> out;
    std::string prefix = local + "/";
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        mode_t type = entry_type(e->d_type);
        if (type == 0) {
            struct stat st {};
            if (::lstat((prefix + name).c_str(), &st) == 0)
                type = st.st_mode & S_IFMT;
        }
        out.push_back({std::move(name), type});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Opens a file that must be a regular one for reading, never waiting: a
// FIFO, a device or a socket in its place is refused with NOT_REGULAR, a
// directory with EISDIR. -1 with errno when it does not open. `size`, when
// given, gets the file's size as it was opened.
int open_regular(const std::string& local, std::size_t* size = nullptr)
{
    int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : NOT_REGULAR;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (size != nullptr)
        *size = st.st_size > 0 ? std::size_t(st.st_size) : 0;
    return fd;
}

// The one line for a file refused as larger than `max`; errno EFBIG.
void refuse_as_too_large(const std::string& shown, const char* what, std::size_t max)
{
    message("vesk: " + shown + ": " + what + " larger than " + std::to_string(max >> 20) + " MiB");
    errno = EFBIG;
}

// The content of a regular file of at most `max` bytes. A larger one fails
// with EFBIG after one line on standard error that names `shown` and `what`.
// A file of a chunk or more is sized by fstat before the rest is read.
std::optional<std::string> read_file(const std::string& local, std::size_t max, const std::string& shown,
                                     const char* what)
{
    int fd = open_regular(local);
    if (fd < 0)
        return std::nullopt;
    constexpr std::size_t CHUNK = 64 * 1024;
    thread_local std::unique_ptr<char[]> chunk(new char[CHUNK]);
    std::string content;
    bool too_large = false;
    bool sized = false;
    for (;;) {
        ssize_t n = read_some(fd, chunk.get(), CHUNK);
        if (n < 0) {
            ::close(fd);
            errno = EIO;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (!sized && content.size() + std::size_t(n) >= CHUNK) {
            sized = true;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_size > off_t(max)) {
                too_large = true;
                break;
            }
            content.reserve(std::size_t(std::max<off_t>(st.st_size, 0)));
        }
        content.append(chunk.get(), std::size_t(n));
        if (content.size() > max) {
            too_large = true;
            break;
        }
    }
    ::close(fd);
    if (too_large) {
        refuse_as_too_large(shown, what, max);
        return std::nullopt;
    }
    return content;
}

// The lines of a model file, read a chunk at a time and never held whole:
// only a line longer than a chunk is gathered. A file over `max` bytes (by
// its size, or by what reading finds) or one that cannot be read ends the
// lines early.
class FileLines {
public:
    static constexpr std::size_t CHUNK = 64 * 1024;

    // Takes the descriptor, closed with the object, of a file of `size`
    // bytes when opened.
    FileLines(int fd, std::size_t max, std::size_t size) : fd_(fd), max_(max), chunk_(new char[CHUNK]), size_(size)
    {
        if (size_ > max_) {
            too_large_ = true;
            done_ = true;
        }
    }
    ~FileLines() { ::close(fd_); }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    bool next(std::string_view& line)
    {
        if (gathered_) {
            long_line_.clear();
            gathered_ = false;
        }
        for (;;) {
            const char* begin = chunk_.get() + at_;
            const auto* eol = static_cast<const char*>(std::memchr(begin, '\n', end_ - at_));
            if (eol != nullptr) {
                auto n = std::size_t(eol - begin);
                at_ += n + 1;
                if (long_line_.empty()) {
                    line = std::string_view(begin, n);
                    return true;
                }
                long_line_.append(begin, n);
                return hand_long_line(line);
            }
            long_line_.append(begin, end_ - at_);
            at_ = end_ = 0;
            if (done_ || !fill()) {
                done_ = true;
                // The last line, without line feed, of a file read whole.
                if (long_line_.empty() || too_large_ || failed_)
                    return false;
                return hand_long_line(line);
            }
        }
    }

    // The size the file had when opened (at most `max`: a larger one is
    // too large at once).
    std::size_t size() const { return too_large_ ? 0 : size_; }
    bool too_large() const { return too_large_; }
    bool failed() const { return failed_; }

private:
    bool hand_long_line(std::string_view& line)
    {
        line = long_line_;
        gathered_ = true;
        return true;
    }
    bool fill()
    {
        ssize_t n = read_some(fd_, chunk_.get(), CHUNK);
        if (n < 0)
            failed_ = true;
        if (n <= 0)
            return false;
        read_ += std::size_t(n);
        if (read_ > max_) {
            too_large_ = true;
            return false;
        }
        end_ = std::size_t(n);
        return true;
    }

    int fd_;
    std::size_t max_;
    std::unique_ptr<char[]> chunk_;
    std::size_t at_ = 0, end_ = 0;  // the unread part of the chunk
    std::string long_line_;         // a line that runs over chunks
    bool gathered_ = false;         // the last line handed was long_line_
    std::size_t size_, read_ = 0;
    bool done_ = false, too_large_ = false, failed_ = false;
};

// Parses the model file at `local` with `parse` (one of the model readers,
// given the lines and the file's size); the model, or nullopt with errno
// (EFBIG with its line on standard error for a file over the size of a
// model, EINVAL with the line and fault for one the reader refuses).
template <typename Parse>
auto read_model_file(const std::string& local, const std::string& shown, Parse parse)
    -> decltype(parse(NextLine{}, std::size_t{}, std::declval<ModelFault&>()))
{
    std::size_t size = 0;
    int fd = open_regular(local, &size);
    if (fd < 0)
        return std::nullopt;
    FileLines lines(fd, MAX_MODEL_FILE, size);
    if (lines.too_large()) {
        refuse_as_too_large(shown, "model", MAX_MODEL_FILE);
        return std::nullopt;
    }
    ModelFault fault;
    auto model = parse([&lines](std::string_view& line) { return lines.next(line); }, lines.size(), fault);
    if (lines.too_large()) {
        refuse_as_too_large(shown, "model", MAX_MODEL_FILE);
        return std::nullopt;
    }
    if (lines.failed()) {
        errno = EIO;
        return std::nullopt;
    }
    if (!model) {
        message("vesk: " + shown + ": line " + std::to_string(fault.line) + ": " + fault.fault);
        errno = EINVAL;
    }
    return model;
}

// What the label libraries return when the disk fails a read.
constexpr int LABEL_EIO = -3;

// An input buffer that owns a descriptor and closes it.
class FdInBuf : public std::streambuf {
public:
    explicit FdInBuf(int fd) : fd_(fd), buf_(64 * 1024) {}
    ~FdInBuf() override { ::close(fd_); }
    FdInBuf(const FdInBuf&) = delete;
    FdInBuf& operator=(const FdInBuf&) = delete;

protected:
    int_type underflow() override
    {
        ssize_t n = read_some(fd_, buf_.data(), buf_.size());
        if (n <= 0)
            return traits_type::eof();
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(buf_[0]);
    }

private:
    int fd_;
    std::vector<char> buf_;
};

class FdIStream : public std::istream {
public:
    explicit FdIStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }

private:
    FdInBuf buf_;
};

// An output buffer that owns a descriptor and closes it.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd), buf_(4096) { setp(buf_.data(), buf_.data() + buf_.size()); }
    ~FdBuf() override
    {
        flush();
        ::close(fd_);
    }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;

protected:
    int_type overflow(int_type ch) override
    {
        if (flush() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return flush(); }

public:
    // The errno of the first write that failed; 0 while none has.
    int error() const { return error_; }
    // What is buffered written out: false when a write fails.
    bool finish() { return flush() == 0; }

private:
    int flush()
    {
        const char* p = pbase();
        auto n = std::size_t(pptr() - pbase());
        setp(buf_.data(), buf_.data() + buf_.size());
        if (!write_all(fd_, p, n)) {
            if (error_ == 0)
                error_ = errno;
            return -1;
        }
        return 0;
    }

    int fd_;
    std::vector<char> buf_;
    int error_ = 0;
};

class FdOStream : public std::ostream {
public:
    explicit FdOStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }

    // Everything written reached the file: false with the errno of the
    // write that failed (EIO when the stream failed otherwise).
    bool complete()
    {
        flush();
        bool ok = good() && buf_.finish();
        if (!ok)
            errno = buf_.error() != 0 ? buf_.error() : EIO;
        return ok;
    }

private:
    FdBuf buf_;
};

// One entry of path_to_inst: "PATH" INSTANCE "DRIVER".
class InstLine {
public:
    explicit InstLine(std::string_view line) : s_(line) {}

    std::optional<dev_node> parse()
    {
        dev_node n;
        blanks();
        if (!quoted(n.path) || n.path.empty() || n.path.front() != '/')
            return std::nullopt;
        if (blanks() == 0 || !number(n.instance) || blanks() == 0 || !quoted(n.driver) || n.driver.empty())
            return std::nullopt;
        blanks();
        if (i_ != s_.size())
            return std::nullopt;
        return n;
    }

private:
    std::size_t blanks()
    {
        std::size_t start = i_;
        while (i_ < s_.size() && is_blank(s_[i_]))
            ++i_;
        return i_ - start;
    }
    bool quoted(std::string& out)
    {
        if (i_ >= s_.size() || s_[i_] != '"')
            return false;
        std::size_t end = s_.find('"', i_ + 1);
        if (end == std::string_view::npos)
            return false;
        out = std::string(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        return true;
    }
    bool number(int& out)
    {
        long long v = 0;
        std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            v = v * 10 + (s_[i_] - '0');
            if (v > INT_MAX)
                return false;
            ++i_;
        }
        out = int(v);
        return i_ > start;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Fields separated by blanks or tabs.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    for (const LineWord& w : split_words(line))
        out.emplace_back(w.text);
    return out;
}

// A dotted IPv4 address, written back in plain decimal.
std::optional<std::string> dotted_ipv4(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
            out += '.';
        }
        std::size_t start = i;
        unsigned v = 0;
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            v = v * 10 + unsigned(text[i++] - '0');
        if (i == start || v > 255)
            return std::nullopt;
        out += std::to_string(v);
    }
    if (i != text.size())
        return std::nullopt;
    return out;
}

// The minor names of a node: the non-directory entries named PREFIX MINOR,
// found in the sorted listing of its parent.
std::vector<std::string> minors_of(const std::vector<dir_entry>& listing, const std::string& prefix)
{
    std::vector<std::string> minors;
    auto at = std::lower_bound(listing.begin(), listing.end(), dir_entry{prefix, 0});
    for (; at != listing.end() && at->name.compare(0, prefix.size(), prefix) == 0; ++at)
        if (at->name.size() > prefix.size() && !at->is_dir())
            minors.push_back(at->name.substr(prefix.size()));
    return minors;
}

}  // namespace

std::optional<dev_node> parse_inst_line(std::string_view line) { return InstLine(line).parse(); }

namespace {

// Whether the resolution under way may learn what is not known yet (the
// names' lock is held alone), and whether it had to when it might not.
thread_local bool may_learn = true;
thread_local bool had_to_learn = false;

// True (errno EAGAIN) when the resolution under way may not learn: it ends,
// to be done again with the lock held alone.
bool cannot_learn()
{
    if (may_learn)
        return false;
    had_to_learn = true;
    errno = EAGAIN;
    return true;
}

// A resolution that learns nothing while it lives.
class looking_only {
public:
    looking_only()
    {
        may_learn = false;
        had_to_learn = false;
    }
    ~looking_only() { may_learn = true; }
    looking_only(const looking_only&) = delete;
    looking_only& operator=(const looking_only&) = delete;
};

}  // namespace

template <typename F>
auto ImageHost::looked_up(F f) const -> decltype(f())
{
    {
        std::shared_lock<std::shared_mutex> hold(lock_);
        looking_only look;
        auto result = f();
        if (!had_to_learn)
            return result;
    }
    std::lock_guard<std::shared_mutex> hold(lock_);
    return f();
}

// Entries live in the host's arena for the run and are never freed one by
// one: the arena goes as a whole. An image may hold hundreds of thousands of
// names, so an entry keeps what it must and no more: its name and a link's
// target are views into the arena, and where a link leads is the entry it
// reached (its host path is found again from the directories above it).
struct ImageHost::Entry {
    // The entries of a directory in byte order of their names, and where to
    // look first: names are often asked for in that order.
    struct Below {
        explicit Below(std::pmr::memory_resource* arena) : sorted(arena) {}
        std::pmr::vector<Entry*> sorted;
        std::atomic<std::size_t> next{0};  // a guess only: resolutions side by side may move it
    };

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    std::string_view name;     // in the arena; empty for the root
    Entry* up = nullptr;       // the directory it is in; null for the root
    mode_t mode = 0;           // the file type (0 while unknown: the root before its stat)
    int link_error = 0;
    bool whole_mode = false;   // the permission bits too
    bool target_read = false;  // a link's target, or the error reading it gave
    bool listed = false;       // the kinds of the entries below taken from a listing
    unsigned char looked = 0;  // entries below that lstat found, up to 2
    std::string_view target;   // a link's target, in the arena
    // Where a link leads when it is the last name and followed to the end:
    // the entry, and the links it took.
    Entry* followed = nullptr;
    int followed_links = 0;
    Below* below = nullptr;  // in the arena

    // The entry of `name` below, or null.
    Entry* find(std::string_view name) const
    {
        if (below == nullptr)
            return nullptr;
        const auto& sorted = below->sorted;
        std::size_t next = below->next.load(std::memory_order_relaxed);
        std::size_t from = next > 0 ? next - 1 : 0, to = std::min(sorted.size(), next + 2);
        for (std::size_t k = from; k < to; k++)
            if (sorted[k]->name == name) {
                below->next.store(k + 1, std::memory_order_relaxed);
                return sorted[k];
            }
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const Entry* e, std::string_view n) { return e->name < n; });
        if (it == sorted.end() || (*it)->name != name)
            return nullptr;
        below->next.store(std::size_t(it - sorted.begin()) + 1, std::memory_order_relaxed);
        return *it;
    }

    // The entry of `name` below, made in `arena` when there is none yet.
    Entry& add(std::string_view name, std::pmr::memory_resource* arena)
    {
        if (below == nullptr)
            below = std::pmr::polymorphic_allocator<>(arena).new_object<Below>(arena);
        auto& sorted = below->sorted;
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const Entry* e, std::string_view n) { return e->name < n; });
        if (it != sorted.end() && (*it)->name == name)
            return **it;
        Entry* e = make(name, arena);
        sorted.insert(it, e);
        return *e;
    }

    // A new entry below this one, its name copied into `arena`.
    Entry* make(std::string_view name, std::pmr::memory_resource* arena)
    {
        std::pmr::polymorphic_allocator<> a(arena);
        Entry* e = a.new_object<Entry>();
        char* text = static_cast<char*>(a.allocate_bytes(name.size(), 1));
        std::copy(name.begin(), name.end(), text);
        e->name = std::string_view(text, name.size());
        e->up = this;
        return e;
    }

    // The host path of the entry ("" for the root).
    std::string path() const
    {
        std::size_t size = 0;
        for (const Entry* e = this; e->up != nullptr; e = e->up)
            size += e->name.size() + 1;
        std::string out(size, '/');
        for (const Entry* e = this; e->up != nullptr; e = e->up) {
            size -= e->name.size();
            std::copy(e->name.begin(), e->name.end(), out.begin() + std::ptrdiff_t(size));
            --size;
        }
        return out;
    }
};

// The open nodes by descriptor. A request finds its node under the lock of
// the node's slot alone (a slot is asked by the thread that opened it, as a
// rule); an open or a close takes the descriptor under the table's lock too.
// Descriptors are given lowest first, from 3 on, as a host gives them.
class ImageHost::NodeTable {
public:
    NodeTable() = default;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable()
    {
        for (auto& c : chunks_)
            delete c.load();
    }

    // The node open as `fd`; null with EBADF.
    std::shared_ptr<OpenNode> find(int fd) const
    {
        const Slot* s = slot(fd);
        if (s != nullptr) {
            std::lock_guard<std::mutex> hold(s->lock);
            if (s->node)
                return s->node;
        }
        errno = EBADF;
        return nullptr;
    }

    // The descriptor `n` is open as; -1 with EMFILE when none is left.
    int add(std::shared_ptr<OpenNode> n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        int fd = 0;
        if (!free_.empty()) {
            fd = *free_.begin();
            free_.erase(free_.begin());
        } else if (end_ < FIRST + int(CHUNK * CHUNKS)) {
            fd = end_++;
            auto k = std::size_t(fd - FIRST) / CHUNK;
            if (chunks_[k].load(std::memory_order_relaxed) == nullptr)
                chunks_[k].store(new Chunk, std::memory_order_release);
        } else {
            errno = EMFILE;
            return -1;
        }
        Slot& s = *slot(fd);
        std::lock_guard<std::mutex> hold_slot(s.lock);
        s.node = std::move(n);
        return fd;
    }

    // Closes `fd`; false with EBADF when it is not open.
    bool remove(int fd)
    {
        std::shared_ptr<OpenNode> gone;  // let go of outside the locks
        std::lock_guard<std::mutex> hold(lock_);
        Slot* s = slot(fd);
        if (s != nullptr) {
            std::lock_guard<std::mutex> hold_slot(s->lock);
            gone = std::move(s->node);
        }
        if (!gone) {
            errno = EBADF;
            return false;
        }
        free_.insert(fd);
        while (!free_.empty() && *free_.rbegin() == end_ - 1) {
            free_.erase(std::prev(free_.end()));
            --end_;
        }
        return true;
    }

    // The first device open whose node resolved to `resolved`.
    std::shared_ptr<const Device> open_on(const std::string& resolved) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd = FIRST; fd < end_; ++fd) {
            const Slot& s = *slot(fd);
            std::lock_guard<std::mutex> hold_slot(s.lock);
            if (s.node && s.node->device->resolved == resolved)
                return s.node->device;
        }
        return nullptr;
    }

private:
    static constexpr int FIRST = 3;
    static constexpr std::size_t CHUNK = 256, CHUNKS = 4096;
    struct Slot {
        mutable std::mutex lock;
        std::shared_ptr<OpenNode> node;
    };
    struct Chunk {
        Slot slots[CHUNK];
    };

    Slot* slot(int fd) const
    {
        if (fd < FIRST || std::size_t(fd - FIRST) >= CHUNK * CHUNKS)
            return nullptr;
        auto i = std::size_t(fd - FIRST);
        Chunk* c = chunks_[i / CHUNK].load(std::memory_order_acquire);
        return c ? &c->slots[i % CHUNK] : nullptr;
    }

    std::array<std::atomic<Chunk*>, CHUNKS> chunks_{};  // made as descriptors first reach them
    mutable std::mutex lock_;  // below, and the choice of descriptors
    int end_ = FIRST;          // one past the highest descriptor given
    std::set<int> free_;       // descriptors below end_ not open
};

ImageHost::ImageHost(std::string root)
    : root_(std::move(root)), nodes_(std::make_unique<NodeTable>()), top_(std::make_unique<Entry>()),
      adapter_models_(std::make_shared<AdapterModels>())
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

ImageHost::~ImageHost() = default;

std::string ImageHost::local(const std::string& resolved) const
{
    return root_ == "/" ? resolved : root_ + resolved;
}

ImageHost::Entry* ImageHost::child(Entry& dir, std::string_view name, const std::string& here) const
{
    if (Entry* known = dir.find(name))
        return known;
    // What is not known is looked at, and remembered only when it is there:
    // a name that is missing may be made by the run.
    if (cannot_learn())
        return nullptr;
    struct stat st {};
    if (::lstat(local(here).c_str(), &st) != 0)
        return nullptr;
    Entry& e = dir.add(name, &arena_);
    e.mode = st.st_mode;
    e.whole_mode = true;
    // A second name found in a directory: the rest of it comes from one
    // listing (lstat could search it, so each name listed is there to find).
    if (dir.looked < 2 && ++dir.looked == 2 && !dir.listed) {
        std::string path = here.substr(0, here.size() - name.size() - 1);
        auto listing = typed_entries(local(path.empty() ? "/" : path));
        seed(dir, listing ? *listing : std::vector<dir_entry>{});
    }
    return &e;
}

void ImageHost::seed(Entry& dir, const std::vector<dir_entry>& listing) const
{
    dir.listed = true;
    // The names known already and those listed, merged in byte order into
    // one new table.
    std::pmr::vector<Entry*> known(&arena_);
    if (dir.below != nullptr)
        known.swap(dir.below->sorted);
    else
        dir.below = std::pmr::polymorphic_allocator<>(&arena_).new_object<Entry::Below>(&arena_);
    auto& sorted = dir.below->sorted;
    sorted.reserve(known.size() + listing.size());
    auto k = known.begin();
    for (const auto& d : listing) {
        if (d.type == 0)
            continue;
        while (k != known.end() && (*k)->name < d.name)
            sorted.push_back(*k++);
        if (k != known.end() && (*k)->name == d.name) {
            sorted.push_back(*k++);
            continue;
        }
        Entry* e = dir.make(d.name, &arena_);
        e->mode = d.type;
        sorted.push_back(e);
    }
    sorted.insert(sorted.end(), k, known.end());
    dir.below->next.store(0, std::memory_order_relaxed);
}

const std::string_view* ImageHost::link_target(const std::string& resolved, Entry& e) const
{
    if (!e.target_read) {
        if (cannot_learn())
            return nullptr;
        auto target = read_link(local(resolved));
        e.link_error = target ? 0 : errno;
        if (target) {
            char* text = static_cast<char*>(std::pmr::polymorphic_allocator<>(&arena_).allocate_bytes(target->size(), 1));
            std::copy(target->begin(), target->end(), text);
            e.target = std::string_view(text, target->size());
        }
        e.target_read = true;
    }
    if (e.link_error != 0) {
        errno = e.link_error;
        return nullptr;
    }
    return &e.target;
}

bool ImageHost::stat_mode(const std::string& resolved, Entry* e, mode_t& mode, bool whole) const
{
    if (e != nullptr && e->mode != 0 && !S_ISLNK(e->mode) && (e->whole_mode || !whole)) {
        mode = e->mode;
        return true;
    }
    struct stat st {};
    if (::stat(local(resolved).c_str(), &st) != 0)
        return false;
    if (e != nullptr && !S_ISLNK(e->mode) && may_learn) {
        e->mode = st.st_mode;
        e->whole_mode = true;
    }
    mode = st.st_mode;
    return true;
}

bool ImageHost::resolve_mode(const std::string& path, std::string& resolved, mode_t& mode, bool whole) const
{
    Entry* e = nullptr;
    return resolve(path, Last::follow, resolved, &e) && stat_mode(resolved, e, mode, whole);
}

// One resolution under way. `todo` holds the components still to take, the
// next one last: views into the path and into link targets, which stay put
// for the run. `done` holds the real directories below the root taken so
// far, then the last name, each with the length of its host path in `here`.
struct ImageHost::Walk {
    enum class Step { next, stop, fail };

    Walk(const ImageHost& image, const std::string& path)
        : image(image), todo(todo_room()), done(done_room()), want_dir(path.back() == '/')
    {
        todo.clear();
        done.clear();
        here.reserve(path.size() + 64);
        push(path);
    }

    // Takes the next component.
    Step take(Last last);
    // The entry the walk ended on (null for a missing last name).
    Entry* end() const { return missing ? nullptr : done.empty() ? image.top_.get() : done.back().second; }
    // Remembers for the link last in the path where it leads.
    void remember_last_link(Entry* e) const;

    const ImageHost& image;
    std::vector<std::string_view>& todo;
    std::vector<std::pair<std::size_t, Entry*>>& done;
    std::string here;
    const bool want_dir;  // a path ending in '/' names a directory
    bool missing = false;
    int links = 0;
    Entry* first_last_link = nullptr;  // the link last in the path, whose end is remembered
    int links_before = 0;              // the links followed before it

private:
    // The room of `todo` and `done`, kept by each thread for its walks.
    static std::vector<std::string_view>& todo_room()
    {
        thread_local std::vector<std::string_view> room;
        return room;
    }
    static std::vector<std::pair<std::size_t, Entry*>>& done_room()
    {
        thread_local std::vector<std::pair<std::size_t, Entry*>> room;
        return room;
    }
    // Adds the components of `p`, its first to be taken next.
    void push(std::string_view p);
    // Drops the last entry taken.
    void pop()
    {
        done.pop_back();
        here.resize(done.empty() ? 0 : done.back().first);
    }
    // Goes on through the link `e` just taken.
    Step through_link(Entry& e, bool is_last);
};

void ImageHost::Walk::push(std::string_view p)
{
    std::size_t end = p.size();
    while (end > 0) {
        std::size_t slash = p.rfind('/', end - 1);
        std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start)
            todo.push_back(p.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        end = slash;
    }
}

ImageHost::Walk::Step ImageHost::Walk::take(Last last)
{
    std::string_view c = todo.back();
    todo.pop_back();
    if (c == ".")
        return Step::next;
    if (c == "..") {
        if (done.empty()) {  // above the image root
            errno = ENOENT;
            return Step::fail;
        }
        pop();
        return Step::next;
    }
    Entry& dir = done.empty() ? *image.top_ : *done.back().second;
    here += '/';
    here += c;
    bool is_last = todo.empty();
    Entry* e = image.child(dir, c, here);
    done.emplace_back(here.size(), e);
    if (e == nullptr) {
        if (errno == ENOENT && is_last && last == Last::may_be_missing && !want_dir) {
            missing = true;
            return Step::stop;
        }
        return Step::fail;
    }
    if (S_ISLNK(e->mode) && (!is_last || last == Last::follow || want_dir))
        return through_link(*e, is_last);
    if (!is_last && !S_ISDIR(e->mode)) {
        errno = ENOTDIR;
        return Step::fail;
    }
    return Step::next;
}

ImageHost::Walk::Step ImageHost::Walk::through_link(Entry& e, bool is_last)
{
    // A link last in a path that resolved before: straight to where it led.
    if (is_last && e.followed != nullptr && links + e.followed_links <= MAX_LINKS) {
        links += e.followed_links;
        here = e.followed->path();
        done.clear();
        if (e.followed != image.top_.get())
            done.emplace_back(here.size(), e.followed);
        return Step::stop;
    }
    if (is_last && first_last_link == nullptr) {
        first_last_link = &e;
        links_before = links;
    }
    if (++links > MAX_LINKS) {
        errno = ELOOP;
        return Step::fail;
    }
    const std::string_view* target = image.link_target(here, e);
    if (target == nullptr)
        return Step::fail;
    pop();
    if (target->empty()) {
        errno = ENOENT;
        return Step::fail;
    }
    if (target->front() == '/') {
        done.clear();
        here.clear();
    }
    push(*target);
    return Step::next;
}

void ImageHost::Walk::remember_last_link(Entry* e) const
{
    if (first_last_link == nullptr || e == nullptr || !may_learn)
        return;
    first_last_link->followed = e;
    first_last_link->followed_links = links - links_before;
}

bool ImageHost::resolve(const std::string& path, Last last, std::string& resolved, Entry** entry) const
{
    // An empty path names nothing, as on a host.
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    Walk walk(*this, path);
    Walk::Step step = Walk::Step::next;
    while (step == Walk::Step::next && !walk.todo.empty())
        step = walk.take(last);
    if (step == Walk::Step::fail)
        return false;
    Entry* e = walk.end();
    walk.remember_last_link(e);
    if (walk.here.empty())
        walk.here = "/";
    resolved.swap(walk.here);
    if (walk.want_dir) {
        mode_t mode = 0;
        if (!stat_mode(resolved, e, mode, false))
            return false;
        if (!S_ISDIR(mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    if (entry != nullptr)
        *entry = e;
    return true;
}

std::shared_ptr<ImageHost::OpenNode> ImageHost::node(int fd) const { return nodes_->find(fd); }

std::shared_ptr<const ImageHost::Device> ImageHost::device(int fd) const
{
    std::shared_ptr<OpenNode> n = node(fd);
    return n ? n->device : nullptr;
}

namespace {
std::atomic<bool> real_waits{true};

void wait(std::chrono::milliseconds how_long)
{
    if (real_waits.load(std::memory_order_relaxed)) {
        device_wait waiting;
        std::this_thread::sleep_for(how_long);
    }
}
}  // namespace

void ImageHost::set_real_waits(bool real) { real_waits.store(real, std::memory_order_relaxed); }

bool ImageHost::answered(const Model& m, const std::string& path, long own) const
{
    if (!m.hang && m.delay_ms == 0)
        return true;
    unsigned limit = limit_for(own);
    auto delay = std::chrono::milliseconds(m.delay_ms);
    auto most = std::chrono::milliseconds(std::uint64_t(limit) * 1000);
    if (!m.hang && delay <= most) {
        wait(delay);
        return true;
    }
    wait(most);
    no_answer(path, limit);
    errno = EIO;
    return false;
}

template <typename F>
int ImageHost::ask(int fd, long own, F f, int failed)
{
    std::shared_ptr<const Device> d = device(fd);
    if (d == nullptr)
        return -1;
    if (!answered(d->model, d->path, own))
        return failed;
    return f(d->model);
}

int ImageHost::open_node(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }))
        return -1;
    auto d = std::make_shared<Device>();
    d->path = path;
    d->resolved = resolved;
    if (S_ISREG(mode)) {
        auto parsed = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                                    ModelFault& fault) {
            return parse_model(next, size, fault);
        });
        if (!parsed)
            return -1;
        d->model = std::move(*parsed);
        if (!answered(d->model, path, 0))
            return -1;
        if (d->model.open_error) {
            errno = *d->model.open_error;
            return -1;
        }
    } else if (!S_ISDIR(mode)) {
        errno = ENXIO;
        return -1;
    }
    auto n = std::make_shared<OpenNode>();
    n->device = std::move(d);
    return nodes_->add(std::move(n));
}

int ImageHost::close_node(int fd) { return nodes_->remove(fd) ? 0 : -1; }

off_t ImageHost::lseek(int fd, off_t offset, int whence)
{
    std::shared_ptr<OpenNode> n = node(fd);
    if (n == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(n->lock);
    off_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = n->offset;
        break;
    case SEEK_END:
        base = off_t(n->device->model.size());
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    off_t result = 0;
    if (__builtin_add_overflow(base, offset, &result)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (result < 0) {
        errno = EINVAL;
        return -1;
    }
    n->offset = result;
    return result;
}

ssize_t ImageHost::read(int fd, void* buf, std::size_t count)
{
    std::shared_ptr<OpenNode> n = node(fd);
    if (n == nullptr)
        return -1;
    const Device& d = *n->device;
    if (count == 0)
        return 0;
    if (buf == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (!answered(d.model, d.path, 0))
        return -1;
    std::lock_guard<std::mutex> hold(n->lock);
    count = std::min<std::size_t>(count, SSIZE_MAX);
    std::size_t got = d.model.read_at(std::uint64_t(n->offset), static_cast<unsigned char*>(buf), count);
    n->offset += off_t(got);
    return ssize_t(got);
}

int ImageHost::uscsi(int fd, uscsi_cmd& cmd)
{
    std::shared_ptr<const Device> d = device(fd);
    if (d == nullptr)
        return -1;
    if (!answered(d->model, d->path, cmd.uscsi_timeout)) {
        // Nothing came back: no status, no data, no sense.
        cmd.uscsi_status = 0;
        cmd.uscsi_resid = cmd.uscsi_buflen;
        cmd.uscsi_rqresid = cmd.uscsi_rqlen;
        return -1;
    }
    return d->model.uscsi(cmd);
}

int ImageHost::dkio_phygeom(int fd, dk_geom& geom)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_phygeom(geom); });
}

int ImageHost::dkio_geom(int fd, dk_geom& geom)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_geom(geom); });
}

int ImageHost::dkio_partinfo(int fd, part_info& info)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_partinfo(info); });
}

int ImageHost::dkio_mboot(int fd, std::array<unsigned char, 512>& sector)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_mboot(sector); });
}

int ImageHost::read_vtoc(int fd, vtoc& label)
{
    return ask(fd, 0, [&](const Model& m) { return m.read_vtoc(label); }, LABEL_EIO);
}

int ImageHost::efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label)
{
    return ask(fd, 0, [&](const Model& m) { return m.efi_alloc_and_read(label); }, LABEL_EIO);
}

int ImageHost::devid_get(int fd, std::optional<std::string>& encoded)
{
    return ask(fd, 0, [&](const Model& m) { return m.devid_get(encoded); });
}

int ImageHost::nvme_log(int fd, unsigned char id, std::span<unsigned char> page)
{
    return ask(fd, 0, [&](const Model& m) { return m.nvme_log(id, page); });
}

bool ImageHost::stdin_is_terminal()
{
    termios t {};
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
        if (resolved == "/" || !S_ISLNK(e->mode)) {
            errno = EINVAL;
            return std::nullopt;
        }
        const std::string_view* target = link_target(resolved, *e);
        if (target == nullptr)
            return std::nullopt;
        return std::string(*target);
    });
}

std::optional<std::vector<std::string>> ImageHost::list_dir(const std::string& path)
{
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
    for (auto& d : *typed)
        names.push_back(std::move(d.name));
    return names;
}

bool ImageHost::access(const std::string& path, int mode)
{
    return looked_up([&]() -> bool {
        std::string resolved;
        mode_t have = 0;
        if (!resolve_mode(path, resolved, have, true))
            return false;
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
    ImageOutput(int dir, std::string final_name, std::string temp_name, int fd)
        : dir_(dir), final_(std::move(final_name)), temp_(std::move(temp_name)), out_(fd)
    {
    }
    ~ImageOutput() override
    {
        if (!committed_)
            ::unlinkat(dir_, temp_.c_str(), 0);
        ::close(dir_);
    }
    ImageOutput(const ImageOutput&) = delete;
    ImageOutput& operator=(const ImageOutput&) = delete;

    std::ostream& stream() override { return out_; }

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
    static std::atomic<unsigned> serial = 0;
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + "." +
               std::to_string(random() % 1000000);
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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
    if (::fstat(dir, &st) != 0 || (st.st_mode & S_IWUSR) == 0)
        errno = EACCES;
    else if (replaceable(dir, name))
        fd = create_beside(dir, name, temp);
    if (fd < 0) {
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
        if (first == std::string::npos ? !cut : line[first] == '#')
            continue;
        auto n = cut ? std::nullopt : parse_inst_line(line);
        if (!n) {
            if (tell)
                message("vesk: /etc/path_to_inst: line " + std::to_string(number) + ": malformed entry");
            continue;
        }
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

std::optional<std::string> ImageHost::run_command(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode, true); }))
        return std::nullopt;
    if (!S_ISREG(mode) || (mode & S_IXUSR) == 0) {
        errno = S_ISREG(mode) || S_ISDIR(mode) ? EACCES : NOT_REGULAR;
        return std::nullopt;
    }
    return read_file(local(resolved), MAX_COMMAND_OUTPUT, path, "output");
}

// The adapter models of open control nodes, kept in memory while their
// files together stay within a budget; beyond it the least recently used
// are dropped and read again when their node is next asked. Every model in
// use stays loaded, so a huge one costs a second reading, not memory.
class ImageHost::AdapterModels {
public:
    static constexpr std::size_t BUDGET = std::size_t(16) << 20;  // bytes of model files

    // The model of the file, read when it is not held; null with errno
    // (and the file's line on standard error) when it cannot be had.
    std::shared_ptr<const AdapterModel> get(const std::string& local, const std::string& shown)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (it->local == local) {
                held_.splice(held_.begin(), held_, it);
                return it->model;
            }
        struct stat st {};
        std::size_t weight = ::stat(local.c_str(), &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
        // Room first, so that a dropped model is gone before the next is read.
        while (!held_.empty() && total_ + weight > BUDGET) {
            total_ -= held_.back().weight;
            held_.pop_back();
        }
        auto model = read_model_file(local, shown, [](const NextLine& next, std::size_t size, ModelFault& fault) {
            return parse_adapter_model(next, size, fault);
        });
        if (!model)
            return nullptr;
        held_.push_front({local, weight, std::make_shared<const AdapterModel>(std::move(*model))});
        total_ += weight;
        return held_.front().model;
    }

private:
    struct Held {
        std::string local;
        std::size_t weight;
        std::shared_ptr<const AdapterModel> model;
    };
    std::mutex lock_;       // everything below
    std::list<Held> held_;  // the most recently used first
    std::size_t total_ = 0;
};

std::unique_ptr<EmulatedAdapter> ImageHost::adapter(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }))
        return nullptr;
    if (!S_ISREG(mode)) {
        errno = ENXIO;
        return nullptr;
    }
    // Read now, so that a model that cannot be had fails the open.
    std::string file = local(resolved);
    auto model = adapter_models_->get(file, resolved);
    if (!model)
        return nullptr;
    if (model->open_error) {
        errno = *model->open_error;
        return nullptr;
    }
    return std::make_unique<EmulatedAdapter>(
        [models = adapter_models_, file, resolved] { return models->get(file, resolved); });
}

std::unique_ptr<AdapterPort> ImageHost::open_adapter(const std::string& path) { return adapter(path); }

std::unique_ptr<MultipathNode> ImageHost::open_multipath(const std::string& path) { return adapter(path); }

std::string ImageHost::image_dir() const { return root_; }

namespace {

// "0x" and the hex digits of the first NAA designator of the logical unit
// (association 0, designator type 3) of a Device Identification page; empty
// without one.
std::string naa_of_identification(const std::vector<unsigned char>& page)
{
    constexpr std::size_t header = 4;
    if (page.size() < header || page[1] != 0x83)
        return {};
    std::size_t end = std::min(page.size(), header + ((std::size_t(page[2]) << 8) | page[3]));
    for (std::size_t at = header; at + 4 <= end;) {
        std::size_t length = page[at + 3];
        bool naa = (page[at + 1] & 0x0F) == 3 && (page[at + 1] & 0x30) == 0;
        if (naa && at + 4 + length <= end && (length == 8 || length == 16)) {
            static const char digits[] = "0123456789abcdef";
            std::string text = "0x";
            for (std::size_t i = 0; i < length; i++) {
                text += digits[page[at + 4 + i] >> 4];
                text += digits[page[at + 4 + i] & 0x0F];
            }
            return text;
        }
        at += 4 + length;
    }
    return {};
}

}  // namespace

std::string ImageHost::disk_wwn(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }) || !S_ISREG(mode))
        return {};
    auto from = [](const Model& m) {
        if (!m.wwn.empty())
            return m.wwn;
        auto page = m.vpd.find(0x83);
        return page == m.vpd.end() || page->second.kind != ScsiAnswer::Kind::data
                   ? std::string()
                   : naa_of_identification(page->second.data);
    };
    // A node open on it has its model read already.
    if (auto open = nodes_->open_on(resolved))
        return from(open->model);
    message_receiver quiet([](const std::string&) {});
    auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                               ModelFault& fault) {
        return parse_model(next, size, fault);
    });
    return model ? from(*model) : std::string();
}

std::string ImageHost::os_device_name(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }) || !S_ISREG(mode))
        return {};
    // A node open on it has its model read already.
    if (auto open = nodes_->open_on(resolved))
        return open->model.osname;
    // A model that cannot be read is told when the node is opened, not here.
    message_receiver quiet([](const std::string&) {});
    auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                               ModelFault& fault) {
        return parse_model(next, size, fault);
    });
    return model ? model->osname : std::string();
}

std::optional<std::string> ImageHost::kernel_disk(const std::string& name)
{
    std::lock_guard<std::mutex> hold_names(kernel_lock_);
    if (!kernel_names_) {
        kernel_names_.emplace();
        auto links = list_dir("/dev/rdsk").value_or(std::vector<std::string>());
        std::sort(links.begin(), links.end());
        // A model that cannot be read is told when the node is opened, not here.
        message_receiver quiet([](const std::string&) {});
        for (const std::string& link : links) {
            std::string resolved;
            mode_t mode = 0;
            if (!looked_up([&] { return resolve_mode("/dev/rdsk/" + link, resolved, mode); }) || !S_ISREG(mode))
                continue;
            std::size_t colon = resolved.rfind(':');
            if (resolved.compare(0, 9, "/devices/") != 0 || colon == std::string::npos || colon < 9)
                continue;
            std::string path = resolved.substr(8, colon - 8);
            auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                                       ModelFault& fault) {
                return parse_model(next, size, fault);
            });
            if (!model)
                continue;
            for (const std::string& kernel : model->kernel_names)
                kernel_names_->emplace(kernel, path);
            std::size_t slash = model->osname.rfind('/');
            if (!model->osname.empty())
                kernel_names_->emplace(model->osname.substr(slash == std::string::npos ? 0 : slash + 1), path);
        }
    }
    auto it = kernel_names_->find(name);
    if (it == kernel_names_->end())
        return std::nullopt;
    return it->second;
}

std::vector<Host::unshown_device> ImageHost::devices_not_shown()
{
    std::vector<unshown_device> out;
    auto in = open_input(not_shown_file);
    if (!in)
        return out;
    std::string line;
    while (out.size() < 65536 && std::getline(*in, line)) {
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size())
            continue;
        out.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
    return out;
}

std::optional<std::string> ImageHost::hostname()
{
    auto in = open_input("/etc/nodename");
    if (!in)
        return std::nullopt;
    // Only the start of the first line is read, however long the file.
    std::string line;
    read_line_start(*in, line, MAX_LINE);
    return line;
}

std::optional<host_entry> ImageHost::host_by_name(const std::string& name)
{
    auto in = open_input("/etc/hosts");
    if (!in)
        return std::nullopt;
    std::string line;
    while (read_line(*in, line, MAX_LINE)) {
        auto fields = words(line.substr(0, line.find('#')));
        if (fields.size() < 2 || std::find(fields.begin() + 1, fields.end(), name) == fields.end())
            continue;
        if (auto dotted = dotted_ipv4(fields.front()))
            return host_entry{fields[1], *dotted};
    }
    errno = ENOENT;
    return std::nullopt;
}

// VESK_CLOCK, seconds since the epoch, stands in for the clock when set.
std::time_t ImageHost::now()
{
    if (const char* clock = std::getenv("VESK_CLOCK"); clock != nullptr && *clock != '\0') {
        errno = 0;
        char* end = nullptr;
        long long seconds = std::strtoll(clock, &end, 10);
        if (errno == 0 && *end == '\0' && seconds >= 0)
            return static_cast<std::time_t>(seconds);
    }
    return std::time(nullptr);
}

}  // namespace host
