// Texts shared by the renderings of the records.
#include "facts.h"

#include <cstdio>
#include <map>
#include <utility>

// Integer division drops the fraction: 37 gives 333 / 5 = 66, so 98 rather than 98.6.
int fahrenheit(int celsius) { return celsius * 9 / 5 + 32; }

std::string temperature_text(std::optional<int> celsius)
{
    if (!celsius)
        return " None";
    char buf[40];
    std::snprintf(buf, sizeof buf, " %d C (%d F)", *celsius, fahrenheit(*celsius));
    return buf;
}

namespace {

// Adds one of `key` to the row of its kind, made at its first sight.
template <typename Row, typename Key>
void count_kind(std::vector<Row>& rows, std::map<Key, std::size_t>& index, const Key& key, Row fresh)
{
    // A known key keeps its index; a new one gets the position its row is about to take. Positions
    // are held, not pointers, because push_back may move the rows.
    auto [at, made] = index.try_emplace(key, rows.size());
    if (made)
        rows.push_back(std::move(fresh));
    rows[at->second].count++;
}

void note_reading(disk_summary& s, const std::optional<int>& reading)
{
    if (!reading)
        return;
    auto t = static_cast<std::uint8_t>(*reading);
    // Two separate tests, since a first reading of 35 must replace both starting values, 100 and
    // 0.
    if (t < s.min_temp)
        s.min_temp = t;
    if (t > s.max_temp)
        s.max_temp = t;
}

}  // namespace

disk_summary summarize(const disk_records& disks)
{
    disk_summary s;
    std::map<std::pair<std::string, std::string>, std::size_t> drive_rows;
    std::map<std::string, std::size_t> partition_rows;
    for (const disk_facts& d : disks) {
        const disk_details& info = d.details();
        // Both readings are noted before the skip below, so a disk without an inventory row still
        // adds its temperatures.
        note_reading(s, info.shown_temperature);
        note_reading(s, info.temperature);
        // The vendor test also guards the *info.vendor below.
        if (!d.in_inventory || !info.vendor)
            continue;
        count_kind(s.drives, drive_rows, std::pair(*info.vendor, info.product), drive_count{*info.vendor, info.product, 0});
        count_kind(s.partitions, partition_rows, info.first_part_type, partition_count{info.first_part_type, 0});
    }
    return s;
}
