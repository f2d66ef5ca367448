// Kestrel mirror pairs: the four tables against the chassis relations they
// stand for, their printing and the choice of table.
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "layout.h"
#include "map.h"
#include "test_tables.h"
#include "run.h"

namespace {

std::string captured(const std::function<void()>& f) { return capture(f).out; }

// Kestrel positions: drawing row p / 12 (top first), column p % 12.
int row_of(int p) { return p / 12; }
int column_of(int p) { return p % 12; }
int slot_of(int p) { return (3 - p / 12) * 12 + p % 12; }

struct Kind {
    const char* name;
    const pair_t* pairs;
    // The k-th pair as the relation gives it.
    std::function<pair_t(int)> expected;
};

// Pairs of columns within one drawing row, rows from the bottom (slots 0-11) up.
std::function<pair_t(int)> within_rows(const int (&columns)[6][2])
{
    return [&columns](int k) {
        int start = 12 * (3 - k / 6);
        return pair_t{start + columns[k % 6][0], start + columns[k % 6][1]};
    };
}

const int adjacent_columns[6][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {8, 10}, {9, 11}};
const int cross_columns[6][2] = {{0, 4}, {1, 5}, {2, 8}, {3, 9}, {6, 10}, {7, 11}};

const Kind kinds[] = {
    {"adjacent", adjacent_pair, within_rows(adjacent_columns)},
    {"cross", cross_pair, within_rows(cross_columns)},
    // The outer rows column by column, then the inner rows.
    {"front2back", front2back_pair,
     [](int k) { return k < 12 ? pair_t{k, 36 + k} : pair_t{k, k + 12}; }},
    // Top row first within each column, column by column from the left.
    {"diagonal", diagonal_pair, [](int k) { return pair_t{12 * (k % 4) + k / 4, 47 - (12 * (k % 4) + k / 4)}; }},
};

TEST(PairTables, FollowTheirRelationAndCoverEveryBayOnce)
{
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::set<int> seen;
        for (int k = 0; k < 24; k++) {
            pair_t want = kind.expected(k);
            EXPECT_EQ(kind.pairs[k].r, want.r) << "pair " << k;
            EXPECT_EQ(kind.pairs[k].w, want.w) << "pair " << k;
            seen.insert(kind.pairs[k].r);
            seen.insert(kind.pairs[k].w);
        }
        EXPECT_EQ(seen.size(), 48u);
        EXPECT_EQ(kind.pairs[24].r, 99);
        EXPECT_EQ(kind.pairs[24].w, 99);
    }
}

TEST(PairTables, RelationsInChassisTerms)
{
    for (int k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        const pair_t& d = diagonal_pair[k];
        EXPECT_EQ(slot_of(d.r) + slot_of(d.w), 47);
        EXPECT_EQ(row_of(d.r) + row_of(d.w), 3);
        EXPECT_EQ(column_of(d.r) + column_of(d.w), 11);
        const pair_t& f = front2back_pair[k];
        EXPECT_EQ(column_of(f.r), column_of(f.w));
        EXPECT_EQ(row_of(f.r) + row_of(f.w), 3);
        // Each controller owns two adjacent columns: adjacent pairs join
        // neighbouring controllers' bays in one row.
        const pair_t& a = adjacent_pair[k];
        EXPECT_EQ(row_of(a.r), row_of(a.w));
        EXPECT_EQ(column_of(a.w) - column_of(a.r), 2);
    }
    // In slot numbers the diagonal list starts (36,11) (24,23) (12,35) (0,47) (37,10).
    const int slots[5][2] = {{36, 11}, {24, 23}, {12, 35}, {0, 47}, {37, 10}};
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(slot_of(diagonal_pair[k].r), slots[k][0]);
        EXPECT_EQ(slot_of(diagonal_pair[k].w), slots[k][1]);
    }
}

TEST(DisplayPair, NamesOfBothBaysPerLine)
{
    // The table's default names; bays of an unnamed controller show ".   ".
    std::string out = captured([] { display_pair(adjacent_pair); });
    std::istringstream lines(out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
        n++;
    EXPECT_EQ(n, 24);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "0  c2t0 <=> c5t0 \n");
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "23  c4t7 <=> c0t7 \n");

    fill_kestrel_map(std::nullopt, mv5);
    std::string unnamed = captured([] { display_pair(diagonal_pair); });
    fill_kestrel_map(std::string("c0"), mv5);
    EXPECT_EQ(unnamed.substr(0, unnamed.find('\n') + 1), "0  c2t3 <=> .    \n");
    EXPECT_EQ(captured([] { display_pair(diagonal_pair); }).substr(0, 18), "0  c2t3 <=> c0t4 \n");
}

TEST(MapPair, ChoosesByExactWord)
{
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::string want = captured([&] { display_pair(kind.pairs); });
        EXPECT_EQ(captured([&] { map_pair(kind.name); }), want);
    }
    for (const char* word : {"Adjacent", "CROSS", "", "diagonal ", "front", "front2back2", "adjacent\n"}) {
        SCOPED_TRACE(word);
        int status = -1;
        std::string out = captured([&] {
            try {
                map_pair(word);
            } catch (const run_stop& s) {
                status = s.status;
            }
        });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "Invalid map pair type\n");
    }
}

}  // namespace
