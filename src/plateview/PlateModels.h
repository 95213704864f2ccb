#pragma once
// The list models that the plate view's Repeater3Ds draw: one row per object node chain, one row
// per toolpath chunk. Rows change only through these setters, which stay silent for equal values.

#include <QAbstractListModel>
#include <QPointer>
#include <QQuaternion>
#include <QQuick3DGeometry>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace vellomar {

class ObjectNodeModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        ObjectIdRole = Qt::UserRole + 1,
        PositionRole,
        RotationRole,
        CenteringRole,
        GeometryRole,
        MovingGeometryRole,
        SelectedRole,
    };
    struct Row {
        QString objectId;
        QVector3D position; // bed frame: (offsetX, offsetY, groundOffset)
        QQuaternion rotation;
        QVector3D centering; // −(minBound + maxBound)/2
        QPointer<QQuick3DGeometry> geometry;
        QPointer<QQuick3DGeometry> movingGeometry; // a lighter copy drawn while the view moves, or null
        bool selected = false;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Row>& rows() const { return rows_; }
    void reset(std::vector<Row> rows);
    void setPlacement(std::size_t row, const QVector3D& position, const QQuaternion& rotation);
    void setSelected(std::size_t row, bool selected);
    void setMovingGeometry(std::size_t row, QQuick3DGeometry* geometry);

private:
    std::vector<Row> rows_;
};

class ToolpathChunkModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        GeometryRole = Qt::UserRole + 1,
        TravelRole,
        ReducedRole,
        ShownRole,
    };
    struct Row {
        QPointer<QQuick3DGeometry> geometry;
        bool travel = false;
        bool reduced = false; // the stand-in drawn while the view moves
        std::int64_t firstLayer = 0, lastLayer = 0;
        bool shown = false;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Row>& rows() const { return rows_; }
    void reset(std::vector<Row> rows);
    void setShown(std::size_t row, bool shown);

private:
    std::vector<Row> rows_;
};

} // namespace vellomar
