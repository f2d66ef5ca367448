/*
 * Turns the kernel entries of a systemd journal into text lines that a caller reads from an
 * ordinary std::istream. journal_kernel_lines opens the journal, limits it to the kernel transport
 * and gives the handle to a journal_stream, whose buffer owns it from then on and closes it. No
 * entry is read at opening: whenever the reader has used up its characters, the buffer steps to
 * the next entry and formats that one. Without libsystemd, at build time or at run time, opening
 * fails with ENOTSUP.
 */
#include "host/linux/linux_journal.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <streambuf>
#include <sys/stat.h>

#ifdef VESK_HAVE_JOURNAL
#include <systemd/sd-journal.h>
// Weak: a program linked without libsystemd has none of them, and reads no
// journal.
#pragma weak sd_journal_open
#pragma weak sd_journal_open_directory
#pragma weak sd_journal_add_match
#pragma weak sd_journal_next
#pragma weak sd_journal_get_data
#pragma weak sd_journal_get_realtime_usec
#pragma weak sd_journal_close
#endif

namespace host::linux_host {

namespace {

bool is_dir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#ifdef VESK_HAVE_JOURNAL

// The value of FIELD in the current entry; empty when it has none.
std::string field(sd_journal* j, const char* name)
{
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(j, name, &data, &length) < 0 || data == nullptr)
        return {};
    // The library gives "FIELD=value" as a pointer and a length without a closing zero, so both
    // are needed for the copy. The cut is at the first '=', so a value that holds one itself stays
    // whole.
    std::string text(static_cast<const char*>(data), length);
    std::size_t eq = text.find('=');
    return eq == std::string::npos ? std::string() : text.substr(eq + 1);
}

// One line per kernel entry, made when the reader reaches it.
class journal_lines : public std::streambuf {
public:
    explicit journal_lines(sd_journal* j) : j_(j) {}
    ~journal_lines() override { sd_journal_close(j_); }
    journal_lines(const journal_lines&) = delete;
    journal_lines& operator=(const journal_lines&) = delete;

protected:
    int_type underflow() override
    {
        // Before the first read both pointers are null and thus equal, so an entry is fetched then
        // too. The end of the journal and a read error both end the stream.
        while (gptr() == egptr()) {
            if (sd_journal_next(j_) <= 0)
                return traits_type::eof();
            line_ = entry_line();
            // The stream reads straight out of line_, so line_ has to be a member and must not
            // change until the next underflow().
            setg(line_.data(), line_.data(), line_.data() + line_.size());
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string entry_line()
    {
        std::string out;
        std::string priority = field(j_, "PRIORITY");
        if (priority.size() == 1 && priority[0] >= '0' && priority[0] <= '7')
            out += "<" + priority + ">";
        std::uint64_t usec = 0;
        // Stays empty when the entry has no usable time; the line is still given, with a blank in
        // its place.
        char when[32] = "";
        if (sd_journal_get_realtime_usec(j_, &usec) >= 0) {
            std::time_t seconds = std::time_t(usec / 1000000);
            std::tm local {};
            if (::localtime_r(&seconds, &local) != nullptr)
                std::strftime(when, sizeof when, "%b %e %H:%M:%S", &local);
        }
        std::string host = field(j_, "_HOSTNAME");
        out += std::string(when) + " " + (host.empty() ? "localhost" : host) + " kernel: ";
        std::string message = field(j_, "MESSAGE");
        for (char& c : message)
            if (c == '\n' || c == '\r')
                c = ' ';
        out += message;
        out += '\n';
        return out;
    }

    sd_journal* j_;
    std::string line_;
};

class journal_stream : public std::istream {
public:
    // The base is built before lines_ exists, so it starts without a buffer. rdbuf() then sets the
    // buffer and also clears the error state that the null buffer left.
    explicit journal_stream(sd_journal* j) : std::istream(nullptr), lines_(j) { rdbuf(&lines_); }

private:
    journal_lines lines_;
};

#endif

}  // namespace

bool journal_present(const std::string& prefix)
{
    return is_dir(prefix + "/var/log/journal") || is_dir(prefix + "/run/log/journal");
}

#ifdef VESK_HAVE_JOURNAL

// The symbol is weak, so its address is null when the library was not linked in.
bool journal_readable() { return &sd_journal_open != nullptr; }

std::unique_ptr<std::istream> journal_kernel_lines(const std::string& prefix)
{
    if (!journal_readable()) {
        errno = ENOTSUP;
        return nullptr;
    }
    sd_journal* j = nullptr;
    int rc = 0;
    if (prefix.empty()) {
        rc = sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
    } else {
        std::string dir = prefix + (is_dir(prefix + "/var/log/journal") ? "/var/log/journal" : "/run/log/journal");
        rc = sd_journal_open_directory(&j, dir.c_str(), 0);
    }
    // sd-journal calls return a negated errno value.
    if (rc < 0) {
        errno = -rc;
        return nullptr;
    }
    static const char kernel[] = "_TRANSPORT=kernel";
    // The length leaves out the closing zero of the array, which is no part of the match.
    if ((rc = sd_journal_add_match(j, kernel, sizeof kernel - 1)) < 0) {
        sd_journal_close(j);
        errno = -rc;
        return nullptr;
    }
    return std::make_unique<journal_stream>(j);
}

#else

bool journal_readable() { return false; }

std::unique_ptr<std::istream> journal_kernel_lines(const std::string&)
{
    errno = ENOTSUP;
    return nullptr;
}

#endif

}  // namespace host::linux_host
