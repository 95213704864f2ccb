// Entries read through ISA-L give libzip's bytes, and a damaged entry is an error, never a short
// or wrong content reported as the whole.

#include "package/EntryInflater.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <zip.h>

namespace vellomar::test {
namespace {

using testing::ScratchFolder;

// Text that deflates well but not into one repeated block: numbered vertex lines.
std::string modelText()
{
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "<vertex x=\"" + std::to_string(i % 977) + ".12500\" y=\"" + std::to_string(i) + ".00000\"/>";
    return text;
}

// An archive whose first entry is "model" (deflated) and second "stored".
void writeArchive(const std::filesystem::path& path, const std::string& text)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"model", "stored"}) {
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 std::string_view(name) == "model" ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// The entry read through the inflater `step` bytes at a time; false once a read fails.
bool readAll(const std::filesystem::path& path, const char* name, std::size_t step, std::string& content)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr);
    bool ok = true;
    {
        const auto inflater =
            EntryInflater::open(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, name, 0)));
        EXPECT_NE(inflater, nullptr);
        std::string buffer(step, '\0');
        content.clear();
        for (;;) {
            const std::int64_t got = inflater->read(buffer.data(), step);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            content.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    zip_discard(archive);
    return ok;
}

TEST(EntryInflater, ReadsDeflatedAndStoredEntriesWhateverTheReadSize)
{
    ScratchFolder scratch;
    const std::string text = modelText();
    writeArchive(scratch / "plate.3mf", text);
    for (const char* name : {"model", "stored"})
        for (std::size_t step : {std::size_t(1) << 20, std::size_t(4093), text.size() + 1}) {
            std::string content;
            EXPECT_TRUE(readAll(scratch / "plate.3mf", name, step, content)) << name << " " << step;
            EXPECT_EQ(content, text) << name << " " << step;
        }
}

TEST(EntryInflater, ADamagedEntryIsAnError)
{
    ScratchFolder scratch;
    const std::string text = modelText();
    writeArchive(scratch / "plate.3mf", text);
    const std::string archive = testing::readFile(scratch / "plate.3mf");
    // The first entry's data follows its local header: 30 bytes, its name and its extra field.
    const auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    const std::size_t data = 30 + word(26) + word(28);
    const std::size_t compressed = word(18) | word(20) << 16;
    ASSERT_LT(data + compressed, archive.size());

    std::string badCrc = archive;
    const std::string crc = archive.substr(14, 4);
    for (std::size_t at = badCrc.find(crc); at != std::string::npos; at = badCrc.find(crc, at + 4))
        badCrc[at] = static_cast<char>(badCrc[at] ^ 0x01); // in the local header and the directory
    std::string badData = archive;
    for (std::size_t at = data + compressed / 2; at < data + compressed / 2 + 16; ++at)
        badData[at] = static_cast<char>(badData[at] ^ 0x5a);

    for (const std::string* damaged : {&badCrc, &badData}) {
        testing::writeFile(scratch / "damaged.3mf", *damaged);
        std::string content;
        EXPECT_FALSE(readAll(scratch / "damaged.3mf", "model", std::size_t(1) << 16, content));
    }
}

} // namespace
} // namespace vellomar::test
