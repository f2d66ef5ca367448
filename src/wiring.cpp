// Controller port wiring and mirror pair tables of the two 48-bay servers.
#include "wiring.h"

#include <string>

// Slot numbers -----------------------------------------------------------------

int kestrel_slot_number(int p) { return (3 - p / 12) * 12 + p % 12; }

int wren_slot_number(int p) { return 4 * (p % 12) + p / 12; }

// Kestrel ports ----------------------------------------------------------------

const int mv0[8] = {36, 24, 12, 0, 37, 25, 13, 1};
const int mv1[8] = {38, 26, 14, 2, 39, 27, 15, 3};
const int mv2[8] = {40, 28, 16, 4, 41, 29, 17, 5};
const int mv3[8] = {42, 30, 18, 6, 43, 31, 19, 7};
const int mv4[8] = {44, 32, 20, 8, 45, 33, 21, 9};
const int mv5[8] = {46, 34, 22, 10, 47, 35, 23, 11};

const int (*const kestrel_wiring[6])[8] = {&mv5, &mv4, &mv1, &mv0, &mv3, &mv2};

// Wren targets -----------------------------------------------------------------

const int wren0[8] = {0, 12, 24, 36, 1, 13, 25, 37};
const int wren1[8] = {2, 14, 26, 38, 3, 15, 27, 39};
const int wren2[8] = {4, 16, 28, 40, 5, 17, 29, 41};
const int wren3[8] = {6, 18, 30, 42, 7, 19, 31, 43};
const int wren4[8] = {8, 20, 32, 44, 9, 21, 33, 45};
const int wren5[8] = {10, 22, 34, 46, 11, 23, 35, 47};

const int (*const wren_wiring[6])[8] = {&wren0, &wren1, &wren2, &wren3, &wren4, &wren5};

// JBOD targets -----------------------------------------------------------------

// Four targets climb one drawing column from the bottom row up.
const int jb[48] = {
    36, 24, 12, 0, 37, 25, 13, 1, 38, 26, 14, 2,
    39, 27, 15, 3, 40, 28, 16, 4, 41, 29, 17, 5,
    42, 30, 18, 6, 43, 31, 19, 7, 44, 32, 20, 8,
    45, 33, 21, 9, 46, 34, 22, 10, 47, 35, 23, 11,
};

// Kestrel pairs ----------------------------------------------------------------

// Within each drawing row, bottom row first: columns (0,2) (1,3) (4,6) (5,7) (8,10) (9,11).
const pair_t adjacent_pair[25] = {
    {36, 38}, {37, 39}, {40, 42}, {41, 43}, {44, 46}, {45, 47},
    {24, 26}, {25, 27}, {28, 30}, {29, 31}, {32, 34}, {33, 35},
    {12, 14}, {13, 15}, {16, 18}, {17, 19}, {20, 22}, {21, 23},
    {0, 2},   {1, 3},   {4, 6},   {5, 7},   {8, 10},  {9, 11},
    {pair_end, pair_end},
};

// Within each drawing row, bottom row first: columns (0,4) (1,5) (2,8) (3,9) (6,10) (7,11).
const pair_t cross_pair[25] = {
    {36, 40}, {37, 41}, {38, 44}, {39, 45}, {42, 46}, {43, 47},
    {24, 28}, {25, 29}, {26, 32}, {27, 33}, {30, 34}, {31, 35},
    {12, 16}, {13, 17}, {14, 20}, {15, 21}, {18, 22}, {19, 23},
    {0, 4},   {1, 5},   {2, 8},   {3, 9},   {6, 10},  {7, 11},
    {pair_end, pair_end},
};

// Within each column: the outer drawing rows, then the inner ones.
const pair_t front2back_pair[25] = {
    {0, 36},  {1, 37},  {2, 38},  {3, 39},  {4, 40},  {5, 41},
    {6, 42},  {7, 43},  {8, 44},  {9, 45},  {10, 46}, {11, 47},
    {12, 24}, {13, 25}, {14, 26}, {15, 27}, {16, 28}, {17, 29},
    {18, 30}, {19, 31}, {20, 32}, {21, 33}, {22, 34}, {23, 35},
    {pair_end, pair_end},
};

// The bay with slot number s and the bay with slot number 47 - s.
const pair_t diagonal_pair[25] = {
    {0, 47}, {12, 35}, {24, 23}, {36, 11}, {1, 46}, {13, 34}, {25, 22}, {37, 10},
    {2, 45}, {14, 33}, {26, 21}, {38, 9},  {3, 44}, {15, 32}, {27, 20}, {39, 8},
    {4, 43}, {16, 31}, {28, 19}, {40, 7},  {5, 42}, {17, 30}, {29, 18}, {41, 6},
    {pair_end, pair_end},
};

// Wren pairs -------------------------------------------------------------------

// Within each drawing row, bottom row first: columns (0,2) (1,3) (4,6) (5,7) (8,10) (9,11).
const pair_t wren_adjacent_pair[25] = {
    {0, 2},   {1, 3},   {4, 6},   {5, 7},   {8, 10},  {9, 11},
    {12, 14}, {13, 15}, {16, 18}, {17, 19}, {20, 22}, {21, 23},
    {24, 26}, {25, 27}, {28, 30}, {29, 31}, {32, 34}, {33, 35},
    {36, 38}, {37, 39}, {40, 42}, {41, 43}, {44, 46}, {45, 47},
    {pair_end, pair_end},
};

// Within each drawing row, bottom row first: columns (0,4) (1,5) (2,8) (3,9) (6,10) (7,11).
const pair_t wren_cross_pair[25] = {
    {0, 4},   {1, 5},   {2, 8},   {3, 9},   {6, 10},  {7, 11},
    {12, 16}, {13, 17}, {14, 20}, {15, 21}, {18, 22}, {19, 23},
    {24, 28}, {25, 29}, {26, 32}, {27, 33}, {30, 34}, {31, 35},
    {36, 40}, {37, 41}, {38, 44}, {39, 45}, {42, 46}, {43, 47},
    {pair_end, pair_end},
};

// The same positions as on the Kestrel: the outer drawing rows with each
// other, then the inner ones; slot s with slot 47 - s.
const pair_t (&wren_front2back_pair)[25] = front2back_pair;
const pair_t (&wren_diagonal_pair)[25] = diagonal_pair;

// Default names ----------------------------------------------------------------

bay_names_t kestrel_default_names(int p)
{
    static const char* const column_controller[12] = {"c2", "c2", "c5", "c5", "c7", "c7",
                                                      "c6", "c6", "c4", "c4", "c0", "c0"};
    static const char* const letter_order[6] = {"c0", "c4", "c5", "c2", "c6", "c7"};
    int r = p / 12, c = p % 12;
    int target = (3 - r) + 4 * (c % 2);
    std::string controller = column_controller[c];
    int rank = 0;
    while (controller != letter_order[rank])
        rank++;
    int n = 8 * rank + target;
    bay_names_t names;
    names.nimbrax_map = controller + "t" + std::to_string(target);
    names.rhat_map = n < 26 ? std::string(1, static_cast<char>('a' + n))
                            : std::string("a") + static_cast<char>('a' + (n - 26));
    return names;
}
