/*
 * Runs indexed jobs on the caller's thread and a set of helper threads. A round is published by
 * filling in the job fields and then raising round_; after that, helpers and caller alike draw
 * indices from next_ until none are left. The last helper to finish brings busy_ to zero, which
 * lets the caller return or rethrow. Every helper must pass through every round, because busy_
 * counts them all.
 */
#include "WorkCrew.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vellomar {

namespace {

// How long a thread stays awake for the next round, or the caller for the crew's last job.
constexpr std::chrono::microseconds kAwake{10};

void relax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `ready` holds or the awake time is over; whether it holds.
template <class Ready> bool awaitAwake(const Ready& ready)
{
    // The clock is read only after 64 checks, as reading it costs more than a check.
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

} // namespace

WorkCrew::WorkCrew(unsigned threads) noexcept
    : threads_(std::max(1u, threads))
{
}

WorkCrew::~WorkCrew()
{
    {
        const std::lock_guard lock(lock_);
        // Set under the lock, or a helper that has just found nothing to do could miss the
        // notification and sleep on, and join() would hang.
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_)
        helper.join();
}

void WorkCrew::startHelpers()
{
    // Set before any thread starts, so a crew that came out short is not tried again on later
    // rounds.
    helpersStarted_ = true;
    helpers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

void WorkCrew::runRound(std::size_t count, const void* job, Call call)
{
    if (count == 0)
        return;
    if (threads_ == 1 || count == 1) {
        for (std::size_t i = 0; i < count; ++i)
            call(job, i);
        return;
    }
    if (!helpersStarted_)
        startHelpers();
    job_ = job;
    call_ = call;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    // Counts the helpers that really started; with none, the caller does all jobs and the round is
    // over at once.
    busy_.store(helpers_.size(), std::memory_order_relaxed);
    {
        // Under the lock, so that a helper about to sleep either sees the new round or is woken.
        const std::lock_guard lock(lock_);
        round_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    work();
    const auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    std::exception_ptr failure;
    if (!awaitAwake(finished)) {
        std::unique_lock lock(lock_);
        done_.wait(lock, finished);
    }
    {
        const std::lock_guard lock(lock_);
        failure = std::move(failure_);
        failure_ = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void WorkCrew::help()
{
    std::uint64_t seen = 0;
    const auto called = [&] { return stopping_.load() || round_.load(std::memory_order_acquire) != seen; };
    for (;;) {
        if (!awaitAwake(called)) {
            std::unique_lock lock(lock_);
            wake_.wait(lock, called);
        }
        if (stopping_.load())
            return;
        seen = round_.load(std::memory_order_acquire);
        work();
        // fetch_sub gives the value before the subtraction, so 1 means this was the last helper.
        // Taking the lock keeps the notification from falling between the caller's check and its
        // sleep.
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard lock(lock_);
            done_.notify_one();
        }
    }
}

void WorkCrew::work() noexcept
{
    for (;;) {
        // Each thread overshoots once: 10 jobs on 4 threads leave next_ at 14.
        const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= count_)
            return;
        try {
            call_(job_, index);
        } catch (...) {
            const std::lock_guard lock(lock_);
            if (!failure_)
                failure_ = std::current_exception();
            next_.store(count_, std::memory_order_relaxed); // the jobs not yet started are dropped
        }
    }
}

} // namespace vellomar
