// JBOD bay map: the Kestrel drawing's rows and marks, with one blank after
// each name and no page cells.
#include "jbod_map.h"

#include <cstdio>
#include <string>

#include "parser.h"
#include "vesk_state.h"

void jbod_print_os_platform_row(int x, int y, int os, map_t* table)
{
    std::string numbers, names, marks;
    for (int i = x; i < y; i++) {
        // The model that labels() reports is not shown.
        title_t label;
        std::string name = labels(std::to_string(i), table, os, label);
        char cell[1024];
        std::snprintf(cell, sizeof cell, "%2d:   ", i);
        numbers += cell;
        names += (name.size() >= 2 ? name : std::string(2 - name.size(), ' ') + name) + " ";
        bool present = ispresent(name, os, table) != 0;
        bool warned = present && iscxty(name) != 0;
        marks += bay_mark(present, warned, i == 0 || i == 1, cflag != 0).text;
    }
    std::printf("%s\n%s\n%s\n", numbers.c_str(), names.c_str(), marks.c_str());
}

void jbod_list_os_platform_map(int os, map_t* table)
{
    std::printf("\n---------------------TessarkJBOD-------Rear----------------------------\n\n");
    for (int first : {36, 24, 12, 0})
        jbod_print_os_platform_row(first, first + 12, os, table);
    std::printf("-------*-----------*-TessarkJBOD---*---Front-----*-----------*----------\n\n");
}
