// Independent read-only queries to different crypto modules may overlap; what
// the user sees must not depend on it. The results are handed over in index
// order, each as soon as it and every earlier one is in, so the caller prints
// exactly what a one-at-a-time run prints, and prints it while later queries
// are still on their way instead of after the last one.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sdk {

// CUX_MAX_PARALLEL when it is a whole number from 1 to 64, else 8. 1 runs every
// job on the calling thread, strictly one after the other.
std::size_t MaxParallel();

// Results that worker threads put in any order and one reader takes in index
// order.
template <class T>
class InOrderResults {
  public:
    InOrderResults(std::size_t n, std::size_t workers) : m_slots(n), m_workers(workers) {}

    // From a worker: result i is in. Each index is put at most once.
    void Put(std::size_t i, T value) {
        {
            const std::lock_guard lock(m_mutex);
            m_slots[i].emplace(std::move(value));
        }
        m_changed.notify_all();
    }
    // From each worker, once, when it will put nothing more.
    void WorkerDone() {
        {
            const std::lock_guard lock(m_mutex);
            --m_workers;
        }
        m_changed.notify_all();
    }
    // From the reader: waits until result i is in. nullptr when every worker is
    // done without putting it. A slot is never written again once put, so the
    // result may be read without the lock.
    const T* Wait(std::size_t i) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_slots[i].has_value() || m_workers == 0; });
        return m_slots[i] ? &*m_slots[i] : nullptr;
    }
    // Once every worker is done: all results, empty where none was put.
    std::vector<std::optional<T>> Take() {
        const std::lock_guard lock(m_mutex);
        return std::move(m_slots);
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<T>> m_slots;
    std::size_t m_workers;
};

// Lowers `value` to `to` unless it is already lower.
inline void LowerTo(std::atomic<std::size_t>& value, std::size_t to) {
    std::size_t seen = value.load();
    while (to < seen && !value.compare_exchange_weak(seen, to)) {
    }
}

// Runs job(i) for i = 0 .. n-1 on `workers` threads of their own, each taking
// the next index in order, while the calling thread runs read(). Each thread
// calls done() once it takes no more indices. Returns when all of it is done.
// Neither the jobs nor read() may throw.
template <class Job, class Done, class Read>
void RunBeside(std::size_t n, std::size_t workers, Job job, Done done, Read read) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) job(i);
        done();
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(worker);
    read();
}

// Runs job(i) for i = 0 .. n-1 with at most `limit` running at once. Once a
// result for which stop(result) holds has come back, no job with a higher index
// is started (jobs already running finish), so a failure ends the work as early
// as the one-at-a-time run would, give or take the jobs in flight.
//
// ready(i, result) is called on the calling thread, in index order, as soon as
// result i and every earlier one are in, up to and including the lowest
// stopping index: the caller can show each result while later jobs still run.
// The returned vector holds the same results, in index order. Jobs and ready
// must not throw.
template <class Job, class Stop, class Ready>
auto RunInOrder(std::size_t n, std::size_t limit, Job job, Stop stop, Ready ready)
    -> std::vector<decltype(job(std::size_t{}))> {
    using T = decltype(job(std::size_t{}));
    std::vector<T> out;
    if (limit <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(job(i));
            ready(i, std::as_const(out.back()));
            if (stop(out.back())) break;
        }
        return out;
    }
    const std::size_t workers = std::min(limit, n);
    InOrderResults<T> results(n, workers);
    std::atomic<std::size_t> stopAt{n};  // lowest stopping index seen so far
    std::size_t shown = 0;
    RunBeside(
        n, workers,
        [&](std::size_t i) {
            if (i > stopAt.load()) return;
            T r = job(i);
            if (stop(r)) LowerTo(stopAt, i);
            results.Put(i, std::move(r));
        },
        [&] { results.WorkerDone(); },
        [&] {
            // No index at or below the lowest stopping one is ever skipped, so
            // the reader never waits for a result that does not come.
            while (shown < n) {
                const T* r = results.Wait(shown);
                if (r == nullptr) break;
                ready(shown, *r);
                ++shown;
                if (stop(*r)) break;
            }
        });
    auto slots = results.Take();
    out.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) out.push_back(std::move(*slots[i]));
    return out;
}

// The same without showing anything on the way.
template <class Job, class Stop>
auto RunInOrder(std::size_t n, std::size_t limit, Job job, Stop stop)
    -> std::vector<decltype(job(std::size_t{}))> {
    using T = decltype(job(std::size_t{}));
    return RunInOrder(n, limit, std::move(job), std::move(stop), [](std::size_t, const T&) {});
}

}  // namespace sdk
