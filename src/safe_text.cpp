// Text for an HTML page.
#include "safe_text.h"

// Each input character is read once, so an added & is not escaped again: "<" gives "&lt;", never
// "&amp;lt;".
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
