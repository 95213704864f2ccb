#include "engine/EngineRunner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

const std::string settingsText =
    "[filaments]\nGeneric PLA @ANKER = 1\nGeneric PLA+ @ANKER = 1\nGeneric PETG @ANKER = 1\n"
    "Generic ABS @ANKER = 1\nGeneric TPU @ANKER = 1\n\n[vendor:Anker]\nmodel:M5 = 0.4\n"
    "model:M5C = 0.4\n";

std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary XDG homes and an empty working folder, so nothing of the real user or the build tree
// is found unless a test puts it there.
class EngineLocationTest : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", (scratch / "data").string()};
    testing::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", (scratch / "cache").string()};
    testing::ScopedEnvironment engine{"VELLOMAR_ENGINE", std::nullopt};
    fs::path work = [this] {
        fs::create_directories(scratch / "work");
        return scratch / "work";
    }();
    testing::ScopedWorkingFolder workingFolder{work};

    fs::path dataDirectory() const { return scratch / "data" / "Vellomar Slicer" / "Engine"; }
    fs::path profileSource() const { return work / "engine-src" / "resources" / "profiles"; }
};

TEST_F(EngineLocationTest, OutputUrlReplacesSlashesInTheCachesFolder)
{
    const fs::path url = EngineRunner::outputURL("a/b");
    EXPECT_EQ(url, scratch / "cache" / "Vellomar Slicer" / "a-b.gcode");
    EXPECT_TRUE(fs::is_directory(url.parent_path()));
    EXPECT_EQ(EngineRunner::outputURL("cube & gear plate").filename(), "cube & gear plate.gcode");
}

TEST_F(EngineLocationTest, NoProfileSourceLeavesSettingsAndAnEmptyVendorFolder)
{
    const fs::path directory = EngineRunner::engineDataDirectory();
    EXPECT_EQ(directory, dataDirectory());
    EXPECT_EQ(listing(directory), (std::vector<std::string>{"PrusaSlicer.ini", "vendor"}));
    EXPECT_EQ(readFile(directory / "PrusaSlicer.ini"), settingsText);
    EXPECT_EQ(settingsText.size(), 176u);
    EXPECT_TRUE(listing(directory / "vendor").empty());
}

TEST_F(EngineLocationTest, SettingsAreReplacedUnlessAllThreeMarkersRemain)
{
    const struct {
        const char* what;
        std::string text;
        bool kept;
    } cases[] = {
        {"lacks model:M5", "[vendor:Anker]\nGeneric TPU @ANKER = 1\nmodel:M5C = 0.4\n", false},
        {"all markers and more", "# edited\n[vendor:Anker]\nmodel:M5 = 0.4\nGeneric TPU @ANKER = 1\nextra = 2\n", true},
        {"markers in another case", "[VENDOR:ANKER]\nmodel:M5 = 0.4\nGeneric TPU @ANKER\n", false},
        {"not UTF-8", "[vendor:Anker]\xff\nmodel:M5 = 0.4\nGeneric TPU @ANKER\n", false},
    };
    for (const auto& row : cases) {
        writeFile(dataDirectory() / "PrusaSlicer.ini", row.text);
        EngineRunner::engineDataDirectory();
        EXPECT_EQ(readFile(dataDirectory() / "PrusaSlicer.ini"), row.kept ? row.text : settingsText) << row.what;
    }
}

TEST_F(EngineLocationTest, VendorBundleIsCopiedWithTheTpuAddOnMergedOnce)
{
    const std::string anker = "[vendor]\nname = Anker\n";
    const std::string tpu = "[filament:Generic TPU @ANKER]\ninherits = x\n";
    writeFile(profileSource() / "Anker.ini", anker);
    writeFile(profileSource() / "Anker-TPU.ini", tpu);
    writeFile(dataDirectory() / "vendor" / "Anker.idx", "an older index");

    for (int call = 0; call < 2; ++call) {
        const fs::path directory = EngineRunner::engineDataDirectory();
        EXPECT_EQ(readFile(directory / "vendor" / "Anker.ini"), anker + "\n" + tpu) << "call " << call;
        EXPECT_EQ(readFile(directory / "vendor" / "Anker.idx"), "an older index")
            << "a source without an index keeps the old one";
        EXPECT_EQ(listing(directory / "vendor"), (std::vector<std::string>{"Anker.idx", "Anker.ini"}));
    }

    writeFile(profileSource() / "Anker.idx", "min_slic3r_version = 2.5\n");
    EngineRunner::engineDataDirectory();
    EXPECT_EQ(readFile(dataDirectory() / "vendor" / "Anker.idx"), "min_slic3r_version = 2.5\n");
}

TEST_F(EngineLocationTest, SourceWithoutAddOnCopiesOnlyTheVendorFile)
{
    writeFile(profileSource() / "Anker.ini", "[vendor]\n");
    EngineRunner::engineDataDirectory();
    EXPECT_EQ(listing(dataDirectory() / "vendor"), std::vector<std::string>{"Anker.ini"});
    EXPECT_EQ(readFile(dataDirectory() / "vendor" / "Anker.ini"), "[vendor]\n");
}

TEST_F(EngineLocationTest, EngineIsFoundThroughTheVariableOrTheWorkingFolder)
{
    EXPECT_EQ(EngineRunner::locateEngine(), std::nullopt);

    const fs::path notExecutable = scratch / "plain" / "quenlo-slicer-engine";
    writeFile(notExecutable, "#!/bin/sh\n");
    testing::ScopedEnvironment plain("VELLOMAR_ENGINE", notExecutable.string());
    EXPECT_EQ(EngineRunner::locateEngine(), std::nullopt);

    const fs::path built = work / "build" / "engine" / "quenlo-slicer-engine";
    writeFile(built, "#!/bin/sh\n", true);
    EXPECT_EQ(EngineRunner::locateEngine(), built) << "a non-executable override falls through to the candidates";

    const fs::path chosen = scratch / "chosen" / "my engine";
    writeFile(chosen, "#!/bin/sh\n", true);
    testing::ScopedEnvironment executable("VELLOMAR_ENGINE", chosen.string());
    EXPECT_EQ(EngineRunner::locateEngine(), chosen);
}

TEST_F(EngineLocationTest, FolderNamedLikeTheEngineIsNotAnEngine)
{
    fs::create_directories(work / "build" / "engine" / "quenlo-slicer-engine");
    EXPECT_EQ(EngineRunner::locateEngine(), std::nullopt);
}

} // namespace
} // namespace vellomar
