#include "host/image/image_reading.h"
#include "host/lines.h"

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

namespace {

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

}  // namespace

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
int open_regular(const std::string& local, std::size_t* size)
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

std::optional<dev_node> parse_inst_line(std::string_view line) { return InstLine(line).parse(); }

}  // namespace host
