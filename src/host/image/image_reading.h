// The image host's readers of its files, the streams over a descriptor it
// hands out, and the few text helpers its requests share.
#pragma once

#include "host/image/image_host.h"
#include "host/io.h"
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

// One directory entry: its name and file type (0 when not known).
struct dir_entry {
    std::string name;
    mode_t type = 0;
    bool is_dir() const { return S_ISDIR(type); }
    bool operator<(const dir_entry& other) const { return name < other.name; }
};

constexpr std::size_t MAX_LINE = MAX_INST_LINE;

std::optional<std::string> read_link(const std::string& local);

// Entries of a directory in byte order of their names, without "." and "..".
// The kind comes from the directory itself where it tells, else from lstat.
std::optional<std::vector<dir_entry>> typed_entries(const std::string& local);

// Opens a file that must be a regular one for reading, never waiting: a
// FIFO, a device or a socket in its place is refused with NOT_REGULAR, a
// directory with EISDIR. -1 with errno when it does not open. `size`, when
// given, gets the file's size as it was opened.
int open_regular(const std::string& local, std::size_t* size = nullptr);

// The one line for a file refused as larger than `max`; errno EFBIG.
void refuse_as_too_large(const std::string& shown, const char* what, std::size_t max);

// The content of a regular file of at most `max` bytes. A larger one fails
// with EFBIG after one line on standard error that names `shown` and `what`.
// A file of a chunk or more is sized by fstat before the rest is read.
std::optional<std::string> read_file(const std::string& local, std::size_t max, const std::string& shown,
                                     const char* what);

// Fields separated by blanks or tabs.
std::vector<std::string> words(const std::string& line);

// A dotted IPv4 address, written back in plain decimal.
std::optional<std::string> dotted_ipv4(const std::string& text);

// The minor names of a node: the non-directory entries named PREFIX MINOR,
// found in the sorted listing of its parent.
std::vector<std::string> minors_of(const std::vector<dir_entry>& listing, const std::string& prefix);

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

}  // namespace host
