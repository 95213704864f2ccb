#pragma once
// The plate view's coordinator: it keeps what it last applied (revisions, selection, printer, reset
// token, layer index, travel switch) and on every new canvas value rebuilds or adjusts only what
// changed, in a fixed order (place-on-face mode, printer, objects, preview, reset, layer visibility,
// objects hidden in preview mode). The QML scene draws its models; it never reads the store itself.
//
// Main thread only. Toolpath buffers and the light copies of large meshes are packed on worker
// threads; only handing them to the geometry objects runs here.

#include "gcode/GCodeDocument.h"
#include "model/SceneObject.h"
#include "model/Uuid.h"
#include "plateview/PlateCamera.h"
#include "plateview/PlateModels.h"
#include "plateview/ToolpathPacking.h"

#include <QColor>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuick3DGeometry>
#include <QQuick3DObject>
#include <QThreadPool>
#include <QVariantList>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellomar {

class TriangleGeometry;
class LineGeometry;

// Everything the window hands the plate view on one update.
struct SceneCanvasValue {
    std::vector<SceneMesh> objects;
    std::int64_t sceneRevision = 0;
    std::optional<Uuid> selectedObjectID;
    std::shared_ptr<const GCodeDocument> gcode;
    std::int64_t gcodeRevision = 0;
    double layerIndex = 0;
    bool showTravel = false;
    struct Printer {
        std::string id = "m5";
        double buildWidth = 235, buildDepth = 235;
    } printer;
    std::int64_t resetToken = 0;
    bool placeOnFaceMode = false;
};

class PlateCoordinator : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* objectNodes READ objectNodes CONSTANT)
    Q_PROPERTY(QObject* toolpathChunks READ toolpathChunks CONSTANT)
    Q_PROPERTY(vellomar::PlateCamera* camera READ camera CONSTANT)
    Q_PROPERTY(QQuick3DGeometry* bedSlab READ bedSlab NOTIFY bedChanged)
    Q_PROPERTY(QQuick3DGeometry* bedOutline READ bedOutline NOTIFY bedChanged)
    Q_PROPERTY(QQuick3DGeometry* bedMinorGrid READ bedMinorGrid NOTIFY bedChanged)
    Q_PROPERTY(QQuick3DGeometry* bedMajorGrid READ bedMajorGrid NOTIFY bedChanged)
    // Objects are hidden while a preview is shown; the bed stays.
    Q_PROPERTY(bool modelRootHidden READ modelRootHidden NOTIFY modelRootHiddenChanged)
    // L: toolpath layers with an index below it are drawn (the shader's cut-off).
    Q_PROPERTY(double shownLayerCount READ shownLayerCountValue NOTIFY shownLayerCountChanged)
    // The stand-ins' cut-off while the view moves: they draw the layers below it, the full-detail
    // chunks holding the top shown layer the rest.
    Q_PROPERTY(double standInLayerCount READ standInLayerCount NOTIFY standInLayerCountChanged)
    // The view moves (camera or layer slider): large scenes draw their light copies meanwhile.
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)
    // The view moves and the scene is one with stand-ins (a large preview or a large mesh): the scene
    // is then drawn at half resolution until it rests.
    Q_PROPERTY(bool halfResolution READ halfResolution NOTIFY halfResolutionChanged)
    // Toolpath buffers of the current preview are still being packed.
    Q_PROPERTY(bool toolpathPending READ toolpathPending NOTIFY toolpathPendingChanged)
    Q_PROPERTY(bool crosshairCursor READ crosshairCursor NOTIFY crosshairCursorChanged)
    // The scene node holding the toolpath models; set by the scene (hits below it never count).
    Q_PROPERTY(QQuick3DObject* gcodeRoot READ gcodeRoot WRITE setGCodeRoot NOTIFY gcodeRootChanged)
    // The look, for the scene's materials.
    Q_PROPERTY(QColor baseDiffuse READ baseDiffuse CONSTANT)
    Q_PROPERTY(QColor selectedDiffuse READ selectedDiffuse CONSTANT)
    Q_PROPERTY(QVector3D selectedEmissive READ selectedEmissive CONSTANT)
    Q_PROPERTY(QVariantList kindColors READ kindColors CONSTANT)
    Q_PROPERTY(QColor ambientColor READ ambientColor CONSTANT)

public:
    // Meshes with more triangles than this get a light copy of about movingTriangles for motion.
    static constexpr std::size_t decimateAbove = 200'000;
    static constexpr std::size_t movingTriangles = 15'000;
    // Previews with more segments than this draw reduced copies while the view moves.
    static constexpr std::int64_t reduceAbove = 400'000;

    // Sets up the scene's fixed parts: the bed of the default printer (M5) and the first framing.
    explicit PlateCoordinator(QObject* parent = nullptr);
    ~PlateCoordinator() override;

    // The update cycle, on every new canvas value.
    void update(const SceneCanvasValue& canvas);

    // Object nodes.
    void installScene(const std::vector<SceneMesh>& objects);
    void applySelection(const std::optional<Uuid>& selected);
    // The object a scene node belongs to: the first placement node on the way up through its parents.
    std::optional<Uuid> ownedObjectID(const QQuick3DObject* node) const;
    // The scene registers each object's placement node as its delegate is created and destroyed.
    Q_INVOKABLE void registerPlacementNode(QQuick3DObject* node, const QString& objectId);
    Q_INVOKABLE void unregisterPlacementNode(QQuick3DObject* node);

    // Clicks: the hits under the click point, nearest first.
    struct Hit {
        QQuick3DObject* node = nullptr;
        QVector3D sceneNormal;
    };
    void handleClick(const std::vector<Hit>& hits);

    // Framing.
    void frameCamera(Vec3f center, float radius, bool animated);
    void focusOnScene(const std::vector<SceneMesh>& objects);
    void focusOnToolpaths(const GCodeDocument& document);
    Vec3f focusCenter() const { return focusCenter_; }
    float focusRadius() const { return focusRadius_; }

    // The layer visibility rule, per document layer.
    std::size_t layerCount() const { return layers_.size(); }
    bool layerShown(std::size_t index) const { return index < layers_.size() && layers_[index].extrusionShown; }
    bool travelShown(std::size_t index) const { return index < layers_.size() && layers_[index].travelShown; }

    // What the last updates did, for tests and benchmarks.
    std::int64_t lastSceneRevision() const { return lastSceneRevision_; }
    std::int64_t lastGCodeRevision() const { return lastGCodeRevision_; }
    const std::string& lastPrinterID() const { return lastPrinterID_; }
    int bedBuildCount() const { return bedBuildCount_; }
    int objectGeometryBuildCount() const { return objectGeometryBuildCount_; }
    int toolpathBuildCount() const { return toolpathBuildCount_; }
    // Toolpath geometry objects handed to the renderer since the start (scrubbing must add none).
    int toolpathUploadCount() const { return toolpathUploadCount_; }
    std::size_t toolpathBytes() const { return toolpathBytes_; }
    std::size_t toolpathSegments() const { return toolpathSegments_; }
    double lastPackSeconds() const { return lastPackSeconds_; }
    const LineGeometry* minorGrid() const;
    const LineGeometry* majorGrid() const;
    const LineGeometry* outline() const;
    ObjectNodeModel* objectNodeModel() { return &objectModel_; }
    ToolpathChunkModel* toolpathChunkModel() { return &chunkModel_; }

    // Property readers.
    QObject* objectNodes() { return &objectModel_; }
    QObject* toolpathChunks() { return &chunkModel_; }
    PlateCamera* camera() { return &camera_; }
    QQuick3DGeometry* bedSlab() const;
    QQuick3DGeometry* bedOutline() const;
    QQuick3DGeometry* bedMinorGrid() const;
    QQuick3DGeometry* bedMajorGrid() const;
    bool modelRootHidden() const { return modelRootHidden_; }
    std::int64_t shownLayerCount() const { return shownLayers_; }
    double shownLayerCountValue() const { return static_cast<double>(shownLayers_); }
    double standInLayerCount() const { return standInLayerCount_; }
    bool halfResolution() const { return halfResolution_; }
    bool moving() const { return camera_.moving(); }
    bool toolpathPending() const { return toolpathPending_; }
    bool crosshairCursor() const { return isPlaceOnFaceMode_; }
    QQuick3DObject* gcodeRoot() const { return gcodeRoot_; }
    void setGCodeRoot(QQuick3DObject* node);
    static QColor baseDiffuse();
    static QColor selectedDiffuse();
    static QVector3D selectedEmissive();
    static QVariantList kindColors();
    static QColor ambientColor();

signals:
    void selectObjectRequested(const QString& id);
    void placeOnFaceRequested(const QString& id, float x, float y, float z);
    void bedChanged();
    void modelRootHiddenChanged();
    void shownLayerCountChanged();
    void standInLayerCountChanged();
    void halfResolutionChanged();
    void movingChanged();
    void toolpathPendingChanged();
    void crosshairCursorChanged();
    void gcodeRootChanged();
    // A preview's toolpath geometry was handed to the renderer.
    void toolpathInstalled();

private:
    struct LayerEntry {
        bool extrusionShown = false, travelShown = false;
    };
    struct CachedMesh {
        std::shared_ptr<const MeshData> mesh; // keeps the key's address unique while cached
        QPointer<TriangleGeometry> full, moving;
        bool drawable = false;
        bool decimating = false;
    };

    void buildBed(const SceneCanvasValue::Printer& printer);
    void rebuildToolpath(const std::shared_ptr<const GCodeDocument>& document);
    void installToolpath(std::uint64_t generation, std::shared_ptr<ToolpathPacking::PackedPreview> packed);
    void applyLayerVisibility(double layerIndex, bool showTravel);
    void applyChunkVisibility();
    void startDecimation(const std::shared_ptr<const MeshData>& mesh);
    static bool buffersNeedLightCopy(const MeshData& mesh);
    void setModelRootHidden(bool hidden);
    void updateHalfResolution();

    ObjectNodeModel objectModel_;
    ToolpathChunkModel chunkModel_;
    PlateCamera camera_;
    QPointer<TriangleGeometry> slab_;
    QPointer<LineGeometry> outline_, minorGrid_, majorGrid_;
    QPointer<QQuick3DObject> gcodeRoot_;

    // Objects: the id of each row, rows by id, placement nodes the scene registered, mesh cache.
    std::vector<Uuid> rowIds_;
    std::unordered_map<Uuid, std::size_t> rowOf_;
    QHash<const QQuick3DObject*, QString> placementNodes_;
    std::map<const MeshData*, CachedMesh> meshCache_;

    // Preview.
    std::shared_ptr<const GCodeDocument> document_;
    std::vector<LayerEntry> layers_;
    std::vector<QPointer<QQuick3DGeometry>> toolpathGeometry_;
    std::shared_ptr<std::atomic<bool>> packCancel_;
    std::uint64_t packGeneration_ = 0;
    bool hasReducedCopies_ = false;
    QThreadPool workers_;

    std::int64_t lastSceneRevision_ = -1;
    std::optional<Uuid> lastSelectedObjectID_;
    std::int64_t lastGCodeRevision_ = -1;
    std::string lastPrinterID_;
    std::int64_t lastResetToken_ = -1;
    double lastLayerIndex_ = -1;
    bool lastShowTravel_ = false;
    bool isPlaceOnFaceMode_ = false;
    Vec3f focusCenter_;
    float focusRadius_;
    std::int64_t shownLayers_ = 0;
    double standInLayerCount_ = 0;
    bool halfResolution_ = false;
    bool showTravel_ = false;
    bool modelRootHidden_ = false;
    bool toolpathPending_ = false;

    int bedBuildCount_ = 0, objectGeometryBuildCount_ = 0, toolpathBuildCount_ = 0, toolpathUploadCount_ = 0;
    std::size_t toolpathBytes_ = 0, toolpathSegments_ = 0;
    double lastPackSeconds_ = 0;
};

} // namespace vellomar
