// The slice pipeline against fake engines written by the tests: stages, failures, cancelling, a
// plate changing mid-slice, the layer override, the debounce and the automatic slice after loading.
#include "StoreTestSupport.h"

#include "engine/EngineRunner.h"
#include "gcode/GCodeDocument.h"
#include "package/PackageArchive.h"
#include "store/ObjectListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <signal.h>

using namespace vellomar;
using namespace vellomar::testing;
using namespace std::chrono_literals;

namespace {

// googletest builds a new fixture for each test, so each gets an emptied folder of its own. The
// fake engine lives there, and the tests read its traces from there: "arguments" and "pid" are
// written by the engine, and a gate file lets a waiting engine go on.
class SlicePipeline : public ::testing::Test {
protected:
    // Points VELLOMAR_ENGINE at a fake engine in this test's own folder.
    void useEngine(const FakeEngine& engine)
    {
        engine_ = writeFakeEngine(folder_, engine);
        // emplace destroys the previous override before it makes the new one, so a test can change
        // engines midway by calling this again.
        environment_.emplace("VELLOMAR_ENGINE", engine_.string());
    }
    // The file name matters: without its extension it becomes the name of the output, so
    // "cube.stl" gives "cube.gcode".
    void openCube(AppStore& store, const std::string& name = "cube.stl", float size = 20)
    {
        store.open(writeBox(folder_ / name, size, size, size));
        ASSERT_TRUE(waitForLoads(store));
    }
    std::vector<std::string> recordedArguments() const
    {
        // The engine records one argument per line. Indexes start at 0 here, so arguments[2] is
        // what the fake engine's script sees as $3, the G-code path.
        std::vector<std::string> lines;
        std::istringstream stream(readFile(folder_ / "arguments"));
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }
    // Every sliceStage text in order.
    static std::shared_ptr<QStringList> recordStages(AppStore& store)
    {
        auto stages = std::make_shared<QStringList>();
        // The text is read when the signal arrives, so short-lived stages are caught too. The
        // handler shares ownership of the list and is disconnected when the store is destroyed.
        QObject::connect(&store, &AppStore::sliceStageChanged, &store,
                         [&store, stages] { stages->push_back(store.sliceStage()); });
        return stages;
    }

    std::filesystem::path folder_ = freshFolder("pipeline");
    std::filesystem::path engine_;
    // Empty until useEngine() is called, so a test that doesn't call it can set the variable
    // itself.
    std::optional<ScopedEnvironment> environment_;
};

} // namespace

TEST_F(SlicePipeline, PreconditionsRefuseWithTheirTexts)
{
    AppStore store;
    store.slice();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Add a model before slicing."));
    store.open(writeBox(folder_ / "cube.stl", 20, 20, 20));
    // No event loop has run since open(), so the model is still loading at this point.
    store.slice();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Wait for the models to finish loading, then slice again."));
    ASSERT_TRUE(waitForLoads(store));
    // No engine anywhere the lookup goes: not named, not beside the tests, not under the working folder.
    ScopedEnvironment noEngine("VELLOMAR_ENGINE", (folder_ / "not-there").string());
    // The lookup also searches the working folder, so the test moves to a folder that holds no
    // engine.
    ScopedWorkingFolder elsewhere(folder_);
    // If an engine were still found, the next slice would really start and the checks below would
    // test something else, so the test stops here.
    ASSERT_FALSE(EngineRunner::locateEngine());
    store.slice();
    EXPECT_EQ(store.errorMessage(), QString::fromUtf8(EngineError::notFound().what()));
    EXPECT_FALSE(store.isSlicing());
    // Each refusal comes before the first stage is set, so the text is still empty.
    EXPECT_TRUE(store.sliceStage().isEmpty());
}

TEST_F(SlicePipeline, SuccessfulSliceInstallsThePreview)
{
    // Tests both ways of reporting progress: the text after "=>" on standard output becomes the
    // stage as it stands, and a percentage on standard error becomes "Slicing · 42%".
    useEngine({.layers = 3, .lines = "echo '10 => Generating perimeters'\necho 'Progress 42% done' >&2\n"});
    AppStore store;
    openCube(store);
    // 300 is under the lower limit, so 500 is stored; that is the value the command line must
    // carry below.
    store.setAcceleration(300);
    const auto stages = recordStages(store);
    QSignalSpy gcodeRevision(&store, &AppStore::gcodeRevisionChanged);
    store.slice();
    // slice() returns while the work is still running, so the running state can be checked before
    // the event loop is entered again.
    EXPECT_TRUE(store.isSlicing());
    EXPECT_TRUE(store.sliceStartedAt());
    EXPECT_NE(store.runner(), nullptr);
    EXPECT_TRUE(store.hasSliceTask());
    ASSERT_TRUE(waitForSliceEnd(store));

    EXPECT_FALSE(store.errorMessage()) << store.errorMessage()->toStdString();
    ASSERT_NE(store.gcode(), nullptr);
    EXPECT_EQ(store.gcode()->layers.size(), 3u);
    // A new preview opens at its top layer, which is the layer count: 3 of 3.
    EXPECT_EQ(store.layerIndex(), 3);
    EXPECT_EQ(gcodeRevision.count(), 1);
    EXPECT_EQ(store.gcodeURL(), EngineRunner::outputURL("cube"));
    EXPECT_EQ(store.slicedFilamentID(), std::optional<std::string>("pla"));
    EXPECT_FALSE(store.needsSlice());
    EXPECT_FALSE(store.isPreviewStale());
    EXPECT_TRUE(store.lastSliceSeconds());
    EXPECT_FALSE(store.sliceStartedAt());
    EXPECT_EQ(store.runner(), nullptr);
    EXPECT_FALSE(store.hasSliceTask());
    // The first two stages and the last come from the store, the two in between from the engine's
    // output.
    EXPECT_EQ(*stages, (QStringList{"Preparing build plate", "Slicing", "Generating perimeters", "Slicing · 42%",
                                    "Reading toolpaths"}));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Reading toolpaths"));

    // The command line: 39 arguments, the package last, accelerations limited to 500. The engine
    // writes into the run's working folder, from where the checked file was moved to the output name.
    const std::vector<std::string> arguments = recordedArguments();
    ASSERT_EQ(arguments.size(), 39u);
    const std::filesystem::path working = arguments[2];
    // arguments[2] is the G-code path inside the run's ".slice-" folder. Its grandparent is the
    // output folder, so the working folder sits right beside the final file.
    EXPECT_EQ(working.parent_path().parent_path(), EngineRunner::outputURL("cube").parent_path());
    EXPECT_TRUE(working.parent_path().filename().string().starts_with(".slice-"));
    EXPECT_FALSE(std::filesystem::exists(working.parent_path())) << "the working folder is removed";
    EXPECT_TRUE(std::filesystem::exists(EngineRunner::outputURL("cube")));
    // Unlike the G-code, the package is written straight to its place in the output folder, and it
    // is still there after the slice.
    EXPECT_EQ(arguments[38], std::filesystem::path(EngineRunner::outputURL("cube")).replace_extension(".3mf").string());
    EXPECT_EQ(arguments[19], "0");
    // Options and values alternate here: i takes 21, 23 and so on up to 37, which makes nine
    // values, and arguments[i - 1] names the option in a failure message.
    for (std::size_t i = 21; i < 38; i += 2)
        EXPECT_EQ(arguments[i], "500") << arguments[i - 1];
    EXPECT_TRUE(std::filesystem::exists(arguments[38]));
}

// Gets the model the way QML does, through the "objects" property. The result is null if the
// property holds no item model.
const QAbstractItemModel* objectRows(const AppStore& store)
{
    return qobject_cast<const QAbstractItemModel*>(store.property("objects").value<QObject*>());
}

// A 3MF package of one axis-aligned box of edge `size` in `unit`.
std::filesystem::path writeBox3MF(const std::filesystem::path& path, const char* unit, float size)
{
    std::string model = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"") + unit +
                        "\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
                        "<object id=\"1\" type=\"model\"><mesh><vertices>";
    // The three bits of the corner number choose x, y and z. Corner 5 is binary 101, so x and z
    // are at `size` and y is 0.
    for (int corner = 0; corner < 8; ++corner)
        model += "<vertex x=\"" + std::to_string(corner & 1 ? size : 0) + "\" y=\"" +
                 std::to_string(corner & 2 ? size : 0) + "\" z=\"" + std::to_string(corner & 4 ? size : 0) + "\"/>";
    model += "</vertices><triangles>";
    // Two triangles for each of the six sides, wound so that their normals point outwards. Corners
    // 0 to 3 have z = 0, so the first two triangles are the bottom; swapping two indexes would
    // turn a triangle inside out.
    const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& face : faces)
        model += "<triangle v1=\"" + std::to_string(face[0]) + "\" v2=\"" + std::to_string(face[1]) + "\" v3=\"" +
                 std::to_string(face[2]) + "\"/>";
    model += "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>\n";
    // The package consists of the model part alone.
    const PackageArchive::Entry entries[] = {{"3D/3dmodel.model", model, PackageArchive::Compression::standard}};
    PackageArchive::write(path, entries);
    return path;
}

TEST_F(SlicePipeline, ObjectsPastTheBuildVolumeAreRefusedBeforeTheEngineRuns)
{
    useEngine({});
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const std::filesystem::path&)> write;
        double rotationZ;
        const char* message; // null: it fits and slices
    };
    // The limits are inclusive and apply to the turned object. The 235 mm bar exactly fills the
    // bed and passes. The 300 × 10 mm bar turned by 45° measures (300 + 10) × 0.7071 ≈ 219.2 mm
    // each way, so it fits although it is longer than the bed. The 20 inch cube is measured after
    // conversion: 20 × 25.4 = 508 mm.
    const Case cases[] = {
        {"300 mm cube", [](const auto& f) { return writeBox(f / "part.stl", 300, 300, 300); }, 0,
         "“part” is 300.0 × 300.0 × 300.0 mm — larger than the AnkerMake M5’s build volume of 235 × 235 × 250 mm."},
        {"240 × 240 × 10 slab", [](const auto& f) { return writeBox(f / "slab.stl", 240, 240, 10); }, 0,
         "“slab” is 240.0 × 240.0 × 10.0 mm — larger than the AnkerMake M5’s build volume of 235 × 235 × 250 mm."},
        {"20 inch cube", [](const auto& f) { return writeBox3MF(f / "inches.3mf", "inch", 20); }, 0,
         "“inches” is 508.0 × 508.0 × 508.0 mm — larger than the AnkerMake M5’s build volume of 235 × 235 × 250 mm."},
        {"tall thin post", [](const auto& f) { return writeBox(f / "post.stl", 10, 10, 260); }, 0,
         "“post” is 10.0 × 10.0 × 260.0 mm — larger than the AnkerMake M5’s build volume of 235 × 235 × 250 mm."},
        {"bed-wide bar", [](const auto& f) { return writeBox(f / "bar.stl", 235, 10, 10); }, 0, nullptr},
        {"long bar turned diagonally", [](const auto& f) { return writeBox(f / "diagonal.stl", 300, 10, 10); }, 45,
         nullptr},
    };
    for (const Case& c : cases) {
        // Removes the trace of an earlier engine run, so that the file's presence speaks for this
        // case alone.
        std::filesystem::remove(folder_ / "arguments");
        AppStore store;
        store.open(c.write(folder_));
        ASSERT_TRUE(waitForLoads(store)) << c.what;
        ASSERT_EQ(store.objects().size(), 1u) << c.what;
        store.setRotationZ(c.rotationZ);
        const QModelIndex row = objectRows(store)->index(0, 0);
        // The plate's flag and the object's own row must agree, and both are known before a slice
        // is tried.
        EXPECT_EQ(store.plateFitsPrinter(), c.message == nullptr) << c.what;
        EXPECT_EQ(row.data(ObjectListModel::FitsPrinterRole).toBool(), c.message == nullptr) << c.what;
        store.slice();
        if (c.message) {
            EXPECT_FALSE(store.isSlicing()) << c.what;
            EXPECT_EQ(store.errorMessage(), QString::fromUtf8(c.message)) << c.what;
            // The engine records its arguments when it runs, so a missing file shows that it was
            // never started.
            EXPECT_FALSE(std::filesystem::exists(folder_ / "arguments")) << c.what;
            continue;
        }
        ASSERT_TRUE(waitForSliceEnd(store)) << c.what;
        EXPECT_FALSE(store.errorMessage()) << c.what << ": " << store.errorMessage()->toStdString();
        EXPECT_NE(store.gcode(), nullptr) << c.what;
    }
}

TEST_F(SlicePipeline, AnObjectAtTheBedEdgeSlicesAndASmallerBedBlocksIt)
{
    useEngine({});
    AppStore store;
    store.open(writeBox(folder_ / "edge.stl", 100, 20, 20));
    store.open(writeBox(folder_ / "wide.stl", 225, 20, 20));
    ASSERT_TRUE(waitForLoads(store));
    // Opening left the second object selected, and the offsets must go to the first.
    store.selectObject(store.objects()[0].id);
    store.setOffsetX(500); // held 1 mm inside the edge
    store.setOffsetY(-500);
    // Half the bed less half the object less the margin: 117.5 - 50 - 1 = 66.5 mm, although 500
    // was asked for.
    EXPECT_DOUBLE_EQ(store.objects()[0].settings.offsetX, 235 / 2.0 - 50 - 1);
    // Created after the moves, so the counts below cover only the two printer changes.
    QSignalSpy fits(&store, &AppStore::plateFitsPrinterChanged);
    EXPECT_TRUE(store.plateFitsPrinter());
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_FALSE(store.errorMessage());
    ASSERT_NE(store.gcode(), nullptr);

    // On the 220 mm bed of the M5C the 225 mm object no longer fits: the flag and its row follow.
    store.selectPrinter(*PrinterPreset::find("m5c"));
    EXPECT_FALSE(store.plateFitsPrinter());
    EXPECT_EQ(fits.count(), 1);
    const QAbstractItemModel* rows = objectRows(store);
    EXPECT_TRUE(rows->index(0, 0).data(ObjectListModel::FitsPrinterRole).toBool());
    EXPECT_FALSE(rows->index(1, 0).data(ObjectListModel::FitsPrinterRole).toBool());
    // The message names the object that doesn't fit, not the first one on the plate.
    store.slice();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("“wide” is 225.0 × 20.0 × 20.0 mm — larger than the AnkerMake "
                                                   "M5C’s build volume of 220 × 220 × 250 mm."));
    store.selectPrinter(*PrinterPreset::find("m5"));
    EXPECT_TRUE(store.plateFitsPrinter());
    EXPECT_EQ(fits.count(), 2);
}

// With two objects the output takes the first one's name with " plate" added, where a single
// object gives its bare name.
TEST_F(SlicePipeline, PlateNameAndThreadsFollowThePlate)
{
    useEngine({});
    AppStore store;
    openCube(store, "cube.stl");
    openCube(store, "gear.stl", 10);
    // 0 is not passed on: the command line below carries 1.
    store.setThreads(0);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_EQ(store.gcodeURL(), EngineRunner::outputURL("cube plate"));
    const std::vector<std::string> arguments = recordedArguments();
    ASSERT_EQ(arguments.size(), 39u);
    EXPECT_EQ(arguments[14], "--threads");
    EXPECT_EQ(arguments[15], "1");
}

TEST_F(SlicePipeline, FailuresReachTheErrorLine)
{
    struct Case {
        const char* name;
        FakeEngine engine;
        bool expectLastLine;
    };
    // The cases differ in what the engine leaves behind. The first prints a reason, which has to
    // reach the message. The second exits normally, but its G-code has no layers, so success is
    // not judged by the exit status alone. The third uses 139, which is 128 + 11, the way a shell
    // reports a segmentation fault.
    const Case cases[] = {
        {"exit status 3",
         {.lines = "echo 'Error: the object is outside the print area'\n", .writeOutput = false, .exitCode = 3},
         true},
        {"no layers", {.layers = 0}, false},
        {"crash without output", {.writeOutput = false, .exitCode = 139}, false},
    };
    for (const Case& c : cases) {
        useEngine(c.engine);
        AppStore store;
        openCube(store);
        store.slice();
        ASSERT_TRUE(waitForSliceEnd(store)) << c.name;
        EXPECT_EQ(store.sliceStage(), QStringLiteral("Failed")) << c.name;
        ASSERT_TRUE(store.errorMessage()) << c.name;
        if (c.expectLastLine) {
            EXPECT_TRUE(store.errorMessage()->contains(QStringLiteral("outside the print area"))) << c.name;
        }
        EXPECT_EQ(store.gcode(), nullptr) << c.name;
        EXPECT_EQ(store.runner(), nullptr) << c.name;
    }
    // After the failures a new store must start idle, with nothing left over from the earlier
    // runs.
    AppStore store;
    EXPECT_FALSE(store.isSlicing());
}

TEST_F(SlicePipeline, AFailedSliceLeavesNoGCodeAtTheOutputName)
{
    struct Case {
        const char* name;
        FakeEngine engine;
    };
    // "$3" is the G-code path the engine was given. The first case writes complete G-code, but
    // exit status 1 still makes it a failure. 134 is 128 + 6, an abort, and 139 is 128 + 11, a
    // segmentation fault. The random bytes have "G", "M" and ";" removed, so they can't contain a
    // G or M command or a comment by chance.
    const Case cases[] = {
        {"G-code, then exit 1", {.exitCode = 1}},
        {"part of the G-code, then an abort",
         {.lines = "printf 'G90\\nG1 X1 Y1' > \"$3\"\n", .writeOutput = false, .exitCode = 134}},
        {"truncated G-code, then a crash",
         {.lines = "printf 'G90\\nG1 X1 Y1\\nG1 X2' > \"$3\"\n", .writeOutput = false, .exitCode = 139}},
        {"an empty file", {.lines = ": > \"$3\"\n", .writeOutput = false}},
        {"random bytes", {.lines = "head -c 20000 /dev/urandom | tr -d 'GM;' > \"$3\"\n", .writeOutput = false}},
        {"no toolpaths", {.layers = 0}},
    };
    for (const Case& c : cases) {
        // A previous good slice of the same plate is at the output name when the failing one starts.
        useEngine({});
        AppStore store;
        openCube(store);
        store.slice();
        ASSERT_TRUE(waitForSliceEnd(store)) << c.name;
        const std::filesystem::path gcode = EngineRunner::outputURL("cube");
        // Without a file here, the check that it is gone after the failure would prove nothing.
        ASSERT_TRUE(std::filesystem::exists(gcode)) << c.name;

        useEngine(c.engine);
        store.slice();
        ASSERT_TRUE(waitForSliceEnd(store)) << c.name;
        EXPECT_EQ(store.sliceStage(), QStringLiteral("Failed")) << c.name;
        EXPECT_TRUE(store.errorMessage()) << c.name;
        // The earlier good file has to go too, or the output name would hold G-code that doesn't
        // belong to the latest slice.
        EXPECT_FALSE(std::filesystem::exists(gcode)) << c.name;
        // The working folder must be removed after a failure just as after a success.
        for (const auto& entry : std::filesystem::directory_iterator(gcode.parent_path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".slice-")) << c.name << ": " << entry.path();
    }
}

TEST_F(SlicePipeline, ASecondSliceOfTheSameNameWaitsForTheFirst)
{
    // The engine prints its stage and then waits for the file "go", which keeps the first slice
    // running for as long as the test needs.
    useEngine({.lines = "echo '20 => Slicing layers'\n", .gate = folder_ / "go"});
    AppStore first, second;
    openCube(first);
    openCube(second);
    first.slice();
    // From this stage on the first slice is certain to be inside the engine, holding the output
    // name.
    ASSERT_TRUE(waitUntil([&] { return first.sliceStage() == QStringLiteral("Slicing layers"); }));
    // Both stores live in one process and would write the same "cube.gcode", so the second is
    // refused at once instead of being queued.
    second.slice();
    EXPECT_FALSE(second.isSlicing());
    EXPECT_EQ(second.errorMessage(), QStringLiteral("Another slice is writing “cube.gcode” right now. Wait for it to "
                                                    "finish, then slice again."));
    writeFile(folder_ / "go", "");
    ASSERT_TRUE(waitForSliceEnd(first));
    EXPECT_FALSE(first.errorMessage());
    // Clears the refusal, so that the check after the second slice can fail only because of that
    // slice.
    second.setErrorMessage(std::nullopt);
    second.slice();
    ASSERT_TRUE(waitForSliceEnd(second));
    EXPECT_FALSE(second.errorMessage());
    EXPECT_NE(second.gcode(), nullptr);
}

TEST_F(SlicePipeline, AnOutputFolderThatCannotBeUsedIsNamed)
{
    useEngine({});
    AppStore store;
    openCube(store);
    // A regular file where a folder is expected: creating anything below it fails with the
    // system's "Not a directory", the reason quoted in the message.
    writeFile(folder_ / "not-a-folder", "");
    // Set after the store was created, so the test also relies on the output folder being worked
    // out when slice() is called.
    ScopedEnvironment cache("XDG_CACHE_HOME", (folder_ / "not-a-folder").string());
    store.slice();
    EXPECT_FALSE(store.isSlicing());
    EXPECT_EQ(store.errorMessage(),
              QString::fromStdString("The output folder “" + (folder_ / "not-a-folder" / "Vellomar Slicer").string() +
                                     "” can’t be used: Not a directory."));
}

TEST_F(SlicePipeline, NoLayersGivesTheEmptyText)
{
    // The engine exits normally here, so the failure comes from reading the G-code.
    useEngine({.layers = 0});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("The engine produced a G-code file with no toolpaths."));
}

TEST_F(SlicePipeline, CrashAfterWritingTheOutputCountsAsSuccess)
{
    // Status 139 stands for a crash, but here the G-code is complete, so the slice counts. The
    // same status with truncated G-code fails in AFailedSliceLeavesNoGCodeAtTheOutputName: after a
    // crash, the file decides.
    useEngine({.exitCode = 139});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_FALSE(store.errorMessage());
    EXPECT_NE(store.gcode(), nullptr);
}

TEST_F(SlicePipeline, CancelDuringPackagingStillWritesThePackage)
{
    useEngine({});
    AppStore store;
    openCube(store);
    const auto stages = recordStages(store);
    store.slice();
    store.cancelSlice(); // the package write is already on its way
    // Cancelling is only a request: the slice stays active until the package write has ended.
    EXPECT_TRUE(store.isSlicing());
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Cancelled"));
    EXPECT_FALSE(store.errorMessage());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "arguments")); // the engine never ran
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(EngineRunner::outputURL("cube")).replace_extension(".3mf")));
    // "Slicing" is missing because the cancellation is noticed between the package and the engine.
    EXPECT_EQ(*stages, (QStringList{"Preparing build plate", "Cancelling", "Cancelled"}));
}

TEST_F(SlicePipeline, CancelDuringTheEngineStopsIt)
{
    useEngine({.lines = "echo '20 => Slicing layers'\n", .neverFinishes = true});
    AppStore store;
    openCube(store);
    store.slice();
    // Waits for the engine's own output, so the cancellation meets a running process and not the
    // packaging stage.
    ASSERT_TRUE(waitUntil([&] { return store.sliceStage() == QStringLiteral("Slicing layers"); }));
    store.cancelSlice();
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Cancelling"));
    ASSERT_TRUE(waitForSliceEnd(store, 60s)) << "the engine was not stopped"; // it would sleep 600 s
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Cancelled"));
    EXPECT_FALSE(store.errorMessage());
    EXPECT_EQ(store.runner(), nullptr);
}

TEST_F(SlicePipeline, PlateChangedMidSliceKeepsTheOldPreview)
{
    useEngine({.layers = 2});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    const auto firstPreview = store.gcode();
    ASSERT_NE(firstPreview, nullptr);

    // Five layers instead of two, held at the gate, so that the plate can be changed while the
    // engine is certainly running.
    useEngine({.layers = 5, .gate = folder_ / "go"});
    store.slice(true); // keeps the preview on screen
    // The arguments file shows that the engine has started. Changing the infill earlier could fall
    // into the packaging stage instead.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(folder_ / "arguments"); }));
    store.setInfill(55);
    writeFile(folder_ / "go", "");
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Plate changed — slice again"));
    // Compares the document itself, not its content: the result of the second slice was dropped,
    // not installed.
    EXPECT_EQ(store.gcode(), firstPreview);
    EXPECT_TRUE(store.isPreviewStale());
    EXPECT_TRUE(store.needsSlice());
    EXPECT_TRUE(store.lastSliceSeconds());
    EXPECT_FALSE(store.errorMessage());
}

TEST_F(SlicePipeline, LayerOverrideFromTheEnvironment)
{
    useEngine({.layers = 120});
    AppStore store;
    openCube(store);
    // Out of 120 layers, 500 is lowered to 120 and 0 is raised to 1. 2.5 stays a fraction, because
    // the layer position is not rounded. Text that is not a number, or an empty value, leaves the
    // usual top layer.
    const std::pair<const char*, double> cases[] = {{"3", 3},     {"500", 120},  {"0", 1},
                                                    {"2.5", 2.5}, {"many", 120}, {"", 120}};
    for (const auto& [value, expected] : cases) {
        // Lives until the end of the loop body, so the variable is still set when the finished
        // slice installs its preview.
        ScopedEnvironment layer("VELLOMAR_LAYER", std::string(value));
        store.slice();
        ASSERT_TRUE(waitForSliceEnd(store));
        EXPECT_EQ(store.layerIndex(), expected) << value;
    }
}

TEST_F(SlicePipeline, BackToModelAndPlaceOnFaceInPreview)
{
    useEngine({});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    ASSERT_NE(store.gcode(), nullptr);
    store.beginPlaceOnFace(); // a preview is shown: nothing, no message
    EXPECT_FALSE(store.isPlacingOnFace());
    EXPECT_FALSE(store.errorMessage());
    // The note and the automatic slice are set up just so that backToModel() has something to
    // clear.
    store.applySenderOutcome(SenderLink::Result::loaded);
    store.setPendingAutoSlice(true);
    // Compared with the value afterwards, this shows that going back counts as exactly one change
    // of the G-code.
    const auto revision = store.gcodeRevision();
    store.backToModel();
    EXPECT_EQ(store.gcode(), nullptr);
    EXPECT_FALSE(store.gcodeURL());
    EXPECT_FALSE(store.senderNote());
    EXPECT_FALSE(store.pendingAutoSlice());
    EXPECT_EQ(store.layerIndex(), 0);
    EXPECT_EQ(store.gcodeRevision(), revision + 1);
    EXPECT_TRUE(store.needsSlice());
}

TEST_F(SlicePipeline, StartingASliceClearsTheSenderNote)
{
    useEngine({});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    store.applySenderOutcome(SenderLink::Result::openedForDrag);
    store.slice(true);
    // The note must be gone as soon as slice() returns, not when the slice ends.
    EXPECT_FALSE(store.senderNote());
    ASSERT_TRUE(waitForSliceEnd(store));
}

TEST_F(SlicePipeline, SpeedChangesSliceOnceHalfASecondAfterTheLast)
{
    useEngine({});
    AppStore store;
    openCube(store);
    int starts = 0;
    std::chrono::steady_clock::time_point startedAt;
    // The signal comes at both the start and the end of a slice, so only the changes to "slicing"
    // are counted.
    QObject::connect(&store, &AppStore::isSlicingChanged, &store, [&] {
        if (store.isSlicing()) {
            ++starts;
            startedAt = std::chrono::steady_clock::now();
        }
    });
    // Three changes 0.1 s apart. The pauses do not run the event loop, so however long a loaded
    // machine takes over them no timer can fire in between; each change restarts the wait.
    store.setSpeedScale(1.1);
    std::this_thread::sleep_for(100ms);
    store.setSpeedScale(1.2);
    std::this_thread::sleep_for(100ms);
    store.setSpeedScale(1.3);
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return starts > 0; }));
    // Timers never fire early (the store's is precise): at least the 0.5 s pause after the last change.
    EXPECT_GE(startedAt - last, 500ms);
    ASSERT_TRUE(waitForSliceEnd(store));
    // Waits past another half second, so that a timer left over from one of the first two changes
    // would start a second slice and be counted.
    QTest::qWait(600);
    EXPECT_EQ(starts, 1);
    // The finished timer's handle stayed until the slice (without a preview to keep) discarded it.
    EXPECT_FALSE(store.hasPreviewSliceTask());
    EXPECT_NE(store.gcode(), nullptr);
    EXPECT_FALSE(store.isPreviewStale());
}

TEST_F(SlicePipeline, SpeedChangeDuringASliceRestartsIt)
{
    useEngine({});
    AppStore store;
    openCube(store);
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store));
    const auto firstPreview = store.gcode();

    // This engine can't finish by itself, so the slice can end only by being cancelled.
    useEngine({.lines = "echo '20 => Slicing layers'\n", .neverFinishes = true});
    store.slice(true);
    ASSERT_TRUE(waitUntil([&] { return store.sliceStage() == QStringLiteral("Slicing layers"); }));
    const auto stages = recordStages(store);
    store.setSpeedScale(1.4);
    // Half a second later the running slice is cancelled and a new one starts, keeping the preview.
    ASSERT_TRUE(waitUntil([&] { return stages->contains(QStringLiteral("Cancelled")); }, 3s));
    // By the time the wait above returns, the replacement slice has begun, so the store is already
    // busy again.
    EXPECT_TRUE(store.isSlicing());
    EXPECT_EQ(store.gcode(), firstPreview);
    // The replacement runs the same endless engine, so it has to be cancelled too.
    store.cancelSlice();
    ASSERT_TRUE(waitForSliceEnd(store, 5s));
    // Just the first three are fixed. What follows depends on how far the second run got before it
    // was cancelled.
    EXPECT_EQ(stages->mid(0, 3), (QStringList{"Cancelling", "Cancelled", "Preparing build plate"}));
}

TEST_F(SlicePipeline, PendingSliceStartsWhenTheModelsHaveLoaded)
{
    useEngine({});
    AppStore store;
    store.setPendingAutoSlice(true);
    // An empty plate doesn't use up the request; it waits for models to arrive.
    store.maybeAutoSlice(); // nothing on the plate: the request stays
    EXPECT_TRUE(store.pendingAutoSlice());
    store.open(writeBox(folder_ / "a.stl", 20, 20, 20));
    store.open(writeBox(folder_ / "b.stl", 20, 20, 20));
    store.maybeAutoSlice(); // still loading
    EXPECT_FALSE(store.isSlicing());
    // The test makes no further call: the end of the last load starts the slice by itself.
    ASSERT_TRUE(waitUntil([&] { return store.isSlicing(); }));
    EXPECT_FALSE(store.pendingAutoSlice());
    // The slice must not begin while one of the two models is still loading.
    EXPECT_FALSE(store.isLoadingModel());
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_NE(store.gcode(), nullptr);
}

TEST_F(SlicePipeline, DestroyingTheStoreMidSliceIsSafe)
{
    useEngine({.neverFinishes = true});
    {
        AppStore store;
        openCube(store);
        store.slice();
        // Leaves the scope only when the engine is running, so that the store is destroyed in the
        // middle of that stage.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(folder_ / "arguments"); }));
    }
    // The engine is stopped, and the orphaned task wakes up, finds the store gone and ends.
    const pid_t engine = static_cast<pid_t>(std::stol(readFile(folder_ / "pid")));
    // Signal 0 delivers nothing and only checks that the process exists. A process that has ended
    // but was not yet reaped still counts as existing, so this waits for both.
    EXPECT_TRUE(waitUntil([&] { return ::kill(engine, 0) != 0; }, 3s));
    // A store gone while its slice is packaging: the task finds it gone and never starts the engine.
    std::filesystem::remove(folder_ / "arguments");
    {
        AppStore store;
        openCube(store, "other.stl");
        // No event loop runs between this call and the end of the scope, so the store goes before
        // the engine stage can begin.
        store.slice();
        EXPECT_TRUE(store.isSlicing());
    }
    // Gives the orphaned task time to finish the package and, if it were wrong, to start the
    // engine.
    QTest::qWait(300);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "arguments"));
}
