// Many items worked on side by side and taken up in their own order: the
// calling thread works the items itself, one after the other, for as long as
// they keep it busy; when one keeps it waiting, threads are started to go on
// with the items behind it. What each item yields is handed on in item
// order, each as soon as it and every item before it are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/waits.h"

namespace side_by_side_detail {

// How often the watcher looks at the items: long beside an item answered
// from memory, short beside a device that takes its time. While no look
// finds a thread still in the wait it was in at the look before, the looks
// grow further apart, up to `most_patience`, so that items that keep the
// processor busy, or devices that answer at once, are not kept from the
// processor by the watcher.
inline constexpr std::chrono::microseconds patience{2000};
inline constexpr std::chrono::microseconds most_patience{16000};
// How long a thread that does not say it waits must have had one item under
// way, using the processor for less than an eighth of the time, to count as
// waiting all the same: longer than a busy machine keeps a thread that
// could run from running.
inline constexpr std::chrono::milliseconds quiet_time{32};

constexpr std::size_t none = SIZE_MAX;

// A thread that works items, as the watcher sees it: the item it has under
// way, whether it says it waits for a device, and its processor time when
// the watcher last looked.
struct hand {
    hand() = default;
    explicit hand(pthread_t thread) : waits(&host::device_waits_of_this_thread()) { of(thread); }
    void of(pthread_t thread) { has_clock = ::pthread_getcpuclockid(thread, &clock) == 0; }
    // Processor nanoseconds of the thread so far; 0 when not known.
    std::int64_t processor() const
    {
        timespec t {};
        if (!has_clock || ::clock_gettime(clock, &t) != 0)
            return 0;
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    std::atomic<std::size_t> item{none};
    std::atomic<const host::device_waits*> waits{nullptr};  // set by the thread itself
    clockid_t clock {};
    bool has_clock = false;
    // The watcher's own: the item it saw the thread at, since when, and the
    // thread's processor time then.
    std::size_t seen_item = none;
    std::chrono::steady_clock::time_point since{};
    std::int64_t since_processor = 0;
    // The wait for a device it saw the thread in at its last look, if any.
    bool seen_waiting = false;
    std::uint64_t seen_wait = 0;
};

// A side_by_side() call under way, as the watcher sees it.
class watched {
public:
    // Looks at the items and starts threads where they help; on the
    // watcher's thread, every `patience` or more. True when a thread was
    // seen in a wait for a device that outlasted a look: the next look
    // should come soon.
    virtual bool look() = 0;

protected:
    ~watched() = default;
};

// The one watcher of the program: a thread of its own, started by the first
// call that needs it, that looks at every call under way every `patience`
// (further apart while no wait for a device outlasts a look) and sleeps
// while there is none. It lasts as long as the program, so that
// a call costs no thread of its own; it is never finished and holds nothing
// that would have to be.
class watcher {
public:
    // The watcher; null when the system gives no thread.
    static watcher* get()
    {
        static watcher* const the = start();
        return the;
    }

    void add(watched* w)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(w);
        interval_ = patience;
        wake_.notify_one();
    }
    // Once it returns, `w` is not looked at any more.
    void remove(watched* w)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.erase(std::find(calls_.begin(), calls_.end(), w));
    }

private:
    watcher() = default;
    static watcher* start()
    {
        auto* w = new watcher;
        try {
            std::thread([w] { w->run(); }).detach();
        } catch (const std::system_error&) {
            delete w;
            return nullptr;
        }
        return w;
    }
    [[noreturn]] void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (calls_.empty()) {
                wake_.wait(hold, [&] { return !calls_.empty(); });
                continue;
            }
            wake_.wait_for(hold, interval_);
            bool close = false;
            for (watched* w : calls_)
                close = w->look() || close;
            interval_ = close ? patience : std::min<std::chrono::microseconds>(interval_ * 2, most_patience);
        }
    }

    std::mutex lock_;  // below, and every look
    std::condition_variable wake_;
    std::vector<watched*> calls_;
    std::chrono::microseconds interval_ = patience;  // till the next look
};

// One side_by_side() call: the calling thread takes the results in order and
// works every item that no thread has taken up; a watcher starts threads,
// twice as many each time, while the items stand still with a thread
// waiting on one of them; the results of the threads wait in a window of slots, at most
// `window` of them.
//
// Items are claimed in index order from `next_`. The calling thread and the
// threads meet only where one has to wait for the other: the thread that
// finishes the item the caller waits for, the caller freeing room for threads
// that ran a window ahead (once half the window is free, not at every item).
template <typename Result, typename Work>
class pool final : public watched {
public:
    pool(std::size_t count, unsigned jobs, Work& work)
        : count_(count), most_(std::min<std::size_t>(jobs, count) - 1),
          window_(std::min<std::size_t>(count, std::size_t(jobs) * 8)), slots_(window_), work_(work),
          caller_(::pthread_self())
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
            stopping_.store(true);
        }
        room_.notify_all();
        if (watcher_ != nullptr)
            watcher_->remove(this);
        for (auto& t : threads_)
            t.join();
    }

    // Has the watcher look at the items; false when there is no watcher.
    bool start()
    {
        watcher_ = watcher::get();
        if (watcher_ == nullptr)
            return false;
        watcher_->add(this);
        return true;
    }

    // Hands every result to `take` in item order, until it returns false;
    // the items nobody took up are worked here.
    template <typename Take>
    void take_all(Take& take)
    {
        Work& work = work_;
        for (std::size_t k = 0; k < count_; ++k) {
            std::size_t expected = k;
            if (next_.load() == k && next_.compare_exchange_strong(expected, k + 1)) {
                caller_.item.store(k);
                Result result = work(k);
                caller_.item.store(none);
                done_.fetch_add(1, std::memory_order_relaxed);
                taken_.store(k + 1);
                make_room(k + 1);
                if (!take(k, std::move(result)))
                    return stop();
                continue;
            }
            slot& s = slots_[k % window_];
            if (!s.done.load())
                wait_for(k);
            if (s.error)
                std::rethrow_exception(s.error);
            Result result = std::move(*s.result);
            s.result.reset();
            s.done.store(false, std::memory_order_relaxed);
            taken_.store(k + 1);
            make_room(k + 1);
            if (!take(k, std::move(result)))
                return stop();
        }
    }

private:
    struct slot {
        std::optional<Result> result;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };

    void stop()
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_.store(true);
    }

    // The caller waits for item k, which a thread has under way.
    void wait_for(std::size_t k)
    {
        std::unique_lock<std::mutex> hold(lock_);
        waiting_for_.store(k);
        ready_.wait(hold, [&] { return slots_[k % window_].done.load(); });
        waiting_for_.store(none);
    }

    // Wakes the threads waiting for room once half the window is free.
    void make_room(std::size_t taken)
    {
        if (room_waiters_.load() == 0 || next_.load() - taken > window_ / 2)
            return;
        { std::lock_guard<std::mutex> hold(lock_); }
        room_.notify_all();
    }

    // The next item for a thread to work, or `none` when there is no more.
    std::size_t claim()
    {
        std::size_t i = next_.load();
        for (;;) {
            if (stopping_.load() || i >= count_)
                return none;
            if (i >= taken_.load() + window_) {
                std::unique_lock<std::mutex> hold(lock_);
                room_waiters_.fetch_add(1);
                room_.wait(hold, [&] {
                    std::size_t n = next_.load();
                    return stopping_.load() || n >= count_ || n < taken_.load() + window_;
                });
                room_waiters_.fetch_sub(1);
                i = next_.load();
                continue;
            }
            if (next_.compare_exchange_weak(i, i + 1))
                return i;
        }
    }

    void work_on(hand& me)
    {
        Work& work = work_;
        me.waits.store(&host::device_waits_of_this_thread());
        for (std::size_t i; (i = claim()) != none;) {
            slot& s = slots_[i % window_];
            me.item.store(i);
            try {
                s.result.emplace(work(i));
            } catch (...) {
                s.error = std::current_exception();
            }
            me.item.store(none);
            done_.fetch_add(1, std::memory_order_relaxed);
            s.done.store(true);
            if (waiting_for_.load() == i) {
                { std::lock_guard<std::mutex> hold(lock_); }
                ready_.notify_one();
            }
        }
    }

    // Whether a hand waits on its item and none works on one: a hand waits
    // when it says it waits for a device and was in that same wait at the
    // last look already (a device that answers sooner costs less than a
    // thread would), or when it has had the same item for `quiet_time` and
    // used the processor for less than an eighth of that time; it works
    // when it used more than that (a thread kept from the processor by
    // others is not waiting, and more threads would not help it). A hand
    // seen at its item or its wait for too short a time is neither.
    bool one_waits(std::vector<hand*>& hands, bool& lasting)
    {
        auto at = std::chrono::steady_clock::now();
        bool waits = false;
        for (hand* h : hands) {
            std::size_t item = h->item.load();
            if (item == none)
                continue;
            std::int64_t used = h->processor();
            if (item != h->seen_item) {
                h->seen_item = item;
                h->since = at;
                h->since_processor = used;
            }
            const host::device_waits* told = h->waits.load();
            if (told != nullptr && told->under_way.load(std::memory_order_relaxed) > 0) {
                std::uint64_t wait = told->begun.load(std::memory_order_relaxed);
                if (h->seen_waiting && h->seen_wait == wait)
                    waits = lasting = true;
                h->seen_waiting = true;
                h->seen_wait = wait;
                continue;
            }
            h->seen_waiting = false;
            auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(at - h->since).count();
            bool busy = used != 0 && used - h->since_processor >= held / 8;
            if (busy && held >= std::chrono::nanoseconds(patience).count())
                return false;
            if (!busy && held >= std::chrono::nanoseconds(quiet_time).count())
                waits = true;
        }
        return waits;
    }

    // On the watcher's thread: when no item was done since the last look, a
    // thread waits on its item and none works on one, and more items could
    // be started, starts as many threads again as there are (one at first),
    // up to `most_`.
    bool look() override
    {
        if (stopping_.load() || threads_.size() >= most_)
            return false;
        std::size_t now = done_.load(std::memory_order_relaxed), n = next_.load();
        bool still = now == seen_;
        seen_ = now;
        bool lasting = false;
        if (!still || n >= count_ || n >= taken_.load() + window_ || !one_waits(hands_, lasting))
            return lasting;
        std::size_t more = std::min(std::max<std::size_t>(threads_.size(), 1), most_ - threads_.size());
        for (; more > 0; --more) {
            hand& h = mine_.emplace_back();
            try {
                threads_.emplace_back([this, &h] { work_on(h); });
            } catch (const std::system_error&) {
                mine_.pop_back();
                most_ = threads_.size();  // no more to be had
                return false;
            }
            // The thread sets only its item; its clock is the watcher's.
            h.of(threads_.back().native_handle());
            hands_.push_back(&h);
        }
        return true;
    }

    const std::size_t count_;
    std::size_t most_;  // threads beside the calling one (the watcher's)
    const std::size_t window_;
    std::vector<slot> slots_;  // item i's result in slot i % window_
    Work& work_;
    std::atomic<std::size_t> next_{0};   // the next item to start
    std::atomic<std::size_t> taken_{0};  // items whose results were taken
    std::atomic<std::size_t> done_{0};   // items done, wherever
    std::atomic<std::size_t> waiting_for_{none};  // the item the caller waits for
    std::atomic<std::size_t> room_waiters_{0};    // threads waiting for room
    std::atomic<bool> stopping_{false};
    hand caller_;
    std::mutex lock_;  // the waits below
    std::condition_variable ready_, room_;
    watcher* watcher_ = nullptr;
    // The watcher's own, and the destructor's once the watcher let go:
    std::deque<hand> mine_;  // the hands of the threads started
    std::vector<hand*> hands_{&caller_};
    std::vector<std::thread> threads_;
    std::size_t seen_ = 0;  // items done at the last look
};

}  // namespace side_by_side_detail

// Calls work(i) for every i in [0, count), at most `jobs` at a time, started
// in index order; take(i, result) gets each result on the calling thread in
// index order. take() returning false ends it all: nothing more is started,
// the items under way are finished and their results dropped. At most
// jobs * 8 results wait to be taken at any time, so a slow item holds back
// the items far behind it, not memory.
//
// The calling thread works the items itself, work(i) then take(i), while
// they keep it busy: items answered at once cost what they cost one after
// the other. Once no item is done for a while and a thread waits on its
// item (for a device, as host::device_wait tells, longer than the watcher's
// look, or long without using the processor) while none works on one, threads are started for the items
// behind, doubling while that lasts, up to `jobs` in all.
// With `jobs` of 1 (or one item, or no thread to be had) everything runs on
// the calling thread. An exception of work(i) is thrown on the calling
// thread when item i's turn comes (after every earlier result was taken),
// one of take() at once; the threads are finished before.
template <typename Work, typename Take>
void side_by_side(std::size_t count, unsigned jobs, Work work, Take take)
{
    using Result = decltype(work(std::size_t{}));
    if (jobs > 1 && count > 1) {
        side_by_side_detail::pool<Result, Work> threads(count, jobs, work);
        if (threads.start())
            return threads.take_all(take);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!take(i, work(i)))
            return;
}
