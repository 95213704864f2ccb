// Opening models and editing the plate: adding, removing, duplicating and selecting objects, moving,
// spinning and centring the selection, and laying an object on one of its faces.

#include "store/AppStore.h"

#include "import/MeshLoader.h"
#include "store/BedPlacement.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

namespace vellomar {
namespace {

// What a background load hands back to the main thread: the mesh, or the failure's text.
struct LoadOutcome {
    std::shared_ptr<const MeshData> mesh;
    QString failure;
};

LoadOutcome loadInBackground(const std::filesystem::path& url)
{
    try {
        return {std::make_shared<const MeshData>(MeshLoader::load(url)), {}};
    } catch (const std::exception& error) {
        // vellomar::Error carries the user-facing text; anything else still describes itself.
        return {nullptr, QString::fromUtf8(error.what())};
    }
}

} // namespace

std::string AppStore::uniqueName(const std::filesystem::path& url) const
{
    // A name is text: a file name that is not UTF-8 shows its stray bytes as U+FFFD.
    std::string base = QFile::decodeName(url.stem().c_str()).toStdString();
    const auto taken = [&](const std::string& name) {
        return std::any_of(objects_.begin(), objects_.end(), [&](const SceneObject& o) { return o.name == name; });
    };
    if (!taken(base))
        return base;
    for (std::int64_t suffix = 2;; ++suffix) {
        std::string candidate = base + " " + std::to_string(suffix);
        if (!taken(candidate))
            return candidate;
    }
}

ObjectSettings AppStore::defaultObjectSettings() const
{
    // The per-object values in force now: the selected object's, or the plate defaults.
    const SliceSettings current = settings();
    ObjectSettings result;
    result.layerHeight = current.layerHeight;
    result.infill = current.infill;
    result.supports = current.supports;
    result.speedScale = current.speedScale;
    return result;
}

void AppStore::open(const QUrl& url)
{
    // Only a file on this machine is opened: another scheme, or a file URL naming another host,
    // never reaches the file system as a path.
    const QString host = url.host();
    if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == QStringLiteral("localhost"))) {
        setErrorMessage(QStringLiteral("“") + url.toDisplayString() +
                        QStringLiteral("” isn’t a file on this computer. Vellomar opens model files from local "
                                       "folders."));
        return;
    }
    // The path's bytes exactly as the URL encodes them: file names need not be UTF-8.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    open(std::filesystem::path(bytes.toStdString()));
}

void AppStore::open(const std::filesystem::path& url)
{
    if (!MeshLoader::isSupported(url)) {
        setErrorMessage(QStringLiteral("“") + QString::fromStdString(url.filename().string()) +
                        QStringLiteral("” isn’t a supported model. Vellomar reads STL, OBJ and 3MF."));
        return;
    }

    SceneObject object;
    object.id = Uuid::generate();
    object.url = url;
    object.name = uniqueName(url);
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(url, sizeError);
    if (!sizeError)
        object.fileSize = static_cast<std::int64_t>(size);
    object.settings = defaultObjectSettings(); // before the selection moves to the new object
    object.groundOffset = 0;
    const Uuid id = object.id;

    const ObjectEditGroup group(*this);
    appendObject(std::move(object));
    setSelectedObjectID(id);
    bumpSceneRevision();
    setNeedsSlice(true);
    discardGCode();

    // The watcher belongs to the store, so a load that finishes after the store is gone is dropped.
    auto* watcher = new QFutureWatcher<LoadOutcome>(this);
    connect(watcher, &QFutureWatcher<LoadOutcome>::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        LoadOutcome outcome = watcher->result();
        if (outcome.mesh)
            applyLoadedMesh(id, std::move(outcome.mesh));
        else
            applyFailedLoad(id, outcome.failure);
    });
    watcher->setFuture(QtConcurrent::run([url] { return loadInBackground(url); }));
}

void AppStore::applyLoadedMesh(const Uuid& id, std::shared_ptr<const MeshData> mesh)
{
    const auto index = indexOf(id);
    if (!index) // removed, or the plate was closed, while it loaded
        return;
    const ObjectEditGroup group(*this);
    editObject(*index, [&](SceneObject& object) { object.mesh = std::move(mesh); });
    const auto position = static_cast<std::ptrdiff_t>(*index);
    refreshGroundOffset(position);
    autoPlaceIfNeeded(position);
    clampOffsets(position);
    bumpSceneRevision();
    setNeedsSlice(true);
    maybeAutoSlice();
}

void AppStore::applyFailedLoad(const Uuid& id, const QString& message)
{
    // An in-place edit of the list: it notifies even when the object was already gone.
    const ObjectEditGroup group(*this);
    while (const auto index = indexOf(id))
        removeObjectAt(*index);
    objectsTouched();
    if (selectedObjectID_ == id)
        setSelectedObjectID(objects_.empty() ? std::nullopt : std::optional<Uuid>(objects_.back().id));
    bumpSceneRevision();
    setErrorMessage(message);
    maybeAutoSlice();
}

void AppStore::closeModel()
{
    setObjects({});
    setSelectedObjectID(std::nullopt);
    setIsPlacingOnFace(false);
    bumpSceneRevision();
    discardGCode();
    setNeedsSlice(false);
    setSenderNoteValue(std::nullopt);
}

void AppStore::removeSelectedObject()
{
    const auto index = selectedObjectIndex();
    if (!index)
        return;
    const ObjectEditGroup group(*this);
    removeObjectAt(*index);
    std::optional<Uuid> next;
    if (*index < objects_.size())
        next = objects_[*index].id;
    else if (!objects_.empty())
        next = objects_.back().id;
    setSelectedObjectID(next);
    if (!next)
        setIsPlacingOnFace(false);
    bumpSceneRevision();
    discardGCode();
    setNeedsSlice(!objects_.empty());
}

void AppStore::selectObject(const Uuid& id)
{
    if (indexOf(id))
        setSelectedObjectID(id);
}

void AppStore::selectObject(const QString& id)
{
    if (const std::optional<Uuid> parsed = Uuid::parse(id.toStdString()))
        selectObject(*parsed);
}

void AppStore::clearSelection()
{
    if (!selectedObjectID_)
        return;
    setSelectedObjectID(std::nullopt);
    setIsPlacingOnFace(false);
}

void AppStore::duplicateSelectedObject()
{
    const auto index = selectedObjectIndex();
    if (!index || !objects_[*index].mesh)
        return;
    const SceneObject& source = objects_[*index];
    const BedPlacement::Extent size = BedPlacement::footprint(*source.mesh, source.settings);

    SceneObject copy;
    copy.id = Uuid::generate();
    copy.url = source.url;
    copy.name = uniqueName(source.url);
    copy.mesh = source.mesh;
    copy.settings = source.settings;
    copy.settings.offsetX = source.settings.offsetX + size.x + 5; // just right of the source
    copy.fileSize = source.fileSize;
    copy.groundOffset = source.groundOffset;
    const Uuid id = copy.id;

    const ObjectEditGroup group(*this);
    appendObject(std::move(copy));
    setSelectedObjectID(id);
    clampOffsets(static_cast<std::ptrdiff_t>(objects_.size()) - 1);
    bumpSceneRevision();
    discardGCode();
    setNeedsSlice(true);
}

void AppStore::placementEdited(std::size_t index)
{
    // The object stands on the bed and within it again, and the preview no longer shows the plate.
    refreshGroundOffset(static_cast<std::ptrdiff_t>(index));
    clampOffsets(static_cast<std::ptrdiff_t>(index));
    discardGCode();
    setNeedsSlice(true);
}

void AppStore::setOffsetX(double value)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(value))
        return;
    const ObjectEditGroup group(*this);
    const double limit = maxOffsetX(); // 0 while the object loads
    editObject(*index, [&](SceneObject& o) { o.settings.offsetX = std::min(limit, std::max(-limit, value)); });
    placementEdited(*index);
}

void AppStore::setOffsetY(double value)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(value))
        return;
    const ObjectEditGroup group(*this);
    const double limit = maxOffsetY();
    editObject(*index, [&](SceneObject& o) { o.settings.offsetY = std::min(limit, std::max(-limit, value)); });
    placementEdited(*index);
}

void AppStore::setRotationZ(double degrees)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(degrees))
        return;
    const ObjectEditGroup group(*this);
    double turned = std::fmod(degrees, 360.0); // keeps the sign of `degrees`
    if (turned < 0)
        turned += 360;
    editObject(*index, [turned](SceneObject& o) { o.settings.rotationZ = turned; });
    placementEdited(*index);
}

void AppStore::centerSelectedObject()
{
    const auto index = selectedObjectIndex();
    if (!index)
        return;
    const ObjectEditGroup group(*this);
    editObject(*index, [](SceneObject& o) {
        o.settings.offsetX = 0;
        o.settings.offsetY = 0;
    });
    placementEdited(*index);
}

void AppStore::beginPlaceOnFace()
{
    if (gcode_ || objects_.empty() || isLoadingModel())
        return;
    if (!selectedObjectIndex()) {
        setErrorMessage(QStringLiteral("Select an object first, then click a face to lay it on the bed."));
        return;
    }
    setIsPlacingOnFace(true);
}

void AppStore::placeObject(const Uuid& id, Vec3f onFaceNormal)
{
    const auto index = indexOf(id);
    if (!index || !objects_[*index].mesh)
        return;
    const ObjectEditGroup group(*this);
    editObject(*index, [&](SceneObject& o) { o.settings = o.settings.placing(onFaceNormal); });
    refreshGroundOffset(static_cast<std::ptrdiff_t>(*index));
    clampOffsets(static_cast<std::ptrdiff_t>(*index));
    setIsPlacingOnFace(false);
    bumpSceneRevision();
    discardGCode();
    setNeedsSlice(true);
    setIsPreviewStale(false);
}

void AppStore::placeObject(const QString& id, float normalX, float normalY, float normalZ)
{
    if (const std::optional<Uuid> parsed = Uuid::parse(id.toStdString()))
        placeObject(*parsed, Vec3f{normalX, normalY, normalZ});
}

} // namespace vellomar
