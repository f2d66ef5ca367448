// Texts shared by the renderings of the records.
#include "facts.h"

#include <cstdio>

int fahrenheit(int celsius) { return celsius * 9 / 5 + 32; }

std::string temperature_text(std::optional<int> celsius)
{
    if (!celsius)
        return " None";
    char buf[40];
    std::snprintf(buf, sizeof buf, " %d C (%d F)", *celsius, fahrenheit(*celsius));
    return buf;
}
