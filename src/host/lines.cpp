#include "host/lines.h"

#include <cstdio>
#include <streambuf>

namespace host {

bool read_line(std::istream& in, std::string& line, std::size_t max, bool* cut)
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

}  // namespace host
