#include "host/lines.h"

#include <cstdio>
#include <streambuf>

namespace host {

namespace {

// What becomes of the characters of a line beyond the cut.
enum class Rest { read_over, left };

bool read_line(std::istream& in, std::string& line, std::size_t max, bool* cut, Rest rest)
{
    line.clear();
    bool longer = false;
    bool any = false;
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr || !in.good()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    for (;;) {
        if (rest == Rest::left && line.size() == max) {
            // At the cut: a line feed that ends the line is taken, the
            // rest of a longer line stays unread.
            int next = buf->sgetc();
            if (next == '\n')
                buf->sbumpc();
            else if (next != std::char_traits<char>::eof())
                longer = true;
            break;
        }
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            break;
        }
        any = true;
        if (c == '\n')
            break;
        if (line.size() < max)
            line.push_back(static_cast<char>(c));
        else
            longer = true;
    }
    if (cut != nullptr)
        *cut = longer;
    return any;
}

}  // namespace

bool read_line(std::istream& in, std::string& line, std::size_t max, bool* cut)
{
    return read_line(in, line, max, cut, Rest::read_over);
}

bool read_line_start(std::istream& in, std::string& line, std::size_t max)
{
    return read_line(in, line, max, nullptr, Rest::left);
}

}  // namespace host
