// Small helpers shared by the unit tests.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <deque>

#include "bays.h"
#include "map.h"
#include "run.h"

// What a piece of the program printed, and the status it stopped the run
// with (none when it returned).
struct captured_output {
    std::string out;
    std::string err;
    std::optional<int> status;
};
inline captured_output capture(const std::function<void()>& f)
{
    captured_output c;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (const run_stop& s) {
        c.status = s.status;
    }
    std::fflush(stdout);
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// A test that starts with a fresh run and leaves a fresh one behind.
struct RunStateTest : testing::Test {
    RunStateTest() { begin_run(); }
    ~RunStateTest() override { begin_run(); }
};

// Sets an int global for the life of the object.
struct Global {
    int& ref;
    int saved;
    Global(int& g, int v) : ref(g), saved(g) { ref = v; }
    ~Global() { ref = saved; }
};

// Bays with slot numbers 0, 1, 2, ... named as given (Linux-style letters
// a, b, c, ...), and the end record; the table lacks every other slot number.
struct BayTable {
    std::vector<map_t> bays;
    explicit BayTable(std::initializer_list<const char*> names)
    {
        int slot = 0;
        for (const char* n : names) {
            map_t m;
            m.phy_map = std::to_string(slot);
            m.nimbrax_map = n;
            m.rhat_map = std::string(1, static_cast<char>('a' + slot));
            bays.push_back(m);
            slot++;
        }
        bays.emplace_back();
    }
    map_t* get() { return bays.data(); }
    map_t& operator[](int i) { return bays[static_cast<std::size_t>(i)]; }
};

// Disk records for the bays, in list order: each made with its device name
// (and the model its bays show), the rest as a test sets it.
struct DiskList {
    std::deque<disk_facts> disks;
    disk_facts& add(const std::string& device, const std::string& product = "")
    {
        disk_facts& d = disks.emplace_back();
        d.device = device;
        d.details().product = product;
        return d;
    }
    std::vector<const disk_facts*> all() const
    {
        std::vector<const disk_facts*> list;
        for (const disk_facts& d : disks)
            list.push_back(&d);
        return list;
    }
};

// The record of chassis `c` over `table` with the disks of `entered` entered
// in order, the nodes of `silent` not answering, the run's log counts and,
// for the Wren, the adapter's pages.
inline chassis_facts record_of(const chassis_t& c, map_t* table, const DiskList& entered, adapter_page adapter = {},
                               const DiskList* silent = nullptr)
{
    bay_sources from;
    from.table = table;
    from.entered = entered.all();
    if (silent)
        from.silent = silent->all();
    from.warnings = &msgs;
    from.adapter = std::move(adapter);
    return resolve_chassis(c, from);
}
inline chassis_facts record_of(const chassis_t& c, BayTable& table, const DiskList& entered = {},
                               adapter_page adapter = {}, const DiskList* silent = nullptr)
{
    return record_of(c, table.get(), entered, std::move(adapter), silent);
}
