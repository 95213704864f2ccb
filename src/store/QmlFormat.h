#pragma once
// The display formatting of the model (Fmt) and the locale's number and file-size formats, for the
// window: QML reaches them as the singleton Fmt, so no text format is written twice.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace vellomar {

class QmlFormat : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Fmt)
    QML_SINGLETON

public:
    using QObject::QObject;

    // Fmt::mm, Fmt::duration and Fmt::currency.
    Q_INVOKABLE QString mm(double value, int decimals) const;
    Q_INVOKABLE QString duration(double seconds) const;
    Q_INVOKABLE QString currency(double value) const;

    // printf "%.<decimals>f" (C locale) and "%+.<decimals>f mm".
    Q_INVOKABLE QString fixed(double value, int decimals) const;
    Q_INVOKABLE QString signedMM(double value, int decimals) const;
    // "%lld" of the value rounded half away from zero, or truncated toward zero. Values that are
    // not finite give "0".
    Q_INVOKABLE QString rounded(double value) const;
    Q_INVOKABLE QString truncated(double value) const;
    // "%.1f × %.1f × %.1f mm".
    Q_INVOKABLE QString size(double x, double y, double z) const;
    // A whole number with the user's locale's digit grouping.
    Q_INVOKABLE QString grouped(double value) const;
    // PriceInput::parse of the typed text: the price, or null when it is not a price.
    Q_INVOKABLE QVariant parsePrice(const QString& text) const;
    // A byte count in 1000-based units ("12.3 kB"); "—" for null or a negative count.
    Q_INVOKABLE QString fileSize(const QVariant& bytes) const;
};

} // namespace vellomar
