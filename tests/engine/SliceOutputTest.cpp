/*
 * Checks how SliceOutput claims an output name, keeps unfinished files away from it and clears up
 * afterwards. Constructing one makes the output folder, a hidden working folder and a lock file.
 * The run writes into the working folder, and the two publish calls bring the results to their
 * final names. Destroying the object gives up the claim, and the static sweep removes what runs
 * left that never got that far. The tests work on real files and mostly compare whole folder
 * listings, so an unexpected extra file fails them too.
 */
#include "engine/SliceOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <sys/stat.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::readFile;
using testing::writeFile;

class SliceOutputTest : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    // Not created here: SliceOutput has to make it. It is built from scratch and so must be
    // declared after it.
    fs::path folder = scratch / "Vellomar Slicer";
};

TEST_F(SliceOutputTest, OnlyPublishedFilesReachTheOutputNames)
{
    // Held in an optional so that reset() can end the claim in the middle of the test.
    std::optional<SliceOutput> output(std::in_place, folder / "cube.gcode");
    EXPECT_EQ(output->packageURL(), folder / "cube.3mf");
    const fs::path working = output->workingGCode().parent_path();
    EXPECT_EQ(working.parent_path(), folder);
    EXPECT_TRUE(working.filename().string().starts_with(".slice-"));
    // Only the owner may enter the working folder, so other users can't reach a slice in progress.
    EXPECT_EQ(fs::status(working).permissions(), fs::perms::owner_all);

    writeFile(output->workingPackage(), "package");
    writeFile(output->workingGCode(), "G1 X1\n");
    // Before publishing, the folder shows only the lock file and the working folder, and neither
    // output name exists.
    EXPECT_EQ(listing(folder), (std::vector<std::string>{".cube.gcode.lock", working.filename().string()}));
    output->publishPackage();
    output->publishGCode();
    EXPECT_EQ(readFile(folder / "cube.3mf"), "package");
    EXPECT_EQ(readFile(folder / "cube.gcode"), "G1 X1\n");

    // Whatever the run still writes into its working folder never reaches the outputs, and letting
    // go removes the folder and the lock file.
    writeFile(output->workingGCode(), "late\n");
    output.reset();
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"cube.3mf", "cube.gcode"}));
    // The late write went to the working file after publishing, so the published file must no
    // longer share its content.
    EXPECT_EQ(readFile(folder / "cube.gcode"), "G1 X1\n");
}

TEST_F(SliceOutputTest, ASecondClaimOfTheSameNameIsRefusedUntilTheFirstEnds)
{
    std::optional<SliceOutput> first(std::in_place, folder / "cube.gcode");
    try {
        // Both claims are made in the same process, so the lock has to hold there too and not only
        // between two programs.
        SliceOutput second(folder / "cube.gcode");
        ADD_FAILURE() << "two slices claimed cube.gcode";
    } catch (const SliceOutputError& error) {
        EXPECT_EQ(error.kind(), SliceOutputError::Kind::busy);
        EXPECT_STREQ(error.what(), "Another slice is writing “cube.gcode” right now. Wait for it to finish, then slice "
                                   "again.");
    }
    // The lock belongs to the output name and not to the folder, so slices with different names
    // can run side by side.
    SliceOutput other(folder / "gear.gcode"); // another name is free
    first.reset();
    EXPECT_NO_THROW(SliceOutput again(folder / "cube.gcode"));
}

TEST_F(SliceOutputTest, AFolderThatCannotBeMadeSaysWhy)
{
    // A regular file stands where a parent folder is needed, so creating the folder fails with the
    // system's "Not a directory".
    writeFile(scratch / "file", "not a folder");
    try {
        SliceOutput output(scratch / "file" / "Vellomar Slicer" / "cube.gcode");
        ADD_FAILURE() << "claimed a name below a file";
    } catch (const SliceOutputError& error) {
        EXPECT_EQ(error.kind(), SliceOutputError::Kind::folderUnusable);
        // The message names the output folder that was asked for, not the file further up that is
        // in the way.
        EXPECT_EQ(std::string(error.what()), "The output folder “" + (scratch / "file" / "Vellomar Slicer").string() +
                                                 "” can’t be used: Not a directory.");
    }
}

TEST_F(SliceOutputTest, SweepRemovesWhatKilledRunsLeftAndNothingElse)
{
    // Stays alive through the sweep, so its lock is held and its working folder and lock file must
    // survive.
    const SliceOutput live(folder / "live.gcode");
    writeFile(live.workingGCode(), "in progress");
    // A killed run: its working folder and lock file, unheld, and the temporary files beside the
    // outputs that the engine and the package writer make.
    writeFile(folder / ".slice-3F2504E0-4F89-41D3-9A0C-0305E82C3301" / "plate.gcode", "orphan");
    writeFile(folder / ".cube.gcode.lock", "");
    // The temporary files carry no lock, so their age has to tell. Two hours is old enough to be
    // removed, while gear.gcode.tmp, written just now, stays. The orphaned working folder and lock
    // file are not backdated: they must go although they are new.
    const auto hoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* left : {"cube.gcode.tmp", ".cube.3mf.3F2504E0-4F89-41D3-9A0C-0305E82C3301.partial",
                             ".cube.3mf.3F2504E0-4F89-41D3-9A0C-0305E82C3301.partial.aB3dE9"}) {
        writeFile(folder / left, "partial");
        // Set after writing, because writing would bring the time back to now.
        fs::last_write_time(folder / left, hoursAgo);
    }
    // What the user and finished slices keep, and a temporary file a slice may be writing now.
    for (const char* kept : {"cube.gcode", "cube.3mf", "notes.txt", ".cube.3mf.not-a-uuid.partial", "gear.gcode.tmp"})
        writeFile(folder / kept, "kept");

    SliceOutput::sweep(folder);
    const std::string liveFolder = live.workingGCode().parent_path().filename().string();
    std::vector<std::string> expected{".cube.3mf.not-a-uuid.partial",
                                      ".live.gcode.lock",
                                      liveFolder,
                                      "cube.3mf",
                                      "cube.gcode",
                                      "gear.gcode.tmp",
                                      "notes.txt"};
    // The name of the live working folder differs from run to run, so the list is sorted here to
    // match the order of listing().
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(folder), expected);
    EXPECT_EQ(readFile(live.workingGCode()), "in progress");
    SliceOutput::sweep(scratch / "absent"); // nothing to sweep: no failure
}

} // namespace
} // namespace vellomar
