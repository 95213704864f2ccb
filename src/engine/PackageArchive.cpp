#include "engine/PackageArchive.h"

#include "engine/SceneBuilder.h"
#include "model/Uuid.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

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
