/*
 * Tests how the engine runner names its output, prepares the engine's data directory and finds the
 * engine, and how the home folder is chosen. The fixture points the XDG homes and the working
 * folder into a scratch folder and clears the engine variable; tests then plant files there and
 * call static functions. The results depend on what is on disk and in the environment at the time
 * of the call, so files must be written before it, and a later call to engineDataDirectory brings
 * the directory up to date.
 */
#include "engine/EngineRunner.h"
#include "engine/UserFolders.h"
#include "model/EngineInterface.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::readFile;
using testing::writeFile;

const std::string settingsText(engineSettingsText);

// Temporary XDG homes and an empty working folder, so nothing of the real user or the build tree
// is found unless a test puts it there.
class EngineLocationTest : public ::testing::Test {
protected:
    // Declared first: the members below are built from it in this order and are undone in reverse,
    // so the working folder is left before the scratch folder goes.
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", (scratch / "data").string()};
    testing::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", (scratch / "cache").string()};
    // Without this, an engine set in the developer's own environment would be found.
    testing::ScopedEnvironment engine{"VELLOMAR_ENGINE", std::nullopt};
    fs::path work = [this] {
        fs::create_directories(scratch / "work");
        return scratch / "work";
    }();
    testing::ScopedWorkingFolder workingFolder{work};

    fs::path dataDirectory() const { return scratch / "data" / "Vellomar Slicer" / "Engine"; }
    fs::path profileSource() const { return work / "engine-src" / "resources" / "profiles"; }
};

TEST_F(EngineLocationTest, OutputUrlIsAVisibleNameInTheCachesFolder)
{
    const fs::path url = EngineRunner::outputURL("a/b");
    EXPECT_EQ(url, scratch / "cache" / "Vellomar Slicer" / "a-b.gcode");
    EXPECT_TRUE(fs::is_directory(url.parent_path()));
    // A control character becomes one underscore however many bytes it has: \xc2\x9b is a single
    // character, so \x01\x7f\xc2\x9b gives three. A leading dot is replaced so that the file is
    // not hidden, and a byte that is not UTF-8 becomes U+FFFD.
    const std::pair<std::string, std::string> names[] = {
        {"cube & gear plate", "cube & gear plate.gcode"},
        {"red\x1b[31m\x01\x7f\xc2\x9b", "red_[31m___.gcode"},
        {".", "_.gcode"},
        {"..", "__.gcode"},
        {".hidden.part", "_hidden.part.gcode"},
        {"Caf\xe9", "Caf\xef\xbf\xbd.gcode"}, // Latin-1 é: not UTF-8
        {"", "_.gcode"},
    };
    for (const auto& [named, file] : names)
        EXPECT_EQ(EngineRunner::outputURL(named).filename().string(), file) << named;
}

TEST_F(EngineLocationTest, LongNamesAreCutBetweenCharactersToFitTheFolder)
{
    // NAME_MAX is 255 here; the longest name made from the stem is ".<stem>.gcode.lock".
    const std::size_t stemLimit = 255 - 12;
    const std::string accented = "e\xcc\x81"; // "é" as e and a combining accent: one character, 3 bytes
    // The limit is 243: 255 less a dot, .gcode and .lock. In the third row the first accented
    // letter ends at exactly 243 bytes and stays, and the second goes whole, accent included. The
    // fourth row fills the limit, so only the added suffix is lost.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(245, 'a'), std::string(stemLimit, 'a')},
        {std::string(242, 'a') + "\xc3\xa9" + "zz", std::string(242, 'a')}, // é would end at byte 244
        {std::string(240, 'a') + accented + accented, std::string(240, 'a') + accented},
        {std::string(stemLimit, 'a'), std::string(stemLimit, 'a')},
    };
    for (const auto& [named, stem] : cases) {
        const fs::path url = EngineRunner::outputURL(named + " plate");
        const std::string expected = named.size() + 6 <= stemLimit ? named + " plate" : stem;
        EXPECT_EQ(url.stem().string(), expected) << named.size();
        // The 6 bytes are the leading dot and .lock: 243 + 6 for .gcode + 6 makes 255.
        EXPECT_LE(url.filename().string().size() + 6, 255u);
    }
}

TEST_F(EngineLocationTest, FoldersFollowTheXdgRulesAndNeverTheRoot)
{
    fs::create_directories(scratch / "home");
    {
        // Relative XDG paths are invalid and ignored: the defaults under the home folder hold.
        testing::ScopedEnvironment home("HOME", (scratch / "home").string());
        testing::ScopedEnvironment relativeCache("XDG_CACHE_HOME", "cache");
        testing::ScopedEnvironment relativeData("XDG_DATA_HOME", "data");
        EXPECT_EQ(EngineRunner::outputURL("cube"), scratch / "home" / ".cache" / "Vellomar Slicer" / "cube.gcode");
        EXPECT_EQ(EngineRunner::engineDataDirectory(),
                  scratch / "home" / ".local" / "share" / "Vellomar Slicer" / "Engine");
        // A relative path taken at its word would have made this folder.
        EXPECT_FALSE(fs::exists(work / "cache"));
    }
    // The first argument is taken if it is an absolute path to an existing folder; otherwise the
    // second is put to the same test.
    const std::string existing = (scratch / "home").string(), missing = (scratch / "missing").string();
    EXPECT_EQ(UserFolders::chooseHome(existing.c_str(), "/elsewhere"), existing);
    EXPECT_EQ(UserFolders::chooseHome(nullptr, existing.c_str()), existing);
    EXPECT_EQ(UserFolders::chooseHome("relative", existing.c_str()), existing);
    EXPECT_EQ(UserFolders::chooseHome(missing.c_str(), existing.c_str()), existing);
    // These all exist and are absolute, yet name the root, so they are refused however spelled.
    for (const char* root : {"/", "//", "/."})
        EXPECT_EQ(UserFolders::chooseHome(root, root), std::nullopt) << root;
    EXPECT_EQ(UserFolders::chooseHome(nullptr, "/nonexistent"), std::nullopt);
    EXPECT_EQ(UserFolders::chooseHome(nullptr, nullptr), std::nullopt);
    {
        // The environment is made to agree, for Qt's own paths.
        testing::ScopedEnvironment home("HOME", "relative home");
        testing::ScopedEnvironment relativeConfig("XDG_CONFIG_HOME", "config");
        testing::ScopedEnvironment absoluteCache("XDG_CACHE_HOME", (scratch / "cache").string());
        // Drops the relative variable, keeps the absolute one, and replaces the unusable HOME
        // where a better folder is known.
        UserFolders::applyToEnvironment();
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
        EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), (scratch / "cache").string());
        // What the account database offers depends on the machine running the test, so both
        // outcomes are accepted.
        const std::optional<fs::path> fallback = UserFolders::home();
        if (fallback)
            EXPECT_EQ(std::string(std::getenv("HOME")), fallback->string()) << "from the password database";
        else
            EXPECT_EQ(std::string(std::getenv("HOME")), "relative home") << "nothing better to put there";
    }
    EXPECT_STREQ(UserFolders::NoHomeError("XDG_CACHE_HOME").what(),
                 "Vellomar Slicer has no folder to work in: there is no home folder. Set HOME, or XDG_CACHE_HOME, "
                 "to an absolute path.");
}
TEST_F(EngineLocationTest, NoProfileSourceLeavesSettingsAndAnEmptyVendorFolder)
{
    const fs::path directory = EngineRunner::engineDataDirectory();
    EXPECT_EQ(directory, dataDirectory());
    EXPECT_EQ(listing(directory), (std::vector<std::string>{"PrusaSlicer.ini", "vendor"}));
    EXPECT_EQ(readFile(directory / "PrusaSlicer.ini"), settingsText);
    EXPECT_TRUE(listing(directory / "vendor").empty());
}

TEST_F(EngineLocationTest, SettingsAreReplacedUnlessAllThreeMarkersRemain)
{
    // A file is kept whatever its order or extra lines, as long as each marker is present in the
    // same case. In the first row model:M5C must not pass for model:M5, which it begins with; the
    // last row has all three markers but is refused for its encoding.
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

    // Files are replaced by renaming a new one over them: an unchanged bundle keeps the same file.
    const auto fileId = [](const fs::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    ino_t firstCopy = 0;
    // The first call writes the bundle, and the second must find it equal and leave it: a rewrite
    // would show as a new inode even with the same text.
    for (int call = 0; call < 2; ++call) {
        const fs::path directory = EngineRunner::engineDataDirectory();
        EXPECT_EQ(readFile(directory / "vendor" / "Anker.ini"), anker + "\n" + tpu) << "call " << call;
        EXPECT_EQ(readFile(directory / "vendor" / "Anker.idx"), "an older index")
            << "a source without an index keeps the old one";
        EXPECT_EQ(listing(directory / "vendor"), (std::vector<std::string>{"Anker.idx", "Anker.ini"}));
        if (call == 0)
            firstCopy = fileId(directory / "vendor" / "Anker.ini");
        else
            EXPECT_EQ(fileId(directory / "vendor" / "Anker.ini"), firstCopy) << "written again though unchanged";
    }
    // The add-on appears twice here, so checking merely that it is present would wrongly keep the
    // file.
    writeFile(dataDirectory() / "vendor" / "Anker.ini", anker + "\n" + tpu + "\n" + tpu);
    EngineRunner::engineDataDirectory();
    EXPECT_EQ(readFile(dataDirectory() / "vendor" / "Anker.ini"), anker + "\n" + tpu) << "an edited copy is replaced";

    // Now that the source has an index, it replaces the older one kept so far.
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
    // Stays in force until the test ends, so the built engine below is found despite it.
    testing::ScopedEnvironment plain("VELLOMAR_ENGINE", notExecutable.string());
    EXPECT_EQ(EngineRunner::locateEngine(), std::nullopt);

    const fs::path built = work / "build" / "engine" / "quenlo-slicer-engine";
    writeFile(built, "#!/bin/sh\n", true);
    EXPECT_EQ(EngineRunner::locateEngine(), built) << "a non-executable override falls through to the candidates";

    const fs::path chosen = scratch / "chosen" / "my engine";
    writeFile(chosen, "#!/bin/sh\n", true);
    // Overrides the earlier value while the built engine still exists, which shows that an
    // executable choice comes before the candidates.
    testing::ScopedEnvironment executable("VELLOMAR_ENGINE", chosen.string());
    EXPECT_EQ(EngineRunner::locateEngine(), chosen);
}

TEST_F(EngineLocationTest, FolderNamedLikeTheEngineIsNotAnEngine)
{
    // A folder normally carries execute permission, so testing that alone would accept it.
    fs::create_directories(work / "build" / "engine" / "quenlo-slicer-engine");
    EXPECT_EQ(EngineRunner::locateEngine(), std::nullopt);
}

} // namespace
} // namespace vellomar
