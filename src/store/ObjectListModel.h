#pragma once
// The plate's objects as a list model for the window: one row per object of AppStore::objects, in
// plate order. The store announces every structural change through the insert / remove / reset
// calls below, which bracket the real change of its list, so a view never reads a row that has
// already moved; edits in place update only the rows they touched.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// moc (Qt 6.4) cannot parse the standard library's concepts headers; it needs none of these.
#ifndef Q_MOC_RUN
#include <cstddef>
#include <functional>
#include <optional>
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

    // Called by the store only. Each runs `change` (which edits the store's list) between the
    // model's begin and end notifications.
    void insertRow(std::size_t row, const std::function<void()>& change);
    void removeRow(std::size_t row, const std::function<void()>& change);
    void reset(const std::function<void()>& change);
    // The rows whose data changed in place (any order, duplicates allowed).
    void rowsEdited(std::vector<std::size_t> rows);
    // The selection moved between these rows (either may be absent).
    void selectionMoved(std::optional<std::size_t> from, std::optional<std::size_t> to);

private:
    void followPrinter();

    AppStore* store_;
};

} // namespace vellomar
