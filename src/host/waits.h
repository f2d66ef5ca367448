// A thread that waits for a device's answer says so while it waits, so that
// whoever shares out the work can tell waiting from working, and one long
// wait from many short ones.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

// What a thread tells of its waits for a device: how many are under way (0
// or 1, as a rule) and how many it began in all.
struct device_waits {
    std::atomic<int> under_way{0};
    std::atomic<std::uint64_t> begun{0};
};

// This thread's.
inline device_waits& device_waits_of_this_thread()
{
    thread_local device_waits waits;
    return waits;
}

// While it lives, this thread waits for a device. Only the thread itself
// changes its counts, others only read them: plain stores do.
class device_wait {
public:
    device_wait()
    {
        device_waits& w = device_waits_of_this_thread();
        w.begun.store(w.begun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        w.under_way.store(w.under_way.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    ~device_wait()
    {
        device_waits& w = device_waits_of_this_thread();
        w.under_way.store(w.under_way.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    device_wait(const device_wait&) = delete;
    device_wait& operator=(const device_wait&) = delete;
};

}  // namespace host
