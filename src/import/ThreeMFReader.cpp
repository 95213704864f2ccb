// The 3MF reader (MeshLoader::load3MF): finds the model part in the ZIP package, streams it
// through expat without writing anything to disk, and places what its build section places
// (ThreeMFBuild.h).
//
// The package is opened in memory with libzip. The model entry is "3D/3dmodel.model", or else the
// first entry, in archive order, whose name ends in ".model" in any letter case. Other model parts
// are read when the root part's build items or components name them. Each is inflated in bounded
// pieces that go straight into the XML parsing, so memory stays bounded whatever the archive
// claims; inflating stops with an error past Tuning::maxInflatedBytes, counted over all the parts
// read. With more than one thread the XML is parsed in chunks on several threads (ThreeMFModel.h).

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "import/detail/ThreeMFBuild.h"
#include "import/detail/ThreeMFModel.h"
#include "model/MappedFile.h"
#include "model/ZipEntry.h"

#include <zip.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vellomar::MeshLoader {

namespace {

const char* const kCannotUnpack = "could not unpack the 3MF archive";
const char* const kNoModel = "the 3MF archive has no 3D model";
const char* const kTrianglesPastVertices = "every triangle refers to a vertex the 3MF model does not have";

struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};

// The entry a p:path names ("/3D/Objects/part_1.model"): the name without its leading slash, or
// else the first entry with that name in any letter case (part names compare so).
std::optional<zip_uint64_t> findPart(zip_t* archive, std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return std::nullopt;
    const std::string name(path);
    const zip_int64_t exact = zip_name_locate(archive, name.c_str(), 0);
    if (exact >= 0)
        return static_cast<zip_uint64_t>(exact);
    const zip_int64_t found = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
    if (found >= 0)
        return static_cast<zip_uint64_t>(found);
    return std::nullopt;
}

// Inflates one entry, failing past a cap on the total. `inflated` ends up as the bytes it gave.
class EntryReader final : public detail::ModelSource {
public:
    EntryReader(std::unique_ptr<zip_file_t, EntryCloser> entry, std::uint64_t cap, std::uint64_t& inflated)
        : entry_(std::move(entry))
        , cap_(cap)
        , inflated_(inflated)
    {
        inflated_ = 0;
    }
    std::int64_t read(char* buffer, std::size_t size) noexcept override
    {
        zip_int64_t n = zip_fread(entry_.get(), buffer, size);
        if (n < 0)
            return -1;
        inflated_ += static_cast<std::uint64_t>(n);
        if (inflated_ > cap_)
            return -1;
        return n;
    }

private:
    std::unique_ptr<zip_file_t, EntryCloser> entry_;
    std::uint64_t cap_;
    std::uint64_t& inflated_;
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

    // Every part read counts against one inflate cap and one budget.
    std::uint64_t inflatedBefore = 0, inflated = 0;
    detail::BudgetUsed used;

    auto parsePart = [&](zip_uint64_t index) {
        auto open = [&]() -> std::unique_ptr<detail::ModelSource> {
            std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
            if (!entry)
                throw MeshLoaderError::malformed(kCannotUnpack);
            const std::uint64_t cap =
                tuning.maxInflatedBytes > inflatedBefore ? tuning.maxInflatedBytes - inflatedBefore : 0;
            return std::make_unique<EntryReader>(std::move(entry), cap, inflated);
        };
        detail::ModelContent content = detail::parseModel(open, tuning, used);
        inflatedBefore += inflated;
        used.vertices += content.positions.size();
        used.triangles += content.indices.size() / 3 + content.trianglesDropped;
        return content;
    };

    detail::ModelContent root = parsePart(*model);
    std::map<zip_uint64_t, detail::ModelContent> parts;
    const detail::ModelPartLoader loader = [&](const std::string& path) -> detail::LoadedPart {
        const std::optional<zip_uint64_t> index = findPart(archive.get(), path);
        if (!index)
            return {};
        if (*index == *model)
            return {nullptr, true};
        auto known = parts.find(*index);
        if (known == parts.end())
            known = parts.emplace(*index, parsePart(*index)).first;
        return {&known->second, false};
    };
    detail::PlacedMesh mesh = detail::placeBuild(std::move(root), loader, tuning);
    // Nothing to place because what is placed has no valid triangle, rather than no triangle.
    if (mesh.indices.size() < 3 && mesh.trianglesDropped > 0)
        throw MeshLoaderError::malformed(kTrianglesPastVertices);
    return finish(std::move(mesh.positions), std::move(mesh.indices));
}

MeshData load3MF(const std::filesystem::path& url)
{
    MappedFile file(url);
    return readMapped(file, ModelFormat::threeMF);
}

} // namespace vellomar::MeshLoader
