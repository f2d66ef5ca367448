// A thread that waits for a device's answer says so while it waits, so that
// whoever shares out the work can tell waiting from working.
#pragma once

#include <atomic>

namespace host {

// The waits for a device under way on this thread (0 or 1, as a rule).
inline std::atomic<int>& device_waits_of_this_thread()
{
    thread_local std::atomic<int> count{0};
    return count;
}

// While it lives, this thread waits for a device.
class device_wait {
public:
    device_wait() { device_waits_of_this_thread().fetch_add(1, std::memory_order_relaxed); }
    ~device_wait() { device_waits_of_this_thread().fetch_sub(1, std::memory_order_relaxed); }
    device_wait(const device_wait&) = delete;
    device_wait& operator=(const device_wait&) = delete;
};

}  // namespace host
