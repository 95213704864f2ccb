#include "package/PackageArchive.h"

#include "model/Uuid.h"
#include "package/ParallelDeflate.h"
#include "package/SceneBuilder.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vellomar::PackageArchive {
namespace {

std::string describe(int zipErrorCode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zipErrorCode);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Failures here are ignored: the package is complete either way, the flush only narrows the window
// in which a power cut could leave a truncated file behind the rename.
void flushToStableStorage(const std::filesystem::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return;
    (void)::fsync(descriptor);
    (void)::close(descriptor);
}

// The model part's deflate level. General-purpose bits 1–2 record it the way libzip records its own
// deflate levels: "fast" for 1 and 2.
constexpr int fastLevel = 1;
constexpr zip_uint16_t fastLevelBits = 2 << 1;

// Hands libzip a member that is already deflated, with its sizes and CRC-32 in the stat; given an
// entry left at the default compression, libzip then copies the bytes as they are instead of
// compressing them again.
class PrecompressedSource {
public:
    PrecompressedSource(std::uint64_t size, ParallelDeflate::Compressed compressed)
        : size_(size)
        , compressed_(std::move(compressed))
        , modified_(std::time(nullptr))
    {
        zip_error_init(&error_);
    }
    ~PrecompressedSource() { zip_error_fini(&error_); }
    PrecompressedSource(const PrecompressedSource&) = delete;
    PrecompressedSource& operator=(const PrecompressedSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<PrecompressedSource*>(state)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            piece_ = 0;
            offset_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!stat)
                return -1;
            zip_stat_init(stat);
            stat->size = size_;
            stat->comp_size = compressed_.size;
            stat->crc = compressed_.crc;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->mtime = modified_;
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                          ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &error_);
            if (!attributes)
                return -1;
            attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            attributes->general_purpose_bit_flags = fastLevelBits;
            attributes->general_purpose_bit_mask = 0x0006;
            return sizeof(zip_file_attributes_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0; // owned by the archive writer, which outlives the source
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t read(unsigned char* out, zip_uint64_t length)
    {
        const auto& pieces = compressed_.pieces;
        zip_uint64_t copied = 0;
        while (copied < length && piece_ < pieces.size()) {
            const std::vector<unsigned char>& piece = pieces[piece_];
            const std::size_t count =
                static_cast<std::size_t>(std::min<zip_uint64_t>(length - copied, piece.size() - offset_));
            if (count != 0)
                std::memcpy(out + copied, piece.data() + offset_, count);
            copied += count;
            offset_ += count;
            if (offset_ == piece.size()) {
                ++piece_;
                offset_ = 0;
            }
        }
        return static_cast<zip_int64_t>(copied);
    }

    std::uint64_t size_;
    ParallelDeflate::Compressed compressed_;
    std::time_t modified_;
    zip_error_t error_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
};

// Owns an open archive; discarding it on every early exit leaves no temporary file behind.
class OpenArchive {
public:
    explicit OpenArchive(const std::filesystem::path& path)
    {
        int code = 0;
        archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!archive_)
            throw SceneBuilderError::archiveFailed(describe(code));
    }
    ~OpenArchive()
    {
        if (archive_)
            zip_discard(archive_);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    void add(const Entry& entry)
    {
        const std::string name(entry.name);
        if (!name.empty() && name.back() == '/') {
            if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                throw SceneBuilderError::writeFailed(zip_strerror(archive_));
            return;
        }
        if (entry.compression == Compression::fast && (!entry.data.empty() || !entry.blocks.empty())) {
            addPrecompressed(name, entry);
            return;
        }
        zip_source_t* source = zip_source_buffer(archive_, entry.data.data(), entry.data.size(), 0);
        if (!source)
            throw SceneBuilderError::writeFailed(zip_strerror(archive_));
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw SceneBuilderError::writeFailed(zip_strerror(archive_));
        }
        const zip_int32_t method = entry.compression == Compression::none ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        const zip_uint32_t level = entry.compression == Compression::fast ? 1 : 0; // 0 = zlib's default
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), method, level) < 0)
            throw SceneBuilderError::writeFailed(zip_strerror(archive_));
    }

    // Deflates the data on all cores up front. A failure there counts as the archive failing, as
    // it did when libzip compressed while closing.
    void addPrecompressed(const std::string& name, const Entry& entry)
    {
        ParallelDeflate::Compressed compressed;
        std::uint64_t size = entry.data.size();
        try {
            if (entry.blocks.empty()) {
                compressed = ParallelDeflate::compress(entry.data, {.level = fastLevel});
            } else {
                size = 0;
                for (const std::string& block : entry.blocks)
                    size += block.size();
                compressed = ParallelDeflate::compress(entry.blocks, {.level = fastLevel});
            }
        } catch (const std::bad_alloc&) {
            throw SceneBuilderError::archiveFailed(describe(ZIP_ER_MEMORY));
        } catch (const std::runtime_error& error) {
            throw SceneBuilderError::archiveFailed(error.what());
        }
        auto& state = sources_.emplace_back(std::make_unique<PrecompressedSource>(size, std::move(compressed)));
        zip_source_t* source = zip_source_function(archive_, &PrecompressedSource::callback, state.get());
        if (!source)
            throw SceneBuilderError::writeFailed(zip_strerror(archive_));
        // Left at the default compression so that libzip takes the deflated bytes as they are.
        if (zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            throw SceneBuilderError::writeFailed(zip_strerror(archive_));
        }
    }

    // Writes the archive to its path. On failure the archive is discarded and the error thrown.
    void close()
    {
        if (zip_close(archive_) == 0) {
            archive_ = nullptr;
            return;
        }
        std::string reason = zip_strerror(archive_);
        throw SceneBuilderError::archiveFailed(reason);
    }

private:
    // Declared first so they are destroyed last, after the archive has let go of their sources.
    std::vector<std::unique_ptr<PrecompressedSource>> sources_;
    zip_t* archive_ = nullptr;
};

} // namespace

void write(const std::filesystem::path& output, std::span<const Entry> entries)
{
    std::error_code ignored;
    const std::filesystem::path folder = output.parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);
    std::filesystem::remove(output, ignored);

    // A hidden name in the same folder, unique per call, so the rename stays on one file system
    // and two plates being packaged at once never share a temporary file.
    std::string temporaryName = ".";
    temporaryName.append(output.filename().string()).append(".").append(Uuid::generate().toString());
    temporaryName.append(".partial");
    const std::filesystem::path temporary = folder / temporaryName;
    try {
        OpenArchive archive(temporary);
        for (const Entry& entry : entries)
            archive.add(entry);
        archive.close();
    } catch (...) {
        std::filesystem::remove(temporary, ignored);
        throw;
    }

    flushToStableStorage(temporary);
    std::error_code renameError;
    std::filesystem::rename(temporary, output, renameError);
    if (renameError) {
        std::filesystem::remove(temporary, ignored);
        throw SceneBuilderError::archiveFailed(renameError.message());
    }
}

} // namespace vellomar::PackageArchive
