/*
 * Reads an archive entry as a stream, choosing the decoder once, when the entry is opened. A
 * plainly deflated entry is opened for its compressed bytes, which read() pulls into input_ and
 * inflates straight into the caller's buffer, keeping count of the output; anything else goes
 * through zip_fread(). Errors on the inflating path stick, so later reads fail too.
 */
#include "EntryInflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace vellomar {

namespace {

// Deflated bytes are read from the archive this much at a time.
constexpr std::size_t kInputBytes = 1u << 18;

} // namespace

std::unique_ptr<EntryInflater> EntryInflater::open(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return nullptr;
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // Without a recorded size and CRC-32 there would be nothing to check the output against, so
    // such an entry is left to libzip.
    const bool raw =
        (stat.valid & needed) == needed && stat.comp_method == ZIP_CM_DEFLATE && stat.encryption_method == ZIP_EM_NONE;
    std::unique_ptr<EntryInflater> inflater(new EntryInflater());
    inflater->file_.reset(zip_fopen_index(archive, index, raw ? ZIP_FL_COMPRESSED : 0));
    if (!inflater->file_)
        return nullptr;
    inflater->raw_ = raw;
    if (raw) {
        inflater->state_ = std::make_unique<inflate_state>();
        isal_inflate_init(inflater->state_.get());
        inflater->state_->crc_flag = ISAL_GZIP_NO_HDR; // a raw deflate stream, its CRC-32 kept
        inflater->input_.resize(kInputBytes);
        inflater->expectedSize_ = stat.size;
        inflater->expectedCrc_ = stat.crc;
    }
    return inflater;
}

// Defined here because the header only declares inflate_state, and deleting it needs the full
// type.
EntryInflater::~EntryInflater() = default;

std::int64_t EntryInflater::fail() noexcept
{
    failed_ = true;
    return -1;
}

std::int64_t EntryInflater::read(char* into, std::size_t size)
{
    if (!raw_)
        return zip_fread(file_.get(), into, size);
    if (failed_)
        return -1;
    // A request for no bytes also gives 0, so 0 means the end only when size is positive.
    if (ended_ || size == 0)
        return 0;
    inflate_state& state = *state_;
    // ISA-L counts its output in 32 bits.
    size = std::min<std::size_t>(size, std::size_t(1) << 30);
    state.next_out = reinterpret_cast<std::uint8_t*>(into);
    state.avail_out = static_cast<std::uint32_t>(size);
    while (state.avail_out > 0 && state.block_state != ISAL_BLOCK_FINISH) {
        // Refilled only once the decoder has used everything, since the new bytes overwrite
        // input_. An empty read sets inputEnded_, yet the decoder is still called, as it may hold
        // output to deliver.
        if (state.avail_in == 0 && !inputEnded_) {
            const zip_int64_t got = zip_fread(file_.get(), input_.data(), input_.size());
            if (got < 0)
                return fail();
            inputEnded_ = got == 0;
            state.next_in = input_.data();
            state.avail_in = static_cast<std::uint32_t>(got);
        }
        const std::uint32_t before = state.avail_out;
        if (isal_inflate(&state) < 0)
            return fail();
        // Input used up, none left to read and nothing more written: the deflate stream is cut.
        if (state.avail_out == before && state.avail_in == 0 && inputEnded_ && state.block_state != ISAL_BLOCK_FINISH)
            return fail();
    }
    const std::size_t written = size - state.avail_out;
    produced_ += written;
    // Checked on every call, so an entry that inflates past its recorded size is stopped early.
    if (produced_ > expectedSize_)
        return fail();
    // When the buffer fills just before the stream's end is seen, this check falls to the next
    // call, so a caller must read on until 0 to have the CRC-32 verified.
    if (state.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        if (produced_ != expectedSize_ || state.crc != expectedCrc_)
            return fail();
    }
    return static_cast<std::int64_t>(written);
}

} // namespace vellomar
