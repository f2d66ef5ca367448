#include "safe_text.h"

#include "host/host.h"

namespace {

std::optional<bool> terminal;

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

bool output_is_terminal()
{
    if (!terminal)
        terminal = host::stdout_is_terminal();
    return *terminal;
}

void set_output_is_terminal(std::optional<bool> t) { terminal = t; }

std::string shown(std::string_view text)
{
    if (!output_is_terminal())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + (c >> 6)));
        out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (c & 7)));
    }
    return out;
}

std::string shown_line(std::string_view line)
{
    if (line.empty() || line.back() != '\n')
        return shown(line);
    line.remove_suffix(1);
    return shown(line) + "\n";
}

std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += ch;
        }
    }
    return out;
}
