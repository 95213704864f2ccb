#include "gcode/detail/GCodeParallelParse.h"

#include "gcode/detail/GCodeLayerJoin.h"
#include "gcode/detail/GCodeTokenizer.h"
#include "gcode/detail/GCodeWalk.h"
#include "model/TextScan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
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

// Thrown by a worker that finds a piece which is not UTF-8 while the encoding is found piece by
// piece; the parse starts again with the encoding of the whole text.
struct NotUtf8 {};

// Room for a piece's records, left uninitialised: only the records written touch memory.
class RecordBuffer {
public:
    LineRecord* data() noexcept { return records_.get(); }
    std::size_t capacity() const noexcept { return capacity_; }
    // Grows to at least `capacity`, keeping the first `kept` records.
    void grow(std::size_t capacity, std::size_t kept)
    {
        if (capacity <= capacity_)
            return;
        std::unique_ptr<LineRecord[]> larger(new LineRecord[capacity]);
        if (kept != 0)
            std::memcpy(larger.get(), records_.get(), kept * sizeof(LineRecord));
        records_ = std::move(larger);
        capacity_ = capacity;
    }

private:
    std::unique_ptr<LineRecord[]> records_;
    std::size_t capacity_ = 0;
};

enum class SlotState : std::uint8_t { free, tokenizing, tokenized, walking };

struct Slot {
    RecordBuffer records; // `count` are in use
    std::size_t count = 0;
    PieceTransfer transfer; // lets the calling thread skip the records, mostly
    SlotState state = SlotState::free;
};

struct WalkJob {
    std::size_t piece;
    MachineState entry;
};

struct BuildJob {
    LayerPlan plan;
    GCodeLayer* target;
};

// The calling thread finds where each piece starts (a cheap pass over its records), hands the
// piece's walk to a worker, and joins the finished piece walks into layers in file order. Workers
// copy finished layers together, walk pieces and tokenise pieces, in that order of preference: at
// most one window of pieces is tokenised ahead of the walks, which bounds the working set.
class Pipeline {
public:
    Pipeline(std::string_view text, const std::vector<std::size_t>& boundaries, std::optional<text::Encoding> encoding,
             const MappedFile* pages, unsigned workers, double bedWidth, double bedDepth, std::size_t segmentCap,
             std::size_t layerCap)
        : text_(text)
        , boundaries_(boundaries)
        , encoding_(encoding)
        , pages_(pages)
        , pieces_(boundaries.size() - 1)
        , bedWidth_(bedWidth)
        , bedDepth_(bedDepth)
        , join_(segmentCap, layerCap)
        // One piece a worker, and two more so that the next pieces are in hand when a walk ends.
        , slots_(std::min<std::size_t>(pieces_, std::size_t(workers) + 2))
        , walks_(pieces_)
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
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GCodeDocument run()
    {
        MachineState state;
        std::vector<LayerPlan> completed;
        for (std::size_t piece = 0; piece < pieces_; ++piece) {
            Slot& slot = slots_[piece % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                awaitedPiece_ = piece;
                callerWakes_.wait(lock, [&] { return slot.state == SlotState::tokenized || error_; });
                awaitedPiece_ = kNoPiece;
                throwIfFailed();
            }
            MachineState entry = state;
            if (!applyTransfer(state, slot.transfer))
                advance(state, slot.records.data(), slot.records.data() + slot.count);
            {
                std::lock_guard lock(mutex_);
                slot.state = SlotState::walking;
                walkJobs_.push_back({piece, entry});
            }
            workersWake_.notify_one();
            joinWalked(false, completed);
        }
        joinWalked(true, completed);
        join_.finish(completed);
        queueBuilds(completed);

        GCodeDocument document = join_.document(bedWidth_, bedDepth_);
        {
            std::unique_lock lock(mutex_);
            awaitingBuilds_ = true;
            callerWakes_.wait(lock, [&] { return buildsInFlight_ == 0 || error_; });
            awaitingBuilds_ = false;
            throwIfFailed();
        }
        document.layers.reserve(layers_.size());
        for (auto& layer : layers_)
            document.layers.push_back(std::move(*layer));
        layers_.clear();
        return document;
    }

private:
    static constexpr std::size_t kNoPiece = ~std::size_t(0);
    static constexpr std::size_t kDropStep = std::size_t(8) << 20;

    // Joins the walked pieces that are next in file order; with `all`, waits for every piece.
    void joinWalked(bool all, std::vector<LayerPlan>& completed)
    {
        while (joined_ < pieces_) {
            std::shared_ptr<const PieceWalk> walk;
            {
                std::unique_lock lock(mutex_);
                if (all) {
                    awaitedWalk_ = joined_;
                    callerWakes_.wait(lock, [&] { return walks_[joined_] != nullptr || error_; });
                    awaitedWalk_ = kNoPiece;
                    throwIfFailed();
                } else if (!walks_[joined_]) {
                    return;
                }
                walk = std::move(walks_[joined_]);
            }
            ++joined_;
            join_.add(walk, completed);
            queueBuilds(completed);
        }
    }

    void queueBuilds(std::vector<LayerPlan>& completed)
    {
        if (completed.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            for (LayerPlan& plan : completed) {
                layers_.push_back(std::make_unique<GCodeLayer>());
                buildJobs_.push_back({std::move(plan), layers_.back().get()});
                ++buildsInFlight_;
            }
        }
        completed.clear();
        workersWake_.notify_all();
    }

    void throwIfFailed()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    bool canTokenize() const { return next_ < pieces_ && slots_[next_ % slots_.size()].state == SlotState::free; }

    void work()
    {
        for (;;) {
            std::optional<BuildJob> build;
            std::optional<WalkJob> walkJob;
            std::size_t piece = 0;
            {
                std::unique_lock lock(mutex_);
                workersWake_.wait(
                    lock, [&] { return stopping_ || !buildJobs_.empty() || !walkJobs_.empty() || canTokenize(); });
                if (!buildJobs_.empty()) {
                    build.emplace(std::move(buildJobs_.front()));
                    buildJobs_.pop_front();
                } else if (!walkJobs_.empty()) {
                    walkJob = walkJobs_.front();
                    walkJobs_.pop_front();
                } else if (stopping_) {
                    return;
                } else {
                    piece = next_++;
                    slots_[piece % slots_.size()].state = SlotState::tokenizing;
                }
            }
            bool wakeCaller = false;
            try {
                if (build) {
                    buildLayer(build->plan, *build->target);
                    build.reset(); // lets go of the pieces the layer was made of
                    std::lock_guard lock(mutex_);
                    wakeCaller = --buildsInFlight_ == 0 && awaitingBuilds_;
                } else if (walkJob) {
                    Slot& slot = slots_[walkJob->piece % slots_.size()];
                    GCodeWalk walk(bedWidth_, bedDepth_, walkJob->entry);
                    walk.walk(slot.records.data(), slot.records.data() + slot.count);
                    auto result = std::make_shared<const PieceWalk>(walk.finishPiece());
                    std::lock_guard lock(mutex_);
                    walks_[walkJob->piece] = std::move(result);
                    slot.state = SlotState::free;
                    wakeCaller = awaitedWalk_ == walkJob->piece || awaitedPiece_ != kNoPiece;
                } else {
                    Slot& slot = slots_[piece % slots_.size()];
                    tokenize(piece, slot);
                    std::size_t dropFrom = 0, dropTo = 0;
                    {
                        std::lock_guard lock(mutex_);
                        slot.state = SlotState::tokenized;
                        wakeCaller = awaitedPiece_ == piece;
                        if (pages_)
                            pagesToDrop(piece, dropFrom, dropTo);
                    }
                    if (dropTo > dropFrom)
                        pages_->dropPages(dropFrom, dropTo - dropFrom);
                }
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                stopping_ = true;
                callerWakes_.notify_all();
                workersWake_.notify_all();
                return;
            }
            // Only the calling thread waits on callerWakes_, and only for what it named. A freed
            // slot may let another worker tokenise.
            if (wakeCaller)
                callerWakes_.notify_one();
            if (walkJob)
                workersWake_.notify_one();
        }
    }

    void tokenize(std::size_t piece, Slot& slot)
    {
        const char* cursor = text_.data() + boundaries_[piece];
        const char* const end = text_.data() + boundaries_[piece + 1];
        slot.records.grow(static_cast<std::size_t>(end - cursor) / 24 + 1024, 0);
        std::size_t count = 0;
        const auto room = [&] {
            if (slot.records.capacity() - count < 1024)
                slot.records.grow(slot.records.capacity() * 2, count);
            return slot.records.capacity() - count;
        };
        std::optional<text::Encoding> encoding = encoding_;
        if (!encoding) {
            // Lines of ASCII bytes give the same records in either encoding; a piece that holds
            // other bytes must be UTF-8 for its records to be right (see parseInParallel).
            bool highByte = false;
            while (cursor < end && !highByte)
                count += tokenizeAsciiLines(&cursor, end, slot.records.data() + count, room(), highByte);
            if (cursor < end) {
                if (!text::isValidUtf8(std::string_view(cursor, static_cast<std::size_t>(end - cursor))))
                    throw NotUtf8{};
                encoding = text::Encoding::utf8;
            }
        }
        while (cursor < end)
            count += tokenizeLines(&cursor, end, *encoding, slot.records.data() + count, room());
        slot.count = count;
        slot.transfer = summarize(slot.records.data(), slot.records.data() + count);
    }

    // Under the mutex, once `piece` is tokenised: the stretch of text whose pieces are all
    // tokenised and whose pages can go (the records hold values only, never pointers into the
    // text), when it has grown by kDropStep or reached the end; else an empty range. Dropping
    // pages stops every CPU the process runs on for a moment, so it is done in long stretches.
    void pagesToDrop(std::size_t piece, std::size_t& from, std::size_t& to)
    {
        tokenized_[piece] = true;
        while (tokenizedUpTo_ < pieces_ && tokenized_[tokenizedUpTo_])
            ++tokenizedUpTo_;
        const std::size_t upTo = boundaries_[tokenizedUpTo_];
        if (upTo - droppedUpTo_ >= kDropStep || (tokenizedUpTo_ == pieces_ && upTo > droppedUpTo_)) {
            from = droppedUpTo_;
            to = droppedUpTo_ = upTo;
        }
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
    std::optional<text::Encoding> encoding_; // none: found piece by piece
    const MappedFile* pages_;                // the mapping text_ is, or none
    std::size_t pieces_;
    double bedWidth_, bedDepth_;
    LayerJoin join_;                                  // the calling thread's alone
    std::size_t joined_ = 0;                          // ... and so is this
    std::vector<std::unique_ptr<GCodeLayer>> layers_; // under the mutex while building
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable callerWakes_, workersWake_;
    std::size_t next_ = 0;
    std::vector<std::shared_ptr<const PieceWalk>> walks_; // finished piece walks not yet joined
    std::deque<WalkJob> walkJobs_;
    std::deque<BuildJob> buildJobs_;
    std::size_t buildsInFlight_ = 0;
    std::vector<char> tokenized_ = std::vector<char>(pieces_); // per piece, once its records are made
    std::size_t tokenizedUpTo_ = 0;                            // every piece before it is tokenised
    std::size_t droppedUpTo_ = 0;                              // the text before it has had its pages dropped
    std::size_t awaitedPiece_ = kNoPiece;                      // the piece whose records the calling thread sleeps for
    std::size_t awaitedWalk_ = kNoPiece;                       // ... or whose walk
    bool awaitingBuilds_ = false;                              // ... or the last layers
    bool stopping_ = false;
    std::exception_ptr error_;
};

} // namespace

GCodeDocument parseInParallel(std::string_view text, const std::vector<std::size_t>& boundaries, unsigned threads,
                              double bedWidth, double bedDepth, std::size_t segmentCap, std::size_t layerCap,
                              const MappedFile* pages)
{
    // The calling thread mostly waits (its own work is a few steps per piece), so every thread
    // asked for is a worker.
    //
    // The encoding is found piece by piece as the pieces are tokenised, so the text is read once
    // and each piece's pages can go as soon as its records are made. Cuts fall after ASCII bytes,
    // so the text is UTF-8 exactly when every piece is. A piece that is not makes the whole text
    // single-byte, which changes the records of every piece with bytes above 0x7F: the parse then
    // starts again, with the encoding settled first. An engine's G-code is ASCII throughout.
    try {
        Pipeline pipeline(text, boundaries, std::nullopt, pages, threads, bedWidth, bedDepth, segmentCap, layerCap);
        return pipeline.run();
    } catch (const NotUtf8&) {
    }
    const text::Encoding encoding = detectEncodingInParallel(text, boundaries, threads);
    Pipeline pipeline(text, boundaries, encoding, pages, threads, bedWidth, bedDepth, segmentCap, layerCap);
    return pipeline.run();
}

} // namespace vellomar::gcode
