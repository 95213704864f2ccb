#include "PackageWeld.h"

#include "ModelWelder.h"
#include "PlateModelWelder.h"
#include "model/ReadAhead.h"
#include "model/ZipEntry.h"
#include "package/EntryInflater.h"
#include "package/ParallelDeflate.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <zip.h>

namespace quenlo {

namespace {

// The model part is inflated and parsed this much at a time.
constexpr std::size_t kPieceSize = 1u << 20;
// The welded text is deflated in blocks of at least this much, on every usable CPU: small enough
// that the text welded last (all of a small part's, often) is shared out too.
constexpr std::size_t kBlockSize = 1u << 18;
// The welded model part is deflated at zlib's fastest level: the copy lives in the temporary
// folder, where a stored part takes ten times the room of the package it came from.
constexpr int kModelLevel = 1;

struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// The model part inflated a few pieces ahead of the welder, on a thread of its own, from a second
// opening of the archive: its libzip state is never shared with the one the copy reads from. Each
// piece is one read of the entry, the end an empty piece.
class ModelPartInput {
public:
    // Null when the archive or its entry cannot be opened. Throws std::bad_alloc, or
    // std::system_error when no thread can be started.
    static std::unique_ptr<ModelPartInput> open(const std::filesystem::path& path, zip_uint64_t index)
    {
        int error = 0;
        Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!archive)
            return nullptr;
        std::unique_ptr<vellomar::EntryInflater> file = vellomar::EntryInflater::open(archive.get(), index);
        if (!file)
            return nullptr;
        return std::unique_ptr<ModelPartInput>(new ModelPartInput(std::move(archive), std::move(file)));
    }

    vellomar::ReadAhead& pieces() noexcept { return pieces_; }

private:
    ModelPartInput(Archive archive, std::unique_ptr<vellomar::EntryInflater> file)
        : archive_(std::move(archive))
        , file_(std::move(file))
        , pieces_([this](char* into, std::size_t size) { return file_->read(into, size); },
                  vellomar::ReadAhead::Shape{.pieceBytes = kPieceSize, .fillPieces = false})
    {
    }

    // In this order, so that the reading thread stops before the entry and the archive close.
    Archive archive_;
    std::unique_ptr<vellomar::EntryInflater> file_;
    vellomar::ReadAhead pieces_;
};

// The welded model part as a libzip source, deflated already: libzip pulls bytes while it writes
// the copy. Each pull that finds the current block used up welds the next pieces of the part
// (which a reading thread inflates meanwhile) into blocks for the deflating threads, as long as
// they have room, and hands libzip the oldest block once it is deflated. Welder is ModelWelder, or
// PlateModelWelder for a part of the application's own shape.
template <class Welder> class WeldedModelSource {
public:
    WeldedModelSource(const std::filesystem::path& input, zip_uint64_t index, time_t modified,
                      const std::function<bool()>& stopRequested)
        : input_(input)
        , index_(index)
        , modified_(modified)
        , stopRequested_(stopRequested)
    {
        zip_error_init(&error_);
    }
    ~WeldedModelSource() { zip_error_fini(&error_); }
    WeldedModelSource(const WeldedModelSource&) = delete;
    WeldedModelSource& operator=(const WeldedModelSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<WeldedModelSource*>(state)->handle(data, length, command);
    }

    bool malformed() const noexcept { return malformed_; }
    bool stopped() const noexcept { return stopped_; }
    std::string malformedText() const
    {
        if constexpr (std::is_same_v<Welder, ModelWelder>)
            return welder_.errorText();
        else
            return "not of the application's shape";
    }
    const Welder& welder() const noexcept { return welder_; }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // The welder's state runs from the start of the part: it can be read once only.
            if (opened_)
                return fail(ZIP_ER_INVAL);
            opened_ = true;
            // No exception may leave through libzip.
            try {
                part_ = ModelPartInput::open(input_, index_);
                if (!part_)
                    return fail(ZIP_ER_OPEN);
                deflater_ = std::make_unique<vellomar::ParallelDeflate::StreamDeflater>(
                    vellomar::ParallelDeflate::Options{.level = kModelLevel});
            } catch (const std::exception&) {
                return fail(ZIP_ER_MEMORY);
            }
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            part_.reset();
            deflater_.reset();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (stat == nullptr)
                return -1;
            zip_stat_init(stat);
            stat->mtime = modified_;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid = ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            // Sizes and CRC are known once the part has been read; libzip asks again then.
            if (ended_) {
                stat->size = size_;
                stat->comp_size = compressedSize_;
                stat->crc = crc_;
                stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            // General-purpose bits 1–2 record the level the way libzip records its own: "fast".
            auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &error_);
            if (attributes == nullptr)
                return -1;
            attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            attributes->general_purpose_bit_flags = 2 << 1;
            attributes->general_purpose_bit_mask = 0x0006;
            return sizeof(zip_file_attributes_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0; // the state belongs to weldPackage()
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                                                  -1);
        default:
            return fail(ZIP_ER_OPNOTSUPP);
        }
    }

    zip_int64_t read(char* data, zip_uint64_t length)
    {
        try {
            while (sent_ == block_.size()) {
                if (ended_)
                    return 0;
                while (!inputEnded_ && deflater_->hasRoom())
                    if (const int code = weldBlock(); code != 0)
                        return fail(code);
                sent_ = 0;
                if (!deflater_->pop(block_)) {
                    block_.clear();
                    ended_ = true;
                    size_ = deflater_->inputSize();
                    crc_ = deflater_->crc();
                    return 0;
                }
                compressedSize_ += block_.size();
            }
        } catch (const std::bad_alloc&) {
            return fail(ZIP_ER_MEMORY);
        } catch (const std::exception&) {
            return fail(ZIP_ER_INTERNAL);
        }
        const std::size_t taken = std::min<std::size_t>(length, block_.size() - sent_);
        std::memcpy(data, block_.data() + sent_, taken);
        sent_ += taken;
        return static_cast<zip_int64_t>(taken);
    }

    // Welds pieces of the part until a block's worth of output (or the end) and hands it to the
    // deflater; a libzip error code on failure, else 0.
    int weldBlock()
    {
        std::string output;
        output.reserve(kBlockSize + kPieceSize);
        while (output.size() < kBlockSize && !inputEnded_) {
            if (stopRequested_ && stopRequested_()) {
                stopped_ = true;
                return ZIP_ER_CANCELLED;
            }
            vellomar::ReadAhead& pieces = part_->pieces();
            const std::optional<vellomar::ReadAhead::Piece> piece = pieces.next();
            if (!piece || piece->failed)
                return ZIP_ER_READ;
            inputEnded_ = piece->last;
            const bool welded = welder_.parse(piece->bytes(), inputEnded_, output);
            pieces.release(piece->slot);
            if (!welded) {
                malformed_ = true;
                return ZIP_ER_INCONS;
            }
        }
        deflater_->push(std::move(output), inputEnded_);
        return 0;
    }

    zip_int64_t fail(int code)
    {
        zip_error_set(&error_, code, 0);
        return -1;
    }

    const std::filesystem::path& input_;
    zip_uint64_t index_;
    time_t modified_;
    const std::function<bool()>& stopRequested_;
    std::unique_ptr<ModelPartInput> part_;
    std::unique_ptr<vellomar::ParallelDeflate::StreamDeflater> deflater_;
    zip_error_t error_;
    Welder welder_;
    std::vector<unsigned char> block_; // the deflated block libzip is being given
    std::size_t sent_ = 0;
    bool opened_ = false;
    bool inputEnded_ = false; // the whole part has been welded
    bool ended_ = false;      // ... and every block given to libzip
    bool malformed_ = false;
    bool stopped_ = false;
    std::uint64_t size_ = 0, compressedSize_ = 0;
    std::uint32_t crc_ = 0;
};

std::string archiveError(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The entry's time, attributes and comment, from the input onto the copy.
bool copyEntryDetails(zip_t* input, zip_uint64_t from, zip_t* output, zip_uint64_t to)
{
    zip_stat_t stat;
    if (zip_stat_index(input, from, 0, &stat) == 0 && (stat.valid & ZIP_STAT_MTIME) != 0 &&
        zip_file_set_mtime(output, to, stat.mtime, 0) != 0)
        return false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(input, from, 0, &system, &attributes) == 0 &&
        zip_file_set_external_attributes(output, to, 0, system, attributes) != 0)
        return false;
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(input, from, &length, ZIP_FL_ENC_RAW);
    if (comment != nullptr && length > 0 &&
        zip_file_set_comment(output, to, comment, static_cast<zip_uint16_t>(length), 0) != 0)
        return false;
    return true;
}

PackageWeld failure(PackageWeld::Status status, std::string detail)
{
    PackageWeld result;
    result.status = status;
    result.detail = std::move(detail);
    return result;
}

// The copy with the model part welded by Welder. For PlateModelWelder, `foreign` tells that the
// part is not of the application's shape: nothing is left at `output`, and the caller tries again
// with ModelWelder.
template <class Welder>
PackageWeld weldWith(zip_t* source, zip_uint64_t model, const std::filesystem::path& input,
                     const std::filesystem::path& output, const std::function<bool()>& stopRequested, bool& foreign)
{
    int openError = 0;
    zip_stat_t modelStat;
    const time_t modelTime =
        zip_stat_index(source, model, 0, &modelStat) == 0 && (modelStat.valid & ZIP_STAT_MTIME) != 0 ? modelStat.mtime
                                                                                                     : 0;
    WeldedModelSource<Welder> weldedModel(input, model, modelTime, stopRequested);
    // Declared before the copy, whose clean-up still calls it.

    Archive copy(zip_open(output.c_str(), ZIP_CREATE | ZIP_EXCL, &openError));
    if (!copy) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        PackageWeld result = failure(PackageWeld::Status::failed, zip_error_strerror(&error));
        zip_error_fini(&error);
        return result;
    }

    const zip_int64_t count = zip_get_num_entries(source, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(source, index, ZIP_FL_ENC_RAW);
        if (name == nullptr)
            return failure(PackageWeld::Status::failed, archiveError(source));
        // Other entries are copied as they are stored, without inflating them.
        zip_source_t* data = index == model
                                 ? zip_source_function(copy.get(), WeldedModelSource<Welder>::callback, &weldedModel)
                                 : zip_source_zip(copy.get(), source, index, ZIP_FL_COMPRESSED, 0, -1);
        if (data == nullptr)
            return failure(PackageWeld::Status::failed, archiveError(copy.get()));
        const zip_int64_t added = zip_file_add(copy.get(), name, data, 0);
        if (added < 0) {
            zip_source_free(data);
            return failure(PackageWeld::Status::failed, archiveError(copy.get()));
        }
        const auto to = static_cast<zip_uint64_t>(added);
        // The model part comes deflated: left at the default compression, libzip takes its bytes as
        // they are.
        if (!copyEntryDetails(source, index, copy.get(), to))
            return failure(PackageWeld::Status::failed, archiveError(copy.get()));
    }
    int commentLength = 0;
    const char* comment = zip_get_archive_comment(source, &commentLength, ZIP_FL_ENC_RAW);
    if (comment != nullptr && commentLength > 0 &&
        zip_set_archive_comment(copy.get(), comment, static_cast<zip_uint16_t>(commentLength)) != 0)
        return failure(PackageWeld::Status::failed, archiveError(copy.get()));

    // zip_close() writes the copy, pulling the welded model part through its source.
    if (zip_close(copy.get()) != 0) {
        foreign = weldedModel.malformed() && !std::is_same_v<Welder, ModelWelder>;
        const bool full = zip_error_code_system(zip_get_error(copy.get())) == ENOSPC;
        PackageWeld result = weldedModel.malformed()
                                 ? failure(PackageWeld::Status::malformedModel, weldedModel.malformedText())
                             : weldedModel.stopped() ? failure(PackageWeld::Status::stopped, {})
                             : full                  ? failure(PackageWeld::Status::diskFull, archiveError(copy.get()))
                                                     : failure(PackageWeld::Status::failed, archiveError(copy.get()));
        copy.reset();
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return result;
    }
    static_cast<void>(copy.release()); // zip_close() freed it

    PackageWeld result;
    result.status = PackageWeld::Status::welded;
    result.verticesRead = weldedModel.welder().verticesRead();
    result.verticesWritten = weldedModel.welder().verticesWritten();
    return result;
}

} // namespace

PackageWeld weldPackage(const std::filesystem::path& input, const std::filesystem::path& output,
                        const std::function<bool()>& stopRequested)
{
    int openError = 0;
    const Archive source(zip_open(input.c_str(), ZIP_RDONLY, &openError));
    if (!source)
        return failure(PackageWeld::Status::notAPackage, {});
    const std::optional<zip_uint64_t> model = vellomar::findModelEntry(source.get());
    if (!model)
        return failure(PackageWeld::Status::noModelPart, {});
    // The application's own packages are welded by matching their shape; any other part (or one
    // that turns out not to have that shape after all) by parsing it as XML.
    bool foreign = false;
    PackageWeld weld = weldWith<PlateModelWelder>(source.get(), *model, input, output, stopRequested, foreign);
    if (!foreign)
        return weld;
    return weldWith<ModelWelder>(source.get(), *model, input, output, stopRequested, foreign);
}

} // namespace quenlo
