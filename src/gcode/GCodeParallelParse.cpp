#include "gcode/GCodeParallelParse.h"

#include "gcode/GCodeTokenizer.h"
#include "gcode/GCodeWalk.h"
#include "model/TextScan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vellomar::gcode {

namespace {

// Pieces cut at line breaks end on an ASCII byte, so the text is valid UTF-8 exactly when every
// piece is; the pieces are shared out among the threads in contiguous runs.
text::Encoding detectEncodingInParallel(std::string_view text, const std::vector<std::size_t>& boundaries,
                                        unsigned threads)
{
    const std::size_t pieces = boundaries.size() - 1;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, pieces));
    std::atomic<bool> valid{true};
    auto check = [&](unsigned part) {
        std::size_t first = pieces * part / threads, last = pieces * (part + 1) / threads;
        std::string_view range = text.substr(boundaries[first], boundaries[last] - boundaries[first]);
        if (!text::isValidUtf8(range))
            valid.store(false, std::memory_order_relaxed);
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    try {
        for (unsigned part = 1; part < threads; ++part)
            workers.emplace_back(check, part);
    } catch (...) {
        // No thread to spare: check what the missing threads would have on this one.
        for (unsigned part = static_cast<unsigned>(workers.size()) + 1; part < threads; ++part)
            check(part);
    }
    check(0);
    for (std::thread& worker : workers)
        worker.join();
    return valid.load() ? text::Encoding::utf8 : text::Encoding::singleByte;
}

struct Slot {
    std::vector<LineRecord> records; // sized to its capacity; `count` are in use
    std::size_t count = 0;
    bool ready = false;
};

// A committed layer waiting to be copied out at its exact size.
struct LayerJob {
    GCodeLayer* target;
    std::vector<GCodeSegment> extrusions, travel;
};

// Worker threads tokenise pieces ahead of the walking thread, at most one window of pieces ahead,
// and copy committed layers out of the walk's buffers, so that the walking thread, the one part
// that cannot be shared out, only walks: the layers' fresh memory is touched by the workers.
class Pipeline final : public LayerSink {
public:
    Pipeline(std::string_view text, const std::vector<std::size_t>& boundaries, text::Encoding encoding,
             unsigned workers)
        : text_(text), boundaries_(boundaries), encoding_(encoding), pieces_(boundaries.size() - 1),
          slots_(std::min<std::size_t>(pieces_, 2 * std::size_t(workers))), freeBuffers_(kSpareBuffers)
    {
        threads_.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this] { work(); });
        } catch (...) {
            if (threads_.empty()) {
                stop();
                throw;
            }
        }
    }
    ~Pipeline() override { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands each piece's records to walk(begin, end) in file order.
    template <class Walk> void run(Walk&& walk)
    {
        for (std::size_t piece = 0; piece < pieces_; ++piece) {
            Slot& slot = slots_[piece % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                if (!slot.ready && !error_) {
                    awaitedPiece_ = piece;
                    walkerWakes_.wait(lock, [&] { return slot.ready || error_; });
                    awaitedPiece_ = kNoPiece;
                }
                throwIfFailed();
            }
            walk(slot.records.data(), slot.records.data() + slot.count);
            {
                std::lock_guard lock(mutex_);
                slot.ready = false;
                walked_ = piece + 1;
            }
            // One slot came free: one worker can take the piece that goes into it.
            workersWake_.notify_one();
        }
    }

    void commit(std::int64_t index, float z, std::vector<GCodeSegment>& extrusions,
                std::vector<GCodeSegment>& travel) override
    {
        layers_.push_back(std::make_unique<GCodeLayer>());
        GCodeLayer* target = layers_.back().get();
        target->index = index;
        target->z = z;
        {
            std::unique_lock lock(mutex_);
            jobs_.push_back(LayerJob{target, std::move(extrusions), std::move(travel)});
            ++jobsInFlight_;
            workersWake_.notify_one();
            walkerWantsBuffers_ = true;
            walkerWakes_.wait(lock, [&] { return !freeBuffers_.empty() || error_; });
            walkerWantsBuffers_ = false;
            throwIfFailed();
            extrusions = std::move(freeBuffers_.back().first);
            travel = std::move(freeBuffers_.back().second);
            freeBuffers_.pop_back();
        }
        extrusions.clear();
        travel.clear();
    }

    std::vector<GCodeLayer> takeLayers() override
    {
        {
            std::unique_lock lock(mutex_);
            walkerWantsBuffers_ = true;
            walkerWakes_.wait(lock, [&] { return jobsInFlight_ == 0 || error_; });
            walkerWantsBuffers_ = false;
            throwIfFailed();
        }
        std::vector<GCodeLayer> layers;
        layers.reserve(layers_.size());
        for (auto& layer : layers_)
            layers.push_back(std::move(*layer));
        layers_.clear();
        return layers;
    }

private:
    // Buffers beyond the walk's own pair: enough to keep the copying going, few enough that a
    // file of huge layers does not hold many of them.
    static constexpr std::size_t kSpareBuffers = 3;
    using Buffers = std::pair<std::vector<GCodeSegment>, std::vector<GCodeSegment>>;

    void throwIfFailed()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    void work()
    {
        for (;;) {
            std::optional<LayerJob> job;
            std::size_t piece = 0;
            {
                std::unique_lock lock(mutex_);
                // Copying layers out comes first: it frees the buffers the walk is waiting for.
                // A piece's slot is free once the piece one window earlier has been walked.
                workersWake_.wait(lock, [&] {
                    return stopping_ || !jobs_.empty() || (next_ < pieces_ && next_ < walked_ + slots_.size());
                });
                if (!jobs_.empty()) {
                    job.emplace(std::move(jobs_.front()));
                    jobs_.pop_front();
                } else if (stopping_) {
                    return;
                } else {
                    piece = next_++;
                }
            }
            bool wakeWalker;
            try {
                if (job) {
                    job->target->extrusions.assign(job->extrusions.begin(), job->extrusions.end());
                    job->target->travel.assign(job->travel.begin(), job->travel.end());
                    job->extrusions.clear();
                    job->travel.clear();
                    std::lock_guard lock(mutex_);
                    freeBuffers_.emplace_back(std::move(job->extrusions), std::move(job->travel));
                    --jobsInFlight_;
                    wakeWalker = walkerWantsBuffers_;
                } else {
                    Slot& slot = slots_[piece % slots_.size()];
                    tokenize(piece, slot);
                    std::lock_guard lock(mutex_);
                    slot.ready = true;
                    wakeWalker = awaitedPiece_ == piece;
                }
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                stopping_ = true;
                walkerWakes_.notify_all();
                workersWake_.notify_all();
                return;
            }
            // Only the walking thread waits on walkerWakes_, and only for what it named.
            if (wakeWalker)
                walkerWakes_.notify_one();
        }
    }

    void tokenize(std::size_t piece, Slot& slot)
    {
        const char* cursor = text_.data() + boundaries_[piece];
        const char* const end = text_.data() + boundaries_[piece + 1];
        if (slot.records.empty())
            slot.records.resize(static_cast<std::size_t>(end - cursor) / 24 + 1024);
        std::size_t count = 0;
        while (cursor < end) {
            if (slot.records.size() - count < 1024)
                slot.records.resize(slot.records.size() * 2);
            count += tokenizeLines(&cursor, end, encoding_, slot.records.data() + count,
                                   slot.records.size() - count);
        }
        slot.count = count;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workersWake_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

    std::string_view text_;
    const std::vector<std::size_t>& boundaries_;
    text::Encoding encoding_;
    std::size_t pieces_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<GCodeLayer>> layers_; // the walking thread's alone
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable walkerWakes_, workersWake_;
    static constexpr std::size_t kNoPiece = ~std::size_t(0);
    std::size_t next_ = 0, walked_ = 0;
    std::size_t awaitedPiece_ = kNoPiece;  // the piece the walking thread sleeps for
    bool walkerWantsBuffers_ = false;      // ... or that it sleeps for finished copies
    std::deque<LayerJob> jobs_;
    std::size_t jobsInFlight_ = 0;
    std::vector<Buffers> freeBuffers_;
    bool stopping_ = false;
    std::exception_ptr error_;
};

} // namespace

GCodeDocument parseInParallel(std::string_view text, const std::vector<std::size_t>& boundaries, unsigned threads,
                              double bedWidth, double bedDepth, std::size_t segmentCap)
{
    text::Encoding encoding = detectEncodingInParallel(text, boundaries, threads);
    Pipeline pipeline(text, boundaries, encoding, std::max(1u, threads - 1));
    GCodeWalk walk(bedWidth, bedDepth, segmentCap, &pipeline);
    pipeline.run([&](const LineRecord* begin, const LineRecord* end) { walk.walk(begin, end); });
    return walk.finish();
}

} // namespace vellomar::gcode
