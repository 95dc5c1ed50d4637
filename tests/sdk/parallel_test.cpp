#include "sdk/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    std::size_t index;
    bool failed;
};

}  // namespace

TEST(RunInOrder, ResultsComeBackInIndexOrderWithinTheLimit) {
    for (const std::size_t limit : {1u, 2u, 8u}) {
        SCOPED_TRACE(limit);
        std::atomic<int> running{0}, most{0};
        const auto out = sdk::RunInOrder(
            40, limit,
            [&](std::size_t i) {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Later jobs finish first, so order can only come from the slots.
                std::this_thread::sleep_for(std::chrono::microseconds(40 * (40 - i)));
                --running;
                return Outcome{i, false};
            },
            [](const Outcome& o) { return o.failed; });
        ASSERT_EQ(out.size(), 40u);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].index, i);
        EXPECT_LE(most.load(), static_cast<int>(limit));
    }
}

TEST(RunInOrder, AFailureEndsTheResultsAtTheLowestFailingIndex) {
    for (const std::size_t limit : {1u, 4u}) {
        SCOPED_TRACE(limit);
        std::atomic<std::size_t> started{0};
        std::vector<std::size_t> shown;
        const auto out = sdk::RunInOrder(
            100, limit,
            [&](std::size_t i) {
                ++started;
                // Index 30 fails slowly, 31 fails at once: 30 must still be the one reported.
                if (i == 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return Outcome{i, i == 30 || i == 31};
            },
            [](const Outcome& o) { return o.failed; },
            [&](std::size_t i, const Outcome&) { shown.push_back(i); });
        ASSERT_EQ(out.size(), 31u);
        // Handed over up to and including the failure, nothing after it.
        ASSERT_EQ(shown.size(), 31u);
        EXPECT_EQ(shown.back(), 30u);
        EXPECT_EQ(out.back().index, 30u);
        EXPECT_TRUE(out.back().failed);
        // Nothing far past the failure was started: at most the jobs in flight.
        EXPECT_LE(started.load(), 31u + limit);
        if (limit == 1) {
            EXPECT_EQ(started.load(), 31u);
        }
    }
}

// Each result reaches the caller as soon as it and every earlier one are in:
// the last job waits until the first result has been handed over, which would
// not happen before the end if results were handed over only at the end.
TEST(RunInOrder, HandsOverEachResultInOrderWhileLaterJobsRun) {
    for (const std::size_t limit : {1u, 3u, 8u}) {
        SCOPED_TRACE(limit);
        std::mutex m;
        std::condition_variable firstShown;
        bool shown = false;
        bool lastWaitedInVain = false;
        std::vector<std::size_t> order;
        const std::size_t n = 12;
        const auto out = sdk::RunInOrder(
            n, limit,
            [&](std::size_t i) {
                if (i == n - 1) {
                    std::unique_lock lock(m);
                    lastWaitedInVain =
                        !firstShown.wait_for(lock, std::chrono::seconds(20), [&] { return shown; });
                }
                return Outcome{i, false};
            },
            [](const Outcome& o) { return o.failed; },
            [&](std::size_t i, const Outcome& o) {
                EXPECT_EQ(o.index, i);
                order.push_back(i);
                const std::lock_guard lock(m);
                shown = true;
                firstShown.notify_all();
            });
        EXPECT_FALSE(lastWaitedInVain);
        ASSERT_EQ(order.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
        ASSERT_EQ(out.size(), n);
    }
}

TEST(MaxParallel, ReadsTheEnvironmentWithinBounds) {
    const struct {
        const char* value;
        std::size_t want;
    } cases[] = {{nullptr, 8}, {"1", 1}, {"16", 16}, {"0", 8},
                 {"65", 8},    {"x", 8}, {"", 8},    {"999", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("CUX_MAX_PARALLEL", c.value, 1);
        } else {
            unsetenv("CUX_MAX_PARALLEL");
        }
        EXPECT_EQ(sdk::MaxParallel(), c.want);
    }
    unsetenv("CUX_MAX_PARALLEL");
}
