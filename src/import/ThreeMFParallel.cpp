// The parallel parse of a 3MF model part.
//
// One thread inflates the part into a few windows (ReadAhead: bounded memory, whatever the size).
// The calling thread pre-scans each window (ThreeMFSplitter) and cuts it into chunks at element
// starts; the bytes after its last cut are copied into the room in front of the next window.
// Worker threads parse the chunks with expat, each wrapped in the start tags that reopen the
// elements open at its start and the end tags that close those open at its end. The calling thread
// merges chunk results in document order as they come in (ThreeMFChunk), applying what depends on
// earlier chunks: the unit scale, each object's first vertex, the 32-bit overflow rule and the
// vertex limit.
//
// Expat checks every chunk, and each chunk's end tags must match the next chunk's start tags, so
// when every chunk parses the whole part is well-formed and the merged content is the sequential
// one. Otherwise the caller parses sequentially from the start.

#include "import/detail/ThreeMFChunk.h"
#include "import/detail/ThreeMFModel.h"
#include "import/detail/ThreeMFSplitter.h"
#include "model/ReadAhead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vellomar::MeshLoader::detail {

namespace {

// Enough windows that one can fill while the scan holds another and workers parse the rest.
constexpr std::size_t kWindows = 4;
constexpr std::size_t kMinWindowBytes = 64;
constexpr std::size_t kMinCarryRoom = 1024;

struct Job {
    std::size_t index;
    std::size_t window;
    std::string_view bytes;
    std::string reopen, close;
    std::size_t depth;
};

class Pipeline {
public:
    Pipeline(ModelSource& source, const Tuning& tuning, unsigned workers, BudgetUsed used)
        : source_(source)
        , windowBytes_(std::max(tuning.threeMFWindowBytes, kMinWindowBytes))
        , chunkBytes_(std::max<std::size_t>(tuning.minChunkBytes, 1))
        ,
        // A chunk is cut at the first element start past chunkBytes, so what is carried over
        // stays below chunkBytes plus the longest stretch without an element start that fits
        // (at least a prolog's worth, even with tiny test windows).
        carryRoom_(chunkBytes_ + std::max(windowBytes_, kMinCarryRoom))
        , workers_(workers)
        , maxTokenBytes_(tuning.maxTokenBytes)
        , merger_(tuning.maxVertices, tuning.budget, used)
    {
    }

    ParallelParse run()
    {
        std::vector<std::thread> threads;
        try {
            // Each window has room in front for the bytes carried over from the one before.
            windows_.emplace(
                [this](char* into, std::size_t size) { return source_.read(into, size); },
                ReadAhead::Shape{.pieceBytes = windowBytes_, .pieces = kWindows, .roomBefore = carryRoom_});
            for (unsigned i = 0; i < workers_; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            stop(ParallelOutcome::unsupported);
        }
        std::exception_ptr failure;
        if (!stopped()) {
            try {
                scanAndMerge();
            } catch (...) { // std::bad_alloc; rethrown once every thread has stopped
                failure = std::current_exception();
                stop(ParallelOutcome::unsupported);
            }
        }
        stop(ParallelOutcome::parsed); // lets every thread go; keeps an earlier outcome
        for (std::thread& thread : threads)
            thread.join();
        windows_.reset();
        if (failure)
            std::rethrow_exception(failure);
        ParallelParse result;
        result.outcome = outcome_;
        result.chunks = submitted_;
        if (outcome_ == ParallelOutcome::parsed)
            result.content = merger_.take();
        if (outcome_ == ParallelOutcome::tooLarge)
            result.error = merger_.decided();
        return result;
    }

private:
    bool stopped()
    {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    // The first outcome wins; every wait ends.
    void stop(ParallelOutcome outcome)
    {
        std::lock_guard lock(mutex_);
        if (!stop_)
            outcome_ = outcome;
        stop_ = true;
        changed_.notify_all();
        if (windows_)
            windows_->stop();
    }

    void release(std::size_t window)
    {
        // Called with mutex_ held.
        if (--users_[window] == 0)
            windows_->release(window);
    }

    void work()
    {
        std::optional<ChunkParser> parser;
        try {
            parser.emplace(maxTokenBytes_);
        } catch (const std::bad_alloc&) {
            stop(ParallelOutcome::unsupported);
            return;
        }
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            ChunkEvents events;
            bool ok = false;
            try {
                ok = parser->parse(job.reopen, job.depth, job.bytes, job.close, events);
            } catch (const std::bad_alloc&) {
                stop(ParallelOutcome::unsupported);
                return;
            }
            if (!ok) {
                stop(ParallelOutcome::chunkFailed);
                return;
            }
            std::lock_guard lock(mutex_);
            results_[job.index - merged_] = std::move(events);
            release(job.window);
            changed_.notify_all();
        }
    }

    void submit(std::size_t window, const char* begin, const char* end, const ModelCut* opening,
                const ModelCut* closing)
    {
        Job job{submitted_++,
                window,
                std::string_view(begin, static_cast<std::size_t>(end - begin)),
                opening ? opening->reopen : std::string(),
                closing ? closing->close : std::string(),
                opening ? opening->depth : 0};
        std::lock_guard lock(mutex_);
        ++users_[window];
        results_.emplace_back();
        jobs_.push_back(std::move(job));
        changed_.notify_one();
    }

    // Merges every finished chunk that is next in order; with `all`, waits for the rest too.
    // False once the parse has stopped.
    bool mergeFinished(bool all)
    {
        for (;;) {
            std::optional<ChunkEvents> events;
            {
                std::unique_lock lock(mutex_);
                if (all)
                    changed_.wait(lock, [&] { return stop_ || results_.empty() || results_.front(); });
                if (stop_)
                    return false;
                if (results_.empty() || !results_.front())
                    return true;
                events = std::move(results_.front());
                results_.pop_front();
                ++merged_;
            }
            if (!merger_.append(*events)) {
                stop(merger_.decided() ? ParallelOutcome::tooLarge : ParallelOutcome::vertexLimit);
                return false;
            }
        }
    }

    void scanAndMerge()
    {
        ModelSplitter splitter(chunkBytes_);
        std::vector<ModelCut> cuts;
        ModelCut opening; // the cut the current chunk starts at (none before the first)
        bool first = true;
        std::optional<std::size_t> previous; // the window the carried-over bytes are in
        const char* carry = nullptr;
        std::size_t carryLength = 0;
        for (;;) {
            const std::optional<ReadAhead::Piece> window = windows_->next();
            if (!window)
                return; // stopped
            const std::size_t index = window->slot;
            char* const text = window->data - carryLength;
            if (carryLength)
                std::memcpy(text, carry, carryLength);
            {
                std::lock_guard lock(mutex_);
                users_[index] = 1; // the scan
                if (previous)
                    release(*previous);
            }
            if (window->failed) {
                stop(ParallelOutcome::sourceFailed);
                return;
            }
            const std::size_t length = carryLength + window->size;
            cuts.clear();
            if (splitter.scan(std::string_view(text, length), window->last, cuts) != ModelSplitter::Status::more) {
                stop(ParallelOutcome::unsupported);
                return;
            }
            const char* start = text;
            for (ModelCut& cut : cuts) {
                submit(index, start, text + cut.offset, first ? nullptr : &opening, &cut);
                first = false;
                start = text + cut.offset;
                opening = std::move(cut);
            }
            if (window->last) {
                submit(index, start, text + length, first ? nullptr : &opening, nullptr);
                {
                    std::lock_guard lock(mutex_);
                    release(index);
                }
                mergeFinished(true);
                return;
            }
            carry = start;
            carryLength = static_cast<std::size_t>(text + length - start);
            if (carryLength > carryRoom_) {
                stop(ParallelOutcome::unsupported);
                return;
            }
            previous = index;
            if (!mergeFinished(false))
                return;
        }
    }

    ModelSource& source_;
    const std::size_t windowBytes_, chunkBytes_, carryRoom_;
    const unsigned workers_;
    const std::size_t maxTokenBytes_;
    ChunkMerger merger_;
    std::optional<ReadAhead> windows_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    ParallelOutcome outcome_ = ParallelOutcome::parsed;
    std::size_t users_[kWindows] = {}; // by window: chunks still being parsed from it, and the scan
    std::deque<Job> jobs_;
    std::deque<std::optional<ChunkEvents>> results_; // from chunk merged_ on
    std::size_t merged_ = 0, submitted_ = 0;
};

} // namespace

ParallelParse parseModelInParallel(ModelSource& source, const Tuning& tuning, unsigned workers, BudgetUsed used)
{
    Pipeline pipeline(source, tuning, workers == 0 ? 1 : workers, used);
    return pipeline.run();
}

} // namespace vellomar::MeshLoader::detail
