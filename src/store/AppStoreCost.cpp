// Filament cost: per-filament price per kilogram and spool weight, kept in the preferences, and the
// prices that apply to the current selection and to the preview.

#include "model/SettingRanges.h"
#include "store/AppStore.h"

#include "gcode/GCodeDocument.h"
#include "model/TextScan.h"

#include <QSettings>

#include <charconv>
#include <cmath>

namespace vellomar {
namespace {

constexpr double defaultSpoolGrams = 1000;

double limitedSpoolGrams(double grams)
{
    if (!std::isfinite(grams))
        return defaultSpoolGrams;
    return SettingRanges::spoolGrams.limit(grams);
}

double priceFor(const AppStore::Prices& prices, const std::string& id)
{
    const auto found = prices.find(id);
    if (found == prices.end() || !std::isfinite(found->second) || !(found->second > 0))
        return 0;
    return found->second;
}

// A preferences value as a number: numbers as they are, texts only when the whole text is a
// C-locale number (an INI file keeps every value as text, so this is how numbers come back).
std::optional<double> numberIn(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const std::string text = value.toString().toStdString();
        double number = 0;
        if (!text.empty() && text::parseDouble(text, number))
            return number;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Shortest text that reads back as the same double, with a point separator whatever the locale.
QString numberText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

void saveDoubles(QSettings& preferences, const QString& key, const AppStore::Prices& values)
{
    // One group per table, one "id=number" line per filament: readable and editable by hand.
    preferences.remove(key);
    preferences.beginGroup(key);
    for (const auto& [id, value] : values)
        preferences.setValue(QString::fromStdString(id), numberText(value));
    preferences.endGroup();
}

} // namespace

AppStore::Prices AppStore::loadDoubles(QSettings& preferences, const QString& key)
{
    QVariantMap entries;
    const QVariant whole = preferences.value(key);
    if (whole.typeId() == QMetaType::QVariantMap) {
        entries = whole.toMap();
    } else if (!whole.isValid()) {
        preferences.beginGroup(key);
        for (const QString& id : preferences.childKeys())
            entries.insert(id, preferences.value(id));
        preferences.endGroup();
    }
    Prices values;
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const std::optional<double> number = numberIn(entry.value());
        if (number && std::isfinite(*number))
            values[entry.key().toStdString()] = *number;
    }
    return values;
}

void AppStore::setPriceEntry(const std::string& filamentId, double perKg)
{
    filamentPricePerKg_[filamentId] = perKg;
    emit filamentPricePerKgChanged();
}

void AppStore::setSpoolEntry(const std::string& filamentId, double grams)
{
    filamentSpoolGrams_[filamentId] = grams;
    emit filamentSpoolGramsChanged();
}

double AppStore::currentPricePerKg() const { return priceFor(filamentPricePerKg_, printSettings_.filament.id); }

double AppStore::spoolGrams() const
{
    const auto found = filamentSpoolGrams_.find(printSettings_.filament.id);
    return limitedSpoolGrams(found == filamentSpoolGrams_.end() ? defaultSpoolGrams : found->second);
}

void AppStore::setTypedPrice(double spoolPrice)
{
    const double grams = spoolGrams();
    const double price = std::isfinite(spoolPrice) ? SettingRanges::spoolPrice.limit(spoolPrice) : 0.0;
    const double perKg = price / grams * 1000;
    setPriceEntry(printSettings_.filament.id, std::isinf(perKg) ? 0.0 : perKg);
    persistFilamentCost();
}

void AppStore::setSpoolGrams(double grams)
{
    setSpoolEntry(printSettings_.filament.id, limitedSpoolGrams(grams));
    persistFilamentCost();
}

void AppStore::persistFilamentCost()
{
    QSettings preferences;
    saveDoubles(preferences, pricePerKgKey, filamentPricePerKg_);
    saveDoubles(preferences, spoolGramsKey, filamentSpoolGrams_);
}

const FilamentPreset& AppStore::slicedFilament() const
{
    if (slicedFilamentID_)
        for (const FilamentPreset& filament : FilamentPreset::all())
            if (filament.id == *slicedFilamentID_)
                return filament;
    return printSettings_.filament;
}

double AppStore::slicedPricePerKg() const
{
    return priceFor(filamentPricePerKg_, slicedFilamentID_.value_or(printSettings_.filament.id));
}

std::optional<double> AppStore::materialCost() const
{
    if (!gcode_)
        return std::nullopt;
    const std::optional<double> grams = gcode_->filamentMass(slicedFilament().density);
    if (!grams)
        return std::nullopt;
    return slicedPricePerKg() * *grams / 1000;
}

} // namespace vellomar
