/*
 * Holds the application's state and reports changes through signals. Object writes pass through
 * the list model and then objectsTouched, which holds back objectsChanged while objectEditDepth_
 * is not zero, so a group of edits is reported once. Connections made in the constructor pass
 * field changes on to derived values such as the cost and the elapsed time. discardGCode clears a
 * sliced result through the ordinary setters, in a fixed order. The readers towards the end turn
 * optional values into forms that QML can bind to.
 */
#include "store/AppStore.h"

#include "engine/EngineRunner.h"
#include "gcode/GCodeDocument.h"
#include "import/MeshLoader.h"
#include "model/ObjectMath.h"
#include "model/UsableCpus.h"
#include "store/BedPlacement.h"
#include "store/ObjectListModel.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace vellomar {

// Leaves one usable CPU free for the rest of the program: 8 give 7 threads, and a single one still
// gives 1.
AppStore::AppStore(QObject* parent)
    : QObject(parent)
    , previewSliceTask_(nullptr, [](QTimer* timer) { timer->deleteLater(); })
{
    // printSettings_ starts as PrintSettings{}: the catalog's first printer and filament (M5, PLA),
    // no brim, 2500 mm/s².
    threads_ = std::max<std::int64_t>(static_cast<std::int64_t>(usableCpuCount()) - 1, 1);
    senderNoteToken_ = Uuid::generate();
    {
        // The loaded maps are assigned straight to the fields, before the connections below exist,
        // so no change signal goes out for them.
        QSettings preferences;
        filamentPricePerKg_ = loadDoubles(preferences, pricePerKgKey);
        filamentSpoolGrams_ = loadDoubles(preferences, spoolGramsKey);
    }
    objectListModel_ = new ObjectListModel(this);

    // Derived values follow the fields they are computed from.
    for (auto source : {&AppStore::objectsChanged, &AppStore::selectedObjectIDChanged, &AppStore::printSettingsChanged})
        connect(this, source, this, &AppStore::selectionChanged);
    for (auto source : {&AppStore::isSlicingChanged, &AppStore::sliceStartedAtChanged})
        connect(this, source, this, &AppStore::sliceElapsedChanged);
    // While a slice runs its elapsed time ticks, so the slicing pill counts seconds.
    elapsedTicker_ = new QTimer(this);
    // Four ticks a second keep a display of whole seconds at most about a quarter of a second
    // late.
    elapsedTicker_->setInterval(250);
    connect(elapsedTicker_, &QTimer::timeout, this, &AppStore::sliceElapsedChanged);
    // The ticker follows the flag, so an idle store causes no periodic updates. sliceElapsed reads
    // 0 once the flag is false.
    connect(this, &AppStore::isSlicingChanged, this, [this] {
        if (isSlicing_)
            elapsedTicker_->start();
        else
            elapsedTicker_->stop();
    });
    for (auto source : {&AppStore::filamentPricePerKgChanged, &AppStore::filamentSpoolGramsChanged,
                        &AppStore::printSettingsChanged, &AppStore::slicedFilamentIDChanged, &AppStore::gcodeChanged})
        connect(this, source, this, &AppStore::costChanged);
    for (auto source : {&AppStore::objectsChanged, &AppStore::printSettingsChanged})
        connect(this, source, this, &AppStore::refreshPlateFit);
}

AppStore::~AppStore()
{
    // The slice task holds its own reference to the runner and notices through its guard that the
    // store is gone; stopping the child process keeps it from running on for nothing.
    if (runner_)
        runner_->cancel();
}

// ---- Whole-value writes and in-place edits ----

void AppStore::setObjects(std::vector<SceneObject> objects)
{
    // Qt requires a model to announce a reset both before and after its data changes, so the write
    // is handed over as a callback for the model to run in between.
    objectListModel_->reset([&] { objects_ = std::move(objects); });
    editedRows_.clear(); // the reset already told the views about every row
    objectsTouched();
}

void AppStore::appendObject(SceneObject object)
{
    // The size before the append is the row that the new object will take.
    objectListModel_->insertRow(objects_.size(), [&] { objects_.push_back(std::move(object)); });
    objectsTouched();
}

void AppStore::removeObjectAt(std::size_t index)
{
    // The index must name an existing object; it is not checked here, and erasing past the end is
    // undefined.
    objectListModel_->removeRow(index, [&] { objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index)); });
    // Rows recorded before the removal have moved up by one; the removed one is gone.
    std::vector<std::size_t> moved;
    // With rows 1, 3 and 4 recorded, removing row 3 leaves 1 and 3: the old 3 is dropped and the
    // old 4 takes its number.
    for (std::size_t row : editedRows_)
        if (row != index)
            moved.push_back(row > index ? row - 1 : row);
    editedRows_ = std::move(moved);
    objectsTouched();
}

// Records the row whether or not the edit changed anything. The index is not checked, and the
// callback must not add or remove objects, since it works on a reference into the vector.
void AppStore::editObject(std::size_t index, const std::function<void(SceneObject&)>& edit)
{
    edit(objects_[index]);
    editedRows_.push_back(index);
    objectsTouched();
}

// Outside a group of edits the flush happens at once. Three editObject calls made while the depth
// is above zero leave three recorded rows, which a later flush reports with a single
// objectsChanged.
void AppStore::objectsTouched()
{
    objectsDirty_ = true;
    if (objectEditDepth_ == 0)
        flushObjectEdits();
}

void AppStore::flushObjectEdits()
{
    // Makes a flush without pending edits harmless, so the end of a group need not know whether
    // anything changed.
    if (!objectsDirty_)
        return;
    // The flag and the rows are taken before anything is notified. A slot that edits objects again
    // then starts a fresh round, and its rows are not wiped by this one.
    objectsDirty_ = false;
    std::vector<std::size_t> rows = std::move(editedRows_);
    // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
    editedRows_.clear();
    // The list model hears of the rows first, so that it has been told by the time slots of
    // objectsChanged run.
    objectListModel_->rowsEdited(std::move(rows));
    emit objectsChanged();
}

void AppStore::setSelectedObjectID(std::optional<Uuid> id)
{
    if (!shouldNotifyObservers(selectedObjectID_, id))
        return;
    // The old row has to be looked up before the id is overwritten. It is empty when nothing was
    // selected or the selected object is no longer in the list.
    const std::optional<std::size_t> from = selectedObjectIndex();
    selectedObjectID_ = id;
    objectListModel_->selectionMoved(from, selectedObjectIndex());
    emit selectedObjectIDChanged();
}

void AppStore::bumpSceneRevision()
{
    ++sceneRevision_;
    emit sceneRevisionChanged();
}

void AppStore::setPrintSettings(PrintSettings settings)
{
    if (printSettings_ == settings)
        return;
    printSettings_ = std::move(settings);
    emit printSettingsChanged();
}

// Emits even if the edit left the settings as they were, because no earlier copy is kept to
// compare with; setPrintSettings does compare.
void AppStore::editPrintSettings(const std::function<void(PrintSettings&)>& edit)
{
    edit(printSettings_);
    emit printSettingsChanged();
}

// Emits on every call, even when null replaces null. The document is shared and const, so a reader
// that holds the old one can go on using it after the swap.
void AppStore::setGCode(std::shared_ptr<const GCodeDocument> document)
{
    gcode_ = std::move(document);
    emit gcodeChanged();
}

void AppStore::bumpGCodeRevision()
{
    ++gcodeRevision_;
    emit gcodeRevisionChanged();
}

void AppStore::setGCodeURL(std::optional<std::filesystem::path> url)
{
    if (!shouldNotifyObservers(gcodeURL_, url))
        return;
    gcodeURL_ = std::move(url);
    emit gcodeURLChanged();
}

// `field` and `signal` are member names, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELLOMAR_PLAIN_SETTER(setter, field, type, signal)                                                             \
    void AppStore::setter(type value)                                                                                  \
    {                                                                                                                  \
        if (field == value)                                                                                            \
            return;                                                                                                    \
        field = value;                                                                                                 \
        emit signal();                                                                                                 \
    }
// NOLINTEND(bugprone-macro-parentheses)

VELLOMAR_PLAIN_SETTER(setPendingAutoSlice, pendingAutoSlice_, bool, pendingAutoSliceChanged)
VELLOMAR_PLAIN_SETTER(setLayerIndex, layerIndex_, double, layerIndexChanged)
VELLOMAR_PLAIN_SETTER(setShowTravel, showTravel_, bool, showTravelChanged)
VELLOMAR_PLAIN_SETTER(setThreads, threads_, qint64, threadsChanged)
VELLOMAR_PLAIN_SETTER(setNeedsSlice, needsSlice_, bool, needsSliceChanged)
VELLOMAR_PLAIN_SETTER(setIsSlicing, isSlicing_, bool, isSlicingChanged)
VELLOMAR_PLAIN_SETTER(setIsPreviewStale, isPreviewStale_, bool, isPreviewStaleChanged)
VELLOMAR_PLAIN_SETTER(setSliceStage, sliceStage_, const QString&, sliceStageChanged)
VELLOMAR_PLAIN_SETTER(setLastLogLine, lastLogLine_, const QString&, lastLogLineChanged)
VELLOMAR_PLAIN_SETTER(setIsDropTarget, isDropTarget_, bool, isDropTargetChanged)
VELLOMAR_PLAIN_SETTER(setShowImporter, showImporter_, bool, showImporterChanged)
VELLOMAR_PLAIN_SETTER(setShowSettings, showSettings_, bool, showSettingsChanged)
VELLOMAR_PLAIN_SETTER(setResetToken, resetToken_, qint64, resetTokenChanged)
VELLOMAR_PLAIN_SETTER(setIsPlacingOnFace, isPlacingOnFace_, bool, isPlacingOnFaceChanged)
VELLOMAR_PLAIN_SETTER(setSenderNoteToken, senderNoteToken_, const Uuid&, senderNoteTokenChanged)
#undef VELLOMAR_PLAIN_SETTER

void AppStore::setSliceStartedAt(std::optional<Clock::time_point> at)
{
    if (!shouldNotifyObservers(sliceStartedAt_, at))
        return;
    sliceStartedAt_ = at;
    emit sliceStartedAtChanged();
}

void AppStore::setLastSliceSeconds(std::optional<double> seconds)
{
    if (lastSliceSeconds_ == seconds) // optional<double>: a NaN is never equal, so it notifies
        return;
    lastSliceSeconds_ = seconds;
    emit lastSliceSecondsChanged();
}

void AppStore::setRunner(std::shared_ptr<EngineRunner> runner)
{
    // The runner being replaced is not cancelled here; the store just gives up its reference to
    // it.
    runner_ = std::move(runner);
    emit runnerChanged();
}

void AppStore::setSliceTask(std::shared_ptr<SliceTaskState> task)
{
    // Compares the pointers, so another task object with equal contents still counts as a change.
    if (sliceTask_ == task)
        return;
    sliceTask_ = std::move(task);
    emit sliceTaskChanged();
}

void AppStore::cancelPreviewSliceTask()
{
    // With no timer waiting there is no signal either, so callers need not check first.
    if (!previewSliceTask_)
        return;
    // Stopped now, deleted later: this may run inside the timer's own timeout.
    previewSliceTask_->stop();
    previewSliceTask_.reset();
    emit previewSliceTaskChanged();
}

void AppStore::setSlicedFilamentID(std::optional<std::string> id)
{
    if (slicedFilamentID_ == id)
        return;
    slicedFilamentID_ = std::move(id);
    emit slicedFilamentIDChanged();
}

void AppStore::setErrorMessage(std::optional<QString> value)
{
    if (errorMessage_ == value)
        return;
    errorMessage_ = std::move(value);
    emit errorMessageChanged();
}

void AppStore::setErrorMessageText(const QString& text)
{
    // Empty text becomes no message at all, so clearing through text and setting nullopt lead to
    // the same state, and doing both emits once.
    setErrorMessage(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void AppStore::setSenderNoteValue(std::optional<QString> note)
{
    if (senderNote_ == note)
        return;
    senderNote_ = std::move(note);
    emit senderNoteChanged();
}

// ---- The shared discard step ----

void AppStore::discardGCode()
{
    // Comes before the early return, because a preview slice may be waiting even when there is no
    // result to discard.
    cancelPreviewSliceTask();
    // Keeps the revision from rising, and observers from reloading, when there is nothing to
    // clear.
    if (!gcode_ && !gcodeURL_ && !isPreviewStale_)
        return;
    // Each setter emits by itself, so slots can run between these steps and see a partly cleared
    // store. The document goes first: whoever reacts to the new revision or to a later signal
    // already finds it null.
    setGCode(nullptr);
    bumpGCodeRevision();
    setGCodeURL(std::nullopt);
    setSlicedFilamentID(std::nullopt);
    setLayerIndex(0);
    setSenderNoteValue(std::nullopt);
    // Cleared last, so the stale mark stays up until the rest of the result is gone.
    setIsPreviewStale(false);
}

// ---- Derived values ----

QStringList AppStore::modelTypes()
{
    // Built on the first call and then reused, as the lookups in the MIME database need doing only
    // once per run.
    static const QStringList types = [] {
        QStringList names;
        const QMimeDatabase database;
        for (const std::string_view extension : MeshLoader::supportedExtensions) {
            // MatchExtension looks at the name alone, so no file called model.* has to exist.
            const QMimeType type = database.mimeTypeForFile(
                QStringLiteral("model.") +
                    QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size())),
                QMimeDatabase::MatchExtension);
            // An extension the system does not know yields the default type,
            // application/octet-stream, which would stand for arbitrary files in a filter, so it
            // is left out.
            if (type.isValid() && !type.isDefault())
                names.push_back(type.name());
        }
        return names;
    }();
    return types;
}

// Searches from the front on each call. Positions shift when objects are removed, so callers keep
// the id and look the index up again.
std::optional<std::size_t> AppStore::indexOf(const Uuid& id) const
{
    const auto found = std::find_if(objects_.begin(), objects_.end(), [&](const SceneObject& o) { return o.id == id; });
    if (found == objects_.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - objects_.begin());
}

// An id whose object is not in the list gives the same empty result as no selection, so the
// readers built on this need no separate check.
std::optional<std::size_t> AppStore::selectedObjectIndex() const
{
    if (!selectedObjectID_)
        return std::nullopt;
    return indexOf(*selectedObjectID_);
}

std::vector<SceneMesh> AppStore::sceneMeshes() const
{
    std::vector<SceneMesh> meshes;
    meshes.reserve(objects_.size());
    // Objects that give no snapshot are skipped, so a position in the result need not match the
    // position in objects_.
    for (const SceneObject& object : objects_)
        if (std::optional<SceneMesh> snapshot = SceneMesh::snapshot(object))
            meshes.push_back(std::move(*snapshot));
    return meshes;
}

bool AppStore::isLoadingModel() const
{
    // An object without a mesh counts as still loading; an empty plate gives false.
    return std::any_of(objects_.begin(), objects_.end(), [](const SceneObject& o) { return !o.mesh; });
}

QString AppStore::modelName() const
{
    if (const auto index = selectedObjectIndex())
        return QString::fromStdString(objects_[*index].name);
    return objects_.empty() ? QStringLiteral("No model") : QStringLiteral("Build plate");
}

SliceSettings AppStore::settings() const
{
    // The values are given by position and must stay in the order of SliceSettings' members. The
    // 0.2, the 15.0 and the false stand when nothing is selected.
    SliceSettings result{printSettings_.printer,
                         printSettings_.filament,
                         0.2,
                         15.0,
                         false,
                         printSettings_.brim,
                         printSettings_.acceleration,
                         printSettings_.filament.defaultSpeedScale};
    // The selected object overrides four values, among them the filament's default speed scale.
    // Brim and acceleration stay those of the print settings.
    if (const auto index = selectedObjectIndex()) {
        const ObjectSettings& object = objects_[*index].settings;
        result.layerHeight = object.layerHeight;
        result.infill = object.infill;
        result.supports = object.supports;
        result.speedScale = object.speedScale;
    }
    return result;
}

double AppStore::sliceElapsed() const
{
    // Both are needed: the flag and the start time have separate setters, so one can be set while
    // the other is not yet.
    if (!isSlicing_ || !sliceStartedAt_)
        return 0;
    return std::chrono::duration<double>(Clock::now() - *sliceStartedAt_).count();
}

double AppStore::maxOffset(bool alongX) const
{
    const auto index = selectedObjectIndex();
    // Without a mesh there is no footprint to measure, so a selected object that is still loading
    // gets a limit of 0.
    if (!index || !objects_[*index].mesh)
        return 0;
    const SceneObject& object = objects_[*index];
    const BedPlacement::Extent size = BedPlacement::footprint(*object.mesh, object.settings);
    return alongX ? BedPlacement::offsetLimit(printSettings_.printer.buildWidth, size.x)
                  : BedPlacement::offsetLimit(printSettings_.printer.buildDepth, size.y);
}

double AppStore::maxOffsetX() const { return maxOffset(true); }
double AppStore::maxOffsetY() const { return maxOffset(false); }

bool AppStore::engineAvailable() const { return EngineRunner::locateEngine().has_value(); }
bool AppStore::senderAvailable() const { return SenderLink::isAvailable(); }

AppStore::PlateSignature AppStore::plateSignature() const { return PlateSignature::of(objects_, printSettings_); }

// ---- QML-side readers ----

QObject* AppStore::objectListModel() const { return objectListModel_; }

QString AppStore::selectedObjectIDText() const
{
    return selectedObjectID_ ? QString::fromStdString(selectedObjectID_->toString()) : QString();
}

// Decodes the path's native bytes with Qt's file name rules, the reverse of the encoding Qt
// applies to names it opens, so that names beyond ASCII come through.
QString AppStore::gcodePath() const { return gcodeURL_ ? QFile::decodeName(gcodeURL_->c_str()) : QString(); }

QVariant AppStore::lastSliceSecondsValue() const
{
    // An empty QVariant reaches QML as undefined, which keeps a missing time distinct from a time
    // of 0.
    return lastSliceSeconds_ ? QVariant(*lastSliceSeconds_) : QVariant();
}

static QVariantMap toVariantMap(const AppStore::Prices& prices)
{
    QVariantMap map;
    for (const auto& [id, value] : prices)
        map.insert(QString::fromStdString(id), value);
    return map;
}

QVariantMap AppStore::filamentPricePerKgMap() const { return toVariantMap(filamentPricePerKg_); }
QVariantMap AppStore::filamentSpoolGramsMap() const { return toVariantMap(filamentSpoolGrams_); }

QString AppStore::slicedFilamentIDText() const
{
    return slicedFilamentID_ ? QString::fromStdString(*slicedFilamentID_) : QString();
}

int AppStore::selectedObjectIndexValue() const
{
    const auto index = selectedObjectIndex();
    // QML has no std::optional, so -1 stands for no selection.
    return index ? static_cast<int>(*index) : -1;
}

double AppStore::selectedOffsetX() const
{
    const auto index = selectedObjectIndex();
    // 0 also means no selection here, the same as an offset of 0; selectedObjectIndexValue tells
    // the two apart.
    return index ? objects_[*index].settings.offsetX : 0;
}

double AppStore::selectedOffsetY() const
{
    const auto index = selectedObjectIndex();
    return index ? objects_[*index].settings.offsetY : 0;
}

double AppStore::selectedRotationZ() const
{
    const auto index = selectedObjectIndex();
    return index ? objects_[*index].settings.rotationZ : 0;
}

int AppStore::gcodeLayerCount() const { return gcode_ ? static_cast<int>(gcode_->layers.size()) : 0; }
qint64 AppStore::gcodeToolpathMoves() const { return gcode_ ? gcode_->totalSegments : 0; }
bool AppStore::gcodeTruncated() const { return gcode_ && gcode_->truncated; }

QString AppStore::formattedTime() const
{
    if (!gcode_)
        return {};
    // A missing document and a document without a time both give empty text, so the view has one
    // case to handle.
    return QString::fromStdString(gcode_->formattedTime().value_or(std::string()));
}

QString AppStore::formattedFilament() const
{
    if (!gcode_)
        return {};
    // The weight depends on density, which is taken from slicedFilament() rather than directly
    // from the current print settings.
    return QString::fromStdString(gcode_->formattedFilament(slicedFilament().density).value_or(std::string()));
}

QVariant AppStore::materialCostValue() const
{
    // Computed once and then tested, so the check and the returned value come from the same
    // result.
    const std::optional<double> cost = materialCost();
    return cost ? QVariant(*cost) : QVariant();
}

} // namespace vellomar
