#pragma once
// AppStore: the one observable state object of the application. It owns the plate (objects and
// selection), the plate-wide print settings, the slice lifecycle and its preview, the filament cost
// tables and the sender hand-off note. Every view reads its properties and calls its operations; it
// lives on the main thread and every member must be used there.
//
// Notification: assigning a field an equal value is silent; `objects`, `gcode` and `runner` notify on
// every assignment, and in-place edits (revision counters, one object, one print setting, one cost
// entry) always notify. Derived values notify whenever a field they derive from notifies.
//
// Failures never escape an operation: they land in `errorMessage` (and for slices `sliceStage`).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

// moc (Qt 6.4) cannot parse the standard library's concepts headers; it needs none of these.
#ifndef Q_MOC_RUN
#include "engine/SenderLink.h"
#include "model/ObjectMath.h"
#include "model/Presets.h"
#include "model/SceneObject.h"
#include "model/Uuid.h"
#include "store/PlateSignature.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#endif

class QJSEngine;
class QQmlEngine;
class QSettings;
class QTimer;

namespace vellomar {

class EngineRunner;
class ObjectListModel;
struct GCodeDocument;

// QML reaches the one store as the singleton AppStore (see AppStoreSingleton below).
class AppStore : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    // ---- Fields ----
    // The plate's objects as a list model (rows follow `objects`); objectCount for quick reads.
    Q_PROPERTY(QObject* objects READ objectListModel CONSTANT)
    Q_PROPERTY(int objectCount READ objectCount NOTIFY objectsChanged)
    Q_PROPERTY(QString selectedObjectID READ selectedObjectIDText NOTIFY selectedObjectIDChanged)
    Q_PROPERTY(qint64 sceneRevision READ sceneRevision NOTIFY sceneRevisionChanged)
    Q_PROPERTY(QString printerId READ printerId NOTIFY printSettingsChanged)
    Q_PROPERTY(QString printerName READ printerName NOTIFY printSettingsChanged)
    Q_PROPERTY(QString printerShortName READ printerShortName NOTIFY printSettingsChanged)
    Q_PROPERTY(double buildWidth READ buildWidth NOTIFY printSettingsChanged)
    Q_PROPERTY(double buildDepth READ buildDepth NOTIFY printSettingsChanged)
    Q_PROPERTY(double buildHeight READ buildHeight NOTIFY printSettingsChanged)
    Q_PROPERTY(double maxAcceleration READ maxAcceleration NOTIFY printSettingsChanged)
    Q_PROPERTY(QString filamentId READ filamentId NOTIFY printSettingsChanged)
    Q_PROPERTY(QString filamentName READ filamentName NOTIFY printSettingsChanged)
    Q_PROPERTY(bool brim READ brim NOTIFY printSettingsChanged)
    Q_PROPERTY(double acceleration READ acceleration NOTIFY printSettingsChanged)
    Q_PROPERTY(bool pendingAutoSlice READ pendingAutoSlice WRITE setPendingAutoSlice NOTIFY pendingAutoSliceChanged)
    Q_PROPERTY(bool hasGCode READ hasGCode NOTIFY gcodeChanged)
    Q_PROPERTY(qint64 gcodeRevision READ gcodeRevision NOTIFY gcodeRevisionChanged)
    Q_PROPERTY(QString gcodePath READ gcodePath NOTIFY gcodeURLChanged)
    Q_PROPERTY(double layerIndex READ layerIndex WRITE setLayerIndex NOTIFY layerIndexChanged)
    Q_PROPERTY(bool showTravel READ showTravel WRITE setShowTravel NOTIFY showTravelChanged)
    Q_PROPERTY(qint64 threads READ threads WRITE setThreads NOTIFY threadsChanged)
    Q_PROPERTY(bool needsSlice READ needsSlice NOTIFY needsSliceChanged)
    Q_PROPERTY(bool isSlicing READ isSlicing NOTIFY isSlicingChanged)
    Q_PROPERTY(bool isPreviewStale READ isPreviewStale NOTIFY isPreviewStaleChanged)
    Q_PROPERTY(QString sliceStage READ sliceStage NOTIFY sliceStageChanged)
    Q_PROPERTY(QVariant lastSliceSeconds READ lastSliceSecondsValue NOTIFY lastSliceSecondsChanged)
    Q_PROPERTY(QString lastLogLine READ lastLogLine NOTIFY lastLogLineChanged)
    Q_PROPERTY(QVariantMap filamentPricePerKg READ filamentPricePerKgMap NOTIFY filamentPricePerKgChanged)
    Q_PROPERTY(QVariantMap filamentSpoolGrams READ filamentSpoolGramsMap NOTIFY filamentSpoolGramsChanged)
    Q_PROPERTY(QString slicedFilamentID READ slicedFilamentIDText NOTIFY slicedFilamentIDChanged)
    Q_PROPERTY(bool isDropTarget READ isDropTarget WRITE setIsDropTarget NOTIFY isDropTargetChanged)
    Q_PROPERTY(bool showImporter READ showImporter WRITE setShowImporter NOTIFY showImporterChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(qint64 resetToken READ resetToken WRITE setResetToken NOTIFY resetTokenChanged)
    // Empty text = no error; writing an empty text clears it.
    Q_PROPERTY(QString errorMessage READ errorMessageText WRITE setErrorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isPlacingOnFace READ isPlacingOnFace WRITE setIsPlacingOnFace NOTIFY isPlacingOnFaceChanged)
    Q_PROPERTY(QString senderNote READ senderNoteText NOTIFY senderNoteChanged)
    Q_PROPERTY(QString senderNoteToken READ senderNoteTokenText NOTIFY senderNoteTokenChanged)

    // ---- Derived values ----
    Q_PROPERTY(QStringList modelTypes READ modelTypes CONSTANT)
    Q_PROPERTY(int selectedObjectIndex READ selectedObjectIndexValue NOTIFY selectionChanged)
    Q_PROPERTY(bool isLoadingModel READ isLoadingModel NOTIFY objectsChanged)
    Q_PROPERTY(QString modelName READ modelName NOTIFY selectionChanged)
    Q_PROPERTY(double layerHeight READ layerHeight NOTIFY selectionChanged)
    Q_PROPERTY(double infill READ infill NOTIFY selectionChanged)
    Q_PROPERTY(bool supports READ supports NOTIFY selectionChanged)
    Q_PROPERTY(double speedScale READ speedScale NOTIFY selectionChanged)
    Q_PROPERTY(double perimeterSpeed READ perimeterSpeed NOTIFY selectionChanged)
    Q_PROPERTY(double selectedOffsetX READ selectedOffsetX NOTIFY selectionChanged)
    Q_PROPERTY(double selectedOffsetY READ selectedOffsetY NOTIFY selectionChanged)
    Q_PROPERTY(double selectedRotationZ READ selectedRotationZ NOTIFY selectionChanged)
    Q_PROPERTY(double maxOffsetX READ maxOffsetX NOTIFY selectionChanged)
    Q_PROPERTY(double maxOffsetY READ maxOffsetY NOTIFY selectionChanged)
    Q_PROPERTY(double sliceElapsed READ sliceElapsed NOTIFY sliceElapsedChanged)
    // The last availability check (see refreshAvailability); the first read checks at once.
    Q_PROPERTY(bool engineAvailable READ knownEngineAvailable NOTIFY engineAvailableChanged)
    Q_PROPERTY(bool senderAvailable READ knownSenderAvailable NOTIFY senderAvailableChanged)
    // Every loaded object fits the printer's build volume where it is placed; Slice refuses otherwise.
    Q_PROPERTY(bool plateFitsPrinter READ plateFitsPrinter NOTIFY plateFitsPrinterChanged)
    // The engine executable's full path as last found, or empty.
    Q_PROPERTY(QString enginePath READ knownEnginePath NOTIFY enginePathChanged)
    // The slicing core's name and version as the engine reports them ("PrusaSlicer 2.5.0"), or empty
    // until known.
    Q_PROPERTY(QString slicingCore READ slicingCore NOTIFY slicingCoreChanged)
    // Catalogs for the pickers, in catalog order: [{id, name}].
    Q_PROPERTY(QVariantList printers READ printerCatalog CONSTANT)
    Q_PROPERTY(QVariantList filaments READ filamentCatalog CONSTANT)
    // The six extrusion kinds of the preview legend, in legend order: [{kind, label, color}].
    Q_PROPERTY(QVariantList legendKinds READ legendKinds CONSTANT)
    // The CPUs this process may use (the worker-threads stepper's upper end) and the processor
    // architecture the application runs on ("x86_64").
    Q_PROPERTY(int processorCount READ processorCount CONSTANT)
    Q_PROPERTY(QString processorArchitecture READ processorArchitecture CONSTANT)
    Q_PROPERTY(double currentPricePerKg READ currentPricePerKg NOTIFY costChanged)
    Q_PROPERTY(double spoolGrams READ spoolGrams NOTIFY costChanged)
    Q_PROPERTY(QString slicedFilamentName READ slicedFilamentName NOTIFY costChanged)
    Q_PROPERTY(double slicedPricePerKg READ slicedPricePerKg NOTIFY costChanged)
    // Preview summaries for the right panel (0 / empty text without a preview or a figure).
    Q_PROPERTY(int gcodeLayerCount READ gcodeLayerCount NOTIFY gcodeChanged)
    Q_PROPERTY(qint64 gcodeToolpathMoves READ gcodeToolpathMoves NOTIFY gcodeChanged)
    Q_PROPERTY(bool gcodeTruncated READ gcodeTruncated NOTIFY gcodeChanged)
    Q_PROPERTY(QString formattedTime READ formattedTime NOTIFY gcodeChanged)
    Q_PROPERTY(QString formattedFilament READ formattedFilament NOTIFY costChanged)
    Q_PROPERTY(QVariant materialCost READ materialCostValue NOTIFY costChanged)
    // The preview's filament mass in grams for slicedFilament's density, or null.
    Q_PROPERTY(QVariant slicedFilamentMass READ slicedFilamentMassValue NOTIFY costChanged)

public:
    using PlateSignature = vellomar::PlateSignature;
    using Clock = std::chrono::steady_clock;
    using Prices = std::map<std::string, double>;

    // Takes the defaults and reads the two cost tables from the standard QSettings store; touches
    // nothing else (no engine lookup, no files).
    explicit AppStore(QObject* parent = nullptr);

    // The store QML's AppStore singleton stands for (not owned; null clears it). Set it before an
    // engine first uses the singleton; each engine takes the instance set at that moment.
    static void setQmlInstance(AppStore* store);
    static AppStore* qmlInstance();
    // Cancels a running engine; background work still in flight finishes into nothing.
    ~AppStore() override;

    // ---- Fields (C++ view) ----
    const std::vector<SceneObject>& objects() const { return objects_; }
    const std::optional<Uuid>& selectedObjectID() const { return selectedObjectID_; }
    std::int64_t sceneRevision() const { return sceneRevision_; }
    const PrintSettings& printSettings() const { return printSettings_; }
    bool pendingAutoSlice() const { return pendingAutoSlice_; }
    // The preview, or null in model mode. Shared and immutable: the plate view may keep it.
    const std::shared_ptr<const GCodeDocument>& gcode() const { return gcode_; }
    std::int64_t gcodeRevision() const { return gcodeRevision_; }
    const std::optional<std::filesystem::path>& gcodeURL() const { return gcodeURL_; }
    double layerIndex() const { return layerIndex_; }
    bool showTravel() const { return showTravel_; }
    std::int64_t threads() const { return threads_; }
    bool needsSlice() const { return needsSlice_; }
    bool isSlicing() const { return isSlicing_; }
    bool isPreviewStale() const { return isPreviewStale_; }
    QString sliceStage() const { return sliceStage_; }
    std::optional<Clock::time_point> sliceStartedAt() const { return sliceStartedAt_; }
    std::optional<double> lastSliceSeconds() const { return lastSliceSeconds_; }
    EngineRunner* runner() const { return runner_.get(); }
    QString lastLogLine() const { return lastLogLine_; }
    bool hasPreviewSliceTask() const { return previewSliceTask_ != nullptr; }
    bool hasSliceTask() const { return sliceTask_ != nullptr; }
    const Prices& filamentPricePerKg() const { return filamentPricePerKg_; }
    const Prices& filamentSpoolGrams() const { return filamentSpoolGrams_; }
    const std::optional<std::string>& slicedFilamentID() const { return slicedFilamentID_; }
    bool isDropTarget() const { return isDropTarget_; }
    bool showImporter() const { return showImporter_; }
    bool showSettings() const { return showSettings_; }
    std::int64_t resetToken() const { return resetToken_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isPlacingOnFace() const { return isPlacingOnFace_; }
    const std::optional<QString>& senderNote() const { return senderNote_; }
    const Uuid& senderNoteToken() const { return senderNoteToken_; }

    // Fields the window writes directly.
    void setPendingAutoSlice(bool value);
    void setLayerIndex(double value);
    void setShowTravel(bool value);
    void setThreads(qint64 value);
    void setIsDropTarget(bool value);
    void setShowImporter(bool value);
    void setShowSettings(bool value);
    void setResetToken(qint64 value);
    void setErrorMessage(std::optional<QString> value);
    void setIsPlacingOnFace(bool value);

    // ---- Derived values (computed on every read) ----
    // MIME type names of the importable files (stl, obj, 3mf; those the system knows).
    static QStringList modelTypes();
    std::optional<std::size_t> selectedObjectIndex() const;
    std::vector<SceneMesh> sceneMeshes() const;
    bool isLoadingModel() const;
    QString modelName() const;
    SliceSettings settings() const;
    double sliceElapsed() const;
    double maxOffsetX() const;
    double maxOffsetY() const;
    // Whether the object at `index`, placed as the package would place it, lies within the
    // printer's build volume (BedPlacement::fitsBuildVolume). True for an object still loading or
    // without triangles (nothing of it reaches the engine) and for a position outside the list.
    bool objectFitsPrinter(std::size_t index) const;
    bool plateFitsPrinter() const { return plateFitsPrinter_; }
    // The refusal for the first object in plate order that does not fit; none when all fit.
    std::optional<QString> buildVolumeProblem() const;
    bool engineAvailable() const;
    bool senderAvailable() const;
    PlateSignature plateSignature() const;
    double currentPricePerKg() const;
    double spoolGrams() const;
    const FilamentPreset& slicedFilament() const;
    double slicedPricePerKg() const;
    // The preview's material cost: slicedPricePerKg × mass for slicedFilament ÷ 1000; none without
    // a preview or a mass.
    std::optional<double> materialCost() const;

    // ---- Static helpers ----
    // The map under `key`: a group of entries (as this store writes it) or a map value. Values that
    // are numbers — or texts that are a whole C-locale number, since a settings file keeps every
    // value as text — are taken; other values and non-finite numbers are dropped. None or not a
    // map: an empty map.
    static Prices loadDoubles(QSettings& preferences, const QString& key);
    template <class T> static bool shouldNotifyObservers(const std::optional<T>& old, const std::optional<T>& now)
    {
        if (old.has_value() != now.has_value())
            return true;
        return old.has_value() && !(*old == *now);
    }
    static inline const QString pricePerKgKey = QStringLiteral("Vellomar.filamentPricePerKg");
    static inline const QString spoolGramsKey = QStringLiteral("Vellomar.filamentSpoolGrams");

    // ---- Operations ----
    // Drops an outdated preview (and always the pending debounce timer).
    Q_INVOKABLE void discardGCode();

    // Plate editing.
    void open(const std::filesystem::path& url);
    // A file URL of this machine opens its path, the URL's percent-decoded bytes unchanged; any
    // other URL sets errorMessage and changes nothing else.
    Q_INVOKABLE void open(const QUrl& url);
    Q_INVOKABLE void closeModel();
    Q_INVOKABLE void removeSelectedObject();
    void selectObject(const Uuid& id);
    Q_INVOKABLE void selectObject(const QString& id);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void duplicateSelectedObject();
    Q_INVOKABLE void setOffsetX(double value);
    Q_INVOKABLE void setOffsetY(double value);
    Q_INVOKABLE void setRotationZ(double degrees);
    Q_INVOKABLE void centerSelectedObject();
    Q_INVOKABLE void beginPlaceOnFace();
    void placeObject(const Uuid& id, Vec3f onFaceNormal);
    Q_INVOKABLE void placeObject(const QString& id, float normalX, float normalY, float normalZ);

    // Settings (values are limited to their ranges, never refused).
    void selectPrinter(const PrinterPreset& printer);
    Q_INVOKABLE void selectPrinter(const QString& id);
    void selectFilament(const FilamentPreset& filament);
    Q_INVOKABLE void selectFilament(const QString& id);
    Q_INVOKABLE void setBrim(bool on);
    Q_INVOKABLE void setAcceleration(double value);
    Q_INVOKABLE void setLayerHeight(double value);
    Q_INVOKABLE void setInfill(double value);
    Q_INVOKABLE void setSupports(bool on);
    Q_INVOKABLE void setSpeedScale(double value);
    // Starts the pending slice when the plate allows it (the start-up path raises the request).
    Q_INVOKABLE void maybeAutoSlice();

    // Slicing.
    Q_INVOKABLE void slice(bool preservePreview = false);
    Q_INVOKABLE void cancelSlice();
    Q_INVOKABLE void backToModel();
    Q_INVOKABLE void revealGCode();

    // Availability of the engine and the sender: looks both up on the thread pool and updates
    // engineAvailable, enginePath and senderAvailable when the answer differs (a lookup already
    // in flight makes this do nothing). The first engine found is asked for its slicing core's
    // name and version, once.
    Q_INVOKABLE void refreshAvailability();
    // Repeats refreshAvailability every `intervalMilliseconds` (0 stops); the window also calls it
    // when it gains focus.
    Q_INVOKABLE void watchAvailability(int intervalMilliseconds);

    // Cost.
    Q_INVOKABLE void setTypedPrice(double spoolPrice);
    Q_INVOKABLE void setSpoolGrams(double grams);

    // Sending.
    Q_INVOKABLE void sendToSender();

    // Placement rules; each does nothing for a position outside the list or an object still loading.
    void refreshGroundOffset(std::ptrdiff_t index);
    void clampOffsets(std::ptrdiff_t index);
    void autoPlaceIfNeeded(std::ptrdiff_t index);

    // How long a sender note stays before it clears itself; tests shorten it.
    static constexpr std::chrono::milliseconds defaultSenderNoteLifetime{7000};
    void setSenderNoteLifetime(std::chrono::milliseconds lifetime) { senderNoteLifetime_ = lifetime; }

    // Exposed for tests: one engine output line, as the runner delivers it.
    void consume(const QString& line);
    // The outcome of handing the G-code to the sender, as sendToSender applies it.
    void applySenderOutcome(SenderLink::Result outcome);

signals:
    void objectsChanged();
    void selectedObjectIDChanged();
    void sceneRevisionChanged();
    void printSettingsChanged();
    void pendingAutoSliceChanged();
    void gcodeChanged();
    void gcodeRevisionChanged();
    void gcodeURLChanged();
    void layerIndexChanged();
    void showTravelChanged();
    void threadsChanged();
    void needsSliceChanged();
    void isSlicingChanged();
    void isPreviewStaleChanged();
    void sliceStageChanged();
    void sliceStartedAtChanged();
    void lastSliceSecondsChanged();
    void runnerChanged();
    void lastLogLineChanged();
    void previewSliceTaskChanged();
    void sliceTaskChanged();
    void filamentPricePerKgChanged();
    void filamentSpoolGramsChanged();
    void slicedFilamentIDChanged();
    void isDropTargetChanged();
    void showImporterChanged();
    void showSettingsChanged();
    void resetTokenChanged();
    void errorMessageChanged();
    void isPlacingOnFaceChanged();
    void senderNoteChanged();
    void senderNoteTokenChanged();
    // Derived groups.
    void selectionChanged();
    void sliceElapsedChanged();
    void engineAvailableChanged();
    void senderAvailableChanged();
    void enginePathChanged();
    void slicingCoreChanged();
    void costChanged();
    void plateFitsPrinterChanged();

private:
    struct SliceJob;
    struct SliceTaskState {
        bool cancelled = false;
    };

    // QML-side readers.
    QObject* objectListModel() const;
    int objectCount() const { return static_cast<int>(objects_.size()); }
    QString selectedObjectIDText() const;
    QString printerId() const { return QString::fromStdString(printSettings_.printer.id); }
    QString printerName() const { return QString::fromStdString(printSettings_.printer.name); }
    QString printerShortName() const { return QString::fromStdString(printSettings_.printer.shortName); }
    double buildWidth() const { return printSettings_.printer.buildWidth; }
    double buildDepth() const { return printSettings_.printer.buildDepth; }
    double buildHeight() const { return printSettings_.printer.buildHeight; }
    double maxAcceleration() const { return printSettings_.printer.maxAcceleration; }
    QString filamentId() const { return QString::fromStdString(printSettings_.filament.id); }
    QString filamentName() const { return QString::fromStdString(printSettings_.filament.name); }
    bool brim() const { return printSettings_.brim; }
    double acceleration() const { return printSettings_.acceleration; }
    bool hasGCode() const { return gcode_ != nullptr; }
    QString gcodePath() const;
    QVariant lastSliceSecondsValue() const;
    QVariantMap filamentPricePerKgMap() const;
    QVariantMap filamentSpoolGramsMap() const;
    QString slicedFilamentIDText() const;
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    void setErrorMessageText(const QString& text);
    QString senderNoteText() const { return senderNote_.value_or(QString()); }
    QString senderNoteTokenText() const { return QString::fromStdString(senderNoteToken_.toString()); }
    int selectedObjectIndexValue() const;
    double layerHeight() const { return settings().layerHeight; }
    double infill() const { return settings().infill; }
    bool supports() const { return settings().supports; }
    double speedScale() const { return settings().speedScale; }
    double perimeterSpeed() const { return settings().perimeterSpeed(); }
    double selectedOffsetX() const;
    double selectedOffsetY() const;
    double selectedRotationZ() const;
    QString slicedFilamentName() const { return QString::fromStdString(slicedFilament().name); }
    int gcodeLayerCount() const;
    qint64 gcodeToolpathMoves() const;
    bool gcodeTruncated() const;
    QString formattedTime() const;
    QString formattedFilament() const;
    QVariant materialCostValue() const;
    QVariant slicedFilamentMassValue() const;
    bool knownEngineAvailable() const;
    bool knownSenderAvailable() const;
    QString knownEnginePath() const;
    QString slicingCore() const { return slicingCore_; }
    static QVariantList printerCatalog();
    static QVariantList filamentCatalog();
    static QVariantList legendKinds();
    static int processorCount();
    static QString processorArchitecture();
    struct Availability {
        std::optional<std::filesystem::path> engine;
        bool sender = false;
    };
    void applyAvailability(const Availability& found);
    void askSlicingCore(const std::filesystem::path& engine);

    // Groups the object edits of one operation into one objectsChanged, with one dataChanged per
    // run of edited rows, sent when the outermost group ends.
    class ObjectEditGroup {
    public:
        explicit ObjectEditGroup(AppStore& store)
            : store_(store)
        {
            ++store_.objectEditDepth_;
        }
        ~ObjectEditGroup()
        {
            if (--store_.objectEditDepth_ == 0)
                store_.flushObjectEdits();
        }
        ObjectEditGroup(const ObjectEditGroup&) = delete;
        ObjectEditGroup& operator=(const ObjectEditGroup&) = delete;

    private:
        AppStore& store_;
    };

    // Whole-value writes (silent when equal) and in-place edits (always notify). Changes of the
    // list's shape go through the list model, which brackets them for the views.
    void setObjects(std::vector<SceneObject> objects);
    void appendObject(SceneObject object);
    void removeObjectAt(std::size_t index);
    void editObject(std::size_t index, const std::function<void(SceneObject&)>& edit);
    void objectsTouched();
    void flushObjectEdits();
    void setSelectedObjectID(std::optional<Uuid> id);
    void bumpSceneRevision();
    void setPrintSettings(PrintSettings settings);
    void editPrintSettings(const std::function<void(PrintSettings&)>& edit);
    void setGCode(std::shared_ptr<const GCodeDocument> document);
    void bumpGCodeRevision();
    void setGCodeURL(std::optional<std::filesystem::path> url);
    void setNeedsSlice(bool value);
    void setIsSlicing(bool value);
    void setIsPreviewStale(bool value);
    void setSliceStage(const QString& stage);
    void setSliceStartedAt(std::optional<Clock::time_point> at);
    void setLastSliceSeconds(std::optional<double> seconds);
    void setRunner(std::shared_ptr<EngineRunner> runner);
    void setLastLogLine(const QString& line);
    void setSliceTask(std::shared_ptr<SliceTaskState> task);
    void cancelPreviewSliceTask();
    void setSlicedFilamentID(std::optional<std::string> id);
    void setSenderNoteValue(std::optional<QString> note);
    void setSenderNoteToken(const Uuid& token);
    void setPriceEntry(const std::string& filamentId, double perKg);
    void setSpoolEntry(const std::string& filamentId, double grams);

    // Plate helpers.
    std::optional<std::size_t> indexOf(const Uuid& id) const;
    std::string uniqueName(const std::filesystem::path& url) const;
    ObjectSettings defaultObjectSettings() const;
    void applyLoadedMesh(const Uuid& id, std::shared_ptr<const MeshData> mesh);
    // What follows a move, spin or centring of the object at `index`: ground offset, offsets held on
    // the bed, the preview dropped and a slice due.
    void placementEdited(std::size_t index);
    void applyFailedLoad(const Uuid& id, const QString& message);
    double maxOffset(bool alongX) const;
    // The object's vertex bounds under its rotation, computed once per mesh and rotation.
    ObjectMath::Bounds cachedVertexBounds(const SceneObject& object) const;
    void refreshPlateFit();

    // Settings helpers.
    void scheduleDebouncedSlice();
    void debouncedSliceFired();

    // Slice helpers.
    QCoro::Task<> runSlice(std::shared_ptr<SliceJob> job);
    // Checks the engine's output file here, then reads it on the thread pool. Throws
    // EngineError::missingOutput, FileSystemError or GCodeParserError.
    static QCoro::Task<std::shared_ptr<const GCodeDocument>> parseGeneratedGCode(std::filesystem::path at,
                                                                                 PrinterPreset printer);
    void installPreview(std::shared_ptr<const GCodeDocument> document, const std::filesystem::path& gcodeURL);
    void finishSlice();

    // Cost and sender helpers.
    void persistFilamentCost();
    void setSenderNote(std::optional<QString> note);

    std::vector<SceneObject> objects_;
    std::optional<Uuid> selectedObjectID_;
    std::int64_t sceneRevision_ = 0;
    PrintSettings printSettings_;
    bool pendingAutoSlice_ = false;
    std::shared_ptr<const GCodeDocument> gcode_;
    std::int64_t gcodeRevision_ = 0;
    std::optional<std::filesystem::path> gcodeURL_;
    double layerIndex_ = 0;
    bool showTravel_ = false;
    std::int64_t threads_ = 1;
    bool needsSlice_ = false;
    bool isSlicing_ = false;
    bool isPreviewStale_ = false;
    QString sliceStage_;
    std::optional<Clock::time_point> sliceStartedAt_;
    std::optional<double> lastSliceSeconds_;
    std::shared_ptr<EngineRunner> runner_;
    QString lastLogLine_;
    std::unique_ptr<QTimer, void (*)(QTimer*)> previewSliceTask_;
    std::shared_ptr<SliceTaskState> sliceTask_;
    Prices filamentPricePerKg_;
    Prices filamentSpoolGrams_;
    std::optional<std::string> slicedFilamentID_;
    bool isDropTarget_ = false;
    bool showImporter_ = false;
    bool showSettings_ = false;
    std::int64_t resetToken_ = 0;
    std::optional<QString> errorMessage_;
    bool isPlacingOnFace_ = false;
    std::optional<QString> senderNote_;
    Uuid senderNoteToken_;
    std::chrono::milliseconds senderNoteLifetime_ = defaultSenderNoteLifetime;

    ObjectListModel* objectListModel_ = nullptr;
    struct VertexBoundsEntry {
        std::weak_ptr<const MeshData> mesh;
        Mat3f rotation;
        ObjectMath::Bounds bounds;
    };
    mutable std::unordered_map<Uuid, VertexBoundsEntry> vertexBoundsCache_;
    bool plateFitsPrinter_ = true;
    // Availability as last looked up (unset until the first lookup).
    mutable std::optional<Availability> availability_;
    bool availabilityLookupRunning_ = false;
    QTimer* availabilityTimer_ = nullptr;
    QTimer* elapsedTicker_ = nullptr; // ticks sliceElapsed while a slice runs
    QString slicingCore_;
    bool slicingCoreAsked_ = false;
    int objectEditDepth_ = 0;
    bool objectsDirty_ = false;
    std::vector<std::size_t> editedRows_;
};

// Registers the store handed to AppStore::setQmlInstance as QML's singleton AppStore (a foreign
// registration: the store itself is default-constructible, and the engine must not make its own).
struct AppStoreSingleton {
    Q_GADGET
    QML_FOREIGN(AppStore)
    QML_SINGLETON
    QML_NAMED_ELEMENT(AppStore)

public:
    static AppStore* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
};

} // namespace vellomar
