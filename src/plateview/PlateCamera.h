#pragma once
// The plate view's camera: a pose that orbits, pans and zooms around a target, framing moves with a
// 0.55 s ease-in-ease-out, and a short glide after a flick. QML binds the scene camera's position and
// rotation to it. `moving` is true while the pose changes and for a short rest after, so the view can
// draw lighter stand-ins meanwhile.

#include "model/Vector.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQuaternion>
#include <QTimer>
#include <QVariantAnimation>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

namespace vellomar {

class PlateCamera : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVector3D position READ position NOTIFY poseChanged)
    Q_PROPERTY(QQuaternion rotation READ rotation NOTIFY poseChanged)
    Q_PROPERTY(QVector3D target READ target NOTIFY poseChanged)
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    // How long after the last change of pose `moving` stays on.
    static constexpr int restMilliseconds = 150;

    explicit PlateCamera(QObject* parent = nullptr);

    QVector3D position() const { return position_; }
    QQuaternion rotation() const { return rotation_; }
    QVector3D target() const { return target_; }
    bool moving() const { return moving_; }
    // Framing moves asked for so far (animated or not), for tests of what moves the camera.
    int framingCount() const { return framingCount_; }

    // Looks at `center` from PlateRules::framedCameraPosition, animated over 0.55 s or at once, and
    // makes `center` the point later orbiting turns around.
    void frame(Vec3f center, float radius, bool animated);

    // User control, in logical pixels of a view `viewHeight` high.
    void orbit(double dx, double dy);
    void pan(double dx, double dy, double viewHeight);
    // Wheel steps (120 = one notch); positive moves closer.
    void zoom(double angleDelta);
    // A drag began: stops any framing move or glide.
    void grab();
    // A drag ended with this pointer velocity (pixels per second): orbiting glides on and slows down.
    void release(double velocityX, double velocityY);

    // Marks the view as moving for another rest period (the layer slider uses it too).
    void touch();

signals:
    void poseChanged();
    void movingChanged();

private:
    struct Orbit {
        QVector3D target;
        double distance, yaw, pitch; // degrees; yaw about y from +z, pitch up from the bed plane
    };
    static Orbit orbitOf(const QVector3D& position, const QVector3D& target);
    void apply(const Orbit& orbit);
    void stopMotion();
    void glide();

    QVector3D position_, target_;
    QQuaternion rotation_;
    Orbit orbit_{};
    Orbit from_{}, to_{};
    QVariantAnimation framing_;
    QTimer glideTimer_, restTimer_;
    QElapsedTimer glideClock_;
    double glideX_ = 0, glideY_ = 0;
    bool moving_ = false;
    int framingCount_ = 0;
};

} // namespace vellomar
