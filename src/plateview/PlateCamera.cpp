/*
 * Keeps a camera circling a target point, stored as target, distance, yaw and pitch, and derives
 * its position and rotation from them. Dragging, panning, zooming, gliding and animated framing
 * each build a new orbit and hand it to `apply`, which publishes the pose and marks the camera as
 * moving. A rest timer, restarted by each pose change, ends that state once nothing has moved for
 * its interval. `orbit` and `pan` do not stop a running animation, so `grab` has to come before a
 * drag.
 */
#include "plateview/PlateCamera.h"

#include "plateview/PlateRules.h"
#include "plateview/PlateStyle.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace vellomar {

namespace {

constexpr double degreesPerPixel = 0.3;
// Short of 90, where the camera would stand straight above the target and its position would no
// longer tell the yaw.
constexpr double pitchLimit = 89.0;
constexpr double minimumDistance = 2.0, maximumDistance = 5000.0;
// A glide loses this share of its speed per second, and stops below a few pixels per second.
constexpr double glideFriction = 6.0, glideStopSpeed = 20.0;

double radians(double degrees) { return degrees * M_PI / 180.0; }
double degrees(double radians) { return radians * 180.0 / M_PI; }

// The shortest way from one yaw to another.
double yawTowards(double from, double to)
{
    // fmod leaves a value between −360 and 360, so one correction is enough. From 350 to 10 the
    // difference −340 becomes 20 and the result is 370, which the sine and cosine accept.
    double delta = std::fmod(to - from, 360.0);
    if (delta > 180)
        delta -= 360;
    else if (delta < -180)
        delta += 360;
    return from + delta;
}

} // namespace

PlateCamera::PlateCamera(QObject* parent)
    : QObject(parent)
{
    // Core Animation's ease-in-ease-out: the cubic Bézier (0.42, 0), (0.58, 1).
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    framing_.setEasingCurve(easing);
    framing_.setStartValue(0.0);
    framing_.setEndValue(1.0);
    // Blending the orbit's values rather than positions swings the camera around the target
    // instead of cutting straight across.
    connect(&framing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        Orbit orbit;
        orbit.target = from_.target + (to_.target - from_.target) * static_cast<float>(t);
        orbit.distance = from_.distance + (to_.distance - from_.distance) * t;
        orbit.yaw = from_.yaw + (to_.yaw - from_.yaw) * t;
        orbit.pitch = from_.pitch + (to_.pitch - from_.pitch) * t;
        apply(orbit);
    });
    // Lands exactly on the goal. Stopping the animation early does not emit this signal, so the
    // camera then stays where it was.
    connect(&framing_, &QVariantAnimation::finished, this, [this] { apply(to_); });
    glideTimer_.setInterval(16);
    connect(&glideTimer_, &QTimer::timeout, this, &PlateCamera::glide);
    restTimer_.setSingleShot(true);
    restTimer_.setInterval(restMilliseconds);
    // Rearms while an animation or glide is active, because its ticks may leave the pose unchanged
    // and so not restart the timer.
    connect(&restTimer_, &QTimer::timeout, this, [this] {
        if (framing_.state() == QAbstractAnimation::Running || glideTimer_.isActive()) {
            restTimer_.start();
            return;
        }
        moving_ = false;
        emit movingChanged();
    });
}

// The inverse of `apply`: an offset along +z is yaw 0, one along +x is yaw 90. The distance floor
// prevents a division by zero when both points coincide, and the clamp keeps rounding from pushing
// asin out of its domain.
PlateCamera::Orbit PlateCamera::orbitOf(const QVector3D& position, const QVector3D& target)
{
    const QVector3D offset = position - target;
    const double distance = std::max(static_cast<double>(offset.length()), 1e-6);
    return {target, distance, degrees(std::atan2(offset.x(), offset.z())),
            degrees(std::asin(std::clamp(offset.y() / distance, -1.0, 1.0)))};
}

void PlateCamera::apply(const Orbit& orbit)
{
    orbit_ = orbit;
    const double yaw = radians(orbit.yaw), pitch = radians(orbit.pitch);
    const QVector3D offset(static_cast<float>(std::cos(pitch) * std::sin(yaw)), static_cast<float>(std::sin(pitch)),
                           static_cast<float>(std::cos(pitch) * std::cos(yaw)));
    const QVector3D position = orbit.target + offset * static_cast<float>(orbit.distance);
    // Looking at the target with world up (0, 1, 0): turn about y by the yaw, then tilt down by the
    // pitch; the camera's front is its local −z.
    const QQuaternion rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, static_cast<float>(orbit.yaw)) *
                                 QQuaternion::fromAxisAndAngle(1, 0, 0, static_cast<float>(-orbit.pitch));
    // An unchanged pose, such as a drag straight up against the pitch limit, emits nothing and
    // does not delay the rest.
    if (position == position_ && rotation == rotation_ && orbit.target == target_)
        return;
    position_ = position;
    rotation_ = rotation;
    target_ = orbit.target;
    emit poseChanged();
    touch();
}

void PlateCamera::touch()
{
    restTimer_.start();
    if (!moving_) {
        moving_ = true;
        emit movingChanged();
    }
}

void PlateCamera::frame(Vec3f center, float radius, bool animated)
{
    ++framingCount_;
    // Must come before `from_` and `to_` change, or a running animation would go on with mixed
    // endpoints.
    stopMotion();
    const Vec3f position = PlateRules::framedCameraPosition(center, radius);
    const QVector3D target(center.x, center.y, center.z);
    to_ = orbitOf(QVector3D(position.x, position.y, position.z), target);
    // An all-zero position counts as no pose yet, so there is nothing to animate from.
    if (!animated || position_.isNull()) {
        apply(to_);
        return;
    }
    from_ = orbit_;
    to_.yaw = yawTowards(from_.yaw, to_.yaw);
    framing_.setDuration(static_cast<int>(PlateStyle::framingSeconds * 1000));
    framing_.start();
}

// Leaves `moving_` set; the rest timer clears it later.
void PlateCamera::stopMotion()
{
    framing_.stop();
    glideTimer_.stop();
}

void PlateCamera::grab() { stopMotion(); }

void PlateCamera::orbit(double dx, double dy)
{
    Orbit next = orbit_;
    next.yaw -= dx * degreesPerPixel;
    next.pitch = std::clamp(next.pitch + dy * degreesPerPixel, -pitchLimit, pitchLimit);
    apply(next);
}

// The offset is negated in x so the scene follows the pointer. Doubling the distance doubles the
// shift per pixel, and the height floor avoids dividing by zero.
void PlateCamera::pan(double dx, double dy, double viewHeight)
{
    // One pixel moves the target by one pixel's worth of the view at the target's distance.
    const double perPixel =
        2 * orbit_.distance * std::tan(radians(PlateStyle::fieldOfViewDegrees / 2)) / std::max(viewHeight, 1.0);
    const QVector3D right = rotation_.rotatedVector(QVector3D(1, 0, 0));
    const QVector3D up = rotation_.rotatedVector(QVector3D(0, 1, 0));
    Orbit next = orbit_;
    next.target += (right * static_cast<float>(-dx) + up * static_cast<float>(dy)) * static_cast<float>(perPixel);
    apply(next);
}

// A wheel notch is 120 units: one takes distance 100 to 85, one back multiplies by 1/0.85 and
// restores it.
void PlateCamera::zoom(double angleDelta)
{
    stopMotion();
    Orbit next = orbit_;
    next.distance = std::clamp(next.distance * std::pow(0.85, angleDelta / 120.0), minimumDistance, maximumDistance);
    apply(next);
}

void PlateCamera::release(double velocityX, double velocityY)
{
    glideX_ = velocityX;
    glideY_ = velocityY;
    // Needs 100 pixels per second, so a slow release stays put; (60, 80) just qualifies.
    if (std::hypot(glideX_, glideY_) < glideStopSpeed * 5)
        return;
    glideClock_.start();
    glideTimer_.start();
}

void PlateCamera::glide()
{
    // Uses the measured time, so late ticks still cover the right distance. After 16 ms about 91%
    // of the speed is left; a start at 100 drops below 20 after about 0.27 s.
    const double seconds = static_cast<double>(std::max(glideClock_.restart(), qint64(1))) / 1000.0;
    const double keep = std::exp(-glideFriction * seconds);
    glideX_ *= keep;
    glideY_ *= keep;
    if (std::hypot(glideX_, glideY_) < glideStopSpeed) {
        glideTimer_.stop();
        return;
    }
    // Speed times time gives pixels, so a glide turns like a drag and obeys the same pitch limit.
    orbit(glideX_ * seconds, glideY_ * seconds);
}

} // namespace vellomar
