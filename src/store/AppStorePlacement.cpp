// The store's placement rules: ground offsets, offsets held on the bed, and a free spot for a new
// object, applied to the plate with the pure rules of BedPlacement.

#include "store/AppStore.h"
#include "store/BedPlacement.h"

#include <algorithm>

namespace vellomar {

namespace {
// Turns a mesh, its settings and the current printer into offsets, a ground height and a
// fits-or-not answer. The placement methods measure the object first and then write the result
// through editObject, doing nothing for an index without a loaded mesh. A freshly loaded object
// gets its ground offset, then a free spot, then a clamp. The fit checks share a per-object cache
// of rotated bounds, which refreshPlateFit prunes before it updates the plate-wide flag.
bool isLoaded(const std::vector<SceneObject>& objects, std::ptrdiff_t index)
{
    // The range tests must come first, since the mesh test indexes the vector. An object that is
    // still loading has a null mesh and counts as not loaded.
    return index >= 0 && static_cast<std::size_t>(index) < objects.size() &&
           objects[static_cast<std::size_t>(index)].mesh;
}
} // namespace

void AppStore::refreshGroundOffset(std::ptrdiff_t index)
{
    if (!isLoaded(objects_, index))
        return;
    editObject(static_cast<std::size_t>(index),
               [](SceneObject& object) { object.groundOffset = object.settings.groundOffset(*object.mesh); });
}

// The limits depend on the footprint under the current settings, so call this after a change of
// rotation or printer.
void AppStore::clampOffsets(std::ptrdiff_t index)
{
    if (!isLoaded(objects_, index))
        return;
    const auto position = static_cast<std::size_t>(index);
    const SceneObject& object = objects_[position];
    const BedPlacement::Extent size = BedPlacement::footprint(*object.mesh, object.settings);
    const PrinterPreset& printer = printSettings_.printer;
    const double x = BedPlacement::clampOffset(object.settings.offsetX, printer.buildWidth, size.x);
    const double y = BedPlacement::clampOffset(object.settings.offsetY, printer.buildDepth, size.y);
    editObject(position, [x, y](SceneObject& o) {
        o.settings.offsetX = x;
        o.settings.offsetY = y;
    });
}

void AppStore::autoPlaceIfNeeded(std::ptrdiff_t index)
{
    // An object alone on the plate keeps its offsets, as there is nothing to avoid.
    if (objects_.size() <= 1 || !isLoaded(objects_, index))
        return;
    const auto position = static_cast<std::size_t>(index);
    const PrinterPreset& printer = printSettings_.printer;
    std::vector<BedPlacement::Rectangle> neighbours;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const SceneObject& other = objects_[i];
        // The object must not block its own spot, and one still loading has no footprint yet.
        if (i == position || !other.mesh)
            continue;
        neighbours.push_back(BedPlacement::occupied(BedPlacement::footprint(*other.mesh, other.settings),
                                                    other.settings.offsetX, other.settings.offsetY, printer.buildWidth,
                                                    printer.buildDepth));
    }
    const SceneObject& object = objects_[position];
    const std::optional<BedPlacement::Offsets> spot = BedPlacement::freeSpot(
        BedPlacement::footprint(*object.mesh, object.settings), neighbours, printer.buildWidth, printer.buildDepth);
    // With no free spot the offsets stay as they were; applyLoadedMesh clamps them to the bed
    // afterwards.
    if (!spot)
        return;
    editObject(position, [spot](SceneObject& o) {
        o.settings.offsetX = spot->x;
        o.settings.offsetY = spot->y;
    });
}

// The object must have a mesh, because a miss dereferences it.
ObjectMath::Bounds AppStore::cachedVertexBounds(const SceneObject& object) const
{
    const Mat3f rotation = object.settings.rotation();
    VertexBoundsEntry& entry = vertexBoundsCache_[object.id];
    // A new entry holds no mesh, so the first call always computes. Offsets are not compared, so
    // moving an object reuses its bounds, while a new mesh or rotation recomputes them.
    if (entry.mesh.lock() != object.mesh || !(entry.rotation == rotation)) {
        entry.mesh = object.mesh;
        entry.rotation = rotation;
        entry.bounds = BedPlacement::vertexBounds(*object.mesh, rotation);
    }
    return entry.bounds;
}

// An index out of range, a mesh still loading and a mesh without triangles all count as fitting,
// so none of them raises a problem.
bool AppStore::objectFitsPrinter(std::size_t index) const
{
    if (index >= objects_.size())
        return true;
    const SceneObject& object = objects_[index];
    if (!object.mesh || object.mesh->indices.empty())
        return true;
    const BedPlacement::PlacedBox box = BedPlacement::placedBox(cachedVertexBounds(object), object.settings);
    return BedPlacement::fitsBuildVolume(box, printSettings_.printer);
}

// Reports only the first object that does not fit, or nullopt when there is none.
std::optional<QString> AppStore::buildVolumeProblem() const
{
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (objectFitsPrinter(i))
            continue;
        const SceneObject& object = objects_[i];
        const PrinterPreset& printer = printSettings_.printer;
        const BedPlacement::PlacedBox box = BedPlacement::placedBox(cachedVertexBounds(object), object.settings);
        const QString name = QString::fromStdString(object.name);
        const QString printerName = QString::fromStdString(printer.name);
        const BedPlacement::Extent size = box.size();
        // The 0.001 mm slack absorbs rounding: on a 220 mm wide bed, a 220.0005 mm box is not too
        // large.
        const bool tooLarge = size.x > printer.buildWidth + 0.001 || size.y > printer.buildDepth + 0.001 ||
                              box.height > printer.buildHeight + 0.001;
        if (!tooLarge) // smaller than the volume, but placed past an edge
            return QStringLiteral("“%1” reaches past the edge of the %2’s bed. Move it back onto the bed, then slice "
                                  "again.")
                .arg(name, printerName);
        // One arg call fills all the places in a single pass, so a “%2” inside an object's name is
        // not replaced.
        return QStringLiteral("“%1” is %2 × %3 × %4 mm — larger than the %5’s build volume of %6 × %7 × %8 mm.")
            .arg(name, QString::asprintf("%.1f", size.x), QString::asprintf("%.1f", size.y),
                 QString::asprintf("%.1f", box.height), printerName, QString::number(printer.buildWidth),
                 QString::number(printer.buildDepth), QString::number(printer.buildHeight));
    }
    return std::nullopt;
}

void AppStore::refreshPlateFit()
{
    // Entries of objects that have left the plate go; the others stay valid for their mesh and rotation.
    std::erase_if(vertexBoundsCache_, [this](const auto& entry) {
        return std::none_of(objects_.begin(), objects_.end(),
                            [&](const SceneObject& object) { return object.id == entry.first; });
    });
    // An empty plate fits, and the loop stops at the first object that does not.
    bool fits = true;
    for (std::size_t i = 0; i < objects_.size() && fits; ++i)
        fits = objectFitsPrinter(i);
    if (fits == plateFitsPrinter_)
        return;
    // Stored before the signal, so a directly connected slot reads the new value.
    plateFitsPrinter_ = fits;
    emit plateFitsPrinterChanged();
}

} // namespace vellomar
