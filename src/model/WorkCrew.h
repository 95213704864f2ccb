#pragma once
// A few threads kept for work that comes in many short rounds: each round runs the jobs
// 0 … count − 1 on the crew and the caller's thread and returns once all are done. Starting threads
// for every round (shareOut) costs more than a round of a millisecond is worth; the crew starts
// its threads on the first round that needs them and keeps them until it is destroyed. Between
// rounds a thread waits a few microseconds awake, so that rounds in quick succession do
// not pay for waking it, and then sleeps.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vellomar {

class WorkCrew {
public:
    // `threads` counts the caller's thread: 1 runs every round on the caller alone.
    explicit WorkCrew(unsigned threads) noexcept;
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    unsigned threads() const noexcept { return threads_; }

    // Runs job(i) for every i in [0, count), each job on the next thread free. The first exception
    // a job throws stops the jobs not yet started and is rethrown here once the round is over.
    // When no thread can be started, the threads there are share the jobs. Not reentrant: one
    // round at a time, from one thread.
    template <class Job> void run(std::size_t count, const Job& job)
    {
        runRound(count, &job, [](const void* erased, std::size_t index) { (*static_cast<const Job*>(erased))(index); });
    }

private:
    using Call = void (*)(const void*, std::size_t);
    void runRound(std::size_t count, const void* job, Call call);
    void startHelpers();
    void help();
    void work() noexcept;

    unsigned threads_;
    bool helpersStarted_ = false;
    std::vector<std::thread> helpers_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<std::uint64_t> round_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> busy_{0}; // helpers still in the round
    // The round in hand, set before round_ moves on.
    const void* job_ = nullptr;
    Call call_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
};

} // namespace vellomar
