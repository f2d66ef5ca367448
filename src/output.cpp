// The run's output sink: the only place that writes to a stream.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

// Text enters through out() and err(), with vout() and verr() formatting it first, and the first
// destination that applies takes it: this thread's transcript, then for standard output the held
// buffer, then the diverted output or the process's stream. Write failures do not interrupt the
// caller; they are remembered in the sink until finish() turns them into a message and a status.
// Held text has to be fetched with take_held() before finish(), which discards it.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// `format` with `args`, however long.
std::string formatted(const char* format, std::va_list args)
{
    char small[512];
    std::va_list again;
    // The first vsnprintf uses up `args`, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    // vsnprintf returns the full length without the NUL, even when it cut the text: 511 bytes fit
    // in `small`, 512 need the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// What this thread keeps of what it says, or null.
thread_local transcript* kept = nullptr;

// Callers check that `kept` is not null first. Flushes and marks are pieces of their own, so text
// on either side of one is not joined and replay() keeps the order.
void keep(said_piece::kind what, std::string_view text)
{
    if (what != said_piece::kind::out && what != said_piece::kind::err) {
        kept->push_back({what, std::string(), 0});
        return;
    }
    if (text.empty())
        return;
    // Text after text of the same stream is one piece.
    if (!kept->empty() && kept->back().what == what)
        kept->back().text.append(text);
    else
        kept->push_back({what, std::string(text), 0});
}

}  // namespace

// Remembering the previous transcript lets these objects nest; `into` must outlive this one.
keep_said::keep_said(transcript& into) : previous_(kept) { kept = &into; }

keep_said::~keep_said() { kept = previous_; }

void say_mark(int mark)
{
    if (kept != nullptr)
        kept->push_back({said_piece::kind::mark, std::string(), mark});
}

int output_sink::input_char()
{
    if (input_ == nullptr)
        return std::getchar();
    if (input_at_ >= input_->size())
        return EOF;
    // The cast keeps byte 0xFF (255) distinct from EOF, which is negative.
    return static_cast<unsigned char>((*input_)[input_at_++]);
}

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            out.push_back(ch);
            continue;
        }
        // Three octal digits, high bits first: 0x1B gives \033 and 0x7F gives \177. A backslash
        // already in the text is not doubled.
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + (c >> 6)));
        out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (c & 7)));
    }
    return out;
}

void output_sink::out(std::string_view text)
{
    // Work done side by side writes in its turn.
    if (kept != nullptr)
        return keep(said_piece::kind::out, text);
    if (holding_)
        held_.append(text);
    else
        checked_out(text);
}

void output_sink::err(std::string_view text)
{
    // Holding does not apply here: messages go out at once even while standard output is held.
    if (kept != nullptr)
        return keep(said_piece::kind::err, text);
    if (to_ != nullptr)
        return (void)to_->err.append(text);
    // Standard error is unbuffered; a message that cannot be written has
    // nowhere else to go.
    if (!text.empty())
        (void)!std::fwrite(text.data(), 1, text.size(), stderr);
}

void output_sink::vout(const char* format, std::va_list args) { out(formatted(format, args)); }

void output_sink::verr(const char* format, std::va_list args) { err(formatted(format, args)); }

void output_sink::flush_out()
{
    if (kept != nullptr)
        return keep(said_piece::kind::flush, {});
    if (to_ != nullptr)
        return;
    if (std::fflush(stdout) != 0)
        out_failed(errno);
}

void output_sink::checked_out(std::string_view text)
{
    // After the first failure later text is dropped.
    if (text.empty() || out_error_ != 0)
        return;
    if (to_ != nullptr)
        return (void)to_->out.append(text);
    // Cleared so that a stale errno is not taken for this write's; EIO stands in when none is set.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout))
        out_failed(errno != 0 ? errno : EIO);
}

void output_sink::out_failed(int error)
{
    if (out_error_ == 0)
        out_error_ = error != 0 ? error : EIO;
}

void output_sink::hold_out()
{
    flush_out();
    holding_ = true;
}

std::string output_sink::take_held()
{
    holding_ = false;
    return std::move(held_);
}

void output_sink::to_file(std::ostream& file, std::string_view text)
{
    if (!file.good())
        return;
    errno = 0;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.good() && file_errno_ == 0)
        file_errno_ = errno != 0 ? errno : EIO;
}

void output_sink::file_failed(const std::string& path, int error)
{
    if (!file_error_.empty())
        return;
    // The error of the write that failed tells more than the one of the
    // completion that found the file bad.
    int reason = file_errno_ != 0 ? file_errno_ : error != 0 ? error : EIO;
    file_error_ = path + ": " + host::reason_text(reason);
}

bool output_sink::terminal()
{
    if (to_ != nullptr)
        return false;
    if (!terminal_)
        terminal_ = host::stdout_is_terminal();
    return *terminal_;
}

std::string output_sink::shown(std::string_view text)
{
    if (!terminal())
        return std::string(text);
    return escape_controls(text);
}

std::string output_sink::shown_line(std::string_view line)
{
    // The line feed is a control byte itself and would show as \012, so it is taken off before
    // escaping and put back after.
    if (line.empty() || line.back() != '\n')
        return shown(line);
    line.remove_suffix(1);
    return shown(line) + "\n";
}

int output_sink::finish(int status)
{
    holding_ = false;
    held_.clear();
    // Flushed before the errors are examined, since buffered text may fail only now.
    flush_out();
    // The next run in this process starts with a clean stream.
    std::clearerr(stdout);
    // A closed pipe is quiet only when no file failed; otherwise the file's error is still
    // reported below.
    if (out_error_ == EPIPE && file_error_.empty())
        return status;
    if (out_error_ != 0 && out_error_ != EPIPE) {
        err(std::string("vesk: write error: ") + std::strerror(out_error_) + "\n");
        return 1;
    }
    if (!file_error_.empty()) {
        err("vesk: write error: " + file_error_ + "\n");
        return 1;
    }
    return status;
}
