/*
 * Feeds the QML scene one row per object and one per toolpath chunk. A reset swaps the whole list,
 * while the setters change a single row and announce just the roles that differ, so only the
 * bindings on those roles run again. Values are stored before the signal goes out, because views
 * read them back through data() while it is being delivered. Setters ignore a row past the end and
 * stay silent when nothing changed.
 */
#include "plateview/PlateModels.h"

namespace vellomar {

int ObjectNodeModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invalid root index has children, as Qt expects of list models.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ObjectNodeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ObjectIdRole:
        return row.objectId;
    case PositionRole:
        return row.position;
    case RotationRole:
        return row.rotation;
    case CenteringRole:
        return row.centering;
    case GeometryRole:
        // Passed as a plain QObject pointer, which QML can bind to; a row without geometry yields
        // null.
        return QVariant::fromValue<QObject*>(row.geometry.data());
    case MovingGeometryRole:
        return QVariant::fromValue<QObject*>(row.movingGeometry.data());
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> ObjectNodeModel::roleNames() const
{
    // Delegates bind to these strings, so renaming one breaks the scene without a compile error.
    // Some differ from their role: PositionRole is "placement" and RotationRole is "orientation".
    return {{ObjectIdRole, "objectId"},   {PositionRole, "placement"},    {RotationRole, "orientation"},
            {CenteringRole, "centering"}, {GeometryRole, "meshGeometry"}, {MovingGeometryRole, "movingMeshGeometry"},
            {SelectedRole, "selected"}};
}

void ObjectNodeModel::reset(std::vector<Row> rows)
{
    // The begin and end calls must enclose the swap. Views then drop their delegates and create
    // new ones, which is why smaller changes go through the setters.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ObjectNodeModel::setPlacement(std::size_t row, const QVector3D& position, const QQuaternion& rotation)
{
    if (row >= rows_.size())
        return;
    Row& entry = rows_[row];
    QList<int> roles;
    // Exact comparison: a move of any size must reach the node, and an unchanged value none.
    if (entry.position.x() != position.x() || entry.position.y() != position.y() ||
        entry.position.z() != position.z()) {
        entry.position = position;
        roles.append(PositionRole);
    }
    // A quaternion and its negation mean the same turn but differ here, which costs just one
    // redundant update.
    if (entry.rotation.scalar() != rotation.scalar() || entry.rotation.x() != rotation.x() ||
        entry.rotation.y() != rotation.y() || entry.rotation.z() != rotation.z()) {
        entry.rotation = rotation;
        roles.append(RotationRole);
    }
    // One signal covers both fields: moving x from 10 to 10.5 with the same rotation sends
    // PositionRole alone.
    if (!roles.isEmpty())
        emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), roles);
}

void ObjectNodeModel::setSelected(std::size_t row, bool selected)
{
    if (row >= rows_.size() || rows_[row].selected == selected)
        return;
    rows_[row].selected = selected;
    emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), {SelectedRole});
}

void ObjectNodeModel::setMovingGeometry(std::size_t row, QQuick3DGeometry* geometry)
{
    if (row >= rows_.size() || rows_[row].movingGeometry == geometry)
        return;
    // Only the pointer is kept and no parent is set, so the caller still has to manage the
    // geometry's lifetime. Passing null clears the light copy.
    rows_[row].movingGeometry = geometry;
    emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), {MovingGeometryRole});
}

int ToolpathChunkModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ToolpathChunkModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case GeometryRole:
        return QVariant::fromValue<QObject*>(row.geometry.data());
    case TravelRole:
        return row.travel;
    case ReducedRole:
        return row.reduced;
    case ShownRole:
        return row.shown;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolpathChunkModel::roleNames() const
{
    return {{GeometryRole, "chunkGeometry"}, {TravelRole, "travel"}, {ReducedRole, "reduced"}, {ShownRole, "shown"}};
}

void ToolpathChunkModel::reset(std::vector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ToolpathChunkModel::setShown(std::size_t row, bool shown)
{
    if (row >= rows_.size() || rows_[row].shown == shown)
        return;
    // Only the flag changes and the row keeps its geometry, so showing or hiding a chunk needs no
    // new buffers.
    rows_[row].shown = shown;
    emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), {ShownRole});
}

} // namespace vellomar
