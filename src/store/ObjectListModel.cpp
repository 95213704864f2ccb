/*
 * Shows the store's objects to Qt views as a flat list, one row per object in the store's order.
 * It keeps no copy: data reads the store at each call, so the store and the signals must stay in
 * step. Changes to the number of rows run inside insertRow, removeRow or reset, while rowsEdited,
 * selectionMoved and followPrinter announce new values in rows that stay where they are.
 */
#include "store/ObjectListModel.h"

#include "store/AppStore.h"

#include <algorithm>

namespace vellomar {

// The store is also the Qt parent, so it deletes a model that still exists when it is destroyed
// itself.
ObjectListModel::ObjectListModel(AppStore* store)
    : QAbstractListModel(store)
    , store_(store)
{
    // The plate's fit follows the printer, for every row at once.
    connect(store, &AppStore::printSettingsChanged, this, &ObjectListModel::followPrinter);
}

int ObjectListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(store_->objects().size());
}

QVariant ObjectListModel::data(const QModelIndex& index, int role) const
{
    const auto& objects = store_->objects();
    // Rejects an invalid index, one from another model and a row past the end before the row is
    // used to index the vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SceneObject& object = objects[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(object.name);
    case IdRole:
        return QString::fromStdString(object.id.toString());
    case IsLoadingRole:
        // An object without a mesh counts as loading; its triangle count and sizes read as 0 until
        // the mesh is there.
        return !object.mesh;
    case IsSelectedRole:
        return store_->selectedObjectID() == object.id;
    case TrianglesRole:
        return object.mesh ? static_cast<qint64>(object.mesh->triangleCount()) : qint64(0);
    case FileSizeRole:
        // An unknown size gives an invalid QVariant, which differs from a file of 0 bytes.
        return object.fileSize ? QVariant(static_cast<qint64>(*object.fileSize)) : QVariant();
    case SizeXRole:
        // The sizes come from the mesh's own bounds, so the object's rotation does not change
        // them.
        return object.mesh ? static_cast<double>(object.mesh->maxBound.x - object.mesh->minBound.x) : 0.0;
    case SizeYRole:
        return object.mesh ? static_cast<double>(object.mesh->maxBound.y - object.mesh->minBound.y) : 0.0;
    case SizeZRole:
        return object.mesh ? static_cast<double>(object.mesh->maxBound.z - object.mesh->minBound.z) : 0.0;
    case LayerHeightRole:
        return object.settings.layerHeight;
    case InfillRole:
        return object.settings.infill;
    case SupportsRole:
        return object.settings.supports;
    case SpeedScaleRole:
        return object.settings.speedScale;
    case OffsetXRole:
        return object.settings.offsetX;
    case OffsetYRole:
        return object.settings.offsetY;
    case RotationZRole:
        return object.settings.rotationZ;
    case FitsPrinterRole:
        // Computed by the store rather than held in the object, so it can change with no edit to
        // the row; followPrinter covers that case.
        return store_->objectFitsPrinter(static_cast<std::size_t>(index.row()));
    default:
        return {};
    }
}

QHash<int, QByteArray> ObjectListModel::roleNames() const
{
    // QML delegates find the roles by these strings, so renaming one breaks its bindings.
    return {{IdRole, "objectId"},
            {NameRole, "name"},
            {IsLoadingRole, "isLoading"},
            {IsSelectedRole, "isSelected"},
            {TrianglesRole, "triangles"},
            {FileSizeRole, "fileSize"},
            {SizeXRole, "sizeX"},
            {SizeYRole, "sizeY"},
            {SizeZRole, "sizeZ"},
            {LayerHeightRole, "layerHeight"},
            {InfillRole, "infill"},
            {SupportsRole, "supports"},
            {SpeedScaleRole, "speedScale"},
            {OffsetXRole, "offsetX"},
            {OffsetYRole, "offsetY"},
            {RotationZRole, "rotationZ"},
            {FitsPrinterRole, "fitsPrinter"}};
}

void ObjectListModel::insertRow(std::size_t row, const std::function<void()>& change)
{
    // Qt must hear of the insertion before the list changes. The callback has to add exactly one
    // object at this row, and a row equal to the current count appends.
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
    change();
    endInsertRows();
}

void ObjectListModel::removeRow(std::size_t row, const std::function<void()>& change)
{
    // The row must still exist here; the callback removes that one object before endRemoveRows.
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
    change();
    endRemoveRows();
}

void ObjectListModel::reset(const std::function<void()>& change)
{
    // For changes that do not come down to one row: views drop what they hold and read everything
    // again.
    beginResetModel();
    change();
    endResetModel();
}

void ObjectListModel::followPrinter()
{
    const auto count = static_cast<int>(store_->objects().size());
    // An empty list has no first or last index to report.
    if (count > 0)
        emit dataChanged(index(0), index(count - 1), {FitsPrinterRole});
}

// Call it after the edit, since views read the new values in answer to the signal. No roles are
// named, which tells them that any may have changed.
void ObjectListModel::rowsEdited(std::vector<std::size_t> rows)
{
    // Finding runs needs ascending rows without repeats: 4, 1, 2, 2 becomes 1, 2, 4 and gives two
    // signals, for 1 to 2 and for 4.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const std::size_t count = store_->objects().size();
    // One signal per run of neighbouring rows.
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
            ++last;
        if (rows[last] < count)
            emit dataChanged(index(static_cast<int>(rows[first])), index(static_cast<int>(rows[last])));
        first = last + 1;
    }
}

// Either row may be empty when nothing was or is selected, and a row past the end is skipped. The
// store's selection must already have moved, because data compares against it.
void ObjectListModel::selectionMoved(std::optional<std::size_t> from, std::optional<std::size_t> to)
{
    const std::size_t count = store_->objects().size();
    for (const std::optional<std::size_t>& row : {from, to})
        if (row && *row < count)
            emit dataChanged(index(static_cast<int>(*row)), index(static_cast<int>(*row)), {IsSelectedRole});
}

} // namespace vellomar
