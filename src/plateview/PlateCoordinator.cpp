/*
 * Keeps the plate's scene in step with the value the view hands over: the bed, the object rows,
 * the preview's chunks, the camera's framing and what is visible. update() compares that value
 * with what was applied last and rebuilds only the parts that differ, in a fixed order. Packing a
 * preview and reducing large meshes run on one background thread, and their results return through
 * future watchers, which check that they still apply before changing a model. While the camera
 * moves, lighter copies can replace detailed geometry; its movingChanged signal switches the
 * preview's chunks and the half resolution.
 */
#include "plateview/PlateCoordinator.h"

#include "model/Presets.h"
#include "model/UsableCpus.h"
#include "plateview/BedShapes.h"
#include "plateview/MeshBuffers.h"
#include "plateview/PlateGeometry.h"
#include "plateview/PlateRules.h"
#include "plateview/PlateStyle.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vellomar {

namespace {

QColor toColor(PlateStyle::Rgba c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// The sRGB transfer curve for a channel from 0 to 1: a straight line near black and a power curve
// above it. For example 0.5 becomes about 0.214.
float linearFromSRGB(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// The inverse of linearFromSRGB; its threshold is the same point on the curve, 0.04045 / 12.92.
float sRGBFromLinear(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

// deleteLater() puts the deletion off to the event loop, so the scene can switch to the new
// geometry before the old one goes. The pointer is cleared at once, and one whose object is
// already gone is skipped.
template <class T> void release(QPointer<T>& object)
{
    if (object)
        object->deleteLater();
    object = nullptr;
}

QString idText(const Uuid& id) { return QString::fromStdString(id.toString()); }

} // namespace

PlateCoordinator::PlateCoordinator(QObject* parent)
    : QObject(parent)
    , focusCenter_(PlateStyle::initialFocusCenter)
    , focusRadius_(PlateStyle::initialFocusRadius)
{
    // One background job at a time (a preview's packing or a mesh's light copy); packing spreads
    // over the usable CPUs itself.
    workers_.setMaxThreadCount(1);
    connect(&camera_, &PlateCamera::movingChanged, this, [this] {
        applyChunkVisibility();
        updateHalfResolution();
        emit movingChanged();
    });
    // A bed and a pose exist before the first update. Recording the preset's id keeps update()
    // from building the bed again when the first value names the same printer.
    const PrinterPreset& standard = PrinterPreset::all().front();
    buildBed({standard.id, standard.buildWidth, standard.buildDepth});
    lastPrinterID_ = standard.id;
    frameCamera(PlateStyle::startCenter, PlateStyle::startRadius, false);
}

PlateCoordinator::~PlateCoordinator()
{
    // The flag asks a running packing job to end early. A mesh reduction has no such flag, so
    // waitForDone() waits until it has finished.
    if (packCancel_)
        packCancel_->store(true);
    workers_.waitForDone();
}

// Must run in this order: new rows come before the selection, and a rebuilt preview before the
// layer visibility. Printer and object changes leave the camera alone while a preview exists, so
// it stays framed on the toolpaths.
void PlateCoordinator::update(const SceneCanvasValue& canvas)
{
    // 2. Place-on-face mode.
    if (canvas.placeOnFaceMode != isPlaceOnFaceMode_) {
        isPlaceOnFaceMode_ = canvas.placeOnFaceMode;
        emit crosshairCursorChanged();
    }
    // 3. Printer.
    if (canvas.printer.id != lastPrinterID_) {
        buildBed(canvas.printer);
        lastPrinterID_ = canvas.printer.id;
        if (!canvas.gcode)
            focusOnScene(canvas.objects);
    }
    // 4. Objects.
    if (canvas.sceneRevision == lastSceneRevision_) {
        for (const SceneMesh& object : canvas.objects) {
            const auto row = rowOf_.find(object.id);
            // Objects whose mesh cannot be drawn have no row.
            if (row == rowOf_.end())
                continue;
            // QQuaternion takes the scalar part first, hence w leads.
            const Vec4f q = object.orientation;
            objectModel_.setPlacement(
                row->second,
                QVector3D(static_cast<float>(object.offsetX), static_cast<float>(object.offsetY), object.groundOffset),
                QQuaternion(q.w, q.x, q.y, q.z));
        }
        if (canvas.selectedObjectID != lastSelectedObjectID_)
            applySelection(canvas.selectedObjectID);
    } else {
        lastSceneRevision_ = canvas.sceneRevision;
        installScene(canvas.objects);
        // Applied even if the selection is the same as before, because installScene() has just
        // made rows that are all unselected.
        applySelection(canvas.selectedObjectID);
        if (!canvas.gcode)
            focusOnScene(canvas.objects);
    }
    // 5. Preview.
    bool layersRebuilt = false;
    if (canvas.gcodeRevision != lastGCodeRevision_) {
        lastGCodeRevision_ = canvas.gcodeRevision;
        rebuildToolpath(canvas.gcode);
        // rebuildToolpath() puts the layer entries back to their defaults, so step 7 has to run
        // even if the slider and the travel switch have not changed.
        layersRebuilt = true;
        if (canvas.gcode)
            focusOnToolpaths(*canvas.gcode);
        else
            focusOnScene(canvas.objects);
    }
    // 6. Reset.
    if (canvas.resetToken != lastResetToken_) {
        lastResetToken_ = canvas.resetToken;
        if (canvas.gcode)
            focusOnToolpaths(*canvas.gcode);
        else if (!canvas.objects.empty())
            focusOnScene(canvas.objects);
        else
            frameCamera(PlateStyle::emptyPlateCenter, PlateStyle::emptyPlateRadius, true);
    }
    // 7. Layer visibility (always after a rebuild of the layers).
    const bool scrubbed = std::fabs(canvas.layerIndex - lastLayerIndex_) > 0.001;
    // Slider changes of up to 0.001 layer are ignored. lastLayerIndex_ is written only in this
    // branch, so a slow drift adds up until it passes the limit.
    if (scrubbed || canvas.showTravel != lastShowTravel_ || layersRebuilt) {
        if (scrubbed && !layersRebuilt && document_)
            camera_.touch(); // the slider moves: draw the light copies until it rests
        lastLayerIndex_ = canvas.layerIndex;
        lastShowTravel_ = canvas.showTravel;
        applyLayerVisibility(canvas.layerIndex, canvas.showTravel);
    }
    // 8. Objects hidden while a preview exists.
    setModelRootHidden(canvas.gcode != nullptr);
}

// ---- Bed ----

void PlateCoordinator::buildBed(const SceneCanvasValue::Printer& printer)
{
    const auto width = static_cast<float>(printer.buildWidth), depth = static_cast<float>(printer.buildDepth);
    // The four pieces are replaced together and bedChanged is emitted once all of them exist, so a
    // listener does not see a half-built bed.
    release(slab_);
    release(outline_);
    release(minorGrid_);
    release(majorGrid_);
    const MeshData slab = BedShapes::roundedBox({width, PlateStyle::slabHeight, depth},
                                                {0, -PlateStyle::slabHeight / 2, 0}, PlateStyle::slabChamferRadius);
    slab_ = new TriangleGeometry(*objectBuffers(slab), nullptr);
    // The coordinator owns the geometry as its parent until release() deletes it.
    slab_->setParent(this);
    outline_ = new LineGeometry(BedShapes::outline(width, depth, PlateStyle::outlineInset, PlateStyle::outlineHeight));
    outline_->setParent(this);
    minorGrid_ =
        new LineGeometry(BedShapes::gridLines(width, depth, PlateStyle::minorGridStep, PlateStyle::minorGridHeight));
    minorGrid_->setParent(this);
    majorGrid_ =
        new LineGeometry(BedShapes::gridLines(width, depth, PlateStyle::majorGridStep, PlateStyle::majorGridHeight));
    majorGrid_->setParent(this);
    ++bedBuildCount_;
    emit bedChanged();
}

QQuick3DGeometry* PlateCoordinator::bedSlab() const { return slab_; }
QQuick3DGeometry* PlateCoordinator::bedOutline() const { return outline_; }
QQuick3DGeometry* PlateCoordinator::bedMinorGrid() const { return minorGrid_; }
QQuick3DGeometry* PlateCoordinator::bedMajorGrid() const { return majorGrid_; }
const LineGeometry* PlateCoordinator::minorGrid() const { return minorGrid_; }
const LineGeometry* PlateCoordinator::majorGrid() const { return majorGrid_; }
const LineGeometry* PlateCoordinator::outline() const { return outline_; }

// ---- Objects ----

void PlateCoordinator::installScene(const std::vector<SceneMesh>& objects)
{
    // The new rows start unselected, so the old selection no longer describes them; update()
    // applies the current one right after this method.
    lastSelectedObjectID_.reset();
    std::vector<ObjectNodeModel::Row> rows;
    std::vector<Uuid> ids;
    // Collects the meshes still in use, keyed by address. Each entry also holds the mesh itself,
    // so its address cannot pass to another mesh while the entry exists. Objects that share a mesh
    // share one entry and its geometry.
    std::map<const MeshData*, CachedMesh> cache;
    for (const SceneMesh& object : objects) {
        if (!object.mesh || object.mesh->positions.empty() || object.mesh->indices.empty())
            continue;
        const MeshData* key = object.mesh.get();
        auto cached = cache.find(key);
        if (cached == cache.end()) {
            auto old = meshCache_.find(key);
            if (old != meshCache_.end()) {
                cached = cache.emplace(key, std::move(old->second)).first;
                // Entries that are carried over leave the old cache, so the release loop below
                // meets only meshes that are no longer on the plate.
                meshCache_.erase(old);
            } else {
                CachedMesh entry;
                entry.mesh = object.mesh;
                // Geometry is built only for a mesh the view has not drawn yet: a new revision that
                // keeps an object's mesh reuses its buffers.
                if (const std::optional<MeshBuffers> buffers = objectBuffers(*object.mesh)) {
                    entry.full = new TriangleGeometry(*buffers);
                    entry.full->setParent(this);
                    entry.drawable = true;
                    ++objectGeometryBuildCount_;
                }
                // A mesh that yielded no buffers is cached too, so it is not tried again for
                // another object or at the next revision.
                cached = cache.emplace(key, std::move(entry)).first;
            }
        }
        const CachedMesh& entry = cached->second;
        if (!entry.drawable)
            continue; // cannot be drawn: not shown, not clickable, ignored by the selection
        const Vec4f q = object.orientation;
        const Vec3f center = object.mesh->center();
        // The row carries the negated centre of the mesh, the shift that brings this centre to the
        // origin: a centre of (10, 5, 2) gives (-10, -5, -2).
        rows.push_back(
            {idText(object.id),
             QVector3D(static_cast<float>(object.offsetX), static_cast<float>(object.offsetY), object.groundOffset),
             QQuaternion(q.w, q.x, q.y, q.z), QVector3D(-center.x, -center.y, -center.z), entry.full.data(),
             entry.moving.data(), false});
        // Filled in step with the rows, so rowIds_[n] names row n of the model. An object has to
        // be skipped before both lists or the indices drift apart.
        ids.push_back(object.id);
    }
    // The model's old rows may still point at these geometries until the reset at the end, which
    // the delayed deletion allows.
    for (auto& [key, entry] : meshCache_) {
        release(entry.full);
        release(entry.moving);
    }
    meshCache_ = std::move(cache);
    // Runs after the new cache is in place, because startDecimation() sets its flag in meshCache_.
    // An entry carried over while its job is running keeps that flag and does not get a second
    // job.
    for (auto& [key, entry] : meshCache_)
        if (entry.drawable && !entry.moving && !entry.decimating && buffersNeedLightCopy(*entry.mesh))
            startDecimation(entry.mesh);
    rowIds_ = std::move(ids);
    rowOf_.clear();
    // emplace() keeps the first row if an id occurs twice.
    for (std::size_t row = 0; row < rowIds_.size(); ++row)
        rowOf_.emplace(rowIds_[row], row);
    objectModel_.reset(std::move(rows));
}

// Three indices make a triangle. A mesh with exactly decimateAbove triangles gets no light copy.
bool PlateCoordinator::buffersNeedLightCopy(const MeshData& mesh) { return mesh.indices.size() / 3 > decimateAbove; }

// Starts the reduction in the background. The job holds the mesh by shared pointer, so the data
// outlives a scene change; the handler for the result holds only a weak one and so does not keep a
// removed mesh alive.
void PlateCoordinator::startDecimation(const std::shared_ptr<const MeshData>& mesh)
{
    meshCache_[mesh.get()].decimating = true;
    auto* watcher = new QFutureWatcher<std::optional<MeshBuffers>>(this);
    const MeshData* key = mesh.get();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, weak = std::weak_ptr(mesh)] {
        watcher->deleteLater();
        std::optional<MeshBuffers> buffers = watcher->result();
        const std::shared_ptr<const MeshData> alive = weak.lock();
        auto entry = meshCache_.find(key);
        // The address alone could belong to another mesh by now. Locking the weak pointer and
        // comparing it with the entry's mesh proves that the result fits.
        if (!buffers || !alive || entry == meshCache_.end() || entry->second.mesh != alive)
            return; // the mesh left the plate meanwhile
        entry->second.decimating = false;
        entry->second.moving = new TriangleGeometry(*buffers);
        entry->second.moving->setParent(this);
        // Objects sharing the mesh share its full geometry, so each such row receives the light
        // copy, without resetting the model.
        for (std::size_t row = 0; row < objectModel_.rows().size(); ++row)
            if (objectModel_.rows()[row].geometry == entry->second.full)
                objectModel_.setMovingGeometry(row, entry->second.moving);
    });
    watcher->setFuture(QtConcurrent::run(&workers_, [mesh] { return decimatedBuffers(*mesh, movingTriangles); }));
}

void PlateCoordinator::applySelection(const std::optional<Uuid>& selected)
{
    // Stored even when no row has this id; all rows then end up unselected.
    lastSelectedObjectID_ = selected;
    for (std::size_t row = 0; row < rowIds_.size(); ++row)
        objectModel_.setSelected(row, selected && rowIds_[row] == *selected);
}

// Registering a node again replaces its id. The key is a plain pointer, so a node has to be
// unregistered before it is destroyed, or a later node at the same address would be taken for the
// old object.
void PlateCoordinator::registerPlacementNode(QQuick3DObject* node, const QString& objectId)
{
    if (node)
        placementNodes_.insert(node, objectId);
}

void PlateCoordinator::unregisterPlacementNode(QQuick3DObject* node) { placementNodes_.remove(node); }

// Walks up from the picked node to the nearest registered one, which alone decides: if its id does
// not parse or is not in the current scene, the search ends there instead of going on to a parent
// further up.
std::optional<Uuid> PlateCoordinator::ownedObjectID(const QQuick3DObject* node) const
{
    for (; node; node = node->parentItem()) {
        const auto found = placementNodes_.constFind(node);
        if (found != placementNodes_.constEnd()) {
            const std::optional<Uuid> id = Uuid::parse(found.value().toStdString());
            // Only an object of the current scene counts.
            if (id && rowOf_.count(*id))
                return id;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The first hit that belongs to an object decides, so the hits must come nearest first. Outside
// place-on-face mode, hits on a toolpath, the bed and object A select A, while a hit on the bed
// alone clears the selection.
void PlateCoordinator::handleClick(const std::vector<Hit>& hits)
{
    for (const Hit& hit : hits) {
        bool underToolpath = false;
        for (const QQuick3DObject* node = hit.node; node && !underToolpath; node = node->parentItem())
            underToolpath = gcodeRoot_ && node == gcodeRoot_;
        if (underToolpath)
            continue;
        const std::optional<Uuid> owner = ownedObjectID(hit.node);
        if (!owner)
            continue; // the bed and anything else that is no object let the click through
        if (!isPlaceOnFaceMode_) {
            emit selectObjectRequested(idText(*owner));
            return;
        }
        const Vec3f n{hit.sceneNormal.x(), hit.sceneNormal.y(), hit.sceneNormal.z()};
        // Without a usable normal nothing is requested, yet the click is used up and does not fall
        // through to an object behind.
        if (const std::optional<Vec3f> normal = PlateRules::placeOnFaceNormal(n))
            emit placeOnFaceRequested(idText(*owner), normal->x, normal->y, normal->z);
        return;
    }
    if (!isPlaceOnFaceMode_)
        emit selectObjectRequested(QString());
}

void PlateCoordinator::setGCodeRoot(QQuick3DObject* node)
{
    if (gcodeRoot_ == node)
        return;
    gcodeRoot_ = node;
    emit gcodeRootChanged();
}

void PlateCoordinator::setModelRootHidden(bool hidden)
{
    if (modelRootHidden_ == hidden)
        return;
    modelRootHidden_ = hidden;
    emit modelRootHiddenChanged();
    // Which light copies count depends on whether the objects or the preview are on show, so the
    // resolution is decided again.
    updateHalfResolution();
}

void PlateCoordinator::updateHalfResolution()
{
    // Half resolution is used only while the camera moves and something heavy is shown: a preview
    // with reduced copies when the objects are hidden, otherwise at least one object that has a
    // light copy.
    bool heavy = hasReducedCopies_ && modelRootHidden_;
    if (!modelRootHidden_)
        for (const ObjectNodeModel::Row& row : objectModel_.rows())
            heavy = heavy || row.movingGeometry;
    const bool half = heavy && camera_.moving();
    if (half == halfResolution_)
        return;
    halfResolution_ = half;
    emit halfResolutionChanged();
}

// ---- Framing ----

void PlateCoordinator::frameCamera(Vec3f center, float radius, bool animated)
{
    camera_.frame(center, radius, animated);
}

void PlateCoordinator::focusOnScene(const std::vector<SceneMesh>& objects)
{
    // Framing the empty plate leaves focusCenter_ and focusRadius_ at their previous values.
    if (objects.empty()) {
        frameCamera(PlateStyle::emptyPlateCenter, PlateStyle::emptyPlateRadius, true);
        return;
    }
    const PlateRules::Focus focus = PlateRules::sceneFocus(objects);
    focusCenter_ = focus.center;
    focusRadius_ = focus.radius;
    frameCamera(focus.center, focus.radius, true);
}

void PlateCoordinator::focusOnToolpaths(const GCodeDocument& document)
{
    const PlateRules::Focus focus = PlateRules::toolpathFocus(document);
    focusCenter_ = focus.center;
    focusRadius_ = focus.radius;
    frameCamera(focus.center, focus.radius, true);
}

// ---- Preview ----

void PlateCoordinator::rebuildToolpath(const std::shared_ptr<const GCodeDocument>& document)
{
    // With a single worker thread the new job waits behind the old one, so stopping that one early
    // shortens the wait.
    if (packCancel_)
        packCancel_->store(true);
    packCancel_.reset();
    // A result that is already on its way cannot be called back by the flag. It carries its own
    // number, say 4, and installToolpath() drops it once the counter stands at 5.
    ++packGeneration_;
    // The rows go first, so the model no longer refers to the geometries released next.
    chunkModel_.reset({});
    for (QPointer<QQuick3DGeometry>& geometry : toolpathGeometry_)
        release(geometry);
    toolpathGeometry_.clear();
    toolpathBytes_ = toolpathSegments_ = 0;
    document_ = document;
    layers_.assign(document ? document->layers.size() : 0, LayerEntry{});
    hasReducedCopies_ = false;
    // A document without layers is treated like no preview: nothing is packed and nothing is
    // pending.
    const bool pending = document && !document->layers.empty();
    if (toolpathPending_ != pending) {
        toolpathPending_ = pending;
        emit toolpathPendingChanged();
    }
    if (!pending)
        return;
    ++toolpathBuildCount_;
    std::int64_t segments = 0;
    for (const GCodeLayer& layer : document->layers)
        segments += static_cast<std::int64_t>(layer.extrusions.size() + layer.travel.size());
    // Extrusion and travel segments count together; only a total above reduceAbove asks for
    // reduced copies.
    const bool reduced = segments > reduceAbove;
    // Shared between the job and the coordinator, so the job can still read the flag after
    // packCancel_ has moved on to a newer preview.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    packCancel_ = cancel;
    const std::uint64_t generation = packGeneration_;
    auto* watcher = new QFutureWatcher<std::shared_ptr<ToolpathPacking::PackedPreview>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        installToolpath(generation, watcher->result());
    });
    // Capturing the document keeps it alive until packing ends, even if the store replaces it
    // meanwhile.
    watcher->setFuture(QtConcurrent::run(&workers_, [document, reduced, cancel] {
        return std::make_shared<ToolpathPacking::PackedPreview>(
            ToolpathPacking::packDocument(*document, reduced, usableCpuCount(), cancel.get()));
    }));
}

void PlateCoordinator::installToolpath(std::uint64_t generation, std::shared_ptr<ToolpathPacking::PackedPreview> packed)
{
    if (generation != packGeneration_ || !packed)
        return; // a newer preview (or none) replaced this one meanwhile
    lastPackSeconds_ = packed->seconds;
    std::vector<ToolpathChunkModel::Row> rows;
    auto add = [&](std::size_t firstLayer, std::size_t lastLayer, bool travel, ToolpathPacking::PackedChunk& chunk,
                   bool reduced) {
        // A chunk without vertices gets neither a geometry nor a row.
        if (chunk.vertexCount == 0)
            return;
        auto* geometry = new ToolpathGeometry(chunk);
        geometry->setParent(this);
        toolpathBytes_ += geometry->byteSize();
        // Reduced chunks stand in for extrusions already counted in the full ones, so they add to
        // the bytes but not to the segments.
        if (!reduced)
            toolpathSegments_ += geometry->segmentCount();
        ++toolpathUploadCount_;
        toolpathGeometry_.emplace_back(geometry);
        rows.push_back({geometry, travel, reduced, static_cast<std::int64_t>(firstLayer),
                        static_cast<std::int64_t>(lastLayer), false});
        chunk = {}; // the geometry shares the bytes; drop this reference
    };
    for (std::size_t i = 0; i < packed->plans.size(); ++i) {
        // packed->full runs parallel to packed->plans: entry i holds the data for plan i.
        const ToolpathPacking::ChunkPlan& plan = packed->plans[i];
        add(plan.firstLayer, plan.lastLayer, plan.travel, packed->full[i], false);
    }
    for (ToolpathPacking::ReducedChunk& stand : packed->reduced)
        add(stand.firstLayer, stand.lastLayer, false, stand.chunk, true);
    hasReducedCopies_ = !packed->reduced.empty();
    packed.reset();
    chunkModel_.reset(std::move(rows));
    // The rows were added as not shown, so the preview would stay invisible without this call.
    applyChunkVisibility();
    toolpathPending_ = false;
    emit toolpathPendingChanged();
    emit toolpathInstalled();
}

void PlateCoordinator::applyLayerVisibility(double layerIndex, bool showTravel)
{
    const std::int64_t shown = PlateRules::shownLayerCount(layerIndex);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        // With a count of 3, layers 0, 1 and 2 are on. Travel is on only where its layer is.
        const bool below = static_cast<std::int64_t>(i) < shown;
        layers_[i] = {below, below && showTravel};
    }
    showTravel_ = showTravel;
    if (shown != shownLayers_) {
        shownLayers_ = shown;
        emit shownLayerCountChanged();
    }
    applyChunkVisibility();
}

void PlateCoordinator::applyChunkVisibility()
{
    const std::int64_t layerCount = static_cast<std::int64_t>(layers_.size());
    // The count is capped at the layers that exist. If none is shown, top is -1.
    const std::int64_t top = std::min(shownLayers_, layerCount) - 1;
    const bool standIns = hasReducedCopies_ && camera_.moving();
    const auto& rows = chunkModel_.rows();
    // While the view moves, the extrusion chunks holding the top shown layer stay in full detail and
    // the stand-ins draw the layers below the first of them.
    std::int64_t fullFrom = shownLayers_;
    // More than one extrusion chunk can hold the top layer; the lowest first layer among them
    // becomes the boundary. If none does, it stays at shownLayers_.
    for (const ToolpathChunkModel::Row& chunk : rows)
        if (!chunk.reduced && !chunk.travel && chunk.firstLayer <= top && top <= chunk.lastLayer)
            fullFrom = std::min(fullFrom, chunk.firstLayer);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const ToolpathChunkModel::Row& chunk = rows[row];
        const bool below = chunk.firstLayer < shownLayers_;
        const bool holdsTop = chunk.firstLayer <= top && top <= chunk.lastLayer;
        bool shown;
        if (chunk.reduced)
            shown = standIns && chunk.firstLayer < fullFrom;
        else if (chunk.travel)
            shown = showTravel_ && below && (!standIns || holdsTop);
        else
            shown = below && (!standIns || holdsTop);
        chunkModel_.setShown(row, shown);
    }
    // The boundary is published for the scene, 48 in the example above, and is announced only when
    // it changes.
    const double cutoff = static_cast<double>(fullFrom);
    if (cutoff != standInLayerCount_) {
        standInLayerCount_ = cutoff;
        emit standInLayerCountChanged();
    }
}

// ---- Look ----

QColor PlateCoordinator::baseDiffuse() { return toColor(PlateStyle::baseDiffuse); }
QColor PlateCoordinator::selectedDiffuse() { return toColor(PlateStyle::selectedDiffuse); }

QVector3D PlateCoordinator::selectedEmissive()
{
    // Emission is added in linear light: the highlight colour converted, at its intensity.
    const PlateStyle::Rgba c = PlateStyle::highlight;
    return QVector3D(linearFromSRGB(c.r), linearFromSRGB(c.g), linearFromSRGB(c.b)) * PlateStyle::highlightIntensity;
}

// The colours follow the order of allExtrusionKinds(), so a kind's index there is also its index
// in this list.
QVariantList PlateCoordinator::kindColors()
{
    QVariantList colors;
    for (ExtrusionKind kind : allExtrusionKinds()) {
        const Vec3f c = rgb(kind);
        colors.append(QVector3D(c.x, c.y, c.z));
    }
    return colors;
}

QColor PlateCoordinator::ambientColor()
{
    // The ambient light (0.62, 0.66, 0.78) at intensity 330 of a neutral 1000: scaled in linear light.
    const float scale = 0.33f;
    // Each channel is made linear, scaled and converted back: 0.62 becomes about 0.342, then
    // 0.113, then 0.37. Scaling the sRGB value directly would give about 0.20, which is too dark.
    return QColor::fromRgbF(sRGBFromLinear(scale * linearFromSRGB(0.62f)),
                            sRGBFromLinear(scale * linearFromSRGB(0.66f)),
                            sRGBFromLinear(scale * linearFromSRGB(0.78f)));
}

} // namespace vellomar
