// The JBOD bay map.
#pragma once

#include "chassis.h"
#include "map.h"

// The enclosure: the Kestrel drawing rows, marks and boot bays, one blank
// after each name, its own banners, no HTML form and no pairs.
extern const chassis_t jbod_chassis;

// Draws the enclosure between its rear and front banners (text only).
void jbod_list_os_platform_map(const chassis_facts& enclosure);
// Draws the bays with slot numbers x to y - 1 as one row of three lines.
void jbod_print_os_platform_row(int x, int y, const chassis_facts& enclosure);
