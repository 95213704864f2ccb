// The plate's list model: the item-model contract through every plate operation, and one
// notification per plate edit with data changes for the edited rows only.
#include "StoreTestSupport.h"

#include "store/ObjectListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace vellomar;
using namespace vellomar::testing;

namespace {

// Collects the model tester's complaints (it reports them as warnings in the qt.modeltest category).
class ModelTesterWarnings {
public:
    // qInstallMessageHandler returns the handler it replaces, which the destructor puts back.
    // While this object lives, handle does not pass anything on to previous_, so other log output
    // is dropped.
    ModelTesterWarnings() { previous_ = qInstallMessageHandler(&ModelTesterWarnings::handle); }
    ~ModelTesterWarnings() { qInstallMessageHandler(previous_); }
    // The handler is a plain function pointer with no object behind it, so the list has to be
    // static. It outlives each instance, which is why the test clears it before use.
    static QStringList& seen()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // The category pointer can be null, so it is tested before it is wrapped. Matching the
        // prefix also takes in subcategories of qt.modeltest.
        if (type != QtDebugMsg && context.category && QByteArray(context.category).startsWith("qt.modeltest"))
            seen().push_back(message);
    }
    QtMessageHandler previous_ = nullptr;
};

// Fetches the model through the store's "objects" property instead of a C++ accessor. The result
// is null if the property holds no item model.
QAbstractItemModel* listModel(AppStore& store)
{
    return qobject_cast<QAbstractItemModel*>(store.property("objects").value<QObject*>());
}

// Reads the names through the model's own data() rather than store.objects(), so a model that has
// fallen out of step with the store shows up in the comparison.
QStringList rowNames(QAbstractItemModel* model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.push_back(model->data(model->index(row, 0), ObjectListModel::NameRole).toString());
    return names;
}

} // namespace

TEST(ObjectListModel, KeepsTheItemModelContractThroughEveryPlateOperation)
{
    // Must be in place before the tester is constructed, because the tester already checks the
    // model in its constructor.
    ModelTesterWarnings warnings;
    ModelTesterWarnings::seen().clear();
    AppStore store;
    QAbstractItemModel* model = listModel(store);
    ASSERT_NE(model, nullptr);
    // In Warning mode a broken rule is only logged and the test runs on; the collected messages
    // are checked once at the end.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);

    const auto folder = freshFolder("model-contract");
    ASSERT_TRUE(openBoxes(store, folder, {"a.stl", "b.stl", "c.stl"}));
    EXPECT_EQ(rowNames(model), (QStringList{"a", "b", "c"}));

    store.selectObject(QString::fromStdString(store.objects()[1].id.toString()));
    store.removeSelectedObject(); // the middle row: neighbours must not shift under the views
    EXPECT_EQ(rowNames(model), (QStringList{"a", "c"}));
    // Removing b moved the selection on to c, so c is the row that gets copied.
    store.duplicateSelectedObject();
    EXPECT_EQ(rowNames(model), (QStringList{"a", "c", "c 2"}));
    store.setOffsetX(-20);
    store.open(folder / "missing.stl"); // appended, then removed when its load fails
    ASSERT_TRUE(waitUntil([&] { return store.errorMessage().has_value(); }));
    // Three rows again means the failed load took away its own row and no other.
    EXPECT_EQ(model->rowCount(), 3);
    store.closeModel();
    EXPECT_EQ(model->rowCount(), 0);

    EXPECT_TRUE(ModelTesterWarnings::seen().isEmpty()) << ModelTesterWarnings::seen().join('\n').toStdString();
}

TEST(ObjectListModel, OnePlateEditNotifiesOnceAndOnlyForItsRow)
{
    AppStore store;
    ASSERT_TRUE(openBoxes(store, freshFolder("model-edit"), {"a.stl", "b.stl", "c.stl"}));
    QAbstractItemModel* model = listModel(store);
    store.selectObject(QString::fromStdString(store.objects()[1].id.toString()));

    // The spies start after the selection change, so its row updates are not counted as part of an
    // edit.
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    QSignalSpy rows(model, &QAbstractItemModel::dataChanged);
    // The offsets are set before centring so that centring has something to undo.
    const std::function<void()> edits[] = {
        [&] { store.setOffsetX(12); },         [&] { store.setOffsetY(-7); }, [&] { store.setRotationZ(30); },
        [&] { store.centerSelectedObject(); }, [&] { store.setInfill(40); },  [&] { store.setLayerHeight(0.1); },
    };
    for (const auto& edit : edits) {
        objects.clear();
        rows.clear();
        edit();
        EXPECT_EQ(objects.count(), 1);
        ASSERT_EQ(rows.count(), 1);
        // dataChanged carries the first and last changed index; both being row 1 proves that the
        // neighbours were left out.
        EXPECT_EQ(rows[0][0].toModelIndex().row(), 1);
        EXPECT_EQ(rows[0][1].toModelIndex().row(), 1);
    }
    store.discardGCode();
}

TEST(ObjectListModel, SelectionUpdatesTheTwoRowsItMovesBetween)
{
    AppStore store;
    ASSERT_TRUE(openBoxes(store, freshFolder("model-select"), {"a.stl", "b.stl", "c.stl", "d.stl"}));
    QAbstractItemModel* model = listModel(store);
    QSignalSpy rows(model, &QAbstractItemModel::dataChanged);
    store.selectObject(QString::fromStdString(store.objects()[0].id.toString())); // from d (row 3)
    // The row losing the selection is reported first, then the row gaining it. Rows 1 and 2 lie
    // between them and must not be reported.
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(rows[1][0].toModelIndex().row(), 0);
    EXPECT_TRUE(model->data(model->index(0, 0), ObjectListModel::IsSelectedRole).toBool());
    EXPECT_FALSE(model->data(model->index(3, 0), ObjectListModel::IsSelectedRole).toBool());
}

TEST(ObjectListModel, NumericSettersIgnoreValuesThatAreNotNumbers)
{
    AppStore store;
    ASSERT_TRUE(openBoxes(store, freshFolder("model-nan"), {"a.stl"}));
    // Starting from values other than zero shows that bad input is ignored, not turned into 0.
    store.setOffsetX(5);
    store.setRotationZ(45);
    const ObjectSettings before = store.objects()[0].settings;
    const double acceleration = store.printSettings().acceleration;
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        store.setOffsetX(bad);
        store.setOffsetY(bad);
        store.setRotationZ(bad);
        store.setLayerHeight(bad);
        store.setInfill(bad);
        store.setSpeedScale(bad);
        store.setAcceleration(bad);
    }
    EXPECT_EQ(objects.count(), 0);
    EXPECT_TRUE(store.objects()[0].settings == before);
    // This also catches a stored NaN, which compares unequal to everything.
    EXPECT_EQ(store.printSettings().acceleration, acceleration);
    EXPECT_FALSE(store.hasPreviewSliceTask());
}
