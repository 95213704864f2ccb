// The store's placement rules: ground offsets, offsets held on the bed, and a free spot for a new
// object, applied to the plate with the pure rules of BedPlacement.

#include "store/AppStore.h"
#include "store/BedPlacement.h"

namespace vellomar {

namespace {
bool isLoaded(const std::vector<SceneObject>& objects, std::ptrdiff_t index)
{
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
    if (objects_.size() <= 1 || !isLoaded(objects_, index))
        return;
    const auto position = static_cast<std::size_t>(index);
    const PrinterPreset& printer = printSettings_.printer;
    std::vector<BedPlacement::Rectangle> neighbours;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const SceneObject& other = objects_[i];
        if (i == position || !other.mesh)
            continue;
        neighbours.push_back(BedPlacement::occupied(BedPlacement::footprint(*other.mesh, other.settings),
                                                    other.settings.offsetX, other.settings.offsetY, printer.buildWidth,
                                                    printer.buildDepth));
    }
    const SceneObject& object = objects_[position];
    const std::optional<BedPlacement::Offsets> spot = BedPlacement::freeSpot(
        BedPlacement::footprint(*object.mesh, object.settings), neighbours, printer.buildWidth, printer.buildDepth);
    if (!spot)
        return;
    editObject(position, [spot](SceneObject& o) {
        o.settings.offsetX = spot->x;
        o.settings.offsetY = spot->y;
    });
}

} // namespace vellomar
