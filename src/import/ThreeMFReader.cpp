// The 3MF reader (MeshLoader::load3MF): finds the model part in the ZIP package and streams it
// through expat without writing anything to disk.
//
// The package is opened in memory with libzip. The model entry is "3D/3dmodel.model", or else the
// first entry, in archive order, whose name ends in ".model" in any letter case. It is inflated in
// bounded pieces that go straight into the XML parsing, so memory stays bounded whatever the archive
// claims; inflating stops with an error past Tuning::maxInflatedBytes. With more than one thread the
// XML is parsed in chunks on several threads (ThreeMFModel.h).

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "import/detail/ThreeMFModel.h"
#include "model/MappedFile.h"

#include <zip.h>

#include <cstring>
#include <memory>
#include <optional>

namespace vellomar::MeshLoader {

namespace {

const char* const kCannotUnpack = "could not unpack the 3MF archive";
const char* const kNoModel = "the 3MF archive has no 3D model";

struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};

bool endsWithModel(const char* name) noexcept
{
    static constexpr char kSuffix[] = ".model";
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = sizeof kSuffix - 1;
    if (length < suffix)
        return false;
    for (std::size_t i = 0; i < suffix; ++i) {
        char c = name[length - suffix + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i])
            return false;
    }
    return true;
}

std::optional<zip_uint64_t> findModelEntry(zip_t* archive)
{
    zip_int64_t exact = zip_name_locate(archive, "3D/3dmodel.model", 0);
    if (exact >= 0)
        return static_cast<zip_uint64_t>(exact);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name && endsWithModel(name))
            return static_cast<zip_uint64_t>(i);
    }
    return std::nullopt;
}

// Inflates one entry, failing past a cap on the total.
class EntryReader final : public detail::ModelSource {
public:
    EntryReader(std::unique_ptr<zip_file_t, EntryCloser> entry, std::uint64_t cap)
        : entry_(std::move(entry))
        , cap_(cap)
    {
    }
    std::int64_t read(char* buffer, std::size_t size) noexcept override
    {
        zip_int64_t n = zip_fread(entry_.get(), buffer, size);
        if (n < 0)
            return -1;
        total_ += static_cast<std::uint64_t>(n);
        if (total_ > cap_)
            return -1;
        return n;
    }

private:
    std::unique_ptr<zip_file_t, EntryCloser> entry_;
    std::uint64_t cap_;
    std::uint64_t total_ = 0;
};

} // namespace

MeshData parse3MF(std::string_view archiveBytes, const Tuning& tuning)
{
    // An empty file is no archive (libzip would open it as one with no entries).
    if (archiveBytes.empty())
        throw MeshLoaderError::malformed(kCannotUnpack);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw MeshLoaderError::malformed(kCannotUnpack);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source); // still ours when opening failed
        throw MeshLoaderError::malformed(kCannotUnpack);
    }

    std::optional<zip_uint64_t> model = findModelEntry(archive.get());
    if (!model)
        throw MeshLoaderError::malformed(kNoModel);
    auto open = [&]() -> std::unique_ptr<detail::ModelSource> {
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), *model, 0));
        if (!entry)
            throw MeshLoaderError::malformed(kCannotUnpack);
        return std::make_unique<EntryReader>(std::move(entry), tuning.maxInflatedBytes);
    };
    detail::ModelContent content = detail::parseModel(open, tuning);
    return finish(std::move(content.positions), std::move(content.indices));
}

MeshData load3MF(const std::filesystem::path& url)
{
    MappedFile file(url);
    return readMapped(file, ModelFormat::threeMF);
}

} // namespace vellomar::MeshLoader
