#pragma once
// The plate's objects as a list model for the window: one row per object of AppStore::objects, in
// plate order. Rows follow the store: an append or a single removal moves only that row, edits in
// place update the rows' data, anything else resets the model.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// moc (Qt 6.4) cannot parse the standard library's concepts headers; it needs none of these.
#ifndef Q_MOC_RUN
#include "model/Uuid.h"

#include <vector>
#endif

namespace vellomar {

class AppStore;

class ObjectListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read AppStore.objects.")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        IsLoadingRole,
        IsSelectedRole,
        TrianglesRole,
        FileSizeRole, // bytes, or null when unknown
        SizeXRole,    // mesh extent in mm (0 while loading)
        SizeYRole,
        SizeZRole,
        LayerHeightRole,
        InfillRole,
        SupportsRole,
        SpeedScaleRole,
        OffsetXRole,
        OffsetYRole,
        RotationZRole,
        FitsPrinterRole, // within the printer's build volume where it is placed (true while loading)
    };
    Q_ENUM(Role)

    explicit ObjectListModel(AppStore* store);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void followObjects();
    void followSelection();
    void followPrinter();

    AppStore* store_;
    std::vector<Uuid> rows_; // the ids the views currently know, in row order
};

} // namespace vellomar
