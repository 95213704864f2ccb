#pragma once
// The plate view's item (the root of SceneCanvas.qml): it takes the window's values, runs the
// coordinator's update cycle once per frame in which any of them changed, and turns the mouse into
// camera moves and clicks. A press and release closer than 4 logical pixels (squared distance below
// 16) are a click, decided before the camera sees the release; a press that never leaves that circle
// does not turn the camera. Left drag orbits, right or middle drag (or Shift + left) pans, the wheel
// zooms.

#include "plateview/PlateCoordinator.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vellomar {

class AppStore;

class PlateCanvas : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(qint64 sceneRevision READ sceneRevision WRITE setSceneRevision NOTIFY sceneRevisionChanged)
    Q_PROPERTY(QString selectedObjectID READ selectedObjectID WRITE setSelectedObjectID NOTIFY selectedObjectIDChanged)
    Q_PROPERTY(qint64 gcodeRevision READ gcodeRevision WRITE setGCodeRevision NOTIFY gcodeRevisionChanged)
    Q_PROPERTY(double layerIndex READ layerIndex WRITE setLayerIndex NOTIFY layerIndexChanged)
    Q_PROPERTY(bool showTravel READ showTravel WRITE setShowTravel NOTIFY showTravelChanged)
    Q_PROPERTY(QString printerId READ printerId WRITE setPrinterId NOTIFY printerIdChanged)
    Q_PROPERTY(double buildWidth READ buildWidth WRITE setBuildWidth NOTIFY buildWidthChanged)
    Q_PROPERTY(double buildDepth READ buildDepth WRITE setBuildDepth NOTIFY buildDepthChanged)
    Q_PROPERTY(qint64 resetToken READ resetToken WRITE setResetToken NOTIFY resetTokenChanged)
    Q_PROPERTY(bool placeOnFaceMode READ placeOnFaceMode WRITE setPlaceOnFaceMode NOTIFY placeOnFaceModeChanged)
    Q_PROPERTY(vellomar::PlateCoordinator* coordinator READ coordinator CONSTANT)

public:
    explicit PlateCanvas(QQuickItem* parent = nullptr);

    QObject* store() const;
    void setStore(QObject* store);
    qint64 sceneRevision() const { return sceneRevision_; }
    void setSceneRevision(qint64 value);
    QString selectedObjectID() const { return selectedObjectID_; }
    void setSelectedObjectID(const QString& value);
    qint64 gcodeRevision() const { return gcodeRevision_; }
    void setGCodeRevision(qint64 value);
    double layerIndex() const { return layerIndex_; }
    void setLayerIndex(double value);
    bool showTravel() const { return showTravel_; }
    void setShowTravel(bool value);
    QString printerId() const { return printerId_; }
    void setPrinterId(const QString& value);
    double buildWidth() const { return buildWidth_; }
    void setBuildWidth(double value);
    double buildDepth() const { return buildDepth_; }
    void setBuildDepth(double value);
    qint64 resetToken() const { return resetToken_; }
    void setResetToken(qint64 value);
    bool placeOnFaceMode() const { return placeOnFaceMode_; }
    void setPlaceOnFaceMode(bool value);
    PlateCoordinator* coordinator() { return &coordinator_; }

    // The value the next update cycle applies: the properties, and the store's snapshots.
    SceneCanvasValue currentValue() const;
    // Runs the update cycle now instead of before the next frame.
    Q_INVOKABLE void updateNow();
    // A click at this point of the item: picks the scene there and lets the coordinator act on it.
    Q_INVOKABLE void clickAt(const QPointF& point);

signals:
    void storeChanged();
    void sceneRevisionChanged();
    void selectedObjectIDChanged();
    void gcodeRevisionChanged();
    void layerIndexChanged();
    void showTravelChanged();
    void printerIdChanged();
    void buildWidthChanged();
    void buildDepthChanged();
    void resetTokenChanged();
    void placeOnFaceModeChanged();
    // "" clears the selection.
    void selectObjectRequested(const QString& id);
    // A unit normal in the z-up bed frame.
    void placeOnFaceRequested(const QString& id, qreal x, qreal y, qreal z);

protected:
    void updatePolish() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void changed() { polish(); }
    void updateCursor();

    PlateCoordinator coordinator_;
    QPointer<AppStore> store_;
    qint64 sceneRevision_ = 0, gcodeRevision_ = 0, resetToken_ = 0;
    QString selectedObjectID_;
    double layerIndex_ = 0;
    bool showTravel_ = false;
    QString printerId_ = QStringLiteral("m5");
    double buildWidth_ = 235, buildDepth_ = 235;
    bool placeOnFaceMode_ = false;

    // The current press.
    std::optional<QPointF> mouseDownPoint_;
    QPointF lastPoint_;
    Qt::MouseButton button_ = Qt::NoButton;
    bool panning_ = false, dragging_ = false;
    QElapsedTimer moveClock_;
    QPointF velocity_;
};

} // namespace vellomar
