// Many items worked on side by side and taken up in their own order: each
// item's work runs on a thread of its own, what it yields is handed on in
// item order, each as soon as it and every item before it are done.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Calls work(i) for every i in [0, count), at most `jobs` at a time on
// threads of their own, started in index order; take(i, result) gets each
// result on the calling thread in index order. take() returning false ends
// it all: nothing more is started, the items under way are finished and
// their results dropped. At most jobs * 8 results wait to be taken at any
// time, so a slow item holds back the items far behind it, not memory.
//
// With `jobs` of 1 (or one item) everything runs on the calling thread,
// work(i) then take(i), item after item. An exception of work(i) is thrown
// on the calling thread when item i's turn comes (after every earlier result
// was taken), and one of take() at once; the threads are finished before.
template <typename Work, typename Take>
void side_by_side(std::size_t count, unsigned jobs, Work work, Take take)
{
    using Result = decltype(work(std::size_t{}));
    auto one_by_one = [&] {
        for (std::size_t i = 0; i < count; ++i)
            if (!take(i, work(i)))
                return;
    };
    if (jobs <= 1 || count <= 1)
        return one_by_one();
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };
    const std::size_t window = std::min<std::size_t>(count, std::size_t(jobs) * 8);
    std::vector<Slot> slots(window);
    std::mutex lock;
    std::condition_variable ready, room;
    std::size_t next = 0;   // the next item to start
    std::size_t taken = 0;  // items whose results were taken (or dropped)
    bool stopping = false;

    auto worker = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            room.wait(hold, [&] { return stopping || next >= count || next < taken + window; });
            if (stopping || next >= count)
                return;
            std::size_t i = next++;
            hold.unlock();
            Slot s;
            try {
                s.result.emplace(work(i));
            } catch (...) {
                s.error = std::current_exception();
            }
            s.done = true;
            hold.lock();
            slots[i % window] = std::move(s);
            if (i == taken)
                ready.notify_one();
        }
    };

    std::vector<std::thread> threads;
    // Stops and finishes the threads however the taking ends.
    struct Finish {
        std::vector<std::thread>& threads;
        std::mutex& lock;
        bool& stopping;
        std::condition_variable& room;
        ~Finish()
        {
            {
                std::lock_guard<std::mutex> hold(lock);
                stopping = true;
            }
            room.notify_all();
            for (auto& t : threads)
                t.join();
        }
    } finish{threads, lock, stopping, room};
    for (unsigned n = 0; n < std::min<std::size_t>(jobs, count); ++n) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // as many as the system gives
        }
    }
    if (threads.empty())
        return one_by_one();  // the system gives no thread at all

    while (taken < count) {
        Slot s;
        {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return slots[taken % window].done; });
            s = std::move(slots[taken % window]);
            slots[taken % window] = Slot{};
        }
        if (s.error)
            std::rethrow_exception(s.error);
        bool more = take(taken, std::move(*s.result));
        {
            std::lock_guard<std::mutex> hold(lock);
            ++taken;
            stopping = !more;
        }
        room.notify_all();
        if (!more)
            return;
    }
}
