// The fixed wiring of the chassis: which bay each controller port feeds,
// and the mirror pair tables. Constant data, each table in one place.
#pragma once

#include <string>

// Two bays as positions in a slot table; a pair whose r is pair_end ends a table.
struct pair_t {
    int r;
    int w;
};
constexpr int pair_end = 99;

// The slot number of the bay at position p, 0 to 47, of the Kestrel's slot
// table (and the JBOD's, laid out alike: the top drawing row first) and of
// the Wren's (column by column, the bottom bay first).
int kestrel_slot_number(int p);
int wren_slot_number(int p);

// Kestrel wiring: entry t of a table is the position in kestrel_map of the
// bay wired to port t of the controller that uses the table.
extern const int mv0[8], mv1[8], mv2[8], mv3[8], mv4[8], mv5[8];
// The wiring table of each controller row, in path order.
extern const int (*const kestrel_wiring[6])[8];

// Wren wiring: entry t of table K is the position in wren_map of the bay
// wired to target t of controller row K, so target t of row K sits in slot
// number 8K + t.
extern const int wren0[8], wren1[8], wren2[8], wren3[8], wren4[8], wren5[8];
// The wiring table of each controller row.
extern const int (*const wren_wiring[6])[8];

// The Kestrel pair tables: 24 pairs of kestrel_map positions and the end pair.
extern const pair_t adjacent_pair[25], cross_pair[25], front2back_pair[25], diagonal_pair[25];
// The Wren pair tables: 24 pairs of wren_map positions and the end pair.
extern const pair_t wren_adjacent_pair[25], wren_cross_pair[25];
extern const pair_t (&wren_front2back_pair)[25];
extern const pair_t (&wren_diagonal_pair)[25];

// JBOD wiring: entry t is the position in the JBOD slot table of the bay
// wired to target t, so target t sits in slot number (t mod 4) * 12 + t div 4.
extern const int jb[48];

// The default host disk name and Linux-style suffix of the Kestrel bay at
// table position p, 0 to 47 (the Wren and JBOD tables start from them too).
struct bay_names_t {
    std::string nimbrax_map;
    std::string rhat_map;
};
bay_names_t kestrel_default_names(int p);
