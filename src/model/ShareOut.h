#pragma once
// Work shared out on a few threads: jobs 0 … count − 1, each taken by the next thread free, so a
// slow job never holds up the ones after it. The caller's thread works too.

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vellomar {

// Runs the jobs [0, count) on up to `threads` threads (this one included). Each thread first calls
// makeWorker() for a worker of its own (a callable taking the job index, which may keep scratch
// state between its jobs), then runs jobs until none is left. The first exception thrown stops the
// jobs not yet started and is rethrown once every thread has finished. When no further thread can
// be started, the threads running share all the jobs.
template <class MakeWorker> void shareOut(std::size_t count, unsigned threads, const MakeWorker& makeWorker)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&]() noexcept {
        try {
            auto worker = makeWorker();
            while (!stopped.load(std::memory_order_relaxed)) {
                const std::size_t job = next.fetch_add(1, std::memory_order_relaxed);
                if (job >= count)
                    break;
                worker(job);
            }
        } catch (...) {
            stopped = true;
            const std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = threads > 1 && count > 1 ? std::min<std::size_t>(threads, count) - 1 : 0;
    helpers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vellomar
