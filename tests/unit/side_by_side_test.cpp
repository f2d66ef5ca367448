// Items worked on side by side, taken up in their own order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/waits.h"
#include "side_by_side.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Uses the steady clock, so a change of the system time cannot upset the limits tested against it.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The job counts cover one job, fewer jobs than items, and more jobs (64) than the 40 items.
TEST(SideBySide, ResultsTakenInOrderWhateverOrderTheyFinishIn)
{
    for (unsigned jobs : {1u, 2u, 7u, 64u}) {
        // These are filled without a lock, so the test relies on takes never overlapping, whatever
        // the number of jobs.
        std::vector<std::size_t> order;
        std::vector<std::string> results;
        side_by_side(
            40, jobs,
            [](std::size_t i) {
                // Later items finish first.
                std::this_thread::sleep_for(milliseconds((40 - i) % 7));
                return std::to_string(i * i);
            },
            [&](std::size_t i, std::string r) {
                order.push_back(i);
                results.push_back(std::move(r));
                return true;
            });
        // Stops here on a wrong count, since the loop below indexes both vectors up to 39.
        ASSERT_EQ(order.size(), 40u) << jobs;
        for (std::size_t i = 0; i < 40; ++i) {
            EXPECT_EQ(order[i], i) << jobs;
            EXPECT_EQ(results[i], std::to_string(i * i)) << jobs;
        }
    }
}

// With one job nothing is worked ahead: item 1 is not begun until item 0 has been taken. The log
// needs no lock because both functions run on the calling thread.
TEST(SideBySide, OneJobWorksAndTakesItemAfterItemOnTheCallingThread)
{
    std::vector<std::string> log;
    const auto caller = std::this_thread::get_id();
    side_by_side(
        3, 1,
        [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            log.push_back("work " + std::to_string(i));
            return i;
        },
        [&](std::size_t i, std::size_t) {
            log.push_back("take " + std::to_string(i));
            return true;
        });
    EXPECT_EQ(log, (std::vector<std::string>{"work 0", "take 0", "work 1", "take 1", "work 2", "take 2"}));
}

TEST(SideBySide, ItemsThatKeepTheCallerBusyStayOnIt)
{
    // Items that use the processor, not wait: no thread would do them
    // sooner, so the calling thread does them all (or nearly all, on a
    // machine too busy to give it the processor).
    const auto caller = std::this_thread::get_id();
    std::atomic<int> on_caller = 0;
    side_by_side(
        20, 8,
        [&](std::size_t) {
            // Keeps the processor busy for 5 ms instead of sleeping. The value of spin is returned
            // so that the loop has a result that is used.
            auto until = Clock::now() + milliseconds(5);
            unsigned spin = 0;
            while (Clock::now() < until)
                spin = spin * 31 + 7;
            if (std::this_thread::get_id() == caller)
                ++on_caller;
            return spin;
        },
        [](std::size_t, unsigned) { return true; });
    // Four of the 20 items may go to other threads, which leaves room for a loaded machine.
    EXPECT_GE(on_caller, 16);
}

TEST(SideBySide, SlowItemsWaitAtTheSameTimeBoundedByJobs)
{
    std::atomic<int> running = 0, most = 0;
    auto start = Clock::now();
    side_by_side(
        48, 16,
        [&](std::size_t) {
            int now = ++running;
            // Raises `most` to `now` unless it is already as high. A failed exchange reloads
            // `seen`: with now = 5 and seen = 3, if another thread stores 6 first, seen becomes 6
            // and the loop ends without lowering the maximum.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                ;
            {
                // As a host layer waits for a device.
                host::device_wait waiting;
                std::this_thread::sleep_for(milliseconds(100));
            }
            --running;
            return 0;
        },
        [](std::size_t, int) { return true; });
    double took = seconds_since(start);
    EXPECT_EQ(most, 16);
    EXPECT_GE(took, 0.3);  // three rounds of 16
    EXPECT_LT(took, 1.5);  // one after the other: 4.8 s
}

TEST(SideBySide, ASlowFirstItemHoldsBackOnlyTheItemsFarBehindIt)
{
    // While item 0 takes its time, the others go on up to the window of
    // results waiting to be taken (jobs * 8), no further.
    std::atomic<std::size_t> started_while_slow = 0;
    std::atomic<bool> slow = true;
    side_by_side(
        200, 4,
        [&](std::size_t i) {
            if (i == 0) {
                std::this_thread::sleep_for(milliseconds(300));
                // Cleared before item 0 returns, so items let in once its result is taken are not
                // counted.
                slow = false;
            } else if (slow) {
                ++started_while_slow;
            }
            return i;
        },
        [](std::size_t, std::size_t) { return true; });
    // The window is 4 * 8 = 32 items and item 0 fills one place of it, which leaves items 1 to 31.
    // They do no work, so 300 ms is ample for all of them to start.
    EXPECT_EQ(started_while_slow, 31u);
}

TEST(SideBySide, TakeThatRefusesStopsEverythingAfterIt)
{
    // Several threads add to `worked`, so it needs the lock; `taken` is written by one take at a
    // time.
    std::mutex m;
    std::vector<std::size_t> worked, taken;
    side_by_side(
        100, 4,
        [&](std::size_t i) {
            std::this_thread::sleep_for(milliseconds(2));
            std::lock_guard<std::mutex> hold(m);
            worked.push_back(i);
            return i;
        },
        [&](std::size_t i, std::size_t) {
            taken.push_back(i);
            // Item 10 is recorded before it is refused, so 11 items, 0 to 10, count as taken. The
            // bound below is 10 + 1 + 32 = 43, so the last item that may have been worked is 42.
            return i < 10;
        });
    EXPECT_EQ(taken.size(), 11u);
    EXPECT_EQ(taken.back(), 10u);
    // What was under way was finished; nothing far behind was started.
    for (std::size_t i : worked)
        EXPECT_LT(i, 10u + 1 + 4 * 8) << i;
}

TEST(SideBySide, FailedWorkThrowsAtItsTurnAfterTheEarlierResults)
{
    for (unsigned jobs : {1u, 8u}) {
        std::vector<std::size_t> taken;
        try {
            side_by_side(
                30, jobs,
                [](std::size_t i) {
                    // Item 12 fails at once while the items before it sleep, so with 8 jobs the
                    // failure can come before their results are taken. It has to be kept until its
                    // turn.
                    if (i == 12)
                        throw std::runtime_error("item 12");
                    if (i < 12)
                        std::this_thread::sleep_for(milliseconds(5));
                    return i;
                },
                [&](std::size_t i, std::size_t) {
                    taken.push_back(i);
                    return true;
                });
            // Reached only if side_by_side returns normally, which would mean the exception was
            // lost.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 12");
        }
        // Items 0 to 11 were taken and nothing after the failed one, even if a later item had
        // already succeeded.
        ASSERT_EQ(taken.size(), 12u) << jobs;
        EXPECT_EQ(taken.back(), 11u) << jobs;
    }
}

// The work uses this test's local variables by reference, so side_by_side must not let the
// exception out while a thread is still working. The sleep makes it likely that other items are
// halfway when the take of item 3 throws; `running` then shows whether they were waited for.
TEST(SideBySide, FailedTakeFinishesTheThreadsFirst)
{
    std::atomic<int> running = 0;
    EXPECT_THROW(side_by_side(
                     50, 8,
                     [&](std::size_t i) {
                         ++running;
                         std::this_thread::sleep_for(milliseconds(20));
                         --running;
                         return i;
                     },
                     [&](std::size_t i, std::size_t) -> bool {
                         if (i == 3)
                             throw std::logic_error("take");
                         return true;
                     }),
                 std::logic_error);
    EXPECT_EQ(running, 0);
}

TEST(SideBySide, NothingToDo)
{
    // Both functions raise the counter, so a single call of either would show.
    int calls = 0;
    side_by_side(
        0, 64, [&](std::size_t) { return ++calls; }, [&](std::size_t, int) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
