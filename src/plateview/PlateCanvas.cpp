/*
 * Gathers the view's properties into one value for the coordinator and turns pointer events into
 * camera calls and clicks. Setters store the value, notify and schedule a polish, so several
 * changes before a frame lead to a single updatePolish() and one coordinator update. A press sets
 * mouseDownPoint_, and moves and releases act only while it is set. A click goes through the
 * scene's pickAll function to the coordinator, whose requests come back out as this item's own
 * signals.
 */
#include "plateview/PlateCanvas.h"

#include "plateview/PlateStyle.h"
#include "store/AppStore.h"

#include <QCursor>
#include <QJSValue>
#include <QQuick3DObject>

namespace vellomar {

PlateCanvas::PlateCanvas(QQuickItem* parent)
    : QQuickItem(parent)
{
    // A QQuickItem accepts no mouse buttons by default, so without this call no press would
    // arrive.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    connect(&coordinator_, &PlateCoordinator::selectObjectRequested, this, &PlateCanvas::selectObjectRequested);
    connect(&coordinator_, &PlateCoordinator::placeOnFaceRequested, this,
            [this](const QString& id, float x, float y, float z) { emit placeOnFaceRequested(id, x, y, z); });
    connect(&coordinator_, &PlateCoordinator::crosshairCursorChanged, this, &PlateCanvas::updateCursor);
}

QObject* PlateCanvas::store() const { return store_.data(); }

void PlateCanvas::setStore(QObject* store)
{
    // The cast gives null for a null pointer and for an object of another type, so either one
    // detaches the current store.
    auto* appStore = qobject_cast<AppStore*>(store);
    if (store_ == appStore)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = appStore;
    // Moves and spins keep the scene revision; the objects' notification carries them.
    if (store_)
        connect(store_, &AppStore::objectsChanged, this, &PlateCanvas::changed);
    emit storeChanged();
    changed();
}

namespace {

// Stores `value` and reports whether it differed.
template <class T> bool assign(T& member, const T& value)
{
    // The comparison is exact, for doubles too. An equal value stops here, so a binding that
    // writes the same value again causes neither a signal nor an update.
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

void PlateCanvas::setSceneRevision(qint64 value)
{
    if (!assign(sceneRevision_, value))
        return;
    emit sceneRevisionChanged();
    changed();
}

void PlateCanvas::setSelectedObjectID(const QString& value)
{
    if (!assign(selectedObjectID_, value))
        return;
    emit selectedObjectIDChanged();
    changed();
}

void PlateCanvas::setGCodeRevision(qint64 value)
{
    if (!assign(gcodeRevision_, value))
        return;
    emit gcodeRevisionChanged();
    changed();
}

void PlateCanvas::setLayerIndex(double value)
{
    if (!assign(layerIndex_, value))
        return;
    emit layerIndexChanged();
    changed();
}

void PlateCanvas::setShowTravel(bool value)
{
    if (!assign(showTravel_, value))
        return;
    emit showTravelChanged();
    changed();
}

void PlateCanvas::setPrinterId(const QString& value)
{
    if (!assign(printerId_, value))
        return;
    emit printerIdChanged();
    changed();
}

void PlateCanvas::setBuildWidth(double value)
{
    if (!assign(buildWidth_, value))
        return;
    emit buildWidthChanged();
    changed();
}

void PlateCanvas::setBuildDepth(double value)
{
    if (!assign(buildDepth_, value))
        return;
    emit buildDepthChanged();
    changed();
}

void PlateCanvas::setResetToken(qint64 value)
{
    if (!assign(resetToken_, value))
        return;
    emit resetTokenChanged();
    changed();
}

void PlateCanvas::setPlaceOnFaceMode(bool value)
{
    if (!assign(placeOnFaceMode_, value))
        return;
    emit placeOnFaceModeChanged();
    changed();
}

// Without a store the objects and the preview keep their default values. An empty selection string
// is not parsed and leaves the selection unset.
SceneCanvasValue PlateCanvas::currentValue() const
{
    SceneCanvasValue value;
    if (store_) {
        value.objects = store_->sceneMeshes();
        value.gcode = store_->gcode();
    }
    value.sceneRevision = sceneRevision_;
    if (!selectedObjectID_.isEmpty())
        value.selectedObjectID = Uuid::parse(selectedObjectID_.toStdString());
    value.gcodeRevision = gcodeRevision_;
    value.layerIndex = layerIndex_;
    value.showTravel = showTravel_;
    value.printer = {printerId_.toStdString(), buildWidth_, buildDepth_};
    value.resetToken = resetToken_;
    value.placeOnFaceMode = placeOnFaceMode_;
    return value;
}

void PlateCanvas::updateNow() { coordinator_.update(currentValue()); }

void PlateCanvas::updatePolish() { updateNow(); }

void PlateCanvas::updateCursor()
{
    if (coordinator_.crosshairCursor())
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

// Drops the click when the scene has no callable pickAll. An empty list of hits is different: it
// still reaches handleClick, which may clear the selection.
void PlateCanvas::clickAt(const QPointF& point)
{
    if (!window())
        return; // no live view
    // The scene (SceneCanvas.qml) answers with its View3D's hits, nearest first.
    QVariant answer;
    if (!QMetaObject::invokeMethod(this, "pickAll", Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, point.x()),
                                   Q_ARG(QVariant, point.y())))
        return;
    // A QML function may hand its array back wrapped in a QJSValue, which has to be unwrapped
    // before toList() can read it.
    if (answer.canConvert<QJSValue>())
        answer = answer.value<QJSValue>().toVariant();
    std::vector<PlateCoordinator::Hit> hits;
    for (const QVariant& entry : answer.toList()) {
        const QVariantMap hit = entry.toMap();
        auto* node = qobject_cast<QQuick3DObject*>(hit.value(QStringLiteral("node")).value<QObject*>());
        if (node)
            hits.push_back({node, hit.value(QStringLiteral("normal")).value<QVector3D>()});
    }
    coordinator_.handleClick(hits);
}

void PlateCanvas::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (mouseDownPoint_)
        return; // a second button during a drag changes nothing
    mouseDownPoint_ = event->position();
    lastPoint_ = event->position();
    button_ = event->button();
    // Decided once at the press, so pressing or letting go of Shift during a drag does not switch
    // between panning and orbiting.
    panning_ = button_ != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier);
    dragging_ = false;
    velocity_ = {};
    moveClock_.start();
    coordinator_.camera()->grab();
}

void PlateCanvas::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!mouseDownPoint_)
        return;
    const QPointF point = event->position();
    if (!dragging_) {
        const QPointF fromPress = point - *mouseDownPoint_;
        // With a squared tolerance of 16, a move of (3, 2) gives 13 and is still a click, while
        // (3, 3) gives 18 and starts the drag. lastPoint_ stays at the press until then, so the
        // first delta covers the whole way.
        if (QPointF::dotProduct(fromPress, fromPress) < PlateStyle::clickToleranceSquared)
            return;
        dragging_ = true;
    }
    const QPointF delta = point - lastPoint_;
    lastPoint_ = point;
    // At least 1 ms is assumed, so two events in the same millisecond do not divide by zero.
    // Moving 8 px in 16 ms is 500 px/s; from rest velocity_ becomes 250, and after a second such
    // move 375.
    const double seconds = static_cast<double>(std::max<qint64>(moveClock_.restart(), 1)) / 1000.0;
    // A smoothed pointer velocity for the glide after release.
    velocity_ = velocity_ * 0.5 + (delta / seconds) * 0.5;
    if (panning_)
        coordinator_.camera()->pan(delta.x(), delta.y(), height());
    else
        coordinator_.camera()->orbit(delta.x(), delta.y());
}

void PlateCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!mouseDownPoint_ || event->button() != button_)
        return;
    const QPointF fromPress = event->position() - *mouseDownPoint_;
    const bool click = QPointF::dotProduct(fromPress, fromPress) < PlateStyle::clickToleranceSquared;
    const bool wasLeft = button_ == Qt::LeftButton;
    // Cleared before the click is handled, so whatever the click sets off already finds no press
    // in progress.
    mouseDownPoint_.reset();
    button_ = Qt::NoButton;
    // The click is decided first; only then does the camera see the release.
    if (click && wasLeft)
        clickAt(event->position());
    // velocity_ is not lowered while the pointer rests, so the time since the last move is
    // checked: holding still for 60 ms or more before letting go gives no glide.
    if (dragging_ && !panning_ && moveClock_.elapsed() < 60)
        coordinator_.camera()->release(velocity_.x(), velocity_.y());
    dragging_ = false;
}

// Ends the press without a click or glide. If mouseDownPoint_ stayed set after the grab is lost,
// mousePressEvent would ignore the following presses.
void PlateCanvas::mouseUngrabEvent()
{
    mouseDownPoint_.reset();
    button_ = Qt::NoButton;
    dragging_ = false;
}

void PlateCanvas::wheelEvent(QWheelEvent* event)
{
    event->accept();
    coordinator_.camera()->zoom(event->angleDelta().y());
}

} // namespace vellomar
