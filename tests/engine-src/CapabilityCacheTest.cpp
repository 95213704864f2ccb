// The cache of the core's known keys: only a whole, unchanged file for the very same core counts.

#include "CapabilityCache.h"
#include "WrapperRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace quenlo::test {
namespace {

// The baseline core: path, size and modification time. Tests that need another core copy it and
// change one field, so it must stay constant.
const CoreStamp kStamp{"/usr/bin/prusa-slicer", 2081544, 1700000000, 123456789};

// Builds a new object on each call, so a test may alter its copy while the next call still gives
// version 2.5.0 and these four keys.
CoreCapabilities sampleCapabilities()
{
    CoreCapabilities capabilities;
    capabilities.version = "2.5.0";
    capabilities.keys = {"threads", "brim_width", "max_print_speed", "default_acceleration"};
    return capabilities;
}

TEST(CapabilityCache, ReadsBackOnlyAWholeFileForTheSameCore)
{
    const std::string text = serializeCapabilities(kStamp, sampleCapabilities());
    const std::optional<CoreCapabilities> back = parseCapabilities(text, kStamp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, "2.5.0");
    EXPECT_EQ(back->keys, sampleCapabilities().keys);

    // An empty version is valid data: the file must still be accepted, and the version must come
    // back as an empty string.
    CoreCapabilities unversioned = sampleCapabilities();
    unversioned.version.clear();
    ASSERT_TRUE(parseCapabilities(serializeCapabilities(kStamp, unversioned), kStamp));
    EXPECT_EQ(parseCapabilities(serializeCapabilities(kStamp, unversioned), kStamp)->version, "");

    // Another build of the core: each part of the stamp on its own.
    CoreStamp other = kStamp;
    other.path = "/usr/local/bin/prusa-slicer";
    EXPECT_FALSE(parseCapabilities(text, other));
    // Starting again from the baseline keeps one difference per check. Otherwise the changed path
    // would still cause the refusal and hide a size that is not compared.
    other = kStamp;
    other.size += 1;
    EXPECT_FALSE(parseCapabilities(text, other));
    other = kStamp;
    other.modifiedSeconds += 1;
    EXPECT_FALSE(parseCapabilities(text, other));
    other = kStamp;
    other.modifiedNanoseconds += 1;
    EXPECT_FALSE(parseCapabilities(text, other));

    // A file cut anywhere, or with any byte changed, is not read.
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(parseCapabilities(text.substr(0, length), kStamp)) << length;
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string damaged = text;
        // Flipping one bit guarantees a different byte: 't' (0x74) becomes 'T' (0x54), and a line
        // end (0x0A) becomes '*' (0x2A).
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_FALSE(parseCapabilities(damaged, kStamp)) << at;
    }
    // A complete text followed by more must be refused too, so the parser has to check where the
    // content ends.
    EXPECT_FALSE(parseCapabilities(text + "extra\n", kStamp));
}

TEST(CapabilityCache, StoredFilesAreFoundAndReplacedWhole)
{
    ScratchFolder scratch;
    // None of the levels below the scratch folder exist yet. Loading must cope with that, and
    // storing has to create the whole chain.
    const auto folder = scratch.path() / "cache" / "Vellomar Slicer" / ".engine";
    EXPECT_FALSE(loadCapabilities(folder, kStamp));
    storeCapabilities(folder, kStamp, sampleCapabilities());
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mode also holds the file type, so the mask keeps just the permission bits. 0700 gives
    // access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(loadCapabilities(folder, kStamp));
    EXPECT_EQ(loadCapabilities(folder, kStamp)->keys, sampleCapabilities().keys);

    // One file per core path; storing again replaces it and leaves no temporary file behind.
    CoreStamp second = kStamp;
    second.path = "/opt/core";
    storeCapabilities(folder, second, {"2.6.0", {"threads"}});
    CoreCapabilities newer = sampleCapabilities();
    newer.keys.insert("travel_acceleration");
    storeCapabilities(folder, kStamp, newer);
    EXPECT_EQ(loadCapabilities(folder, kStamp)->keys, newer.keys);
    EXPECT_EQ(loadCapabilities(folder, second)->version, "2.6.0");
    // Three stores for two core paths must leave two files. A leftover temporary file, or a new
    // file for each store, would raise the count.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 2u);

    // A folder that cannot be made costs only the cache.
    writeFile(scratch.path() / "blocked", "a file where the folder would go");
    // The parent is a regular file, so the folder cannot be created. An exception from the store
    // would fail the test; it has to return quietly, and the load then finds nothing.
    storeCapabilities(scratch.path() / "blocked" / ".engine", kStamp, sampleCapabilities());
    EXPECT_FALSE(loadCapabilities(scratch.path() / "blocked" / ".engine", kStamp));
}

TEST(CapabilityCache, FolderFollowsTheXdgRules)
{
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    // Afterwards the pointer serves just to tell whether the variable was set.
    const std::string keptCache = savedCache ? savedCache : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";
    ScratchFolder scratch;

    setenv("XDG_CACHE_HOME", (scratch.path() / "xdg").c_str(), 1);
    EXPECT_EQ(capabilityCacheFolder(), scratch.path() / "xdg" / "Vellomar Slicer" / ".engine");
    setenv("XDG_CACHE_HOME", "relative", 1); // only an absolute path counts
    setenv("HOME", scratch.path().c_str(), 1);
    EXPECT_EQ(capabilityCacheFolder(), scratch.path() / ".cache" / "Vellomar Slicer" / ".engine");

    // The kept string is empty both for an unset and for an empty variable, so the pointer decides
    // between setting and unsetting. The environment belongs to the whole process, and later tests
    // would see whatever is left here.
    savedCache ? setenv("XDG_CACHE_HOME", keptCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    savedHome ? setenv("HOME", keptHome.c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace quenlo::test
