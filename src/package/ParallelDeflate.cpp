#include "package/ParallelDeflate.h"

#include "model/ShareOut.h"
#include "model/UsableCpus.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace vellomar::ParallelDeflate {
namespace {

// Deflate looks back at most 32 KiB, so that much input before a block is all the dictionary it
// can use.
constexpr std::size_t windowSize = std::size_t(32) << 10;

// ISA-L counts input in 32 bits; blocks stay well below that.
constexpr std::size_t largestBlock = std::size_t{1} << 30;

std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data())); }

// ISA-L's levels, from its fastest: zlib's 1 becomes 1, 2 becomes 2, and anything higher 3, its
// strongest. Its level 1 deflates the model part four times as fast as zlib's level 1, and smaller.
int isalLevel(int level) { return std::clamp(level, 1, ISAL_DEF_MAX_LEVEL); }

std::size_t levelBufferSize(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    default:
        return ISAL_DEF_LVL3_DEFAULT;
    }
}

[[noreturn]] void fail(const char* what, int status)
{
    throw std::runtime_error(std::string("ISA-L could not ") + what + " (status " + std::to_string(status) + ")");
}

// One raw deflate stream (ISA-L), begun anew for every block it compresses.
class BlockDeflater {
public:
    explicit BlockDeflater(int level)
        : level_(isalLevel(level))
        , levelBuffer_(levelBufferSize(level_))
    {
    }

    // Compresses `input` into `out` (replacing its contents), continuing from `dictionary`, the
    // input just before this block. A block that is not the last ends with a sync flush: an empty
    // stored block that leaves the stream byte-aligned and open for the next piece.
    void compress(std::string_view dictionary, std::string_view input, bool last, std::vector<unsigned char>& out)
    {
        isal_zstream stream;
        isal_deflate_init(&stream);
        stream.level = static_cast<std::uint32_t>(level_);
        stream.level_buf = levelBuffer_.data();
        stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
        if (!dictionary.empty()) {
            if (const int status =
                    isal_deflate_set_dict(&stream, bytes(dictionary), static_cast<std::uint32_t>(dictionary.size()));
                status != COMP_OK)
                fail("prime a deflate stream", status);
        }
        stream.end_of_stream = last ? 1 : 0;
        stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
        stream.next_in = bytes(input);
        stream.avail_in = static_cast<std::uint32_t>(input.size());
        // Deflate never grows data by more than its stored blocks' headers; the flush and the
        // final block get a little more.
        out.resize(input.size() + input.size() / 16 + 1024);
        stream.next_out = out.data();
        stream.avail_out = static_cast<std::uint32_t>(out.size());
        for (;;) {
            if (const int status = isal_deflate(&stream); status != COMP_OK)
                fail("deflate", status);
            // Done once every byte is in and the stream has said all it will (finished, or flushed).
            if (stream.avail_in == 0 && (last ? stream.internal_state.state == ZSTATE_END
                                              : stream.avail_out != 0 || stream.internal_state.state == ZSTATE_NEW_HDR))
                break;
            const std::size_t used = out.size() - stream.avail_out;
            out.resize(out.size() * 2);
            stream.next_out = out.data() + used;
            stream.avail_out = static_cast<std::uint32_t>(out.size() - used);
        }
        out.resize(out.size() - stream.avail_out);
    }

private:
    int level_;
    std::vector<std::uint8_t> levelBuffer_;
};

std::uint32_t crcOf(std::string_view block)
{
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(block.data()), block.size());
}

// Deflates blocks[i] with dictionaries[i] (the input just before it) into piece i of one stream, on
// up to `threads` threads.
Compressed compressBlocks(const std::vector<std::string_view>& blocks,
                          const std::vector<std::string_view>& dictionaries, int level, unsigned threads)
{
    const std::size_t blockCount = blocks.size();
    Compressed result;
    result.pieces.resize(blockCount);
    std::vector<uLong> crcs(blockCount, 0);

    // Each worker takes the next block until none is left; the pieces land in their own slots, so
    // the order of the stream does not depend on which thread finishes first.
    shareOut(blockCount, threads, [&] {
        return [&, deflater = BlockDeflater(level), scratch = std::vector<unsigned char>()](std::size_t index) mutable {
            const std::string_view block = blocks[index];
            deflater.compress(dictionaries[index], block, index + 1 == blockCount, scratch);
            // An exact-size copy: the scratch buffer is sized for incompressible input.
            result.pieces[index].assign(scratch.begin(), scratch.end());
            crcs[index] = crcOf(block);
        };
    });

    result.crc = static_cast<std::uint32_t>(crcs.front());
    result.size = result.pieces.front().size();
    for (std::size_t i = 1; i < blockCount; ++i) {
        result.crc =
            static_cast<std::uint32_t>(crc32_combine(result.crc, crcs[i], static_cast<z_off_t>(blocks[i].size())));
        result.size += result.pieces[i].size();
    }
    return result;
}

} // namespace

Compressed compress(std::string_view input, const Options& options)
{
    const std::size_t blockSize = std::clamp<std::size_t>(options.blockSize, 1, largestBlock);
    const std::size_t blockCount = std::max<std::size_t>(1, (input.size() + blockSize - 1) / blockSize);
    std::vector<std::string_view> blocks(blockCount), dictionaries(blockCount);
    for (std::size_t i = 0; i < blockCount; ++i) {
        const std::size_t begin = std::min(input.size(), i * blockSize);
        const std::size_t end = std::min(input.size(), begin + blockSize);
        const std::size_t dictionaryBegin = begin > windowSize ? begin - windowSize : 0;
        blocks[i] = input.substr(begin, end - begin);
        dictionaries[i] = input.substr(dictionaryBegin, begin - dictionaryBegin);
    }
    return compressBlocks(blocks, dictionaries, std::clamp(options.level, 1, 9), threadsFor(options.threads));
}

Compressed compress(std::span<const std::string> input, const Options& options)
{
    std::vector<std::string_view> blocks, dictionaries;
    for (const std::string& block : input) {
        if (block.size() > largestBlock)
            throw std::runtime_error("ISA-L could not deflate: a block is too large");
        // The previous block's last 32 KiB (or all of a shorter one): back-references into less
        // than the whole window still make a valid stream.
        const std::string_view before = blocks.empty() ? std::string_view() : blocks.back();
        dictionaries.push_back(before.substr(before.size() - std::min(before.size(), windowSize)));
        blocks.push_back(block);
    }
    if (blocks.empty()) {
        blocks.emplace_back();
        dictionaries.emplace_back();
    }
    return compressBlocks(blocks, dictionaries, std::clamp(options.level, 1, 9), threadsFor(options.threads));
}

struct StreamDeflater::Shared {
    struct Block {
        std::string dictionary; // the input just before the block
        std::string input;
        bool last = false;
        bool taken = false; // a worker is on it, or done
        bool done = false;
        std::vector<unsigned char> output;
        uLong crc = 0;
    };

    int level = 1;
    std::size_t window = 2;
    std::mutex lock;
    std::condition_variable workAvailable, blockDone, roomMade;
    std::deque<Block> blocks; // in stream order, the oldest first
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> workers;

    void work() noexcept
    {
        try {
            BlockDeflater deflater(level);
            std::vector<unsigned char> scratch;
            std::unique_lock guard(lock);
            for (;;) {
                workAvailable.wait(guard, [&] {
                    return stopping ||
                           std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return !b.taken; });
                });
                if (stopping)
                    return;
                Block& block = *std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.taken; });
                block.taken = true;
                // A deque keeps its elements in place while others are added or the front one is
                // removed, and the front one is only removed once done.
                guard.unlock();
                deflater.compress(block.dictionary, block.input, block.last, scratch);
                std::vector<unsigned char> output(scratch.begin(), scratch.end());
                const uLong crc = crcOf(block.input);
                guard.lock();
                block.output = std::move(output);
                block.crc = crc;
                block.done = true;
                blockDone.notify_all();
            }
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
            blockDone.notify_all();
            roomMade.notify_all();
        }
    }
};

StreamDeflater::StreamDeflater(const Options& options, std::size_t window)
    : shared_(std::make_unique<Shared>())
{
    maxWorkers_ = threadsFor(options.threads);
    shared_->level = std::clamp(options.level, 1, 9);
    shared_->window = window != 0 ? window : 2 * std::size_t(maxWorkers_);
    startWorker();
}

void StreamDeflater::startWorker()
{
    try {
        shared_->workers.emplace_back([shared = shared_.get()] { shared->work(); });
    } catch (const std::system_error&) {
        if (shared_->workers.empty())
            throw;
        maxWorkers_ = static_cast<unsigned>(shared_->workers.size()); // the ones running share the blocks
    }
}

StreamDeflater::~StreamDeflater()
{
    {
        const std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
    }
    shared_->workAvailable.notify_all();
    for (std::thread& worker : shared_->workers)
        worker.join();
}

bool StreamDeflater::hasRoom() const
{
    const std::lock_guard guard(shared_->lock);
    return shared_->blocks.size() < shared_->window;
}

void StreamDeflater::push(std::string block, bool last)
{
    Shared& shared = *shared_;
    std::unique_lock guard(shared.lock);
    shared.roomMade.wait(guard, [&] { return shared.blocks.size() < shared.window || shared.failure; });
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    // The dictionary is the previous block's last 32 KiB (or all of a shorter one): back-references
    // into less than the whole window still make a valid stream.
    Shared::Block next;
    next.dictionary = std::move(previousTail_);
    inputSize_ += block.size();
    const std::size_t keep = std::min(block.size(), windowSize);
    previousTail_ = block.substr(block.size() - keep);
    next.input = std::move(block);
    next.last = last;
    shared.blocks.push_back(std::move(next));
    // Workers are started as blocks wait for them, so a short stream starts few threads.
    const bool moreWorkers = shared.blocks.size() > shared.workers.size() && shared.workers.size() < maxWorkers_;
    guard.unlock();
    if (moreWorkers)
        startWorker();
    shared.workAvailable.notify_one();
}

bool StreamDeflater::pop(std::vector<unsigned char>& piece)
{
    Shared& shared = *shared_;
    std::unique_lock guard(shared.lock);
    if (shared.blocks.empty())
        return false;
    shared.blockDone.wait(guard, [&] { return shared.blocks.front().done || shared.failure; });
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    Shared::Block& front = shared.blocks.front();
    piece = std::move(front.output);
    const std::size_t length = front.input.size();
    crc_ = crcStarted_ ? static_cast<std::uint32_t>(crc32_combine(crc_, front.crc, static_cast<z_off_t>(length)))
                       : static_cast<std::uint32_t>(front.crc);
    crcStarted_ = true;
    shared.blocks.pop_front();
    guard.unlock();
    shared.roomMade.notify_one();
    return true;
}

} // namespace vellomar::ParallelDeflate
