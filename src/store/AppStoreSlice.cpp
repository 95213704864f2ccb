// The slice pipeline: preconditions, packaging the plate, running the engine with its progress
// lines, reading the G-code, and installing the preview if the plate is still the one that was
// sliced. Also cancelling, leaving the preview and revealing the G-code file.

#include "store/AppStore.h"

#include "engine/EngineCommandLine.h"
#include "engine/EngineRunner.h"
#include "engine/SenderLink.h"
#include "engine/SliceOutput.h"
#include "gcode/GCodeParser.h"
#include "model/TextScan.h"
#include "package/SceneBuilder.h"
#include "store/SliceProgress.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace vellomar {

// Everything a slice fixes when it starts; the task carries it so later edits cannot reach it.
struct AppStore::SliceJob {
    std::vector<SceneObject> objects;
    PrinterPreset printer;
    FilamentPreset filament;
    bool brim = false;
    double acceleration = 0;
    std::string printProfile;
    PlateSignature signature;
    std::filesystem::path engine;
    std::filesystem::path gcodeURL;
    std::filesystem::path packageURL;
    // The claim on the output name and the working folder; released when the slice finishes.
    std::shared_ptr<SliceOutput> output;
    std::shared_ptr<EngineRunner> runner;
    std::shared_ptr<SliceTaskState> task;
};

namespace {

// Raised at the task's two cancellation checks.
struct SliceCancelled {};

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("The slice failed.");
    }
}

// The layer count to show after a slice: $VELLOMAR_LAYER when its whole value is a number,
// limited to 1 … layerCount; otherwise layerCount.
double shownLayers(double layerCount)
{
    const char* value = std::getenv("VELLOMAR_LAYER");
    double requested = 0;
    if (!value || !text::parseDouble(value, requested) || std::isnan(requested))
        return layerCount;
    return std::min(layerCount, std::max(1.0, requested));
}

} // namespace

void AppStore::slice(bool preservePreview)
{
    if (isSlicing_)
        return;
    setIsPlacingOnFace(false);
    if (objects_.empty()) {
        setErrorMessage(QStringLiteral("Add a model before slicing."));
        return;
    }
    if (isLoadingModel()) {
        setErrorMessage(QStringLiteral("Wait for the models to finish loading, then slice again."));
        return;
    }
    // G-code for an object past the build volume would drive the head outside the bed; the core we
    // drive does not check it.
    if (const std::optional<QString> problem = buildVolumeProblem()) {
        setErrorMessage(*problem);
        return;
    }
    const std::optional<std::filesystem::path> engine = EngineRunner::locateEngine();
    if (!engine) {
        setErrorMessage(QString::fromUtf8(EngineError::notFound().what()));
        return;
    }

    auto job = std::make_shared<SliceJob>();
    job->objects = objects_;
    job->printer = printSettings_.printer;
    job->filament = printSettings_.filament;
    job->brim = printSettings_.brim;
    job->acceleration = printSettings_.acceleration;
    const auto selected = selectedObjectIndex();
    const double layerHeight = selected ? objects_[*selected].settings.layerHeight : 0.2;
    job->printProfile = SliceSettings::printProfile(job->printer, layerHeight);
    job->signature = plateSignature();
    job->engine = *engine;

    const std::string plateName = objects_.size() == 1 ? objects_.front().name : objects_.front().name + " plate";
    try {
        const std::filesystem::path gcodeURL = EngineRunner::outputURL(plateName);
        // What killed runs left behind goes first; the working folders of live slices stay.
        SliceOutput::sweep(gcodeURL.parent_path());
        job->output = std::make_shared<SliceOutput>(gcodeURL);
    } catch (const Error& error) { // no caches folder, an unusable one, or the name is in use
        setErrorMessage(QString::fromUtf8(error.what()));
        return;
    }
    job->gcodeURL = job->output->gcodeURL();
    job->packageURL = job->output->packageURL();
    std::error_code ignored; // usually: no such file
    std::filesystem::remove(job->gcodeURL, ignored);
    std::filesystem::remove(job->packageURL, ignored);

    // Deleted through the event loop: the runner may still be unwinding its own signal handlers.
    job->runner = std::shared_ptr<EngineRunner>(new EngineRunner, [](EngineRunner* runner) { runner->deleteLater(); });
    setRunner(job->runner);

    setIsSlicing(true);
    setSliceStartedAt(Clock::now());
    setSliceStage(QStringLiteral("Preparing build plate"));
    setLastSliceSeconds(std::nullopt);
    setLastLogLine(QString());
    if (!preservePreview)
        discardGCode();
    setSenderNoteValue(std::nullopt);

    job->task = std::make_shared<SliceTaskState>();
    setSliceTask(job->task);
    runSlice(job);
}

// Every awaited task and future is a named local first: GCC 12 destroys temporaries inside a
// co_await expression twice (GCC bug 100611), which would release the captured job too early.
QCoro::Task<> AppStore::runSlice(std::shared_ptr<SliceJob> job)
{
    // Every resumption first checks that the store still exists; a destroyed store cancels the
    // runner, so the engine stage ends promptly.
    const QPointer<AppStore> self(this);
    std::exception_ptr failure;
    bool cancelled = false;
    bool plateUnchanged = false;
    std::shared_ptr<const GCodeDocument> document;

    try {
        // Packaging runs to its end even when the slice is cancelled meanwhile.
        QFuture<std::exception_ptr> packagingDone = QtConcurrent::run([job]() -> std::exception_ptr {
            try {
                SceneBuilder::write(job->objects, job->printer, job->output->workingPackage());
                job->output->publishPackage();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr packaging = co_await packagingDone;
        if (!self)
            co_return;
        if (packaging)
            std::rethrow_exception(packaging);
        if (job->task->cancelled)
            throw SliceCancelled{};

        setSliceStage(QStringLiteral("Slicing"));
        // The engine writes into the working folder; only a G-code file that passed every check
        // below is moved to the output name.
        const QStringList arguments =
            engineArguments(job->output->workingGCode(), EngineRunner::engineDataDirectory(), job->printer,
                            job->printProfile, job->filament, threads_, job->brim, job->acceleration, job->packageURL);
        QCoro::Task<EngineRunResult> engineDone =
            job->runner->run(job->engine, arguments, job->output->workingGCode(), [self](const QString& line) {
                if (self)
                    self->consume(line);
            });
        co_await engineDone;
        if (!self)
            co_return;

        setSliceStage(QStringLiteral("Reading toolpaths"));
        if (job->task->cancelled)
            throw SliceCancelled{};
        // From here on a cancel no longer stops the slice.
        QCoro::Task<std::shared_ptr<const GCodeDocument>> readingDone =
            parseGeneratedGCode(job->output->workingGCode(), job->printer);
        document = co_await readingDone;
        if (!self)
            co_return;
        if (document->layers.empty())
            throw GCodeParserError::empty();
        // A result for a plate that has changed meanwhile is dropped, and so is its file: the output
        // name keeps holding only G-code that became a preview.
        plateUnchanged = plateSignature() == job->signature;
        if (plateUnchanged)
            job->output->publishGCode();
    } catch (const SliceCancelled&) {
        cancelled = true;
    } catch (const EngineError& error) {
        if (error.kind() == EngineError::Kind::cancelled)
            cancelled = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (cancelled) {
        setSliceStage(QStringLiteral("Cancelled"));
    } else if (failure) {
        setErrorMessage(describe(failure));
        setSliceStage(QStringLiteral("Failed"));
    } else {
        if (plateUnchanged) {
            installPreview(std::move(document), job->gcodeURL);
        } else {
            setSliceStage(QStringLiteral("Plate changed — slice again"));
            setIsPreviewStale(true);
            setNeedsSlice(true);
        }
        if (sliceStartedAt_)
            setLastSliceSeconds(std::chrono::duration<double>(Clock::now() - *sliceStartedAt_).count());
    }
    // Released before the finish step, which may start the next slice of the same plate at once.
    job->output.reset();
    finishSlice();
}

QCoro::Task<std::shared_ptr<const GCodeDocument>> AppStore::parseGeneratedGCode(std::filesystem::path at,
                                                                                PrinterPreset printer)
{
    EngineRunner::parseGeneratedGCode(at);
    struct Parsed {
        std::shared_ptr<const GCodeDocument> document;
        std::exception_ptr failure;
    };
    // Exceptions do not survive QtConcurrent with their text, so the failure travels as a value.
    QFuture<Parsed> parsing =
        QtConcurrent::run([at, width = printer.buildWidth, depth = printer.buildDepth]() -> Parsed {
            try {
                return {std::make_shared<const GCodeDocument>(GCodeParser::parse(at, width, depth)), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        });
    Parsed parsed = co_await parsing;
    if (parsed.failure)
        std::rethrow_exception(parsed.failure);
    co_return parsed.document;
}

void AppStore::installPreview(std::shared_ptr<const GCodeDocument> document, const std::filesystem::path& gcodeURL)
{
    const double layerCount = static_cast<double>(document->layers.size());
    setGCode(std::move(document));
    bumpGCodeRevision();
    setGCodeURL(gcodeURL);
    setSlicedFilamentID(printSettings_.filament.id);
    setLayerIndex(shownLayers(std::max(1.0, layerCount)));
    setNeedsSlice(false);
    setIsPreviewStale(false);
}

void AppStore::finishSlice()
{
    setIsSlicing(false);
    setSliceStartedAt(std::nullopt);
    setRunner(nullptr);
    setSliceTask(nullptr);
    maybeAutoSlice();
}

void AppStore::consume(const QString& line)
{
    if (line == lastLogLine_)
        return;
    setLastLogLine(line);
    if (const std::optional<QString> stage = SliceProgress::stageForLine(line))
        setSliceStage(*stage);
}

void AppStore::cancelSlice()
{
    if (sliceTask_)
        sliceTask_->cancelled = true;
    if (runner_)
        runner_->cancel();
    setSliceStage(QStringLiteral("Cancelling"));
}

void AppStore::backToModel()
{
    setIsPlacingOnFace(false);
    setPendingAutoSlice(false);
    discardGCode();
    setNeedsSlice(true);
}

void AppStore::revealGCode()
{
    if (gcodeURL_)
        SenderLink::reveal(*gcodeURL_);
}

} // namespace vellomar
