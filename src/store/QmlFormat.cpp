/*
 * Turns numbers handed over by QML into display text, and typed prices back into numbers. Lengths,
 * durations and amounts come from Fmt; fixed cuts the unit off the text of Fmt::mm, and signedMM
 * and size build on fixed, so all of them show the same digits. The whole-number methods pass
 * through wholeNumber before printing. No state is kept, so calls may come in any order.
 */
#include "store/QmlFormat.h"

#include "model/Fmt.h"
#include "model/PriceInput.h"

#include <QLocale>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vellomar {
namespace {

QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

// A whole number for "%lld"; out-of-range and non-finite values are held at the ends (NaN gives 0).
long long wholeNumber(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever gets past both limits fits the
    // cast.
    if (value >= 9.2e18)
        return std::numeric_limits<long long>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

} // namespace

QString QmlFormat::mm(double value, int decimals) const { return text(Fmt::mm(value, decimals)); }
QString QmlFormat::duration(double seconds) const { return text(Fmt::duration(seconds)); }
QString QmlFormat::currency(double value) const { return text(Fmt::currency(value)); }

QString QmlFormat::fixed(double value, int decimals) const
{
    const std::string millimetres = Fmt::mm(value, decimals);
    // "12.50 mm" has 8 bytes and keeps the first 5, "12.50". This relies on Fmt::mm ending in
    // exactly " mm".
    return text(millimetres.substr(0, millimetres.size() - 3)); // without " mm"
}

QString QmlFormat::signedMM(double value, int decimals) const
{
    const QString number = fixed(value, decimals);
    // The sign is read from the finished text, not from the value, so zero shows as "+0.0 mm".
    return (number.startsWith(u'-') ? number : QStringLiteral("+") + number) + QStringLiteral(" mm");
}

QString QmlFormat::rounded(double value) const { return QString::number(wholeNumber(std::round(value))); }
QString QmlFormat::truncated(double value) const { return QString::number(wholeNumber(std::trunc(value))); }

QString QmlFormat::size(double x, double y, double z) const
{
    return fixed(x, 1) + QStringLiteral(" × ") + fixed(y, 1) + QStringLiteral(" × ") + fixed(z, 1) +
           QStringLiteral(" mm");
}

QString QmlFormat::grouped(double value) const { return QLocale().toString(wholeNumber(std::trunc(value))); }

QVariant QmlFormat::parsePrice(const QString& text) const
{
    const std::optional<double> price = PriceInput::parse(text.toStdString());
    // Tests whether a price was parsed, not its amount, so a parsed 0 remains a value.
    return price ? QVariant(*price) : QVariant();
}

QString QmlFormat::fileSize(const QVariant& bytes) const
{
    bool ok = false;
    const qint64 count = bytes.toLongLong(&ok);
    // A count of 0 passes and is shown as a size; a null must not be mistaken for it.
    if (bytes.isNull() || !ok || count < 0)
        return QStringLiteral("—");
    return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

} // namespace vellomar
