#include "model/ZipEntry.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vellomar;

namespace {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

// An archive in memory holding an empty entry for each name, in order, read back for reading.
// The names are stored as they are written here (as CP437, which libzip does not re-encode).
std::unique_ptr<zip_t, ArchiveDiscard> archiveOf(const std::vector<std::string>& names)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* writing = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (writing == nullptr)
        throw std::runtime_error("cannot start an archive");
    zip_source_keep(buffer);
    for (const std::string& name : names)
        if (zip_file_add(writing, name.c_str(), zip_source_buffer(writing, nullptr, 0, 0), ZIP_FL_ENC_CP437) < 0)
            throw std::runtime_error("cannot add " + name);
    if (zip_close(writing) != 0)
        throw std::runtime_error("cannot write the archive");
    zip_error_init(&error);
    zip_t* reading = zip_open_from_source(buffer, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (reading == nullptr)
        throw std::runtime_error("cannot read the archive back");
    return std::unique_ptr<zip_t, ArchiveDiscard>(reading);
}

} // namespace

TEST(ZipEntry, theModelEntryIsTheRootPartElseTheFirstNameEndingInModel)
{
    struct Case {
        std::vector<std::string> names;
        std::optional<std::uint64_t> model;
    };
    const Case cases[] = {
        {{"[Content_Types].xml", "3D/3dmodel.model"}, 1},
        {{"a.model", "3D/3dmodel.model"}, 1}, // the root part's name wins over an earlier one
        {{"3D/readme.txt", "3D/Part.MODEL", "b.model"}, 1},
        {{"3D/3DModel.Model"}, 0},
        {{"3D/\x81.model"}, 0}, // not UTF-8: compared as stored
        {{"3D/", "3D/model", "3D/a.models", "Metadata/model.config"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto archive = archiveOf(c.names);
        EXPECT_EQ(findModelEntry(archive.get()), c.model) << ::testing::PrintToString(c.names);
    }
}
