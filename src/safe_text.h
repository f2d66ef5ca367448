// Text from outside the program for an HTML page. (How such text shows on
// standard output is the output sink's: shown() in run.h.)
#pragma once

#include <string>

// `text` for an HTML page: &, <, >, " and ' as character references.
std::string html_escape(const std::string& text);
