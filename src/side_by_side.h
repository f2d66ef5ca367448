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

namespace side_by_side_detail {

// The threads of one side_by_side() call and the results waiting to be
// taken, at most `window` of them.
template <typename Result>
class pool {
public:
    pool(std::size_t count, unsigned jobs)
        : count_(count), jobs_(jobs), window_(std::min<std::size_t>(count, std::size_t(jobs) * 8)), slots_(window_)
    {
    }
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;
    // However the taking ends, nothing more is started and the threads are
    // finished.
    ~pool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        room_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    // Starts as many threads as the system gives, up to one per job; false
    // when it gives none.
    template <typename Work>
    bool start(Work& work)
    {
        for (std::size_t n = 0; n < std::min<std::size_t>(jobs_, count_); ++n) {
            try {
                threads_.emplace_back([this, &work] { work_on(work); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return !threads_.empty();
    }

    // Hands every result to `take` in item order, until it returns false.
    template <typename Take>
    void take_all(Take& take)
    {
        while (taken_ < count_) {
            slot s = next_result();
            if (s.error)
                std::rethrow_exception(s.error);
            bool more = take(taken_, std::move(*s.result));
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++taken_;
                stopping_ = !more;
            }
            room_.notify_all();
            if (!more)
                return;
        }
    }

private:
    struct slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    template <typename Work>
    void work_on(Work& work)
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            room_.wait(hold, [&] { return stopping_ || next_ >= count_ || next_ < taken_ + window_; });
            if (stopping_ || next_ >= count_)
                return;
            std::size_t i = next_++;
            hold.unlock();
            slot s;
            try {
                s.result.emplace(work(i));
            } catch (...) {
                s.error = std::current_exception();
            }
            s.done = true;
            hold.lock();
            slots_[i % window_] = std::move(s);
            if (i == taken_)
                ready_.notify_one();
        }
    }

    slot next_result()
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return slots_[taken_ % window_].done; });
        slot s = std::move(slots_[taken_ % window_]);
        slots_[taken_ % window_] = slot{};
        return s;
    }

    const std::size_t count_;
    const unsigned jobs_;
    const std::size_t window_;
    std::vector<slot> slots_;
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::size_t next_ = 0;   // the next item to start
    std::size_t taken_ = 0;  // items whose results were taken
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace side_by_side_detail

// Calls work(i) for every i in [0, count), at most `jobs` at a time on
// threads of their own, started in index order; take(i, result) gets each
// result on the calling thread in index order. take() returning false ends
// it all: nothing more is started, the items under way are finished and
// their results dropped. At most jobs * 8 results wait to be taken at any
// time, so a slow item holds back the items far behind it, not memory.
//
// With `jobs` of 1 (or one item, or no thread to be had) everything runs on
// the calling thread, work(i) then take(i), item after item. An exception of
// work(i) is thrown on the calling thread when item i's turn comes (after
// every earlier result was taken), one of take() at once; the threads are
// finished before.
template <typename Work, typename Take>
void side_by_side(std::size_t count, unsigned jobs, Work work, Take take)
{
    using Result = decltype(work(std::size_t{}));
    if (jobs > 1 && count > 1) {
        side_by_side_detail::pool<Result> threads(count, jobs);
        if (threads.start(work))
            return threads.take_all(take);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!take(i, work(i)))
            return;
}
