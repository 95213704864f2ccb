#include "store/ObjectListModel.h"

#include "store/AppStore.h"

#include <algorithm>

namespace vellomar {

ObjectListModel::ObjectListModel(AppStore* store)
    : QAbstractListModel(store)
    , store_(store)
{
    connect(store, &AppStore::objectsChanged, this, &ObjectListModel::followObjects);
    connect(store, &AppStore::selectedObjectIDChanged, this, &ObjectListModel::followSelection);
    connect(store, &AppStore::printSettingsChanged, this, &ObjectListModel::followPrinter);
    for (const SceneObject& object : store->objects())
        rows_.push_back(object.id);
}

int ObjectListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ObjectListModel::data(const QModelIndex& index, int role) const
{
    const auto& objects = store_->objects();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= objects.size())
        return {};
    const SceneObject& object = objects[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(object.name);
    case IdRole:
        return QString::fromStdString(object.id.toString());
    case IsLoadingRole:
        return !object.mesh;
    case IsSelectedRole:
        return store_->selectedObjectID() == object.id;
    case TrianglesRole:
        return object.mesh ? static_cast<qint64>(object.mesh->triangleCount()) : qint64(0);
    case FileSizeRole:
        return object.fileSize ? QVariant(static_cast<qint64>(*object.fileSize)) : QVariant();
    case SizeXRole:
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
        return store_->objectFitsPrinter(static_cast<std::size_t>(index.row()));
    default:
        return {};
    }
}

QHash<int, QByteArray> ObjectListModel::roleNames() const
{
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

void ObjectListModel::followObjects()
{
    std::vector<Uuid> now;
    now.reserve(store_->objects().size());
    for (const SceneObject& object : store_->objects())
        now.push_back(object.id);

    if (now == rows_) {
        if (!rows_.empty())
            emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
        return;
    }
    const bool appended = now.size() > rows_.size() && std::equal(rows_.begin(), rows_.end(), now.begin());
    if (appended) {
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(now.size()) - 1);
        rows_ = std::move(now);
        endInsertRows();
        return;
    }
    if (now.size() + 1 == rows_.size()) {
        const auto split = std::mismatch(now.begin(), now.end(), rows_.begin()).second;
        const auto row = split - rows_.begin();
        if (std::equal(split + 1, rows_.end(), now.begin() + row)) {
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
            rows_ = std::move(now);
            endRemoveRows();
            return;
        }
    }
    beginResetModel();
    rows_ = std::move(now);
    endResetModel();
}

void ObjectListModel::followPrinter()
{
    if (!rows_.empty())
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {FitsPrinterRole});
}

void ObjectListModel::followSelection()
{
    if (!rows_.empty())
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {IsSelectedRole});
}

} // namespace vellomar
